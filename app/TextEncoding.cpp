#include "app/TextEncoding.h"

#include <QFile>

namespace textfiles {

namespace {
constexpr auto kKeepBom = QStringConverter::Flag::ConvertInitialBom;
constexpr const char *kGb18030 = "GB18030";
} // namespace

QStringDecoder Decoder(Encoding encoding)
{
    if (encoding == Encoding::Utf8)
        return QStringDecoder(QStringConverter::Utf8, kKeepBom);
    QStringDecoder gb(kGb18030, kKeepBom);
    // A Qt without ICU has no GB18030; Latin-1 then at least gives every
    // byte back unchanged on export.
    return gb.isValid() ? std::move(gb) : QStringDecoder(QStringConverter::Latin1);
}

QStringEncoder Encoder(Encoding encoding)
{
    if (encoding == Encoding::Utf8)
        return QStringEncoder(QStringConverter::Utf8);
    QStringEncoder gb(kGb18030);
    return gb.isValid() ? std::move(gb) : QStringEncoder(QStringConverter::Latin1);
}

bool EndsInsideUtf8Sequence(QByteArrayView tail)
{
    const qsizetype size = tail.size();
    for (qsizetype i = size - 1; i >= 0 && i >= size - 4; --i) {
        const auto b = static_cast<unsigned char>(tail[i]);
        if ((b & 0xC0) == 0x80)
            continue;
        if (b < 0x80)
            return false;
        const qsizetype need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        return size - i < need;
    }
    return false;
}

Encoding Detect(QByteArrayView bytes)
{
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    // decode() only converts once its result is taken as a string.
    const QString text = utf8.decode(bytes);
    return utf8.hasError() ? Encoding::Gb18030 : Encoding::Utf8;
}

Encoding DetectFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Encoding::Utf8;
    QStringDecoder utf8(QStringConverter::Utf8);
    QByteArray piece;
    QByteArray tail;
    while (!(piece = file.read(1 << 20)).isEmpty()) {
        const QString text = utf8.decode(piece);
        if (utf8.hasError())
            return Encoding::Gb18030;
        tail = piece.right(4);
    }
    return EndsInsideUtf8Sequence(tail) ? Encoding::Gb18030 : Encoding::Utf8;
}

Decoded Decode(QByteArrayView bytes)
{
    Decoded result;
    result.encoding = Detect(bytes);
    result.text = Decoder(result.encoding).decode(bytes);
    return result;
}

QByteArray Encode(QStringView text, Encoding encoding) { return Encoder(encoding).encode(text); }

} // namespace textfiles
