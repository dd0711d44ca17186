#pragma once
// The temperature reading without a window: checking the four request entries,
// the loop and logging periods, the loop counter, and decoding a reply into
// the eight box texts and the summary line.

#include <QByteArrayView>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringView>
#include <array>
#include <cstdint>
#include <optional>

namespace acquisition {

inline constexpr int kBoxes = 8;
inline constexpr std::uint16_t kNoTemperature = 65535;
// Words above this are negative tenths in two's complement.
inline constexpr std::uint16_t kHighestPositive = 40000;

inline const QString kMsgNotNumeric =
    QStringLiteral("请输入正确的命令，命令、地址、数据长度等都应该是十六进制数据");
inline const QString kMsgStationOrCount =
    QStringLiteral("请输入正确的地址、数据长度，地址和数据长度不能为0，数据长度值范围为1-21");
inline const QString kMsgFunction = QStringLiteral("请输入正确的功能码，功能码应为0-255之间的数值");
inline const QString kMsgStart = QStringLiteral("请输入正确的超始地址，超始地址应为0-255之间的数值");
inline const QString kMsgPollingPeriod = QStringLiteral("请输入正确的刷新时长，应为0-65535毫秒之间的数值");
inline const QString kMsgLoggingPeriod = QStringLiteral("请输入正确的存储时间间隔，应为0-65.535秒之间的数值");

struct RequestValues {
    std::uint8_t station = 0;
    std::uint8_t function = 0;
    std::uint8_t start = 0;
    std::uint8_t count = 0;
    bool operator==(const RequestValues &) const = default;
};

// What the single reading does with the four entries.
struct ReadingPlan {
    enum Outcome {
        Refused,       // nothing stored, nothing sent; show message
        StoredNotSent, // values fit a byte but station/count are out of range: stored, message, nothing sent
        Send,          // stored and sent
    } outcome = Refused;
    RequestValues values;
    QString message;
};

inline const QString kMsgStation = QStringLiteral("请输入正确的地址，地址应为1-250之间的数值");

// The one rule for the station of every request (reads, writes, read-backs):
// the whole part of a decimal number, 1..250. Station 0 (every module at
// once) is never addressed, and one text never stands for two modules.
std::optional<std::uint8_t> StationOf(QStringView text);

// Entries are read as decimal numbers rounded down. A whole part that does not
// fit a byte is refused before anything is stored.
ReadingPlan PlanReading(QStringView station, QStringView function, QStringView start, QStringView count);

// Loop period in ms from "刷新时长(ms)"; nullopt unless numeric and 0..65535 once rounded.
std::optional<int> PollingPeriod(QStringView text);
// Logging period in ms from the seconds in "存储时间间隔"; same limits after ×1000.
std::optional<int> LoggingPeriod(QStringView text);

// The counter caption after one tick: past 65535 it starts again from 0.
QString NextCounter(const QString &caption);

// The box text of one temperature word: "#0.0" tenths, or "0" for no sensor.
QString TemperatureText(std::uint16_t word, const QLocale &locale);

struct BoxText {
    int index = 0;
    QString text;
};

// The temperature a word stands for in degrees Celsius; nullopt for no sensor.
std::optional<double> TemperatureCelsius(std::uint16_t word);

struct TemperatureReply {
    QList<BoxText> boxes; // in reply order; an index repeats after the eighth word
    QString outputLine;
    // What each box shows in the end, as a number; nullopt where the reply
    // gave no temperature for that box.
    std::array<std::optional<double>, kBoxes> celsius{};
};

// Words at byte 3, 5, ... up to expectedLength - 3, never past the bytes
// given; the ninth word fills the first box again.
TemperatureReply DecodeTemperatures(QByteArrayView reply, int expectedLength, const QLocale &locale);

} // namespace acquisition
