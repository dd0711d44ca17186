#pragma once
// Reading the stored coefficients back and moving the read-back list to and
// from a text file: the frames, the reply decoder, the list line and the
// file content, as plain functions over bytes and strings.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <optional>

#include "app/TextEncoding.h"

namespace parameters {

inline constexpr std::uint8_t kCoefficientFunction = 0x42;
inline constexpr int kRequestLength = 8;
inline constexpr int kReplyLength = 13;
// Bytes a reply needs before its slope and offset can be read (0..9).
inline constexpr int kReplyMinimumLength = 10;
inline constexpr int kFirstChannel = 1;
inline constexpr int kLastChannel = 8;
inline constexpr std::uint32_t kMaxCoefficient = 0xFFFFFF;

// station, 0x42, 0, 0, 4, channel, CRC low, CRC high.
QByteArray ReadRequestFrame(std::uint8_t station, std::uint8_t channel);

struct Coefficients {
    std::uint32_t slope = 0;  // slope x 10000000
    std::uint32_t offset = 0; // offset x 1000
    friend bool operator==(const Coefficients &, const Coefficients &) = default;
};

// Slope from bytes 3..5 and offset from bytes 7..9, least significant byte
// first. nullopt when fewer than 10 bytes are given or byte 1 is not 0x42;
// never reads past the bytes given.
std::optional<Coefficients> DecodeReply(QByteArrayView reply);

// One line of the read-back list: "<channel>::<slope>--<offset>" and CR LF.
QString ListLine(const QString &channel, const QString &slope, const QString &offset);

// The export file: a double quote, the text in `encoding`, a double quote and
// CR LF. Nothing is escaped. A list read back from the module is new text and
// goes out as UTF-8; an imported one in the encoding it was read in.
QByteArray ExportContent(const QString &text, textfiles::Encoding encoding);
// The whole of a file's bytes as text: UTF-8 when they are valid UTF-8, else
// GB18030, and which of the two it was.
textfiles::Decoded ImportText(const QByteArray &bytes);
// Replaces the file at `path` with `content` through a temporary file, so a
// failure part-way leaves the old file whole. Empty on success, else why.
QString WriteListFile(const QString &path, const QByteArray &content);

// The chosen file name with ".txt" appended unless it already ends in exactly
// (case-sensitively) ".txt".
QString WithTxtExtension(const QString &name);

// A multi-line box holds "\n" line ends only, while the list and the files
// use CR LF. The caller keeps the exact text it last put into the box beside
// what the box showed for it; while the box still shows that, the exact text
// is what goes to a file, so the list's or an imported file's line ends
// survive byte for byte. Once the box shows something else (typed by the
// operator, or cleared by other code) its own text counts, with CR LF.
QString BoxTextForFile(const QString &exact, const QString &shownThen, const QString &shownNow);

} // namespace parameters
