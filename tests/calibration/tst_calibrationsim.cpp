// A whole calibration through the window against the simulated module on a
// pseudo-terminal: reference resistors, batch reads, batch computation, both
// batch writes, and then PT100s at known temperatures read back correctly.

#include <QtTest>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <cmath>

#include "app/Numbers.h"
#include "app/frmMain.h"
#include "link/SerialLink.h"
#include "sim/PtyModule.h"
#include "support/TestSupport.h"

using testsupport::ProgramDir;
using testsupport::RecordingSink;

namespace {
struct Rig : testsupport::SimWindow {
    void connectAll(double ohms)
    {
        for (int ch = 1; ch <= 8; ++ch)
            module.module().setResistance(ch, ohms);
    }
    // The window's number for a coefficient box, as the write sends it.
    static std::uint32_t written(const QLineEdit *box)
    {
        return static_cast<std::uint32_t>(numbers::RoundHalfEven(*numbers::ParseNumber(box->text())));
    }
};
} // namespace

class tst_calibrationsim : public QObject {
    Q_OBJECT
private slots:
    void fullCalibrationRoundTrip();
    void singleReadAndWriteReachTheModule();
};

void tst_calibrationsim::fullCalibrationRoundTrip()
{
    Rig r;
    QVERIFY2(r.start(), qPrintable(r.module.errorString()));
    frmMain &w = *r.w;

    // Before calibration the stored coefficients do not match the channels'
    // input stages, so the round trip below shows the calibration at work.
    const double celsius[8] = {-40.0, 0.0, 18.3, 37.5, 100.0, 185.2, 250.0, 320.0};
    int offBefore = 0;
    for (int ch = 1; ch <= 8; ++ch) {
        r.module.module().setTemperature(ch, celsius[ch - 1]);
        const double reported = static_cast<std::int16_t>(r.module.module().temperatureWord(ch)) / 10.0;
        offBefore += std::abs(reported - celsius[ch - 1]) > 0.1;
    }
    QCOMPARE(offBefore, 8);

    r.connectAll(100.0);
    w.pageParameters->cmdReadAllL[0]->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.pageParameters->txtValueR[7]->text(), QString::number(r.module.module().rawCount(8)), 5000);
    r.connectAll(221.0);
    w.pageParameters->cmdReadAllL[1]->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.pageParameters->txtValueR[15]->text(), QString::number(r.module.module().rawCount(8)), 5000);
    r.connectAll(100.0);
    for (int ch = 1; ch <= 8; ++ch)
        QCOMPARE(w.pageParameters->txtValueR[ch - 1]->text(), QString::number(r.module.module().rawCount(ch)));
    r.connectAll(221.0);
    for (int ch = 1; ch <= 8; ++ch)
        QCOMPARE(w.pageParameters->txtValueR[ch + 7]->text(), QString::number(r.module.module().rawCount(ch)));

    w.pageParameters->cmdCataluteALL->click();
    for (int k = 0; k < 8; ++k) {
        QVERIFY(numbers::ParseNumber(w.pageParameters->txtAlarmValue[k]->text()));
        QVERIFY(numbers::ParseNumber(w.pageParameters->txtAlarmValue[k + 8]->text()));
    }

    w.pageParameters->CmdWriteAll->click();
    QTRY_VERIFY_WITH_TIMEOUT(!w.Timer4->Enabled(), 15000);
    w.pageParameters->CmdWriteAlld->click();
    QTRY_VERIFY_WITH_TIMEOUT(!w.Timer5->Enabled(), 15000);
    // The last frame's reply has come back by the time the stopping tick ran
    // 400 ms later; the module holds exactly what the boxes say.
    for (int ch = 1; ch <= 8; ++ch) {
        QCOMPARE(r.module.module().slope(ch), Rig::written(w.pageParameters->txtAlarmValue[ch - 1]));
        QCOMPARE(r.module.module().offset(ch), Rig::written(w.pageParameters->txtAlarmValue[ch + 7]));
    }
    QVERIFY2(r.sink.shown.isEmpty(), qPrintable(r.sink.texts().join(QLatin1Char('|'))));

    for (int ch = 1; ch <= 8; ++ch)
        r.module.module().setTemperature(ch, celsius[ch - 1]);
    // What the module itself reports with the new coefficients.
    for (int ch = 1; ch <= 8; ++ch) {
        const double reported = static_cast<std::int16_t>(r.module.module().temperatureWord(ch)) / 10.0;
        QVERIFY2(std::abs(reported - celsius[ch - 1]) <= 0.1,
                 qPrintable(QStringLiteral("channel %1: %2").arg(ch).arg(reported)));
    }
    // And what the window shows after an eight-register temperature read.
    w.pageAcquisition->txtDataLength->setText(QStringLiteral("8"));
    w.pageAcquisition->comDoOnce_Click();
    QVERIFY(testsupport::WaitForLine(w));
    QTRY_VERIFY_WITH_TIMEOUT(ForeColor(w.pageAcquisition->txtValue[7]) == QColor(Qt::black), 5000);
    for (int ch = 1; ch <= 8; ++ch) {
        bool ok = false;
        const double shown = QLocale().toDouble(w.pageAcquisition->txtValue[ch - 1]->text(), &ok);
        QVERIFY2(ok, qPrintable(w.pageAcquisition->txtValue[ch - 1]->text()));
        QVERIFY2(std::abs(shown - celsius[ch - 1]) <= 0.1,
                 qPrintable(QStringLiteral("channel %1 shows %2").arg(ch).arg(w.pageAcquisition->txtValue[ch - 1]->text())));
    }
}

void tst_calibrationsim::singleReadAndWriteReachTheModule()
{
    Rig r;
    QVERIFY2(r.start(), qPrintable(r.module.errorString()));
    frmMain &w = *r.w;
    r.module.module().setResistance(3, 150.0);
    const QString raw = QString::number(r.module.module().rawCount(3));
    w.pageParameters->cmdReadR[10]->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.pageParameters->txtValueR[10]->text(), raw, 5000);
    QCOMPARE(w.pageParameters->txtValueR[2]->text(), QStringLiteral("0"));

    w.pageParameters->txtAlarmValue[2]->setText(QStringLiteral("119857.5"));
    w.pageParameters->txtAlarmValue[10]->setText(QStringLiteral("48123.4"));
    QSignalSpy replies(&r.module, &sim::PtyModule::replySent);
    w.pageParameters->CmdWriteAlarmValue[2]->click();
    QVERIFY(replies.wait(5000));
    // The window has taken the echo before the next click clears the status line.
    QTRY_VERIFY_WITH_TIMEOUT(!w.LineBusy(), 5000);
    w.pageParameters->Command5[2]->click();
    QVERIFY(replies.wait(5000));
    QTRY_VERIFY_WITH_TIMEOUT(!w.LineBusy(), 5000);
    QCOMPARE(r.module.module().slope(3), 119858u);
    QCOMPARE(r.module.module().offset(3), 48123u);
    // The write's 9-byte reply is shown and brings the green lamp.
    QTRY_COMPARE_WITH_TIMEOUT(int(w.txtState->toPlainText().size()), 27, 5000);
    QCOMPARE(w.panelLamps->FrontLamp(), w.panelLamps->imgConnected);
    QVERIFY(r.sink.shown.isEmpty());
}

QTEST_MAIN(tst_calibrationsim)
#include "tst_calibrationsim.moc"
