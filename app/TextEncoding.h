#pragma once
// The encodings of the text files the tool reads and writes. Files written
// anew are UTF-8. Logs, exports and parameter lists may also come from
// Windows PCs in the Chinese code page: bytes that are valid UTF-8 are read as
// UTF-8, anything else as GB18030 (through ICU, which Qt's converters use for
// encodings beyond the Unicode ones). A text read is written back in the
// encoding it was read in, so loading and saving again keeps every byte.
//
// A byte that is valid in neither encoding (a stray 0xFF in a GB18030 log, say)
// is read as the lone low surrogate U+DC00 + byte, which no decoded text can
// contain otherwise, and the encoders write it back as that byte. So even such
// a file comes back unchanged; the text box shows the byte as an unknown sign.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringEncoder>
#include <QStringView>

namespace textfiles {

enum class Encoding { Utf8, Gb18030 };

// Checks bytes for UTF-8 piece by piece, without decoding them.
class Utf8Check {
public:
    // False from the first byte on that cannot be UTF-8.
    bool feed(QByteArrayView bytes);
    // True when everything fed is UTF-8 and does not end inside a character.
    bool complete() const { return !m_bad && m_need == 0; }

private:
    bool m_bad = false;
    int m_need = 0;          // continuation bytes still to come
    unsigned m_low = 0x80;   // the range the next continuation byte must be in
    unsigned m_high = 0xBF;
};

// UTF-8 when the whole of `bytes` is valid UTF-8, else GB18030.
Encoding Detect(QByteArrayView bytes);
// The same for a file, read in pieces; a missing or empty file is UTF-8.
Encoding DetectFile(const QString &path);

// Decodes bytes that begin and end between two characters (a file, or a piece
// of one cut after a byte below 0x30, which never lies inside a character of
// either encoding) into `text`, whose memory is reused. A leading byte order
// mark is kept as a character, so that it is written back too. `notText`, when
// given, counts the bytes valid in neither encoding, kept as described above
// (for UTF-8, where the whole file was found valid, a count above 0 means the
// file changed since).
void DecodePiece(QByteArrayView bytes, Encoding encoding, QString &text, qsizetype *notText = nullptr);

// Encodes a text handed over in pieces; a piece may end inside a surrogate pair.
class TextEncoder {
public:
    TextEncoder() = default;
    explicit TextEncoder(Encoding encoding);
    // The bytes for `text`; what an unfinished pair still needs comes with the next piece.
    QByteArray encode(QStringView text);

private:
    QStringEncoder m_encoder;
    bool m_afterHighSurrogate = false;
};
TextEncoder Encoder(Encoding encoding);

struct Decoded {
    QString text;
    Encoding encoding = Encoding::Utf8;
    qsizetype notText = 0; // bytes valid in neither encoding
};
Decoded Decode(QByteArrayView bytes);
QByteArray Encode(QStringView text, Encoding encoding);

} // namespace textfiles
