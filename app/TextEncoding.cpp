#include "app/TextEncoding.h"

#include <QFile>
#include <QStringDecoder>
#include <cstring>

namespace textfiles {

namespace {
constexpr auto kKeepBom = QStringConverter::Flag::ConvertInitialBom;
constexpr auto kStateless = QStringConverter::Flag::Stateless;
constexpr const char *kGb18030 = "GB18030";
// A byte valid in neither encoding stands in the text as this plus the byte.
constexpr char16_t kStrayByteBase = 0xDC00;
constexpr char16_t kFirstStrayByte = kStrayByteBase + 0x80;
constexpr char16_t kLastStrayByte = kStrayByteBase + 0xFF;

using Byte = unsigned char;

// What a UTF-8 lead byte asks of the bytes after it: how many there are and
// the range of the first (the others are 80..BF). False: not a lead byte.
bool Utf8Lead(Byte b, int &need, unsigned &low, unsigned &high)
{
    low = 0x80;
    high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        if (b == 0xE0)
            low = 0xA0; // no overlong forms
        else if (b == 0xED)
            high = 0x9F; // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        if (b == 0xF0)
            low = 0x90;
        else if (b == 0xF4)
            high = 0x8F; // nothing beyond U+10FFFF
    } else {
        return false;
    }
    return true;
}

// The length of the UTF-8 character at `p`, 0 when none starts there.
qsizetype Utf8Length(const Byte *p, const Byte *end)
{
    if (*p < 0x80)
        return 1;
    int need = 0;
    unsigned low = 0;
    unsigned high = 0;
    if (!Utf8Lead(*p, need, low, high) || end - p <= need)
        return 0;
    if (p[1] < low || p[1] > high)
        return 0;
    for (int i = 2; i <= need; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    return need + 1;
}

// The length of the GB18030 sequence that starts with the byte at `p` (80 or
// above) by its form alone: 2 (lead 81..FE, trail 40..7E or 80..FE) or 4
// (lead, 30..39, 81..FE, 30..39); 1 for a byte that starts none. Whether ICU
// maps it is found out by decoding it.
qsizetype Gb18030Length(const Byte *p, const Byte *end)
{
    if (*p == 0x80 || *p == 0xFF || end - p < 2)
        return 1;
    const Byte second = p[1];
    if (second >= 0x30 && second <= 0x39) {
        const bool four = end - p >= 4 && p[2] >= 0x81 && p[2] <= 0xFE && p[3] >= 0x30 && p[3] <= 0x39;
        return four ? 4 : 1;
    }
    return (second >= 0x40 && second <= 0x7E) || (second >= 0x80 && second <= 0xFE) ? 2 : 1;
}

// Latin-1, of which ASCII is part.
QChar *WidenAscii(QChar *out, const Byte *from, const Byte *to)
{
    auto *u = reinterpret_cast<char16_t *>(out);
    while (from < to)
        *u++ = *from++;
    return reinterpret_cast<QChar *>(u);
}

QChar *AppendStrayByte(QChar *out, Byte b)
{
    *out = QChar(char16_t(kStrayByteBase + b));
    return out + 1;
}

// The end of the run of ASCII bytes that starts at `p`.
const Byte *AsciiEnd(const Byte *p, const Byte *end)
{
    while (end - p >= 8) {
        quint64 word;
        std::memcpy(&word, p, sizeof word);
        if (word & 0x8080808080808080ULL)
            break;
        p += 8;
    }
    while (p < end && *p < 0x80)
        ++p;
    return p;
}

void DecodeUtf8(QByteArrayView bytes, QString &text, qsizetype *notText)
{
    QStringDecoder decoder(QStringConverter::Utf8, kStateless | kKeepBom);
    text.resize(decoder.requiredSpace(bytes.size()));
    QChar *out = decoder.appendToBuffer(text.data(), bytes);
    if (!decoder.hasError()) {
        text.truncate(out - text.constData());
        return;
    }
    // Rare (the file changed after it was found valid): the valid runs are
    // decoded as usual, each stray byte is kept.
    out = text.data();
    const auto *p = reinterpret_cast<const Byte *>(bytes.data());
    const auto *end = p + bytes.size();
    const Byte *run = p;
    while (p < end) {
        if (const qsizetype length = Utf8Length(p, end)) {
            p += length;
            continue;
        }
        decoder.resetState();
        out = decoder.appendToBuffer(out, QByteArrayView(run, p - run));
        out = AppendStrayByte(out, *p);
        if (notText)
            ++*notText;
        run = ++p;
    }
    decoder.resetState();
    out = decoder.appendToBuffer(out, QByteArrayView(run, p - run));
    text.truncate(out - text.constData());
}

class Gb18030Decoding {
public:
    Gb18030Decoding() : m_decoder(kGb18030, kStateless | kKeepBom), m_encoder(kGb18030, kStateless) {}
    bool isValid() const { return m_decoder.isValid() && m_encoder.isValid(); }

    // Appends the text of `bytes` when it encodes back to exactly these bytes.
    bool appendExact(QByteArrayView bytes, QChar *&out)
    {
        m_decoder.resetState();
        m_text.resize(m_decoder.requiredSpace(bytes.size()));
        const QChar *end = m_decoder.appendToBuffer(m_text.data(), bytes);
        const QStringView text(m_text.constData(), end - m_text.constData());
        m_encoder.resetState();
        m_back.resize(m_encoder.requiredSpace(text.size()));
        const char *backEnd = m_encoder.appendToBuffer(m_back.data(), text);
        if (QByteArrayView(m_back.constData(), backEnd - m_back.constData()) != bytes)
            return false;
        std::memcpy(static_cast<void *>(out), text.data(), text.size() * sizeof(QChar));
        out += text.size();
        return true;
    }

private:
    QStringDecoder m_decoder;
    QStringEncoder m_encoder;
    QString m_text;
    QByteArray m_back;
};

void DecodeGb18030(QByteArrayView bytes, QString &text, qsizetype *notText)
{
    Gb18030Decoding gb;
    // No character takes more UTF-16 units than bytes, a stray byte one.
    text.resize(bytes.size());
    QChar *out = text.data();
    // A Qt without ICU has no GB18030; Latin-1 then at least gives every byte
    // back unchanged on export.
    if (!gb.isValid()) {
        WidenAscii(out, reinterpret_cast<const Byte *>(bytes.data()),
                   reinterpret_cast<const Byte *>(bytes.data()) + bytes.size());
        return;
    }
    const auto *p = reinterpret_cast<const Byte *>(bytes.data());
    const auto *end = p + bytes.size();
    while (p < end) {
        // ASCII is the same in GB18030, and a log is mostly ASCII: only the
        // runs of other characters go through ICU.
        const Byte *ascii = AsciiEnd(p, end);
        out = WidenAscii(out, p, ascii);
        p = ascii;
        if (p == end)
            break;
        const Byte *run = p;
        while (p < end && *p >= 0x80)
            p += Gb18030Length(p, end);
        if (gb.appendExact(QByteArrayView(run, p - run), out))
            continue;
        // Something in the run does not come back as read: each sequence on
        // its own, and the bytes of one that fails are kept as they are.
        for (const Byte *s = run; s < p;) {
            const qsizetype length = Gb18030Length(s, p);
            if (!gb.appendExact(QByteArrayView(s, length), out)) {
                for (const Byte *b = s; b < s + length; ++b) {
                    if (*b < 0x80) {
                        out = WidenAscii(out, b, b + 1);
                    } else {
                        out = AppendStrayByte(out, *b);
                        if (notText)
                            ++*notText;
                    }
                }
            }
            s += length;
        }
    }
    text.truncate(out - text.constData());
}

} // namespace

bool Utf8Check::feed(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const Byte *>(bytes.data());
    const auto *end = p + bytes.size();
    while (!m_bad && p < end) {
        if (m_need > 0) {
            m_bad = *p < m_low || *p > m_high;
            m_low = 0x80;
            m_high = 0xBF;
            --m_need;
            ++p;
            continue;
        }
        p = AsciiEnd(p, end);
        if (p < end)
            m_bad = !Utf8Lead(*p++, m_need, m_low, m_high);
    }
    return !m_bad;
}

Encoding Detect(QByteArrayView bytes)
{
    Utf8Check check;
    check.feed(bytes);
    return check.complete() ? Encoding::Utf8 : Encoding::Gb18030;
}

Encoding DetectFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Encoding::Utf8;
    Utf8Check check;
    QByteArray piece;
    while (!(piece = file.read(1 << 20)).isEmpty())
        if (!check.feed(piece))
            return Encoding::Gb18030;
    return check.complete() ? Encoding::Utf8 : Encoding::Gb18030;
}

void DecodePiece(QByteArrayView bytes, Encoding encoding, QString &text, qsizetype *notText)
{
    if (encoding == Encoding::Utf8)
        DecodeUtf8(bytes, text, notText);
    else
        DecodeGb18030(bytes, text, notText);
}

TextEncoder::TextEncoder(Encoding encoding)
{
    if (encoding == Encoding::Utf8) {
        m_encoder = QStringEncoder(QStringConverter::Utf8);
        return;
    }
    QStringEncoder gb(kGb18030);
    m_encoder = gb.isValid() ? std::move(gb) : QStringEncoder(QStringConverter::Latin1);
}

QByteArray TextEncoder::encode(QStringView text)
{
    QByteArray bytes;
    qsizetype from = 0;
    const char16_t *u = text.utf16();
    for (qsizetype i = 0; i < text.size(); ++i) {
        static_assert((kFirstStrayByte & 0xFF80) == kFirstStrayByte && kLastStrayByte - kFirstStrayByte == 0x7F);
        if ((u[i] & 0xFF80) != kFirstStrayByte)
            continue;
        // The second half of a surrogate pair is a character's, not a stray byte.
        if (i > 0 ? QChar::isHighSurrogate(u[i - 1]) : m_afterHighSurrogate)
            continue;
        bytes += m_encoder.encode(text.sliced(from, i - from));
        bytes += char(u[i] - kStrayByteBase);
        from = i + 1;
    }
    if (from == 0)
        bytes = m_encoder.encode(text);
    else
        bytes += m_encoder.encode(text.sliced(from));
    if (!text.isEmpty())
        m_afterHighSurrogate = QChar::isHighSurrogate(u[text.size() - 1]);
    return bytes;
}

TextEncoder Encoder(Encoding encoding) { return TextEncoder(encoding); }

Decoded Decode(QByteArrayView bytes)
{
    Decoded result;
    result.encoding = Detect(bytes);
    DecodePiece(bytes, result.encoding, result.text, &result.notText);
    return result;
}

QByteArray Encode(QStringView text, Encoding encoding) { return TextEncoder(encoding).encode(text); }

} // namespace textfiles
