// tq7140k-sim: the TQ7140K on a pseudo-terminal, linked as <dir>/ports/COM<n>,
// with an operator's console on standard input; with --tcp and --modbus-tcp
// also on 127.0.0.1 (RTU over TCP, Modbus TCP).

#include "Version.h"
#include "app/DataFolder.h"
#include "link/PortMap.h"
#include "sim/NetModule.h"
#include "sim/PtyModule.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QSocketNotifier>
#include <QStringList>

#include <csignal>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The read end [0] is watched by a notifier in main, the write end [1] belongs to onSignal. The
// pair is global because a signal handler is passed nothing but the signal number; both stay -1
// until main opens the pipe.
int g_signalPipe[2] = {-1, -1};

// Runs at an arbitrary point of the program, so it does nothing but write(), which is
// async-signal-safe; Qt calls, allocation and stdio are not. The byte wakes the event loop, which
// quits in the normal way and lets main remove the link.
void onSignal(int)
{
    const char byte = 1;
    // The result is dropped on purpose. The pipe is non-blocking, so a full one makes write() fail
    // instead of hanging the handler, and the bytes already in it wake the loop just as well.
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

// Flushes after each line, because stdout is block buffered when it goes to a pipe or a file, and
// a script waiting for a line would otherwise see it late.
void say(const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void log(const char *direction, const QByteArray &bytes)
{
    // The arg() with several strings fills all places in one pass, so a percent sign inside one
    // text is not taken for a place of the next.
    say(QStringLiteral("%1 %2 %3")
            .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")), QLatin1String(direction),
                 sim::HexText(bytes)));
}

const char kHelp[] =
    "commands:\n"
    "  show                  state of every channel, station, fault\n"
    "  r <ch> <ohms>         connect a resistor to channel 1..8\n"
    "  t <ch> <celsius>      connect a PT100 at that temperature\n"
    "  open <ch>             nothing connected\n"
    "  station <n>           station address 1..255\n"
    "  baud <n>|any          the module's own baud rate; at another rate it stays silent\n"
    "  fault none|noreply|late <ms>|badcrc|extra <n>|short <n>|garbage <n>|busy|vanish|back\n"
    "  reset                 coefficients back to slope 100000, offset 50000\n"
    "  noise on|off          a count or two of noise on the raw counts\n"
    "calibration bench:\n"
    "  rall <ohms>           the same resistor on every channel\n"
    "  stage <ch> <zero> <ohms/count>  one channel's input stage\n"
    "  stage random <seed>   every input stage drawn from a seed (the same seed, the same module)\n"
    "  error <celsius>       coefficients fitted, then every channel reads that much high\n"
    "  use <station>         with --stations: the commands after it act on that module\n"
    "  help, quit";

// "9600" and the other rates a module can be set to; "any" (0) answers at every rate.
std::optional<int> BaudRate(const QString &text)
{
    // 0 is a valid result here and means every rate, so callers test the optional itself and not
    // the number in it. The word is matched as typed: "ANY" is refused.
    if (text == QLatin1String("any"))
        return 0;
    bool ok = false;
    const int baud = text.toInt(&ok);
    // The number must be one of the list, not merely a number: 9600 comes back as 9600, while 9601
    // and text that is no number give nullopt.
    for (int known : {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200})
        if (ok && baud == known)
            return baud;
    return std::nullopt;
}

QString BaudText(int baud) { return baud > 0 ? QString::number(baud) : QStringLiteral("any"); }

// "2,5,9": the stations of --stations, each 1..255 and once; empty on bad text.
QList<int> StationList(const QString &text)
{
    QList<int> stations;
    for (const QString &part : text.split(QLatin1Char(','))) {
        bool ok = false;
        const int n = part.trimmed().toInt(&ok);
        // One bad part refuses the whole list: "2,5,2" fails on the duplicate, "2,,5" on the empty
        // part. Empty text splits into one empty part and fails too, so an empty result can only
        // mean bad text.
        if (!ok || n < 1 || n > 255 || stations.contains(n))
            return {};
        stations.append(n);
    }
    return stations;
}

// Several modules on the line: each gets other temperatures (channel k of
// station s has a PT100 at 20 + s + k/10 degrees), so their logs tell them apart.
void SetUpBus(sim::PtyModule &pty, const QList<int> &stations)
{
    // The first module already exists in the PtyModule, so it is renumbered and not added. That
    // comes first because addStation() refuses a taken number and has to compare with the final
    // one.
    pty.module().setStation(static_cast<std::uint8_t>(stations.first()));
    for (int i = 1; i < stations.size(); ++i)
        pty.addStation(static_cast<std::uint8_t>(stations[i]));
    // Station 2 gets 22.1 to 22.8 degrees on channels 1 to 8 and station 3 starts at 23.1, so no
    // two channels on the line share a temperature.
    for (sim::Module *m : pty.modules())
        for (int ch = 1; ch <= sim::kChannels; ++ch)
            m->setTemperature(ch, 20.0 + m->station() + ch / 10.0);
}

// Turns typed lines into calls on the PtyModule and on one selected module. It owns neither, so
// the PtyModule must outlive it. The selection is kept as a pointer and not as a station number,
// so it still holds after the module is given another station.
class Console {
public:
    explicit Console(sim::PtyModule &pty) : m_pty(pty), m_module(&pty.module()) {}

    // Most branches test the number of words along with the name, so a known command with too few
    // or too many words falls through to the last branch. Only the command word is lowercased;
    // arguments count as typed, so "noise ON" is not understood.
    void run(const QString &line)
    {
        const QStringList w = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (w.isEmpty())
            return;
        const QString cmd = w[0].toLower();
        // Taken once for the line. "use" changes the selection for the lines after it, not for the
        // one being run.
        sim::Module &m = current();
        if (cmd == QLatin1String("help") || cmd == QLatin1String("?")) {
            say(QString::fromLatin1(kHelp));
        } else if (cmd == QLatin1String("show")) {
            show();
        } else if (cmd == QLatin1String("quit") || cmd == QLatin1String("exit")) {
            // Only asks the event loop to end. Lines already read in the same block are still run
            // before main goes on to close the terminal.
            QCoreApplication::quit();
        } else if ((cmd == QLatin1String("r") || cmd == QLatin1String("t")) && w.size() == 3) {
            // channel() gives 0 for anything that is not a channel, which is why 0 is tested here
            // together with the failed number.
            const int ch = channel(w[1]);
            bool ok = false;
            const double value = w[2].toDouble(&ok);
            if (ch == 0 || !ok)
                return say(QStringLiteral("? %1 <channel 1..8> <number>").arg(cmd));
            if (cmd == QLatin1String("r"))
                m.setResistance(ch, value);
            else
                m.setTemperature(ch, value);
            showChannel(ch);
        } else if (cmd == QLatin1String("open") && w.size() == 2) {
            const int ch = channel(w[1]);
            if (ch == 0)
                return say(QStringLiteral("? open <channel 1..8>"));
            m.setOpen(ch);
            showChannel(ch);
        } else if (cmd == QLatin1String("station") && w.size() == 2) {
            bool ok = false;
            const int n = w[1].toInt(&ok);
            if (!ok || n < 1 || n > 255)
                return say(QStringLiteral("? station 1..255"));
            // Two modules with one address would both answer the same frame, so another module's
            // number is refused. The module's own present number passes. With 2,5,9 on the line
            // and 5 selected, 9 is refused and 7 is taken, after which "use 7" finds the module.
            if (const sim::Module *other = m_pty.station(static_cast<std::uint8_t>(n)); other && other != &m)
                return say(QStringLiteral("? station %1 is another module's on this line").arg(n));
            m.setStation(static_cast<std::uint8_t>(n));
            say(QStringLiteral("station %1").arg(n));
        } else if (cmd == QLatin1String("baud") && w.size() == 2) {
            const std::optional<int> baud = BaudRate(w[1]);
            if (!baud)
                return say(QStringLiteral("? baud 1200|2400|4800|9600|19200|38400|57600|115200|any"));
            m.setBaudRate(*baud);
            say(QStringLiteral("baud %1").arg(BaudText(*baud)));
        } else if (cmd == QLatin1String("fault") && w.size() >= 2) {
            // The words are put together again because ParseFault() reads the kind and its number
            // from one text, such as "late 300".
            fault(QStringList(w.mid(1)).join(QLatin1Char(' ')));
        } else if (cmd == QLatin1String("reset") && w.size() == 1) {
            m.resetCoefficients();
            say(QStringLiteral("coefficients reset"));
        } else if (cmd == QLatin1String("noise") && w.size() == 2
                   && (w[1] == QLatin1String("on") || w[1] == QLatin1String("off"))) {
            m.setNoise(w[1] == QLatin1String("on"));
            say(QStringLiteral("noise %1").arg(w[1]));
        } else if (cmd == QLatin1String("use") && w.size() == 2) {
            use(w[1]);
        } else if (bench(cmd, w)) {
            // said what it did
        } else {
            say(QStringLiteral("? unknown command (help lists them): %1").arg(line.trimmed()));
        }
    }

    void show()
    {
        sim::Module &m = current();
        // Line rate, module rate, station, fault and noise are those of the selected module, but
        // the two counters belong to the terminal and cover every station on it.
        say(QStringLiteral("%1 -> %2 (line %3, module %4), station %5, fault %6, noise %7, %8 requests, %9 replies")
                .arg(m_pty.linkPath(), m_pty.isRunning() ? m_pty.devicePath() : QStringLiteral("vanished"))
                .arg(m.assembler().baudRate())
                .arg(BaudText(m.baudRate()))
                .arg(m.station())
                .arg(sim::FaultText(m.fault()), m.noise() ? QStringLiteral("on") : QStringLiteral("off"))
                .arg(m_pty.requestsReceived())
                .arg(m_pty.repliesSent()));
        for (int ch = 1; ch <= sim::kChannels; ++ch)
            showChannel(ch);
    }

private:
    // The calibration bench's commands; false when `cmd` is none of them.
    bool bench(const QString &cmd, const QStringList &w)
    {
        sim::Module &m = current();
        bool ok = false;
        // A bench command with bad values prints its usage and still returns true; with false,
        // run() would call it unknown as well.
        if (cmd == QLatin1String("rall") && w.size() == 2) {
            const double ohms = w[1].toDouble(&ok);
            if (!ok) {
                say(QStringLiteral("? rall <ohms>"));
                return true;
            }
            m.setAllResistances(ohms);
            for (int ch = 1; ch <= sim::kChannels; ++ch)
                showChannel(ch);
        } else if (cmd == QLatin1String("stage") && w.size() == 3 && w[1] == QLatin1String("random")) {
            // toUInt() fails on a negative number and on one above 4294967295, so a seed is never
            // wrapped into another one without notice.
            const quint32 seed = w[2].toUInt(&ok);
            if (!ok) {
                say(QStringLiteral("? stage random <seed 0..4294967295>"));
                return true;
            }
            m.randomizeInputStages(seed);
            showStages();
        } else if (cmd == QLatin1String("stage") && w.size() == 4) {
            const int ch = channel(w[1]);
            bool okGain = false;
            const double zero = w[2].toDouble(&ok);
            const double gain = w[3].toDouble(&okGain);
            // The zero may be negative, but the ohms per count must be above 0, since more
            // resistance has to mean more counts.
            if (ch == 0 || !ok || !okGain || gain <= 0) {
                say(QStringLiteral("? stage <channel 1..8> <zero ohms> <ohms per count>"));
                return true;
            }
            m.setInputStage(ch, zero, gain);
            showStages();
        } else if (cmd == QLatin1String("error") && w.size() == 2) {
            const double celsius = w[1].toDouble(&ok);
            // Both ends are allowed: 50 passes and 50.1 is refused. A negative value makes the
            // channels read low. As the error is put into the coefficients, "reset" takes it away
            // again.
            if (!ok || celsius < -50 || celsius > 50) {
                say(QStringLiteral("? error <celsius -50..50>"));
                return true;
            }
            m.setReadingError(celsius);
            for (int ch = 1; ch <= sim::kChannels; ++ch)
                showChannel(ch);
        } else {
            return false;
        }
        return true;
    }

    void showStages()
    {
        sim::Module &m = current();
        for (int ch = 1; ch <= sim::kChannels; ++ch)
            say(QStringLiteral("ch%1: input stage zero %2 ohm, %3 ohm per count")
                    .arg(ch)
                    .arg(m.zeroOhms(ch), 0, 'f', 4)
                    .arg(m.gainOhmsPerCount(ch), 0, 'f', 7));
    }

    // Never null: the constructor selects the first module, and use() changes the selection only
    // to a module it has found.
    sim::Module &current() { return *m_module; }

    void use(const QString &text)
    {
        bool ok = false;
        const int n = text.toInt(&ok);
        // The range is checked before the cast, because the cast keeps only the low eight bits:
        // 258 would become 2 and select the wrong module.
        sim::Module *m = ok && n >= 1 && n <= 255 ? m_pty.station(static_cast<std::uint8_t>(n)) : nullptr;
        // The list is read from the modules themselves and not from the command line, because
        // "station" may have renumbered one since the start.
        if (!m) {
            QStringList known;
            for (sim::Module *each : m_pty.modules())
                known << QString::number(each->station());
            return say(QStringLiteral("? use <station>: %1").arg(known.join(QLatin1Char(','))));
        }
        m_module = m;
        say(QStringLiteral("commands act on station %1").arg(n));
    }

    static int channel(const QString &text)
    {
        // Channels count from 1, which leaves 0 free to mean bad text or a number out of range.
        bool ok = false;
        const int ch = text.toInt(&ok);
        return ok && ch >= 1 && ch <= sim::kChannels ? ch : 0;
    }

    void showChannel(int ch)
    {
        sim::Module &m = current();
        // The count is read once and the temperature worked out from that same count. With noise
        // on, a second reading could differ, and the printed raw value would not belong to the
        // printed temperature.
        const std::uint16_t raw = m.rawCount(ch);
        const std::uint16_t word = m.temperatureWordFor(ch, raw);
        const QString input = m.isOpen(ch) ? QStringLiteral("open")
                                           : QStringLiteral("%1 ohm").arg(m.resistance(ch), 0, 'f', 3);
        // The temperature a PT100 of this resistance would have, to set beside what the module
        // reads with its coefficients. It is left out for an open input and where the conversion
        // gives none.
        const std::optional<double> actual = m.isOpen(ch) ? std::nullopt : sim::Pt100Celsius(m.resistance(ch));
        // The word is a signed number of tenths: 65286 is -250 and prints as -25.0. The mark for
        // no temperature must be tested before the cast, or 65535 would turn into -1 and print as
        // -0.1.
        const QString reads = word == sim::kNoTemperature
                                  ? QStringLiteral("65535 (none)")
                                  : QStringLiteral("%1 C").arg(static_cast<std::int16_t>(word) / 10.0, 0, 'f', 1);
        say(QStringLiteral("ch%1: %2%3, raw %4, slope %5, offset %6, reads %7")
                .arg(ch)
                .arg(input, actual ? QStringLiteral(" (PT100 %1 C)").arg(*actual, 0, 'f', 2) : QString())
                .arg(raw)
                .arg(m.slope(ch))
                .arg(m.offset(ch))
                .arg(reads));
    }

    void fault(const QString &text)
    {
        // "vanish" and "back" are handled before ParseFault() because they act on the terminal and
        // so on every station at once. The other faults belong to the selected module alone.
        if (text == QLatin1String("vanish")) {
            m_pty.vanish();
            return say(QStringLiteral("vanished; %1 dangles until 'fault back'").arg(m_pty.linkPath()));
        }
        if (text == QLatin1String("back")) {
            // The terminal number behind the link may be another one than before, so the answer
            // prints the device path anew.
            if (!m_pty.reappear())
                return say(QStringLiteral("cannot come back: %1").arg(m_pty.errorString()));
            return say(QStringLiteral("back: %1 -> %2").arg(m_pty.linkPath(), m_pty.devicePath()));
        }
        const std::optional<sim::Fault> f = sim::ParseFault(text);
        if (!f)
            return say(QStringLiteral("? fault none|noreply|late <ms>|badcrc|extra <n>|short <n>|garbage <n>|busy|vanish|back"));
        current().setFault(*f);
        say(QStringLiteral("fault %1").arg(sim::FaultText(*f)));
    }

    sim::PtyModule &m_pty;
    sim::Module *m_module;
};

} // namespace

// Bad options end with code 2 before anything is created; a failure while setting up ends with 1.
// The signal handlers are in place before the link is made, so that SIGINT, SIGTERM and SIGHUP
// lead through the event loop to the cleanup at the end.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tq7140k-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TQ7140K_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("TQ7140K module simulator on a pseudo-terminal, linked as <dir>/ports/COM<n> where the program "
                       "tq7140k looks for its ports. Type 'help' on standard input for the console commands."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption dirOption(
        QStringLiteral("dir"),
        QStringLiteral("folder that gets ports/COM<n> (default: the folder of tq7140k's files: this program's own when "
                       "it holds a ModSet.set, otherwise ~/.local/share/tq7140k)"),
        QStringLiteral("dir"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("port number n (default 4)"),
                                        QStringLiteral("n"), QStringLiteral("4"));
    const QCommandLineOption portFileOption(QStringLiteral("port-file"),
                                            QStringLiteral("write the number of the port taken into this file"),
                                            QStringLiteral("file"));
    const QCommandLineOption stationOption(QStringLiteral("station"), QStringLiteral("station address (default 2)"),
                                           QStringLiteral("n"), QStringLiteral("2"));
    const QCommandLineOption stationsOption(
        QStringLiteral("stations"),
        QStringLiteral("several modules on the one line, e.g. 2,5,9, each with its own values and faults "
                       "(the console's 'use <station>' picks the one its commands act on)"),
        QStringLiteral("list"));
    const QCommandLineOption baudOption(QStringLiteral("baud"),
                                        QStringLiteral("the module's own baud rate; silent at any other (default: any)"),
                                        QStringLiteral("n"), QStringLiteral("any"));
    const QCommandLineOption tcpOption(
        QStringLiteral("tcp"),
        QStringLiteral("also answer RTU frames over TCP on 127.0.0.1:<port>, as a serial device server (rtu-tcp://)"),
        QStringLiteral("port"));
    const QCommandLineOption modbusTcpOption(
        QStringLiteral("modbus-tcp"),
        QStringLiteral("also answer Modbus TCP (MBAP) on 127.0.0.1:<port>, as a gateway (modbus-tcp://)"),
        QStringLiteral("port"));
    parser.addOptions({dirOption, portOption, portFileOption, stationOption, stationsOption, baudOption, tcpOption,
                       modbusTcpOption});
    // Ends the program by itself for --help, --version and options it does not know, so nothing
    // after this line runs then.
    parser.process(app);

    bool ok = false;
    const int wanted = parser.value(portOption).toInt(&ok);
    if (!ok || wanted < 1 || wanted > 255) {
        std::fprintf(stderr, "tq7140k-sim: --port takes 1..255\n");
        return 2;
    }
    const int station = parser.value(stationOption).toInt(&ok);
    if (!ok || station < 1 || station > 255) {
        std::fprintf(stderr, "tq7140k-sim: --station takes 1..255\n");
        return 2;
    }

    QList<int> stations{station};
    if (parser.isSet(stationsOption)) {
        stations = StationList(parser.value(stationsOption));
        // --station has a default and so always has a value; only isSet() tells whether it was
        // really given beside --stations.
        if (stations.isEmpty() || parser.isSet(stationOption)) {
            std::fprintf(stderr, "tq7140k-sim: --stations takes different stations 1..255, e.g. 2,5,9 "
                                 "(and no --station beside it)\n");
            return 2;
        }
    }

    const std::optional<int> baud = BaudRate(parser.value(baudOption));
    if (!baud) {
        std::fprintf(stderr, "tq7140k-sim: --baud takes 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200 or any\n");
        return 2;
    }

    // A TCP port 1..65535 for --tcp and --modbus-tcp; 0 when not given, -1 when wrong.
    const auto tcpPort = [&parser](const QCommandLineOption &option) {
        if (!parser.isSet(option))
            return 0;
        bool ok = false;
        const int n = parser.value(option).toInt(&ok);
        return ok && n >= 1 && n <= 65535 ? n : -1;
    };
    const int rtuTcpPort = tcpPort(tcpOption);
    const int modbusTcpPort = tcpPort(modbusTcpOption);
    // The ports are compared only when --tcp was given. Without that test both would be 0, count
    // as equal, and a start with neither option would be refused.
    if (rtuTcpPort < 0 || modbusTcpPort < 0 || (rtuTcpPort > 0 && rtuTcpPort == modbusTcpPort)) {
        std::fprintf(stderr, "tq7140k-sim: --tcp and --modbus-tcp take different ports 1..65535\n");
        return 2;
    }

    // Must come before the handlers are installed, which would otherwise write to descriptor -1.
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("tq7140k-sim: pipe");
        return 1;
    }
    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
    // A signal that arrives before app.exec() is not lost: its byte waits in the pipe, and the
    // program quits as soon as the loop starts.
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
    // A closed log pipe must not kill us before the link is removed.
    ::signal(SIGPIPE, SIG_IGN);

    QString dir = parser.value(dirOption);
    if (dir.isEmpty()) {
        const datafolder::DataFolder folder = datafolder::ForThisProgram();
        // A problem with the folder is only reported; the start goes on with the path that came
        // with it.
        if (!folder.problem.isEmpty())
            std::fprintf(stderr, "tq7140k-sim: %s\n", qPrintable(folder.problem));
        dir = folder.path;
    }

    // Never in a real adapter's place: adapters plugged in get their numbers
    // first, and a number something holds goes to the first free one.
    PortMap ports(dir);
    ports.Refresh();
    // From here on, port is the number really used and wanted only the one asked for. If 12 is
    // held and 3 is the first free number, the link is COM3 and the port file says 3.
    int port = wanted;
    if (const QString holder = ports.Holder(wanted); !holder.isEmpty()) {
        port = ports.FirstFree();
        if (port == 0) {
            std::fprintf(stderr, "tq7140k-sim: COM%d is taken by %s, and so is every other number\n", wanted,
                         qPrintable(holder));
            return 1;
        }
        say(QStringLiteral("tq7140k-sim: COM%1 is taken by %2; the simulator uses COM%3 instead.")
                .arg(wanted)
                .arg(holder)
                .arg(port));
    }

    // Constructing it opens nothing yet. Stations and rates are set before start(), so the first
    // request already meets the finished line.
    sim::PtyModule pty(dir, port);
    pty.module().setStation(static_cast<std::uint8_t>(station));
    if (stations.size() > 1)
        SetUpBus(pty, stations);
    // Comes after the stations are added, or the added ones would miss the rate. All start with
    // the same one; the console's "baud" later changes a single module.
    for (sim::Module *m : pty.modules())
        m->setBaudRate(*baud);
    if (!pty.start()) {
        std::fprintf(stderr, "tq7140k-sim: %s\n", qPrintable(pty.errorString()));
        return 1;
    }
    // Connecting after start() loses nothing, because bytes are handled in the event loop, which
    // is not running yet. Single arrows mark the terminal and double ones the network.
    QObject::connect(&pty, &sim::PtyModule::bytesReceived, [](const QByteArray &b) { log("<-", b); });
    QObject::connect(&pty, &sim::PtyModule::replySent, [](const QByteArray &b) { log("->", b); });
    QObject::connect(&pty, &sim::PtyModule::wrongBaudRate, [&pty](int lineBaud) {
        say(QStringLiteral("   (line at %1 baud, module at %2: noise, no reply)")
                .arg(lineBaud)
                .arg(pty.module().baudRate()));
    });
    QObject::connect(&pty, &sim::PtyModule::requestReceived, [&pty](const QByteArray &frame) {
        // The first byte of an RTU frame is the station. The cast is needed where char is signed:
        // station 200 would otherwise read as -56. The module is looked up for each frame, as the
        // console can renumber stations.
        const sim::Module *m = pty.station(static_cast<std::uint8_t>(frame[0]));
        // The CRC is tested first because in a damaged frame the station byte may be wrong too.
        // Address 0 is the Modbus broadcast, which is meant for every station, so it is not
        // reported as another's.
        if (!sim::CrcMatches(frame))
            say(QStringLiteral("   (bad CRC: no reply)"));
        else if (!m && frame[0] != 0)
            say(QStringLiteral("   (station %1, not ours: no reply)").arg(static_cast<std::uint8_t>(frame[0])));
        else if (m && m->fault().kind != sim::FaultKind::None)
            say(QStringLiteral("   (fault %1)").arg(sim::FaultText(m->fault())));
    });

    // The same modules, reached over the network as well.
    std::vector<std::unique_ptr<sim::NetModule>> servers;
    for (const auto &[tcp, framing, scheme] :
         {std::tuple{rtuTcpPort, sim::NetModule::Framing::Rtu, "rtu-tcp"},
          std::tuple{modbusTcpPort, sim::NetModule::Framing::Mbap, "modbus-tcp"}}) {
        if (tcp == 0)
            continue;
        auto server = std::make_unique<sim::NetModule>(pty, framing);
        // A port that cannot be opened ends the whole start. Returning is enough to clean up,
        // since the destructor of pty removes the link.
        if (!server->listen(static_cast<quint16>(tcp))) {
            std::fprintf(stderr, "tq7140k-sim: cannot listen on 127.0.0.1:%d: %s\n", tcp,
                         qPrintable(server->errorString()));
            return 1;
        }
        QObject::connect(server.get(), &sim::NetModule::bytesReceived, [](const QByteArray &b) { log("<= tcp", b); });
        QObject::connect(server.get(), &sim::NetModule::replySent, [](const QByteArray &b) { log("=> tcp", b); });
        say(QStringLiteral("tq7140k-sim: also on %1://127.0.0.1:%2").arg(QLatin1String(scheme)).arg(tcp));
        // The list keeps the server alive; left in the local pointer, it would be destroyed at the
        // end of this pass and its port closed.
        servers.push_back(std::move(server));
    }

    // Written only after the link is made and the servers listen, so a script that waits for the
    // number in this file can connect at once.
    if (parser.isSet(portFileOption)) {
        QFile file(parser.value(portFileOption));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(QByteArray::number(port) + '\n') < 0) {
            std::fprintf(stderr, "tq7140k-sim: cannot write %s\n", qPrintable(file.fileName()));
            return 1;
        }
    }

    Console console(pty);
    QStringList stationTexts;
    for (int n : stations)
        stationTexts << QString::number(n);
    say(QStringLiteral("tq7140k-sim: station %1 at %2 baud on %3 -> %4; 'help' lists the commands")
            .arg(stationTexts.join(QLatin1Char(',')))
            .arg(BaudText(*baud), pty.linkPath(), pty.devicePath()));

    // Standard input may be /dev/null (started from a script): end of input
    // only silences the console; the simulator runs until it is signalled.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    // Keeps the start of a line between two reads: "sho" and then "w" with its newline run as one
    // "show".
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[1024];
        // One read for each wake-up, so it does not wait for more input than there is. What
        // exceeds the buffer stays readable and wakes the notifier again.
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            // At end of input the descriptor stays readable for good, and an enabled notifier
            // would fire without pause and keep the processor busy.
            input.setEnabled(false);
            return;
        }
        pending.append(buffer, n);
        qsizetype nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            console.run(QString::fromLocal8Bit(pending.left(nl)));
            pending.remove(0, nl + 1);
        }
    });

    const int rc = app.exec();
    // The servers work on the modules inside pty, so they go first, while it is still running.
    servers.clear();
    // Called here and not left to the destructor, so that the link is already gone when the last
    // message says so.
    pty.stop();
    say(QStringLiteral("tq7140k-sim: stopped, %1 removed").arg(pty.linkPath()));
    return rc;
}
