// Where the program keeps its files: its own folder when that holds a
// ModSet.set, otherwise the user's data folder, filled on the first start.

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "app/DataFolder.h"

namespace {

// Makes the parent folders first, because opening a QFile creates the file but not the folders
// above it. By default a failed check only records the failure and returns from this helper, so
// the calling test goes on with its next line.
void write(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(content), content.size());
}

// A file that cannot be opened reads as "<missing>", which keeps an absent file apart from an
// empty one in the comparisons.
QByteArray read(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Lists everything below the folder, hidden entries too, and sorts it because the iterator
// promises no order; two listings can then be compared directly. It holds paths only, so a file
// rewritten in place does not show up here.
QStringList listing(const QString &dir)
{
    QStringList all;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        all << it.next();
    all.sort();
    return all;
}

// Differs from the user's "0,7,3,0" and the program folder's "0,5,4,0", so the content read back
// tells which copy it came from.
const QByteArray kShipped = "0,2,8,0\r\n";

} // namespace

class tst_datafolder : public QObject {
    Q_OBJECT
private slots:
    void decide_data();
    void decide();
    void userFolderThatCannotBeMade();
    void forThisProgramIsTheAppDataLocation();
    void shownWithTilde();
};

void tst_datafolder::decide_data()
{
    QTest::addColumn<bool>("programHasModSet");
    QTest::addColumn<QByteArray>("userModSet"); // empty: none yet
    QTest::addColumn<bool>("shippedExists");
    QTest::addColumn<QString>("expectedFolder"); // "program" or "user"
    QTest::addColumn<QByteArray>("expectedUserModSet");
    QTest::addColumn<bool>("problem");

    // A shipped copy exists here too, but the user's folder must stay unmade, hence "<missing>"
    // for its file.
    QTest::newRow("portable folder") << true << QByteArray() << true << "program" << QByteArray("<missing>") << false;
    QTest::newRow("first start") << false << QByteArray() << true << "user" << kShipped << false;
    QTest::newRow("user's own edit kept") << false << QByteArray("0,7,3,0\r\n") << true << "user"
                                          << QByteArray("0,7,3,0\r\n") << false;
    // The user's own file is enough: a missing shipped copy is no problem when nothing has to be
    // copied.
    QTest::newRow("edit kept without shipped copy") << false << QByteArray("0,7,3,0\r\n") << false << "user"
                                                    << QByteArray("0,7,3,0\r\n") << false;
    // The user's folder is still chosen and made, but there is nothing to fill it with, so a
    // problem is reported.
    QTest::newRow("shipped copy missing") << false << QByteArray() << false << "user" << QByteArray("<missing>")
                                          << true;
}

// Builds a fresh tree for each row, lets Decide choose, then checks the choice, the user's file,
// the message and that the prefix is untouched.
void tst_datafolder::decide()
{
    QFETCH(bool, programHasModSet);
    QFETCH(QByteArray, userModSet);
    QFETCH(bool, shippedExists);
    QFETCH(QString, expectedFolder);
    QFETCH(QByteArray, expectedUserModSet);
    QFETCH(bool, problem);

    QTemporaryDir tmp;
    const QString program = tmp.filePath(QStringLiteral("prefix/bin"));
    const QString shipped = tmp.filePath(QStringLiteral("prefix/share/tq7140k/ModSet.set"));
    const QString user = tmp.filePath(QStringLiteral("home/.local/share/tq7140k"));
    QVERIFY(QDir().mkpath(program));
    if (programHasModSet)
        write(program + QStringLiteral("/ModSet.set"), "0,5,4,0\r\n");
    if (shippedExists)
        write(shipped, kShipped);
    // With an empty userModSet not even the user's folder is made, so Decide has to create it.
    if (!userModSet.isEmpty())
        write(user + QStringLiteral("/ModSet.set"), userModSet);
    // Taken after the set-up and before Decide, so that any difference later is Decide's doing.
    const QStringList prefixBefore = listing(tmp.filePath(QStringLiteral("prefix")));

    const datafolder::DataFolder folder = datafolder::Decide(program, user, shipped);

    QCOMPARE(folder.path, expectedFolder == QLatin1String("program") ? QDir(program).absolutePath() : user);
    QCOMPARE(read(user + QStringLiteral("/ModSet.set")), expectedUserModSet);
    // The user's folder exists exactly when it was chosen; a portable start leaves no trace in the
    // home folder.
    QCOMPARE(QFileInfo::exists(user), expectedFolder == QLatin1String("user"));
    // The two must differ: a row with problem true needs a non-empty message, a row with false an
    // empty one.
    QVERIFY2(folder.problem.isEmpty() != problem, qPrintable(folder.problem));
    if (problem)
        QVERIFY2(folder.problem.contains(shipped), qPrintable(folder.problem));
    // The installation is never written to, whatever happens.
    QCOMPARE(listing(tmp.filePath(QStringLiteral("prefix"))), prefixBefore);
    // The listing compares names only, so the shipped file's content is checked separately.
    QCOMPARE(read(shipped), shippedExists ? kShipped : QByteArray("<missing>"));
}

void tst_datafolder::userFolderThatCannotBeMade()
{
    QTemporaryDir tmp;
    write(tmp.filePath(QStringLiteral("shipped/ModSet.set")), kShipped);
    // A plain file in the middle of the path makes creating the folders below it fail, whatever
    // rights the test runs with.
    write(tmp.filePath(QStringLiteral("home/.local")), "a file where a folder should be");
    const QString user = tmp.filePath(QStringLiteral("home/.local/share/tq7140k"));

    const datafolder::DataFolder folder =
        datafolder::Decide(tmp.filePath(QStringLiteral("bin")), user, tmp.filePath(QStringLiteral("shipped/ModSet.set")));

    // The folder is still named as the choice although it could not be made, and the message must
    // name it as well.
    QCOMPARE(folder.path, user);
    QVERIFY2(folder.problem.contains(user), qPrintable(folder.problem));
}

void tst_datafolder::forThisProgramIsTheAppDataLocation()
{
    QTemporaryDir tmp;
    qputenv("XDG_DATA_HOME", tmp.filePath(QStringLiteral("data")).toLocal8Bit());
    // With an organization name, Qt would put it between the data folder and the program's name,
    // and the path expected below would not match.
    QCoreApplication::setOrganizationName(QString());
    QCoreApplication::setApplicationName(QStringLiteral("tq7140k"));

    // The test program's folder holds no ModSet.set, as an installed program's.
    QVERIFY(!QFileInfo::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/ModSet.set")));
    // Nothing has created the data folder yet, so the isDir check below shows that this call does.
    const datafolder::DataFolder folder = datafolder::ForThisProgram();

    QCOMPARE(folder.path, tmp.filePath(QStringLiteral("data/tq7140k")));
    QCOMPARE(folder.path, QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    QVERIFY(QFileInfo(folder.path).isDir());
    qunsetenv("XDG_DATA_HOME");
}

void tst_datafolder::shownWithTilde()
{
    QCOMPARE(datafolder::Shown(QDir::homePath() + QStringLiteral("/.local/share/tq7140k")),
             QStringLiteral("~/.local/share/tq7140k"));
    QCOMPARE(datafolder::Shown(QStringLiteral("/opt/tq7140k")), QStringLiteral("/opt/tq7140k"));
    // Home followed directly by "x/y" is another folder: with home /home/u it is /home/ux/y, which
    // must not be shortened to "~x/y".
    QCOMPARE(datafolder::Shown(QDir::homePath() + QStringLiteral("x/y")), QDir::homePath() + QStringLiteral("x/y"));
}

QTEST_GUILESS_MAIN(tst_datafolder)
#include "tst_datafolder.moc"
