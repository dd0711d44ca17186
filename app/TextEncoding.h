#pragma once
// The encodings of the text files the tool reads and writes. Files written
// anew are UTF-8. Logs, exports and parameter lists may also come from
// Windows PCs in the Chinese code page: bytes that are valid UTF-8 are read as
// UTF-8, anything else as GB18030 (through ICU, which Qt's converters use for
// encodings beyond the Unicode ones). A text read is written back in the
// encoding it was read in, so loading and saving again keeps every byte.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QStringView>

namespace textfiles {

enum class Encoding { Utf8, Gb18030 };

// Decoders keep a leading byte order mark as a character, so that it is
// written back too.
QStringDecoder Decoder(Encoding encoding);
QStringEncoder Encoder(Encoding encoding);

// UTF-8 when the whole of `bytes` is valid UTF-8, else GB18030.
Encoding Detect(QByteArrayView bytes);
// The same for a file, read in pieces; a missing or empty file is UTF-8.
Encoding DetectFile(const QString &path);
// Whether the last bytes of a text end inside a UTF-8 sequence that is cut
// off (a decoder that reads in pieces waits for the rest and never reports it).
bool EndsInsideUtf8Sequence(QByteArrayView tail);

struct Decoded {
    QString text;
    Encoding encoding = Encoding::Utf8;
};
Decoded Decode(QByteArrayView bytes);
QByteArray Encode(QStringView text, Encoding encoding);

} // namespace textfiles
