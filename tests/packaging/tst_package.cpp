// The Debian package as a user gets it: built from this tree with CPack,
// unpacked with dpkg-deb into a temporary root, and its programs run from
// there with a temporary home folder.

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// What is left of a finished child process. An exitCode of -1 stands for a program that never
// started, ran past its time or crashed, so a caller needs no check beyond comparing it with 0.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs one program to its end and blocks meanwhile. The time limit counts from the start of the
// wait for the end; the start itself has 30 seconds of its own.
Run run(const QString &program, const QStringList &args, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(),
        int timeoutMs = 120000)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    Run r;
    // Returning here keeps exitCode at -1, and err names the program: a tool not installed on the
    // machine fails its test with a readable reason.
    if (!p.waitForStarted(30000)) {
        r.err = program + QStringLiteral(": ") + p.errorString();
        return r;
    }
    // A child that reads its standard input now meets the end of it at once, instead of waiting
    // there until the time limit.
    p.closeWriteChannel();
    // A killed process must still be waited for: that collects its last output and keeps QProcess
    // from being destroyed while the child runs.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(10000);
        r.err = program + QStringLiteral(": did not finish");
    }
    // After a crash or a kill exitCode() has no meaning, so it is replaced by -1 and cannot pass
    // for a success.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    // Appended, not assigned: after a time-out err already holds the reason, and the child's own
    // messages follow it.
    r.err += QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

// Every entry under `root` with its type, permissions and content (or link
// target), so that any change shows up as a differing line.
QStringList Snapshot(const QString &root)
{
    // One line is the path relative to the root, the permissions in hexadecimal and the content.
    // Qt has separate digits for owner, current user, group and others, so a file of mode 0755
    // that belongs to the user running the test reads 7755.
    QStringList lines;
    // Hidden and System bring in dot files, sockets and links whose target is gone. Links to
    // folders are listed but not followed, so the walk stays under the root.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir base(root);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        QString line = base.relativeFilePath(info.filePath()) + QStringLiteral(" %1 ").arg(int(info.permissions()), 0, 16);
        // Links are asked for first, because isDir() follows a link: one to a folder would
        // otherwise be noted as a plain folder and its target lost.
        if (info.isSymLink()) {
            line += QStringLiteral("-> ") + info.symLinkTarget();
        } else if (info.isDir()) {
            line += QStringLiteral("dir");
        } else {
            QFile f(info.filePath());
            line += f.open(QIODevice::ReadOnly)
                        ? QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex())
                        : QStringLiteral("unreadable");
        }
        lines << line;
    }
    // The iterator promises no order. Sorted, two snapshots of an unchanged tree are equal as
    // lists.
    lines.sort();
    return lines;
}

// A missing file and an empty one both give an empty array. Before two results are compared, one
// side must be known to hold something, or two missing files would count as equal.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Qt Test runs initTestCase() first and skips the other tests if it fails, so these may rely on
// the package being built and unpacked. They share that one tree and only read it or run programs
// from it; what they write goes to other folders.
class tst_package : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void contents_data();
    void contents();
    void dependencies();
    void validators();
    void commandLine_data();
    void commandLine();
    void installedProgramKeepsFilesInTheUsersFolder();
    void loggerUnitsVerify_data();
    void loggerUnitsVerify();
    void loggerChecksTheShippedExample();
    void loggerLoadsItsMetricsModule();
    void loggerLoadsItsNetworkModule();
    void programsAreHardened_data();
    void programsAreHardened();

private:
    // Holds the package, the unpacked tree and the tests' homes and unit copies; it is removed
    // with the test object.
    QTemporaryDir m_work;
    QString m_deb;
    // No slash at the end: paths are added with one.
    QString m_root;
    // Ends in a slash, so a program's name is appended directly.
    QString m_bin;
};

// Builds the package into the temporary folder, works out the file name it must have, and unpacks
// it. The members set here are the input of the other tests.
void tst_package::initTestCase()
{
    QVERIFY(m_work.isValid());
    const QString packages = m_work.filePath(QStringLiteral("packages"));
    // The packaging tool and the build folder are fixed when the test is compiled. Packaging gets
    // five minutes in place of the usual two.
    const Run cpack = run(QStringLiteral(TQ_CPACK),
                          {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
                           QStringLiteral(TQ_BUILD_DIR "/CPackConfig.cmake"), QStringLiteral("-B"), packages},
                          QProcessEnvironment::systemEnvironment(), 300000);
    QVERIFY2(cpack.exitCode == 0, qPrintable(cpack.out + cpack.err));

    const Run arch = run(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")});
    QCOMPARE(arch.exitCode, 0);
    // The name is put together, not searched for, so a wrong version or architecture in it fails
    // here. Version 1.0 on amd64 must give tq7140k_1.0_amd64.deb; dpkg's answer ends in a line
    // break, hence trimmed().
    m_deb = QDir(packages).filePath(QStringLiteral("tq7140k_%1_%2.deb").arg(QStringLiteral(TQ_VERSION), arch.out.trimmed()));
    // On failure the message lists what CPack did leave in the folder.
    QVERIFY2(QFileInfo(m_deb).isFile(), qPrintable(QDir(packages).entryList().join(QLatin1Char(' '))));

    m_root = m_work.filePath(QStringLiteral("root"));
    // Extracting with -x only copies the files out: no maintainer script runs, the package
    // database is untouched and no root rights are needed.
    const Run unpack = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), m_deb, m_root});
    QVERIFY2(unpack.exitCode == 0, qPrintable(unpack.err));
    m_bin = m_root + QStringLiteral("/usr/bin/");
    qInfo("package %s: %lld bytes", qPrintable(QFileInfo(m_deb).fileName()), QFileInfo(m_deb).size());
}

// Paths are relative to the unpacked root and start without a slash. contents() adds the slash and
// counts path sections from the front, so a leading one here would shift its icon size check.
void tst_package::contents_data()
{
    QTest::addColumn<QString>("path");
    for (const char *path : {"usr/bin/tq7140k", "usr/bin/tq7140k-sim", "usr/share/tq7140k/ModSet.set",
                             "usr/share/applications/tq7140k.desktop",
                             "usr/share/metainfo/io.github.tq7140k.tq7140k.metainfo.xml",
                             "usr/share/icons/hicolor/scalable/apps/tq7140k.svg",
                             "usr/share/icons/hicolor/48x48/apps/tq7140k.png",
                             "usr/share/icons/hicolor/256x256/apps/tq7140k.png", "usr/share/man/man1/tq7140k.1.gz",
                             "usr/share/man/man1/tq7140k-sim.1.gz", "usr/share/doc/tq7140k/copyright",
                             "usr/share/doc/tq7140k/changelog.gz", "usr/bin/tq7140k-logger",
                             "usr/share/man/man1/tq7140k-logger.1.gz", "lib/systemd/system/tq7140k-logger.service",
                             "lib/systemd/system/tq7140k-logger@.service",
                             "usr/lib/systemd/user/tq7140k-logger.service",
                             "usr/share/doc/tq7140k/logger.conf.example"})
        QTest::newRow(path) << QString::fromLatin1(path);
    // The metrics endpoint's server, a module the logger loads when [metrics] is on.
    QTest::newRow("the metrics module") << QStringLiteral("usr/" TQ_INSTALL_LIBDIR "/tq7140k/plugins/tq7140k-logger-metrics.so");
    // The network transports, a module the logger loads for a line behind a serial server.
    QTest::newRow("the network module") << QStringLiteral("usr/" TQ_INSTALL_LIBDIR "/tq7140k/plugins/tq7140k-network.so");
}

void tst_package::contents()
{
    QFETCH(QString, path);
    const QFileInfo info(m_root + QLatin1Char('/') + path);
    // An empty file fails too, so a placeholder installed by mistake does not pass.
    QVERIFY2(info.isFile() && info.size() > 0, qPrintable(path));
    if (path.endsWith(QLatin1String(".png"))) {
        // Counted from 0, section 4 of usr/share/icons/hicolor/48x48/apps/tq7140k.png is 48x48. An
        // image that cannot be decoded measures 0x0 and fails the same comparison.
        const QString size = path.section(QLatin1Char('/'), 4, 4);
        const QImage icon(info.filePath());
        QCOMPARE(QStringLiteral("%1x%2").arg(icon.width()).arg(icon.height()), size);
    }
    if (path.endsWith(QLatin1String("ModSet.set")))
        QCOMPARE(readAll(info.filePath()), readAll(QStringLiteral(TQ_SOURCE_DIR "/app/ModSet.set")));
}

// Reads the Depends field from the built package and looks for whole names in it. A name must
// start the field or follow a comma, and end at a space, a comma or the end: "libc6 (>= 2.34)"
// counts as libc6, "libc6-dev" does not. Names are escaped because of the plus signs in
// libstdc++6.
void tst_package::dependencies()
{
    const Run depends = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), m_deb, QStringLiteral("Depends")});
    QCOMPARE(depends.exitCode, 0);
    qInfo("Depends: %s", qPrintable(depends.out.trimmed()));
    // The libraries come from the binaries themselves; the font from us.
    for (const char *package : {"libc6", "libqt6core6", "libqt6gui6", "libqt6widgets6", "libqt6serialport6",
                                "libstdc++6", "fonts-noto-cjk", "libmosquitto1", "libqt6network6"})
        QVERIFY2(depends.out.contains(QRegularExpression(QStringLiteral("(^|, )%1( |,|$)").arg(QRegularExpression::escape(QLatin1String(package))))),
                 qPrintable(QLatin1String(package) + QStringLiteral(" missing from ") + depends.out));
}

// Hands the unpacked files and the package to the usual Debian and desktop checkers. These must be
// installed: one that cannot be started gives -1 and fails the test.
void tst_package::validators()
{
    const Run desktop = run(QStringLiteral("desktop-file-validate"),
                            {m_root + QStringLiteral("/usr/share/applications/tq7140k.desktop")});
    // The validator prints warnings and still exits with 0, so its output has to be empty as well.
    QVERIFY2(desktop.exitCode == 0 && desktop.out.trimmed().isEmpty(), qPrintable(desktop.out + desktop.err));

    // With --no-net the links in the metainfo are not fetched, and the result does not depend on
    // the network.
    const Run metainfo = run(QStringLiteral("appstreamcli"),
                             {QStringLiteral("validate"), QStringLiteral("--no-net"), QStringLiteral("--pedantic"),
                              m_root + QStringLiteral("/usr/share/metainfo/io.github.tq7140k.tq7140k.metainfo.xml")});
    QVERIFY2(metainfo.exitCode == 0, qPrintable(metainfo.out + metainfo.err));

    // The metainfo together with the desktop entry and icons it points to.
    const Run tree = run(QStringLiteral("appstreamcli"), {QStringLiteral("validate-tree"), QStringLiteral("--no-net"), m_root});
    QVERIFY2(tree.exitCode == 0, qPrintable(tree.out + tree.err));

    // Warnings fail the test as errors do. Tags below that level only show in the output, which is
    // logged even when the check passes.
    const Run lintian = run(QStringLiteral("lintian"), {QStringLiteral("--fail-on"), QStringLiteral("error,warning"), m_deb});
    qInfo("lintian: %s", qPrintable(lintian.out.trimmed()));
    QVERIFY2(lintian.exitCode == 0, qPrintable(lintian.out + lintian.err));
}

void tst_package::commandLine_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("expected");
    // Taken from the build, so a program left over from another version fails its row.
    const QString version = QStringLiteral(TQ_VERSION);
    QTest::newRow("tq7140k --version") << "tq7140k" << "--version" << QStringLiteral("tq7140k %1").arg(version);
    QTest::newRow("tq7140k-sim --version") << "tq7140k-sim" << "--version"
                                           << QStringLiteral("tq7140k-sim %1").arg(version);
    // The help has to show the folder with a literal tilde, not the home of whoever runs it.
    QTest::newRow("tq7140k --help") << "tq7140k" << "--help" << "~/.local/share/tq7140k";
    QTest::newRow("tq7140k --help, testing") << "tq7140k" << "--help" << "For testing only";
    QTest::newRow("tq7140k-sim --help") << "tq7140k-sim" << "--help" << "~/.local/share/tq7140k";
    QTest::newRow("tq7140k-sim --help, stations") << "tq7140k-sim" << "--help" << "--stations";
    QTest::newRow("tq7140k-logger --version") << "tq7140k-logger" << "--version"
                                              << QStringLiteral("tq7140k-logger %1").arg(version);
    QTest::newRow("tq7140k-logger --help") << "tq7140k-logger" << "--help" << "logger.conf.example";
}

void tst_package::commandLine()
{
    QFETCH(QString, program);
    QFETCH(QString, option);
    QFETCH(QString, expected);
    // Text only: this must work where there is no display at all.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM goes too: an inherited "offscreen" would let a program that sets up a GUI
    // pass without a display.
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QString::fromLatin1(name));
    const Run r = run(m_bin + program, {option}, env);
    QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
    // Only standard output is searched; the text printed as an error message does not count.
    QVERIFY2(r.out.contains(expected), qPrintable(r.out));
}

// Takes a snapshot of the unpacked tree, runs the simulator and the program together with a home
// of their own, then checks that the files they made are in the per-user folder and the tree is as
// before.
void tst_package::installedProgramKeepsFilesInTheUsersFolder()
{
    const QStringList before = Snapshot(m_root);
    // Two empty snapshots would be equal as well, so the first must be seen to hold a real tree.
    QVERIFY(before.size() > 10);

    const QString home = m_work.filePath(QStringLiteral("home"));
    const QString runtime = m_work.filePath(QStringLiteral("runtime"));
    QVERIFY(QDir().mkpath(home) && QDir().mkpath(runtime));
    // The runtime folder has to belong to the user alone, mode 0700; Qt warns about one with other
    // permissions.
    QFile(runtime).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    // The XDG variables take precedence over HOME. Inherited from the session, they would send the
    // files into the real user's folders.
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/.local/state"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const QString userFolder = home + QStringLiteral("/.local/share/tq7140k");

    // The unpacked simulator puts its port where the unpacked program looks:
    // the per-user folder, which this first start creates.
    QProcess sim;
    sim.setProcessEnvironment(env);
    // One stream for both channels, so that a failure can show the simulator's messages in the
    // order they came.
    sim.setProcessChannelMode(QProcess::MergedChannels);
    sim.start(m_bin + QStringLiteral("tq7140k-sim"), {QStringLiteral("--port"), QStringLiteral("4")});
    QVERIFY2(sim.waitForStarted(30000), qPrintable(sim.errorString()));
    const QString link = userFolder + QStringLiteral("/ports/COM4");
    // The wait also ends when the simulator exits. A failed start is then told at once by the next
    // check, with its output, and not after a minute.
    QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo(link).isSymLink() || sim.state() == QProcess::NotRunning,
                              "simulator link", 60000);
    QVERIFY2(QFileInfo(link).isSymLink(), sim.readAll().constData());

    // Only the simulator has run so far, so the ModSet.set compared below is the copy that its
    // start put there.
    const QByteArray shipped = readAll(m_root + QStringLiteral("/usr/share/tq7140k/ModSet.set"));
    QVERIFY(!shipped.isEmpty());
    QCOMPARE(readAll(userFolder + QStringLiteral("/ModSet.set")), shipped);

    // One logged run of the unpacked program against it.
    const Run app = run(m_bin + QStringLiteral("tq7140k"), {QStringLiteral("--test-log"), QStringLiteral("8")}, env);
    // Stopped before the program's result is looked at, so a failed check below leaves no
    // simulator running. Waiting for its end also completes its output before it is read.
    sim.terminate();
    QVERIFY(sim.waitForFinished(30000));
    const QString simOutput = QString::fromLocal8Bit(sim.readAll());
    QVERIFY2(app.exitCode == 0, qPrintable(app.out + app.err));
    // An exit code of 0 is not enough: a message under the program's own name on the error channel
    // fails too.
    QVERIFY2(!app.err.contains(QLatin1String("tq7140k:")), qPrintable(app.err));

    // Log lines end in CR LF; the empty piece after the last one is dropped.
    const QStringList log = QString::fromLocal8Bit(readAll(userFolder + QStringLiteral("/dataGet.txt")))
                                .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // Without this an empty log would pass, as the loop below would have nothing to check.
    QVERIFY2(!log.isEmpty(), qPrintable(simOutput));
    // Eight channels: the station and length came from the copied ModSet.set.
    for (const QString &line : log)
        QVERIFY2(line.contains(QRegularExpression(QStringLiteral("   1#:-?\\d+\\.\\d 2#:-?\\d+\\.\\d .*8#:-?\\d+\\.\\d "))), qPrintable(line));
    // The program has run in between and must have left the settings as they were copied.
    QCOMPARE(readAll(userFolder + QStringLiteral("/ModSet.set")), shipped);

    // Everything the two programs wrote is in the per-user folder.
    QCOMPARE(QDir(userFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
             (QStringList{QStringLiteral("ModSet.set"), QStringLiteral("dataGet.txt"), QStringLiteral("ports")}));
    QCOMPARE(Snapshot(m_root), before);
}

void tst_package::loggerUnitsVerify_data()
{
    QTest::addColumn<QString>("unit");
    QTest::addColumn<bool>("user");
    QTest::addColumn<QString>("instance"); // the name the unit is verified under
    QTest::newRow("system") << QStringLiteral("lib/systemd/system/tq7140k-logger.service") << false
                            << QStringLiteral("tq7140k-logger.service");
    // A second line is one instance of the template: its own configuration and folder.
    QTest::newRow("system, one more line") << QStringLiteral("lib/systemd/system/tq7140k-logger@.service") << false
                                           << QStringLiteral("tq7140k-logger@line2.service");
    QTest::newRow("user") << QStringLiteral("usr/lib/systemd/user/tq7140k-logger.service") << true
                          << QStringLiteral("tq7140k-logger.service");
}

// Copies the shipped unit under the name it is to run as, with the program's path changed to the
// unpacked one, and lets systemd-analyze judge the copy. The settings that matter to the logger
// are then looked up in the text.
void tst_package::loggerUnitsVerify()
{
    QFETCH(QString, unit);
    QFETCH(bool, user);
    QFETCH(QString, instance);
    // The unit as shipped, its program taken from the unpacked package.
    QByteArray text = readAll(m_root + QLatin1Char('/') + unit);
    // Also guards the replacement below, which would do nothing without a word if the path were
    // written differently.
    QVERIFY(text.contains("ExecStart=/usr/bin/tq7140k-logger"));
    QVERIFY(text.contains("Type=notify"));
    QVERIFY(text.contains("WatchdogSec="));
    // systemd-analyze looks for the program named in ExecStart, and the package is only unpacked,
    // not installed under /usr/bin.
    text.replace("/usr/bin/tq7140k-logger", QFile::encodeName(m_bin + QStringLiteral("tq7140k-logger")));
    // The system unit and the user unit have the same file name, so each kind gets a folder of its
    // own.
    const QString dir = m_work.filePath(user ? QStringLiteral("units/user") : QStringLiteral("units/system"));
    QVERIFY(QDir().mkpath(dir));
    const QString file = dir + QLatin1Char('/') + instance;
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(text);
    // Closed here so that the text is on disk before another process reads it.
    out.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString runtime = m_work.filePath(QStringLiteral("units/runtime"));
    QDir().mkpath(runtime);
    QFile(runtime).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // The manual pages named in the unit are not installed on the test machine, so looking them up
    // is turned off.
    QStringList args{QStringLiteral("verify"), QStringLiteral("--man=no")};
    if (user)
        args << QStringLiteral("--user");
    const Run verify = run(QStringLiteral("systemd-analyze"), args << file, env);
    // Unknown or misspelt settings are only warned about with exit code 0, so the error channel
    // must be empty.
    QVERIFY2(verify.exitCode == 0 && verify.err.trimmed().isEmpty(), qPrintable(verify.out + verify.err));
    if (instance.contains(QLatin1Char('@'))) {
        // Both the configuration and the state folder must carry the instance's name, or two lines
        // would share them.
        QVERIFY(text.contains("--config /etc/tq7140k/%i.conf"));
        QVERIFY(text.contains("StateDirectory=tq7140k-%i\n"));
    }
    if (!user) {
        // A dynamic user belongs to no group by itself; dialout is the group that may open serial
        // ports on Debian.
        QVERIFY(text.contains("DynamicUser=yes"));
        QVERIFY(text.contains("SupplementaryGroups=dialout"));
    } else {
        // Sandboxed as far as a user's manager can: the data folder is the one writable place in the home.
        QVERIFY(text.contains("ProtectHome=read-only"));
        // The leading minus lets the unit start while the folder does not exist yet; without it
        // systemd would refuse to set up the sandbox.
        QVERIFY(text.contains("ReadWritePaths=-%h/.local/share/tq7140k"));
    }
    // Offline, the file itself is rated, and no running service manager is asked about an
    // installed unit.
    QStringList securityArgs{QStringLiteral("security"), QStringLiteral("--offline=true")};
    if (user)
        securityArgs << QStringLiteral("--user");
    const Run security = run(QStringLiteral("systemd-analyze"), securityArgs << file, env);
    // The verdict is the last line. The output ends in a line break, so the last piece of the
    // split is empty and the last two pieces together, trimmed, are that line.
    const QString exposure = (security.out + security.err).section(QLatin1Char('\n'), -2).trimmed();
    qInfo("systemd-analyze security: %s", qPrintable(exposure));
    QVERIFY2(exposure.contains(QLatin1String("OK")), qPrintable(security.out + security.err));
}

// A user starts from this example, so it must pass the logger's own check as shipped. The output
// must also name its module with the station and the MQTT topic, which shows that the values were
// read.
void tst_package::loggerChecksTheShippedExample()
{
    QTemporaryDir data;
    const Run check = run(m_bin + QStringLiteral("tq7140k-logger"),
                          {QStringLiteral("--check"), QStringLiteral("--data"), data.path(), QStringLiteral("--config"),
                           m_root + QStringLiteral("/usr/share/doc/tq7140k/logger.conf.example")});
    QVERIFY2(check.exitCode == 0, qPrintable(check.out + check.err));
    QVERIFY2(check.out.contains(QStringLiteral("模块 oven：站号 2")), qPrintable(check.out));
    QVERIFY(check.out.contains(QStringLiteral("tq7140k/oven/state")));
}

// The unpacked logger finds its metrics module where the package put it and serves.
void tst_package::loggerLoadsItsMetricsModule()
{
    QTemporaryDir data;
    const QString conf = data.filePath(QStringLiteral("logger.conf"));
    QFile file(conf);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A port that is not there: the logger waits for it and serves the metrics meanwhile.
    // Any port: taken by another program, the logger says it cannot listen, which it says only once it has the module.
    file.write(QStringLiteral("[bus]\nport=%1\n[module/oven]\nstation=2\n[metrics]\nlisten=127.0.0.1:%2\n")
                   .arg(data.filePath(QStringLiteral("no-such-port")))
                   .arg(40000 + QCoreApplication::applicationPid() % 20000)
                   .toUtf8());
    file.close();
    QProcess logger;
    logger.start(m_bin + QStringLiteral("tq7140k-logger"), {QStringLiteral("--config"), conf, QStringLiteral("--data"), data.path()});
    QVERIFY(logger.waitForStarted(30000));
    QByteArray err;
    // Reading empties the channel, so each round adds to err and then searches all of it. An early
    // exit of the logger ends the wait as well.
    QTRY_VERIFY_WITH_TIMEOUT((err += logger.readAllStandardError(), err.contains("指标服务") || logger.state() != QProcess::Running),
                             60000);
    logger.terminate();
    logger.waitForFinished(30000);
    // What was written between the last round and the exit is still in the channel and belongs to
    // the checks below.
    err += logger.readAllStandardError();
    QVERIFY2(err.contains("指标服务：http://127.0.0.1:") || err.contains("指标服务无法在"), err.constData());
    QVERIFY2(!err.contains("没有找到或无法载入"), err.constData());
}

// The unpacked logger finds its network transports where the package put
// them: a line behind a serial server that is not there is tried, and told
// as unreachable, not as a module missing (stripped, the program must still
// give the module its Transport).
void tst_package::loggerLoadsItsNetworkModule()
{
    QTemporaryDir data;
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    // Asked before close(), since a server that no longer listens reports port 0.
    const quint16 port = closed.serverPort();
    closed.close(); // nothing listens there now: the connection is refused
    const QString conf = data.filePath(QStringLiteral("logger.conf"));
    QFile file(conf);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("[bus]\nport=rtu-tcp://127.0.0.1:%1\n[module/oven]\nstation=2\n").arg(port).toUtf8());
    file.close();

    // The check alone must accept the configuration although nothing answers at the address, and
    // must not report the module as missing.
    const Run check = run(m_bin + QStringLiteral("tq7140k-logger"),
                          {QStringLiteral("--check"), QStringLiteral("--data"), data.path(), QStringLiteral("--config"), conf});
    QVERIFY2(check.exitCode == 0, qPrintable(check.out + check.err));
    QVERIFY2(!(check.out + check.err).contains(QStringLiteral("没有找到或无法载入")), qPrintable(check.out + check.err));

    QProcess logger;
    logger.start(m_bin + QStringLiteral("tq7140k-logger"), {QStringLiteral("--config"), conf, QStringLiteral("--data"), data.path()});
    QVERIFY(logger.waitForStarted(30000));
    QByteArray err;
    // The general message for a port that cannot be opened ends the wait too, but does not pass
    // below: a wrong message fails at once instead of after a minute.
    QTRY_VERIFY_WITH_TIMEOUT((err += logger.readAllStandardError(),
                              err.contains("无法连接网络端口") || err.contains("无法打开") || logger.state() != QProcess::Running),
                             60000);
    logger.terminate();
    logger.waitForFinished(30000);
    err += logger.readAllStandardError();
    QVERIFY2(err.contains("无法连接网络端口"), err.constData());
    QVERIFY2(!err.contains("没有找到或无法载入"), err.constData());
}

void tst_package::programsAreHardened_data()
{
    QTest::addColumn<QString>("program");
    for (const char *program : {"tq7140k", "tq7140k-sim", "tq7140k-logger"})
        QTest::newRow(program) << QString::fromLatin1(program);
}

// Reads the program headers, the dynamic section and the dynamic symbols in one call and looks for
// the traces the build flags leave there. -W keeps long lines whole, so a searched word is not cut
// off.
void tst_package::programsAreHardened()
{
#ifndef TQ_HARDENED
    // Without the flags the traces cannot be expected; the rows then show as skipped, not as
    // passed.
    QSKIP("built without the hardening flags");
#else
    QFETCH(QString, program);
    const Run headers = run(QStringLiteral("readelf"), {QStringLiteral("-W"), QStringLiteral("-l"), QStringLiteral("-d"),
                                                         QStringLiteral("--dyn-syms"), m_bin + program});
    QCOMPARE(headers.exitCode, 0);
    QVERIFY2(headers.out.contains(QLatin1String("GNU_RELRO")), "no RELRO");
    // The dot does not match a line break, so both words must stand in the same entry of the
    // dynamic section.
    QVERIFY2(headers.out.contains(QRegularExpression(QStringLiteral("FLAGS.*BIND_NOW"))), "no -z now");
    // A program imports this symbol when at least one of its functions has a stack guard; it does
    // not show that all of them do.
    QVERIFY2(headers.out.contains(QLatin1String("__stack_chk_fail")), "no stack protector");
    QVERIFY2(headers.out.contains(QRegularExpression(QStringLiteral("__\\w+_chk"))), "no fortified functions");
    // Versions of readelf word the file type differently, so the PIE flag of the dynamic section
    // is accepted in its place.
    QVERIFY2(headers.out.contains(QLatin1String("DYN (Position-Independent Executable")) || headers.out.contains(QLatin1String("PIE")),
             "not position independent");
#endif
}

// No GUI application is created, so the tests run without a display; loading the icons as QImage
// needs none.
QTEST_GUILESS_MAIN(tst_package)
#include "tst_package.moc"
