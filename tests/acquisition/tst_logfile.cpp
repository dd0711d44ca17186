// The log line, the time stamp and the history files as bytes on disk.

#include <QtTest>

#include "acquisition/LogFile.h"

using namespace logfile;

class tst_logfile : public QObject {
    Q_OBJECT
private slots:
    void timeStampHasSecondsAndNoZone_data();
    void timeStampHasSecondsAndNoZone();
    void lineFormat();
    void appendWritesWholeRecords();
    void writeFailuresAreReported_data();
    void writeFailuresAreReported();
    void exportPath_data();
    void exportPath();
    void exportContent_data();
    void exportContent();
};

void tst_logfile::timeStampHasSecondsAndNoZone_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("stamp");
    QTest::newRow("C") << "C" << "5 Mar 2024 14:07:09";
    QTest::newRow("German") << "de_DE" << "05.03.24 14:07:09";
    QTest::newRow("US") << "en_US" << "3/5/24 2:07:09 PM";
    QTest::newRow("Chinese") << "zh_CN" << "2024/3/5 14:07:09";
}

void tst_logfile::timeStampHasSecondsAndNoZone()
{
    QFETCH(QString, locale);
    const QDateTime when(QDate(2024, 3, 5), QTime(14, 7, 9), Qt::UTC);
    QTEST(TimeStamp(when, QLocale(locale)), "stamp");
}

void tst_logfile::lineFormat()
{
    QCOMPARE(LogLine(QStringLiteral("5 Mar 2024 14:07:09"), QStringLiteral("1#:25.0 2#:26.1 ")),
             QStringLiteral("\"5 Mar 2024 14:07:09   1#:25.0 2#:26.1    \"\r\n"));
    // Nothing read yet: six blanks between the stamp and the closing quote.
    QCOMPARE(LogLine(QStringLiteral("T"), QString()), QStringLiteral("\"T      \"\r\n"));
}

void tst_logfile::appendWritesWholeRecords()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("dataGet.txt"));
    QCOMPARE(AppendRecord(path, QStringLiteral("\"a 温度\"\r\n")), QString());
    QCOMPARE(AppendRecord(path, QStringLiteral("\"b\"\r\n")), QString());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("\"a \xE6\xB8\xA9\xE5\xBA\xA6\"\r\n\"b\"\r\n"));
    QCOMPARE(ClearFile(path), QString());
    file.seek(0);
    QCOMPARE(file.readAll(), QByteArray("\"\"\r\n"));
}

void tst_logfile::writeFailuresAreReported_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");
    QTest::newRow("empty path") << "" << "文件路径为空";
    QTest::newRow("blank path") << "   " << "文件路径为空";
    QTest::newRow("missing folder") << "missing/dataGet.txt" << "不存在";
    QTest::newRow("a folder") << "." << "文件夹";
    QTest::newRow("disk full") << "/dev/full" << "磁盘可能已满";
}

void tst_logfile::writeFailuresAreReported()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString full = path.startsWith(QLatin1Char('/')) || path.trimmed().isEmpty() ? path : dir.filePath(path);
    for (const QString &failure : {AppendRecord(full, QStringLiteral("\"x\"\r\n")), ClearFile(full),
                                   WriteExport(full, QStringLiteral("x"))}) {
        QVERIFY2(failure.contains(reason), qPrintable(failure));
    }
    if (path.startsWith(QLatin1String("missing")))
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("missing"))));
}

void tst_logfile::exportPath_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("used");
    QTest::newRow("no extension") << "/d/history" << "/d/history.txt";
    QTest::newRow(".txt kept") << "/d/history.txt" << "/d/history.txt";
    QTest::newRow("upper case gets another") << "/d/history.TXT" << "/d/history.TXT.txt";
    QTest::newRow("other extension") << "/d/history.csv" << "/d/history.csv.txt";
}

void tst_logfile::exportPath()
{
    QFETCH(QString, chosen);
    QTEST(ExportPath(chosen), "used");
}

void tst_logfile::exportContent_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << "" << QByteArray("\"\"\r\n");
    QTest::newRow("cleared log loaded") << "\"\"\n" << QByteArray("\"\"\"\r\n\"\r\n");
    QTest::newRow("document separators") << QStringLiteral("a") + QChar::ParagraphSeparator + QStringLiteral("b")
                                                + QChar::LineSeparator + QStringLiteral("c")
                                         << QByteArray("\"a\r\nb\r\nc\"\r\n");
    QTest::newRow("no escaping, no-break space kept")
        << QStringLiteral("say \"x\"\u00A0℃") << QByteArray("\"say \"x\"\xC2\xA0\xE2\x84\x83\"\r\n");
}

void tst_logfile::exportContent()
{
    QFETCH(QString, text);
    QTEST(ExportContent(text), "bytes");
}

QTEST_APPLESS_MAIN(tst_logfile)
#include "tst_logfile.moc"
