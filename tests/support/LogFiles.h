#pragma once
// Files a logger test writes and reads back: its configuration, and the log
// lines the logger wrote ("<stamp>   <temperatures>   " in quotes, CR).

#include <QFile>
#include <QList>
#include <QRegularExpression>
#include <QtTest>

namespace loggertest {

inline void WriteFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

inline QList<QByteArray> Lines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = file.readAll().split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The temperature text of a log line, or empty for one with its time stamp only.
inline QByteArray TextOf(const QByteArray &line)
{
    static const QRegularExpression form(QStringLiteral("^\"(.+?)   (.*)   \"\\r$"));
    const auto m = form.match(QString::fromUtf8(line));
    return m.hasMatch() ? m.captured(2).toUtf8() : QByteArray();
}

// How many of `lines` carry temperatures.
inline int Filled(const QList<QByteArray> &lines)
{
    int n = 0;
    for (const QByteArray &l : lines)
        n += TextOf(l).isEmpty() ? 0 : 1;
    return n;
}

} // namespace loggertest
