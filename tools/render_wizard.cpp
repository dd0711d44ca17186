// render_wizard <file.png>: "校准向导" after a whole run against the
// simulated module (reading 0.8 degrees C high), rendered offscreen to PNG,
// for the README. Run with QT_QPA_PLATFORM=offscreen.

#include <QApplication>
#include <QFont>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <deque>

#include "control/BatchGate.h"
#include "link/ReplyCheck.h"
#include "sim/Module.h"
#include "wizard/CalibrationWizard.h"

namespace {

// A bus with the simulated module straight behind it, answering from the event loop.
class ModuleBus : public bus::Bus {
public:
    // Public, so that main can set the input resistances and the reading error between requests.
    sim::Module module;
    // Returns the id first; `done` runs later, when the event loop turns. With `context` as the
    // timer's receiver, the reply is dropped if that object is destroyed before then.
    quint64 submit(const bus::Transaction &t, QObject *context, bus::Done done) override
    {
        const quint64 id = ++m_id;
        QTimer::singleShot(0, context ? context : this, [this, t, id, done = std::move(done)] {
            bus::Result r;
            r.id = id;
            r.frame = t.frame;
            r.reply = module.handle(t.frame);
            // The status comes from the same reply check against `t.expected`, so a reply that
            // does not fit is passed on as NoReply with its bytes still in `reply`.
            r.status = modbus::CheckReply(r.reply, t.expected);
            r.outcome = r.status == modbus::ReplyStatus::Valid ? bus::Outcome::Valid : bus::Outcome::NoReply;
            r.time = QDateTime::currentDateTime();
            done(r);
        });
        return id;
    }
    void cancelAll() override {}
    bool idle() const override { return true; }
    bus::PortId port() const override { return {4, QStringLiteral("/dev/pts/0"), 1}; }

private:
    // Incremented before use, so the first id is 1.
    quint64 m_id = 0;
};

// Fills the line edits by accessible name; a name that matches none changes nothing.
void set(QWidget &w, const QString &name, const QString &text)
{
    for (QLineEdit *e : w.findChildren<QLineEdit *>())
        if (e->accessibleName() == name)
            e->setText(text);
}

QPushButton *button(QWidget &w, const QString &text)
{
    for (QPushButton *b : w.findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: render_wizard <file.png>\n");
        return 2;
    }
    // Set before the dialog exists, so its widgets find a replacement wherever the first family is
    // not installed.
    QFont::insertSubstitution(QStringLiteral("宋体"), QStringLiteral("Noto Serif CJK SC"));
    app.setFont(QFont(QStringLiteral("Noto Sans CJK SC"), 9));
    QTemporaryDir dir;
    // Bus, gate and folder are declared before the dialog and therefore outlive it.
    ModuleBus bus;
    bus.module.randomizeInputStages(3);
    bus.module.setReadingError(0.8);
    control::BatchGate gate;
    wizard::CalibrationWizard dialog(bus, gate, dir.path());
    dialog.setStation(2);
    set(dialog, QStringLiteral("操作员"), QStringLiteral("王工"));
    set(dialog, QStringLiteral("模块序列号"), QStringLiteral("TQ7140K-2412-0019"));
    set(dialog, QStringLiteral("低阻证书号"), QStringLiteral("R100-2026-031"));
    set(dialog, QStringLiteral("高阻证书号"), QStringLiteral("R221-2026-032"));
    set(dialog, QStringLiteral("低阻不确定度"), QStringLiteral("0.004"));
    set(dialog, QStringLiteral("高阻不确定度"), QStringLiteral("0.006"));
    set(dialog, QStringLiteral("实验室"), QStringLiteral("华东温度计量校准实验室"));
    set(dialog, QStringLiteral("客户"), QStringLiteral("某某自动化设备有限公司"));
    set(dialog, QStringLiteral("环境条件"), QStringLiteral("23.1 °C，45 %RH"));
    dialog.show();
    // The run is started before the handlers below are attached. ModuleBus answers only from the
    // event loop, so no reply is handled until app.exec() turns.
    button(dialog, QStringLiteral("开始"))->click();
    QObject::connect(dialog.run(), &calibration::CalibrationRun::prompt, &dialog, [&](const QString &text) {
        // The resistance must be in place before the click on "继续", or the run would measure the
        // previous one: 100 Ω for the low prompt, 221 Ω for the other.
        bus.module.setAllResistances(text.startsWith(QStringLiteral("接入低阻")) ? 100.0 : 221.0);
        // Clicked from a fresh event, after the code that emitted the signal has returned.
        QTimer::singleShot(0, &dialog, [&] { button(dialog, QStringLiteral("继续"))->click(); });
    });
    // Every channel reads 0.8 °C high: asked before the writes, adjust.
    QObject::connect(dialog.run(), &calibration::CalibrationRun::question, &dialog, [&] {
        QTimer::singleShot(0, &dialog, [&] { button(dialog, QStringLiteral("仍然调整"))->click(); });
    });
    // Deferred as well, so the picture shows the dialog after the other handlers of `finished`
    // have run. The exit code is 0 for a written file, 1 for a failed one; wrong usage gives 2.
    QObject::connect(dialog.run(), &calibration::CalibrationRun::finished, &app, [&] {
        QTimer::singleShot(0, &app, [&] {
            dialog.adjustSize();
            const bool ok = dialog.grab().save(QString::fromLocal8Bit(argv[1]));
            std::printf("%s %s\n", ok ? "wrote" : "could not write", argv[1]);
            app.exit(ok ? 0 : 1);
        });
    });
    return app.exec();
}
