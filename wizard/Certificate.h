#pragma once
// The calibration certificate of one run as a PDF: number, time, operator,
// module, references, tolerance, a row per channel and the overall result.
// Chinese text in a CJK font that the PDF carries with it.

#include <QByteArray>
#include <QString>

#include "calibration/CalibrationRecord.h"

namespace wizard {

// "校准证书_<serial>_<yyyyMMdd>.pdf", the serial made safe for a file name.
QString DefaultCertificateName(const calibration::RunRecord &run);

// The whole PDF.
QByteArray CertificatePdf(const calibration::RunRecord &run);

// Writes the PDF through a save file; empty on success, else why.
QString WriteCertificate(const QString &path, const calibration::RunRecord &run);

} // namespace wizard
