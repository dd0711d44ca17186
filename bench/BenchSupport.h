#pragma once
// What the benchmark programs share: process CPU time and memory from the
// kernel, a message sink that prints instead of showing boxes, and a program
// directory whose comm.set names a port.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

#include "app/Messages.h"

namespace bench {

// Runs offscreen unless the caller chose a platform (xcb under xvfb-run, say).
inline void DefaultToOffscreen()
{
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// CPU seconds this process has used, user and system.
inline double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of another process: the scheduler's own count of the time its
// threads ran (schedstat, in nanoseconds), else the user and system ticks of
// stat, which are sampled at the timer tick and stray for a program that runs
// in many short bursts.
inline double CpuSecondsOf(qint64 pid)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    double ns = 0;
    bool found = false;
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (f.open(QIODevice::ReadOnly)) {
            ns += f.readAll().split(' ').value(0).toDouble();
            found = true;
        }
    }
    if (found)
        return ns / 1e9;
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    // Fields 14 and 15 of stat, counted after the command name.
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(::sysconf(_SC_CLK_TCK));
}

// A "Vm...:" field of /proc/self/status in kB (VmRSS, VmHWM), -1 if unknown.
inline long StatusKb(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(static_cast<qsizetype>(std::strlen(field))).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Prints each message to standard error and counts them.
class PrintingSink : public MessageSink {
public:
    PrintingSink() { setMessageSink(this); }
    ~PrintingSink() override { setMessageSink(nullptr); }
    void show(QWidget *, const QString &, const QString &text, MessageIcon) override
    {
        ++shown;
        std::fprintf(stderr, "message: %s\n", qPrintable(text));
    }
    int shown = 0;
};

// comm.set in `dir` naming `port` at 19200 baud.
inline void WriteCommSet(const QString &dir, int port)
{
    QFile comm(QDir(dir).filePath(QStringLiteral("comm.set")));
    if (comm.open(QIODevice::WriteOnly))
        comm.write(QByteArray::number(port) + ",19200\r\n");
}

} // namespace bench
