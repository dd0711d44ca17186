/*
 * Builds coefficient read requests, decodes their replies into raw integers, and carries the
 * resulting list to and from a text file. The functions share only constants, so none depends on
 * an earlier call.
 */
#include "parameters/Parameters.h"


#include "app/SaveFile.h"
#include "link/Frames.h"

namespace parameters {

namespace {
std::uint8_t byteAt(QByteArrayView bytes, qsizetype i) { return static_cast<std::uint8_t>(bytes[i]); }

std::uint32_t lowFirst24(QByteArrayView bytes, qsizetype first)
{
    // Each byte is widened before its shift: the bytes 80 96 98 in hex give 0x989680, which is
    // 10000000.
    return std::uint32_t(byteAt(bytes, first)) | std::uint32_t(byteAt(bytes, first + 1)) << 8 |
           std::uint32_t(byteAt(bytes, first + 2)) << 16;
}

const QString kCrLf = QStringLiteral("\r\n");
} // namespace

QByteArray ReadRequestFrame(std::uint8_t station, std::uint8_t channel)
{
    QByteArray frame;
    frame.reserve(kRequestLength);
    // Six bytes go in here and the CRC adds two, which makes kRequestLength.
    for (std::uint8_t b : {station, kCoefficientFunction, std::uint8_t(0), std::uint8_t(0), std::uint8_t(4), channel})
        frame.append(static_cast<char>(b));
    modbus::AppendCrc(frame);
    return frame;
}

std::optional<Coefficients> DecodeReply(QByteArrayView reply)
{
    // The size test comes first, because byteAt does no bounds check of its own.
    if (reply.size() < kReplyMinimumLength || byteAt(reply, 1) != kCoefficientFunction)
        return std::nullopt;
    return Coefficients{lowFirst24(reply, 3), lowFirst24(reply, 7)};
}

QString ListLine(const QString &channel, const QString &slope, const QString &offset)
{
    return channel + QStringLiteral("::") + slope + QStringLiteral("--") + offset + kCrLf;
}

QByteArray ExportContent(const QString &text, textfiles::Encoding encoding)
{
    QByteArray content;
    content.append('"');
    content.append(textfiles::Encode(text, encoding));
    content.append("\"\r\n");
    return content;
}

textfiles::Decoded ImportText(const QByteArray &bytes) { return textfiles::Decode(bytes); }

QString WriteListFile(const QString &path, const QByteArray &content) { return savefile::WriteWhole(path, content); }

QString WithTxtExtension(const QString &name)
{
    static const QString kTxt = QStringLiteral(".txt");
    // Case counts: list.TXT becomes list.TXT.txt.
    return name.endsWith(kTxt, Qt::CaseSensitive) ? name : name + kTxt;
}

QString BoxTextForFile(const QString &exact, const QString &shownThen, const QString &shownNow)
{
    if (shownNow == shownThen)
        return exact;
    QString text = shownNow;
    // Existing CR LF pairs are reduced to LF first; otherwise the next replacement would turn each
    // into CR CR LF.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QChar(u'\n'), kCrLf);
    return text;
}

} // namespace parameters
