#include "oscar/oscarclient.h"
#include "support/fakeoscarprotocol.h"
#include "support/forgedinstantmessage.h"
#include "support/oscarclienttestaccess.h"
#include "support/oscarsessionfixture.h"
#include "support/testenvironment.h"

#include <QRandomGenerator>
#include <QSettings>
#include <QSignalSpy>

namespace {
using Fixture = OscarSessionFixture;

// Frame numbers of the sign-on with the legacy login, counted in both
// directions from the first frame on the login connection: 1 the server's
// hello, 2 the credentials,
// 3 the login reply, 4 the BOS hello, 5 the cookie, 6 host online; then the
// client's setup requests and the server's answers up to client ready.
constexpr int LoginReplyFrame = 3;
constexpr int HostOnlineFrame = 6;

// How many frames a sign-on takes up to the server's receipt of client ready.
int signOnFrameCount()
{
    Fixture f;
    QSignalSpy signedOn(&f.server, &FakeOscarServer::sessionSignedOn);
    int count = -1;
    QObject::connect(&f.server, &FakeOscarServer::sessionSignedOn, &f.server,
                     [&] { count = f.server.countedFrames(); });
    f.client.setLegacyLoginAllowed(true);
    f.server.countSignOnFrames();
    f.signIn();
    if (!QTest::qWaitFor([&] { return count >= 0; }, Fixture::SignOnTimeoutMs))
        qFatal("the reference sign-on did not complete");
    f.client.disconnectFromOscar();
    return count;
}

QList<quint16> everyFamily()
{
    QList<quint16> families;
    for (quint16 family = 0x0001; family <= 0x0025; ++family)
        families.append(family);
    return families;
}

// Random SNAC data with lengths around the edges parsers care about.
QByteArray garbage(QRandomGenerator& random)
{
    static const int lengths[] = {0, 1, 2, 3, 4, 7, 8, 9, 10, 11, 16, 26, 40, 64, 255, 300};
    QByteArray data(lengths[random.bounded(int(std::size(lengths)))], Qt::Uninitialized);
    for (char& byte : data)
        byte = char(random.bounded(256));
    // Now and then a length field that claims the whole rest and more.
    if (data.size() > 4 && random.bounded(3) == 0)
        data[random.bounded(data.size() - 1)] = char(0xFF);
    return data;
}

// Every subtype of a family, with garbage, plus channel-2 frames too short
// to hold a SNAC header.
void sendGarbageFamily(FakeOscarConnection& connection, quint16 family, QRandomGenerator& random)
{
    for (quint16 subtype = 0; subtype <= 0x0020; ++subtype)
        connection.sendSnac(family, subtype, garbage(random), random.generate());
    OscarWriter shortHeader;
    shortHeader.u16(family).u16(quint16(random.bounded(0x21)));
    connection.sendFlap(2, shortHeader.data());
    connection.sendFlap(2, {});
}
}

class TestSignOnFaults : public QObject
{
    Q_OBJECT

private slots:
    void init() { QSettings().clear(); }

    // The connection is cut right after each single frame of the sign-on. A
    // cut at the login reply is what the server does anyway; any other cut
    // ends the attempt with the network error and `disconnected`. Once the
    // session has been online (earlier, or at host online in this attempt)
    // the reconnect rule applies and the client signs on again.
    void endsEachCutSignOnAsSpecified_data()
    {
        QTest::addColumn<int>("cutAfter");
        QTest::addColumn<bool>("earlierSession");
        const int frames = signOnFrameCount();
        // Credentials, cookie and the eleven setup requests at least.
        QVERIFY(frames >= HostOnlineFrame + 11);
        for (const bool earlier : {false, true}) {
            for (int cut = 0; cut <= frames; ++cut) {
                const QByteArray name = QStringLiteral("%1 after frame %2").arg(earlier ? "again" : "first").arg(cut).toLatin1();
                QTest::newRow(name.constData()) << cut << earlier;
            }
        }
    }

    void endsEachCutSignOnAsSpecified()
    {
        QFETCH(int, cutAfter);
        QFETCH(bool, earlierSession);
        QStringList order; // connected and disconnected, as they came
        Fixture f;
        f.client.setLegacyLoginAllowed(true);
        if (earlierSession) {
            QVERIFY(f.signInAndWait());
            f.connectedSpy.clear();
            f.errorSpy.clear();
            f.stageSpy.clear();
        }
        connect(&f.client, &OscarClient::connected, this, [&order] { order << QStringLiteral("connected"); });
        connect(&f.client, &OscarClient::disconnected, this, [&order] { order << QStringLiteral("disconnected"); });
        f.server.countSignOnFrames(cutAfter);
        f.signIn();

        if (cutAfter == LoginReplyFrame) {
            QTRY_VERIFY_WITH_TIMEOUT(f.client.isOnline() && f.server.session(f.screenName), Fixture::SignOnTimeoutMs);
            QVERIFY(f.server.cutDone());
            QCOMPARE(f.errors(), QStringList());
            QCOMPARE(order, QStringList{QStringLiteral("connected")});
            f.client.disconnect(this);
            return;
        }

        QTRY_COMPARE_WITH_TIMEOUT(f.disconnectedSpy.count(), 1, Fixture::SignOnTimeoutMs);
        f.client.disconnect(this);
        QCOMPARE(f.client.phase(), OscarClient::Phase::Disconnected);
        QVERIFY(!f.client.isOnline());
        QCOMPARE(f.errors().size(), 1);
        QVERIFY2(f.errors().constFirst().startsWith(QStringLiteral("Network error (1): ")),
                 qPrintable(f.errors().constFirst()));
        // Cut at host online, the loss may show while the setup requests go
        // out (the session never came online) or just after.
        const bool cameOnline = order.size() == 2;
        if (cameOnline)
            QCOMPARE(order, QStringList({QStringLiteral("connected"), QStringLiteral("disconnected")}));
        else
            QCOMPARE(order, QStringList{QStringLiteral("disconnected")});
        if (cutAfter != HostOnlineFrame)
            QCOMPARE(cameOnline, cutAfter > HostOnlineFrame);

        const bool reconnects = earlierSession || cameOnline;
        QCOMPARE(f.client.isReconnectPending(), reconnects);
        if (!reconnects) {
            QVERIFY(!f.stages().join('\n').contains(QStringLiteral("NETWORK: reconnecting")));
            return;
        }
        QVERIFY(f.hasStage(QStringLiteral("NETWORK: reconnecting in 5 second(s)")));
        QCOMPARE(f.client.reconnectAttempts(), 1);
        const qsizetype connectedBefore = f.connectedSpy.count();
        OscarClientTestAccess::fireReconnect(f.client);
        QTRY_VERIFY_WITH_TIMEOUT(f.connectedSpy.count() > connectedBefore && f.server.session(f.screenName),
                                 Fixture::SignOnTimeoutMs);
        QVERIFY(f.client.isOnline());
        QCOMPARE(f.client.reconnectAttempts(), 0);
        QCOMPARE(f.disconnectedSpy.count(), 1);
    }

    // A server that answers every SNAC of every family with garbage, and
    // pushes garbage of every family and subtype on its own: the session stays
    // up, and a proper message afterwards still arrives.
    void survivesGarbageAnswersOfEveryFamily()
    {
        Fixture f;
        QRandomGenerator random(0x5eed0f15);
        for (quint16 family : everyFamily()) {
            f.server.registerFamily(family, [&f, &random](FakeOscarConnection& connection, const OscarSnac& snac) {
                if (snac.family == 0x0001 && snac.subtype == 0x0002)
                    f.server.markSignedOn(connection);
                sendGarbageFamily(connection, snac.family, random);
                return true;
            });
        }
        QSignalSpy messages(&f.client, &OscarClient::messageReceived);
        // No rate classes come from this server, so no acknowledgement ends
        // the sign-on: online is enough.
        f.signIn();
        QTRY_VERIFY_WITH_TIMEOUT(!f.connectedSpy.isEmpty() && f.server.session(f.screenName),
                                 Fixture::SignOnTimeoutMs);
        FakeOscarConnection* session = f.server.session(f.screenName);
        for (int round = 0; round < 4; ++round) {
            for (quint16 family = 0x0000; family <= 0x0030; ++family)
                sendGarbageFamily(*session, family, random);
        }
        QVERIFY(ForgedInstantMessage::deliver(f.server, f.screenName, QStringLiteral("bobtest"),
                                              QStringLiteral("still here")));
        const auto arrived = [&messages] {
            for (const QList<QVariant>& args : messages) {
                if (args.at(0).toString() == QStringLiteral("bobtest") && args.at(1).toString() == QStringLiteral("still here"))
                    return true;
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(arrived(), Fixture::SignOnTimeoutMs);
        QVERIFY(f.client.isOnline());
        QCOMPARE(f.disconnectedSpy.count(), 0);
    }
};

ORVEL_TEST_MAIN(TestSignOnFaults)
#include "tst_signonfaults.moc"
