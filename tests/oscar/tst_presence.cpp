/*
 * Drives two OscarClient instances, Alice and Bob, against the fake server held by OscarPeers and
 * checks both what reaches the other side and what was put on the wire. Most tests start with
 * watch, so Bob's buddy list and his presenceChanged spy exist before Alice signs on. Each check
 * draws on up to three views: the signals Bob receives, the stage() text a client reports after
 * each call, and the SNACs the server recorded from a client through snacsFrom. clearReceived
 * empties that record, so a later phase counts only its own traffic.
 */
#include "oscar/oscarclient.h"
#include "support/oscarpeers.h"
#include "support/testenvironment.h"

#include <QCryptographicHash>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

// Presence, profiles, away messages, idle time and buddy icons between two
// clients through the fake server.
class PresenceTest : public QObject
{
    Q_OBJECT

private:
    // The display form with a capital and a space; departures report the normalised form
    // "aliceexample" instead, so tests compare against both.
    static const inline QString Alice = QStringLiteral("Alice Example");
    static const inline QString Bob = QStringLiteral("bobtest");

    // Bob watches Alice: his list holds her before she signs on.
    static bool watch(OscarPeers& peers, OscarClient*& alice, OscarClient*& bob, QSignalSpy*& presence)
    {
        // Bob signs on first so that Alice's arrival is announced to a client whose list already
        // holds her.
        bob = peers.signOn(Bob);
        if (!bob)
            return false;
        // The buddy is added before the spy exists, so the spy records only presence changes.
        bob->addBuddy(Alice, QStringLiteral("Buddies"));
        // The spy is heap-allocated and handed back through the reference; the caller owns it and
        // must delete it, including when this returns false.
        presence = new QSignalSpy(bob, &OscarClient::presenceChanged);
        alice = peers.signOn(Alice);
        // True only once Alice is signed on and Bob has seen at least one presence change, her
        // arrival, within the timeout.
        return alice && QTest::qWaitFor([presence] { return !presence->isEmpty(); }, OscarPeers::TimeoutMs);
    }

    // A small PNG (8 x 8) as real clients upload it.
    static QByteArray iconBytes()
    {
        // A fixed PNG used for both upload and download checks; its MD5 is what the server and Bob
        // must report as the icon hash.
        return QByteArray::fromHex("89504e470d0a1a0a0000000d4948445200000008000000080802000000"
                                   "4b6d29dc0000001049444154789c63f8cfc0f09f8108000050fc0fe1"
                                   "a2b1b0cb0000000049454e44ae426082");
    }

private slots:
    // Each presenceChanged argument list reads name, online, away and idle minutes, and every step
    // below checks the newest one.
    void followsArrivalsStatusAndDeparture()
    {
        OscarPeers peers;
        OscarClient* alice = nullptr;
        OscarClient* bob = nullptr;
        QSignalSpy* raw = nullptr;
        const bool watching = watch(peers, alice, bob, raw);
        // Ownership is taken before QVERIFY, so the spy is freed even when the check fails and the
        // test returns early.
        std::unique_ptr<QSignalSpy> presence(raw);
        QVERIFY(watching);
        // first() is the arrival that watch waited for: online, not away, not idle.
        QCOMPARE(presence->first(), QVariantList({Alice, true, false, 0}));

        // The away flag reaches Bob through the server, so the test waits for a new signal rather
        // than reading the spy at once.
        alice->setAway(QStringLiteral("Out to lunch"));
        QVERIFY(presence->wait(OscarPeers::TimeoutMs));
        QCOMPARE(presence->last(), QVariantList({Alice, true, true, 0}));

        // Idle is reported alongside away; both flags travel in the same signal.
        alice->setIdleMinutes(10);
        QVERIFY(presence->wait(OscarPeers::TimeoutMs));
        QCOMPARE(presence->last(), QVariantList({Alice, true, true, 10}));

        alice->setAway(QString());
        // A negative idle is clamped: the SNAC checked below carries four zero bytes and the stage
        // reads "idle set to 0 minute(s)".
        alice->setIdleMinutes(-5);
        // Two changes may produce one or two signals, so the test polls until the last one shows
        // the available and non-idle state.
        QTRY_COMPARE_WITH_TIMEOUT(presence->last(), QVariantList({Alice, true, false, 0}), OscarPeers::TimeoutMs);
        QCOMPARE(peers.snacsFrom(Alice, 0x0001, 0x0011).last().data, QByteArray::fromHex("00000000"));
        QCOMPARE(alice->stage(), QStringLiteral("STATUS: idle set to 0 minute(s)"));

        // Departures name the normalised screen name.
        alice->disconnectFromOscar();
        // The departure names "aliceexample", lower case with the space removed, not the display
        // form used for arrivals.
        QTRY_COMPARE_WITH_TIMEOUT(presence->last(), QVariantList({QStringLiteral("aliceexample"), false, false, 0}),
                                  OscarPeers::TimeoutMs);
    }

    // Needs no watch: user info is fetched on demand, so Bob does not have to list Alice.
    void publishesProfileAndAwayForUserInfo()
    {
        OscarPeers peers;
        OscarClient* alice = peers.signOn(Alice);
        OscarClient* bob = peers.signOn(Bob);
        QVERIFY(alice && bob);
        alice->setProfile(QStringLiteral("<HTML>Hi, I am Alice \u2713</HTML>"));
        // 31 is the UTF-8 size: 28 ASCII characters plus 3 bytes for U+2713. The wire carries 58
        // bytes of UCS-2, as checked below.
        QCOMPARE(alice->stage(), QStringLiteral("PROFILE: published (31 bytes)"));
        alice->setAway(QStringLiteral("Out to lunch"));
        // "Out to lunch" is 12 ASCII bytes, so the stage count and the UTF-8 payload agree.
        QCOMPARE(alice->stage(), QStringLiteral("STATUS: away published (12 bytes)"));
        alice->setIdleMinutes(3);

        QSignalSpy info(bob, &OscarClient::userInfoReceived);
        // The padded name reaches the stage text unchanged, while the reply below carries the
        // screen name as Alice registered it.
        bob->requestUserInfo(QStringLiteral(" Alice Example "));
        QCOMPARE(bob->stage(), QStringLiteral("LOCATE: requesting info for  Alice Example "));
        QVERIFY(info.wait(OscarPeers::TimeoutMs));
        const BuddyProfile profile = info.first().at(0).value<BuddyProfile>();
        QCOMPARE(profile.screenName, Alice);
        QCOMPARE(profile.profile, QStringLiteral("<HTML>Hi, I am Alice \u2713</HTML>"));
        QCOMPARE(profile.awayMessage, QStringLiteral("Out to lunch"));
        QVERIFY(profile.away);
        QCOMPARE(profile.idleMinutes, 3);
        // onlineSince is only required to be set, since the sign-on time is not fixed.
        QVERIFY(profile.onlineSince > 0);
        // Alice's client advertises 10 capabilities; the one at index 6 is pinned so a reordering
        // of the list shows up here.
        QCOMPARE(profile.capabilities.size(), 10);
        QCOMPARE(profile.capabilities.at(6), QStringLiteral("09461343-4C7F-11D1-8222-444553540000"));

        const QList<OscarSnac> published = peers.snacsFrom(Alice, 0x0002, 0x0004);
        // Profile then away were each published as a 0x0002/0x0004 SNAC, so the profile is the
        // second to last one and the away text the last.
        const QMap<quint16, QByteArray> profileTlvs = OscarClient::parseTlvs(published.at(published.size() - 2).data, 0);
        // Beyond ASCII the text goes in UCS-2 under the label other clients
        // read it by; the server keeps that label.
        QCOMPARE(profileTlvs.value(0x0001), QByteArray("text/x-aolrtf; charset=\"unicode-2-0\""));
        // Two bytes per character: 29 characters give 58 bytes.
        QCOMPARE(profileTlvs.value(0x0002).size(), 2 * QStringLiteral("<HTML>Hi, I am Alice \u2713</HTML>").size());
        // The bytes 27 13 are U+2713 in big-endian UCS-2, and 00 3c is the '<' that follows it, so
        // the byte order is pinned too.
        QVERIFY(profileTlvs.value(0x0002).contains(QByteArray::fromHex("2713003c")));
        const QMap<quint16, QByteArray> awayTlvs = OscarClient::parseTlvs(published.last().data, 0);
        // ASCII away text keeps the utf-8 label and goes out as plain bytes.
        QCOMPARE(awayTlvs.value(0x0003), QByteArray("text/x-aolrtf; charset=\"utf-8\""));
        QCOMPARE(awayTlvs.value(0x0004), QByteArray("Out to lunch"));
    }

    // Servers mark a user away for any away text, blanks included.
    void returnsToAvailableWithBlankAway()
    {
        // Same setup as the first test: Bob watches Alice before she signs on.
        OscarPeers peers;
        OscarClient* alice = nullptr;
        OscarClient* bob = nullptr;
        QSignalSpy* raw = nullptr;
        const bool watching = watch(peers, alice, bob, raw);
        std::unique_ptr<QSignalSpy> presence(raw);
        QVERIFY(watching);
        alice->setAway(QStringLiteral("Out to lunch"));
        QTRY_COMPARE_WITH_TIMEOUT(presence->last(), QVariantList({Alice, true, true, 0}), OscarPeers::TimeoutMs);

        // Cleared so that the two SNACs the blank away text causes can be counted exactly.
        peers.clearReceived();
        alice->setAway(QStringLiteral("   "));
        // Whitespace-only text counts as no away text and is reported as available, not as away.
        QCOMPARE(alice->stage(), QStringLiteral("STATUS: available published to OSCAR"));
        QTRY_COMPARE_WITH_TIMEOUT(presence->last(), QVariantList({Alice, true, false, 0}), OscarPeers::TimeoutMs);
        const QList<OscarSnac> sent = peers.snacsFrom(Alice);
        // Exactly two SNACs: an away publication with empty text and a status update, with no
        // profile or idle traffic.
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent.at(0).subtype, quint16(0x0004));
        // TLV 0x0003 with length 0x001E, 30 bytes, which is the exact size of the charset label,
        // then TLV 0x0004 with length 0, the empty away text.
        QCOMPARE(sent.at(0).data, QByteArray::fromHex("0003001e") + QByteArray("text/x-aolrtf; charset=\"utf-8\"")
                                      + QByteArray::fromHex("00040000"));
        QCOMPARE(sent.at(1).family, quint16(0x0001));
        QCOMPARE(sent.at(1).subtype, quint16(0x001E));
        // The status update carries the same empty TLV 0x0004.
        QCOMPARE(sent.at(1).data, QByteArray::fromHex("00040000"));
    }

    // Servers forget what a session published when it ends; after a
    // reconnect buddies must still see the user away, idle and with an icon.
    void republishesStatusAfterReconnect()
    {
        // A short reconnect delay, so that the automatic reconnect fits inside the wait budget
        // below.
        QSettings().setValue(QStringLiteral("preferences/reconnectDelay"), 2);
        OscarPeers peers;
        OscarClient* alice = nullptr;
        OscarClient* bob = nullptr;
        QSignalSpy* raw = nullptr;
        const bool watching = watch(peers, alice, bob, raw);
        std::unique_ptr<QSignalSpy> presence(raw);
        QVERIFY(watching);

        // The upload reply provides the flags and hash that the republished icon reference must
        // repeat.
        QSignalSpy uploaded(alice, &OscarClient::ownBuddyIconUploaded);
        alice->uploadBuddyIcon(iconBytes());
        QVERIFY(uploaded.wait(OscarPeers::TimeoutMs));
        const BuddyIconRef icon = uploaded.first().at(0).value<BuddyIconRef>();
        alice->setProfile(QStringLiteral("<HTML>Fishing pictures</HTML>"));
        alice->setAway(QStringLiteral("Gone fishing"));
        alice->setIdleMinutes(12);
        QTRY_COMPARE_WITH_TIMEOUT(presence->last(), QVariantList({Alice, true, true, 12}), OscarPeers::TimeoutMs);

        QSignalSpy connected(alice, &OscarClient::connected);
        // Cleared so that only the departure and the new arrival are counted.
        presence->clear();
        // The session is dropped on the server side, so the client reconnects on its own instead
        // of signing off.
        peers.session(Alice)->abort();
        // 2000 ms plus the usual timeout leaves room for the delay of 2 set above before the
        // reconnect completes.
        QVERIFY(connected.wait(2000 + OscarPeers::TimeoutMs));
        // Exactly two changes: no intermediate arrival without status slips in.
        QTRY_COMPARE_WITH_TIMEOUT(presence->size(), 2, OscarPeers::TimeoutMs);
        QCOMPARE(presence->at(0), QVariantList({QStringLiteral("aliceexample"), false, false, 0}));
        // The first arrival of the new session already shows the status.
        QCOMPARE(presence->at(1), QVariantList({Alice, true, true, 12}));

        QSignalSpy info(bob, &OscarClient::userInfoReceived);
        bob->requestUserInfo(Alice);
        QVERIFY(info.wait(OscarPeers::TimeoutMs));
        // Profile and away text come back after the reconnect, so they were published again by the
        // new session.
        const BuddyProfile profile = info.first().at(0).value<BuddyProfile>();
        QCOMPARE(profile.profile, QStringLiteral("<HTML>Fishing pictures</HTML>"));
        QCOMPARE(profile.awayMessage, QStringLiteral("Gone fishing"));
        QCOMPARE(profile.capabilities.size(), 10);

        // Everything goes out before client ready, the icon as the session's
        // buddy-icon reference.
        const QList<OscarSnac> burst = peers.snacsFrom(Alice);
        // Stay -1 when the SNAC is not found, which the > 0 checks then reject.
        qsizetype ready = -1;
        qsizetype iconReference = -1;
        for (qsizetype i = 0; i < burst.size(); ++i) {
            if (burst.at(i).family == 0x0001 && burst.at(i).subtype == 0x0002)
                ready = i;
            // Only the status SNAC that carries TLV 0x001D counts as the icon reference; other
            // status updates in the burst are skipped.
            if (burst.at(i).family == 0x0001 && burst.at(i).subtype == 0x001E
                && OscarClient::parseTlvs(burst.at(i).data, 0).contains(0x001D))
                iconReference = i;
        }
        QVERIFY(ready > 0);
        // The icon reference must come before the ready SNAC, so buddies see it from the first
        // arrival.
        QVERIFY(iconReference > 0 && iconReference < ready);
        OscarWriter expected;
        // The expected value is built from the flags and hash of the upload reply, so it does not
        // depend on the server's hash choice.
        expected.u16(0x0001).u8(icon.flags).bytes8(icon.hash);
        QCOMPARE(OscarClient::parseTlvs(burst.at(iconReference).data, 0).value(0x001D), expected.data());
    }

    void startsCleanOnAnotherAccount()
    {
        // A single client is reused for two accounts to show that published state belongs to the
        // account and is not carried over to another one.
        OscarPeers peers;
        OscarClient* alice = peers.signOn(Alice);
        QVERIFY(alice);
        alice->setProfile(QStringLiteral("mine"));
        alice->setAway(QStringLiteral("Gone fishing"));
        alice->setIdleMinutes(5);

        // Reconnects the same client object and waits for both its connected signal and the
        // server's view of a signed-on session.
        const auto signInAs = [&](const QString& account) {
            QSignalSpy connected(alice, &OscarClient::connected);
            alice->connectToOscar(account, QStringLiteral("password"), QStringLiteral("127.0.0.1"),
                                  peers.server.loginPort());
            return connected.wait(OscarPeers::TimeoutMs)
                && QTest::qWaitFor([&] { return peers.session(account) && peers.session(account)->isSignedOn(); },
                                   OscarPeers::TimeoutMs);
        };
        // The same account again: published as before.
        peers.clearReceived();
        QVERIFY(signInAs(Alice));
        // Three 0x0002/0x0004 SNACs for the same account, against the single one sent for another
        // account below, plus one idle SNAC.
        QCOMPARE(peers.snacsFrom(Alice, 0x0002, 0x0004).size(), 3);
        QCOMPARE(peers.snacsFrom(Alice, 0x0001, 0x0011).size(), 1);
        // value(0) returns an empty SNAC when none was sent, so a missing status update fails on
        // the comparison rather than crashing.
        QCOMPARE(OscarClient::parseTlvs(peers.snacsFrom(Alice, 0x0001, 0x001E).value(0).data, 0).value(0x0004),
                 QByteArray("Gone fishing"));

        // Another account: only the capabilities.
        peers.clearReceived();
        QVERIFY(signInAs(Bob));
        QCOMPARE(peers.snacsFrom(Bob, 0x0002, 0x0004).size(), 1);
        // The only publication on the other account carries TLV 0x0005 and nothing of Alice's
        // profile or away text.
        QVERIFY(OscarClient::parseTlvs(peers.snacsFrom(Bob, 0x0002, 0x0004).first().data, 0).contains(0x0005));
        QVERIFY(peers.snacsFrom(Bob, 0x0001, 0x0011).isEmpty());
        QVERIFY(peers.snacsFrom(Bob, 0x0001, 0x001E).isEmpty());
        alice->disconnectFromOscar();
    }

    // Asking about someone who is not signed on gets a locate error that
    // names nobody; the request id tells whose profile it answers.
    void reportsUnavailableUserInfo_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        // Leading and trailing spaces are expected to be trimmed in the reported name, as the
        // comparison below uses name.trimmed().
        QTest::newRow("not signed on") << QStringLiteral(" Carol Sample ")
                                       << QStringLiteral("Carol Sample is not signed on.");
        // This row reaches the handler installed below, whose error code 0x000E shows up in the
        // message.
        QTest::newRow("other error") << QStringLiteral("hidden") << QStringLiteral("Profile unavailable (0x000e).");
    }

    void reportsUnavailableUserInfo()
    {
        QFETCH(QString, name);
        QFETCH(QString, message);
        OscarPeers peers;
        // Intercepts only subtype 0x0005 requests whose data ends in "hidden"; for every other
        // SNAC it returns false and sends nothing.
        peers.server.registerFamily(0x0002, [](FakeOscarConnection& connection, const OscarSnac& snac) {
            if (snac.subtype != 0x0005 || !snac.data.endsWith("hidden"))
                return false;
            // The error echoes the request id, which is the only thing that ties it to the name
            // Bob asked about.
            connection.sendSnacError(0x0002, 0x000E, snac.requestId);
            return true;
        });
        OscarClient* alice = peers.signOn(Alice);
        OscarClient* bob = peers.signOn(Bob);
        QVERIFY(alice && bob);
        QSignalSpy unavailable(bob, &OscarClient::userInfoUnavailable);
        QSignalSpy info(bob, &OscarClient::userInfoReceived);

        bob->requestUserInfo(name);
        // The second request, for a signed-on user, gives a reply to wait on; by the time it
        // arrives the first request's error has been handled.
        bob->requestUserInfo(Alice);
        QVERIFY(info.wait(OscarPeers::TimeoutMs));
        QCOMPARE(unavailable.size(), 1);
        // Exactly one unavailable signal, naming the trimmed name, while Alice's reply still comes
        // through as a normal profile.
        QCOMPARE(unavailable.first(), (QVariantList{name.trimmed(), message}));
        QCOMPARE(info.size(), 1);
        QCOMPARE(info.first().at(0).value<BuddyProfile>().screenName, Alice);

        // A locate error that answers no request of ours names nobody.
        peers.session(Bob)->sendSnacError(0x0002, 0x0004, 0);
        // Another request whose answer follows the stray error on the same connection, giving a
        // point to wait for.
        bob->requestUserInfo(Alice);
        QVERIFY(info.wait(OscarPeers::TimeoutMs));
        // Still one: the unmatched error emitted nothing.
        QCOMPARE(unavailable.size(), 1);
    }

    void sharesBuddyIconThroughFeedbagItem()
    {
        OscarPeers peers;
        OscarClient* alice = nullptr;
        OscarClient* bob = nullptr;
        QSignalSpy* raw = nullptr;
        const bool watching = watch(peers, alice, bob, raw);
        std::unique_ptr<QSignalSpy> presence(raw);
        QVERIFY(watching);

        QSignalSpy uploaded(alice, &OscarClient::ownBuddyIconUploaded);
        QSignalSpy available(bob, &OscarClient::buddyIconAvailable);
        const QByteArray png = iconBytes();
        alice->uploadBuddyIcon(png);
        // The stage reports the raw byte count of the PNG before any reply.
        QCOMPARE(alice->stage(), QStringLiteral("BART: uploading buddy icon (%1 bytes)").arg(png.size()));
        QVERIFY(uploaded.wait(OscarPeers::TimeoutMs));
        const QByteArray hash = QCryptographicHash::hash(png, QCryptographicHash::Md5);
        // The server identifies icons by the MD5 of their bytes.
        QCOMPARE(uploaded.first().at(0).value<BuddyIconRef>().hash, hash);

        // Others hear of the icon once the feedbag holds item "1" of type 0x0014.
        QVERIFY(available.wait(OscarPeers::TimeoutMs));
        const QList<OscarSnac> edits = peers.snacsFrom(Alice, 0x0013, 0x0008);
        QVERIFY(!edits.isEmpty());
        // A 16-bit name length of 1, the name "1", two zero bytes, two bytes copied from the SNAC
        // itself (so any value passes), then type 0x0014.
        QCOMPARE(edits.last().data.left(9), QByteArray::fromHex("0001310000") + edits.last().data.mid(5, 2)
                                                + QByteArray::fromHex("0014"));
        // TLV 0x00D5 holds two bytes followed by the 16-byte MD5.
        QCOMPARE(OscarClient::parseTlvs(edits.last().data.mid(11), 0).value(0x00D5),
                 QByteArray::fromHex("0110") + hash);

        QCOMPARE(available.first().at(0).toString(), Alice);
        const BuddyIconRef icon = available.first().at(1).value<BuddyIconRef>();
        QCOMPARE(icon.hash, hash);

        QSignalSpy data(bob, &OscarClient::buddyIconData);
        // The request uses the reference Bob received, so the download is keyed by the hash.
        bob->requestBuddyIcon(Alice, icon);
        QVERIFY(data.wait(OscarPeers::TimeoutMs));
        QCOMPARE(data.first().at(0).toString(), Alice);
        QCOMPARE(data.first().at(1).toByteArray(), png);

        BuddyIconRef unknown = icon;
        // A hash no upload produced: the server still answers, with empty icon data.
        unknown.hash = QByteArray(16, '\x11');
        bob->requestBuddyIcon(Alice, unknown);
        QVERIFY(data.wait(OscarPeers::TimeoutMs));
        QVERIFY(data.last().at(1).toByteArray().isEmpty());

        // A second upload modifies the same item rather than adding another.
        alice->uploadBuddyIcon(png + QByteArray("x"));
        QVERIFY(available.wait(OscarPeers::TimeoutMs));
        // Exactly one modify SNAC, and it reuses the two bytes copied from the add above, so no
        // second item is created.
        QCOMPARE(peers.snacsFrom(Alice, 0x0013, 0x0009).size(), 1);
        QCOMPARE(peers.snacsFrom(Alice, 0x0013, 0x0009).last().data.mid(5, 2), edits.last().data.mid(5, 2));
    }

    void refusesIconsOutOfRange()
    {
        OscarPeers peers;
        OscarClient* alice = peers.signOn(Alice);
        QVERIFY(alice);
        peers.clearReceived();
        // An empty icon and one of 65536 bytes, one more than a 16-bit length can hold, are both
        // dropped without sending anything.
        alice->uploadBuddyIcon(QByteArray());
        alice->uploadBuddyIcon(QByteArray(65536, 'x'));
        // Icon type 0 and a blank screen name are dropped the same way.
        alice->requestBuddyIcon(Bob, BuddyIconRef{0, 0, QByteArray(16, 'h')});
        alice->requestBuddyIcon(QStringLiteral("  "), BuddyIconRef{1, 0, QByteArray(16, 'h')});
        // This request is sent, so waiting for one SNAC shows that the calls before it sent
        // nothing.
        alice->requestUserInfo(Bob); // something the server does receive
        QTRY_COMPARE_WITH_TIMEOUT(peers.snacsFrom(Alice).size(), 1, OscarPeers::TimeoutMs);
        QCOMPARE(peers.snacsFrom(Alice).first().family, quint16(0x0002));
    }
};

// ORVEL_TEST_MAIN sets up the test environment and runs the slots above.
ORVEL_TEST_MAIN(PresenceTest)
#include "tst_presence.moc"
