#pragma once
// The calibration certificate of one run as a PDF, with what ISO/IEC 17025
// 7.8 asks of one: laboratory and customer, dates, method, per channel and
// point the reference, reading, error, limit, uncertainty and verdict, the
// ambient conditions, each reference's traceability, the decision rule, the
// software, "第x页 共y页" and the signatory's line. Long texts wrap. Chinese
// text in a CJK font that the PDF carries with it.

#include <QByteArray>
#include <QDate>
#include <QString>

#include "calibration/CalibrationRecord.h"

namespace wizard {

// "校准证书_<serial>_<yyyyMMdd>.pdf", the serial made safe for a file name.
QString DefaultCertificateName(const calibration::RunRecord &run);

// The whole PDF, issued on `issued` (the calibration date stays the run's).
QByteArray CertificatePdf(const calibration::RunRecord &run, const QDate &issued = QDate::currentDate());

// Writes the PDF through a save file; empty on success, else why.
QString WriteCertificate(const QString &path, const calibration::RunRecord &run,
                         const QDate &issued = QDate::currentDate());

} // namespace wizard
