/*
 * Judges calibration runs and keeps them in a CSV file, one row per channel, next to a second CSV
 * format for reference resistors. Writing goes from RunRecord through RecordRows to AppendRun;
 * reading goes through readText and ParseCsv, and consecutive rows with the same certificate
 * become one run again. Header, column enum and row builder share one column order, and several
 * status texts are compared literally on reading, so order and wording are part of the file
 * format. Verdicts come from errors, uncertainties and the decision rule, but a verdict read from
 * a file takes precedence over a computed one.
 */
#include "calibration/CalibrationRecord.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <cmath>

#include "app/Numbers.h"
#include "app/SaveFile.h"

namespace calibration {

namespace {

// The UTF-8 byte order mark, by which spreadsheets recognise the encoding. readText removes it, as
// it would otherwise become part of the first field.
const QByteArray kBom = QByteArrayLiteral("\xEF\xBB\xBF");
const QByteArray kLineEnd = QByteArrayLiteral("\r\n");

// The titles must stand in the order of Col and of the list in RecordRows. The readers skip this
// row and go by position, so a title in the wrong place would go unnoticed.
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
        // Fields added later stay behind the first ones, so that older files
        // and older readers keep their columns.
        QStringLiteral("记录状态"),        QStringLiteral("软件版本"),       QStringLiteral("时区"),
        QStringLiteral("调整方式"),        QStringLiteral("读数次数"),       QStringLiteral("检查点(Ω)"),
        QStringLiteral("检查点证书号"),    QStringLiteral("校前误差检查点(°C)"), QStringLiteral("校后误差检查点(°C)"),
        QStringLiteral("校前结果"),        QStringLiteral("判定规则"),
        QStringLiteral("校前U低(°C)"),     QStringLiteral("校前U高(°C)"),    QStringLiteral("校前U检查点(°C)"),
        QStringLiteral("校后U低(°C)"),     QStringLiteral("校后U高(°C)"),    QStringLiteral("校后U检查点(°C)"),
        QStringLiteral("低阻U(Ω,k=2)"),    QStringLiteral("高阻U(Ω,k=2)"),   QStringLiteral("检查点U(Ω,k=2)"),
        QStringLiteral("分辨力(°C)"),      QStringLiteral("低阻有效期"),     QStringLiteral("高阻有效期"),
        QStringLiteral("检查点有效期"),    QStringLiteral("实验室"),         QStringLiteral("实验室地址"),
        QStringLiteral("客户"),            QStringLiteral("环境条件"),       QStringLiteral("恢复原系数"),
        QStringLiteral("恢复的记录"),
    };
    return fields;
}
// Positions of the fields in a row. kColumns, being last, is their number, and RecordedRuns pads
// shorter rows to it.
enum Col {
    kColCertificate, kColTime, kColOperator, kColSerial, kColStation, kColChannel, kColLow, kColLowCert, kColHigh,
    kColHighCert, kColTolerance, kColFoundLow, kColFoundHigh, kColOldSlope, kColOldOffset, kColNewSlope,
    kColNewOffset, kColWrite, kColLeftLow, kColLeftHigh, kColResult, kColProblem,
    kColState, kColVersion, kColZone, kColAdjust, kColReadings, kColCheck, kColCheckCert, kColFoundCheck,
    kColLeftCheck, kColFoundResult, kColRule, kColUFoundLow, kColUFoundHigh, kColUFoundCheck, kColULeftLow,
    kColULeftHigh, kColULeftCheck, kColLowU, kColHighU, kColCheckU, kColResolution, kColLowDue, kColHighDue,
    kColCheckDue, kColLab, kColLabAddress, kColCustomer, kColAmbient, kColRestore, kColRestoreOf, kColumns
};
const QString kComplete = QStringLiteral("完整");
// RecordedRuns recognises an interrupted run by this prefix and takes the text after it as the
// reason.
const QString kIncompletePrefix = QStringLiteral("不完整：");
// Stands in the result column in place of a verdict. As it differs from the pass text, both
// readers count such a row as not passed.
const QString kUnfinished = QStringLiteral("未完成");
const QString kDateFormat = QStringLiteral("yyyy-MM-dd");

// A field as a spreadsheet reads it: quoted only when it holds a separator,
// a quote or a line end.
QString csvField(const QString &text)
{
    static const QRegularExpression special(QStringLiteral("[\",\r\n]"));
    if (!text.contains(special))
        return text;
    QString quoted = text;
    // Inner quotes are doubled, which ParseCsv undoes: a"b becomes "a""b".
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

// Missing coefficients give an empty field, which coefficientsOf reads back as missing and not as
// zero.
QString coefficient(const std::optional<parameters::Coefficients> &c, bool slope)
{
    return c ? QString::number(slope ? c->slope : c->offset) : QString();
}

// A file that cannot be opened gives an empty text, so callers see it as a file without rows and
// get no error.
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

// NaN stands for a resistance that has no temperature. Error turns it into "no error value", and
// withinTolerance then fails the point.
double RunRecord::lowCelsius() const { return iec60751::Celsius(setup.lowOhms).value_or(std::nan("")); }
double RunRecord::highCelsius() const { return iec60751::Celsius(setup.highOhms).value_or(std::nan("")); }
double RunRecord::checkCelsius() const
{
    return setup.hasCheck() ? iec60751::Celsius(setup.checkOhms).value_or(std::nan("")) : std::nan("");
}

double RunRecord::celsius(Point p) const
{
    switch (p) {
    case Point::Low: return lowCelsius();
    case Point::High: return highCelsius();
    case Point::Check: return checkCelsius();
    }
    return std::nan("");
}

// The check point takes part only if the setup has one; foundPass and pass judge exactly the
// points listed here.
QList<Point> RunRecord::points() const
{
    QList<Point> out{Point::Low, Point::High};
    if (setup.hasCheck())
        out << Point::Check;
    return out;
}

std::optional<double> RunRecord::found(const ChannelRecord &c, Point p) const
{
    return p == Point::Low ? c.foundLow : p == Point::High ? c.foundHigh : c.foundCheck;
}

std::optional<double> RunRecord::left(const ChannelRecord &c, Point p) const
{
    return p == Point::Low ? c.leftLow : p == Point::High ? c.leftHigh : c.leftCheck;
}

// Standard deviation of the repeated readings at a point, before or after adjustment; uncertainty
// divides it by the root of their number.
double RunRecord::spread(const ChannelRecord &c, Point p, bool asLeft) const
{
    if (asLeft)
        return p == Point::Low ? c.sdLeftLow : p == Point::High ? c.sdLeftHigh : c.sdLeftCheck;
    return p == Point::Low ? c.sdFoundLow : p == Point::High ? c.sdFoundHigh : c.sdFoundCheck;
}

// Expanded uncertainty (k = 2) in degrees C from reference, resolution and repeatability. At 100 Ω
// with U 0.02 Ω, resolution 0.1 and no scatter, the parts are about 0.0256 and 0.0289, so the
// result is 2 * 0.0386, about 0.077.
double RunRecord::uncertainty(Point p, double sd) const
{
    const double ohms = p == Point::Low ? setup.lowOhms : p == Point::High ? setup.highOhms : setup.checkOhms;
    const double uOhms = p == Point::Low    ? setup.lowUncertaintyOhms
                         : p == Point::High ? setup.highUncertaintyOhms
                                            : setup.checkUncertaintyOhms;
    // The reference's expanded uncertainty in degrees C through the PT100's slope there.
    const double t = iec60751::Celsius(ohms).value_or(0.0);
    // Difference quotient across 0.1 degrees around the point, about 0.39 Ω per degree at 0 °C. A
    // resistance without a temperature uses the slope at 0 °C.
    const double ohmsPerDegree = (iec60751::Ohms(t + 0.05) - iec60751::Ohms(t - 0.05)) / 0.1;
    // Halved because the reference's uncertainty is given for k = 2; the division by the slope
    // turns ohms into degrees.
    const double uRef = uOhms / 2.0 / ohmsPerDegree;
    // A rounded value lies evenly spread within one resolution step, and the standard deviation of
    // such a spread is the step divided by the root of 12.
    const double uRes = setup.resolutionCelsius / std::sqrt(12.0);
    // The mean of N readings scatters less than one reading by the root of N. Zero readings drop
    // this part, which avoids a division by zero.
    const double uRep = setup.readings > 0 ? sd / std::sqrt(double(setup.readings)) : 0.0;
    return 2.0 * std::sqrt(uRef * uRef + uRes * uRes + uRep * uRep);
}

std::optional<double> RunRecord::Error(std::optional<double> reading, double expected)
{
    // A missing reading or a NaN temperature gives no error value, so that it cannot pass for an
    // error of zero.
    if (!reading || !std::isfinite(expected))
        return std::nullopt;
    return *reading - expected;
}

bool RunRecord::withinTolerance(std::optional<double> reading, double expected, double u) const
{
    const std::optional<double> error = Error(reading, expected);
    // With the guard band the permitted error shrinks by U: a limit of 0.30 and U 0.08 leave 0.22.
    // If U is larger than the limit, no reading passes.
    const double guard = setup.rule == DecisionRule::GuardBand ? u : 0.0;
    // A hair of slack for the decimal text of averaged tenths.
    return error && std::abs(*error) <= limit(expected) - guard + 1e-9;
}

// Verdict on the readings before adjustment. A recorded verdict is returned as it is; otherwise
// the points must each lie within tolerance, and a missing reading fails the channel.
bool RunRecord::foundPass(const ChannelRecord &c) const
{
    if (c.recordedFoundPass)
        return *c.recordedFoundPass;
    if (!c.measurable)
        return false;
    for (Point p : points())
        if (!withinTolerance(found(c, p), celsius(p), uncertainty(p, spread(c, p, false))))
            return false;
    return true;
}

bool RunRecord::pass(const ChannelRecord &c) const
{
    if (c.recordedPass)
        return *c.recordedPass;
    // Without a recorded verdict, an interrupted run, a channel that could not be measured and a
    // run that restores an earlier record do not pass.
    if (!incomplete.isEmpty() || !c.measurable || !restoreOf.isEmpty())
        return false;
    // Nothing is adjusted in such a run, so the readings before adjustment decide.
    if (verifyOnly)
        return foundPass(c);
    // Good readings are not enough: the coefficients must have been confirmed by the module or
    // deliberately kept. Both cases still need their readings after adjustment within tolerance.
    if (c.write != WriteState::Confirmed && c.write != WriteState::Kept)
        return false;
    for (Point p : points())
        if (!withinTolerance(left(c, p), celsius(p), uncertainty(p, spread(c, p, true))))
            return false;
    return true;
}

// One failed channel fails the run, and that includes a channel that could not be measured and has
// no recorded verdict.
bool RunRecord::pass() const
{
    for (const ChannelRecord &c : channels)
        if (!pass(c))
            return false;
    return true;
}

bool RunRecord::anyWritten() const
{
    // Unconfirmed counts as written, because a write without an answer may still have changed the
    // module.
    for (const ChannelRecord &c : channels)
        if (c.write == WriteState::Confirmed || c.write == WriteState::Unconfirmed)
            return true;
    return false;
}

// RecordedRuns finds the mode by comparing with these texts. Changing one makes existing files
// read back with the default mode.
QString AdjustModeText(AdjustMode mode)
{
    switch (mode) {
    case AdjustMode::All: return QStringLiteral("全部通道");
    case AdjustMode::OutOfTolerance: return QStringLiteral("仅超差通道");
    case AdjustMode::None: return QStringLiteral("不调整(仅校验)");
    }
    return {};
}

// The guard band text is compared on reading, and whatever differs from it is taken as simple
// acceptance. A changed wording would therefore alter the rule of older records.
QString DecisionRuleText(DecisionRule rule)
{
    return rule == DecisionRule::Simple ? QStringLiteral("简单接受(|误差|≤允差，ILAC-G8)")
                                        : QStringLiteral("保护带w=U(|误差|≤允差-U，ILAC-G8)");
}

QString PointName(Point p)
{
    switch (p) {
    case Point::Low: return QStringLiteral("低阻");
    case Point::High: return QStringLiteral("高阻");
    case Point::Check: return QStringLiteral("检查点");
    }
    return {};
}

// RecordedRuns compares with these texts too; an unknown one reads back as None.
QString RestoreStateText(RestoreState state)
{
    switch (state) {
    case RestoreState::None: return {};
    case RestoreState::Restored: return QStringLiteral("已恢复并确认");
    case RestoreState::Unconfirmed: return QStringLiteral("恢复未确认");
    }
    return {};
}

QString ErrorText(std::optional<double> error)
{
    // A missing error is an empty field, distinct from "0.00", so that readingOf does not make a
    // reading out of it.
    if (!error)
        return {};
    // Never "-0.00": a rounded zero is zero.
    const double rounded = std::round(*error * 100.0) / 100.0;
    return QString::number(rounded == 0.0 ? 0.0 : rounded, 'f', 2);
}

// The pass text is also what RunsOf and RecordedRuns look for, so a new wording would turn earlier
// passes into failures.
QString ResultText(bool pass) { return pass ? QStringLiteral("合格") : QStringLiteral("不合格"); }

// The inverse is writeStateOf, which has to list the same states.
QString WriteStateText(WriteState state)
{
    switch (state) {
    case WriteState::NotSent: return QStringLiteral("未写入");
    case WriteState::Refused: return QStringLiteral("未写入(系数无效)");
    case WriteState::Confirmed: return QStringLiteral("已写入并确认");
    case WriteState::Unconfirmed: return QStringLiteral("未确认");
    case WriteState::Kept: return QStringLiteral("在允差内，保留原系数");
    }
    return {};
}

QByteArray RecordHeader() { return csvRow(headerFields()); }

namespace {

// Zero means "not set" and is left blank; on reading, the field falls back to 0.
QString ohmsText(double ohms) { return ohms > 0 ? numbers::GeneralText(ohms) : QString(); }
// An invalid date becomes a blank field, which parses back to an invalid date.
QString dateText(const QDate &d) { return d.isValid() ? d.toString(kDateFormat) : QString(); }
QString uText(double u) { return QString::number(u, 'f', 2); }

} // namespace

// One row per channel, with the run's setup repeated in each, so that rows remain complete when
// filtered or sorted.
QByteArray RecordRows(const RunRecord &run)
{
    QByteArray out;
    const RunSetup &s = run.setup;
    const bool check = s.hasCheck();
    const QString state = run.incomplete.isEmpty() ? kComplete : kIncompletePrefix + run.incomplete;
    for (const ChannelRecord &c : run.channels) {
        // Gives no uncertainty where there is no reading, nor for a check point the setup does not
        // have.
        auto u = [&](Point p, bool asLeft) {
            const std::optional<double> reading = asLeft ? run.left(c, p) : run.found(c, p);
            return reading && (p != Point::Check || check) ? uText(run.uncertainty(p, run.spread(c, p, asLeft)))
                                                           : QString();
        };
        // The order is that of Col, and new fields go at the end. Free text passes through
        // FieldFromText, but numbers do not: an error of -0.12 would get an apostrophe and no
        // longer read back as a number.
        out += csvRow({
            FieldFromText(run.certificate),
            run.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
            FieldFromText(s.operatorName),
            FieldFromText(s.serial),
            QString::number(s.station),
            QString::number(c.channel),
            numbers::GeneralText(s.lowOhms),
            FieldFromText(s.lowCertificate),
            numbers::GeneralText(s.highOhms),
            FieldFromText(s.highCertificate),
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
            run.incomplete.isEmpty() ? ResultText(run.pass(c)) : kUnfinished,
            FieldFromText(c.problem),
            FieldFromText(state),
            FieldFromText(run.softwareVersion),
            run.timeZone,
            AdjustModeText(run.verifyOnly ? AdjustMode::None : s.adjust),
            QString::number(s.readings),
            ohmsText(s.checkOhms),
            FieldFromText(s.checkCertificate),
            check ? ErrorText(RunRecord::Error(c.foundCheck, run.checkCelsius())) : QString(),
            check ? ErrorText(RunRecord::Error(c.leftCheck, run.checkCelsius())) : QString(),
            ResultText(run.foundPass(c)),
            DecisionRuleText(s.rule),
            u(Point::Low, false),
            u(Point::High, false),
            u(Point::Check, false),
            u(Point::Low, true),
            u(Point::High, true),
            u(Point::Check, true),
            numbers::GeneralText(s.lowUncertaintyOhms),
            numbers::GeneralText(s.highUncertaintyOhms),
            check ? numbers::GeneralText(s.checkUncertaintyOhms) : QString(),
            numbers::GeneralText(s.resolutionCelsius),
            dateText(s.lowDue),
            dateText(s.highDue),
            dateText(s.checkDue),
            FieldFromText(s.labName),
            FieldFromText(s.labAddress),
            FieldFromText(s.customer),
            FieldFromText(s.ambient),
            RestoreStateText(c.restore),
            FieldFromText(run.restoreOf),
        });
    }
    return out;
}

// Spreadsheets may take a text starting with =, +, - or @ as a formula; a leading apostrophe keeps
// it text. The apostrophe is itself in the list so that the step can be reversed: '=1 is stored as
// ''=1.
QString FieldFromText(const QString &text)
{
    static const QString kLeading = QStringLiteral("=+-@'");
    if (!text.isEmpty() && kLeading.contains(text.front()))
        return QLatin1Char('\'') + text;
    return text;
}

QString TextFromField(const QString &field)
{
    static const QString kLeading = QStringLiteral("=+-@'");
    // Removes one apostrophe, and only before a character that FieldFromText would have protected.
    // '-5 becomes -5, while 'abc stays unchanged.
    if (field.size() >= 2 && field.front() == QLatin1Char('\'') && kLeading.contains(field[1]))
        return field.mid(1);
    return field;
}

// Returns an empty text on success, otherwise a message with the path and the system's reason. The
// rows go out in a single call, so the channels of a run are handed over together.
QString AppendRun(const QString &path, const RunRecord &run)
{
    const std::optional<savefile::AppendFailure> failure = savefile::AppendWhole(path, RecordRows(run), kBom + RecordHeader());
    if (!failure)
        return {};
    // Both values are filled in by one arg call, so a percent sign in the path is not mistaken for
    // a place marker.
    return (failure->opening ? QStringLiteral("无法打开%1：%2") : QStringLiteral("写入%1失败：%2"))
        .arg(path, failure->errorString);
}

// Walks through the text once, keeping the current field and row. The line a,"x,1""2" gives the
// two fields a and x,1"2.
QList<QStringList> ParseCsv(const QString &text)
{
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    // Tells an empty line, which is dropped, from a row whose fields are merely empty, such as a
    // lone comma or a pair of quotes.
    bool any = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                // Two quotes within a quoted field stand for one; the second is skipped so that it
                // does not close the field.
                if (i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
            // Inside quotes, commas and line ends belong to the field and must not reach the
            // separator checks below.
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
            // Takes CR LF as one line end; a lone CR or LF ends the row as well.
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
    // Keeps a last row without a line end, and also the text of a quote that was not closed.
    if (any || !field.isEmpty()) {
        row << field;
        rows << row;
    }
    return rows;
}

// Summarises the runs of one module in file order: who, when, how many channels and whether they
// passed.
QList<RecordedRun> RunsOf(const QString &path, const QString &serial)
{
    QList<RecordedRun> runs;
    const QList<QStringList> rows = ParseCsv(readText(path));
    // Starts at 1 because row 0 holds the titles.
    for (qsizetype i = 1; i < rows.size(); ++i) {
        const QStringList &row = rows[i];
        // The length check comes first, since it makes the column accesses in this loop valid.
        if (row.size() <= kColResult || TextFromField(row[kColSerial]) != serial)
            continue;
        const QString certificate = TextFromField(row[kColCertificate]);
        // Compares with the last run found, so the rows of a run must follow one another. The new
        // entry starts with no channels and as passed.
        if (runs.isEmpty() || runs.last().certificate != certificate)
            runs.append({certificate, row[kColTime], TextFromField(row[kColOperator]), serial, 0, true});
        RecordedRun &run = runs.last();
        ++run.channels;
        // A single row without the pass text fails the run for good, so seven passes and one
        // failure give false.
        run.pass = run.pass && row[kColResult] == ResultText(true);
    }
    return runs;
}

namespace {

// Both numbers must be readable; half a pair counts as no coefficients.
std::optional<parameters::Coefficients> coefficientsOf(const QString &slope, const QString &offset)
{
    bool ok1 = false, ok2 = false;
    const uint s = slope.toUInt(&ok1);
    const uint o = offset.toUInt(&ok2);
    if (!ok1 || !ok2)
        return std::nullopt;
    return parameters::Coefficients{s, o};
}

// An unknown text is read as not sent, which cannot pass for a confirmed write.
WriteState writeStateOf(const QString &text)
{
    for (WriteState w : {WriteState::NotSent, WriteState::Refused, WriteState::Confirmed, WriteState::Unconfirmed,
                         WriteState::Kept})
        if (WriteStateText(w) == text)
            return w;
    return WriteState::NotSent;
}

// Reverses Error: at an expected 100.00, a recorded -0.12 gives 99.88. The file holds errors to
// two decimals, so the reading is only that exact.
std::optional<double> readingOf(const QString &errorText, double expected)
{
    const std::optional<double> e = numbers::ParseNumber(errorText);
    if (!e || !std::isfinite(expected))
        return std::nullopt;
    return expected + *e;
}

double numberOr(const QString &text, double fallback)
{
    return numbers::ParseNumber(text).value_or(fallback);
}

// The standard deviation of N readings that gives back a recorded U.
double spreadFor(const RunRecord &run, Point p, const QString &uText)
{
    const std::optional<double> u = numbers::ParseNumber(uText);
    if (!u)
        return 0.0;
    // The uncertainty without scatter is what reference and resolution contribute. It depends on
    // the run's setup, which must therefore be filled in before.
    const double without = run.uncertainty(p, 0.0) / 2.0;
    // With U 0.12, a remainder of 0.04 and 5 readings: 0.06² - 0.04² = 0.002, times 5 is 0.01, and
    // the root is a deviation of 0.1. Rounding in the file can make the difference negative, which
    // counts as no scatter.
    const double rest = (*u / 2.0) * (*u / 2.0) - without * without;
    return rest > 0 ? std::sqrt(rest * run.setup.readings) : 0.0;
}

} // namespace

// Rebuilds the full records. The first row of a run supplies the setup; that row and the following
// ones each fill one channel.
QList<RunRecord> RecordedRuns(const QString &path)
{
    QList<RunRecord> runs;
    const QList<QStringList> rows = ParseCsv(readText(path));
    for (qsizetype i = 1; i < rows.size(); ++i) {
        QStringList row = rows[i];
        if (row.size() <= kColResult)
            continue;
        // Older rows end before the later columns. Blank fields make these accessible and lead to
        // the defaults below.
        while (row.size() < kColumns)
            row << QString();
        const QString certificate = TextFromField(row[kColCertificate]);
        bool ok = false;
        const int channel = row[kColChannel].toInt(&ok);
        // The number becomes an array index, so a row with a channel outside 1..8 is skipped.
        if (!ok || channel < 1 || channel > 8)
            continue;
        if (runs.isEmpty() || runs.last().certificate != certificate) {
            RunRecord run;
            run.certificate = certificate;
            run.time = QDateTime::fromString(row[kColTime], QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            RunSetup &s = run.setup;
            s.operatorName = TextFromField(row[kColOperator]);
            s.serial = TextFromField(row[kColSerial]);
            s.station = std::uint8_t(row[kColStation].toUInt());
            s.lowOhms = numberOr(row[kColLow], 0);
            s.lowCertificate = TextFromField(row[kColLowCert]);
            s.highOhms = numberOr(row[kColHigh], 0);
            s.highCertificate = TextFromField(row[kColHighCert]);
            // The file holds the displayed text and not the key, so the classes are tried until
            // one shows the same text.
            for (const QString &key : {QStringLiteral("AA"), QStringLiteral("A"), QStringLiteral("B")})
                if (iec60751::Tolerance::FromKey(key)->text() == row[kColTolerance])
                    s.tolerance = *iec60751::Tolerance::FromKey(key);
            // Other tolerances are written as a number after the sign; what stands between it and
            // the first space is used as the key. If that is no valid key, the default tolerance
            // stays.
            if (row[kColTolerance].startsWith(QStringLiteral("±"))) {
                const QString number = row[kColTolerance].mid(1).section(QLatin1Char(' '), 0, 0);
                if (const auto t = iec60751::Tolerance::FromKey(number))
                    s.tolerance = *t;
            }
            const QString state = TextFromField(row[kColState]);
            // A blank state, as in older rows, counts as complete.
            run.incomplete = state.startsWith(kIncompletePrefix) ? state.mid(kIncompletePrefix.size()) : QString();
            // Rows from before the result column's "未完成" were complete runs.
            run.softwareVersion = TextFromField(row[kColVersion]);
            run.timeZone = row[kColZone];
            run.verifyOnly = row[kColAdjust] == AdjustModeText(AdjustMode::None);
            for (AdjustMode m : {AdjustMode::All, AdjustMode::OutOfTolerance, AdjustMode::None})
                if (row[kColAdjust] == AdjustModeText(m))
                    s.adjust = m;
            // A row without this column is taken as five readings. A text that is no number gives
            // 0, and uncertainty then leaves out the scatter.
            s.readings = row[kColReadings].isEmpty() ? 5 : row[kColReadings].toInt();
            s.checkOhms = numberOr(row[kColCheck], 0);
            s.checkCertificate = TextFromField(row[kColCheckCert]);
            s.rule = row[kColRule] == DecisionRuleText(DecisionRule::GuardBand) ? DecisionRule::GuardBand
                                                                                 : DecisionRule::Simple;
            s.lowUncertaintyOhms = numberOr(row[kColLowU], 0);
            s.highUncertaintyOhms = numberOr(row[kColHighU], 0);
            s.checkUncertaintyOhms = numberOr(row[kColCheckU], 0);
            // A resolution of 0.1 degrees is assumed where none can be read.
            s.resolutionCelsius = numberOr(row[kColResolution], 0.1);
            s.lowDue = QDate::fromString(row[kColLowDue], kDateFormat);
            s.highDue = QDate::fromString(row[kColHighDue], kDateFormat);
            s.checkDue = QDate::fromString(row[kColCheckDue], kDateFormat);
            s.labName = TextFromField(row[kColLab]);
            s.labAddress = TextFromField(row[kColLabAddress]);
            s.customer = TextFromField(row[kColCustomer]);
            s.ambient = TextFromField(row[kColAmbient]);
            run.restoreOf = TextFromField(row[kColRestoreOf]);
            // Numbers the channels in advance, so that one without a row in the file still has its
            // number.
            for (int k = 0; k < 8; ++k)
                run.channels[std::size_t(k)].channel = k + 1;
            runs.append(run);
        }
        // Fetched after the append, which may move the list's elements. A second row for the same
        // channel overwrites the first.
        RunRecord &run = runs.last();
        ChannelRecord &c = run.channels[std::size_t(channel - 1)];
        // Readings are rebuilt from errors and the reference temperatures, so the resistances in
        // the setup must be read before this point.
        c.foundLow = readingOf(row[kColFoundLow], run.lowCelsius());
        c.foundHigh = readingOf(row[kColFoundHigh], run.highCelsius());
        c.foundCheck = readingOf(row[kColFoundCheck], run.checkCelsius());
        c.leftLow = readingOf(row[kColLeftLow], run.lowCelsius());
        c.leftHigh = readingOf(row[kColLeftHigh], run.highCelsius());
        c.leftCheck = readingOf(row[kColLeftCheck], run.checkCelsius());
        c.oldCoefficients = coefficientsOf(row[kColOldSlope], row[kColOldOffset]);
        c.newCoefficients = coefficientsOf(row[kColNewSlope], row[kColNewOffset]);
        c.write = writeStateOf(row[kColWrite]);
        c.problem = TextFromField(row[kColProblem]);
        // Needs the setup's uncertainties, resolution and number of readings, as spreadFor works
        // the recorded U backwards through them.
        c.sdFoundLow = spreadFor(run, Point::Low, row[kColUFoundLow]);
        c.sdFoundHigh = spreadFor(run, Point::High, row[kColUFoundHigh]);
        c.sdFoundCheck = spreadFor(run, Point::Check, row[kColUFoundCheck]);
        c.sdLeftLow = spreadFor(run, Point::Low, row[kColULeftLow]);
        c.sdLeftHigh = spreadFor(run, Point::High, row[kColULeftHigh]);
        c.sdLeftCheck = spreadFor(run, Point::Check, row[kColULeftCheck]);
        // The verdicts are what the record says, whatever this version's
        // arithmetic makes of the rounded errors.
        c.recordedPass = row[kColResult] == ResultText(true);
        // Older rows lack this verdict. It then stays unset, and foundPass works it out from the
        // readings.
        if (!row[kColFoundResult].isEmpty())
            c.recordedFoundPass = row[kColFoundResult] == ResultText(true);
        c.restore = row[kColRestore] == RestoreStateText(RestoreState::Restored)      ? RestoreState::Restored
                    : row[kColRestore] == RestoreStateText(RestoreState::Unconfirmed) ? RestoreState::Unconfirmed
                                                                                      : RestoreState::None;
    }
    return runs;
}

// Reads the list of reference resistors and silently leaves out unusable rows, so the result can
// be shorter than the file.
QList<Reference> ReadReferences(const QString &path)
{
    QList<Reference> out;
    const QList<QStringList> rows = ParseCsv(readText(path));
    for (qsizetype i = 1; i < rows.size(); ++i) {
        const QStringList &row = rows[i];
        if (row.size() < 5)
            continue;
        const std::optional<double> nominal = numbers::ParseNumber(row[0]);
        const std::optional<double> ohms = numbers::ParseNumber(row[1]);
        // A blank uncertainty counts as 0, whereas a text that is no number drops the row.
        const std::optional<double> u = numbers::ParseNumber(row[2].isEmpty() ? QStringLiteral("0") : row[2]);
        // Also drops a resistance for which no temperature can be calculated, since a calibration
        // point needs one.
        if (!nominal || !ohms || !u || !iec60751::Celsius(*ohms) || *u < 0)
            continue;
        out.append({*nominal, *ohms, TextFromField(row[3]), *u, QDate::fromString(row[4], kDateFormat)});
    }
    return out;
}

// Builds the whole file, with byte order mark and titles. The five columns must stay in the order
// in which ReadReferences takes them.
QByteArray ReferencesContent(const QList<Reference> &references)
{
    QByteArray out = kBom + csvRow({QStringLiteral("名义值(Ω)"), QStringLiteral("证书值(Ω)"), QStringLiteral("U(Ω,k=2)"),
                                    QStringLiteral("证书号"), QStringLiteral("有效期至")});
    for (const Reference &r : references)
        out += csvRow({numbers::GeneralText(r.nominal), numbers::GeneralText(r.ohms),
                       numbers::GeneralText(r.uncertaintyOhms), FieldFromText(r.certificate), dateText(r.due)});
    return out;
}

QString ReferenceText(const Reference &r, const QDate &today)
{
    QString text = QStringLiteral("%1 Ω · %2 · 证书值%3 Ω · U %4 Ω")
                       .arg(numbers::GeneralText(r.nominal), r.certificate.isEmpty() ? QStringLiteral("—") : r.certificate,
                            numbers::GeneralText(r.ohms), numbers::GeneralText(r.uncertaintyOhms));
    if (r.due.isValid())
        text += QStringLiteral(" · 至%1").arg(dateText(r.due));
    // The due date itself still counts as valid; the mark appears from the day after.
    if (r.due.isValid() && r.due < today)
        text += QStringLiteral("（已过期）");
    return text;
}

// Gives the day's prefix with the next number, found in the file at the time of the call. Nothing
// is reserved: until a run is appended, the same number comes back.
QString NextCertificateNumber(const QString &path, const QDateTime &now)
{
    const QString prefix = QStringLiteral("TQ%1-").arg(now.toString(QStringLiteral("yyyyMMdd")));
    int highest = 0;
    const QList<QStringList> rows = ParseCsv(readText(path));
    for (const QStringList &row : rows) {
        // The title row needs no special treatment, because it does not start with the prefix.
        if (row.isEmpty() || !TextFromField(row[kColCertificate]).startsWith(prefix))
            continue;
        bool ok = false;
        const int n = TextFromField(row[kColCertificate]).mid(prefix.size()).toInt(&ok);
        // Goes by the highest number and not by the count, so the several rows of one run do no
        // harm and gaps are not filled again.
        if (ok)
            highest = std::max(highest, n);
    }
    // Pads to at least three digits: after 7 comes 008, after 999 comes 1000. Without a matching
    // row the first is 001.
    return prefix + QStringLiteral("%1").arg(highest + 1, 3, 10, QLatin1Char('0'));
}

} // namespace calibration
