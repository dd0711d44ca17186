// The window's side of the link: sending a register read and waiting for its
// reply, sending a frame that does not wait, and taking a reply in, checking
// it against the request outstanding and handing it to that request's
// decoder. Only one request is out at a time; whatever else wants the line
// waits its turn.

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>

#include "app/frmMain.h"
#include "link/Frames.h"
#include "link/SerialLink.h"
#include "bus/BusMaster.h"
#include "calibration/CalibrationController.h"
#include "parameters/ParameterController.h"

bool frmMain::LineBusy() const { return Bus->lineHeld() || !Bus->idle(); }

void frmMain::ScheduleNextTurn()
{
    // From the event loop, so the handler that freed the line finishes first.
    if (!m_turns.empty() && !m_turnScheduled) {
        m_turnScheduled = true;
        QTimer::singleShot(0, this, &frmMain::RunNextTurn);
    }
}

void frmMain::WhenLineFree(int key, std::function<void()> action, bool now)
{
    if (now && !LineBusy() && m_turns.empty()) {
        action();
        return;
    }
    for (auto &turn : m_turns) {
        if (turn.first == key) {
            turn.second = std::move(action);
            return;
        }
    }
    m_turns.emplace_back(key, std::move(action));
    if (!LineBusy())
        ScheduleNextTurn();
}

void frmMain::RunNextTurn()
{
    m_turnScheduled = false;
    if (m_turns.empty() || LineBusy())
        return; // the bus says when the line is free again
    std::function<void()> action = std::move(m_turns.front().second);
    m_turns.pop_front();
    action();
    if (!LineBusy())
        ScheduleNextTurn();
}

void frmMain::SubmitRequest(const modbus::OutstandingRequest &request, const bus::Transaction &transaction)
{
    // The calibration and parameter pages have controllers of their own;
    // what is still sent this way decodes nothing.
    Q_UNUSED(request);
    Bus->submit(transaction, this, {});
}

void frmMain::ReadModule(std::uint8_t station, std::uint8_t function, std::uint8_t start, std::uint8_t count)
{
    CommandText.clear();
    txtState->clear();
    const QByteArray frame = modbus::ReadRequestFrame(station, function, start, count);
    ExpectedReplyLength = static_cast<std::int16_t>(modbus::ReadReplyLength(count));
    modbus::OutstandingRequest request;
    request.id = ++m_lastRequestId;
    request.kind = RequestKind;
    request.frame = frame;
    request.expected = modbus::ExpectedReplyFor(frame);
    request.expectedLength = ExpectedReplyLength;
    request.firstBox = ReplyTargetIndex;
    request.waited = true;
    SubmitRequest(request, bus::RegisterRead(frame));
}

void frmMain::SendWithoutWait(const QByteArray &frame, int expectedReplyLength, int channel,
                              const QString &channelText)
{
    ExpectedReplyLength = static_cast<std::int16_t>(expectedReplyLength);
    modbus::OutstandingRequest request;
    request.id = ++m_lastRequestId;
    request.kind = RequestKind;
    request.frame = frame;
    request.expected = modbus::ExpectedReplyFor(frame);
    request.expectedLength = expectedReplyLength;
    request.channel = channel;
    request.channelText = channelText;
    SubmitRequest(request, bus::Request(frame));
}

// What every request shows, whichever page sent it: the request text and the
// yellow lamp when it goes out, the bytes that came, green for a valid reply.
void frmMain::WireBus()
{
    connect(Bus, &bus::Bus::sent, this, [this](const QByteArray &frame) {
        CommandText = modbus::RequestText(frame);
        txtCommand->setText(CommandText);
        BringToFront(ImgYellow);
    });
    connect(Bus, &bus::Bus::received, this,
            [this](const QByteArray &bytes) { txtState->setPlainText(modbus::ReplyText(bytes)); });
    connect(Bus, &bus::Bus::finished, this, [this](const bus::Result &result) {
        if (result.valid())
            BringToFront(imgConnected);
        else if (result.outcome == bus::Outcome::NotSent) {
            BringToFront(imgNotConnected);
            // A write or read-back shows what it would have sent.
            if (result.frame.size() > 1 && std::uint8_t(result.frame[1]) == modbus::kCoefficientFunction) {
                CommandText = modbus::RequestText(result.frame);
                txtCommand->setText(CommandText);
            }
        }
        ScheduleNextTurn();
    });
    connect(Bus, &bus::Bus::lineFree, this, &frmMain::ScheduleNextTurn);
}

// ---- One batch at a time ------------------------------------------------------

QString frmMain::RunningBatchName() const { return Gate.running(); }

void frmMain::EndBatchForPortChange()
{
    const QString why = QStringLiteral("串口已更换");
    Calibration->cancel(why);
    Parameters->cancel(why);
}
