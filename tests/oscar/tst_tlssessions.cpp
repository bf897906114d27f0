#include "oscar/certificatepins.h"
#include "oscar/chatroomclient.h"
#include "oscar/oscarclient.h"
#include "oscar/oscarloginflow.h"
#include "oscar/settingskeys.h"
#include "support/fakeoscarchat.h"
#include "support/fakeoscarserver.h"
#include "support/testcertificates.h"
#include "support/testenvironment.h"

#include <QSettings>
#include <QSignalSpy>
#include <QSslSocket>

#include <memory>

namespace {
const QString Alice = QStringLiteral("Alice Example");
const QString AlicePassword = QStringLiteral("alicepass");
const QString Loopback = QStringLiteral("127.0.0.1");
constexpr int TimeoutMs = 10000;

// What the client reported when it gave up a TLS connection.
struct Refusal
{
    TlsFailure failure = TlsFailure::Handshake;
    QString host;
    quint16 port = 0;
    QSslCertificate certificate;
};

// A fake server speaking TLS with the given certificate, and a client that
// asks for TLS and trusts the run's own authority besides the system's.
struct TlsSession
{
    explicit TlsSession(const TestCertificate& authority, const TestCertificate& served)
    {
        if (served.isValid())
            server.setTlsCertificate(served.certificate, served.key);
        if (!server.listen())
            qFatal("fake server: %s", qPrintable(server.errorString()));
        server.addAccount(Alice, AlicePassword);
        client.setTlsEnabled(true);
        if (authority.isValid())
            client.setExtraCertificateAuthorities({authority.certificate});
        QObject::connect(&client, &OscarClient::tlsFailed, &client,
                         [this](TlsFailure failure, const QString& host, quint16 port, const QSslCertificate& shown) {
                             refusals.append({failure, host, port, shown});
                         });
        QObject::connect(&client, &OscarClient::errorOccurred, &client,
                         [this](const QString& message) { errors.append(message); });
        QObject::connect(&server, &FakeOscarServer::connectionOpened, &server, [this] { ++opened; });
    }

    void signIn() { client.connectToOscar(Alice, AlicePassword, Loopback, server.loginPort()); }

    bool signInAndWait()
    {
        signIn();
        if (QTest::qWaitFor([&] { return client.isOnline() && server.session(Alice); }, TimeoutMs))
            return true;
        // What the client went through tells why.
        qWarning("not online; errors: %s\nlog: %s", qPrintable(errors.join(QLatin1Char('\n'))),
                 qPrintable(client.eventLog().join(QLatin1Char('\n'))));
        return false;
    }

    // Waits for the next refusal after `before` of them.
    bool waitForRefusal(qsizetype before)
    {
        return QTest::qWaitFor([&] { return refusals.size() > before; }, TimeoutMs);
    }

    FakeOscarServer server;
    OscarClient client;
    QList<Refusal> refusals;
    QStringList errors;
    int opened = 0;
};

// The TLVs of the client's login request (the challenge login's SNAC).
QMap<quint16, QByteArray> loginRequestTlvs(const FakeOscarServer& server)
{
    for (const FakeOscarFrame& frame : server.receivedFrames(FakeOscarConnection::Role::Login)) {
        if (frame.channel != 2)
            continue;
        const OscarSnac snac = OscarWire::parseSnac(frame.payload);
        if (snac.family == OscarLoginFlow::AuthorizationFamily && snac.subtype == OscarLoginFlow::LoginRequestSubtype)
            return OscarWire::parseTlvs(snac.data);
    }
    return {};
}

} // namespace

class TlsSessionsTest : public QObject
{
    Q_OBJECT

private:
    TestCertificate m_authority;
    TestCertificate m_trusted;

private slots:
    void initTestCase()
    {
        if (!QSslSocket::supportsSsl())
            QSKIP("Qt has no TLS backend here");
        m_authority = TestCertificates::authority(QStringLiteral("Orvel Test Authority"));
        m_trusted = TestCertificates::issuedBy(m_authority, Loopback);
        QVERIFY(m_authority.isValid() && m_trusted.isValid());
        // Automatic reconnects come quickly enough to be watched.
        QSettings settings;
        settings.setValue(SettingsKeys::autoReconnect, true);
        settings.setValue(SettingsKeys::reconnectDelaySeconds, 2);
    }

    // The login connection asks for TLS, the login reply sends the session on
    // to TLS, and BOS, chat navigation and the room are all reached over it.
    void trustedCertificateCarriesTheWholeSession()
    {
        TlsSession s(m_authority, m_trusted);
        QVERIFY(s.signInAndWait());
        QVERIFY(s.client.isEncrypted());
        QVERIFY(s.server.session(Alice)->isEncrypted());
        QVERIFY(loginRequestTlvs(s.server).contains(OscarLoginFlow::WantsTlsTlv));
        QVERIFY(s.refusals.isEmpty());

        ChatRoomClient rooms(&s.client);
        QSignalSpy joined(&rooms, &ChatRoomClient::roomJoined);
        QSignalSpy roomErrors(&rooms, &ChatRoomClient::roomError);
        QVERIFY(rooms.join(QStringLiteral("Night Owls"), false));
        QTRY_COMPARE_WITH_TIMEOUT(joined.size(), 1, TimeoutMs);
        QVERIFY(roomErrors.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(s.server.serviceConnections(ChatRoomClient::ChatFamily, Alice).size(), 1, TimeoutMs);
        QVERIFY(s.server.serviceConnections(ChatRoomClient::ChatFamily, Alice).constFirst()->isEncrypted());
        for (FakeOscarConnection* connection : s.server.connections())
            QVERIFY2(connection->isEncrypted(), qPrintable(QString::number(connection->id())));
    }

    // The BOS connection is verified against the name the login reply gives
    // in TLV 0x008D, not against the address it connects to.
    void redirectNameIsVerified()
    {
        TlsSession s(m_authority, m_trusted);
        s.server.setTlsCertificateName(QStringLiteral("bos.example.org"));
        s.signIn();
        QVERIFY(s.waitForRefusal(0));
        QCOMPARE(s.refusals.constFirst().failure, TlsFailure::WrongHost);
        QCOMPARE(s.refusals.constFirst().port, s.server.bosPort());
        QVERIFY(!s.server.session(Alice));
    }

    // A room redirect to a plain connection is refused like the BOS one.
    void roomRedirectInClearIsRefused()
    {
        TlsSession s(m_authority, m_trusted);
        QVERIFY(s.signInAndWait());
        s.server.setTlsDowngrade(true);
        ChatRoomClient rooms(&s.client);
        QSignalSpy joined(&rooms, &ChatRoomClient::roomJoined);
        QSignalSpy roomErrors(&rooms, &ChatRoomClient::roomError);
        const int before = s.opened;
        QVERIFY(rooms.join(QStringLiteral("Night Owls"), false));
        QTRY_COMPARE_WITH_TIMEOUT(roomErrors.size(), 1, TimeoutMs);
        QVERIFY(roomErrors.at(0).at(1).toString().contains(QLatin1String("unencrypted")));
        QVERIFY(joined.isEmpty());
        QCOMPARE(s.opened, before);
        QVERIFY(s.client.isOnline());
    }

    // Each refusal is told by its own kind and text, ends the attempt and
    // is not taken for a network failure: after a session that was online
    // and dropped, the automatic reconnect meets the changed server once
    // and does not try again.
    void refusalsEndTheReconnectLoop_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("text");
        QTest::newRow("self-signed") << "self-signed" << int(TlsFailure::Untrusted) << "not signed by an authority";
        QTest::newRow("wrong host") << "wrong host" << int(TlsFailure::WrongHost) << "another server name";
        QTest::newRow("expired") << "expired" << int(TlsFailure::Expired) << "expired";
        QTest::newRow("not yet valid") << "not yet valid" << int(TlsFailure::Expired) << "not valid yet";
        QTest::newRow("handshake") << "key mismatch" << int(TlsFailure::Handshake) << "handshake";
        QTest::newRow("plain redirect") << "downgrade" << int(TlsFailure::Downgrade) << "unencrypted connection";
    }

    void refusalsEndTheReconnectLoop()
    {
        QFETCH(QString, change);
        QFETCH(int, failure);
        QFETCH(QString, text);
        TlsSession s(m_authority, m_trusted);
        QVERIFY(s.signInAndWait());

        if (change == QLatin1String("self-signed")) {
            const TestCertificate other = TestCertificates::selfSigned(Loopback);
            s.server.setTlsCertificate(other.certificate, other.key);
        } else if (change == QLatin1String("wrong host")) {
            const TestCertificate other = TestCertificates::issuedBy(m_authority, QStringLiteral("wrong.example.org"));
            s.server.setTlsCertificate(other.certificate, other.key);
        } else if (change == QLatin1String("expired")) {
            const TestCertificate other = TestCertificates::issuedBy(m_authority, Loopback, -60, 30);
            s.server.setTlsCertificate(other.certificate, other.key);
        } else if (change == QLatin1String("not yet valid")) {
            const TestCertificate other = TestCertificates::issuedBy(m_authority, Loopback, 10, 30);
            s.server.setTlsCertificate(other.certificate, other.key);
        } else if (change == QLatin1String("key mismatch")) {
            // The server cannot prove it holds the certificate's key.
            const TestCertificate other = TestCertificates::issuedBy(m_authority, Loopback);
            s.server.setTlsCertificate(m_trusted.certificate, other.key);
        } else {
            s.server.setTlsDowngrade(true);
        }

        s.server.closeAllConnections();
        QTRY_VERIFY_WITH_TIMEOUT(!s.client.isOnline(), TimeoutMs);
        QVERIFY(s.client.isReconnectPending());
        QVERIFY(s.waitForRefusal(0));
        const Refusal refusal = s.refusals.constLast();
        QCOMPARE(int(refusal.failure), failure);
        QCOMPARE(refusal.host, Loopback);
        if (refusal.failure == TlsFailure::Downgrade)
            QCOMPARE(refusal.port, s.server.bosPort());
        else
            QCOMPARE(refusal.port, s.server.loginPort());
        QVERIFY(!s.errors.isEmpty());
        QVERIFY2(s.errors.constLast().contains(text), qPrintable(s.errors.constLast()));
        if (refusal.failure != TlsFailure::Handshake)
            QCOMPARE(s.errors.constLast(), OscarClient::tlsFailureText(refusal.failure, refusal.host, refusal.port, {}));
        QVERIFY(!s.client.isReconnectPending());
        QVERIFY(!s.client.isSigningOn());

        // The next attempt would have come 4 seconds after the first.
        const int opened = s.opened;
        QTest::qWait(5000);
        QCOMPARE(s.opened, opened);
        QCOMPARE(s.refusals.size(), 1);
        QVERIFY(!s.server.session(Alice));
    }

    // The kinds that come before any session are reported with their own
    // texts too, each once.
    void refusalTextsDiffer()
    {
        QSet<QString> texts;
        for (TlsFailure failure : {TlsFailure::Untrusted, TlsFailure::PinChanged, TlsFailure::WrongHost,
                                   TlsFailure::Expired, TlsFailure::Handshake, TlsFailure::Downgrade})
            texts.insert(OscarClient::tlsFailureText(failure, Loopback, 5190, {}));
        QCOMPARE(texts.size(), 6);
    }

    // A plain server answers the TLS hello with FLAP bytes.
    void plainServerFailsTheHandshake()
    {
        TlsSession s(m_authority, TestCertificate());
        s.signIn();
        QVERIFY(s.waitForRefusal(0));
        QCOMPARE(s.refusals.constFirst().failure, TlsFailure::Handshake);
        QVERIFY(!s.client.isReconnectPending());
        QVERIFY(!s.server.session(Alice));
    }

    // First use: the certificate is shown for the user to accept; once pinned
    // for its host and port it is let through there; a different one later
    // is refused as a changed pin, not asked about again.
    void selfSignedCertificateIsPinnedThenHeld()
    {
        const TestCertificate own = TestCertificates::selfSigned(Loopback);
        TlsSession s(TestCertificate(), own);
        CertificatePins pins;

        s.signIn();
        QVERIFY(s.waitForRefusal(0));
        QCOMPARE(s.refusals.at(0).failure, TlsFailure::Untrusted);
        QCOMPARE(s.refusals.at(0).port, s.server.loginPort());
        QCOMPARE(s.refusals.at(0).certificate, own.certificate);
        QVERIFY(!s.server.session(Alice));
        pins.pin(s.refusals.at(0).host, s.refusals.at(0).port, s.refusals.at(0).certificate);
        s.client.setCertificatePins(pins);

        // The login server is known now; the BOS server is another endpoint.
        s.signIn();
        QVERIFY(s.waitForRefusal(1));
        QCOMPARE(s.refusals.at(1).failure, TlsFailure::Untrusted);
        QCOMPARE(s.refusals.at(1).port, s.server.bosPort());
        pins.pin(s.refusals.at(1).host, s.refusals.at(1).port, s.refusals.at(1).certificate);
        s.client.setCertificatePins(pins);

        QVERIFY(s.signInAndWait());
        QVERIFY(s.client.isEncrypted());
        QVERIFY(s.server.session(Alice)->isEncrypted());
        QCOMPARE(s.refusals.size(), 2);
        s.client.disconnectFromOscar();

        const TestCertificate replaced = TestCertificates::selfSigned(Loopback);
        s.server.setTlsCertificate(replaced.certificate, replaced.key);
        s.signIn();
        QVERIFY(s.waitForRefusal(2));
        QCOMPARE(s.refusals.at(2).failure, TlsFailure::PinChanged);
        QCOMPARE(s.refusals.at(2).port, s.server.loginPort());
        QCOMPARE(s.refusals.at(2).certificate, replaced.certificate);
        QVERIFY(s.errors.constLast().contains(QLatin1String("not the one you accepted")));
        QVERIFY(!s.client.isReconnectPending());
        QVERIFY(!s.server.session(Alice));
    }

    // A pin holds even against a certificate an authority vouches for.
    void pinHoldsAgainstTrustedCertificate()
    {
        TlsSession s(m_authority, m_trusted);
        CertificatePins pins;
        pins.pin(Loopback, s.server.loginPort(), TestCertificates::selfSigned(Loopback).certificate);
        s.client.setCertificatePins(pins);
        s.signIn();
        QVERIFY(s.waitForRefusal(0));
        QCOMPARE(s.refusals.constFirst().failure, TlsFailure::PinChanged);
    }

    void plainSessionIsNotEncrypted()
    {
        TlsSession s{TestCertificate(), TestCertificate()};
        s.client.setTlsEnabled(false);
        QVERIFY(s.signInAndWait());
        QVERIFY(!s.client.isEncrypted());
        QVERIFY(!s.server.session(Alice)->isEncrypted());
        QVERIFY(!loginRequestTlvs(s.server).contains(OscarLoginFlow::WantsTlsTlv));
        QVERIFY(loginRequestTlvs(s.server).contains(0x0025));
    }
};

ORVEL_TEST_MAIN(TlsSessionsTest)
#include "tst_tlssessions.moc"
