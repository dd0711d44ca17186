#pragma once
// The logger program as the logger's tests run it: started with arguments,
// its standard error collected while the test waits, and stopped when the
// test is done (asked with SIGTERM first, as systemd would, then killed).

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>

namespace loggertest {

// Ends a child process a test started: SIGTERM, and SIGKILL when it does not end.
inline void StopProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000))
        process.kill();
    process.waitForFinished(5000);
}

// A child that ends with the test or bench that started it, also when that
// one is killed (a time-out of the test runner, Ctrl+C): no broker, logger or
// ser2net left behind holding a port.
inline void DiesWithParent(QProcess &process)
{
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

class LoggerProcess {
public:
    explicit LoggerProcess(const QString &program)
    {
        m_process.setProgram(program);
        DiesWithParent(m_process);
    }
    ~LoggerProcess() { StopProcess(m_process); }
    LoggerProcess(const LoggerProcess &) = delete;
    LoggerProcess &operator=(const LoggerProcess &) = delete;

    bool start(const QStringList &arguments)
    {
        m_process.setArguments(arguments);
        m_process.start();
        return m_process.waitForStarted(60000);
    }
    // Everything the program has said on standard error so far.
    QByteArray err()
    {
        m_err += m_process.readAllStandardError();
        return m_err;
    }
    void signal(int sig) { ::kill(static_cast<pid_t>(m_process.processId()), sig); }

private:
    QProcess m_process;
    QByteArray m_err;
};

} // namespace loggertest
