/*
 * Runs ChatRoomClient end to end over loopback against a fake OSCAR server that offers navigation,
 * redirect and chat-room services to two signed-on accounts. RoomPeers signs both accounts on and
 * gives each a RoomMember, a room client with a spy on every signal. The tests join rooms and
 * exchange messages, or push raw SNACs, closes and faults from the server side. They then check
 * both the emitted signals and the frames the server received. The helpers snacsOn and
 * acknowledgedRates read the server's record of service frames, picking one connection by its id.
 */
#include "oscar/chatroomclient.h"
#include "oscar/chatserviceconnection.h"
#include "oscar/oscarclient.h"
#include "support/fakeoscarchat.h"
#include "support/fakeoscarprotocol.h"
#include "support/oscarpeers.h"
#include "support/testenvironment.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {
// Alice's screen name has capitals and a space; the navigation lookup records it as
// "aliceexample".
const QString Alice = QStringLiteral("Alice Example");
const QString Bob = QStringLiteral("bobtest");
const QString NightOwls = QStringLiteral("Night Owls");
// Upper bound for every wait on the network; the burst test uses a longer one of its own.
constexpr int TimeoutMs = 5000;

// A room client of one signed-on account with spies on every signal.
struct RoomMember
{
    RoomMember(OscarClient* session, const QString& name, FakeOscarChatRooms* serverRooms)
        : client(session)
        , account(name)
        , server(serverRooms)
        , rooms(std::make_unique<ChatRoomClient>(session))
    {
    }

    // Null when sign-on failed, which RoomPeers::ready checks before any test touches the member.
    OscarClient* client;
    QString account;
    FakeOscarChatRooms* server;
    std::unique_ptr<ChatRoomClient> rooms;
    // Members are initialised in declaration order, so rooms exists before these spies attach to
    // it; declaring rooms below them would hand the spies a null sender.
    QSignalSpy joined{rooms.get(), &ChatRoomClient::roomJoined};
    QSignalSpy messages{rooms.get(), &ChatRoomClient::roomMessage};
    QSignalSpy arrivals{rooms.get(), &ChatRoomClient::usersJoined};
    QSignalSpy departures{rooms.get(), &ChatRoomClient::usersLeft};
    QSignalSpy left{rooms.get(), &ChatRoomClient::roomLeft};
    QSignalSpy lost{rooms.get(), &ChatRoomClient::roomConnectionLost};
    QSignalSpy errors{rooms.get(), &ChatRoomClient::roomError};

    // Index -1 means the last emission, -2 the one before; with two joins, -1 resolves to index 1.
    // Argument 0 of roomJoined holds the AimChatRoom.
    AimChatRoom joinedRoom(int index = -1) const
    {
        return joined.at(index < 0 ? joined.size() + index : index).at(0).value<AimChatRoom>();
    }

    // Joins and waits until the server counts us in the room as well (our
    // client ready may still be on its way when roomJoined comes); an empty
    // room when that did not happen.
    AimChatRoom join(const QString& name, bool publicRoom = false)
    {
        // The count from before the call keeps an earlier roomJoined from satisfying the wait. A
        // refused join, a timeout or a room the server never counts us in all give an empty
        // AimChatRoom, so callers can test its cookie.
        const qsizetype before = joined.size();
        if (!rooms->join(name, publicRoom) || !QTest::qWaitFor([&] { return joined.size() > before; }, TimeoutMs))
            return {};
        const AimChatRoom room = joinedRoom();
        // Server-side membership is looked up by cookie and account, so it only holds once the
        // chat connection has signed on there.
        if (!QTest::qWaitFor([&] { return server->member(room.cookie, account); }, TimeoutMs))
            return {};
        return room;
    }
};

// Two accounts signed on to one fake server, each with a room client.
struct RoomPeers
{
    // Rates, when given, are enforced from the first connection on.
    explicit RoomPeers(const FakeOscarServer::RateParameters& rates = {})
    {
        // Set before any signOn, so the sign-on connections already run under the rates.
        peers.server.setRateParameters(rates);
        // Fetched before the members are built, because each RoomMember keeps this pointer for its
        // join helper.
        rooms = FakeOscarChatRooms::of(peers.server);
        alice = std::make_unique<RoomMember>(peers.signOn(Alice), Alice, rooms);
        bob = std::make_unique<RoomMember>(peers.signOn(Bob), Bob, rooms);
        // Navigation and redirects are only read after construction, so fetching them after
        // sign-on is enough.
        navigation = FakeOscarChatNavigation::of(peers.server);
        redirects = FakeOscarRedirects::of(peers.server);
    }

    bool ready() const { return alice->client && bob->client; }
    // The main session of the account is still up, on both sides.
    bool online(const RoomMember& member, const QString& name) const
    {
        // Checks both the client's view and the server's session, so a session dropped on one side
        // alone counts as offline.
        return member.client->isOnline() && peers.server.session(name);
    }
    FakeOscarConnection* member(const QString& cookie, const QString& name) const
    {
        // The server-side connection of that account in that room, or null; tests use it to push
        // SNACs or faults at the client.
        return rooms->member(cookie, name);
    }

    OscarPeers peers;
    FakeOscarChatRooms* rooms = nullptr;
    std::unique_ptr<RoomMember> alice;
    std::unique_ptr<RoomMember> bob;
    FakeOscarChatNavigation* navigation = nullptr;
    FakeOscarRedirects* redirects = nullptr;
};

// Argument 1 of usersJoined and usersLeft holds the names; argument 0 is the cookie.
QStringList namesOf(const QSignalSpy& spy, int index)
{
    return spy.at(index).at(1).toStringList();
}

// The connection's SNACs but the rate acknowledgement, which goes out
// whenever the rate information arrives.
QList<OscarSnac> snacsOn(const FakeOscarServer& server, int connectionId)
{
    // Only channel 2 frames carry SNACs, while channel 1 carries the connection sign-on. Leaving
    // out the rate acknowledgement keeps the counts and positions the sign-on test checks fixed,
    // whenever that reply happens to go out.
    QList<OscarSnac> snacs;
    for (const FakeOscarFrame& frame : server.receivedFrames(FakeOscarConnection::Role::Service)) {
        if (frame.connectionId != connectionId || frame.channel != 2)
            continue;
        const OscarSnac snac = OscarWire::parseSnac(frame.payload);
        if (snac.family != 0x0001 || snac.subtype != 0x0008)
            snacs.append(snac);
    }
    return snacs;
}

// Only the first acknowledgement on the connection is judged, against fixed bytes; with none sent
// yet it returns false, so callers poll it with QTRY.
bool acknowledgedRates(const FakeOscarServer& server, int connectionId)
{
    for (const FakeOscarFrame& frame : server.receivedFrames(FakeOscarConnection::Role::Service)) {
        const OscarSnac snac = OscarWire::parseSnac(frame.payload);
        if (frame.connectionId == connectionId && frame.channel == 2 && snac.family == 0x0001
            && snac.subtype == 0x0008)
            return snac.data == QByteArray::fromHex("0001");
    }
    return false;
}
}

// The room client over loopback against the fake server's chat services,
// with two accounts meeting in a room.
class ChatRoomsTest : public QObject
{
    Q_OBJECT

private slots:
    // A private room is created on exchange 4 under the trimmed name. A public join on exchange 5
    // only finds an existing room, matching its name without regard to case and taking the
    // server's spelling.
    void joinsRoomsByName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("publicRoom");
        QTest::addColumn<QString>("cookie");
        QTest::addColumn<QString>("error");

        QTest::newRow("private room created") << "  Night Owls " << false << "4-0-Night Owls" << "";
        QTest::newRow("known public room") << "lobby" << true << "5-0-Lobby" << "";
        QTest::newRow("unknown public room") << "Nowhere" << true << ""
                                             << "Public room \"Nowhere\" does not exist";
    }

    void joinsRoomsByName()
    {
        QFETCH(QString, name);
        QFETCH(bool, publicRoom);
        QFETCH(QString, cookie);
        QFETCH(QString, error);
        RoomPeers peers;
        QVERIFY(peers.ready());
        // The public room must exist on the server before the join, or the "known public room" row
        // would fail like the unknown one.
        peers.rooms->createRoom(5, QStringLiteral("Lobby"));
        RoomMember& alice = *peers.alice;

        // A name of only spaces is refused at once, before anything goes to the server.
        QVERIFY(!alice.rooms->join(QStringLiteral("   "), publicRoom));
        QVERIFY(alice.rooms->join(name, publicRoom));
        // Waits for either outcome; exactly one of roomJoined and roomError must come.
        QTRY_COMPARE_WITH_TIMEOUT(alice.joined.size() + alice.errors.size(), 1, TimeoutMs);
        if (error.isEmpty()) {
            const AimChatRoom room = alice.joinedRoom();
            QCOMPARE(room.cookie, cookie);
            // The name is what follows the second dash of the cookie: "4-0-Night Owls" gives
            // "Night Owls".
            QCOMPARE(room.name, cookie.section(QLatin1Char('-'), 2));
            QCOMPARE(int(room.exchange), publicRoom ? 5 : 4);
            QVERIFY(alice.rooms->isJoined(cookie));
            // The server may count the member a little after roomJoined, hence a wait rather than
            // a check.
            QTRY_VERIFY_WITH_TIMEOUT(peers.member(cookie, Alice), TimeoutMs);
        } else {
            // The error carries the name as the user typed it, then the text.
            QCOMPARE(alice.errors.first(), (QVariantList{name, error}));
            // A failed public join creates nothing on exchange 5.
            QVERIFY(peers.rooms->findRoom(5, name).isEmpty());
            // The same name as a private room is created.
            QCOMPARE(alice.join(name, false).cookie, QStringLiteral("4-0-") + name);
        }
        // Whatever the outcome, no join is left pending.
        QCOMPARE(alice.rooms->pendingJoins(), 0);
        QVERIFY(peers.online(alice, Alice));
    }

    void joinsEachRoomOnce()
    {
        RoomPeers peers;
        QVERIFY(peers.ready());
        RoomMember& alice = *peers.alice;

        // A second join while the first is under way starts nothing new.
        QVERIFY(alice.rooms->join(NightOwls, false));
        // A differently cased name while the first join runs counts as the same join, so one join
        // stays pending.
        QVERIFY(alice.rooms->join(QStringLiteral("night owls"), false));
        QCOMPARE(alice.rooms->pendingJoins(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(alice.joined.size(), 1, TimeoutMs);
        const AimChatRoom room = alice.joinedRoom();

        // Joining the joined room again, by name or by cookie, emits nothing.
        QVERIFY(alice.rooms->joinResolved(room));
        QCOMPARE(alice.rooms->pendingJoins(), 0);
        QVERIFY(alice.rooms->join(NightOwls, false));
        QTRY_COMPARE_WITH_TIMEOUT(alice.rooms->pendingJoins(), 0, TimeoutMs);
        // Two lookups in all: the first join, and the later join by name. The name is still looked
        // up before the client sees the room is joined, while the duplicate at the start caused
        // none.
        QCOMPARE(peers.navigation->lookups().size(), 2);
        QCOMPARE(alice.joined.size(), 1);
        QVERIFY(alice.errors.isEmpty());
        // One chat connection for the account, whatever the repeated joins did.
        QTRY_COMPARE_WITH_TIMEOUT(peers.peers.server.serviceConnections(0x000E, Alice).size(), 1, TimeoutMs);
        QCOMPARE(alice.rooms->joinedRooms().size(), 1);
    }

    void namesRoomAsRequestedWithoutNameInReply()
    {
        RoomPeers peers;
        QVERIFY(peers.ready());
        // The navigation reply then names no room, so the room takes the name asked for.
        peers.navigation->setOmitRoomName(true);
        const AimChatRoom room = peers.alice->join(QStringLiteral("Quiet Corner"));
        QCOMPARE(room.name, QStringLiteral("Quiet Corner"));
        QCOMPARE(room.cookie, QStringLiteral("4-0-Quiet Corner"));
    }

    void signsOnToServicesLikeDeployedClients()
    {
        RoomPeers peers;
        QVERIFY(peers.ready());
        // Cleared so that only the join's frames are counted below.
        peers.peers.clearReceived();
        const AimChatRoom room = peers.alice->join(NightOwls);
        QVERIFY(!room.cookie.isEmpty());

        // The chat redirect asks for exactly the room navigation returned.
        const QList<FakeOscarRedirects::Request> requests = peers.redirects->requests();
        // First the navigation redirect with no extra data, then the chat redirect with the room
        // information of the resolved room.
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(0).family, quint16(0x000D));
        QVERIFY(requests.at(0).extra.isEmpty());
        QCOMPARE(requests.at(1).family, quint16(0x000E));
        QCOMPARE(requests.at(1).extra, ChatRoomClient::makeRoomInfo(room));

        QList<int> connections;
        // Each channel 1 frame is the sign-on of one service connection; each must start with the
        // same four-byte header and carry a 256-byte TLV 0x0006.
        for (const FakeOscarFrame& frame : peers.peers.server.receivedFrames(FakeOscarConnection::Role::Service)) {
            if (frame.channel != 1)
                continue;
            connections.append(frame.connectionId);
            QCOMPARE(frame.payload.left(4), QByteArray::fromHex("00000001"));
            QCOMPARE(OscarWire::parseTlvs(frame.payload, 4).value(0x0006).size(), 256);
        }
        // Exactly two connections, navigation first and chat second; the indexes below rely on
        // that order.
        QCOMPARE(connections.size(), 2);

        const QList<OscarSnac> navigation = snacsOn(peers.peers.server, connections.at(0));
        // Four SNACs on navigation once the rate acknowledgement is set aside: versions, subtype
        // 0x0006, client ready, then the lookup with its request id.
        QCOMPARE(navigation.size(), 4);
        QCOMPARE(navigation.at(0).subtype, quint16(0x0017));
        QCOMPARE(navigation.at(0).data, QByteArray::fromHex("000d0001 00010004"));
        QCOMPARE(navigation.at(1).subtype, quint16(0x0006));
        QCOMPARE(navigation.at(2).data, ChatServiceConnection::buildClientReady(0x000D));
        QCOMPARE(navigation.at(3).family, quint16(0x000D));
        QCOMPARE(navigation.at(3).subtype, quint16(0x0008));
        QCOMPARE(navigation.at(3).data, ChatRoomClient::buildRoomLookup(4, NightOwls));
        QCOMPARE(navigation.at(3).requestId, quint32(4));

        const QList<OscarSnac> chat = snacsOn(peers.peers.server, connections.at(1));
        // Three SNACs on the chat connection; the middle one is not checked here.
        QCOMPARE(chat.size(), 3);
        QCOMPARE(chat.at(0).data, QByteArray::fromHex("00010004 000e0001"));
        QCOMPARE(chat.at(2).subtype, quint16(0x0002));
        QCOMPARE(chat.at(2).data, QByteArray::fromHex("0001 0004 0110 0629 000e 0001 0110 0629"));
        // Both acknowledge the server's rate class.
        QTRY_VERIFY_WITH_TIMEOUT(acknowledgedRates(peers.peers.server, connections.at(0)), TimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(acknowledgedRates(peers.peers.server, connections.at(1)), TimeoutMs);
        // The navigation connection is closed once the room is known.
        QTRY_VERIFY_WITH_TIMEOUT(peers.peers.server.serviceConnections(0x000D).isEmpty(), TimeoutMs);
    }

    void carriesMessagesBothWays_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("wireHtml");
        QTest::addColumn<QString>("received");

        QTest::newRow("plain") << "hello room" << "<HTML><BODY>hello room</BODY></HTML>" << "hello room";
        QTest::newRow("escaped") << "a < b & c" << "<HTML><BODY>a &lt; b &amp; c</BODY></HTML>" << "a &lt; b &amp; c";
        QTest::newRow("two lines") << "one\ntwo" << "<HTML><BODY>one<BR>two</BODY></HTML>" << "one<br>two";
        // The received column is the wire HTML after receivedText: entities stay escaped and <BR>
        // arrives as lower-case <br>.
        QTest::newRow("markup") << "<b>hi</b><script>steal()</script>" << "<HTML><BODY><b>hi</b></BODY></HTML>"
                                << "<b>hi</b>";
    }

    void carriesMessagesBothWays()
    {
        QFETCH(QString, text);
        QFETCH(QString, wireHtml);
        QFETCH(QString, received);
        RoomPeers peers;
        QVERIFY(peers.ready());
        RoomMember& alice = *peers.alice;
        RoomMember& bob = *peers.bob;
        const QString cookie = alice.join(NightOwls).cookie;
        QCOMPARE(bob.join(NightOwls).cookie, cookie);

        // Neither this blank message nor the one to a cookie not joined may reach the server;
        // otherwise bob's first message would not be the expected text.
        alice.rooms->sendMessage(cookie, QStringLiteral("  \n "));
        alice.rooms->sendMessage(QStringLiteral("4-0-elsewhere"), text);
        alice.rooms->sendMessage(cookie, text);
        QTRY_COMPARE_WITH_TIMEOUT(bob.messages.size(), 1, TimeoutMs);
        QCOMPARE(bob.messages.first(), (QVariantList{cookie, Alice, received}));
        // The server sends our own message back; that is how it shows up here.
        QTRY_COMPARE_WITH_TIMEOUT(alice.messages.size(), 1, TimeoutMs);
        // Alice sees her own message only through the server's reflection.
        QCOMPARE(alice.messages.first(), (QVariantList{cookie, Alice, received}));

        FakeOscarConnection* aliceChat = peers.member(cookie, Alice);
        QVERIFY(aliceChat);
        const QList<OscarSnac> sent = snacsOn(peers.peers.server, aliceChat->id());
        QCOMPARE(sent.last().subtype, quint16(0x0005));
        // The TLVs start after the eight-byte cookie and two-byte channel; the HTML sits in inner
        // TLV 0x0001 of TLV 0x0005.
        const QMap<quint16, QByteArray> tlvs = OscarWire::parseTlvs(sent.last().data, 10);
        QCOMPARE(QString::fromUtf8(OscarWire::parseTlvs(tlvs.value(0x0005)).value(0x0001)), wireHtml);
        // The reflection TLV 0x0006 is what makes the server echo the message back to its sender.
        QVERIFY(tlvs.contains(0x0006));

        bob.rooms->sendMessage(cookie, QStringLiteral("back at you"));
        QTRY_COMPARE_WITH_TIMEOUT(alice.messages.size(), 2, TimeoutMs);
        QCOMPARE(alice.messages.last(), (QVariantList{cookie, Bob, QStringLiteral("back at you")}));
        QVERIFY(peers.online(alice, Alice));
        QVERIFY(peers.online(bob, Bob));
    }

    // A paste of 200 lines into a room under a strict rate rule: the room
    // connection paces itself, so every line arrives, in order, and nothing is
    // dropped or gets the client thrown off.
    void roomBurstArrivesWhole()
    {
        // Strict rates apply from sign-on, so the room connection must pace its 200 messages
        // instead of flooding.
        RoomPeers peers(FakeOscarServer::RateParameters::strict());
        QVERIFY(peers.ready());
        RoomMember& alice = *peers.alice;
        RoomMember& bob = *peers.bob;
        const QString cookie = alice.join(NightOwls).cookie;
        QVERIFY(!cookie.isEmpty());
        QCOMPARE(bob.join(NightOwls).cookie, cookie);
        // Watches the main session as well: a rate violation there would drop the whole account,
        // not only the room.
        QSignalSpy aliceLost(alice.client, &OscarClient::disconnected);

        constexpr int Lines = 200;
        for (int i = 0; i < Lines; ++i)
            alice.rooms->sendMessage(cookie, QStringLiteral("line %1").arg(i));
        // The long timeout allows for the pacing, which stretches the burst far beyond TimeoutMs.
        QTRY_COMPARE_WITH_TIMEOUT(bob.messages.size(), Lines, 120000);
        for (int i = 0; i < Lines; ++i)
            QCOMPARE(bob.messages.at(i).at(2).toString(), QStringLiteral("line %1").arg(i));
        // The server counted no message dropped for rate and no client thrown off for it.
        QCOMPARE(peers.peers.server.rateDrops(), 0);
        QCOMPARE(peers.peers.server.rateDisconnects(), 0);
        QVERIFY(alice.left.isEmpty());
        QVERIFY(aliceLost.isEmpty());
        QVERIFY(peers.online(alice, Alice));
    }

    void cleansIncomingMessages_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("text");

        QTest::newRow("wrappers with attributes")
            << "<html lang=\"en\"><body bgcolor=\"#ffffff\">Hello <i>all</i></body></html>" << "Hello <i>all</i>";
        QTest::newRow("script removed") << "<HTML><BODY>hi<SCRIPT>alert(1)</SCRIPT> there</BODY></HTML>"
                                        << "hi there";
        // The img goes with all its attributes, so no remote fetch or handler survives.
        QTest::newRow("image removed") << "look<img src=\"http://x/y.png\" onerror=\"x()\">" << "look";
    }

    void cleansIncomingMessages()
    {
        QFETCH(QString, html);
        QFETCH(QString, text);
        RoomPeers peers;
        QVERIFY(peers.ready());
        RoomMember& alice = *peers.alice;
        const QString cookie = alice.join(NightOwls).cookie;

        // If the empty message were shown, it would be the first emission and the comparison below
        // would fail.
        peers.rooms->deliver(cookie, QStringLiteral("Carol Sample"), QString()); // empty: not shown
        peers.rooms->deliver(cookie, QStringLiteral("Carol Sample"), html);
        QTRY_COMPARE_WITH_TIMEOUT(alice.messages.size(), 1, TimeoutMs);
        QCOMPARE(alice.messages.first(), (QVariantList{cookie, QStringLiteral("Carol Sample"), text}));
    }

    void reportsMembers()
    {
        RoomPeers peers;
        QVERIFY(peers.ready());
        RoomMember& alice = *peers.alice;
        RoomMember& bob = *peers.bob;
        const QString cookie = alice.join(NightOwls).cookie;
        QTRY_COMPARE_WITH_TIMEOUT(alice.arrivals.size(), 1, TimeoutMs);
        // On entry the room lists only Alice herself.
        QCOMPARE(namesOf(alice.arrivals, 0), QStringList{Alice});

        QCOMPARE(bob.join(NightOwls).cookie, cookie);
        QTRY_COMPARE_WITH_TIMEOUT(bob.arrivals.size(), 1, TimeoutMs);
        // Bob's entry list holds both members, Alice first; Alice is told only of Bob.
        QCOMPARE(namesOf(bob.arrivals, 0), (QStringList{Alice, Bob}));
        QTRY_COMPARE_WITH_TIMEOUT(alice.arrivals.size(), 2, TimeoutMs);
        QCOMPARE(alice.arrivals.at(1).at(0).toString(), cookie);
        QCOMPARE(namesOf(alice.arrivals, 1), QStringList{Bob});

        bob.rooms->leave(cookie);
        QTRY_COMPARE_WITH_TIMEOUT(alice.departures.size(), 1, TimeoutMs);
        // Bob's leave reaches Alice as a departure; Alice herself stays in the room.
        QCOMPARE(alice.departures.first(), (QVariantList{cookie, QStringList{Bob}}));
        QCOMPARE(alice.left.size(), 0);
    }

    void reportsUserBlocksAsSent_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QStringList>("names");

        const QByteArray withTlvs = FakeOscarChatRooms::userInfoBlock(QStringLiteral("Carol Sample"), 1);
        // A block with no TLVs, built by hand rather than through userInfoBlock.
        const QByteArray bare = QByteArray::fromHex("04") + "dave" + QByteArray::fromHex("00000000");
        QTest::newRow("three blocks") << withTlvs + bare + FakeOscarChatRooms::userInfoBlock(QStringLiteral("Eve"), 2)
                                      << QStringList{"Carol Sample", "dave", "Eve"};
        QTest::newRow("no blocks") << QByteArray() << QStringList();
    }

    void reportsUserBlocksAsSent()
    {
        QFETCH(QByteArray, data);
        QFETCH(QStringList, names);
        RoomPeers peers;
        QVERIFY(peers.ready());
        RoomMember& alice = *peers.alice;
        const QString cookie = alice.join(NightOwls).cookie;
        QTRY_COMPARE_WITH_TIMEOUT(alice.arrivals.size(), 1, TimeoutMs);
        alice.arrivals.clear();

        FakeOscarConnection* chat = peers.member(cookie, Alice);
        QVERIFY(chat);
        // Foreign families pushed on the room's connection are not members.
        chat->sendSnac(0x0003, 0x000B, FakeOscarChatRooms::userInfoBlock(QStringLiteral("Mallory"), 3));
        // The same blocks go out as an arrival and as a departure, so both signals must report the
        // same names.
        chat->sendSnac(0x000E, 0x0003, data);
        chat->sendSnac(0x000E, 0x0004, data);
        // A marker after them: once it is in, everything before it was handled.
        chat->sendSnac(0x000E, 0x0003, FakeOscarChatRooms::userInfoBlock(QStringLiteral("marker"), 4));
        // SNACs on one connection are handled in order, so once the marker arrives the pushes
        // before it have been handled.
        QTRY_VERIFY_WITH_TIMEOUT(!alice.arrivals.isEmpty() && namesOf(alice.arrivals, int(alice.arrivals.size()) - 1)
                                     == QStringList{QStringLiteral("marker")},
                                 TimeoutMs);
        // An empty payload emits neither signal, leaving the marker's arrival as the only one.
        QCOMPARE(alice.arrivals.size(), names.isEmpty() ? 1 : 2);
        QCOMPARE(alice.departures.size(), names.isEmpty() ? 0 : 1);
        if (!names.isEmpty()) {
            QCOMPARE(alice.arrivals.first(), (QVariantList{cookie, names}));
            QCOMPARE(alice.departures.first(), (QVariantList{cookie, names}));
        }
    }

    void leavingEmitsRoomLeftOnce()
    {
        RoomPeers peers;
        QVERIFY(peers.ready());
        RoomMember& alice = *peers.alice;
        const QString cookie = alice.join(NightOwls).cookie;

        // Leaving a room never joined emits nothing.
        alice.rooms->leave(QStringLiteral("4-0-never joined"));
        QCOMPARE(alice.left.size(), 0);
        alice.rooms->leave(cookie);
        // roomLeft comes at once, before the server has seen the close.
        QCOMPARE(alice.left.size(), 1);
        QCOMPARE(alice.left.first().first().toString(), cookie);
        QVERIFY(!alice.rooms->isJoined(cookie));
        // The close reaches the server; the socket's end is not a second leave.
        QTRY_VERIFY_WITH_TIMEOUT(peers.rooms->members(cookie).isEmpty(), TimeoutMs);
        // Gives the socket's close time to arrive, so a second roomLeft caused by it would show
        // up.
        QTest::qWait(50);
        QCOMPARE(alice.left.size(), 1);
        // Leaving is the user's doing: the connection was not lost.
        QCOMPARE(alice.lost.size(), 0);
        // Leaving again after the room is gone is a no-op.
        alice.rooms->leave(cookie);
        QCOMPARE(alice.left.size(), 1);
        QVERIFY(peers.online(alice, Alice));
    }

    void serverCloseEndsOnlyThatRoom_data()
    {
        QTest::addColumn<bool>("badMarker");
        QTest::newRow("closed") << false;
        QTest::newRow("bad marker") << true;
    }

    // Each room has its own connection. A close or a malformed frame on one ends that room only,
    // as a lost connection followed by roomLeft.
    void serverCloseEndsOnlyThatRoom()
    {
        QFETCH(bool, badMarker);
        RoomPeers peers;
        QVERIFY(peers.ready());
        RoomMember& alice = *peers.alice;
        const QString first = alice.join(NightOwls).cookie;
        const QString second = alice.join(QStringLiteral("Early Birds")).cookie;
        QVERIFY(!first.isEmpty() && !second.isEmpty());

        FakeOscarConnection* chat = peers.member(first, Alice);
        QVERIFY(chat);
        if (badMarker)
            chat->sendBadMarker();
        else
            chat->close();
        QTRY_COMPARE_WITH_TIMEOUT(alice.left.size(), 1, TimeoutMs);
        QCOMPARE(alice.left.first().first().toString(), first);
        // Told as a lost connection first, with the room to join it again by.
        QCOMPARE(alice.lost.size(), 1);
        // The lost signal carries the whole AimChatRoom, name included, so the room can be joined
        // again without a lookup.
        const auto lostRoom = alice.lost.first().first().value<AimChatRoom>();
        QCOMPARE(lostRoom.cookie, first);
        QCOMPARE(lostRoom.name, NightOwls);
        QVERIFY(!alice.rooms->isJoined(first));
        QVERIFY(alice.rooms->isJoined(second));

        // The second room still carries messages after the first is gone.
        alice.rooms->sendMessage(second, QStringLiteral("still here"));
        QTRY_COMPARE_WITH_TIMEOUT(alice.messages.size(), 1, TimeoutMs);
        QCOMPARE(alice.messages.first().first().toString(), second);
        QCOMPARE(alice.left.size(), 1);
        QVERIFY(peers.online(alice, Alice));
    }

    void chatErrorKeepsRoomJoined()
    {
        RoomPeers peers;
        QVERIFY(peers.ready());
        RoomMember& alice = *peers.alice;
        const QString cookie = alice.join(NightOwls).cookie;
        FakeOscarConnection* chat = peers.member(cookie, Alice);
        QVERIFY(chat);

        // A SNAC error on the chat family is reported with the room's name and the code as four
        // hex digits. It does not end the room: messages still flow afterwards and roomLeft is
        // never emitted.
        chat->sendSnacError(0x000E, 0x000D, 0);
        QTRY_COMPARE_WITH_TIMEOUT(alice.errors.size(), 1, TimeoutMs);
        QCOMPARE(alice.errors.first(), (QVariantList{NightOwls, QStringLiteral("Dora error 0x000d")}));
        QVERIFY(alice.rooms->isJoined(cookie));
        alice.rooms->sendMessage(cookie, QStringLiteral("after the error"));
        QTRY_COMPARE_WITH_TIMEOUT(alice.messages.size(), 1, TimeoutMs);
        QCOMPARE(alice.left.size(), 0);
    }

    void failedJoinsReportTheirText_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("publicRoom");
        QTest::addColumn<QString>("error");

        QTest::newRow("navigation silent") << "navigation silent" << false << "Timed out resolving chat room";
        QTest::newRow("no navigation redirect") << "no navigation redirect" << false
                                                << "Dora navigation service unavailable";
        QTest::newRow("no chat redirect") << "no chat redirect" << false << "Dora service unavailable";
        QTest::newRow("signed off at sign-on") << "sign-off" << false << "Service signed off";
        QTest::newRow("no host online") << "no host online" << false << "Timed out waiting for service host online";
        QTest::newRow("navigation error") << "error 0x0014" << false << "Dora navigation error 0x0014";
        QTest::newRow("public navigation error") << "error 0x0004" << true << "Dora navigation error 0x0004";
    }

    void failedJoinsReportTheirText()
    {
        QFETCH(QString, fault);
        QFETCH(bool, publicRoom);
        QFETCH(QString, error);
        RoomPeers peers;
        QVERIFY(peers.ready());
        // The public room exists, so the public row fails on its injected navigation error, not on
        // "does not exist".
        peers.rooms->createRoom(5, NightOwls);
        FakeOscarServer& server = peers.peers.server;
        // Rows whose fault withholds an answer use a delay of -1, and the two sign-on faults act
        // on service host online.
        if (fault == QLatin1String("navigation silent"))
            peers.navigation->setReplyDelay(-1);
        else if (fault == QLatin1String("no navigation redirect"))
            peers.redirects->setReplyDelay(0x000D, -1);
        else if (fault == QLatin1String("no chat redirect"))
            peers.redirects->setReplyDelay(0x000E, -1);
        else if (fault == QLatin1String("sign-off"))
            server.setFault(FakeOscarServer::FaultPoint::ServiceHostOnline, FakeOscarServer::FaultAction::SignOff);
        else if (fault == QLatin1String("no host online"))
            server.setFault(FakeOscarServer::FaultPoint::ServiceHostOnline, FakeOscarServer::FaultAction::Withhold);
        else
            peers.navigation->setError(quint16(fault.section(QLatin1String("0x"), 1).toUInt(nullptr, 16)));

        RoomMember& alice = *peers.alice;
        // A 400 ms wait timeout lets the timeout rows fail well within TimeoutMs.
        alice.rooms->setWaitTimeout(400);
        QVERIFY(alice.rooms->join(NightOwls, publicRoom));
        QTRY_COMPARE_WITH_TIMEOUT(alice.errors.size(), 1, TimeoutMs);
        QCOMPARE(alice.errors.first(), (QVariantList{NightOwls, error}));
        QCOMPARE(alice.rooms->pendingJoins(), 0);
        QCOMPARE(alice.joined.size(), 0);
        // A failed join leaves no chat connection behind and keeps the main session online.
        QVERIFY(server.serviceConnections(0x000E, Alice).isEmpty());
        QVERIFY(peers.online(alice, Alice));
    }

    void joinsInvitationAfterLookingItUp()
    {
        RoomPeers peers;
        QVERIFY(peers.ready());
        RoomMember& alice = *peers.alice;
        const AimChatRoom invited = peers.bob->join(NightOwls);
        QVERIFY(!invited.cookie.isEmpty());

        // A blank room name is refused even when the cookie is valid.
        QVERIFY(!alice.rooms->joinResolved(AimChatRoom{QStringLiteral(" "), 4, invited.cookie, 0}));
        QVERIFY(alice.rooms->joinResolved(invited));
        QTRY_COMPARE_WITH_TIMEOUT(alice.joined.size(), 1, TimeoutMs);
        QCOMPARE(alice.joinedRoom().cookie, invited.cookie);
        // The invitation was looked up first, under Alice's account in the form the navigation
        // records it, with the room's name and exchange.
        const FakeOscarChatNavigation::Lookup lookup = peers.navigation->lookups().last();
        QCOMPARE(lookup.account, QStringLiteral("aliceexample"));
        QCOMPARE(lookup.name, NightOwls);
        QCOMPARE(lookup.exchange, quint16(4));

        // A stale invitation to a public room that is gone fails in the
        // lookup; the chat service is never asked for it.
        const AimChatRoom stale{QStringLiteral("Gone"), 5, QStringLiteral("5-0-Gone"), 0};
        // Counted before the stale join, so the one new request below can be shown to be the
        // navigation redirect.
        const qsizetype requests = peers.redirects->requests().size();
        QVERIFY(alice.rooms->joinResolved(stale));
        QTRY_COMPARE_WITH_TIMEOUT(alice.errors.size(), 1, TimeoutMs);
        QCOMPARE(alice.errors.first(), (QVariantList{QStringLiteral("Gone"), QStringLiteral("Public room \"Gone\" does not exist")}));
        QCOMPARE(peers.redirects->requests().size(), requests + 1);
        QCOMPARE(peers.redirects->requests().last().family, quint16(0x000D));
        QVERIFY(peers.online(alice, Alice));

        // Which is what protects the session: asked directly, the server drops it.
        alice.client->requestServiceEndpointAsync(0x000E, ChatRoomClient::makeRoomInfo(stale));
        QTRY_VERIFY_WITH_TIMEOUT(!peers.peers.server.session(Alice), TimeoutMs);
    }

    void ignoresPresencePushedOnNavigation()
    {
        RoomPeers peers;
        QVERIFY(peers.ready());
        // The navigation connection pushes presence; it must not reach the main client's
        // presenceChanged, and the join still completes.
        peers.navigation->setPushPresence(true);
        QSignalSpy presence(peers.alice->client, &OscarClient::presenceChanged);
        const AimChatRoom room = peers.alice->join(NightOwls);
        QCOMPARE(room.cookie, QStringLiteral("4-0-Night Owls"));
        QTRY_COMPARE_WITH_TIMEOUT(peers.alice->arrivals.size(), 1, TimeoutMs);
        QCOMPARE(namesOf(peers.alice->arrivals, 0), QStringList{Alice});
        QVERIFY(presence.isEmpty());
    }

    void disconnectAllAbandonsJoinsQuietly()
    {
        RoomPeers peers;
        QVERIFY(peers.ready());
        RoomMember& alice = *peers.alice;
        const QString cookie = alice.join(NightOwls).cookie;
        // Navigation answers now come 150 ms late, so the two joins below are still in flight when
        // disconnectAll runs.
        peers.navigation->setReplyDelay(150);
        QVERIFY(alice.rooms->join(QStringLiteral("Early Birds"), false));
        QVERIFY(alice.rooms->join(QStringLiteral("Late Owls"), false));
        // Three lookups: the first join and the two now waiting for their answers.
        QTRY_VERIFY_WITH_TIMEOUT(peers.navigation->lookups().size() == 3, TimeoutMs);

        alice.rooms->disconnectAll();
        // roomLeft only for the room actually joined; the pending joins end without any signal.
        QCOMPARE(alice.left.size(), 1);
        QCOMPARE(alice.left.first().first().toString(), cookie);
        QCOMPARE(alice.rooms->pendingJoins(), 0);
        // Longer than the reply delay, so the late answers arrive and must be ignored.
        QTest::qWait(400); // the answers arrive, and find nobody waiting
        QCOMPARE(alice.joined.size(), 1);
        QVERIFY(alice.errors.isEmpty());
        QVERIFY(peers.online(alice, Alice));

        // The destructor abandons a join under way as well.
        {
            // Destroyed with its join in flight, after which the navigation connection it opened
            // must close.
            ChatRoomClient doomed(alice.client);
            QVERIFY(doomed.join(QStringLiteral("Brief Visit"), false));
        }
        QTest::qWait(300);
        QTRY_VERIFY_WITH_TIMEOUT(peers.peers.server.serviceConnections(0x000D).isEmpty(), TimeoutMs);
        QVERIFY(peers.online(alice, Alice));
    }

    void joiningKeepsTheEventLoopRunning()
    {
        RoomPeers peers;
        QVERIFY(peers.ready());
        // Every answer of the join comes late.
        constexpr int SlowMs = 200;
        // Every step of the join answers 200 ms late: both redirects, the lookup and service host
        // online.
        peers.redirects->setReplyDelay(0x000D, SlowMs);
        peers.redirects->setReplyDelay(0x000E, SlowMs);
        peers.navigation->setReplyDelay(SlowMs);
        peers.peers.server.setFault(FakeOscarServer::FaultPoint::ServiceHostOnline,
                                    FakeOscarServer::FaultAction::Delay, SlowMs);

        QElapsedTimer clock;
        qint64 lastTick = 0;
        qint64 longestGap = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(10);
        // Records the longest gap between ticks; any blocking wait inside the join shows up as a
        // long gap.
        connect(&ticker, &QTimer::timeout, this, [&] {
            const qint64 now = clock.elapsed();
            longestGap = qMax(longestGap, now - lastTick);
            lastTick = now;
        });
        // A plain event loop: the test's own waits would sleep between rounds.
        QEventLoop loop;
        RoomMember& alice = *peers.alice;
        connect(alice.rooms.get(), &ChatRoomClient::roomJoined, &loop, &QEventLoop::quit);
        connect(alice.rooms.get(), &ChatRoomClient::roomError, &loop, &QEventLoop::quit);
        // Quits on the join, on an error, or after TimeoutMs, so exec cannot hang.
        QTimer::singleShot(TimeoutMs, &loop, &QEventLoop::quit);
        clock.start();
        ticker.start();
        QVERIFY(alice.rooms->join(NightOwls, false));
        loop.exec();
        ticker.stop();
        QCOMPARE(alice.joined.size(), 1);
        const qint64 joinMs = clock.elapsed();

        qInfo("join took %lld ms; longest pause between 10 ms ticks: %lld ms", joinMs, longestGap);
        // At least four delayed steps run one after another, so a join shorter than 800 ms means a
        // delay was skipped.
        QVERIFY(joinMs >= 4 * SlowMs);
        // A gap over 50 ms means something blocked the event loop while the join was running.
        QVERIFY2(longestGap <= 50, qPrintable(QStringLiteral("stalled %1 ms").arg(longestGap)));
    }
};

// The moc include must follow, because ChatRoomsTest is declared with Q_OBJECT inside this source
// file.
ORVEL_TEST_MAIN(ChatRoomsTest)
#include "tst_chatrooms.moc"
