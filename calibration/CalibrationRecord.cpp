#include "calibration/CalibrationRecord.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <cmath>

#include "app/Numbers.h"
#include "app/SaveFile.h"

namespace calibration {

namespace {

const QByteArray kBom = QByteArrayLiteral("\xEF\xBB\xBF");
const QByteArray kLineEnd = QByteArrayLiteral("\r\n");

const QStringList &headerFields()
{
    static const QStringList fields{
        QStringLiteral("证书编号"),        QStringLiteral("时间"),           QStringLiteral("操作员"),
        QStringLiteral("模块序列号"),      QStringLiteral("站号"),           QStringLiteral("通道"),
        QStringLiteral("低阻(Ω)"),         QStringLiteral("低阻证书号"),     QStringLiteral("高阻(Ω)"),
        QStringLiteral("高阻证书号"),      QStringLiteral("允差"),           QStringLiteral("校前误差低(°C)"),
        QStringLiteral("校前误差高(°C)"), QStringLiteral("原斜率"),         QStringLiteral("原偏移量"),
        QStringLiteral("新斜率"),          QStringLiteral("新偏移量"),       QStringLiteral("写入"),
        QStringLiteral("校后误差低(°C)"), QStringLiteral("校后误差高(°C)"), QStringLiteral("结果"),
        QStringLiteral("说明"),
    };
    return fields;
}
constexpr int kColCertificate = 0, kColTime = 1, kColOperator = 2, kColSerial = 3, kColResult = 20;

// A field as a spreadsheet reads it: quoted only when it holds a separator,
// a quote or a line end.
QString csvField(const QString &text)
{
    static const QRegularExpression special(QStringLiteral("[\",\r\n]"));
    if (!text.contains(special))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QByteArray csvRow(const QStringList &fields)
{
    QStringList out;
    for (const QString &f : fields)
        out << csvField(f);
    return out.join(QLatin1Char(',')).toUtf8() + kLineEnd;
}

QString coefficient(const std::optional<parameters::Coefficients> &c, bool slope)
{
    return c ? QString::number(slope ? c->slope : c->offset) : QString();
}

QString readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.readAll();
    if (bytes.startsWith(kBom))
        bytes.remove(0, kBom.size());
    return QString::fromUtf8(bytes);
}

} // namespace

double RunRecord::lowCelsius() const { return iec60751::Celsius(setup.lowOhms).value_or(std::nan("")); }
double RunRecord::highCelsius() const { return iec60751::Celsius(setup.highOhms).value_or(std::nan("")); }

std::optional<double> RunRecord::Error(std::optional<double> reading, double expected)
{
    if (!reading || !std::isfinite(expected))
        return std::nullopt;
    return *reading - expected;
}

bool RunRecord::withinTolerance(std::optional<double> reading, double expected) const
{
    const std::optional<double> error = Error(reading, expected);
    // A hair of slack for the decimal text of averaged tenths.
    return error && std::abs(*error) <= setup.tolerance.at(expected) + 1e-9;
}

bool RunRecord::foundPass(const ChannelRecord &c) const
{
    return withinTolerance(c.foundLow, lowCelsius()) && withinTolerance(c.foundHigh, highCelsius());
}

bool RunRecord::pass(const ChannelRecord &c) const
{
    return c.write == WriteState::Confirmed && withinTolerance(c.leftLow, lowCelsius())
           && withinTolerance(c.leftHigh, highCelsius());
}

bool RunRecord::pass() const
{
    for (const ChannelRecord &c : channels)
        if (!pass(c))
            return false;
    return true;
}

QString ErrorText(std::optional<double> error)
{
    if (!error)
        return {};
    // Never "-0.00": a rounded zero is zero.
    const double rounded = std::round(*error * 100.0) / 100.0;
    return QString::number(rounded == 0.0 ? 0.0 : rounded, 'f', 2);
}

QString ResultText(bool pass) { return pass ? QStringLiteral("合格") : QStringLiteral("不合格"); }

QString WriteStateText(WriteState state)
{
    switch (state) {
    case WriteState::NotSent: return QStringLiteral("未写入");
    case WriteState::Refused: return QStringLiteral("未写入(系数无效)");
    case WriteState::Confirmed: return QStringLiteral("已写入并确认");
    case WriteState::Unconfirmed: return QStringLiteral("未确认");
    }
    return {};
}

QByteArray RecordHeader() { return csvRow(headerFields()); }

QByteArray RecordRows(const RunRecord &run)
{
    QByteArray out;
    const RunSetup &s = run.setup;
    for (const ChannelRecord &c : run.channels) {
        out += csvRow({
            run.certificate,
            run.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
            s.operatorName,
            s.serial,
            QString::number(s.station),
            QString::number(c.channel),
            numbers::GeneralText(s.lowOhms),
            s.lowCertificate,
            numbers::GeneralText(s.highOhms),
            s.highCertificate,
            s.tolerance.text(),
            ErrorText(RunRecord::Error(c.foundLow, run.lowCelsius())),
            ErrorText(RunRecord::Error(c.foundHigh, run.highCelsius())),
            coefficient(c.oldCoefficients, true),
            coefficient(c.oldCoefficients, false),
            coefficient(c.newCoefficients, true),
            coefficient(c.newCoefficients, false),
            WriteStateText(c.write),
            ErrorText(RunRecord::Error(c.leftLow, run.lowCelsius())),
            ErrorText(RunRecord::Error(c.leftHigh, run.highCelsius())),
            ResultText(run.pass(c)),
            c.problem,
        });
    }
    return out;
}

QString AppendRun(const QString &path, const RunRecord &run)
{
    const std::optional<savefile::AppendFailure> failure = savefile::AppendWhole(path, RecordRows(run), kBom + RecordHeader());
    if (!failure)
        return {};
    return (failure->opening ? QStringLiteral("无法打开%1：%2") : QStringLiteral("写入%1失败：%2"))
        .arg(path, failure->errorString);
}

QList<QStringList> ParseCsv(const QString &text)
{
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    bool any = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        if (c == QLatin1Char('"')) {
            quoted = true;
            any = true;
        } else if (c == QLatin1Char(',')) {
            row << field;
            field.clear();
            any = true;
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
                ++i;
            if (any || !field.isEmpty()) {
                row << field;
                rows << row;
            }
            row.clear();
            field.clear();
            any = false;
        } else {
            field += c;
            any = true;
        }
    }
    if (any || !field.isEmpty()) {
        row << field;
        rows << row;
    }
    return rows;
}

QList<RecordedRun> RunsOf(const QString &path, const QString &serial)
{
    QList<RecordedRun> runs;
    const QList<QStringList> rows = ParseCsv(readText(path));
    for (qsizetype i = 1; i < rows.size(); ++i) {
        const QStringList &row = rows[i];
        if (row.size() <= kColResult || row[kColSerial] != serial)
            continue;
        if (runs.isEmpty() || runs.last().certificate != row[kColCertificate])
            runs.append({row[kColCertificate], row[kColTime], row[kColOperator], row[kColSerial], 0, true});
        RecordedRun &run = runs.last();
        ++run.channels;
        run.pass = run.pass && row[kColResult] == ResultText(true);
    }
    return runs;
}

QString NextCertificateNumber(const QString &path, const QDateTime &now)
{
    const QString prefix = QStringLiteral("TQ%1-").arg(now.toString(QStringLiteral("yyyyMMdd")));
    int highest = 0;
    const QList<QStringList> rows = ParseCsv(readText(path));
    for (const QStringList &row : rows) {
        if (row.isEmpty() || !row[kColCertificate].startsWith(prefix))
            continue;
        bool ok = false;
        const int n = row[kColCertificate].mid(prefix.size()).toInt(&ok);
        if (ok)
            highest = std::max(highest, n);
    }
    return prefix + QStringLiteral("%1").arg(highest + 1, 3, 10, QLatin1Char('0'));
}

} // namespace calibration
