// The window's side of the link: sending a register read and waiting for its
// reply, sending a frame that does not wait, and taking a reply in and
// handing it to the decoder of the outstanding request.

#include <QLineEdit>
#include <QPlainTextEdit>

#include "app/frmMain.h"
#include "link/Frames.h"
#include "link/SerialLink.h"
#include "link/Wait.h"

namespace {
constexpr int kReplyWaitMs = 200;
}

void frmMain::ReadModule(std::uint8_t station, std::uint8_t function, std::uint8_t start, std::uint8_t count)
{
    CommandText.clear();
    txtState->clear();
    MarkTemperaturesWaiting();
    if (!MSComm1->PortOpen())
        return;

    MSComm1->setInputLen(0);
    BringToFront(ImgYellow);
    MSComm1->setInBufferCount(0);
    MSComm1->setInputMode(1);
    const QByteArray frame = modbus::ReadRequestFrame(station, function, start, count);
    ExpectedReplyLength = static_cast<std::int16_t>(modbus::ReadReplyLength(count));
    MSComm1->setRThreshold(ExpectedReplyLength);
    MSComm1->Output(frame);
    CommandText = modbus::RequestText(frame);
    txtCommand->setText(CommandText);

    ++m_readWaitDepth;
    modbus::WaitWithEvents(kReplyWaitMs);
    --m_readWaitDepth;

    // Whatever came too late or incomplete is thrown away.
    MSComm1->setInputLen(0);
    MSComm1->Input();
}

void frmMain::SendWithoutWait(const QByteArray &frame, int expectedReplyLength)
{
    MSComm1->setInputMode(1);
    CommandText = modbus::RequestText(frame);
    MSComm1->setRThreshold(expectedReplyLength);
    ExpectedReplyLength = static_cast<std::int16_t>(expectedReplyLength);
    txtCommand->setText(CommandText);
    if (MSComm1->PortOpen()) {
        BringToFront(imgConnected);
        MSComm1->Output(frame);
    } else {
        BringToFront(imgNotConnected);
    }
}

void frmMain::MSComm1_OnComm()
{
    if (MSComm1->CommEvent() != SerialLink::comEvReceive)
        return;
    MSComm1->setInputLen(ExpectedReplyLength);
    const QByteArray ReplyBytes = MSComm1->Input();
    MSComm1->setInBufferCount(0);
    txtState->setPlainText(modbus::ReplyText(ReplyBytes));

    // A run that finds less than the outstanding request expects (the buffer
    // was emptied between the event and its handling) is shown but not
    // decoded: every decoder reads fixed positions up to the expected length.
    if (ReplyBytes.size() >= ExpectedReplyLength) {
        switch (RequestKind) {
        case kKindTemperature:
            DecodeTemperatureReply(ReplyBytes);
            break;
        case kKindCalibration:
            DecodeCalibrationReply(ReplyBytes);
            break;
        case kKindParameters:
            DecodeParameterReply(ReplyBytes);
            break;
        default: // writes (16, 17) and no request: nothing to decode
            break;
        }
    }

    MSComm1->setInputLen(0);
    MSComm1->Input();
    BringToFront(imgConnected);
}
