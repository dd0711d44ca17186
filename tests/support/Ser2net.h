#pragma once
// ser2net in front of one serial device, on 127.0.0.1:port, with a
// configuration and pid file of its own in `folder` (several may share a
// folder); stopped (SIGTERM) by stop() or the destructor. For the tests and
// the benchmarks: Debian's ser2net, never the machine's own configuration.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include "LoggerProcess.h"

namespace ser2nettest {

class Ser2net {
public:
    Ser2net(const QString &folder, quint16 port, const QString &device) : m_folder(folder), m_port(port), m_device(device) {}
    ~Ser2net() { stop(); }
    Ser2net(const Ser2net &) = delete;
    Ser2net &operator=(const Ser2net &) = delete;
    static QString Program() { return QStandardPaths::findExecutable(QStringLiteral("ser2net"), {"/usr/sbin", "/usr/bin"}); }
    bool start()
    {
        const QString config = QDir(m_folder).filePath(QStringLiteral("ser2net-%1.yaml").arg(m_port));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        file.write(QStringLiteral("%YAML 1.1\n---\n"
                                  "connection: &sim\n"
                                  "  accepter: tcp,127.0.0.1,%1\n"
                                  "  connector: serialdev,%2,19200n81,local\n"
                                  "  options:\n"
                                  "    kickolduser: true\n")
                       .arg(m_port)
                       .arg(m_device)
                       .toUtf8());
        file.close();
        m_process.setProgram(Program());
        // In the foreground, no lock files, its own pid file, this configuration only.
        m_process.setArguments({QStringLiteral("-n"), QStringLiteral("-u"), QStringLiteral("-P"),
                                QDir(m_folder).filePath(QStringLiteral("ser2net-%1.pid").arg(m_port)), QStringLiteral("-c"),
                                config});
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        loggertest::DiesWithParent(m_process);
        m_process.start();
        return m_process.waitForStarted(10000);
    }
    void stop() { loggertest::StopProcess(m_process); }
    QString output() { return QString::fromLocal8Bit(m_process.readAll()); }
    qint64 processId() const { return m_process.processId(); }
    quint16 port() const { return m_port; }

private:
    QString m_folder;
    quint16 m_port;
    QString m_device;
    QProcess m_process;
};

} // namespace ser2nettest
