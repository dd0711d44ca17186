#pragma once
// What a calibration run leaves behind: the plain result of a run (set-up,
// per-channel readings, coefficients and verdicts) and calibrations.csv in
// the data folder, one row per channel, appended a whole run at a time.

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

#include "calibration/Iec60751.h"
#include "parameters/Parameters.h"

namespace calibration {

inline const QString kRecordFileName = QStringLiteral("calibrations.csv");

// What a run does with the channels once they are found.
enum class AdjustMode {
    All,            // every channel that can be measured gets new coefficients
    OutOfTolerance, // only the channels found out of tolerance; the others keep theirs
    None,           // a verification: as found only, nothing written
};
QString AdjustModeText(AdjustMode mode); // "全部通道" / "仅超差通道" / "不调整(仅校验)"

// How a reading's error is judged against the tolerance (ILAC-G8).
enum class DecisionRule {
    Simple,    // simple acceptance: |error| <= tolerance
    GuardBand, // guard band w = U: |error| <= tolerance - U
};
QString DecisionRuleText(DecisionRule rule);

// One reference resistor of the lab's register, as its calibration
// certificate gives it.
struct Reference {
    double nominal = 0.0;       // what it is called by: 100, 138.5, 221 ohm
    double ohms = 0.0;          // the certified value, used for the temperature
    QString certificate;        // certificate number
    double uncertaintyOhms = 0; // expanded uncertainty from its certificate (k=2)
    QDate due;                  // recalibration due date; invalid: not given
    bool operator==(const Reference &) const = default;
};

inline const QString kReferenceFileName = QStringLiteral("references.csv");
// The register of reference resistors in the data folder: a CSV with a
// header, one resistor a row (nominal, certified value, U, certificate
// number, due date). Rows that do not read as a resistor are left out.
QList<Reference> ReadReferences(const QString &path);
QByteArray ReferencesContent(const QList<Reference> &references);
// "221 Ω · R221-2026-0114 · 证书值221.006 Ω · U 0.006 Ω · 至2027-06-30", "（已过期）" after an expired one.
QString ReferenceText(const Reference &r, const QDate &today);

// What the technician enters before a run.
struct RunSetup {
    QString operatorName{};
    QString serial{};
    std::uint8_t station = 2;
    double lowOhms = 100.0;
    QString lowCertificate{};
    double highOhms = 221.0;
    QString highCertificate{};
    iec60751::Tolerance tolerance{};
    int readings = 5; // averaged at each reference
    // The optional third point, read as found and as left but not fitted
    // through (0: none), e.g. 138.5 ohm for about 100 degrees C.
    double checkOhms = 0.0;
    QString checkCertificate{};
    AdjustMode adjust = AdjustMode::All;
    // As-found errors beyond this many times the tolerance are gross: the run
    // asks before it writes.
    double grossFactor = 5.0;
    // The uncertainty budget: each reference's expanded uncertainty (k=2, ohm),
    // the module's resolution (degrees C), the spread of the readings.
    double lowUncertaintyOhms = 0.0;
    double highUncertaintyOhms = 0.0;
    double checkUncertaintyOhms = 0.0;
    double resolutionCelsius = 0.1;
    DecisionRule rule = DecisionRule::Simple;
    QDate lowDue{}, highDue{}, checkDue{};
    // For the certificate (ISO/IEC 17025 7.8).
    QString labName{};
    QString labAddress{};
    QString customer{};
    QString ambient{}; // the conditions as entered, e.g. "23.1 °C，45 %RH"

    bool hasCheck() const { return checkOhms > 0; }
};

// How far a channel's new coefficients got.
enum class WriteState {
    NotSent,     // nothing was sent for it: the old coefficients stay
    Refused,     // computed values do not fit the module (or could not be computed): nothing sent
    Confirmed,   // both writes echoed and the read-back gave the values written
    Unconfirmed, // a write went out but was not echoed, or the read-back differs: state unknown
    Kept,        // found within tolerance and left as it was (only out-of-tolerance channels adjusted)
};

// After a run that wrote, the as-found coefficients written back.
enum class RestoreState {
    None,        // not asked
    Restored,    // written and read back equal to the as-found ones
    Unconfirmed, // sent, but the read-back did not confirm them
};

struct ChannelRecord {
    int channel = 0; // 1..8
    std::optional<double> foundLow, foundHigh; // mean temperature as found, degrees C
    std::optional<double> rawLow, rawHigh;     // mean raw counts at the references
    std::optional<parameters::Coefficients> oldCoefficients;
    std::optional<parameters::Coefficients> newCoefficients; // computed, to be written
    WriteState write = WriteState::NotSent;
    std::optional<double> leftLow, leftHigh; // mean temperature as left
    std::optional<double> foundCheck, leftCheck; // at the third point, when there is one
    // Sample standard deviation of the N readings at each point, degrees C.
    double sdFoundLow = 0, sdFoundHigh = 0, sdFoundCheck = 0, sdLeftLow = 0, sdLeftHigh = 0, sdLeftCheck = 0;
    // False when the converter sat at a limit (0, 65534, 65535 counts) at a
    // reference: the channel cannot measure and never passes.
    bool measurable = true;
    RestoreState restore = RestoreState::None;
    // A run read back from the record keeps the verdicts it was given.
    std::optional<bool> recordedPass, recordedFoundPass;
    QString problem; // why the channel failed, in words; empty when none
};

// The points of a run, in the order of the record's and certificate's columns.
enum class Point { Low, High, Check };

struct RunRecord {
    QString certificate; // unique in the record
    QDateTime time;
    RunSetup setup;
    std::array<ChannelRecord, 8> channels;
    // Nothing was to be written: the verdict is the as-found one.
    bool verifyOnly = false;
    // Empty for a run that ended as planned; else how it ended ("已取消", the
    // module's silence...). An incomplete run never passes and gets no certificate.
    QString incomplete;
    QString softwareVersion; // "tq7140k 1.0"
    QString timeZone;        // "UTC+08:00"
    // The record number this one restores the as-found coefficients of; empty for a run.
    QString restoreOf;

    double lowCelsius() const;  // the references' temperatures by IEC 60751
    double highCelsius() const;
    double checkCelsius() const; // NaN without a third point
    double celsius(Point p) const;
    QList<Point> points() const; // Low, High and Check when there is one
    std::optional<double> found(const ChannelRecord &c, Point p) const;
    std::optional<double> left(const ChannelRecord &c, Point p) const;
    double spread(const ChannelRecord &c, Point p, bool asLeft) const;
    static std::optional<double> Error(std::optional<double> reading, double expected);
    // The allowed deviation at `celsius`.
    double limit(double celsius) const { return setup.tolerance.at(celsius); }
    // Expanded uncertainty (k=2) of a reading at point p with spread `sd`:
    // the reference's certificate uncertainty, the resolution (rectangular)
    // and the standard deviation of the mean of N readings.
    double uncertainty(Point p, double sd) const;
    // The reading's error judged by the decision rule.
    bool withinTolerance(std::optional<double> reading, double expected, double u = 0) const;
    bool foundPass(const ChannelRecord &c) const;
    // As left within tolerance at every point (written and read back, or kept);
    // for a verification, as found. Never for a channel that cannot measure or
    // a run that did not end as planned.
    bool pass(const ChannelRecord &c) const;
    bool pass() const; // every channel
    bool anyWritten() const; // some coefficient was sent
};

// "0.80", "-0.05"; empty for no value.
QString ErrorText(std::optional<double> error);
QString ResultText(bool pass); // "合格" / "不合格"
QString WriteStateText(WriteState state);
QString RestoreStateText(RestoreState state);
QString PointName(Point p); // "低阻" / "高阻" / "检查点"

// The header row and the rows of one run, CR LF after each, without the
// byte-order mark.
QByteArray RecordHeader();
QByteArray RecordRows(const RunRecord &run);

// Appends the run's rows to the record at `path` in one write (the byte-order
// mark and header first when the file is new or empty). A write that fails
// part-way cuts the file back to where it was. Empty on success, else why.
QString AppendRun(const QString &path, const RunRecord &run);

// Every run in the record at `path` as far as its rows hold it, oldest first,
// for a reprint. Rows from files before the newer columns load with those
// fields empty; a reading comes back as reference + recorded error.
QList<RunRecord> RecordedRuns(const QString &path);

// A text field as a spreadsheet will not run it: one beginning with = + - @
// (or the quote used to mark them) gets a leading ' ; TextFromField undoes it.
QString FieldFromText(const QString &text);
QString TextFromField(const QString &field);

// One earlier run of a module as the record keeps it.
struct RecordedRun {
    QString certificate;
    QString time;
    QString operatorName;
    QString serial;
    int channels = 0;
    bool pass = true;
};

// The runs recorded for `serial`, oldest first; nothing when the file is missing.
QList<RecordedRun> RunsOf(const QString &path, const QString &serial);

// "TQ<yyyyMMdd>-<nnn>": the day of `now` and one more than the highest number
// of that day in the record.
QString NextCertificateNumber(const QString &path, const QDateTime &now);

// The fields of one CSV text (quotes and doubled quotes undone), row by row.
QList<QStringList> ParseCsv(const QString &text);

} // namespace calibration
