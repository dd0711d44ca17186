/*
 * Handles the bytes of a gateway's connection in two stages. RegistrationReader gathers the
 * opening packet until a line end or a pause, and keeps what follows as rest(); HeartbeatFilter
 * then separates heartbeats from RTU bytes, carrying an unfinished frame or a doubtful start over
 * from one take() to the next. expect() should precede the take() that brings the reply, since it
 * decides whether a heartbeat look-alike is held back. PacketBytes() and PacketText() convert such
 * packets from and to their written form.
 */
#include "link/Gateway.h"

#include <algorithm>

#include "link/ReplyCheck.h"

namespace gateway {

std::optional<QByteArray> PacketBytes(const QString &text, QString *why)
{
    auto fail = [why](const QString &reason) -> std::optional<QByteArray> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    QByteArray bytes;
    if (text.startsWith(QLatin1String("hex:"), Qt::CaseInsensitive)) {
        QString digits = text.mid(4);
        digits.remove(QLatin1Char(' '));
        if (digits.isEmpty() || digits.size() % 2 != 0)
            return fail(QStringLiteral("hex: 之后应为成对的十六进制数字"));
        for (QChar ch : std::as_const(digits))
            if (!ch.isDigit() && !QStringLiteral("abcdefABCDEF").contains(ch))
                return fail(QStringLiteral("hex: 之后应为成对的十六进制数字"));
        bytes = QByteArray::fromHex(digits.toLatin1());
    } else {
        bytes = text.trimmed().toUtf8();
    }
    if (bytes.isEmpty())
        return fail(QStringLiteral("不能为空"));
    // Counted in bytes after the UTF-8 conversion, so a Chinese character usually takes three.
    if (bytes.size() > kMaxRegistrationBytes)
        return fail(QStringLiteral("最长 %1 字节").arg(kMaxRegistrationBytes));
    return bytes;
}

QString PacketText(QByteArrayView bytes)
{
    // A blank counts as not printable: "GW 01" is shown as hex:4757203031.
    const bool printable = !bytes.isEmpty() && std::all_of(bytes.begin(), bytes.end(), [](char c) { return c > 0x20 && c < 0x7f; });
    if (printable)
        return QString::fromLatin1(bytes.data(), bytes.size());
    return QStringLiteral("hex:") + QString::fromLatin1(bytes.toByteArray().toHex().toUpper());
}

namespace {
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }
// As QByteArray::trimmed() sees it: a registration never starts or ends with one.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || IsLineEnd(c); }
} // namespace

RegistrationReader::State RegistrationReader::feed(QByteArrayView bytes)
{
    // Complete and TooLong are final: after Complete new bytes join m_rest, after TooLong they are
    // dropped.
    if (m_state != State::Incomplete) {
        if (m_state == State::Complete)
            m_rest += bytes;
        return m_state;
    }
    m_received += int(bytes.size());
    m_buffer += bytes;
    // Line ends count as blanks here, so a CR LF sent ahead of the registration does not end it as
    // an empty one.
    qsizetype start = 0;
    while (start < m_buffer.size() && IsBlank(m_buffer[start]))
        ++start;
    for (qsizetype i = start; i < m_buffer.size(); ++i)
        if (IsLineEnd(m_buffer[i])) {
            qsizetype next = i + 1;
            if (m_buffer[i] == '\r' && next < m_buffer.size() && m_buffer[next] == '\n')
                ++next;
            return finish(i, next);
        }
    // Counts everything received, leading blanks included, so a gateway sending nothing but blanks
    // cannot grow the buffer without end.
    if (m_received > kMaxRegistrationBytes) {
        m_buffer.clear();
        return m_state = State::TooLong;
    }
    return m_state;
}

RegistrationReader::State RegistrationReader::pause()
{
    if (m_state != State::Incomplete || m_buffer.trimmed().isEmpty())
        return m_state;
    return finish(m_buffer.size(), m_buffer.size());
}

// `end` is where the registration stops and `next` where the rest begins: "GW-1", CR, LF, 0x01
// gives 4 and 6, leaving 0x01 as rest. pause() passes the buffer's size for both, so nothing is
// left over.
RegistrationReader::State RegistrationReader::finish(qsizetype end, qsizetype next)
{
    const QByteArray registration = m_buffer.left(end).trimmed();
    if (registration.size() > kMaxRegistrationBytes) {
        m_buffer.clear();
        return m_state = State::TooLong;
    }
    m_registration = registration;
    m_rest = m_buffer.mid(next);
    m_buffer.clear();
    return m_state = State::Complete;
}

HeartbeatFilter::HeartbeatFilter(QList<QByteArray> passOver) : m_passOver(std::move(passOver))
{
    // An empty entry would match everywhere and advance by nothing, so take() would loop forever.
    m_passOver.removeAll(QByteArray());
    // The longest first: of two that both match, the whole of the longer one goes.
    std::sort(m_passOver.begin(), m_passOver.end(), [](const QByteArray &a, const QByteArray &b) { return a.size() > b.size(); });
}

QByteArray HeartbeatFilter::take(QByteArrayView bytes)
{
    m_buffer += bytes;
    QByteArray out;
    qsizetype at = 0;
    while (at < m_buffer.size()) {
        const QByteArrayView here = QByteArrayView(m_buffer).sliced(at);
        // Bytes of a frame already recognised are copied without a look for heartbeats. The count
        // outlives the call, so a frame of 25 bytes arriving as 10 and 15 goes up whole.
        if (m_inFrame > 0) {
            const int n = int(std::min<qsizetype>(m_inFrame, here.size()));
            out += here.first(n);
            at += n;
            m_inFrame -= n;
            continue;
        }
        // A whole frame with a good CRC is a frame, even one that starts like a heartbeat.
        if (const int whole = modbus::WholeReplyLength(here); whole > 0) {
            m_inFrame = whole;
            m_expecting = false;
            continue;
        }
        const int length = modbus::AnnouncedReplyLength(here);
        // Bytes that may still grow into the reply awaited: the next ones tell.
        const bool mayBeReply = m_expecting && here[0] == m_station
            && (here.size() < 2 || (here[1] & 0x7F) == m_function);
        // True while the awaited reply is still incomplete, or too short to tell its length; a
        // matching heartbeat is then held, not passed over.
        const bool mayBeFrame = mayBeReply && (length < 0 || (length > 0 && here.size() < length));
        bool passed = false;
        bool maybe = false;
        for (const QByteArray &p : std::as_const(m_passOver)) {
            if (here.startsWith(p)) {
                if (mayBeFrame) {
                    maybe = true;
                    break;
                }
                at += p.size();
                ++m_passedOver;
                passed = true;
                break;
            }
            // The data so far is only the beginning of this heartbeat.
            if (QByteArrayView(p).startsWith(here))
                maybe = true;
        }
        if (passed)
            continue;
        if (maybe)
            break; // the start of a heartbeat, or of a frame: the next bytes tell
        if (length < 0)
            break; // too few bytes yet to tell a frame's length
        if (length == 0) {
            out += here.first(1); // not a reply: handed up as it is, byte by byte
            ++at;
            continue;
        }
        m_inFrame = length;
        m_expecting = false; // its reply, or another frame: either way nothing more is awaited
    }
    // What was handed up or passed over goes; what was held back stays and is examined again with
    // the next bytes.
    m_buffer.remove(0, at);
    return out;
}

void HeartbeatFilter::expect(QByteArrayView request)
{
    m_expecting = request.size() >= 2;
    if (m_expecting) {
        m_station = request[0];
        // An exception reply carries the function with its top bit set. With that bit masked on
        // both sides, a request 0x03 matches replies 0x03 and 0x83.
        m_function = char(request[1] & 0x7F);
    }
}

// The heartbeat list and the count of those passed over are kept.
void HeartbeatFilter::reset()
{
    m_buffer.clear();
    m_inFrame = 0;
    m_expecting = false;
}

} // namespace gateway
