// "校准向导" offscreen, filled by its accessible names: a whole run against
// the simulator on a pseudo-terminal (a module reading 0.8 degrees C high
// fails as found and passes as left), the record, the certificate read back
// with pdftotext, and the refusals and the cancel the technician sees.

#include <QtTest>

#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>

#include "bus/BusMaster.h"
#include "control/BatchGate.h"
#include "link/SerialLink.h"
#include "sim/PtyModule.h"
#include "support/FakeBus.h"
#include "support/TestSupport.h"
#include "wizard/CalibrationWizard.h"
#include "wizard/Certificate.h"
#include "wizard/ReferenceRegisterDialog.h"

using namespace calibration;

namespace {

// Searches all descendants of the widget and returns the first of type T whose accessible name
// matches exactly, or null if there is none. The tests find controls by this name, so a change to
// an accessible name in the wizard has to be made here too.
template <typename T> T *named(QWidget &w, const QString &name)
{
    for (T *child : w.findChildren<T *>())
        if (child->accessibleName() == name)
            return child;
    return nullptr;
}

// Matches the whole visible text, not the accessible name, so punctuation counts: "参考电阻登记表…" is
// found only with its ellipsis. Null when no button has that text.
QPushButton *button(QWidget &w, const QString &text)
{
    for (QPushButton *b : w.findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// A failed QVERIFY2 in a helper marks the test as failed but returns only from this function. The
// calling test goes on to its next line.
void fill(QWidget &w, const QString &name, const QString &text)
{
    QLineEdit *edit = named<QLineEdit>(w, name);
    QVERIFY2(edit, qPrintable(name));
    edit->setText(text);
    // setText() does not emit editingFinished, which Qt sends when a user presses Return or leaves
    // the field. It is emitted by hand so that anything the dialog does at that point happens here
    // too.
    emit edit->editingFinished();
}

// Switches the inputs to the reference the prompt names and clicks "继续".
void answerPrompts(wizard::CalibrationWizard &dialog, sim::Module &module, QStringList *seen)
{
    // Call this after "开始" has been accepted, since run() is null until then, and before control
    // returns to the event loop, or the first prompt could be missed. The lambda keeps a reference
    // to the module and the pointer to the list, so both must outlive the run.
    QObject::connect(dialog.run(), &CalibrationRun::prompt, &dialog, [&dialog, &module, seen](const QString &text) {
        *seen << text;
        // The inputs change before "继续" is clicked, so the next readings see the new reference.
        // "接入低阻 100Ω后点击继续" gives 100 ohms; a prompt with any other beginning gives 221, the
        // wizard's default high reference.
        module.setAllResistances(text.startsWith(QStringLiteral("接入低阻")) ? 100.0 : 221.0);
        // The zero timer puts the click off until the signal has been delivered in full, so the
        // run is not continued from inside its own emit.
        QTimer::singleShot(0, &dialog, [&dialog] { button(dialog, QStringLiteral("继续"))->click(); });
    });
    // The module's shift is real: asked before the writes, adjust.
    QObject::connect(dialog.run(), &CalibrationRun::question, &dialog, [&dialog] {
        QTimer::singleShot(0, &dialog, [&dialog] { button(dialog, QStringLiteral("仍然调整"))->click(); });
    });
}

// The text layer as pdftotext reads it, NFKC-normalised: Qt's PDF writer
// names a glyph by the lowest code point that maps to it, so 高, 日 and 工
// come out as the Kangxi radicals ⾼, ⽇ and ⼯, which look the same.
QString pdfText(const QString &path)
{
    // An empty result stands for every failure: pdftotext absent, slower than a minute, or ending
    // with an error code. Callers therefore check for empty text first, so a missing tool is not
    // taken for a missing line in the certificate.
    QProcess p;
    // "-layout" keeps the cells of a table row on one line of text, which lets a test match a
    // whole row at once. The last "-" sends the text to standard output.
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {};
    // Normalising changes ordinary characters as well, such as the full-width colon "：" to ":".
    // Expected strings must go through the same normalisation before they are compared.
    return QString::fromUtf8(p.readAllStandardOutput()).normalized(QString::NormalizationForm_KC);
}

// The fonts pdffonts lists, each with whether the PDF carries it.
QList<std::pair<QString, bool>> pdfFonts(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("pdffonts"), {path});
    QList<std::pair<QString, bool>> fonts;
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return fonts;
    const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The first two lines are the column titles and the dashes below them.
    for (const QString &line : lines.mid(2)) {
        // Columns are counted from the end because a font type such as "CID TrueType" splits into
        // several cells. The last five cells are embedded, subset, unicode and the two numbers of
        // the object ID, so size() - 5 is the embedded flag.
        const QStringList cells = line.simplified().split(QLatin1Char(' '));
        if (cells.size() >= 6)
            fonts.append({cells.first(), cells[cells.size() - 5] == QLatin1String("yes")});
    }
    return fonts;
}

} // namespace

// Qt Test runs each private slot as one test. The class has no fields, and each test builds its
// own program directory, so no record, register or saved set-up passes from one test to another.
class tst_calibrationwizard : public QObject {
    Q_OBJECT
private slots:
    void wholeRunRecordAndCertificate();
    void setupRefusalsSendNothing();
    void cancelButtonSaysWhatWasWritten();
    void changingLabelsAreReadOut();
    void certificateOfALab();
    void referencesFromTheRegisterAndExpiredOnesNamed();
    void recordRetriedUntilKept();
};

// Drives the real path from the wizard through BusMaster and SerialLink to the simulated module.
// The results are then compared in four places: the module's own coefficients, the table on
// screen, the CSV record and the text of the PDF.
void tst_calibrationwizard::wholeRunRecordAndCertificate()
{
    testsupport::RecordingSink sink;
    testsupport::ScriptedDialogs dialogs;
    testsupport::ProgramDir dir;
    // The simulator and the link must be given the same directory and the same port number, 12,
    // for the link to find the pseudo-terminal.
    sim::PtyModule pty(dir.path(), 12);
    QVERIFY2(pty.start(), qPrintable(pty.errorString()));
    pty.module().randomizeInputStages(19);
    // Class A allows 0.15 degrees C at the low point, which is 0 degrees C, so a shift of 0.8 is
    // well outside it before adjustment.
    pty.module().setReadingError(0.8);
    SerialLink link(dir.path());
    link.setSettings(QStringLiteral("19200,N,8,1"));
    link.setCommPort(12);
    QVERIFY(link.setPortOpen(true));
    bus::BusMaster master(&link);
    control::BatchGate gate;

    wizard::CalibrationWizard dialog(master, gate, dir.path());
    dialog.setStation(2);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("校准向导"));
    for (const QString &b : {QStringLiteral("开始"), QStringLiteral("继续"), QStringLiteral("取消"), QStringLiteral("生成证书")})
        QVERIFY2(button(dialog, b), qPrintable(b));
    // The page's own references by default.
    QCOMPARE(named<QLineEdit>(dialog, QStringLiteral("低阻"))->text(), QStringLiteral("100"));
    QCOMPARE(named<QLineEdit>(dialog, QStringLiteral("高阻"))->text(), QStringLiteral("221"));
    dialog.show();
    fill(dialog, QStringLiteral("操作员"), QStringLiteral("王工"));
    fill(dialog, QStringLiteral("模块序列号"), QStringLiteral("SN 7140/19"));
    fill(dialog, QStringLiteral("低阻证书号"), QStringLiteral("R100-A1"));
    fill(dialog, QStringLiteral("高阻证书号"), QStringLiteral("R221-B2"));
    QComboBox *tolerance = named<QComboBox>(dialog, QStringLiteral("允差"));
    // Chosen by its data, not its position, so the order of the list may change without changing
    // which tolerance is tested.
    tolerance->setCurrentIndex(tolerance->findData(QStringLiteral("A")));

    button(dialog, QStringLiteral("开始"))->click();
    // A run object exists only once the set-up has been accepted. answerPrompts() below
    // dereferences it, so this has to be checked first.
    QVERIFY(dialog.run());
    QCOMPARE(gate.running(), QStringLiteral("校准向导"));
    QStringList prompts;
    answerPrompts(dialog, pty.module(), &prompts);
    // The wait spins the event loop, and that is what delivers the serial traffic, the prompts and
    // the queued clicks. A plain sleep here would leave the run standing at its first step.
    QTRY_VERIFY_WITH_TIMEOUT(dialog.run()->ended(), 90000);
    QVERIFY2(sink.shown.isEmpty(), qPrintable(sink.texts().join(QLatin1Char('\n'))));
    QCOMPARE(dialog.run()->step(), CalibrationRun::Step::Finished);
    // There are three prompts for four sets of readings. The high reference is connected only
    // once, so both the as-found and as-left high readings are taken under the second prompt; the
    // low one is connected again for its as-left reading.
    QCOMPARE(prompts, (QStringList{QStringLiteral("接入低阻 100Ω后点击继续"), QStringLiteral("接入高阻 221Ω后点击继续"),
                                   QStringLiteral("接入低阻 100Ω后点击继续")}));
    QVERIFY(!gate.busy());

    const RunRecord &run = dialog.run()->record();
    QTableWidget *table = named<QTableWidget>(dialog, QStringLiteral("通道结果"));
    // The order matters: newCoefficients is optional and is dereferenced only after the write is
    // known to be confirmed, since a failed QCOMPARE leaves the test.
    for (const ChannelRecord &c : run.channels) {
        QVERIFY(!run.foundPass(c));
        QCOMPARE(c.write, WriteState::Confirmed);
        // Compared with what the simulated module now holds, not with what the wizard believes it
        // sent.
        QCOMPARE(pty.module().slope(c.channel), c.newCoefficients->slope);
        QCOMPARE(pty.module().offset(c.channel), c.newCoefficients->offset);
        QVERIFY(run.pass(c));
        // Rows count from 0 and channels from 1. Column 12 is the verdict as left, column 3 the
        // verdict as found and column 0 the as-found error at the low point.
        QCOMPARE(table->item(c.channel - 1, 12)->text(), QStringLiteral("合格"));
        QCOMPARE(table->item(c.channel - 1, 3)->text(), QStringLiteral("不合格")); // as found
        QCOMPARE(table->item(c.channel - 1, 0)->text(), ErrorText(RunRecord::Error(c.foundLow, run.lowCelsius())));
    }
    QVERIFY(dialog.promptText().contains(QStringLiteral("合格")));
    QVERIFY(run.certificate.startsWith(QStringLiteral("TQ")));

    // The record: one header and eight rows, and the list shows the run.
    const QList<QStringList> rows = ParseCsv(QString::fromUtf8(dir.read(kRecordFileName).mid(3)));
    QCOMPARE(rows.size(), 9);
    QCOMPARE(rows[1][0], run.certificate);
    QCOMPARE(rows[1][3], QStringLiteral("SN 7140/19"));
    QListWidget *records = named<QListWidget>(dialog, QStringLiteral("校准记录"));
    QCOMPARE(records->count(), 1);
    QVERIFY(records->item(0)->text().startsWith(run.certificate));

    // The certificate: the default name carries serial and date; the text
    // holds the numbers of this run.
    const QString pdf = dir.file(QStringLiteral("证书.pdf"));
    // The answer must be queued before the click, because the file dialog is asked for and
    // answered while click() is still running.
    dialogs.answers.enqueue(pdf);
    button(dialog, QStringLiteral("生成证书"))->click();
    QCOMPARE(dialogs.asked.size(), 1);
    // The space and the slash in "SN 7140/19" both become underscores; a slash left in the name
    // would be read as a directory.
    QVERIFY2(dialogs.asked[0].initDir.endsWith(QStringLiteral("校准证书_SN_7140_19_%1.pdf")
                                                   .arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd")))),
             qPrintable(dialogs.asked[0].initDir));
    QVERIFY(QFile::exists(pdf));
    QVERIFY2(sink.shown.isEmpty(), qPrintable(sink.texts().join(QLatin1Char('\n'))));
    const QList<std::pair<QString, bool>> fonts = pdfFonts(pdf);
    QVERIFY(!fonts.isEmpty());
    // Every font must be carried in the file, so the certificate looks the same on a machine
    // without it, and must be a CJK font, so a fallback font for the Chinese text would show up
    // here.
    for (const auto &[name, embedded] : fonts)
        QVERIFY2(embedded && name.contains(QStringLiteral("CJK")), qPrintable(name));
    const QString text = pdfText(pdf);
    QVERIFY2(!text.isEmpty(), "pdftotext (poppler-utils) read nothing");
    // 325.23 is the temperature in degrees C at which a Pt100 has 221 ohms, so finding it shows
    // that the high reference was converted and printed.
    for (const QString &expected :
         {run.certificate, QStringLiteral("王工"), QStringLiteral("SN 7140/19"), QStringLiteral("R100-A1"),
          QStringLiteral("R221-B2"), QStringLiteral("校准证书"), QStringLiteral("总体结果：合格"), QStringLiteral("325.23")})
        QVERIFY2(text.contains(expected.normalized(QString::NormalizationForm_KC)),
                 qPrintable(expected + QLatin1Char('\n') + text));
    // ErrorText() also fills the table on screen, so the paper and the screen must agree to the
    // last printed digit.
    for (const ChannelRecord &c : run.channels) {
        QVERIFY2(text.contains(QString::number(c.newCoefficients->slope)), qPrintable(text));
        QVERIFY(text.contains(QString::number(c.newCoefficients->offset)));
        QVERIFY(text.contains(ErrorText(RunRecord::Error(c.foundHigh, run.highCelsius()))));
        QVERIFY(text.contains(ErrorText(RunRecord::Error(c.leftHigh, run.highCelsius()))));
    }

    // Any run in the record is reprinted from its rows.
    records->setCurrentRow(0);
    const QString reprint = dir.file(QStringLiteral("补打.pdf"));
    dialogs.answers.enqueue(reprint);
    button(dialog, QStringLiteral("补打证书"))->click();
    QVERIFY(QFile::exists(reprint));
    const QString again1 = pdfText(reprint);
    for (const QString &expected : {run.certificate, QStringLiteral("R221-B2"), QStringLiteral("总体结果：合格")})
        QVERIFY2(again1.contains(expected.normalized(QString::NormalizationForm_KC)), qPrintable(again1));
    for (const ChannelRecord &c : run.channels)
        QVERIFY(again1.contains(ErrorText(RunRecord::Error(c.leftHigh, run.highCelsius()))));

    // The set-up is there again for the next run.
    wizard::CalibrationWizard again(master, gate, dir.path());
    // The second wizard is given only the same bus master, gate and directory, so these values
    // must have been kept outside the first dialog.
    QCOMPARE(named<QLineEdit>(again, QStringLiteral("操作员"))->text(), QStringLiteral("王工"));
    QCOMPARE(named<QLineEdit>(again, QStringLiteral("低阻证书号"))->text(), QStringLiteral("R100-A1"));
    QCOMPARE(named<QComboBox>(again, QStringLiteral("允差"))->currentData().toString(), QStringLiteral("A"));
}

// Each click on "开始" meets one fault, and each step mends the last fault before making the next:
// operator, resistance, tolerance, then a gate already taken.
void tst_calibrationwizard::setupRefusalsSendNothing()
{
    testsupport::RecordingSink sink;
    testsupport::ProgramDir dir;
    testsupport::FakeBus bus;
    control::BatchGate gate;
    wizard::CalibrationWizard dialog(bus, gate, dir.path());
    button(dialog, QStringLiteral("开始"))->click();
    // The serial number is empty too, yet exactly one message is expected: the set-up stops at the
    // first fault it finds.
    QCOMPARE(sink.texts(), QStringList{QStringLiteral("请输入操作员")});
    fill(dialog, QStringLiteral("操作员"), QStringLiteral("王工"));
    fill(dialog, QStringLiteral("模块序列号"), QStringLiteral("SN-1"));
    fill(dialog, QStringLiteral("高阻"), QStringLiteral("二二一"));
    button(dialog, QStringLiteral("开始"))->click();
    QCOMPARE(sink.texts().last(), QStringLiteral("请输入正确的参考电阻值(Ω)"));
    fill(dialog, QStringLiteral("高阻"), QStringLiteral("221"));
    QComboBox *tolerance = named<QComboBox>(dialog, QStringLiteral("允差"));
    tolerance->setCurrentIndex(3);
    fill(dialog, QStringLiteral("允差值"), QStringLiteral("-1"));
    button(dialog, QStringLiteral("开始"))->click();
    QVERIFY(sink.texts().last().startsWith(QStringLiteral("请输入正确的允差值")));
    fill(dialog, QStringLiteral("允差值"), QStringLiteral("0.5"));
    // An empty string from tryStart() means the gate was granted. The test now holds it under the
    // name "批量读" and does not give it back, so the wizard must refuse and name that holder.
    QCOMPARE(gate.tryStart(QStringLiteral("批量读")), QString());
    button(dialog, QStringLiteral("开始"))->click();
    QVERIFY(sink.texts().last().startsWith(QStringLiteral("批量读正在进行，校准向导未开始")));
    // Gives the event loop a moment, so a frame sent from a timer or a queued call would be seen
    // before the bus is declared silent.
    QTest::qWait(20);
    QVERIFY(bus.frames.isEmpty());
    QVERIFY(!QFile::exists(dialog.recordPath()));
}

void tst_calibrationwizard::cancelButtonSaysWhatWasWritten()
{
    testsupport::RecordingSink sink;
    testsupport::ProgramDir dir;
    testsupport::FakeBus bus;
    sim::Module module;
    control::BatchGate gate;
    wizard::CalibrationWizard dialog(bus, gate, dir.path());
    int writes = 0;
    bus.respond = [&](const QByteArray &frame) -> std::optional<QByteArray> {
        // A write is recognised by its length of 10 bytes. Cancelling at the fourth lands in
        // channel 2, after channel 1 is complete. The counter keeps rising during the later
        // restore but equals 4 only once, so the restore is not cancelled.
        if (frame.size() == 10 && ++writes == 4)
            button(dialog, QStringLiteral("取消"))->click();
        // The module still handles the frame that set off the cancel. It may therefore have taken
        // a write the wizard never confirmed, which is why channel 2 is reported as unknown and
        // not as unchanged.
        const QByteArray reply = module.handle(frame);
        // An empty reply means the module stays silent, and the fake bus expresses that as no
        // value, not as an empty frame.
        return reply.isEmpty() ? std::nullopt : std::optional<QByteArray>(reply);
    };
    fill(dialog, QStringLiteral("操作员"), QStringLiteral("王工"));
    fill(dialog, QStringLiteral("模块序列号"), QStringLiteral("SN-2"));
    button(dialog, QStringLiteral("开始"))->click();
    QStringList prompts;
    answerPrompts(dialog, module, &prompts);
    QTRY_VERIFY(dialog.run()->ended());
    QCOMPARE(dialog.run()->step(), CalibrationRun::Step::Cancelled);
    QCOMPARE(sink.texts(),
             QStringList{QStringLiteral("已取消。已写入并确认：通道1；保留原系数：通道3、4、5、6、7、8；"
                                        "已发送但未确认（状态不明，请重新校准）：通道2。")});
    QVERIFY2(dialog.statusText().startsWith(sink.texts().last()), qPrintable(dialog.statusText()));
    // A cancelled run that wrote leaves its record, marked incomplete, and no certificate.
    const QList<QStringList> rows = ParseCsv(QString::fromUtf8(dir.read(kRecordFileName).mid(3)));
    QCOMPARE(rows.size(), 9);
    // Row n holds channel n because row 0 is the header. Column 17 is the state of the write, and
    // column 22 says why the run is incomplete.
    QCOMPARE(rows[1][17], WriteStateText(WriteState::Confirmed));
    QCOMPARE(rows[2][17], WriteStateText(WriteState::Unconfirmed));
    QCOMPARE(rows[1][22], QStringLiteral("不完整：已取消"));
    QVERIFY(!button(dialog, QStringLiteral("生成证书"))->isEnabled());
    QVERIFY(button(dialog, QStringLiteral("开始"))->isEnabled());

    // The as-found coefficients back, read back to confirm, with a record of their own.
    const parameters::Coefficients old1 = *dialog.run()->record().channels[0].oldCoefficients;
    // Makes sure channel 1 really was changed; otherwise the restore below would pass without
    // doing anything.
    QVERIFY(module.slope(1) != old1.slope);
    QPushButton *restore = button(dialog, QStringLiteral("恢复原系数"));
    QVERIFY(restore && restore->isEnabled());
    restore->click();
    QTRY_VERIFY(dialog.run()->ended());
    // ended() may still be true from the cancelled run, so the wait above proves little by itself.
    // Waiting for channel 2, the last channel to be restored, does.
    QTRY_COMPARE(dialog.run()->record().channels[1].restore, RestoreState::Restored);
    QCOMPARE(dialog.run()->record().channels[0].restore, RestoreState::Restored);
    // Channel 3 was never written, so there is nothing to put back.
    QCOMPARE(dialog.run()->record().channels[2].restore, RestoreState::None);
    QCOMPARE(module.slope(1), old1.slope);
    QCOMPARE(module.offset(1), old1.offset);
    const QList<QStringList> after = ParseCsv(QString::fromUtf8(dir.read(kRecordFileName).mid(3)));
    // One header, eight rows of the cancelled run and eight of the restore make 17, so row 9 is
    // channel 1 of the restore. Its column 15 holds the old slope, and column 51 the number of the
    // run being undone.
    QCOMPARE(after.size(), 17);
    QCOMPARE(after[9][15], QString::number(old1.slope));
    QCOMPARE(after[9][51], rows[1][0]);
    QVERIFY(!restore->isVisible() || !restore->isEnabled());
}

// The prompt and the status say what they say to a screen reader too.
void tst_calibrationwizard::changingLabelsAreReadOut()
{
    testsupport::RecordingSink sink;
    testsupport::ProgramDir dir;
    testsupport::FakeBus bus;
    sim::Module module;
    bus.respond = [&](const QByteArray &frame) -> std::optional<QByteArray> {
        const QByteArray reply = module.handle(frame);
        return reply.isEmpty() ? std::nullopt : std::optional<QByteArray>(reply);
    };
    control::BatchGate gate;
    wizard::CalibrationWizard dialog(bus, gate, dir.path());
    dialog.show();
    fill(dialog, QStringLiteral("操作员"), QStringLiteral("王工"));
    fill(dialog, QStringLiteral("模块序列号"), QStringLiteral("SN-3"));
    button(dialog, QStringLiteral("开始"))->click();
    QTRY_COMPARE(dialog.promptText(), QStringLiteral("接入低阻 100Ω后点击继续"));
    QLabel *prompt = named<QLabel>(dialog, QStringLiteral("提示"));
    QLabel *status = named<QLabel>(dialog, QStringLiteral("状态"));
    QVERIFY(prompt && status);
    // The labels keep a fixed accessible name, by which named() finds them, so changing text may
    // have to reach the reader through the description. Both are joined, and a widget without an
    // interface gives an empty string, which fails the checks.
    auto spoken = [](QWidget *w) {
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
        return a ? a->text(QAccessible::Name) + QLatin1Char('|') + a->text(QAccessible::Description) : QString();
    };
    QVERIFY2(spoken(prompt).contains(QStringLiteral("接入低阻 100Ω后点击继续")), qPrintable(spoken(prompt)));
    // contains() is true for an empty string, so the status must also be shown not to be empty.
    QVERIFY2(spoken(status).contains(dialog.statusText()) && !dialog.statusText().isEmpty(), qPrintable(spoken(status)));
    button(dialog, QStringLiteral("取消"))->click();
    QTRY_VERIFY(dialog.run()->ended());
    QVERIFY2(spoken(status).contains(dialog.statusText()), qPrintable(spoken(status)));
    QLabel *station = nullptr;
    // This label is found by the start of its text. The pointer is kept across setStation(7), so
    // the check is that the same label changes what it says.
    for (QLabel *l : dialog.findChildren<QLabel *>())
        if (l->text().startsWith(QStringLiteral("站号")))
            station = l;
    QVERIFY(station);
    dialog.setStation(7);
    QVERIFY2(spoken(station).contains(QStringLiteral("站号：7")), qPrintable(spoken(station)));
}

// Everything ISO/IEC 17025 7.8 asks of a certificate, on one or two A4
// pages, long texts wrapped rather than cut.
void tst_calibrationwizard::certificateOfALab()
{
    // The record is filled by hand and passed straight to WriteCertificate(), with no wizard or
    // bus, so dates, names and readings are fixed and the printed text can be checked exactly.
    testsupport::ProgramDir dir;
    RunRecord run;
    run.certificate = QStringLiteral("TQ20261216-007");
    run.time = QDateTime(QDate(2026, 12, 16), QTime(9, 41, 5));
    run.timeZone = QStringLiteral("UTC+08:00");
    run.softwareVersion = QStringLiteral("tq7140k 1.0");
    RunSetup &s = run.setup;
    s.operatorName = QStringLiteral("王工");
    s.serial = QStringLiteral("SN-7140-0019");
    s.lowCertificate = QStringLiteral("R100-2026-0113");
    s.highCertificate = QStringLiteral("R221-2026-0114");
    s.checkOhms = 138.5;
    s.checkCertificate = QStringLiteral("R138-2026-0115");
    s.lowUncertaintyOhms = 0.004;
    s.highUncertaintyOhms = 0.006;
    s.checkUncertaintyOhms = 0.005;
    s.lowDue = s.highDue = s.checkDue = QDate(2027, 6, 30);
    s.rule = DecisionRule::GuardBand;
    s.labName = QStringLiteral("华东温度计量校准实验室");
    s.labAddress = QStringLiteral("上海市浦东新区张江高科技园区科苑路一百二十八号计量大楼三层东侧温度与热工参数校准室（邮编201203）");
    s.customer = QStringLiteral("某某自动化设备有限公司");
    s.ambient = QStringLiteral("23.1 °C，45 %RH");
    sim::Module module;
    for (int i = 0; i < 8; ++i) {
        ChannelRecord &c = run.channels[std::size_t(i)];
        c.channel = i + 1;
        c.foundLow = 0.8;
        // Readings are set as an offset from the reference's own temperature, so the printed error
        // is known: 0.9 high as found and 0.03 low as left at this point.
        c.foundHigh = run.highCelsius() + 0.9;
        c.foundCheck = run.checkCelsius() + 0.85;
        c.leftLow = 0.02;
        c.leftHigh = run.highCelsius() - 0.03;
        c.leftCheck = run.checkCelsius() + 0.01;
        c.sdFoundLow = c.sdFoundHigh = c.sdFoundCheck = c.sdLeftLow = c.sdLeftHigh = c.sdLeftCheck = 0.04;
        c.oldCoefficients = parameters::Coefficients{100000, 50000};
        c.newCoefficients = parameters::Coefficients{99876u + std::uint32_t(i), 49688};
        c.write = WriteState::Confirmed;
    }
    // About a hundred characters with a distinct ending, placed on channel 7. If the text were cut
    // instead of wrapped, "说明到此为止" would be missing from the PDF.
    run.channels[6].problem = QStringLiteral("一段很长的说明，") .repeated(12) + QStringLiteral("说明到此为止");
    const QString pdf = dir.file(QStringLiteral("证书.pdf"));
    // An empty string means the file was written; otherwise it is the error text. The issue date,
    // the 17th, differs from the calibration date, the 16th, so a mix-up of the two would show.
    QCOMPARE(wizard::WriteCertificate(pdf, run, QDate(2026, 12, 17)), QString());
    // With this variable set, the PDF is copied to the path it names, to be looked at by eye.
    // QFile::copy() does not overwrite, so an older sample stays until it is removed.
    if (qEnvironmentVariableIsSet("TQ_CERTIFICATE_SAMPLE"))
        QFile::copy(pdf, qEnvironmentVariable("TQ_CERTIFICATE_SAMPLE"));
    // 页 comes out as the radical ⻚ (U+2EDA), which NFKC leaves alone.
    const QString text = pdfText(pdf).simplified().remove(QLatin1Char(' ')).replace(QChar(0x2EDA), QChar(0x9875));
    QVERIFY2(!text.isEmpty(), "pdftotext (poppler-utils) read nothing");
    // All spaces and line breaks are taken out of the PDF text, and the spaces out of the expected
    // strings, because layout spacing and wrapping vary. That is why the date and time run
    // together in "2026-12-1609:41:05UTC+08:00".
    for (const QString &expected :
         {s.labName, QStringLiteral("科苑路"), QStringLiteral("（邮编201203）"), s.customer, QStringLiteral("签发日期：2026-12-17"),
          QStringLiteral("校准日期：2026-12-1609:41:05UTC+08:00"), QStringLiteral("校准方法"), s.ambient,
          s.lowCertificate, s.highCertificate, s.checkCertificate, QStringLiteral("2027-06-30"), QStringLiteral("0.004"),
          QStringLiteral("保护带"), QStringLiteral("ILAC-G8"), QStringLiteral("tq7140k1.0"), QStringLiteral("第1页共2页"),
          QStringLiteral("第2页共2页"), QStringLiteral("授权签字人"), QStringLiteral("检查点"), QStringLiteral("U(k=2)"),
          QStringLiteral("说明到此为止"), QStringLiteral("总体结果：合格"), QStringLiteral("校前判定"),
          QStringLiteral("校后判定"),
          // Channel 1 at the low point: found 0.80 off (out of a class A tolerance of 0.15), left 0.02 off.
          QStringLiteral("低阻0.000.800.80不合格0.020.02合格")})
        QVERIFY2(text.contains(expected.normalized(QString::NormalizationForm_KC).remove(QLatin1Char(' '))),
                 qPrintable(expected + QLatin1Char('\n') + text));
    QVERIFY(!text.contains(QStringLiteral("第3页")));
}

void tst_calibrationwizard::referencesFromTheRegisterAndExpiredOnesNamed()
{
    testsupport::RecordingSink sink;
    testsupport::ProgramDir dir;
    testsupport::FakeBus bus;
    sim::Module module;
    bus.respond = [&](const QByteArray &frame) -> std::optional<QByteArray> {
        const QByteArray reply = module.handle(frame);
        return reply.isEmpty() ? std::nullopt : std::optional<QByteArray>(reply);
    };
    control::BatchGate gate;
    // Each entry gives nominal value, certified value, certificate number, uncertainty and due
    // date. The first stays valid until 2099 and the second expired in 2020, so one of each kind
    // is on offer.
    const QList<Reference> lab{{100, 100.012, QStringLiteral("R100-0113"), 0.004, QDate(2099, 1, 31)},
                               {221, 221.006, QStringLiteral("R221-0114"), 0.006, QDate(2020, 6, 30)}};
    QFile f(dir.file(kReferenceFileName));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(ReferencesContent(lab));
    f.close();
    // Reading the file back first separates a fault in the register format from a fault in the
    // dialog.
    QCOMPARE(ReadReferences(dir.file(kReferenceFileName)), lab);

    wizard::CalibrationWizard dialog(bus, gate, dir.path());
    QComboBox *low = named<QComboBox>(dialog, QStringLiteral("低阻从登记表选择"));
    QComboBox *high = named<QComboBox>(dialog, QStringLiteral("高阻从登记表选择"));
    QVERIFY(low && high);
    // Two references and one leading entry make three, so reference n of the register stands at
    // index n, counted from 1.
    QCOMPARE(low->count(), 3);
    QVERIFY(high->itemText(2).endsWith(QStringLiteral("（已过期）")));
    low->setCurrentIndex(1);
    // Qt emits activated() only when a user chooses an entry, not on setCurrentIndex(), so the
    // test sends it to have the fields filled in.
    emit low->activated(1);
    high->setCurrentIndex(2);
    emit high->activated(2);
    QCOMPARE(named<QLineEdit>(dialog, QStringLiteral("低阻"))->text(), QStringLiteral("100.012"));
    QCOMPARE(named<QLineEdit>(dialog, QStringLiteral("低阻证书号"))->text(), QStringLiteral("R100-0113"));
    QCOMPARE(named<QLineEdit>(dialog, QStringLiteral("高阻不确定度"))->text(), QStringLiteral("0.006"));
    QCOMPARE(named<QLineEdit>(dialog, QStringLiteral("高阻有效期"))->text(), QStringLiteral("2020-06-30"));
    fill(dialog, QStringLiteral("操作员"), QStringLiteral("王工"));
    fill(dialog, QStringLiteral("模块序列号"), QStringLiteral("SN-4"));

    // Named before the run: nothing sent until "开始" again.
    button(dialog, QStringLiteral("开始"))->click();
    QVERIFY2(sink.texts().last().contains(QStringLiteral("已过有效期")) && sink.texts().last().contains(QStringLiteral("R221-0114")),
             qPrintable(sink.texts().last()));
    QVERIFY(!dialog.run());
    QTest::qWait(20);
    QVERIFY(bus.frames.isEmpty());
    // The expired reference is a warning, not a refusal: the first click names it and starts
    // nothing, the second goes ahead. The past due date is then carried into the record unchanged.
    button(dialog, QStringLiteral("开始"))->click();
    QVERIFY(dialog.run());
    QTRY_VERIFY(!bus.frames.isEmpty());
    QCOMPARE(dialog.run()->record().setup.highDue, QDate(2020, 6, 30));
    QCOMPARE(dialog.run()->record().setup.lowUncertaintyOhms, 0.004);
    button(dialog, QStringLiteral("取消"))->click();
    QTRY_VERIFY(dialog.run()->ended());

    // The register is edited in its own window and saved through a save file.
    button(dialog, QStringLiteral("参考电阻登记表…"))->click();
    auto *editor = dialog.findChild<wizard::ReferenceRegisterDialog *>();
    QVERIFY(editor);
    auto *table = editor->findChild<QTableWidget *>();
    QCOMPARE(table->rowCount(), 2);
    // This edit stays in the table while the bad value in the first row blocks the save, so the
    // second save() writes it. The message counts rows from 1, so index 0 is reported as "第1行".
    table->item(1, 4)->setText(QStringLiteral("2099-12-31"));
    table->item(0, 1)->setText(QStringLiteral("一百"));
    QVERIFY(!editor->save());
    QVERIFY(sink.texts().last().startsWith(QStringLiteral("登记表第1行不正确")));
    table->item(0, 1)->setText(QStringLiteral("100.012"));
    QVERIFY(editor->save());
    QCOMPARE(ReadReferences(dir.file(kReferenceFileName))[1].due, QDate(2099, 12, 31));
    // The wizard is still open, so its list must follow the saved register without being built
    // again.
    QVERIFY(!high->itemText(2).contains(QStringLiteral("已过期")));
}

// A record that cannot be written is offered again, and the dialog does not
// close on a changed module without one.
void tst_calibrationwizard::recordRetriedUntilKept()
{
    testsupport::RecordingSink sink;
    testsupport::ProgramDir dir;
    testsupport::FakeBus bus;
    sim::Module module;
    bus.respond = [&](const QByteArray &frame) -> std::optional<QByteArray> {
        const QByteArray reply = module.handle(frame);
        return reply.isEmpty() ? std::nullopt : std::optional<QByteArray>(reply);
    };
    control::BatchGate gate;
    wizard::CalibrationWizard dialog(bus, gate, dir.path());
    fill(dialog, QStringLiteral("操作员"), QStringLiteral("王工"));
    fill(dialog, QStringLiteral("模块序列号"), QStringLiteral("SN-5"));
    {
        // The limit keeps the record file from being written in full while the calibration itself
        // goes on. It holds to the end of this block, so the retry after it can succeed.
        testsupport::FileSizeLimit limit(200);
        button(dialog, QStringLiteral("开始"))->click();
        QStringList prompts;
        answerPrompts(dialog, module, &prompts);
        QTRY_VERIFY(dialog.run()->ended());
        QCOMPARE(dialog.run()->step(), CalibrationRun::Step::Finished);
        QVERIFY(!dialog.recorded());
        QVERIFY2(sink.texts().join(QLatin1Char('\n')).contains(QStringLiteral("校准记录未能保存（模块系数已改变）")),
                 qPrintable(sink.texts().join(QLatin1Char('\n'))));
        // isHidden() is used because the dialog is never shown in this test, and isVisible() would
        // be false for every button in it.
        QVERIFY(!button(dialog, QStringLiteral("重试保存记录"))->isHidden());
        QVERIFY(!button(dialog, QStringLiteral("生成证书"))->isEnabled());
        dialog.reject();
        QVERIFY(sink.texts().last().contains(QStringLiteral("校准记录尚未保存")));
        // A new run is refused as well, so the coefficients already changed cannot lose their only
        // record.
        button(dialog, QStringLiteral("开始"))->click();
        QVERIFY(sink.texts().last().contains(QStringLiteral("尚未保存")));
    }
    button(dialog, QStringLiteral("重试保存记录"))->click();
    QVERIFY(dialog.recorded());
    // A header and eight rows exactly: the failed attempt has left no partial or doubled rows
    // behind.
    QCOMPARE(ParseCsv(QString::fromUtf8(dir.read(kRecordFileName).mid(3))).size(), 9);
    QVERIFY(button(dialog, QStringLiteral("重试保存记录"))->isHidden());
    QVERIFY(button(dialog, QStringLiteral("生成证书"))->isEnabled());
}

// Supplies main() with the application object that widgets need. The .moc include below is
// required because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(tst_calibrationwizard)
#include "tst_calibrationwizard.moc"
