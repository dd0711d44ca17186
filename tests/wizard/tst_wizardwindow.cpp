// The button "校准向导" on the page "参数设置": the station box is checked at
// the click, and the dialog runs on the window's bus under the window's gate.

#include <QtTest>

#include <QLineEdit>
#include <QPushButton>

#include "acquisition/Temperatures.h"
#include "support/TestSupport.h"
#include "wizard/CalibrationWizard.h"

namespace {

QPushButton *button(QWidget &w, const QString &text)
{
    for (QPushButton *b : w.findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

void fill(QWidget &w, const QString &name, const QString &text)
{
    for (QLineEdit *e : w.findChildren<QLineEdit *>())
        if (e->accessibleName() == name)
            e->setText(text);
}

} // namespace

class tst_wizardwindow : public QObject {
    Q_OBJECT
private slots:
    void stationCheckedAtTheClick_data();
    void stationCheckedAtTheClick();
    void runsOnTheWindowsBusUnderItsGate();
};

void tst_wizardwindow::stationCheckedAtTheClick_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("not a number") << QStringLiteral("abc");
    QTest::newRow("0, every module") << QStringLiteral("0");
    QTest::newRow("251") << QStringLiteral("251");
}

void tst_wizardwindow::stationCheckedAtTheClick()
{
    QFETCH(QString, text);
    testsupport::SimWindow s;
    QVERIFY(s.start());
    s.sink.clear();
    s.w->pageAcquisition->txtStationID->setText(text);
    s.w->pageParameters->cmdWizard->click();
    QCOMPARE(s.sink.texts(), QStringList{acquisition::kMsgStation});
    QVERIFY(s.w->findChildren<wizard::CalibrationWizard *>().isEmpty());
}

void tst_wizardwindow::runsOnTheWindowsBusUnderItsGate()
{
    testsupport::SimWindow s;
    QVERIFY(s.start());
    s.sink.clear();
    QCOMPARE(s.w->pageParameters->cmdWizard->text(), QStringLiteral("校准向导"));
    s.w->pageAcquisition->txtStationID->setText(QStringLiteral("2.7"));
    s.w->pageParameters->cmdWizard->click();
    const QList<wizard::CalibrationWizard *> dialogs = s.w->findChildren<wizard::CalibrationWizard *>();
    QCOMPARE(dialogs.size(), 1);
    wizard::CalibrationWizard &dialog = *dialogs[0];
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.station(), std::uint8_t(2));

    fill(dialog, QStringLiteral("操作员"), QStringLiteral("王工"));
    fill(dialog, QStringLiteral("模块序列号"), QStringLiteral("SN-9"));
    s.module.resetCounters();
    button(dialog, QStringLiteral("开始"))->click();
    QVERIFY2(s.sink.shown.isEmpty(), qPrintable(s.sink.texts().join(QLatin1Char('\n'))));
    QCOMPARE(s.w->Gate.running(), QStringLiteral("校准向导"));
    // The stored coefficients come first, through the window's port.
    QTRY_COMPARE_WITH_TIMEOUT(dialog.promptText(), QStringLiteral("接入低阻 100Ω后点击继续"), 20000);
    QCOMPARE(s.module.requestsReceived(), 8);

    // Closing the dialog mid-run cancels the run and keeps the dialog, so
    // the technician reads what the module holds; a second close closes it.
    dialog.reject();
    QVERIFY(dialog.isVisible());
    QCOMPARE(s.sink.texts(),
             QStringList{QStringLiteral("已取消。已写入并确认：无；保留原系数：通道1、2、3、4、5、6、7、8。")});
    QVERIFY(!s.w->Gate.busy());
    QPointer<wizard::CalibrationWizard> gone(&dialog);
    dialog.reject();
    QTRY_VERIFY(!gone);
}

QTEST_MAIN(tst_wizardwindow)
#include "tst_wizardwindow.moc"
