#pragma once
// What a calibration run leaves behind: the plain result of a run (set-up,
// per-channel readings, coefficients and verdicts) and calibrations.csv in
// the data folder, one row per channel, appended a whole run at a time.

#include <QByteArray>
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

// What the technician enters before a run.
struct RunSetup {
    QString operatorName;
    QString serial;
    std::uint8_t station = 2;
    double lowOhms = 100.0;
    QString lowCertificate;
    double highOhms = 221.0;
    QString highCertificate;
    iec60751::Tolerance tolerance;
    int readings = 5; // averaged at each reference
};

// How far a channel's new coefficients got.
enum class WriteState {
    NotSent,     // nothing was sent for it: the old coefficients stay
    Refused,     // computed values do not fit the module (or could not be computed): nothing sent
    Confirmed,   // both writes echoed and the read-back gave the values written
    Unconfirmed, // a write went out but was not echoed, or the read-back differs: state unknown
};

struct ChannelRecord {
    int channel = 0; // 1..8
    std::optional<double> foundLow, foundHigh; // mean temperature as found, degrees C
    std::optional<double> rawLow, rawHigh;     // mean raw counts at the references
    std::optional<parameters::Coefficients> oldCoefficients;
    std::optional<parameters::Coefficients> newCoefficients; // computed, to be written
    WriteState write = WriteState::NotSent;
    std::optional<double> leftLow, leftHigh; // mean temperature as left
    QString problem; // why the channel failed, in words; empty when none
};

struct RunRecord {
    QString certificate; // unique in the record
    QDateTime time;
    RunSetup setup;
    std::array<ChannelRecord, 8> channels;

    double lowCelsius() const;  // the references' temperatures by IEC 60751
    double highCelsius() const;
    static std::optional<double> Error(std::optional<double> reading, double expected);
    bool withinTolerance(std::optional<double> reading, double expected) const;
    bool foundPass(const ChannelRecord &c) const;
    // Written, read back, and as left within tolerance at both references.
    bool pass(const ChannelRecord &c) const;
    bool pass() const; // every channel
};

// "0.80", "-0.05"; empty for no value.
QString ErrorText(std::optional<double> error);
QString ResultText(bool pass); // "合格" / "不合格"
QString WriteStateText(WriteState state);

// The header row and the rows of one run, CR LF after each, without the
// byte-order mark.
QByteArray RecordHeader();
QByteArray RecordRows(const RunRecord &run);

// Appends the run's rows to the record at `path` in one write (the byte-order
// mark and header first when the file is new or empty). A write that fails
// part-way cuts the file back to where it was. Empty on success, else why.
QString AppendRun(const QString &path, const RunRecord &run);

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
