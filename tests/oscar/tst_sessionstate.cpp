/*
 * Drives SessionState, the sign-in state machine, purely by calling it. It covers how login
 * replies and server sign-offs are classified, the hand-over from the login server to BOS, telling
 * repeated sign-offs from restarts across reconnects, and whether an ending counts as a loss and
 * asks for a reconnect. Each test makes the calls a real attempt would, in the same order:
 * beginSignIn, connecting, setPhase, tcpConnected, then cameOnline or a failure. It then reads
 * back the phase and the decisions. Enum kinds are registered as metatypes so they can sit in data
 * tables.
 */
#include "oscar/oscarcodec.h"
#include "oscar/sessionstate.h"
#include "support/testenvironment.h"

#include <QtTest>

// The session's decisions on their own, without a server: what a login reply
// and a server sign-off say, and what each way of ending means for the next
// attempt. The same paths over real sockets are in tst_oscarsession and
// tst_oscarreconnect.

namespace {
using Phase = SessionState::Phase;
using ReplyKind = SessionState::LoginReply::Kind;
using SignOffKind = SessionState::SignOff::Kind;

const QString LoginHost = QStringLiteral("login.example");
constexpr quint16 LoginPort = 5190;

// Encodes one TLV with OscarWriter, so the bytes have the same layout that OscarWire::parseTlvs
// reads back. Concatenated results form multi-TLV payloads.
QByteArray tlv(quint16 type, const QByteArray& value)
{
    OscarWriter writer;
    writer.tlv(type, value);
    return writer.data();
}

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// A session that signed in, came online and still holds its sign-in.
SessionState onlineSession()
{
    SessionState session;
    // The session walks through a non-automatic sign-in, the BOS connect, BosSignon and
    // cameOnline. After that it counts as having been online, which later tests use to tell "after
    // a session" apart from a first sign-in.
    session.beginSignIn(QStringLiteral("Alice"), QStringLiteral("pw"), LoginHost, LoginPort, false);
    session.connecting(Phase::BosConnecting, QStringLiteral("bos.example"), 5191);
    session.setPhase(Phase::BosSignon);
    session.cameOnline();
    return session;
}
}

// These declarations let the reply and sign-off kind enums be used as addColumn/QFETCH types.
Q_DECLARE_METATYPE(SessionState::LoginReply::Kind)
Q_DECLARE_METATYPE(SessionState::SignOff::Kind)

class SessionStateTest : public QObject
{
    Q_OBJECT

private slots:
    // The reply arrives as bytes from the server and is read through the
    // same TLV parser as on the wire, so truncated and repeated TLVs count.
    void readsLoginReply_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("tlsRequired");
        QTest::addColumn<ReplyKind>("kind");
        QTest::addColumn<int>("errorCode");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QByteArray>("cookie");
        QTest::addColumn<QString>("tlsName");

        const QByteArray cookie = tlv(0x0006, "COOKIE");
        const QString bos = QStringLiteral("bos.example");
        QTest::newRow("redirect with host and port")
            << (tlv(0x0005, "bos.example:5191") + cookie) << false << ReplyKind::Redirect << 0 << bos << 5191
            << QByteArray("COOKIE") << QString();
        // With no 0x0005 address TLV, the login host and port are reused as the BOS endpoint.
        QTest::newRow("no address: back to the login server")
            << cookie << false << ReplyKind::Redirect << 0 << LoginHost << int(LoginPort) << QByteArray("COOKIE")
            << QString();
        QTest::newRow("host without port") << (tlv(0x0005, "bos.example") + cookie) << false << ReplyKind::Redirect
                                           << 0 << bos << int(LoginPort) << QByteArray("COOKIE") << QString();
        // An unusable port, whether out of range, zero or not a number, falls back to LoginPort
        // while the host before the colon is kept.
        QTest::newRow("port out of range") << (tlv(0x0005, "bos.example:70000") + cookie) << false
                                           << ReplyKind::Redirect << 0 << bos << int(LoginPort)
                                           << QByteArray("COOKIE") << QString();
        QTest::newRow("port zero") << (tlv(0x0005, "bos.example:0") + cookie) << false << ReplyKind::Redirect << 0
                                   << bos << int(LoginPort) << QByteArray("COOKIE") << QString();
        QTest::newRow("port not a number") << (tlv(0x0005, "bos.example:x1") + cookie) << false
                                           << ReplyKind::Redirect << 0 << bos << int(LoginPort)
                                           << QByteArray("COOKIE") << QString();
        QTest::newRow("empty cookie is still a cookie")
            << tlv(0x0006, {}) << false << ReplyKind::Redirect << 0 << LoginHost << int(LoginPort) << QByteArray()
            << QString();
        // When a TLV type repeats, the later value is the one read.
        QTest::newRow("the later of two cookies")
            << (tlv(0x0006, "OLD") + tlv(0x0006, "NEW")) << false << ReplyKind::Redirect << 0 << LoginHost
            << int(LoginPort) << QByteArray("NEW") << QString();
        // Error code 0 does not reject. With a cookie present, the reply is still a redirect.
        QTest::newRow("error code zero with cookie") << (tlv(0x0008, hex("0000")) + cookie) << false
                                                     << ReplyKind::Redirect << 0 << LoginHost << int(LoginPort)
                                                     << QByteArray("COOKIE") << QString();
        // A one-byte 0x0008 value is not read as a code at all. With a cookie it is a redirect,
        // and without one (the row further down) it is MissingCookie.
        QTest::newRow("one-byte error is no code") << (tlv(0x0008, hex("05")) + cookie) << false
                                                   << ReplyKind::Redirect << 0 << LoginHost << int(LoginPort)
                                                   << QByteArray("COOKIE") << QString();
        QTest::newRow("wrong password") << tlv(0x0008, hex("0005")) << false << ReplyKind::Rejected << 5 << QString()
                                        << int(LoginPort) << QByteArray() << QString();
        // Any non-zero error rejects even when a cookie came first. The cookie and host are then
        // left empty.
        QTest::newRow("error wins over a cookie") << (cookie + tlv(0x0008, hex("0011"))) << false
                                                  << ReplyKind::Rejected << 0x11 << QString() << int(LoginPort)
                                                  << QByteArray() << QString();
        // Only the first two bytes of the error value count, so 00040000 reads as code 4.
        QTest::newRow("error with trailing bytes") << tlv(0x0008, hex("00040000")) << false << ReplyKind::Rejected
                                                   << 4 << QString() << int(LoginPort) << QByteArray() << QString();
        // Code 0x1D is classified as RateLimited rather than Rejected, and the code is kept.
        QTest::newRow("rate limited") << tlv(0x0008, hex("001d")) << false << ReplyKind::RateLimited << 0x1D
                                      << QString() << int(LoginPort) << QByteArray() << QString();
        QTest::newRow("nothing at all") << QByteArray() << false << ReplyKind::MissingCookie << 0 << QString()
                                        << int(LoginPort) << QByteArray() << QString();
        QTest::newRow("one-byte error and no cookie") << tlv(0x0008, hex("05")) << false << ReplyKind::MissingCookie
                                                      << 0 << QString() << int(LoginPort) << QByteArray() << QString();
        // The cookie TLV claims more bytes than the frame holds: it is not there.
        QTest::newRow("truncated cookie") << (tlv(0x0005, "bos.example:5191") + hex("0006 0010 4142"))
                                          << false << ReplyKind::MissingCookie << 0 << QString() << int(LoginPort)
                                          << QByteArray() << QString();
        // When TLS is required, a reply without a TLS flag, or with 0x008E set to 00, is a
        // Downgrade. The host and port are still reported but the cookie is withheld.
        QTest::newRow("clear redirect under TLS")
            << (tlv(0x0005, "bos.example:5191") + cookie) << true << ReplyKind::Downgrade << 0 << bos << 5191
            << QByteArray() << QString();
        QTest::newRow("TLS state off under TLS")
            << (tlv(0x0005, "bos.example:5191") + cookie + tlv(0x008E, hex("00"))) << true << ReplyKind::Downgrade
            << 0 << bos << 5191 << QByteArray() << QString();
        // With 0x008E set to 01, the redirect is accepted to the bare IP. The 0x008D name is
        // trimmed and returned as tlsName, separately from the host.
        QTest::newRow("TLS redirect with certificate name")
            << (tlv(0x0005, "10.0.0.9:443") + cookie + tlv(0x008E, hex("01")) + tlv(0x008D, "  bos.example  "))
            << true << ReplyKind::Redirect << 0 << QStringLiteral("10.0.0.9") << 443 << QByteArray("COOKIE") << bos;
    }

    void readsLoginReply()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, tlsRequired);
        QFETCH(ReplyKind, kind);
        QFETCH(int, errorCode);
        const SessionState::LoginReply reply =
            SessionState::readLoginReply(OscarWire::parseTlvs(bytes), LoginHost, LoginPort, tlsRequired);
        QCOMPARE(reply.kind, kind);
        QCOMPARE(int(reply.errorCode), errorCode);
        // QTEST compares against the remaining columns by name, so the data function's column
        // order does not matter here.
        QTEST(reply.bos.host, "host");
        QTEST(int(reply.bos.port), "port");
        QTEST(reply.cookie, "cookie");
        QTEST(reply.tlsName, "tlsName");
    }

    // A redirect moves the session to the BOS server: the login connection's
    // close is the hand-over, once, and a new sign-in forgets the cookie.
    void handsOverToTheBosServerOnce()
    {
        SessionState session;
        session.beginSignIn(QStringLiteral("Alice"), QStringLiteral("pw"), LoginHost, LoginPort, false);
        session.connecting(Phase::LoginConnecting, LoginHost, LoginPort);
        session.setPhase(Phase::LoginAuthorizing);
        const SessionState::LoginReply reply = SessionState::readLoginReply(
            OscarWire::parseTlvs(tlv(0x0005, "bos.example:5191") + tlv(0x0006, "COOKIE")), LoginHost, LoginPort,
            false);
        // handOverTo stores the BOS endpoint and cookie, moves the phase to Disconnected and marks
        // the coming close as the client's own. That keeps the login socket's close from being
        // counted as a lost connection.
        session.handOverTo(reply);
        QVERIFY(session.isSigningOn());
        QCOMPARE(session.phase(), Phase::Disconnected);
        QVERIFY(session.isSelfDisconnect());
        QCOMPARE(session.bosHost(), QStringLiteral("bos.example"));
        QCOMPARE(session.bosPort(), quint16(5191));
        QCOMPARE(session.authCookie(), QByteArray("COOKIE"));

        // takeHandOver succeeds once. It clears the self-disconnect mark and ends the signing-on
        // flag, so a second call returns false.
        QVERIFY(session.takeHandOver());
        QVERIFY(!session.isSelfDisconnect()); // the BOS connection's loss is a loss again
        QVERIFY(!session.takeHandOver());
        QVERIFY(!session.isSigningOn());

        // A fresh beginSignIn drops the previous BOS host and cookie.
        session.beginSignIn(QStringLiteral("Alice"), QStringLiteral("pw"), LoginHost, LoginPort, false);
        QCOMPARE(session.bosHost(), QString());
        QCOMPARE(session.authCookie(), QByteArray());
    }

    // Error codes come as two bytes or one; 0x0001 is "signed on elsewhere"
    // either way, and anything the client cannot read is a lost connection.
    void readsServerSignOff_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<SignOffKind>("kind");
        QTest::addColumn<int>("reason");

        QTest::newRow("empty frame") << QByteArray() << SignOffKind::Unexplained << 0;
        QTest::newRow("elsewhere, two bytes") << tlv(0x0009, hex("0001")) << SignOffKind::OtherLocation << 1;
        QTest::newRow("elsewhere, one byte") << tlv(0x0009, hex("01")) << SignOffKind::OtherLocation << 1;
        QTest::newRow("elsewhere after a URL")
            << (tlv(0x0004, "http://127.0.0.1/why") + tlv(0x0009, hex("0001"))) << SignOffKind::OtherLocation << 1;
        QTest::newRow("other reason, two bytes") << tlv(0x0009, hex("0002")) << SignOffKind::Explained << 2;
        QTest::newRow("other reason, one byte") << tlv(0x0009, hex("05")) << SignOffKind::Explained << 5;
        // Read as a whole word, not its low byte.
        QTest::newRow("high byte set") << tlv(0x0009, hex("0101")) << SignOffKind::Explained << 0x0101;
        QTest::newRow("empty reason") << tlv(0x0009, {}) << SignOffKind::Unexplained << 0;
        // A reason value that is neither one nor two bytes long, or that is cut short by the
        // frame, is unreadable and gives Unexplained.
        QTest::newRow("three-byte reason") << tlv(0x0009, hex("000100")) << SignOffKind::Unexplained << 0;
        QTest::newRow("truncated reason") << hex("0009 0002 01") << SignOffKind::Unexplained << 0;
        QTest::newRow("unrelated TLV only") << tlv(0x0004, "http://127.0.0.1/") << SignOffKind::Unexplained << 0;
    }

    void readsServerSignOff()
    {
        QFETCH(QByteArray, payload);
        QFETCH(SignOffKind, kind);
        SessionState session = onlineSession();
        const SessionState::SignOff signOff = session.serverSignedOff(payload);
        QCOMPARE(signOff.kind, kind);
        // The reason is only checked for readable kinds, because Unexplained carries no meaningful
        // reason.
        if (kind != SignOffKind::Unexplained)
            QTEST(int(signOff.reason), "reason");
        // Among single sign-offs, only OtherLocation ends the session. Explained and Unexplained
        // leave room for a reconnect.
        QCOMPARE(signOff.ends(), kind == SignOffKind::OtherLocation);
        // Left for the client to close the socket quietly.
        QCOMPARE(session.phase(), Phase::Disconnected);
        QVERIFY(session.isSelfDisconnect());
    }

    // A server that gives no reason signs off the same way when it restarts
    // and when another copy takes the account. What follows tells them
    // apart: a run of sign-offs, each right after an automatic reconnect, is
    // the war; an attempt that found the server down, the user's own
    // sign-in, or a session that lasted beyond the window starts the run
    // again. Steps: S an empty sign-off of the online session, X the same with
    // a reason other than "elsewhere", E "elsewhere", R an automatic reconnect
    // that came online, D an automatic attempt that found the server down,
    // U the user's own sign-in that came online.
    void tellsAWarFromRestarts_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<int>("windowMs");
        QTest::addColumn<SignOffKind>("last"); // the kind of the last sign-off

        QTest::newRow("first sign-off") << "S" << 60000 << SignOffKind::Unexplained;
        QTest::newRow("two restarts, server up at once") << "S R S" << 60000 << SignOffKind::Unexplained;
        QTest::newRow("third right after reconnecting") << "S R S R S" << 60000 << SignOffKind::Unexplained;
        // Trace: the first S starts the run, and each later S right after an R extends it. The
        // fourth sign-off, the third to follow a reconnect, is reported as Repeated. The row above
        // stops one short and stays Unexplained.
        QTest::newRow("war: three in a row after reconnects") << "S R S R S R S" << 60000 << SignOffKind::Repeated;
        QTest::newRow("reasons count as well") << "S R X R X R X" << 60000 << SignOffKind::Repeated;
        QTest::newRow("elsewhere is always elsewhere") << "S R E" << 60000 << SignOffKind::OtherLocation;
        // A D before each R resets the run, so no number of restarts builds up to Repeated.
        QTest::newRow("restarts with the server down each time")
            << "S D R S D D R S D R S D R S" << 60000 << SignOffKind::Unexplained;
        QTest::newRow("a restart in the middle of a run")
            << "S R S R S D R S R S" << 60000 << SignOffKind::Unexplained;
        // After the D resets the run, three sign-offs that each follow an R are enough again.
        QTest::newRow("a run after the restart") << "S D R S R S R S" << 60000 << SignOffKind::Repeated;
        QTest::newRow("the user's own sign-in") << "S R S R S U S R S" << 60000 << SignOffKind::Unexplained;
        // With a window of 0, every session outlasts it, so no run ever forms.
        QTest::newRow("sessions beyond the window") << "S R S R S R S R S" << 0 << SignOffKind::Unexplained;
        // U resets the run after a war. The two sign-offs that follow are too few to count as
        // Repeated.
        QTest::newRow("after a war the run starts again")
            << "S R S R S R S U S R S R S" << 60000 << SignOffKind::Unexplained;
    }

    void tellsAWarFromRestarts()
    {
        QFETCH(QString, steps);
        QFETCH(int, windowMs);
        SessionState session = onlineSession();
        session.reconnectPolicy().setRepeatedSignOffWindow(windowMs);
        auto online = [&](bool automatic) {
            session.beginSignIn(session.screenName(), session.password(), LoginHost, LoginPort, automatic);
            session.connecting(Phase::LoginConnecting, LoginHost, LoginPort);
            session.setPhase(Phase::BosSignon);
            session.cameOnline();
        };
        SessionState::SignOff signOff;
        // Steps are space-separated letters. The QVERIFY2 check requires that sign-off steps only
        // ever happen while the session is online.
        for (const QString& step : steps.split(QLatin1Char(' '))) {
            QVERIFY2(step == QLatin1String("R") || step == QLatin1String("U") || step == QLatin1String("D")
                         || session.isOnline(),
                     qPrintable(step));
            if (step == QLatin1String("S"))
                signOff = session.serverSignedOff({});
            else if (step == QLatin1String("X"))
                signOff = session.serverSignedOff(tlv(0x0009, hex("0002")));
            else if (step == QLatin1String("E"))
                signOff = session.serverSignedOff(tlv(0x0009, hex("0001")));
            else if (step == QLatin1String("R"))
                online(true);
            else if (step == QLatin1String("U"))
                online(false);
            else if (step == QLatin1String("D")) {
                // D is an automatic sign-in whose connect fails with the socket closed.
                // connectFailed must report that it ended the attempt.
                session.beginSignIn(session.screenName(), session.password(), LoginHost, LoginPort, true);
                session.connecting(Phase::LoginConnecting, LoginHost, LoginPort);
                QVERIFY(session.connectFailed(true));
            }
            // After a sign-off, the session is offline and still marked as closing itself.
            // Clearing that mark lets the next R, U or D start cleanly. After R or U the session
            // is online, so this is skipped.
            if (!session.isOnline() && step != QLatin1String("D"))
                session.clearSelfDisconnect();
        }
        QTEST(signOff.kind, "last");
        // ends() holds for Repeated and OtherLocation, and never for the two kinds that allow a
        // reconnect.
        QCOMPARE(signOff.ends(), signOff.kind != SignOffKind::Unexplained && signOff.kind != SignOffKind::Explained);
    }

    // What a closed connection means in each phase, and whether the ending
    // is followed by a reconnect.
    void decidesWhatAnEndingMeans_data()
    {
        QTest::addColumn<bool>("everOnline");
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<bool>("byClient");
        QTest::addColumn<bool>("lost");
        QTest::addColumn<bool>("reconnect");

        QTest::newRow("online, dropped") << true << Phase::Online << false << true << true;
        QTest::newRow("online, signed out") << true << Phase::Online << true << false << false;
        QTest::newRow("BOS sign-on after a session, dropped") << true << Phase::BosSignon << false << true << true;
        QTest::newRow("login after a session, dropped") << true << Phase::LoginAuthorizing << false << true << true;
        // Closing an already disconnected session is not a loss, yet a session that was once
        // online still wants a reconnect.
        QTest::newRow("already disconnected") << true << Phase::Disconnected << false << false << true;
        // A first sign-in that fails may be a wrong server or password: it
        // is told, never retried.
        QTest::newRow("first login, dropped") << false << Phase::LoginAuthorizing << false << true << false;
        QTest::newRow("first BOS sign-on, dropped") << false << Phase::BosSignon << false << true << false;
        QTest::newRow("first login, cancelled") << false << Phase::LoginConnecting << true << false << false;
    }

    void decidesWhatAnEndingMeans()
    {
        QFETCH(bool, everOnline);
        QFETCH(Phase, phase);
        QFETCH(bool, byClient);
        // everOnline decides both whether the session remembers being online and whether the new
        // sign-in counts as automatic.
        SessionState session = everOnline ? onlineSession() : SessionState();
        session.beginSignIn(QStringLiteral("Alice"), QStringLiteral("pw"), LoginHost, LoginPort, everOnline);
        session.setPhase(phase);
        // closingByClient marks the ending as the client's own, so connectionLost reports no loss.
        if (byClient)
            session.closingByClient();
        // Whatever it reports, connectionLost always leaves the phase at Disconnected.
        QTEST(session.connectionLost(), "lost");
        QCOMPARE(session.phase(), Phase::Disconnected);
        QTEST(session.reconnectWanted(), "reconnect");
    }

    // Endings the client makes itself are never followed by a reconnect,
    // and a sign-in without all of its parts cannot be repeated.
    void reconnectsOnlyWhatCanBeRepeated_data()
    {
        QTest::addColumn<QString>("screenName");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("endedByClient");
        QTest::addColumn<bool>("rateLimited");
        QTest::addColumn<bool>("reconnect");

        const QString name = QStringLiteral("Alice");
        const QString pw = QStringLiteral("pw");
        QTest::newRow("complete") << name << pw << LoginHost << false << false << true;
        QTest::newRow("blank screen name") << QStringLiteral("  ") << pw << LoginHost << false << false << false;
        QTest::newRow("no password") << name << QString() << LoginHost << false << false << false;
        QTest::newRow("blank host") << name << pw << QStringLiteral(" ") << false << false << false;
        QTest::newRow("signed out") << name << pw << LoginHost << true << false << false;
        // The rate-limit retry runs on its own timer, not as a reconnect.
        QTest::newRow("rate limited") << name << pw << LoginHost << false << true << false;
    }

    void reconnectsOnlyWhatCanBeRepeated()
    {
        QFETCH(QString, screenName);
        QFETCH(QString, password);
        QFETCH(QString, host);
        QFETCH(bool, reconnect);
        SessionState session = onlineSession();
        // This sign-in replaces the stored fields. canSignIn needs a screen name and host that are
        // non-empty after trimming, and a non-empty password, which is not trimmed.
        session.beginSignIn(screenName, password, host, LoginPort, true);
        QCOMPARE(session.canSignIn(), !screenName.trimmed().isEmpty() && !password.isEmpty()
                                          && !host.trimmed().isEmpty());
        session.setPhase(Phase::LoginAuthorizing);
        QFETCH(bool, endedByClient);
        QFETCH(bool, rateLimited);
        if (endedByClient)
            session.endedByClient();
        if (rateLimited) {
            // rateLimitRefused returns the retry delay, here DefaultRateLimitBaseMs, and
            // disconnects. reconnectWanted then reports false.
            QCOMPARE(session.rateLimitRefused(), ReconnectPolicy::DefaultRateLimitBaseMs);
            QCOMPARE(session.phase(), Phase::Disconnected);
        }
        QCOMPARE(session.reconnectWanted(), reconnect);
    }

    void trimsTheSignInButNotThePassword()
    {
        // The screen name and host are trimmed, while the password is stored exactly as given,
        // spaces included.
        SessionState session;
        session.beginSignIn(QStringLiteral(" Alice "), QStringLiteral(" pw "), QStringLiteral(" login.example "),
                            5191, false);
        QCOMPARE(session.screenName(), QStringLiteral("Alice"));
        QCOMPARE(session.password(), QStringLiteral(" pw "));
        QCOMPARE(session.loginHost(), LoginHost);
        QCOMPARE(session.loginPort(), quint16(5191));
    }

    // Attempts count up while the session stays down and start again once
    // it is online.
    void countsReconnectAttemptsUntilOnline()
    {
        SessionState session = onlineSession();
        // nextReconnectAttempt increments the count and returns the new value. cameOnline resets
        // it to 0.
        QCOMPARE(session.nextReconnectAttempt(), 1);
        QCOMPARE(session.nextReconnectAttempt(), 2);
        QCOMPARE(session.reconnectAttempts(), 2);
        session.setPhase(Phase::BosSignon);
        session.cameOnline();
        QCOMPARE(session.reconnectAttempts(), 0);
        QVERIFY(session.isOnline());
    }

    // The sign-on step timer runs only where the server owes an answer.
    void waitsOnlyWhereTheServerMustAnswer_data()
    {
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<bool>("tcpConnected");
        QTest::addColumn<Phase>("step");

        // waitingStep returns the phase whose answer is being timed, or Disconnected when there is
        // no timer. That covers before the TCP connect completes, once online, and when nothing is
        // happening.
        QTest::newRow("login connect pending") << Phase::LoginConnecting << false << Phase::Disconnected;
        QTest::newRow("login connected") << Phase::LoginConnecting << true << Phase::LoginConnecting;
        QTest::newRow("authorizing") << Phase::LoginAuthorizing << true << Phase::LoginAuthorizing;
        QTest::newRow("BOS connect pending") << Phase::BosConnecting << false << Phase::Disconnected;
        QTest::newRow("BOS connected") << Phase::BosConnecting << true << Phase::BosConnecting;
        QTest::newRow("BOS sign-on") << Phase::BosSignon << true << Phase::BosSignon;
        QTest::newRow("online") << Phase::Online << true << Phase::Disconnected;
        QTest::newRow("disconnected") << Phase::Disconnected << false << Phase::Disconnected;
    }

    void waitsOnlyWhereTheServerMustAnswer()
    {
        QFETCH(Phase, phase);
        QFETCH(bool, tcpConnected);
        SessionState session;
        // connecting sets the phase without a sign-in, because these tests only look at the timer
        // rules.
        session.connecting(phase, LoginHost, LoginPort);
        if (tcpConnected)
            session.tcpConnected();
        QTEST(session.waitingStep(), "step");
    }

    // A socket error ends the attempt only for a connect that never completed
    // and left the socket closed; other errors are followed by a disconnect.
    void endsAnAttemptWhoseConnectFailed_data()
    {
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<bool>("tcpConnected");
        QTest::addColumn<bool>("socketClosed");
        QTest::addColumn<bool>("failed");

        // Only a connecting phase whose TCP connect never completed and whose socket is closed
        // counts as a failed attempt.
        QTest::newRow("login refused") << Phase::LoginConnecting << false << true << true;
        QTest::newRow("BOS refused") << Phase::BosConnecting << false << true << true;
        QTest::newRow("still connecting") << Phase::LoginConnecting << false << false << false;
        QTest::newRow("connected, then reset") << Phase::LoginConnecting << true << true << false;
        QTest::newRow("online reset") << Phase::Online << true << true << false;
    }

    void endsAnAttemptWhoseConnectFailed()
    {
        QFETCH(Phase, phase);
        QFETCH(bool, failed);
        QFETCH(bool, tcpConnected);
        QFETCH(bool, socketClosed);
        SessionState session;
        session.connecting(phase, LoginHost, LoginPort);
        if (tcpConnected)
            session.tcpConnected();
        // When connectFailed returns true, the phase drops to Disconnected. Otherwise the phase is
        // left unchanged and a later disconnect ends the attempt.
        QCOMPARE(session.connectFailed(socketClosed), failed);
        QCOMPARE(session.phase(), failed ? Phase::Disconnected : phase);
    }
};

ORVEL_TEST_MAIN(SessionStateTest)
#include "tst_sessionstate.moc"
