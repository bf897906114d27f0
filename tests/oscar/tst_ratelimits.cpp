// Bursts against a fake server that enforces rate classes the way deployed
// servers do: it drops SNACs under the limit level and closes the connection
// under the disconnect level. The client must pace itself so that nothing is
// lost and it is never thrown off.

#include "oscar/oscarclient.h"
#include "oscar/oscartypes.h"
#include "support/oscarclienttestaccess.h"
#include "support/oscarpeers.h"
#include "support/testenvironment.h"

#include <QSignalSpy>
#include <QTest>

namespace {
constexpr int BurstTimeoutMs = 120000;
}

class TestRateLimits : public QObject
{
    Q_OBJECT

private slots:
    // 50 messages to 5 people at once: all arrive, in order per person; the
    // ones that wait long are announced as slow and released.
    void messageBurstArrivesWhole()
    {
        OscarPeers peers;
        peers.server.setRateParameters(FakeOscarServer::RateParameters::strict());
        OscarClient* alice = peers.signOn(QStringLiteral("Alice"));
        QVERIFY(alice);
        QStringList names;
        QHash<QString, QStringList> received;
        for (int i = 1; i <= 5; ++i) {
            const QString name = QStringLiteral("Peer%1").arg(i);
            OscarClient* peer = peers.signOn(name);
            QVERIFY(peer);
            names.append(name);
            connect(peer, &OscarClient::messageReceived, this,
                    [&received, name](const QString&, const QString& text) { received[name].append(text); });
        }
        QSignalSpy delayed(alice, &OscarClient::messageDelayed);
        QSignalSpy released(alice, &OscarClient::messageReleased);
        QSignalSpy lost(alice, &OscarClient::disconnected);

        constexpr int PerPeer = 10;
        for (int n = 0; n < PerPeer; ++n) {
            for (const QString& name : std::as_const(names))
                alice->sendMessage(name, QStringLiteral("%1 line %2").arg(name).arg(n));
        }
        const auto total = [&] {
            qsizetype count = 0;
            for (const QStringList& texts : std::as_const(received))
                count += texts.size();
            return count;
        };
        QTRY_COMPARE_WITH_TIMEOUT(total(), qsizetype(PerPeer * names.size()), BurstTimeoutMs);
        for (const QString& name : std::as_const(names)) {
            QStringList expected;
            for (int n = 0; n < PerPeer; ++n)
                expected.append(QStringLiteral("%1 line %2").arg(name).arg(n));
            QCOMPARE(received.value(name), expected);
        }
        QCOMPARE(peers.server.rateDrops(), 0);
        QCOMPARE(peers.server.rateDisconnects(), 0);
        QVERIFY(lost.isEmpty());
        QVERIFY(alice->isOnline());
        // At about 100 ms a message, the last ones waited seconds.
        QVERIFY(!delayed.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(released.size(), delayed.size(), BurstTimeoutMs);
        for (const QList<QVariant>& args : std::as_const(delayed))
            QVERIFY(names.contains(args.at(0).toString()));
    }

    // 100 profile queries in a row are all answered.
    void profileQueriesAreAllAnswered()
    {
        OscarPeers peers;
        peers.server.setRateParameters(FakeOscarServer::RateParameters::strict());
        OscarClient* alice = peers.signOn(QStringLiteral("Alice"));
        QVERIFY(alice);
        QVERIFY(peers.signOn(QStringLiteral("Bob")));
        QSignalSpy answers(alice, &OscarClient::userInfoReceived);
        QSignalSpy unavailable(alice, &OscarClient::userInfoUnavailable);
        QSignalSpy lost(alice, &OscarClient::disconnected);
        constexpr int Queries = 100;
        for (int i = 0; i < Queries; ++i)
            alice->requestUserInfo(QStringLiteral("Bob"));
        QTRY_COMPARE_WITH_TIMEOUT(answers.size() + unavailable.size(), Queries, BurstTimeoutMs);
        QCOMPARE(unavailable.size(), 0);
        QCOMPARE(peers.server.rateDrops(), 0);
        QCOMPARE(peers.server.rateDisconnects(), 0);
        QVERIFY(lost.isEmpty());
        QVERIFY(alice->isOnline());
    }

    // The connection drops while part of a burst still waits for the rate
    // limit: every message either reached the peer or is reported as not
    // delivered, so the conversation can offer to send it again.
    void heldMessagesAreReportedWhenTheConnectionDrops()
    {
        OscarPeers peers;
        peers.server.setRateParameters(FakeOscarServer::RateParameters::strict());
        OscarClient* alice = peers.signOn(QStringLiteral("Alice"));
        QVERIFY(alice);
        OscarClient* bob = peers.signOn(QStringLiteral("Bob"));
        QVERIFY(bob);
        QStringList received;
        connect(bob, &OscarClient::messageReceived, this,
                [&received](const QString&, const QString& text) { received.append(text); });
        FakeOscarConnection* aliceOnServer = peers.server.session(QStringLiteral("Alice"));
        QVERIFY(aliceOnServer);
        const int aliceId = aliceOnServer->id();
        // Cut Alice off right after the server took her 25th message, well
        // before her paced 26th can go out.
        constexpr int CutAfter = 25;
        int taken = 0;
        connect(&peers.server, &FakeOscarServer::frameReceived, this, [&](const FakeOscarFrame& frame) {
            if (frame.connectionId != aliceId || frame.channel != 2)
                return;
            const OscarSnac snac = OscarWire::parseSnac(frame.payload);
            if (snac.family == 0x0004 && snac.subtype == 0x0006 && ++taken == CutAfter) {
                QMetaObject::invokeMethod(
                    &peers.server, [&peers] {
                        if (FakeOscarConnection* session = peers.server.session(QStringLiteral("Alice")))
                            session->abort();
                    },
                    Qt::QueuedConnection);
            }
        });
        QSignalSpy notDelivered(alice, &OscarClient::messageNotDelivered);
        QSignalSpy lost(alice, &OscarClient::disconnected);

        constexpr int Messages = 40;
        QHash<quint32, QString> sent;
        for (int i = 0; i < Messages; ++i) {
            const QString text = QStringLiteral("line %1").arg(i);
            const quint32 requestId = alice->sendMessage(QStringLiteral("Bob"), text);
            QVERIFY(requestId != 0);
            sent.insert(requestId, text);
        }
        QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, BurstTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(received.size() + notDelivered.size(), Messages, BurstTimeoutMs);
        QVERIFY(notDelivered.size() > 0);
        QStringList refused;
        for (const QList<QVariant>& args : std::as_const(notDelivered)) {
            QCOMPARE(args.at(0).toString(), QStringLiteral("Bob"));
            const QString text = sent.value(args.at(1).toUInt());
            QVERIFY2(!text.isEmpty(), "a request id that was never handed out");
            QVERIFY2(!received.contains(text), qPrintable(text + QStringLiteral(" both arrived and failed")));
            refused.append(text);
        }
        // What failed is the tail of the burst, still in order.
        QStringList expectedTail;
        for (int i = int(received.size()); i < Messages; ++i)
            expectedTail.append(QStringLiteral("line %1").arg(i));
        QCOMPARE(refused, expectedTail);
    }

    // The rule itself: SNACs written past the client's pacing are dropped
    // under the limit level and the connection closed under the disconnect
    // level, so the tests above do prove the pacing.
    void serverDropsAndDisconnectsAnUnpacedClient()
    {
        OscarPeers peers;
        peers.server.setRateParameters(FakeOscarServer::RateParameters::strict());
        OscarClient* alice = peers.signOn(QStringLiteral("Alice"));
        QVERIFY(alice);
        QSignalSpy lost(alice, &OscarClient::disconnected);
        // 1000 × 0.9^n: under 50 after 29 at once, under 25 after 36.
        const QByteArray query = OscarWriter().u16(0x0001).bytes8("Alice").data();
        for (int i = 0; i < 40; ++i)
            OscarClientTestAccess::sendFlap(*alice, 2, OscarWire::snac(0x0002, 0x0015, 900 + i, query));
        QTRY_COMPARE_WITH_TIMEOUT(peers.server.rateDisconnects(), 1, BurstTimeoutMs);
        QVERIFY(peers.server.rateDrops() > 0);
        QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, BurstTimeoutMs);
    }
};

ORVEL_TEST_MAIN(TestRateLimits)
#include "tst_ratelimits.moc"
