// How a calibration run can certify or change a module wrongly, against the
// simulator's module behind a scripted bus: a pass that reads wrong, a
// reading the run threw away, a change without a record; and a fleet of
// modules with random input stages and noise, none judged wrongly.

#include <QtTest>
#include <QLineEdit>
#include <QPushButton>

#include "calibration/CalibrationRun.h"
#include "control/BatchGate.h"
#include "sim/Module.h"
#include "support/FakeBus.h"
#include "support/TestSupport.h"
#include "wizard/CalibrationWizard.h"

using namespace calibration;

namespace {

// A module on a scripted bus and a technician who connects what each prompt
// names and answers the run's question before the writes with `answer`.
struct Bench {
    sim::Module m;
    testsupport::FakeBus bus;
    int frames = 0;
    QStringList questions;
    CalibrationRun::Answer answer = CalibrationRun::Answer::Adjust;
    std::function<bool()> silent = [] { return false; };
    Bench()
    {
        bus.respond = [this](const QByteArray &f) -> std::optional<QByteArray> {
            ++frames;
            QByteArray r = m.handle(f);
            return r.isEmpty() || silent() ? std::nullopt : std::optional(r);
        };
    }
    void run(CalibrationRun *run, QObject *ctx, double typedLow = 100)
    {
        run->record().setup.lowOhms = typedLow;
        QObject::connect(run, &CalibrationRun::prompt, ctx, [=, this](const QString &t) {
            m.setAllResistances(t.startsWith(QStringLiteral("接入低阻")) ? 100.0 : 221.0);
            QTimer::singleShot(0, ctx, [=] { run->proceed(); });
        });
        QObject::connect(run, &CalibrationRun::question, ctx, [=, this](const QString &t) {
            questions << t;
            QTimer::singleShot(0, ctx, [=, this] { run->answer(answer); });
        });
        if (run->step() == CalibrationRun::Step::Idle)
            QCOMPARE(run->start(), QString());
        QTRY_VERIFY(run->ended());
    }
};

// What the module reads at `celsius` on `channel` without noise, degrees C;
// nullopt for "no temperature" (0xFFFF is -0.1 only when the count says so).
double readsAt(sim::Module &m, int channel, double celsius)
{
    const bool noise = m.noise();
    m.setNoise(false);
    m.setResistance(channel, iec60751::Ohms(celsius));
    const double got = std::int16_t(m.temperatureWord(channel)) / 10.0;
    m.setNoise(noise);
    return got;
}

} // namespace

class tst_calibaudit : public QObject {
    Q_OBJECT
private slots:
    void passMeansRight_data();
    void passMeansRight();
    void readingKept_data();
    void readingKept();
    void changeRecorded_data();
    void changeRecorded();
    void noFalseVerdictOverAFleet();
};

void tst_calibaudit::passMeansRight_data()
{
    QTest::addColumn<double>("gain");
    QTest::addColumn<double>("typedLow");
    // The technician's answer when the run asks before writing.
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("asked");
    const int adjust = int(CalibrationRun::Answer::Adjust);
    const int verify = int(CalibrationRun::Answer::VerifyOnly);
    QTest::newRow("control: 0.8 high") << 0.0 << 100.0 << adjust << true;
    QTest::newRow("ch4 saturates at 221") << 0.0025 << 100.0 << adjust << true;
    QTest::newRow("110 typed, 100 connected") << 0.0 << 110.0 << verify << true;
}

void tst_calibaudit::passMeansRight()
{
    QFETCH(double, gain);
    QFETCH(double, typedLow);
    QFETCH(int, answer);
    QFETCH(bool, asked);
    Bench b;
    b.answer = CalibrationRun::Answer(answer);
    b.m.setReadingError(0.8);
    if (gain > 0)
        b.m.setInputStage(4, 50, gain);
    const std::uint32_t before = b.m.slope(1);
    CalibrationRun run(b.bus, nullptr, RunSetup{"a", "SN"});
    b.run(&run, &run, typedLow);
    QCOMPARE(!b.questions.isEmpty(), asked);
    const RunRecord &r = run.record();
    for (const ChannelRecord &c : r.channels)
        for (double t : {0.0, 100.0, 200.0, 300.0}) {
            const double got = readsAt(b.m, c.channel, t);
            QVERIFY2(!r.pass(c) || std::abs(got - t) <= r.setup.tolerance.at(t),
                     qPrintable(QString("ch%1 合格, reads %2 at %3").arg(c.channel).arg(got).arg(t)));
        }
    if (gain > 0) {
        // The saturated channel is refused with its reason and keeps its coefficients.
        const ChannelRecord &ch4 = r.channels[3];
        QVERIFY(!ch4.measurable);
        QCOMPARE(ch4.write, WriteState::Refused);
        QVERIFY2(ch4.problem.contains(QStringLiteral("转换器在极限（65534）")), qPrintable(ch4.problem));
    }
    if (CalibrationRun::Answer(answer) == CalibrationRun::Answer::VerifyOnly) {
        // Nothing written without the answer, and the answer was: none.
        QCOMPARE(b.m.slope(1), before);
        QVERIFY(r.verifyOnly);
        QVERIFY(!r.anyWritten());
        QVERIFY2(b.questions.first().contains(QStringLiteral("几乎相同")), qPrintable(b.questions.first()));
    } else {
        // The control: every channel that can measure is adjusted and passes.
        for (const ChannelRecord &c : r.channels)
            QCOMPARE(r.pass(c), c.measurable);
    }
}

void tst_calibaudit::readingKept_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<double>("error");
    QTest::addColumn<bool>("noise");
    QTest::newRow("as found 0.1 low at 0 °C") << 0u << -0.1 << false;
    QTest::newRow("as left, a count of noise") << 1000u << 0.3 << true;
}

void tst_calibaudit::readingKept()
{
    QFETCH(quint32, seed);
    QFETCH(double, error);
    QFETCH(bool, noise);
    Bench b;
    if (seed)
        b.m.randomizeInputStages(seed);
    b.m.setReadingError(error);
    b.m.setNoise(noise);
    CalibrationRun run(b.bus, nullptr, RunSetup{"a", "SN"});
    b.run(&run, &run);
    for (const ChannelRecord &c : run.record().channels)
        QVERIFY2(c.foundLow && c.leftLow && run.record().pass(c), qPrintable(c.problem));
}

void tst_calibaudit::changeRecorded_data()
{
    QTest::addColumn<int>("cancelAt");
    QTest::addColumn<int>("silentAfter");
    QTest::newRow("cancel while ch3 is written") << 26 << 999;
    QTest::newRow("cancel in as-left readings") << 45 << 999;
    QTest::newRow("silent after the writes") << 999 << 42;
}

void tst_calibaudit::changeRecorded()
{
    QFETCH(int, cancelAt);
    QFETCH(int, silentAfter);
    testsupport::RecordingSink sink;
    testsupport::ProgramDir dir;
    control::BatchGate gate;
    Bench b;
    b.m.setReadingError(0.8);
    const auto before = b.m.slope(1);
    wizard::CalibrationWizard w(b.bus, gate, dir.path());
    b.silent = [&] {
        if (b.frames == cancelAt)
            w.run()->cancel();
        return b.frames > silentAfter;
    };
    for (QLineEdit *e : w.findChildren<QLineEdit *>())
        if (e->accessibleName() == QStringLiteral("操作员") || e->accessibleName() == QStringLiteral("模块序列号"))
            e->setText("x");
    for (QPushButton *p : w.findChildren<QPushButton *>())
        if (p->text() == QStringLiteral("开始"))
            p->click();
    QVERIFY(w.run());
    b.run(w.run(), &w);
    QVERIFY(b.m.slope(1) != before);
    const auto rows = ParseCsv(QString::fromUtf8(dir.read(kRecordFileName).mid(3)));
    QVERIFY2(rows.size() > 1 && rows[1][15] == QString::number(b.m.slope(1)), "module changed, no record");
    // Marked incomplete, with what each channel's write came to.
    QVERIFY2(rows[1][22].startsWith(QStringLiteral("不完整：")), qPrintable(rows[1][22]));
    QCOMPARE(rows[1][17], WriteStateText(WriteState::Confirmed));
    QCOMPARE(rows[1][20], QStringLiteral("未完成"));
}

// `stage random` modules with noise, as found with the simulator's default
// coefficients: each channel's verdict, as found and as left, agrees with
// what the module reads at the references afterwards without noise.
void tst_calibaudit::noFalseVerdictOverAFleet()
{
    constexpr int kRuns = 40;
    int falseVerdicts = 0;
    int channelsJudged = 0;
    QStringList why;
    for (quint32 seed = 1; seed <= kRuns; ++seed) {
        Bench b;
        b.m.randomizeInputStages(seed);
        // Half the fleet was calibrated once and has drifted, within the
        // tolerance or clearly out of it (a drift at the limit itself is
        // decided by one count of noise either way, under simple acceptance);
        // the other half still has the factory coefficients.
        static constexpr double kDrifts[] = {-0.5, -0.05, 0.05, 0.5, 1.2};
        if (seed % 2)
            b.m.setReadingError(kDrifts[(seed / 2) % 5]);
        b.m.setNoise(true);
        CalibrationRun run(b.bus, nullptr, RunSetup{"a", "SN"});
        const RunRecord &r = run.record();
        std::array<bool, 8> foundTruth{};
        for (int ch = 1; ch <= 8; ++ch)
            foundTruth[std::size_t(ch - 1)] =
                std::abs(readsAt(b.m, ch, r.lowCelsius()) - r.lowCelsius()) <= r.limit(r.lowCelsius())
                && std::abs(readsAt(b.m, ch, r.highCelsius()) - r.highCelsius()) <= r.limit(r.highCelsius());
        b.run(&run, &run);
        QCOMPARE(run.step(), CalibrationRun::Step::Finished);
        for (const ChannelRecord &c : r.channels) {
            ++channelsJudged;
            bool leftTruth = true;
            for (double t : {r.lowCelsius(), r.highCelsius()})
                leftTruth = leftTruth && std::abs(readsAt(b.m, c.channel, t) - t) <= r.limit(t);
            if (r.pass(c) != leftTruth || r.foundPass(c) != foundTruth[std::size_t(c.channel - 1)]) {
                ++falseVerdicts;
                why << QStringLiteral("seed %1 ch%2: 合格 %3 (truth %4), as found %5 (truth %6) %7")
                           .arg(seed)
                           .arg(c.channel)
                           .arg(r.pass(c))
                           .arg(leftTruth)
                           .arg(r.foundPass(c))
                           .arg(foundTruth[std::size_t(c.channel - 1)])
                           .arg(c.problem);
            }
        }
    }
    qInfo("%d runs, %d channels judged, %d false verdicts", kRuns, channelsJudged, falseVerdicts);
    QVERIFY2(falseVerdicts == 0, qPrintable(why.join(QLatin1Char('\n'))));
}

QTEST_MAIN(tst_calibaudit)
#include "tst_calibaudit.moc"
