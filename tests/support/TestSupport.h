#pragma once
// What the window tests share: a message sink that records instead of showing
// boxes, a dialog provider that answers from a script, a program directory in
// a temporary folder, and a pseudo-terminal pair for port tests that need no
// module behind the port.

#include <QByteArray>
#include <QList>
#include <QQueue>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <sys/resource.h>

#include "app/CommonDialog.h"
#include "app/Messages.h"
#include "app/frmMain.h"
#ifdef TQ_HAVE_SIM
#include "sim/PtyModule.h"
#endif

namespace testsupport {

// CPU seconds this process has used, user and system.
double CpuSeconds();

struct ShownMessage {
    QString title;
    QString text;
    MessageIcon icon;
};

// Installs itself as the message sink for its lifetime.
class RecordingSink : public MessageSink {
public:
    RecordingSink() { setMessageSink(this); }
    ~RecordingSink() override { setMessageSink(nullptr); }
    void show(QWidget *, const QString &title, const QString &text, MessageIcon icon) override
    {
        shown.append({title, text, icon});
    }
    QStringList texts() const;
    void clear() { shown.clear(); }
    QList<ShownMessage> shown;
};

// Installs itself as the dialog provider for its lifetime. Each dialog takes
// the next answer (a path, or nullopt for Cancel); with none queued it cancels.
// Each overwrite question takes the next of overwriteAnswers; with none
// queued the operator agrees.
class ScriptedDialogs : public DialogProvider {
public:
    ScriptedDialogs() { setDialogProvider(this); }
    ~ScriptedDialogs() override { setDialogProvider(nullptr); }
    std::optional<QString> ask(QWidget *, const DialogRequest &request) override;
    bool confirmOverwrite(QWidget *, const QString &path) override;
    QQueue<std::optional<QString>> answers;
    QList<DialogRequest> asked;
    QQueue<bool> overwriteAnswers;
    QStringList overwriteAsked;
};

// Lowers the largest file this process may write, so that a write beyond it
// fails part-way like one on a full disk (the signal that would end the
// process is ignored); put back when it goes out of scope.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    bool ok() const { return m_ok; }

private:
    rlimit m_saved{};
    void (*m_signal)(int) = nullptr;
    bool m_ok = false;
};

// A program directory with optional settings files.
class ProgramDir {
public:
    ProgramDir();
    QString path() const { return m_dir.path(); }
    QString file(const QString &name) const;
    void write(const QString &name, const QByteArray &content) const;
    QByteArray read(const QString &name) const;
    // ports/COM<n> → target (a symlink, as an operator would make it).
    void linkPort(int port, const QString &target) const;

private:
    QTemporaryDir m_dir;
};

// A raw pseudo-terminal: the far end is ours to read and write directly.
class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    bool ok() const { return m_master >= 0; }
    QString slavePath() const { return m_slavePath; }
    // Writes bytes as if the device sent them.
    void send(const QByteArray &bytes) const;
    // Reads what the program sent, waiting up to timeoutMs for at least
    // `atLeast` bytes (while handling events).
    QByteArray receive(int atLeast, int timeoutMs = 3000) const;
    // The device goes away: the far end is closed.
    void close();

private:
    int m_master = -1;
    QString m_slavePath;
};

// The tool's window whose stored port 12 is the near end of a raw
// pseudo-terminal; the test plays the device through `pty`. The sink comes
// first so that it also sees what start-up shows.
struct PtyWindow {
    static constexpr int kPort = 12;
    PtyWindow();
    RecordingSink sink;
    ProgramDir dir;
    PtyPair pty;
    std::unique_ptr<frmMain> w;
};

#ifdef TQ_HAVE_SIM
// The tool's window whose stored port 12 is the simulated module.
struct SimWindow {
    static constexpr int kPort = 12;
    // Starts the module, then the window; true when the window's port is open.
    bool start();
    RecordingSink sink;
    ProgramDir dir;
    sim::PtyModule module{dir.path(), kPort};
    std::unique_ptr<frmMain> w;
};
#endif

// Returns once the window's requests are all settled: nothing on the wire,
// nothing queued, no guard running (false after `ms` without that).
bool WaitForLine(const frmMain &w, int ms = 5000);

} // namespace testsupport
