/*
 * Exercises the OSCAR client's sign-on, session teardown and event log against an in-process fake
 * server, reached through the session fixture. Each case configures the fake server first (faults,
 * forced login rejections, reply variations, BOS address text), then signs in and checks three
 * things: the FLAP frames and SNACs the server recorded, the stage lines the client emitted, and
 * the client's signals. Test-access helpers reach inside the client to set its FLAP sequence, send
 * raw frames and SNACs, and inspect its timers. QSettings is cleared before every case so one
 * test's stored preferences cannot shape the next.
 */
#include "oscar/oscarclient.h"
#include "support/fakeoscarserver.h"
#include "support/oscarclienttestaccess.h"
#include "support/oscarsessionfixture.h"
#include "support/testenvironment.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>

namespace {
// Aliased so every explicit wait here allows the same time as the fixture's own sign-on wait.
constexpr int SignOnTimeoutMs = OscarSessionFixture::SignOnTimeoutMs;
// Must match the account the fixture signs in with: session lookups by this name and the password
// checks below depend on it.
const QString Alice = QStringLiteral("Alice Example");
const QString AlicePassword = QStringLiteral("secret pass");
using Fixture = OscarSessionFixture;
using Role = FakeOscarConnection::Role;
using Fault = FakeOscarServer::FaultAction;
using Point = FakeOscarServer::FaultPoint;

// Strips spaces so expected bytes can be written in readable groups; for example "0001 000d"
// becomes the four bytes 00 01 00 0d. Odd-length or non-hex text would not give the intended
// bytes.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Re-serialises only the header fields of each parsed SNAC, as 2+2+2+4 = 10 bytes or 20 hex
// digits, and leaves the data out. For example, family 0x0001, subtype 0x0017, flags 0 and id 3
// give "00010017000000000003", so whole bursts compare as one list of strings.
QList<QByteArray> snacHeaders(const QList<OscarSnac>& snacs)
{
    QList<QByteArray> headers;
    for (const OscarSnac& snac : snacs) {
        OscarWriter writer;
        writer.u16(snac.family).u16(snac.subtype).u16(snac.flags).u32(snac.requestId);
        headers.append(writer.data().toHex());
    }
    return headers;
}
}

// Each private slot is one Qt Test case, and a slot ending in _data supplies the rows for the case
// of the same name.
class TestOscarSession : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every case; stored preferences such as the reconnect delay or the event-log
    // switch would otherwise carry over between tests.
    void init() { QSettings().clear(); }

    // The challenge login: the version alone on channel 1, then the key
    // request and the digest as SNACs of family 0x0017. The BOS connection's
    // request ids continue after the two used there.
    void signsOnWithTheChallengeLogin()
    {
        Fixture f;
        // The challenge login is the default: the legacy path stays closed until
        // setLegacyLoginAllowed(true).
        QVERIFY(!f.client.legacyLoginAllowed());
        QVERIFY(f.signInAndWait());
        const QList<FakeOscarFrame> login = f.server.receivedFrames(Role::Login);
        // Three login frames in order: the channel 1 signon, the key request and the digest.
        QCOMPARE(login.size(), 3);
        QCOMPARE(login.at(0).channel, quint8(1));
        QCOMPARE(login.at(0).sequence, quint16(1));
        // In this path the signon carries only the 4-byte version and no credential TLVs, unlike
        // the legacy payload checked further down.
        QCOMPARE(login.at(0).payload.toHex(), QByteArray("00000001"));
        QCOMPARE(login.at(1).channel, quint8(2));
        // Header family 0x0017, subtype 0x0006, flags 0, request id 1, then a TLV of type 1 whose
        // length 0x000d is the 13 characters of the screen name.
        QCOMPARE(login.at(1).payload.toHex(),
                 hex("00170006 0000 00000001 0001000d 416c696365204578616d706c65").toHex());
        QCOMPARE(login.at(2).channel, quint8(2));
        // Sequence 3 on the third frame shows the FLAP sequence advancing by one per frame on the
        // connection: 1, 2, 3.
        QCOMPARE(login.at(2).sequence, quint16(3));
        const OscarSnac request = OscarWire::parseSnac(login.at(2).payload);
        // Request id 2 follows the id 1 of the key request.
        QCOMPARE(snacHeaders({request}), QList<QByteArray>{"00170002000000000002"});
        OscarReader reader(request.data);
        quint16 type = 0;
        QByteArray value;
        QList<quint16> types;
        // Walks the TLVs in order, checking the sizes or values of three of them on the way.
        while (reader.tlv(type, value)) {
            types.append(type);
            if (type == 0x0025)
                QCOMPARE(value.size(), 16);
            if (type == 0x004C)
                QVERIFY(value.isEmpty());
            if (type == 0x004A)
                QCOMPARE(value.toHex(), QByteArray("03"));
        }
        // The full type order is compared, so adding, dropping or reordering any TLV in the client
        // fails here.
        QCOMPARE(types, (QList<quint16>{0x0001, 0x0025, 0x004C, 0x0003, 0x0016, 0x0017, 0x0018, 0x0019, 0x001A,
                                        0x0014, 0x000F, 0x000E, 0x004A}));
        // The first SNAC on the BOS connection carries id 3, right after the ids 1 and 2 used at
        // the login server.
        QCOMPARE(snacHeaders(f.server.receivedSnacs().mid(0, 1)), QList<QByteArray>{"00010017000000000003"});
        QVERIFY(f.server.session(Alice)->understandsMultipleConnections());

        const QStringList stages = f.stages();
        // Found by index rather than read from position 0, because the connect and DNS stages come
        // first; first > 0 asserts that they did.
        const qsizetype first = stages.indexOf(QStringLiteral("OSCAR: requesting login challenge"));
        QVERIFY(first > 0);
        QCOMPARE(stages.mid(first, 5),
                 (QStringList{"OSCAR: requesting login challenge", "OSCAR: waiting for login challenge",
                              "OSCAR: sending hashed credentials", "OSCAR: waiting for authorization cookie",
                              QStringLiteral("LOGIN: authorization accepted; BOS=127.0.0.1:%1; cookie=256 bytes")
                                  .arg(f.bosPort)}));
        // Confirms the legacy path was not also taken alongside the challenge login.
        QVERIFY(!stages.contains(QStringLiteral("OSCAR: sending legacy AIM credentials")));
    }

    // Neither the password nor its roasted form crosses the network in a
    // challenge login, on any connection.
    void keepsThePasswordOffTheWire()
    {
        Fixture f;
        QVERIFY(f.signInAndWait());
        // The wait lets traffic sent after going online reach the server, so the scan also covers
        // post-sign-on frames.
        QTest::qWait(200);
        const QByteArray password = AlicePassword.toLatin1();
        const QByteArray roasted = OscarWire::roast(password);
        const QList<FakeOscarFrame> frames = f.server.receivedFrames();
        // Guards against a vacuous pass: the scan must cover login and BOS traffic, not a
        // near-empty list.
        QVERIFY(frames.size() > 10);
        for (const FakeOscarFrame& frame : frames) {
            QVERIFY(!frame.bytes.contains(password));
            QVERIFY(!frame.bytes.contains(roasted));
            // Not even a part long enough to tell.
            QVERIFY(!frame.bytes.contains(roasted.left(6)));
        }
        // The same password does go out roasted in a legacy login: the check can fail.
        f.client.disconnectFromOscar();
        // Clearing means the first login frame checked below belongs to the legacy sign-in only.
        f.server.clearReceived();
        f.client.setLegacyLoginAllowed(true);
        QVERIFY(f.signInAndWait());
        // Positive control: the same roasted bytes the scan above looked for really do appear once
        // the legacy path is used.
        QVERIFY(f.server.receivedFrames(Role::Login).first().bytes.contains(roasted));
    }

    // The legacy login, for a server where the user allowed it.
    void signsOnWithExactLoginPayloadAndSetupBurst()
    {
        Fixture f;
        f.client.setLegacyLoginAllowed(true);
        // Surrounding spaces in the screen name and host are trimmed by the client; the connected
        // signal below carries the trimmed name.
        f.client.connectToOscar(QStringLiteral("  Alice Example "), AlicePassword, QStringLiteral(" 127.0.0.1 "),
                                f.server.loginPort());
        QTRY_COMPARE_WITH_TIMEOUT(f.connectedSpy.count(), 1, SignOnTimeoutMs);
        QCOMPARE(f.connectedSpy.at(0).at(0).toString(), Alice);
        QVERIFY(f.client.isOnline());
        QCOMPARE(f.errorSpy.count(), 0);
        // Waits rather than checks once, for the server to have the session registered under the
        // trimmed name.
        QTRY_VERIFY(f.server.session(Alice));

        const QList<FakeOscarFrame> login = f.server.receivedFrames(FakeOscarConnection::Role::Login);
        // Exactly one frame: the legacy login sends all credentials inside the channel 1 signon,
        // with no SNACs.
        QCOMPARE(login.size(), 1);
        QCOMPARE(login.at(0).channel, quint8(1));
        QCOMPARE(login.at(0).sequence, quint16(1));
        // Version 00000001 followed by type-length-value TLVs. The presence of a type 0x0002 TLV
        // is what the rejection test below uses to tell a legacy login from a challenge login.
        const QByteArray expectedLogin = hex(
            "00000001"
            "0001000d 416c696365204578616d706c65"
            "0002000b 8043e2b65cf2fbe210d0ca"
            "00030032 414f4c20496e7374616e74204d657373656e6765722028534d292c2076657273696f6e20332e302e313436342f57494e3332"
            "00160002 0109 00170002 0003 00180002 0000 00190002 0000 001a0002 05b8"
            "00140004 00000000 000f0002 656e 000e0002 7573 004a0001 03");
        // Compared as hex so a mismatch prints readable bytes.
        QCOMPARE(login.at(0).payload.toHex(), expectedLogin.toHex());
        // The flag tells the server that a sign-off without reason is not a sign-on elsewhere.
        QVERIFY(f.server.session(Alice)->understandsMultipleConnections());

        const QList<FakeOscarFrame> bos = f.server.receivedFrames(FakeOscarConnection::Role::Bos);
        QVERIFY(bos.size() >= 12);
        QCOMPARE(bos.at(0).channel, quint8(1));
        QCOMPARE(bos.at(0).sequence, quint16(1));
        // The BOS signon is version 1 followed by a TLV of type 6 and length 0x0100 = 256, which
        // matches the "cookie=256 bytes" stage. The size 4 + 4 + 256 is version, TLV header and
        // cookie.
        QCOMPARE(bos.at(0).payload.left(8).toHex(), QByteArray("0000000100060100"));
        QCOMPARE(bos.at(0).payload.size(), 4 + 4 + 256);
        // Frames 1 to 11 are the setup SNACs on channel 2, with the sequence running on from 2 to
        // 12 on this connection.
        for (int i = 1; i < 12; ++i) {
            QCOMPARE(bos.at(i).channel, quint8(2));
            QCOMPARE(bos.at(i).sequence, quint16(i + 1));
        }

        // The request ids continue from the login connection, which used none.
        const QList<OscarSnac> snacs = f.server.receivedSnacs();
        // The eleven SNACs of the setup burst, with request ids 0x01 to 0x0b in exactly this
        // order.
        QCOMPARE(snacHeaders(snacs.mid(0, 11)),
                 (QList<QByteArray>{"00010017000000000001", "00010006000000000002", "00130002000000000003",
                                    "00130004000000000004", "00130007000000000005", "00030002000000000006",
                                    "00040004000000000007", "00040002000000000008", "00020002000000000009",
                                    "0002000400000000000a", "0001000200000000000b"}));
        // Known families in the server's order: 0018 and 0015 are unknown to the client.
        QCOMPARE(snacs.at(0).data.toHex(), QByteArray("00100001000300010013000400040001000200010001000400090001"));
        // These requests carry no body at all.
        for (int i : {1, 2, 3, 4, 5, 6, 8})
            QVERIFY2(snacs.at(i).data.isEmpty(), qPrintable(QString::number(i)));
        // Two adjacent literals concatenate into one string, so this is a single expected value.
        QCOMPARE(snacs.at(7).data.toHex(), QByteArray("00010000000302000" "3e703e700000000"));
        // A TLV of type 5 and length 0x00a0 = 160 bytes, which holds ten 16-byte entries. With its
        // 4-byte TLV header this gives the bytes=164 logged for the same SNAC in the event-log
        // test.
        QCOMPARE(snacs.at(9).data.toHex(),
                 hex("000500a0"
                     "094600024c7f11d18222444553540000 0946010b4c7f11d18222444553540000"
                     "748f2420628711d18222444553540000 094600004c7f11d18222444553540000"
                     "0946010a4c7f11d18222444553540000 094601ff4c7f11d18222444553540000"
                     "094613434c7f11d18222444553540000 094613464c7f11d18222444553540000"
                     "0946134d4c7f11d18222444553540000 0946134e4c7f11d18222444553540000")
                     .toHex());
        // Seven 8-byte groups, compared byte for byte.
        QCOMPARE(snacs.at(10).data.toHex(),
                 hex("0010000101100629 0003000101100629 0013000401100629 0004000101100629"
                     "0002000101100629 0001000401100629 0009000101100629")
                     .toHex());

        const QStringList stages = f.stages();
        // The complete stage sequence from the first connect to online. It is compared as a
        // prefix, so stages logged later by answer handlers do not affect it.
        const QStringList expectedOrder = {
            QStringLiteral("OSCAR: connecting 127.0.0.1:%1").arg(f.server.loginPort()),
            QStringLiteral("NETWORK: resolving 127.0.0.1"),
            QStringLiteral("NETWORK: DNS 127.0.0.1 -> 127.0.0.1 // using 127.0.0.1"),
            QStringLiteral("NETWORK: TCP connected 127.0.0.1:%1 // waiting for FLAP signon").arg(f.server.loginPort()),
            QStringLiteral("OSCAR: sending legacy AIM credentials"),
            QStringLiteral("OSCAR: waiting for authorization cookie"),
            QStringLiteral("LOGIN: authorization accepted; BOS=127.0.0.1:%1; cookie=256 bytes").arg(f.server.bosPort()),
            QStringLiteral("BOS: reconnecting 127.0.0.1:%1").arg(f.server.bosPort()),
            QStringLiteral("NETWORK: resolving 127.0.0.1"),
            QStringLiteral("NETWORK: DNS 127.0.0.1 -> 127.0.0.1 // using 127.0.0.1"),
            QStringLiteral("BOS: TCP connected 127.0.0.1:%1 // waiting for FLAP signon").arg(f.server.bosPort()),
            QStringLiteral("BOS: sending authorization cookie"),
            QStringLiteral("BOS: waiting for host services"),
            QStringLiteral("SNAC: host online (9 families)"),
            QStringLiteral("SSI: requesting buddy-list rights"),
            QStringLiteral("SSI: requesting buddy list"),
            QStringLiteral("SSI: activating buddy list"),
            QStringLiteral("PRESENCE: requesting buddy-service rights"),
            QStringLiteral("ICBM: negotiating channel 1"),
            QStringLiteral("CAPABILITIES: advertising Orvel Dora features"),
            QStringLiteral("ONLINE: native OSCAR session established"),
        };
        QCOMPARE(stages.mid(0, expectedOrder.size()), expectedOrder);
        // The server's answers to the burst reach the online handlers.
        QTRY_VERIFY(f.stages().contains(QStringLiteral("SSI: rights accepted")));
        QTRY_VERIFY(f.stages().contains(QStringLiteral("PRESENCE: buddy rights accepted")));
        QTRY_VERIFY(f.stages().contains(QStringLiteral("ICBM: channel 1 ready")));
        QCOMPARE(f.errorSpy.count(), 0);
    }

    void refusesBlankInput_data()
    {
        QTest::addColumn<QString>("screenName");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("host");
        // Whitespace-only values count as blank after trimming; the password has only the empty
        // case here.
        QTest::newRow("blank screen name") << "   " << "pw" << "127.0.0.1";
        QTest::newRow("empty password") << "Alice" << "" << "127.0.0.1";
        QTest::newRow("blank host") << "Alice" << "pw" << " ";
    }
    void refusesBlankInput()
    {
        QFETCH(QString, screenName);
        QFETCH(QString, password);
        QFETCH(QString, host);
        Fixture f;
        QSignalSpy opened(&f.server, &FakeOscarServer::connectionOpened);
        f.client.connectToOscar(screenName, password, host, f.loginPort);
        // Validation happens inside connectToOscar, so the error is already present without any
        // waiting.
        QCOMPARE(f.errors(), QStringList{"Screen name, password, and OSCAR server are required."});
        QCOMPARE(f.client.phase(), OscarClient::Phase::Disconnected);
        // Event log lines end in two spaces, the bracketed tag, two spaces and the message.
        QVERIFY(f.client.eventLog().last().endsWith(
            QStringLiteral("  [ERROR]  Screen name, password, and OSCAR server are required.")));
        // The wait shows no connection or stage starts later after the refusal.
        QTest::qWait(100);
        QCOMPARE(opened.count(), 0);
        QCOMPARE(f.stageSpy.count(), 0);
    }

    // Every login error keeps its text on both logins. (The rate limit is
    // retried and has tests of its own.)
    void rejectsLoginWithErrorCode_data()
    {
        QTest::addColumn<bool>("legacy");
        QTest::addColumn<quint16>("forcedCode");
        QTest::addColumn<QString>("screenName");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("error");
        for (const bool legacy : {false, true}) {
            const char* path = legacy ? "legacy" : "challenge";
            // Returns the address of the new row so each row can be chained with <<. Each name is
            // prefixed with its path, so the challenge and legacy rows never share a name.
            auto row = [&](const char* name) { return &QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(path, name))); };
            *row("invalid") << legacy << quint16(0x0001) << Alice << AlicePassword
                            << "OSCAR login rejected (0x0001): invalid screen name or password";
            *row("unknown screen name") << legacy << quint16(0) << "Nobody Here" << AlicePassword
                                        << "OSCAR login rejected (0x0001): invalid screen name or password";
            *row("wrong password") << legacy << quint16(0) << Alice << "not the password"
                                   << "OSCAR login rejected (0x0004): incorrect screen name or password";
            *row("account mismatch") << legacy << quint16(0x0005) << Alice << AlicePassword
                                     << "OSCAR login rejected (0x0005): account mismatch";
            *row("suspended") << legacy << quint16(0x0018) << Alice << AlicePassword
                              << "OSCAR login rejected (0x0018): account suspended";
            *row("unknown code") << legacy << quint16(0x0011) << Alice << AlicePassword
                                 << "OSCAR login rejected (0x0011): server login error";
        }
    }
    void rejectsLoginWithErrorCode()
    {
        QFETCH(bool, legacy);
        QFETCH(quint16, forcedCode);
        QFETCH(QString, screenName);
        QFETCH(QString, password);
        QFETCH(QString, error);
        Fixture f;
        // Online once, so a reconnect would be allowed if the rejection asked for one.
        QVERIFY(f.signInAndWait());
        f.client.setLegacyLoginAllowed(legacy);
        f.server.clearReceived();
        // A nonzero code makes the server reject with it; zero leaves the real credential check in
        // place.
        f.server.setLoginRejection(forcedCode);
        f.client.connectToOscar(screenName, password, QStringLiteral("127.0.0.1"), f.loginPort);
        QTRY_COMPARE(f.errorSpy.count(), 1);
        QCOMPARE(f.errors().first(), error);
        QCOMPARE(f.client.phase(), OscarClient::Phase::Disconnected);
        // The path asked for was the one taken.
        const QList<FakeOscarFrame> login = f.server.receivedFrames(Role::Login);
        // One frame for legacy and three for the challenge, showing the row's path was really
        // followed.
        QCOMPARE(login.size(), legacy ? 1 : 3);
        // Offset 4 skips the version word before parsing the TLVs, so a type 0x0002 TLV is looked
        // for among the credential TLVs only.
        QCOMPARE(OscarWire::parseTlvs(login.first().payload, 4).contains(0x0002), legacy);
        // A reconnect would be scheduled (and staged) by the disconnect handler at once.
        QTest::qWait(200);
        // No disconnected signal and still a single connected count: a rejection is an error, not
        // a lost session.
        QCOMPARE(f.disconnectedSpy.count(), 0);
        QCOMPARE(f.connectedSpy.count(), 1);
        QVERIFY(!f.stages().join('\n').contains(QStringLiteral("NETWORK: reconnecting")));
        QVERIFY(!f.client.isReconnectPending());
    }

    // A server without the challenge login: whether it ignores the request,
    // refuses it or hangs up, the sign-in stops, says why, and never falls
    // back to the legacy login by itself. Once allowed, the legacy login works.
    void stopsWhereOnlyTheLegacyLoginIsOffered_data()
    {
        QTest::addColumn<FakeOscarServer::ChallengeLogin>("mode");
        QTest::newRow("request ignored") << FakeOscarServer::ChallengeLogin::Ignored;
        QTest::newRow("request refused") << FakeOscarServer::ChallengeLogin::Refused;
        QTest::newRow("connection closed") << FakeOscarServer::ChallengeLogin::Closed;
    }
    void stopsWhereOnlyTheLegacyLoginIsOffered()
    {
        QFETCH(FakeOscarServer::ChallengeLogin, mode);
        Fixture f;
        QVERIFY(f.signInAndWait());
        // A 500 ms step timeout lets the "ignored" mode fail quickly instead of waiting out the
        // default.
        f.client.setSignOnStepTimeout(500);
        f.server.setChallengeLogin(mode);
        QSignalSpy unavailable(&f.client, &OscarClient::challengeLoginUnavailable);
        f.server.clearReceived();
        f.signIn();
        // The longer cap covers the slowest mode under the shortened step timeout.
        QTRY_COMPARE_WITH_TIMEOUT(unavailable.count(), 1, 10000);
        QCOMPARE(unavailable.first().at(0).toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(unavailable.first().at(1).value<quint16>(), f.loginPort);
        QCOMPARE(f.errors(), QStringList{QStringLiteral("The server 127.0.0.1:%1 offers only the old login, which "
                                                        "sends the password in a form that anyone who sees the "
                                                        "traffic can read. Signing in stopped.")
                                             .arg(f.loginPort)});
        QCOMPARE(f.client.phase(), OscarClient::Phase::Disconnected);
        // 700 ms is longer than the step timeout, so a reconnect or second error from a late timer
        // would show up here.
        QTest::qWait(700);
        QVERIFY(!f.client.isReconnectPending());
        QCOMPARE(f.errorSpy.count(), 1);
        QCOMPARE(f.disconnectedSpy.count(), 0);
        // No frame carried a legacy credential TLV, so the client never fell back on its own.
        for (const FakeOscarFrame& frame : f.server.receivedFrames())
            QVERIFY(!OscarWire::parseTlvs(frame.payload, 4).contains(0x0002));

        f.client.setLegacyLoginAllowed(true);
        // Reconnecting reuses the stored credentials and, now allowed, takes the legacy path; the
        // error count stays at one.
        f.client.reconnectNow();
        QTRY_COMPARE_WITH_TIMEOUT(f.connectedSpy.count(), 2, SignOnTimeoutMs);
        QCOMPARE(f.errorSpy.count(), 1);
    }

    void acceptsZeroErrorCodeWithCookie()
    {
        Fixture f;
        // The login reply gains a TLV of type 0x0008, length 2, value 0 beside the cookie; a zero
        // value must not be read as a rejection.
        f.server.setLoginReplyExtra(QByteArray::fromHex("000800020000"));
        QVERIFY(f.signInAndWait());
        QCOMPARE(f.errorSpy.count(), 0);
    }

    void dropsLoginWithoutCookie_data()
    {
        QTest::addColumn<bool>("everOnline");
        QTest::newRow("first sign-in: no retry") << false;
        // A retry is scheduled only if the client has been online before; a first sign-in that
        // fails just stops.
        QTest::newRow("after a sign-in: retry") << true;
    }
    void dropsLoginWithoutCookie()
    {
        QFETCH(bool, everOnline);
        Fixture f;
        if (everOnline)
            QVERIFY(f.signInAndWait());
        f.server.setOmitCookie(true);
        f.signIn();
        QTRY_COMPARE(f.disconnectedSpy.count(), 1);
        QCOMPARE(f.errors(), QStringList{"OSCAR login succeeded without an authorization cookie."});
        QCOMPARE(f.client.phase(), OscarClient::Phase::Disconnected);
        // Five seconds is the delay with settings cleared by init.
        QCOMPARE(f.hasStage(QStringLiteral("NETWORK: reconnecting in 5 second(s)")), everOnline);
        QCOMPARE(f.client.reconnectAttempts(), everOnline ? 1 : 0);
        // Stops any scheduled retry so it cannot fire after the case ends.
        f.client.disconnectFromOscar();
    }

    void parsesBosAddress_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("host:port") << "bos.example:5191" << "bos.example" << 5191;
        QTest::newRow("host only") << "bos.example" << "bos.example" << 5190;
        QTest::newRow("port 0") << "bos.example:0" << "bos.example" << 5190;
        QTest::newRow("port letters") << "bos.example:abc" << "bos.example" << 5190;
        QTest::newRow("port too large") << "bos.example:65536" << "bos.example" << 5190;
        // Splitting here would leave an empty host, so the whole text is kept as the host with the
        // default port.
        QTest::newRow("leading colon is a host") << ":5191" << ":5191" << 5190;
        // Only the last colon splits, and a port of 0, a port with letters or a port above 65535
        // falls back to the default port.
        QTest::newRow("last colon splits") << "a:b:5192" << "a:b" << 5192;
        QTest::newRow("empty keeps login") << "" << "login.example" << 5190;
    }
    void parsesBosAddress()
    {
        QFETCH(QString, text);
        QFETCH(QString, host);
        QFETCH(int, port);
        const OscarClient::BosAddress address =
            OscarClient::parseBosAddress(text, QStringLiteral("login.example"), 5190);
        QCOMPARE(address.host, host);
        QCOMPARE(int(address.port), port);
    }

    // The BOS address forms a login reply can carry, end to end. Without a
    // usable port the client goes back to the login port, where the server
    // accepts the cookie sign-on too.
    void followsBosAddressForms_data()
    {
        QTest::addColumn<QString>("text"); // %1: BOS port
        QTest::addColumn<bool>("toBosPort");
        QTest::newRow("host:port") << "127.0.0.1:%1" << true;
        QTest::newRow("host only") << "127.0.0.1" << false;
        QTest::newRow("port 0") << "127.0.0.1:0" << false;
        QTest::newRow("port letters") << "127.0.0.1:bos" << false;
    }
    void followsBosAddressForms()
    {
        QFETCH(QString, text);
        QFETCH(bool, toBosPort);
        Fixture f;
        // The BOS port is substituted only into rows that contain %1.
        f.server.setBosAddressText(text.contains(QLatin1String("%1")) ? text.arg(f.bosPort) : text);
        QVERIFY(f.signInAndWait());
        const quint16 expectedPort = toBosPort ? f.bosPort : f.loginPort;
        // The client's chosen BOS port and the port on which the server received its BOS frames
        // must agree.
        QCOMPARE(f.client.bosPort(), expectedPort);
        const QList<FakeOscarFrame> bos = f.server.receivedFrames(Role::Bos);
        QVERIFY(!bos.isEmpty());
        QCOMPARE(bos.first().localPort, expectedPort);
    }

    void abortsOnBadMarker_data()
    {
        QTest::addColumn<bool>("online");
        QTest::newRow("at the login server") << false;
        QTest::newRow("online") << true;
    }
    void abortsOnBadMarker()
    {
        QFETCH(bool, online);
        Fixture f;
        if (online) {
            QVERIFY(f.signInAndWait());
            // While online the bad marker arrives on the BOS session; otherwise it arrives in
            // place of the login signon.
            f.server.session(Alice)->sendBadMarker();
        } else {
            f.server.setFault(Point::LoginHello, Fault::BadMarker);
            f.signIn();
        }
        QTRY_COMPARE(f.disconnectedSpy.count(), 1);
        QCOMPARE(f.errors(), QStringList{"Invalid FLAP marker from server."});
        QCOMPARE(f.client.phase(), OscarClient::Phase::Disconnected);
        // A reconnect follows only when the session had been online.
        QCOMPARE(f.hasStage(QStringLiteral("NETWORK: reconnecting in 5 second(s)")), online);
        f.client.disconnectFromOscar();
    }

    void handlesServerSignOffBeforeHostOnline()
    {
        Fixture f;
        // The server signs off where it would send host-online, so the client is in BOS
        // negotiation.
        f.server.setFault(Point::HostOnline, Fault::SignOff);
        f.signIn();
        QTRY_COMPARE(f.disconnectedSpy.count(), 1);
        QCOMPARE(f.errors(), QStringList{"Server signed off during BOS negotiation."});
        QCOMPARE(f.client.phase(), OscarClient::Phase::Disconnected);
        // A disconnected signal without any connected one: the session never came up.
        QCOMPARE(f.connectedSpy.count(), 0);
        QVERIFY(f.client.eventLog().join('\n').contains(QStringLiteral("  [SESSION]  disconnected")));
        f.client.disconnectFromOscar();
    }

    // A sign-off while online that names another sign-on ends the session:
    // reconnecting would only take the account back from the user's newer
    // session. Servers write the reason in two bytes or in one.
    void endsSessionWithoutReconnectWhenSignedOnElsewhere_data()
    {
        QTest::addColumn<QByteArray>("payload");
        // Sign-off reason as a TLV of type 0x0009 holding 1 in two bytes, then in one byte.
        QTest::newRow("two-byte reason") << OscarWriter().tlvU16(0x0009, 0x0001).data();
        QTest::newRow("one-byte reason") << OscarWriter().tlv(0x0009, QByteArray(1, '\x01')).data();
        // An extra TLV precedes the reason, so the client must search the TLVs rather than read
        // the first.
        QTest::newRow("reason with URL")
            << OscarWriter().tlv(0x000B, "https://example.invalid/").tlvU16(0x0009, 0x0001).data();
    }
    void endsSessionWithoutReconnectWhenSignedOnElsewhere()
    {
        QFETCH(QByteArray, payload);
        Fixture f;
        QVERIFY(f.signInAndWait());
        // Channel 4 carries the sign-off; the signsOff test below shows the client uses it too.
        f.server.session(Alice)->sendFlap(4, payload);
        QTRY_COMPARE(f.disconnectedSpy.count(), 1);
        QCOMPARE(f.errors(),
                 QStringList{"Signed off by the server: this account signed on from another location."});
        QCOMPARE(f.client.phase(), OscarClient::Phase::Disconnected);
        // Neither the reconnect timer nor the heartbeat may be left running after this kind of
        // sign-off.
        QVERIFY(!OscarClientTestAccess::reconnectTimer(f.client).isActive());
        QVERIFY(!OscarClientTestAccess::heartbeatTimer(f.client).isActive());
        QVERIFY(!f.stages().join('\n').contains(QStringLiteral("NETWORK: reconnecting")));
    }

    // Two copies of the program on one account: the newer sign-on wins and
    // the older one stays off instead of taking the account back, whichever
    // width the server gives the reason.
    void yieldsTheAccountToANewerSignOn_data()
    {
        QTest::addColumn<int>("reasonWidth");
        QTest::newRow("two-byte reason") << 2;
        QTest::newRow("one-byte reason") << 1;
    }
    void yieldsTheAccountToANewerSignOn()
    {
        QFETCH(int, reasonWidth);
        // A 2-second delay means the 2500 ms wait below would see a reconnect had one been
        // scheduled.
        QSettings().setValue(QStringLiteral("preferences/reconnectDelay"), 2);
        Fixture f;
        f.server.setSignOffReasonWidth(reasonWidth);
        QVERIFY(f.signInAndWait());
        // A second client on the same account; signing it on makes the server sign the older
        // session off with the reason width set above.
        OscarClient newer;
        QSignalSpy newerLost(&newer, &OscarClient::disconnected);
        newer.connectToOscar(f.screenName, f.password, QStringLiteral("127.0.0.1"), f.loginPort);
        QTRY_VERIFY_WITH_TIMEOUT(newer.isOnline(), SignOnTimeoutMs);
        QTRY_COMPARE(f.disconnectedSpy.count(), 1);
        QCOMPARE(f.errors(),
                 QStringList{"Signed off by the server: this account signed on from another location."});
        QTest::qWait(2500);
        QVERIFY(newer.isOnline());
        QCOMPARE(newerLost.count(), 0);
        QVERIFY(!f.client.isOnline());
        QCOMPARE(f.connectedSpy.count(), 1);
        // Only the newer session remains on the server.
        QCOMPARE(f.server.sessions().size(), 1);
        newer.disconnectFromOscar();
    }

    // A withheld signon frame keeps the client waiting; keep-alives and a
    // wrong channel do not start the login, the real signon does.
    void waitsForTheLoginSignonFrame()
    {
        Fixture f;
        // The login signon is withheld, so the client sits waiting after TCP connect.
        f.server.setFault(Point::LoginHello, Fault::Withhold);
        QSignalSpy opened(&f.server, &FakeOscarServer::connectionOpened);
        f.signIn();
        QTRY_COMPARE(opened.count(), 1);
        auto* connection = opened.at(0).at(0).value<FakeOscarConnection*>();
        QTRY_VERIFY(f.hasStage(QStringLiteral("NETWORK: TCP connected 127.0.0.1:%1 // waiting for FLAP signon")
                                   .arg(f.loginPort)));
        // A keep-alive on channel 5 is ignored, and a SNAC on channel 2 is reported as an error
        // while the client keeps waiting.
        connection->sendFlap(5, {});
        connection->sendSnac(0x0001, 0x0003, {});
        QTRY_COMPARE(f.errorSpy.count(), 1);
        QCOMPARE(f.errors().first(), QStringLiteral("Expected login FLAP signon; received channel 2."));
        QCOMPARE(f.client.phase(), OscarClient::Phase::LoginConnecting);
        // The client has sent nothing, not even its own signon, before the server's signon
        // arrives.
        QVERIFY(f.server.receivedFrames().isEmpty());

        // The real signon, even after the earlier error, completes the sign-on.
        connection->sendFlap(1, QByteArray::fromHex("00000001"));
        QTRY_COMPARE_WITH_TIMEOUT(f.connectedSpy.count(), 1, SignOnTimeoutMs);
        QCOMPARE(f.errorSpy.count(), 1);
    }

    void reportsWrongBosSignonChannel()
    {
        Fixture f;
        // A sign-off frame arrives where the BOS signon is expected; the error names channel 4 and
        // the phase stays at BosConnecting.
        f.server.setFault(Point::BosHello, Fault::SignOff);
        f.signIn();
        QTRY_COMPARE(f.errorSpy.count(), 1);
        QCOMPARE(f.errors().first(), QStringLiteral("Expected BOS FLAP signon; received channel 4."));
        QCOMPARE(f.client.phase(), OscarClient::Phase::BosConnecting);
        f.client.disconnectFromOscar();
    }

    void waitsForDelayedSignonFrames()
    {
        Fixture f;
        f.server.setFault(Point::BosHello, Fault::Delay, 300);
        // Two 300 ms delays on the sign-on path give the 600 ms lower bound checked below.
        f.server.setFault(Point::HostOnline, Fault::Delay, 300);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(f.signInAndWait());
        QVERIFY(timer.elapsed() >= 600);
        QCOMPARE(f.errorSpy.count(), 0);
    }

    void ignoresKeepAlivesWhileOnline()
    {
        Fixture f;
        QVERIFY(f.signInAndWait());
        const qsizetype stagesBefore = f.stageSpy.count();
        // The settle wait lets the burst-answer stages arrive before the baseline count is taken.
        QTest::qWait(100);
        const qsizetype settled = f.stageSpy.count();
        QVERIFY(settled >= stagesBefore);
        f.server.session(Alice)->sendFlap(5, {});
        // A channel 5 keep-alive and a channel 3 frame must add no stage, no error and no
        // disconnect.
        f.server.session(Alice)->sendFlap(3, QByteArray::fromHex("0001"));
        QTest::qWait(200);
        QCOMPARE(f.stageSpy.count(), settled);
        QCOMPARE(f.errorSpy.count(), 0);
        QVERIFY(f.client.isOnline());
    }

    void wrapsTheFlapSequence()
    {
        Fixture f;
        QVERIFY(f.signInAndWait());
        f.server.clearReceived();
        // The stored value is the last sequence used: the next frame takes 65535, and the one
        // after wraps to 0.
        OscarClientTestAccess::setFlapSequence(f.client, 65534);
        OscarClientTestAccess::sendFlap(f.client, 5, {});
        OscarClientTestAccess::sendFlap(f.client, 5, {});
        QTRY_COMPARE(f.server.receivedFrames().size(), 2);
        QCOMPARE(f.server.receivedFrames().at(0).sequence, quint16(65535));
        QCOMPARE(f.server.receivedFrames().at(1).sequence, quint16(0));
        // The 6-byte FLAP header: marker byte, channel 5, sequence 0000, length 0000.
        QCOMPARE(f.server.receivedFrames().at(1).bytes.toHex(), QByteArray("2a0500000000"));
    }

    void refusesFramesBeyondTheLengthField()
    {
        Fixture f;
        QVERIFY(f.signInAndWait());
        // Waiting lets setup traffic finish before clearing, so the counts below see only these
        // sends.
        QTest::qWait(100);
        f.server.clearReceived();
        const quint32 id = OscarClientTestAccess::nextRequestId(f.client);
        // Cleared so that only the two refusals below are counted.
        f.errorSpy.clear();
        // 65536 is one past the largest value the 16-bit length field holds.
        OscarClientTestAccess::sendFlap(f.client, 5, QByteArray(65536, 'x'));
        // SNAC header plus data over the limit: refused, but the id is used.
        OscarClientTestAccess::sendSnac(f.client, 0x0004, 0x0006, QByteArray(65526, 'y'));
        QCOMPARE(OscarClientTestAccess::nextRequestId(f.client), id + 1);
        // Exactly 65535 bytes fits and is the only frame that arrives.
        OscarClientTestAccess::sendFlap(f.client, 5, QByteArray(65535, 'z'));
        QTRY_COMPARE(f.server.receivedFrames().size(), 1);
        QCOMPARE(f.server.receivedFrames().at(0).payload.size(), 65535);
        QVERIFY(f.client.isOnline());
        int refused = 0;
        for (const QString& line : f.client.eventLog())
            refused += line.contains(QLatin1String("  [ERROR]  FLAP channel")) ? 1 : 0;
        QCOMPARE(refused, 2);
        // A refusal is a failure the user can be told of, not only a log line.
        QCOMPARE(f.errors(), (QStringList{"FLAP channel 5 payload of 65536 bytes exceeds 65535; not sent",
                                          "FLAP channel 2 payload of 65536 bytes exceeds 65535; not sent"}));
        QTest::qWait(100);
        QCOMPARE(f.server.receivedFrames().size(), 1);
    }

    // Signing out, reconnecting on request and a new sign-in all end an online
    // session with the standard sign-off before closing, and report nothing.
    void signsOffBeforeTearingDown_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("disconnectFromOscar") << "disconnect";
        QTest::newRow("reconnectNow") << "reconnect";
        QTest::newRow("connectToOscar") << "connect";
    }
    void signsOffBeforeTearingDown()
    {
        QFETCH(QString, action);
        Fixture f;
        QVERIFY(f.signInAndWait());
        FakeOscarConnection* session = f.server.session(Alice);
        // The id picks out this connection's frames from those of the new session that follows.
        const int sessionId = session->id();
        QSignalSpy closed(session, &FakeOscarConnection::closed);
        if (action == QLatin1String("disconnect"))
            f.client.disconnectFromOscar();
        else if (action == QLatin1String("reconnect"))
            f.client.reconnectNow();
        else
            f.signIn();
        QTRY_COMPARE(closed.count(), 1);
        FakeOscarFrame last;
        for (const FakeOscarFrame& frame : f.server.receivedFrames()) {
            if (frame.connectionId == sessionId)
                last = frame;
        }
        // The last frame on the old connection is an empty channel 4 frame: the sign-off goes out
        // before the socket closes.
        QCOMPARE(last.channel, quint8(4));
        QVERIFY(last.payload.isEmpty());
        if (action == QLatin1String("disconnect")) {
            QCOMPARE(f.client.phase(), OscarClient::Phase::Disconnected);
            QTest::qWait(200);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(f.connectedSpy.count(), 2, SignOnTimeoutMs);
        }
        QCOMPARE(f.disconnectedSpy.count(), 0);
        QCOMPARE(f.errorSpy.count(), 0);
    }

    void disconnectWhileSigningInIsQuiet()
    {
        Fixture f;
        // Withholding host-online holds the client in the BosSignon phase, which the next wait
        // relies on.
        f.server.setFault(Point::HostOnline, Fault::Withhold);
        f.signIn();
        QTRY_COMPARE(f.client.phase(), OscarClient::Phase::BosSignon);
        f.client.disconnectFromOscar();
        QTest::qWait(200);
        QCOMPARE(f.disconnectedSpy.count(), 0);
        QCOMPARE(f.errorSpy.count(), 0);
        QCOMPARE(f.client.phase(), OscarClient::Phase::Disconnected);
        // Nothing was online, so no sign-off frame either.
        for (const FakeOscarFrame& frame : f.server.receivedFrames())
            QVERIFY(frame.channel != 4);
    }

    // A name lookup still running when the user signs out or signs in again
    // must not start a connection of its own.
    void ignoresStaleHostLookups()
    {
        Fixture f;
        QSignalSpy opened(&f.server, &FakeOscarServer::connectionOpened);
        // "localhost" needs a name lookup, and disconnecting before it completes leaves that
        // lookup stale.
        f.client.connectToOscar(Alice, AlicePassword, QStringLiteral("localhost"), f.loginPort);
        f.client.disconnectFromOscar();
        QTest::qWait(300);
        QCOMPARE(opened.count(), 0);
        // The resolving stage is the last one, so the finished lookup produced no connect stage.
        QCOMPARE(f.stages().last(), QStringLiteral("NETWORK: resolving localhost"));

        // This lookup is again left stale by the sign-in started right after it; the count of two
        // below is the BOS pair from signIn, with no extra login connection.
        f.client.connectToOscar(Alice, AlicePassword, QStringLiteral("localhost"), f.loginPort);
        f.signIn();
        QTRY_COMPARE_WITH_TIMEOUT(f.connectedSpy.count(), 1, SignOnTimeoutMs);
        QTest::qWait(300);
        QCOMPARE(opened.count(), 2); // one login and one BOS connection
        QCOMPARE(f.errorSpy.count(), 0);
        QVERIFY(f.client.isOnline());
    }

    void resolvesHostNames()
    {
        Fixture f;
        f.client.connectToOscar(Alice, AlicePassword, QStringLiteral("localhost"), f.loginPort);
        QTRY_COMPARE_WITH_TIMEOUT(f.connectedSpy.count(), 1, SignOnTimeoutMs);
        const QStringList stages = f.stages();
        const qsizetype resolved = stages.indexOf(QStringLiteral("NETWORK: resolving localhost"));
        QVERIFY(resolved >= 0);
        // The DNS stage lists the resolved addresses and names the one used, which must be
        // 127.0.0.1.
        QVERIFY2(stages.at(resolved + 1).startsWith(QStringLiteral("NETWORK: DNS localhost -> ")) &&
                     stages.at(resolved + 1).endsWith(QStringLiteral(" // using 127.0.0.1")),
                 qPrintable(stages.at(resolved + 1)));
    }

    void boundsTheEventLog()
    {
        OscarClient client;
        QSignalSpy logged(&client, &OscarClient::eventLogged);
        const QDateTime before = QDateTime::currentDateTime();
        for (int i = 1; i <= 1001; ++i)
            client.logEvent(QStringLiteral("TX"), QStringLiteral("line %1").arg(i));
        const QDateTime after = QDateTime::currentDateTime();
        QCOMPARE(logged.count(), 1001);
        const QStringList log = client.eventLog();
        QCOMPARE(log.size(), 1000);
        QVERIFY(log.first().endsWith(QStringLiteral("  [TX]  line 2")));
        QVERIFY(log.last().endsWith(QStringLiteral("  [TX]  line 1001")));
        const QRegularExpression shape(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}  \\[TX\\]  line 1001$"));
        QVERIFY2(shape.match(log.last()).hasMatch(), qPrintable(log.last()));
        // Local wall-clock time of the moment the line was written.
        const QDateTime stamp = QDateTime::fromString(log.last().left(23), QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
        QVERIFY2(stamp >= before && stamp <= after, qPrintable(log.last()));
        QCOMPARE(logged.last().at(0).toString(), log.last());

        client.clearEventLog();
        QVERIFY(client.eventLog().isEmpty());
        // Clearing emits eventLogged with an empty string.
        QCOMPARE(logged.last().at(0).toString(), QString());
    }

    void keepsNoEventLogWhenTurnedOff()
    {
        OscarClient::setEventLogEnabled(false);
        // The guard turns logging back on even when a check returns early, since the switch is
        // stored in the settings.
        const auto restore = qScopeGuard([] { OscarClient::setEventLogEnabled(true); });
        // The switch is stored, so the next start begins with it off.
        QCOMPARE(QSettings().value(QStringLiteral("preferences/oscarEventLog"), true).toBool(), false);
        Fixture f;
        QSignalSpy logged(&f.client, &OscarClient::eventLogged);
        QVERIFY(f.signInAndWait());
        f.client.logEvent(QStringLiteral("TX"), QStringLiteral("x"));
        // With logging off, lines are neither stored nor signalled.
        QVERIFY(f.client.eventLog().isEmpty());
        QCOMPARE(logged.count(), 0);
        // The stage line itself still works.
        QCOMPARE(f.client.stage().isEmpty(), false);
        // Turning the switch back on takes effect at once, with no new client.
        OscarClient::setEventLogEnabled(true);
        f.client.logEvent(QStringLiteral("TX"), QStringLiteral("y"));
        QCOMPARE(f.client.eventLog().size(), 1);
    }

    void logsSessionEventsAndTraffic()
    {
        Fixture f;
        QVERIFY(f.signInAndWait());
        const QStringList log = f.client.eventLog();
        const QString all = log.join('\n');
        // bytes counts SNAC data without the 10-byte header. The data checked in the legacy test
        // is 56 hex digits, which is 28 bytes.
        QVERIFY(all.contains(QStringLiteral("  [TX]  SNAC family=0x0001 subtype=0x0017 bytes=28 (service: client versions)")));
        QVERIFY(all.contains(
            QStringLiteral("  [TX]  SNAC family=0x0002 subtype=0x0004 bytes=164 (locate: set profile or away message)")));
        QVERIFY(all.contains(QStringLiteral("  [SESSION]  connected as Alice Example")));
        QVERIFY(all.contains(QStringLiteral("  [STAGE]  ONLINE: native OSCAR session established")));
        // The buddy-list items answer comes after online, so this check polls.
        QTRY_VERIFY(f.client.eventLog().join('\n').contains(
            QStringLiteral("  [RX]  SNAC family=0x0013 subtype=0x0006 bytes=7 (buddy list: items)")));
    }
};

ORVEL_TEST_MAIN(TestOscarSession)
#include "tst_oscarsession.moc"
