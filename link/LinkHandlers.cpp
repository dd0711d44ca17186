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
#include "link/Wait.h"

namespace {
constexpr int kReplyWaitMs = 200;

// Bytes that came for a request but were not taken as its reply (an
// exception, a short reply, one found only after the wait) are shown as
// received; the check says why they were not taken.
std::optional<modbus::ReplyStatus> ShowUntaken(QPlainTextEdit *box, const QByteArray &rest,
                                               const modbus::ExpectedReply &expected)
{
    if (rest.isEmpty())
        return std::nullopt;
    box->setPlainText(modbus::ReplyText(rest));
    if (const auto checked = modbus::CheckReply(rest, expected); checked != modbus::ReplyStatus::Valid)
        return checked;
    return std::nullopt;
}
} // namespace

bool frmMain::LineBusy() const
{
    return RequestWaiting() || (m_outstanding && !m_outstanding->waited && !m_outstanding->expired());
}

void frmMain::SettleIfExpired()
{
    // The time-out's own event may still be queued behind the caller's.
    if (m_outstanding && m_outstanding->expired())
        ReplyTimedOut();
}

modbus::OutstandingRequest &frmMain::OpenRequest(const QByteArray &frame, int expectedLength, bool waited)
{
    if (m_outstanding) {
        const modbus::OutstandingRequest replaced = *m_outstanding;
        m_outstanding.reset();
        SettleRequest(replaced, std::nullopt);
    }
    modbus::OutstandingRequest request;
    request.id = ++m_lastRequestId;
    request.kind = RequestKind;
    request.frame = frame;
    request.expected = modbus::ExpectedReplyFor(frame);
    request.expectedLength = expectedLength;
    request.firstBox = ReplyTargetIndex;
    request.waited = waited;
    request.age.start();
    m_outstanding = request;
    return *m_outstanding;
}

void frmMain::SettleUnsent(const QByteArray &frame, int expectedLength, int channel)
{
    modbus::OutstandingRequest request;
    request.id = ++m_lastRequestId;
    request.kind = RequestKind;
    request.frame = frame;
    request.expectedLength = expectedLength;
    request.firstBox = ReplyTargetIndex;
    request.channel = channel;
    SettleRequest(request, std::nullopt);
}

void frmMain::SettleRequest(const modbus::OutstandingRequest &request, std::optional<modbus::ReplyStatus> status)
{
    const bool valid = status == modbus::ReplyStatus::Valid;
    switch (request.kind) {
    case kKindTemperature:
        TemperatureReadEnded(valid);
        break;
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
    SettleIfExpired();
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
    SettleIfExpired();
    if (m_turns.empty() || LineBusy())
        return; // the request that holds the line schedules the next turn when it ends
    std::function<void()> action = std::move(m_turns.front().second);
    m_turns.pop_front();
    action();
    if (!LineBusy())
        ScheduleNextTurn();
}

void frmMain::ReadModule(std::uint8_t station, std::uint8_t function, std::uint8_t start, std::uint8_t count)
{
    CommandText.clear();
    txtState->clear();
    MarkTemperaturesWaiting();
    const QByteArray frame = modbus::ReadRequestFrame(station, function, start, count);
    if (!MSComm1->PortOpen()) {
        SettleUnsent(frame, modbus::ReadReplyLength(count));
        return;
    }

    MSComm1->setInputLen(0);
    BringToFront(ImgYellow);
    MSComm1->setInBufferCount(0);
    MSComm1->setInputMode(1);
    ExpectedReplyLength = static_cast<std::int16_t>(modbus::ReadReplyLength(count));
    MSComm1->setRThreshold(ExpectedReplyLength);
    const quint64 id = OpenRequest(frame, ExpectedReplyLength, true).id;
    MSComm1->Output(frame);
    CommandText = modbus::RequestText(frame);
    txtCommand->setText(CommandText);

    ++m_readWaitDepth;
    modbus::WaitWithEvents(kReplyWaitMs);
    --m_readWaitDepth;
    // What fell due inside the wait runs next (a reply inside the wait
    // settled the request while the line was still held).
    ScheduleNextTurn();

    // Whatever came too late or incomplete is thrown away; while no reply was
    // taken, what did come (an exception, a short reply) is shown as received.
    MSComm1->setInputLen(0);
    const QByteArray rest = MSComm1->Input();
    if (m_outstanding && m_outstanding->id == id) {
        const modbus::OutstandingRequest request = *m_outstanding;
        m_outstanding.reset();
        SettleRequest(request, ShowUntaken(txtState, rest, request.expected));
    }
}

void frmMain::SendWithoutWait(const QByteArray &frame, int expectedReplyLength, int channel,
                              const QString &channelText)
{
    MSComm1->setInputMode(1);
    CommandText = modbus::RequestText(frame);
    MSComm1->setRThreshold(expectedReplyLength);
    ExpectedReplyLength = static_cast<std::int16_t>(expectedReplyLength);
    txtCommand->setText(CommandText);
    if (!MSComm1->PortOpen()) {
        BringToFront(imgNotConnected);
        SettleUnsent(frame, expectedReplyLength, channel);
        return;
    }
    // Bytes of an earlier exchange must not be taken for this reply.
    MSComm1->setInBufferCount(0);
    modbus::OutstandingRequest &request = OpenRequest(frame, expectedReplyLength, false);
    request.channel = channel;
    request.channelText = channelText;
    // Yellow: a request is out. Only its valid reply brings the green lamp.
    BringToFront(ImgYellow);
    MSComm1->Output(frame);
    if (!m_replyTimer) {
        m_replyTimer = new QTimer(this);
        m_replyTimer->setSingleShot(true);
        m_replyTimer->setTimerType(Qt::PreciseTimer);
        connect(m_replyTimer, &QTimer::timeout, this, &frmMain::ReplyTimedOut);
    }
    m_replyTimer->start(modbus::kReplyTimeoutMs + 1);
}

void frmMain::ReplyTimedOut()
{
    if (!m_outstanding || m_outstanding->waited)
        return;
    if (!m_outstanding->expired()) {
        m_replyTimer->start(static_cast<int>(modbus::kReplyTimeoutMs + 1 - m_outstanding->age.elapsed()));
        return;
    }
    const modbus::OutstandingRequest request = *m_outstanding;
    m_outstanding.reset();
    MSComm1->setInputLen(0);
    SettleRequest(request, ShowUntaken(txtState, MSComm1->Input(), request.expected));
}

void frmMain::MSComm1_OnComm()
{
    if (MSComm1->CommEvent() != SerialLink::comEvReceive)
        return;
    // A reply after its request's time-out is never taken for it.
    if (m_outstanding && m_outstanding->expired()) {
        const modbus::OutstandingRequest request = *m_outstanding;
        m_outstanding.reset();
        SettleRequest(request, std::nullopt);
    }
    MSComm1->setInputLen(ExpectedReplyLength);
    const QByteArray ReplyBytes = MSComm1->Input();
    MSComm1->setInBufferCount(0);
    txtState->setPlainText(modbus::ReplyText(ReplyBytes));

    // Nothing is decoded unless it is the reply of the request that is out:
    // its CRC, station, function and byte count (or a write's echo) agree.
    // A run that finds less than that request expects (the buffer was emptied
    // between the event and its handling) leaves the request out.
    const modbus::ReplyStatus status =
        m_outstanding ? modbus::CheckReply(ReplyBytes, m_outstanding->expected) : modbus::ReplyStatus::NoRequest;
    std::optional<modbus::OutstandingRequest> answered;
    if (m_outstanding && status != modbus::ReplyStatus::Incomplete) {
        answered = *m_outstanding;
        m_outstanding.reset();
    }
    if (status == modbus::ReplyStatus::Valid) {
        switch (answered->kind) {
        case kKindTemperature:
            DecodeTemperatureReply(ReplyBytes);
            break;
        case kKindCalibration:
            DecodeCalibrationReply(ReplyBytes, answered->firstBox);
            break;
        case kKindParameters:
            DecodeParameterReply(ReplyBytes, answered->channel, answered->channelText);
            break;
        default: // writes (16, 17): the echo itself is the confirmation
            break;
        }
    }

    MSComm1->setInputLen(0);
    MSComm1->Input();
    // Green only for a valid reply; anything else leaves the lamp as it was
    // (yellow while a request is out).
    if (status == modbus::ReplyStatus::Valid)
        BringToFront(imgConnected);
    if (answered)
        SettleRequest(*answered, status);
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

QString frmMain::UnansweredChannels() const
{
    QStringList channels;
    for (const auto &[channel, answered] : m_batchAnswered)
        if (!answered)
            channels << QStringLiteral("通道%1").arg(channel);
    return channels.join(QStringLiteral("、"));
}
