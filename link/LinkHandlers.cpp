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

bool frmMain::LineBusy() const { return Bus->lineHeld() || !Bus->idle(); }

void frmMain::SettleRequest(const modbus::OutstandingRequest &request, std::optional<modbus::ReplyStatus> status)
{
    const bool valid = status == modbus::ReplyStatus::Valid;
    switch (request.kind) {
    case kKindCalibration:
        CalibrationReadEnded(request, valid);
        break;
    case kKindSlopeWrite:
    case kKindOffsetWrite:
        WriteEnded(request, valid);
        break;
    case kKindParameters:
        ParameterReadEnded(request, valid);
        break;
    default:
        break;
    }
    ScheduleNextTurn();
}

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
    Bus->submit(transaction, this, [this, request](const bus::Result &result) {
        if (result.valid()) {
            switch (request.kind) {
            case kKindCalibration:
                DecodeCalibrationReply(result.reply, request.firstBox);
                break;
            case kKindParameters:
                DecodeParameterReply(result.reply, request.channel, request.channelText);
                break;
            default: // writes: the echo itself is the confirmation
                break;
            }
        }
        std::optional<modbus::ReplyStatus> status;
        if (result.outcome == bus::Outcome::Valid || result.outcome == bus::Outcome::Exception
            || result.outcome == bus::Outcome::Damaged)
            status = result.status;
        SettleRequest(request, status);
    });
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
        else if (result.outcome == bus::Outcome::NotSent)
            BringToFront(imgNotConnected);
        ScheduleNextTurn();
    });
    connect(Bus, &bus::Bus::lineFree, this, &frmMain::ScheduleNextTurn);
}

// ---- One batch at a time ------------------------------------------------------

QString frmMain::BatchName(Batch batch)
{
    switch (batch) {
    case Batch::CalibrationRead: return QStringLiteral("批量读取校正读数");
    case Batch::SlopeWrite: return QStringLiteral("批量写入斜率");
    case Batch::OffsetWrite: return QStringLiteral("批量写入偏移量");
    case Batch::ParameterRead: return QStringLiteral("批量读出参数");
    case Batch::None: break;
    }
    return {};
}

QString frmMain::RunningBatchName() const { return BatchName(m_batch); }

QString frmMain::BatchRefusal(Batch wanted) const
{
    if (m_batch == Batch::None)
        return {};
    // The batches share txtChannel and the line: a second one would take
    // channels and replies from the first.
    return QStringLiteral("%1正在进行，%2未开始。请等%1结束后再试。").arg(BatchName(m_batch), BatchName(wanted));
}

void frmMain::EndBatchForPortChange()
{
    for (VbTimer *timer : {Timer3, Timer4, Timer5})
        timer->setEnabled(false);
    m_batch = Batch::None;
    m_batchAnswered.clear();
}

QString frmMain::UnansweredChannels() const
{
    QStringList channels;
    for (const auto &[channel, answered] : m_batchAnswered)
        if (!answered)
            channels << QStringLiteral("通道%1").arg(channel);
    return channels.join(QStringLiteral("、"));
}
