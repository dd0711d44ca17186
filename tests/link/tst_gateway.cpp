// A gateway that connects to us: the registration and heartbeat texts, the
// registration read from the first bytes, heartbeats passed over between
// frames but never out of a reply, and over real TCP on 127.0.0.1 the
// listener and the transport under the bus master, with the simulated line
// behind a relay acting as the gateway: known, unknown, too slow, too long,
// too many, replaced and dropped connections.

#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include "bus/BusMaster.h"
#include "link/Frames.h"
#include "link/Gateway.h"
#include "link/NetworkGateway.h"
#include "link/SerialLink.h"
#include "sim/NetModule.h"
#include "sim/PtyModule.h"
#include "support/BusRun.h"
#include "support/GatewayRelay.h"

namespace {

using testsupport::RunOne;
using testsupport::TemperatureFrame;

// Tests the path of a gateway that dials in, from the text of its packets to register reads
// through it. The first three slots feed the text parser, the registration reader and the
// heartbeat filter directly with byte chunks. The other three build a GatewayLine: a socket
// registers at the listener, the callback attaches it to the link's transport, and the bus
// master's requests then reach the simulated module through a relay. Sockets and timers advance
// only while the event loop runs, so results are awaited with the QTRY macros, up to this limit.
constexpr int kWaitMs = 15000;
constexpr int kSimPort = 13;

// Builds a complete read reply as a module would send it. The byte count is a single byte, so at
// most 127 words fit; eight words give a count of 16 and a frame of 21 bytes.
QByteArray Reply(std::uint8_t station, const QList<quint16> &words)
{
    QByteArray frame;
    frame.append(char(station)).append(char(modbus::kReadHoldingRegisters)).append(char(words.size() * 2));
    // Registers travel high byte first: 250 becomes 00 FA.
    for (quint16 w : words)
        frame.append(char(w >> 8)).append(char(w & 0xFF));
    // Comes last because the checksum covers all bytes before it.
    modbus::AppendCrc(frame);
    return frame;
}

// The simulated line on 127.0.0.1 and, before it, the logger's side: a
// listener that knows one gateway, whose transport is the link's.
struct GatewayLine {
    // The server works on the module, which is declared ahead of it and therefore already built.
    GatewayLine() : server(module, sim::NetModule::Framing::Rtu) {}
    // Brings the line up from the module towards the listener and returns false as soon as one
    // step fails. The listener starts last, so a gateway that registers at once already finds a
    // transport to attach to.
    bool start(const QByteArray &heartbeat = {})
    {
        if (!module.start() || !server.listen())
            return false;
        transport = new TcpGatewayTransport(kRegistration, {heartbeat});
        link.setTransport(transport);
        // Asks for the line to be open. PortOpen() still reports false until a gateway is
        // attached.
        link.setPortOpen(true);
        // Port 0 lets the system pick a free one; the tests read the chosen number from
        // listener.port().
        return listener.listen(QStringLiteral("127.0.0.1"), 0);
    }
    static inline const QByteArray kRegistration = "GW-HALL2-01";

    // The order of these members matters. The directory exists before the module and the link that
    // take its path, the link before the master that points to it. Destruction runs backwards, so
    // the listener, whose callback uses the transport, goes first.
    QTemporaryDir dir;
    sim::PtyModule module{dir.path(), kSimPort};
    sim::NetModule server;
    SerialLink link{dir.path()};
    bus::BusMaster master{&link};
    // A QPointer becomes null when its object is destroyed; the callback below checks for that
    // before attaching.
    QPointer<TcpGatewayTransport> transport;
    // The listener asks here what to do with a registration. False has the connection refused;
    // true means the transport has taken it over, together with the bytes that arrived behind the
    // registration.
    TcpGatewayListener listener{[this](const QByteArray &registration, QObject *connection, const QString &,
                                       const QByteArray &rest) {
        if (registration != kRegistration || !transport)
            return false;
        transport->attach(connection, rest);
        return true;
    }};
};

} // namespace

class tst_gateway : public QObject {
    Q_OBJECT
private slots:
    void packetTexts_data();
    void packetTexts();
    void registration_data();
    void registration();
    void heartbeats_data();
    void heartbeats();
    void readsThroughAGatewayThatConnects();
    void refusedConnections();
    void tooManyWaiting();
};

void tst_gateway::packetTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::newRow("text") << "GW-HALL2-01" << true << QByteArray("GW-HALL2-01") << "GW-HALL2-01";
    QTest::newRow("text trimmed") << "  imei861234 " << true << QByteArray("imei861234") << "imei861234";
    // Hex digits are accepted in either case and shown in upper case.
    QTest::newRow("hex") << "hex:FE0102ab" << true << QByteArray("\xFE\x01\x02\xAB", 4) << "hex:FE0102AB";
    // The explicit length is needed because the first byte is zero and would otherwise end the
    // string at once.
    QTest::newRow("hex with blanks, upper-case prefix") << "HEX:00 11 22" << true << QByteArray("\x00\x11\x22", 3) << "hex:001122";
    // A blank inside is legal, but the packet is shown as hex: "GW 1" is 47 57 20 31.
    QTest::newRow("text with a blank inside shown as hex") << "GW 1" << true << QByteArray("GW 1") << "hex:47572031";
    QTest::newRow("empty") << "" << false << QByteArray() << "";
    QTest::newRow("blanks only") << "   " << false << QByteArray() << "";
    QTest::newRow("hex odd") << "hex:ABC" << false << QByteArray() << "";
    QTest::newRow("hex not hex") << "hex:GG" << false << QByteArray() << "";
    QTest::newRow("hex empty") << "hex:" << false << QByteArray() << "";
    // One byte over the limit is refused, while the row after it, exactly at the limit, is
    // accepted.
    QTest::newRow("too long") << QString(gateway::kMaxRegistrationBytes + 1, QLatin1Char('x')) << false << QByteArray() << "";
    QTest::newRow("longest") << QString(gateway::kMaxRegistrationBytes, QLatin1Char('x')) << true
                             << QByteArray(gateway::kMaxRegistrationBytes, 'x') << QString(gateway::kMaxRegistrationBytes, QLatin1Char('x'));
}

void tst_gateway::packetTexts()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    QString why;
    const auto parsed = gateway::PacketBytes(text, &why);
    QCOMPARE(parsed.has_value(), ok);
    // A reason is given exactly when parsing fails, so callers can show it without a further
    // check.
    QCOMPARE(why.isEmpty(), ok);
    // There are no bytes to compare on failure, and reading an empty optional is not allowed.
    if (!ok)
        return;
    QCOMPARE(*parsed, bytes);
    // The text shown is a normal form, not the input again: "HEX:00 11 22" comes back as
    // "hex:001122".
    QCOMPARE(gateway::PacketText(*parsed), shown);
}

void tst_gateway::registration_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<bool>("pause"); // the gateway pauses after the chunks
    QTest::addColumn<int>("state");  // RegistrationReader::State
    QTest::addColumn<QByteArray>("registration");
    QTest::addColumn<QByteArray>("rest");
    using S = gateway::RegistrationReader::State;
    QTest::newRow("with CR LF") << QList<QByteArray>{"GW1\r\n"} << false << int(S::Complete) << QByteArray("GW1") << QByteArray();
    QTest::newRow("split, LF") << QList<QByteArray>{"G", "W1", "\n"} << false << int(S::Complete) << QByteArray("GW1") << QByteArray();
    QTest::newRow("blank lines first, blanks trimmed") << QList<QByteArray>{"\r\n\r\n  GW1 \r\n"} << false << int(S::Complete)
                                                       << QByteArray("GW1") << QByteArray();
    QTest::newRow("any blank before it, a form feed too") << QList<QByteArray>{"\r\r\f\nGW1\v\n"} << false << int(S::Complete)
                                                         << QByteArray("GW1") << QByteArray();
    // Bytes behind the line end may already be heartbeats or reply data, so they are handed on in
    // rest() instead of being dropped.
    QTest::newRow("bytes after the line end kept") << QList<QByteArray>{"GW1\r\nHB\x01\x03"} << false << int(S::Complete)
                                                   << QByteArray("GW1") << QByteArray("HB\x01\x03");
    // A gateway may send no line end at all; the pause then closes the registration, here put
    // together from two chunks.
    QTest::newRow("ended by a pause") << QList<QByteArray>{"GW", "1"} << true << int(S::Complete) << QByteArray("GW1") << QByteArray();
    // The zero byte belongs to the registration, hence the explicit length.
    QTest::newRow("binary, ended by a pause") << QList<QByteArray>{QByteArray("\x01\x02\x00\x04", 4)} << true << int(S::Complete)
                                              << QByteArray("\x01\x02\x00\x04", 4) << QByteArray();
    QTest::newRow("no line end, no pause") << QList<QByteArray>{"GW1"} << false << int(S::Incomplete) << QByteArray() << QByteArray();
    // Blanks alone never make a registration, so the reader goes on waiting even after the pause.
    QTest::newRow("a pause with only blanks") << QList<QByteArray>{"\r\n "} << true << int(S::Incomplete) << QByteArray() << QByteArray();
    // 200 + 57 = 257 bytes, one over the limit of 256. Neither chunk is too long alone, so the
    // limit applies to the sum.
    QTest::newRow("too long") << QList<QByteArray>{QByteArray(200, 'x'), QByteArray(57, 'x')} << false << int(S::TooLong)
                              << QByteArray() << QByteArray();
    // A line end in the same chunk does not rescue a registration that is over the limit.
    QTest::newRow("too long before its line end")
        << QList<QByteArray>{QByteArray(gateway::kMaxRegistrationBytes + 1, 'x') + "\n"} << false << int(S::TooLong) << QByteArray()
        << QByteArray();
    // Reaching the limit exactly is not too long; the pause can still complete it.
    QTest::newRow("longest") << QList<QByteArray>{QByteArray(gateway::kMaxRegistrationBytes, 'x')} << true << int(S::Complete)
                             << QByteArray(gateway::kMaxRegistrationBytes, 'x') << QByteArray();
}

void tst_gateway::registration()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(bool, pause);
    QFETCH(int, state);
    QFETCH(QByteArray, registration);
    QFETCH(QByteArray, rest);
    gateway::RegistrationReader reader;
    for (const QByteArray &c : chunks)
        reader.feed(c);
    if (pause)
        reader.pause();
    // Compared as int because the column holds the state as int.
    QCOMPARE(int(reader.state()), state);
    QCOMPARE(reader.registration(), registration);
    QCOMPARE(reader.rest(), rest);
}

void tst_gateway::heartbeats_data()
{
    QTest::addColumn<QList<QByteArray>>("passOver");
    QTest::addColumn<QByteArray>("request"); // the request out, if any
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<int>("passed");
    const QByteArray reply = Reply(2, {250, 251, 252, 253, 254, 255, 256, 257});
    // A reply whose data carry the heartbeat's bytes ("HB" = 0x4842).
    const QByteArray hbInside = Reply(2, {0x4842, 0x4842, 0, 0, 0, 0, 0, 0});
    // Two different packets are passed over: the heartbeat and the registration, which a gateway
    // may repeat.
    const QList<QByteArray> hb{"HB", "GW-1"};
    QTest::newRow("between frames") << hb << QByteArray() << QList<QByteArray>{"HB", reply, "HB"} << reply << 2;
    QTest::newRow("ahead of a reply, one packet") << hb << QByteArray() << QList<QByteArray>{"HB" + reply} << reply << 1;
    // A lone "H" may be the start of a heartbeat, so it has to be held back until the next chunk
    // decides. Handed up at once, it would stand in front of the reply.
    QTest::newRow("split across packets") << hb << QByteArray() << QList<QByteArray>{"H", "B" + reply.left(4), reply.mid(4)} << reply << 1;
    QTest::newRow("the registration said again") << hb << QByteArray() << QList<QByteArray>{"GW-1" + reply + "GW-1"} << reply << 2;
    QTest::newRow("inside a reply, kept") << hb << QByteArray() << QList<QByteArray>{hbInside} << hbInside << 0;
    // The cuts leave the middle chunk holding exactly "HB", the first data word. The filter has to
    // remember between calls that it is inside a reply, or it would swallow those two bytes.
    QTest::newRow("inside a reply split at it, kept") << hb << QByteArray() << QList<QByteArray>{hbInside.left(3), hbInside.mid(3, 2), hbInside.mid(5)}
                                                      << hbInside << 0;
    // Two beats ahead of the first reply and one between the replies make three; the bytes inside
    // the second reply do not count.
    QTest::newRow("two replies back to back with beats") << hb << QByteArray() << QList<QByteArray>{"HBHB" + reply + "HB" + hbInside}
                                                         << reply + hbInside << 3;
    // A heartbeat that is the start of a reply of the station asked: the
    // whole frame with its good CRC is a reply, not a heartbeat and its rest.
    QTest::newRow("a reply starting like the heartbeat") << QList<QByteArray>{QByteArray("\x02\x03", 2)} << TemperatureFrame(2) << QList<QByteArray>{reply}
                                                         << reply << 0;
    // The same two bytes can be a beat or the opening of a reply, and only what follows settles
    // it. Here they are followed by a full reply, so the first pair counts as a beat.
    QTest::newRow("that heartbeat alone, then a reply")
        << QList<QByteArray>{QByteArray("\x02\x03", 2)} << TemperatureFrame(2) << QList<QByteArray>{QByteArray("\x02\x03", 2), reply}
        << reply << 1;
    // The request went to station 5, so 02 03 cannot open its reply and is counted at once,
    // without further bytes.
    QTest::newRow("a reply of another station is no reason to wait")
        << QList<QByteArray>{QByteArray("\x02\x03", 2)} << TemperatureFrame(5) << QList<QByteArray>{QByteArray("\x02\x03", 2)}
        << QByteArray() << 1;
    // XOR with 0x55 always changes the last CRC byte. The frame must still come out complete, and
    // the beats on both sides of it must still be recognised.
    QTest::newRow("a damaged reply is still handed up whole")
        << hb << QByteArray() << QList<QByteArray>{"HB" + reply.left(reply.size() - 1) + char(reply.back() ^ 0x55) + "HB"}
        << reply.left(reply.size() - 1) + char(reply.back() ^ 0x55) << 2;
    // Bytes that are neither beat nor reply are passed up unchanged and do not stop the search for
    // beats behind them.
    QTest::newRow("noise handed up, a beat after it found") << hb << QByteArray() << QList<QByteArray>{QByteArray("\x07\x55", 2) + "HB"}
                                                            << QByteArray("\x07\x55", 2) << 1;
    QTest::newRow("no heartbeat configured") << QList<QByteArray>{} << QByteArray() << QList<QByteArray>{reply} << reply << 0;
}

void tst_gateway::heartbeats()
{
    QFETCH(QList<QByteArray>, passOver);
    QFETCH(QByteArray, request);
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QByteArray, out);
    QFETCH(int, passed);
    gateway::HeartbeatFilter filter(passOver);
    // Without a request the filter is never told which reply to expect, and it must still tell
    // replies from beats.
    if (!request.isEmpty())
        filter.expect(request);
    // Output is gathered over all chunks, so the rows fix which bytes come out, not at which call.
    QByteArray got;
    for (const QByteArray &c : chunks)
        got += filter.take(c);
    // Compared as spaced hex so that a failure prints readable bytes.
    QCOMPARE(got.toHex(' '), out.toHex(' '));
    QCOMPARE(filter.passedOver(), passed);
}

// The bus master reads the simulated module through a gateway that connected
// to us, heartbeats mixed in; a second connection with the same registration
// replaces the first; a dropped one closes the line (nothing sent, nothing
// read) until the gateway is back.
void tst_gateway::readsThroughAGatewayThatConnects()
{
    GatewayLine line;
    QVERIFY(line.start("HB"));
    QVERIFY(line.link.IsNetwork());
    // start() has already asked for an open port, but with no gateway attached there is no line
    // yet.
    QVERIFY(!line.link.PortOpen());
    QCOMPARE(line.link.GivenEndpoint(), QStringLiteral("网关 GW-HALL2-01"));
    // Set before the first read, so that the word compared below is the one the module serves.
    line.module.module().setTemperature(1, 42.0);
    const quint16 word = line.module.module().temperatureWord(1);

    // Not connected yet: nothing goes out.
    QCOMPARE(RunOne(line.master, bus::RegisterRead(TemperatureFrame()), kWaitMs).outcome, bus::Outcome::NotSent);

    // The relay joins the listener's port to the simulated server's port. It registers only at
    // start(), so the NotSent read above ran with no gateway attached.
    gatewaytest::GatewayRelay first(line.listener.port(), line.server.port(), GatewayLine::kRegistration, "HB", 20);
    QSignalSpy opened(&line.link, &SerialLink::openChanged);
    first.start();
    QTRY_VERIFY_WITH_TIMEOUT(line.link.PortOpen(), kWaitMs);
    // Several reads in a row give heartbeats the chance to fall between and ahead of replies; each
    // reply must still be valid.
    for (int i = 0; i < 5; ++i) {
        const bus::Result r = RunOne(line.master, bus::RegisterRead(TemperatureFrame()), kWaitMs);
        QCOMPARE(r.outcome, bus::Outcome::Valid);
        // Data start at index 3, after station, function and byte count. The casts to quint8 keep
        // a byte of 0x80 or more from being sign-extended where char is signed.
        QCOMPARE(quint16((quint8(r.reply[3]) << 8) | quint8(r.reply[4])), word);
    }
    QTRY_VERIFY_WITH_TIMEOUT(first.heartbeats() > 5, kWaitMs);
    // The transport counts the beats it passed over, which shows that they did arrive on this
    // connection and were filtered.
    QVERIFY(line.transport->heartbeats() > 0);

    // The same gateway again (its old connection dead to it): the new one is used, the old one closed.
    // This one ends its registration by pausing.
    gatewaytest::GatewayRelay second(line.listener.port(), line.server.port(), GatewayLine::kRegistration, "HB", 20);
    second.start("");
    // The close of the first connection is the sign that the swap has happened; only after it does
    // a read prove that the second one carries the traffic.
    QTRY_VERIFY_WITH_TIMEOUT(first.disconnects() == 1, kWaitMs);
    QVERIFY(line.link.PortOpen());
    QCOMPARE(RunOne(line.master, bus::RegisterRead(TemperatureFrame()), kWaitMs).outcome, bus::Outcome::Valid);

    // Dropped: the line closes, the next read is not sent; back when the gateway is.
    second.drop();
    // The drop is noticed through the event loop, so the closed state has to be awaited before the
    // next read.
    QTRY_VERIFY_WITH_TIMEOUT(!line.link.PortOpen(), kWaitMs);
    QCOMPARE(RunOne(line.master, bus::RegisterRead(TemperatureFrame()), kWaitMs).outcome, bus::Outcome::NotSent);
    // The same relay registers again and attaches to the same transport; neither the link nor the
    // master is set up anew.
    second.start();
    QTRY_VERIFY_WITH_TIMEOUT(line.link.PortOpen(), kWaitMs);
    const bus::Result back = RunOne(line.master, bus::RegisterRead(TemperatureFrame()), kWaitMs);
    QCOMPARE(back.outcome, bus::Outcome::Valid);
    QCOMPARE(quint16((quint8(back.reply[3]) << 8) | quint8(back.reply[4])), word);
}

// Closed and told: a registration nobody knows, one too long, a connection
// that says nothing in time. None of them reaches the line.
void tst_gateway::refusedConnections()
{
    GatewayLine line;
    QVERIFY(line.start());
    // Connected before any socket, so no refusal is missed. The cases run one after another, which
    // is why the entries can be addressed by index: argument 0 is the registration, argument 1 the
    // reason.
    QSignalSpy refused(&line.listener, &GatewayListener::refused);

    QTcpSocket unknown;
    unknown.connectToHost(QStringLiteral("127.0.0.1"), line.listener.port());
    QVERIFY(unknown.waitForConnected(kWaitMs));
    unknown.write("GW-OTHER\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(refused.size(), 1, kWaitMs);
    QCOMPARE(refused[0][0].toByteArray(), QByteArray("GW-OTHER"));
    QVERIFY(refused[0][1].toString().isEmpty()); // nobody knows it
    // Refusing includes closing: the client has to see its connection end.
    QTRY_COMPARE_WITH_TIMEOUT(unknown.state(), QAbstractSocket::UnconnectedState, kWaitMs);

    QTcpSocket tooLong;
    tooLong.connectToHost(QStringLiteral("127.0.0.1"), line.listener.port());
    QVERIFY(tooLong.waitForConnected(kWaitMs));
    // No line end and far more than 256 bytes. The listener refuses on length alone, and the
    // reason it gives says "more than 256 bytes".
    tooLong.write(QByteArray(4096, 'x'));
    QTRY_COMPARE_WITH_TIMEOUT(refused.size(), 2, kWaitMs);
    QVERIFY2(refused[1][1].toString().contains(QStringLiteral("超过 256 字节")), qPrintable(refused[1][1].toString()));
    QTRY_COMPARE_WITH_TIMEOUT(tooLong.state(), QAbstractSocket::UnconnectedState, kWaitMs);

    QTcpSocket silent;
    silent.connectToHost(QStringLiteral("127.0.0.1"), line.listener.port());
    QVERIFY(silent.waitForConnected(kWaitMs));
    // The listener itself waits kRegistrationMs before it gives up, so the usual limit is added on
    // top of that.
    QTRY_COMPARE_WITH_TIMEOUT(refused.size(), 3, GatewayListener::kRegistrationMs + kWaitMs);
    QVERIFY2(refused[2][1].toString().contains(QStringLiteral("没有发来登记包")), qPrintable(refused[2][1].toString()));
    // Refused connections must give their places back, or they would use up the limit on waiting
    // ones.
    QCOMPARE(line.listener.pending(), 0);
    QVERIFY(!line.link.PortOpen());
}

// Connections that have not registered are bounded: one beyond the limit is
// closed at once; a registered one is no longer counted.
void tst_gateway::tooManyWaiting()
{
    GatewayLine line;
    QVERIFY(line.start());
    QSignalSpy refused(&line.listener, &GatewayListener::refused);
    // Sockets can be neither copied nor moved, so the vector holds pointers to them.
    std::vector<std::unique_ptr<QTcpSocket>> waiting;
    for (int i = 0; i < GatewayListener::kMaxPending; ++i) {
        waiting.push_back(std::make_unique<QTcpSocket>());
        waiting.back()->connectToHost(QStringLiteral("127.0.0.1"), line.listener.port());
        QVERIFY(waiting.back()->waitForConnected(kWaitMs));
    }
    // waitForConnected only tells that the system completed the connection. The listener takes it
    // up in the event loop, so the count must be full before one more is tried.
    QTRY_COMPARE_WITH_TIMEOUT(line.listener.pending(), GatewayListener::kMaxPending, kWaitMs);
    QTcpSocket oneMore;
    oneMore.connectToHost(QStringLiteral("127.0.0.1"), line.listener.port());
    // The extra socket still connects at TCP level; it is the listener that then closes it, with a
    // reason saying that others are waiting to register.
    QVERIFY(oneMore.waitForConnected(kWaitMs));
    QTRY_COMPARE_WITH_TIMEOUT(refused.size(), 1, kWaitMs);
    QVERIFY2(refused[0][1].toString().contains(QStringLiteral("在等待登记")), qPrintable(refused[0][1].toString()));
    QTRY_COMPARE_WITH_TIMEOUT(oneMore.state(), QAbstractSocket::UnconnectedState, kWaitMs);

    // One of them registers: the gateway is taken, room is made.
    waiting.front()->write(GatewayLine::kRegistration + "\n");
    QTRY_VERIFY_WITH_TIMEOUT(line.link.PortOpen(), kWaitMs);
    // Exactly one place is free again: the registered connection has left the count while the
    // others are still waiting.
    QCOMPARE(line.listener.pending(), GatewayListener::kMaxPending - 1);
}

QTEST_MAIN(tst_gateway)
#include "tst_gateway.moc"
