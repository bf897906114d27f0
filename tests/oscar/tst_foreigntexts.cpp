/*
 * Checks that texts in the character sets other clients use are read correctly on every path:
 * instant messages, stored profiles and away messages, room messages and chat invitations. It also
 * checks that invitation room information is either parsed or rejected. Each test signs two
 * accounts onto a fake server through OscarPeers. One account hands in hand-built SNACs, through
 * OscarClientTestAccess::sendSnac or the fake room handler, and the test watches the other
 * client's signals. The later tests go the other way: what the program sends is captured from the
 * fake server and checked for its charset label, HTML escaping, untouched client frames, and the
 * empty TLV that invites typing notices.
 */
#include "oscar/aimchatroom.h"
#include "oscar/basichtml.h"
#include "oscar/chatroomclient.h"
#include "oscar/oscarclient.h"
#include "support/capturefiles.h"
#include "support/fakeoscarchat.h"
#include "support/oscarclienttestaccess.h"
#include "support/oscarpeers.h"
#include "support/testenvironment.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

// Texts and invitations as other clients send them: their bytes, written here
// from the protocol's public description rather than by this program's own
// builders, go from a second signed-on account through the fake server to a
// real client over loopback, which must read them as the sender meant them.
class ForeignTextsTest : public QObject
{
    Q_OBJECT

private:
    static const inline QString Alice = QStringLiteral("Alice Example");
    static const inline QString Bob = QStringLiteral("bobtest");
    static const inline QString Greeting = QStringLiteral("Gr\u00fc\u00dfe \u2713");
    static constexpr int TimeoutMs = OscarPeers::TimeoutMs;

    // Writes big-endian bytes, two per UTF-16 unit with the high byte first. Greeting's seven
    // characters give 14 bytes, so appending one byte makes an odd length.
    static QByteArray ucs2(const QString& text)
    {
        QByteArray bytes;
        for (const QChar c : text)
            bytes.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
        return bytes;
    }

    // Type and length are written as big-endian u16 values, and only the low 16 bits of the
    // value's size are kept.
    static QByteArray tlv(quint16 type, const QByteArray& value)
    {
        QByteArray bytes;
        bytes.append(char(type >> 8)).append(char(type & 0xFF));
        bytes.append(char(value.size() >> 8)).append(char(value.size() & 0xFF));
        return bytes + value;
    }

    static QByteArray u16(quint16 value)
    {
        return QByteArray(1, char(value >> 8)) + QByteArray(1, char(value & 0xFF));
    }

    // Writes one length byte and then the Latin-1 bytes; "Alice Example" gives 0x0D followed by 13
    // bytes. Only the low 8 bits of the length fit in that byte.
    static QByteArray screenName(const QString& name)
    {
        return QByteArray(1, char(name.size())) + name.toLatin1();
    }

    // SNAC 0x0004/0x0006, channel 1: features fragment, then the text
    // fragment with its character set number.
    static QByteArray instantMessage(const QString& to, quint16 charset, const QByteArray& text)
    {
        // The text fragment's length counts the charset number and the following zero u16 as well
        // as the text, so a five-byte text gives 9. The charset comes before the bytes, so the
        // receiver knows the set before it reads them.
        const QByteArray block = QByteArray::fromHex("0501000101") + QByteArray::fromHex("0101")
                                 + u16(quint16(text.size() + 4)) + u16(charset) + u16(0) + text;
        // The message is an eight-byte cookie, channel 1, the recipient, the fragments inside TLV
        // 2, and an empty TLV 3.
        return QByteArray::fromHex("1122334455667788") + u16(1) + screenName(to) + tlv(0x0002, block)
               + tlv(0x0003, {});
    }

    // SNAC 0x0004/0x0006, channel 2: a chat invitation whose rendezvous
    // block carries the given room information and message TLVs.
    static QByteArray invitation(const QString& to, const QByteArray& roomInformation, const QByteArray& messageTlvs)
    {
        const QByteArray cookie = QByteArray::fromHex("a1a2a3a4a5a6a7a8");
        // The rendezvous block starts with a zero u16, repeats the cookie, and carries a 16-byte
        // identifier and TLV 0x000A holding 1. The caller's message TLVs follow, with the room
        // information last in TLV 0x2711.
        const QByteArray rendezvous = u16(0) + cookie + QByteArray::fromHex("748f2420628711d18222444553540000")
                                      + tlv(0x000A, u16(1)) + messageTlvs + tlv(0x2711, roomInformation);
        // The outer block carries the same cookie, channel 2, the recipient, and the rendezvous
        // block in TLV 5.
        return cookie + u16(2) + screenName(to) + tlv(0x0005, rendezvous);
    }

    // SNAC 0x000E/0x0005: the message information TLVs in the order those
    // clients send them.
    static QByteArray roomMessage(const QByteArray& text, const QByteArray& charset)
    {
        // The text goes in TLV 1 and its charset label in TLV 2, followed by a third TLV. All of
        // it is wrapped in TLV 5, after an eight-byte zero cookie and channel 3, and an empty TLV
        // 6 comes last.
        const QByteArray information = tlv(0x0001, text) + tlv(0x0002, charset) + tlv(0x0003, "en");
        return QByteArray(8, '\0') + u16(3) + tlv(0x0005, information) + tlv(0x0006, {});
    }

    static bool joinRoom(OscarPeers& peers, ChatRoomClient& rooms, const QString& account, const QString& name,
                         QString& cookie)
    {
        // The spy is attached before join() is called, so a quick reply cannot be missed.
        QSignalSpy joined(&rooms, &ChatRoomClient::roomJoined);
        if (!rooms.join(name, false) || !joined.wait(TimeoutMs))
            return false;
        // Both accounts join by the same name; the room branch then checks that they got the same
        // cookie.
        cookie = joined.first().at(0).value<AimChatRoom>().cookie;
        FakeOscarChatRooms* server = FakeOscarChatRooms::of(peers.server);
        // Returns only once the fake server lists the account in that room, so member(cookie,
        // account) can then find its connection. Returns false if either wait times out.
        return QTest::qWaitFor([&] { return server->member(cookie, account) != nullptr; }, TimeoutMs);
    }

private slots:
    void readsTextsAsTheSenderLabelledThem_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("label"); // charset label, or the 2-byte number of a message
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");

        const QByteArray unicodeMime = "text/aolrtf; charset=\"unicode-2-0\"";
        const QByteArray latin1 = QByteArray::fromHex("4772fcdf65"); // "Grüße"
        const QString grusse = QStringLiteral("Gr\u00fc\u00dfe");

        QTest::newRow("message in UCS-2") << "message" << u16(0x0002) << ucs2(Greeting) << Greeting;
        // The trailing odd byte is dropped rather than decoded into a character.
        QTest::newRow("message in UCS-2, odd byte") << "message" << u16(0x0002) << ucs2(Greeting) + 'x' << Greeting;
        QTest::newRow("message in ISO-8859-1") << "message" << u16(0x0003) << latin1 << grusse;
        // An entity in an ASCII message arrives as written, since the client does not unescape
        // "&lt;".
        QTest::newRow("message in ASCII") << "message" << u16(0x0000) << QByteArray("1 &lt; 2")
                                          << QStringLiteral("1 &lt; 2");
        // Bytes above 0x7F under charset number 0 are read as Latin-1.
        QTest::newRow("message in ASCII holding Latin-1") << "message" << u16(0x0000) << latin1 << grusse;
        // Charset number 9 is not recognised, so the 0xFF byte becomes U+FFFD.
        QTest::newRow("message in an unknown set") << "message" << u16(0x0009) << QByteArray("ok\xff")
                                                   << QStringLiteral("ok\ufffd");

        // Profile and away labels are MIME-style strings with a charset parameter, which may be
        // quoted or not, as in the ISO-8859-1 row.
        QTest::newRow("profile in UCS-2") << "profile" << unicodeMime << ucs2(Greeting) << Greeting;
        QTest::newRow("profile in UTF-8") << "profile" << QByteArray("text/aolrtf; charset=\"utf-8\"")
                                          << Greeting.toUtf8() << Greeting;
        QTest::newRow("profile in ISO-8859-1") << "profile" << QByteArray("text/aolrtf; charset=iso-8859-1")
                                               << latin1 << grusse;
        QTest::newRow("away message in UCS-2") << "away" << unicodeMime << ucs2(Greeting) << Greeting;
        // An unrecognised label falls back to UTF-8, so the UTF-8 bytes read back as Greeting.
        QTest::newRow("away message, unknown label") << "away" << QByteArray("text/aolrtf; charset=\"x-tlh\"")
                                                     << Greeting.toUtf8() << Greeting;

        QTest::newRow("room message in UCS-2") << "room" << QByteArray("unicode-2-0") << ucs2(Greeting) << Greeting;
        // Label matching ignores case.
        QTest::newRow("room message, upper-case label") << "room" << QByteArray("UNICODE-2-0")
                                                        << ucs2(QStringLiteral("ok")) << QStringLiteral("ok");
        QTest::newRow("room message in UCS-2, odd byte")
            << "room" << QByteArray("unicode-2-0") << ucs2(Greeting) + '\x01' << Greeting;
        QTest::newRow("room message in ISO-8859-1") << "room" << QByteArray("iso-8859-1") << latin1 << grusse;
        QTest::newRow("room message in UTF-8") << "room" << QByteArray("utf-8") << Greeting.toUtf8() << Greeting;
        // Under an unknown label, the incomplete UTF-8 sequence after "ok" becomes U+FFFD, which
        // shows the fallback decodes as UTF-8.
        QTest::newRow("room message, unknown label") << "room" << QByteArray("x-tlh") << QByteArray("ok\xc3")
                                                     << QStringLiteral("ok\ufffd");

        QTest::newRow("invitation message in UCS-2") << "invitation" << QByteArray("unicode-2-0") << ucs2(Greeting)
                                                     << Greeting;
        // With no 0x000D TLV at all, the bytes are read as UTF-8.
        QTest::newRow("invitation message, no label") << "invitation" << QByteArray() << Greeting.toUtf8()
                                                      << Greeting;
    }

    void readsTextsAsTheSenderLabelledThem()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, label);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);

        OscarPeers peers;
        OscarClient* alice = peers.signOn(Alice);
        OscarClient* bob = peers.signOn(Bob);
        QVERIFY(alice && bob);

        if (kind == QLatin1String("message")) {
            QSignalSpy received(alice, &OscarClient::messageReceived);
            OscarClientTestAccess::sendSnac(*bob, 0x0004, 0x0006,
                                            instantMessage(Alice, quint16((quint8(label.at(0)) << 8) | quint8(label.at(1))),
                                                           bytes));
            QVERIFY(received.wait(TimeoutMs));
            QCOMPARE(received.first(), (QVariantList{Bob, text}));
        } else if (kind == QLatin1String("profile") || kind == QLatin1String("away")) {
            const bool profile = kind == QLatin1String("profile");
            // Cleared so that the wait below counts only Bob's upload.
            peers.clearReceived();
            // A profile goes in TLV 1 (label) and TLV 2 (text); an away message goes in TLVs 3 and
            // 4.
            OscarClientTestAccess::sendSnac(*bob, 0x0002, 0x0004,
                                            profile ? tlv(0x0001, label) + tlv(0x0002, bytes)
                                                    : tlv(0x0003, label) + tlv(0x0004, bytes));
            // Stored before anybody asks.
            QTRY_COMPARE_WITH_TIMEOUT(peers.snacsFrom(Bob, 0x0002, 0x0004).size(), 1, TimeoutMs);
            QSignalSpy info(alice, &OscarClient::userInfoReceived);
            // The request goes through the server, so the text is read back from what the server
            // stored and returned.
            alice->requestUserInfo(Bob);
            QVERIFY(info.wait(TimeoutMs));
            const BuddyProfile read = info.first().at(0).value<BuddyProfile>();
            QCOMPARE(profile ? read.profile : read.awayMessage, text);
        } else if (kind == QLatin1String("room")) {
            ChatRoomClient aliceRooms(alice);
            ChatRoomClient bobRooms(bob);
            QString cookie;
            QVERIFY(joinRoom(peers, aliceRooms, Alice, QStringLiteral("Interop"), cookie));
            QString bobCookie;
            QVERIFY(joinRoom(peers, bobRooms, Bob, QStringLiteral("Interop"), bobCookie));
            // Equal cookies show that both accounts are in the same room, so Bob's message reaches
            // Alice's room.
            QCOMPARE(bobCookie, cookie);
            QSignalSpy messages(&aliceRooms, &ChatRoomClient::roomMessage);
            // What Bob's chat connection hands the server, byte for byte.
            FakeOscarConnection* bobChat = FakeOscarChatRooms::of(peers.server)->member(cookie, Bob);
            QVERIFY(bobChat);
            OscarSnac snac;
            snac.family = 0x000E;
            snac.subtype = 0x0005;
            snac.data = roomMessage(bytes, label);
            // The SNAC goes straight to the fake room handler as if Bob's chat connection had sent
            // it, so Bob's client never builds the message itself.
            QVERIFY(FakeOscarChatRooms::of(peers.server)->handle(*bobChat, snac));
            QVERIFY(messages.wait(TimeoutMs));
            // The signal's arguments are the room cookie, the sender and the decoded text.
            QCOMPARE(messages.first(), (QVariantList{cookie, Bob, text}));
        } else {
            QSignalSpy invited(alice, &OscarClient::chatInviteReceived);
            // The message goes in TLV 0x000C, and its label goes in 0x000D only when the row has
            // one.
            const QByteArray messageTlvs = tlv(0x000C, bytes) + (label.isEmpty() ? QByteArray() : tlv(0x000D, label));
            OscarClientTestAccess::sendSnac(*bob, 0x0004, 0x0006,
                                            invitation(Alice, u16(4) + screenName(QStringLiteral("4-0-Interop")) + u16(0),
                                                       messageTlvs));
            QVERIFY(invited.wait(TimeoutMs));
            // The signal's sixth argument is the invitation's message text.
            QCOMPARE(invited.first().at(5).toString(), text);
        }
    }

    void acceptsInvitationsWithAndWithoutRoomName_data()
    {
        QTest::addColumn<QByteArray>("roomInformation");
        QTest::addColumn<QString>("roomName");
        QTest::addColumn<QString>("roomCookie");

        // As another client sends it: exchange, cookie, instance, nothing more.
        QTest::newRow("other client") << QByteArray::fromHex("0004 11 342d302d696e7465726f7033363531703000 00")
                                      << QStringLiteral("interop3651p0") << QStringLiteral("4-0-interop3651p0");
        // The name is taken from the cookie by removing only the leading "4-0-", so dashes in the
        // rest of the name stay.
        QTest::newRow("name with dashes") << u16(4) + screenName(QStringLiteral("4-0-Late-Night Owls")) + u16(0)
                                          << QStringLiteral("Late-Night Owls")
                                          << QStringLiteral("4-0-Late-Night Owls");
        // A cookie not in that form gives the whole cookie as the room name.
        QTest::newRow("cookie of another form") << u16(4) + screenName(QStringLiteral("lobby")) + u16(0)
                                                << QStringLiteral("lobby") << QStringLiteral("lobby");
        // As this program sends it: the name follows the instance.
        QTest::newRow("with the room name") << u16(4) + screenName(QStringLiteral("4-0-test room")) + u16(0)
                                                   + QByteArray(1, char(Greeting.toUtf8().size())) + Greeting.toUtf8()
                                            << Greeting << QStringLiteral("4-0-test room");
    }

    void acceptsInvitationsWithAndWithoutRoomName()
    {
        QFETCH(QByteArray, roomInformation);
        QFETCH(QString, roomName);
        QFETCH(QString, roomCookie);

        OscarPeers peers;
        OscarClient* alice = peers.signOn(Alice);
        OscarClient* bob = peers.signOn(Bob);
        QVERIFY(alice && bob);
        QSignalSpy invited(alice, &OscarClient::chatInviteReceived);
        OscarClientTestAccess::sendSnac(*bob, 0x0004, 0x0006,
                                        invitation(Alice, roomInformation, tlv(0x000C, "Join me")));
        QVERIFY(invited.wait(TimeoutMs));
        // The signal reports the sender, room name, exchange, cookie, instance and message, in
        // that order.
        QCOMPARE(invited.first(), (QVariantList{Bob, roomName, quint16(4), roomCookie, quint16(0),
                                                QStringLiteral("Join me")}));
    }

    // The room information must hold what it announces: a truncated one is
    // dropped, and so nothing reaches the user.
    void dropsInvitationsWithBrokenRoomInformation_data()
    {
        QTest::addColumn<QByteArray>("roomInformation");
        // The length byte 0x11 announces 17 cookie bytes, but only three follow.
        QTest::newRow("cookie cut short") << QByteArray::fromHex("0004 11 342d30 0000");
        // A zero-length cookie counts as broken even though the layout is complete.
        QTest::newRow("empty cookie") << QByteArray::fromHex("0004 00 0000");
        // The cookie is whole, but the name's length byte 9 is followed by only one byte.
        QTest::newRow("room name cut short") << QByteArray::fromHex("0004 03 342d30 0000 09 4e");
    }

    void dropsInvitationsWithBrokenRoomInformation()
    {
        QFETCH(QByteArray, roomInformation);
        OscarPeers peers;
        OscarClient* alice = peers.signOn(Alice);
        OscarClient* bob = peers.signOn(Bob);
        QVERIFY(alice && bob);
        QSignalSpy invited(alice, &OscarClient::chatInviteReceived);
        QSignalSpy received(alice, &OscarClient::messageReceived);
        OscarClientTestAccess::sendSnac(*bob, 0x0004, 0x0006, invitation(Alice, roomInformation, {}));
        // A message after it: once it is in, the invitation was handled.
        OscarClientTestAccess::sendSnac(*bob, 0x0004, 0x0006, instantMessage(Alice, 0, "marker"));
        QVERIFY(received.wait(TimeoutMs));
        QCOMPARE(invited.size(), 0);
    }

    // What this program publishes carries the label of its bytes, so other
    // clients (and another copy of this one) read it back as written.
    void publishesTextsUnderTheirOwnLabel_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("label");
        QTest::addColumn<QByteArray>("bytes");
        // ASCII-only text is labelled utf-8 and its bytes are unchanged; anything beyond ASCII is
        // sent as UCS-2 under unicode-2-0.
        QTest::newRow("ASCII") << QStringLiteral("Gone fishing") << QByteArray("text/x-aolrtf; charset=\"utf-8\"")
                               << QByteArray("Gone fishing");
        QTest::newRow("beyond ASCII") << Greeting << QByteArray("text/x-aolrtf; charset=\"unicode-2-0\"")
                                      << ucs2(Greeting);
    }

    void publishesTextsUnderTheirOwnLabel()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, label);
        QFETCH(QByteArray, bytes);
        OscarPeers peers;
        OscarClient* alice = peers.signOn(Alice);
        OscarClient* bob = peers.signOn(Bob);
        QVERIFY(alice && bob);
        peers.clearReceived();
        // Each call sends one 0x0002/0x0004 SNAC in call order, so sent.at(0) is the profile and
        // sent.at(1) the away message.
        alice->setProfile(text);
        alice->setAway(text);

        QTRY_COMPARE_WITH_TIMEOUT(peers.snacsFrom(Alice, 0x0002, 0x0004).size(), 2, TimeoutMs);
        const QList<OscarSnac> sent = peers.snacsFrom(Alice, 0x0002, 0x0004);
        const QMap<quint16, QByteArray> profile = OscarClient::parseTlvs(sent.at(0).data, 0);
        const QMap<quint16, QByteArray> away = OscarClient::parseTlvs(sent.at(1).data, 0);
        QCOMPARE(profile.value(0x0001), label);
        QCOMPARE(profile.value(0x0002), bytes);
        QCOMPARE(away.value(0x0003), label);
        QCOMPARE(away.value(0x0004), bytes);

        QSignalSpy info(bob, &OscarClient::userInfoReceived);
        // Bob reads both texts back through the server, which shows that the label written above
        // is enough to decode them.
        bob->requestUserInfo(Alice);
        QVERIFY(info.wait(TimeoutMs));
        const BuddyProfile read = info.first().at(0).value<BuddyProfile>();
        QCOMPARE(read.profile, text);
        QCOMPARE(read.awayMessage, text);
    }

    // The server's own label on texts it stored is "us-ascii" whatever their
    // bytes; the captured reply must still read as it was written.
    void readsCapturedProfileAndAway()
    {
        OscarClient client;
        const BuddyProfile profile =
            client.parseLocateUserInfo(CaptureFiles::snacData("s2c-0002-0006-user-info-profile-away"));
        QCOMPARE(profile.profile, QStringLiteral("<HTML>Hi, I am Alice.</HTML>"));
        QCOMPARE(profile.awayMessage, QStringLiteral("Out to lunch"));
    }

    // A typed text with markup characters goes escaped, since other clients
    // take every message for HTML, and another copy of this program shows it
    // as it was typed.
    void escapesPlainTextThatOtherClientsReadAsHtml_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QByteArray>("wire");
        // Markup characters force an HTML and BODY wrapper with entities, and a newline becomes
        // <BR>. Text without them goes bare, as the "plain words" row shows.
        QTest::newRow("comparison") << QStringLiteral("1 < 2 & 3 > 2")
                                    << QByteArray("<HTML><BODY>1 &lt; 2 &amp; 3 &gt; 2</BODY></HTML>");
        QTest::newRow("quotes and lines") << QStringLiteral("say \"hi\"\nbye")
                                          << QByteArray("<HTML><BODY>say &quot;hi&quot;<BR>bye</BODY></HTML>");
        QTest::newRow("plain words") << QStringLiteral("just words") << QByteArray("just words");
        QTest::newRow("tag-like text") << QStringLiteral("<b>not bold</b>")
                                       << QByteArray("<HTML><BODY>&lt;b&gt;not bold&lt;/b&gt;</BODY></HTML>");
    }

    void escapesPlainTextThatOtherClientsReadAsHtml()
    {
        QFETCH(QString, typed);
        QFETCH(QByteArray, wire);
        OscarPeers peers;
        OscarClient* alice = peers.signOn(Alice);
        OscarClient* bob = peers.signOn(Bob);
        QVERIFY(alice && bob);
        peers.clearReceived();
        QSignalSpy received(bob, &OscarClient::messageReceived);

        alice->sendPlainMessage(Bob, typed);
        QVERIFY(received.wait(TimeoutMs));
        const QList<OscarSnac> sent = peers.snacsFrom(Alice, 0x0004, 0x0006);
        QCOMPARE(sent.size(), 1);
        const QByteArray data = sent.first().data;
        // After the eight-byte cookie and the two-byte channel, byte 10 is the recipient's name
        // length, so the TLVs start at 11 plus that length. TLV 2 holds the message fragments.
        const QByteArray block = OscarClient::parseTlvs(data, 11 + quint8(data.at(10))).value(0x0002);
        // In the block this program writes, the text starts at 15 and the charset number at 11
        // must be 0, the set the message rows treat as ASCII.
        QCOMPARE(block.mid(15), wire);
        QCOMPARE(OscarClient::readU16(block, 11), quint16(0x0000));

        // How a conversation shows a received text: as HTML when it is.
        const QString shown = received.first().at(1).toString();
        // A text that looks like HTML is turned back into plain text, as a conversation would show
        // it; bare text is compared as it is.
        QCOMPARE(BasicHtml::looksLikeHtml(shown) ? BasicHtml::plainText(shown) : shown, typed);
    }

    // Frames of the client-to-client layers carry no markup characters, so
    // they are sent and received exactly as written either way.
    void leavesClientFramesAlone_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::newRow("encryption") << QStringLiteral("[[OCENC2|HELLO2|AbC-_09|xyz|]]");
        QTest::newRow("extension") << QStringLiteral("[[OCX1|eyJ0IjoicmVhZCJ9]]");
        QTest::newRow("room") << QStringLiteral("[[OCROOM1|a-b_c|d]]");
    }

    void leavesClientFramesAlone()
    {
        QFETCH(QString, frame);
        // plainTextMessage must return the frame unchanged before the round trip is checked.
        QCOMPARE(BasicHtml::plainTextMessage(frame), frame);
        OscarPeers peers;
        OscarClient* alice = peers.signOn(Alice);
        OscarClient* bob = peers.signOn(Bob);
        QVERIFY(alice && bob);
        QSignalSpy received(bob, &OscarClient::messageReceived);
        alice->sendPlainMessage(Bob, frame);
        QVERIFY(received.wait(TimeoutMs));
        QCOMPARE(received.first().at(1).toString(), frame);
    }

    // Other clients send typing notices only to people whose messages say
    // they are welcome.
    void everyMessageWelcomesTypingNotices()
    {
        OscarPeers peers;
        OscarClient* alice = peers.signOn(Alice);
        OscarClient* bob = peers.signOn(Bob);
        QVERIFY(alice && bob);
        peers.clearReceived();
        QSignalSpy received(bob, &OscarClient::messageReceived);
        // Four kinds of send are covered: plain, escaped, rich, and a client frame.
        alice->sendMessage(Bob, QStringLiteral("hello"));
        alice->sendPlainMessage(Bob, QStringLiteral("1 < 2"));
        alice->sendRichMessage(Bob, QStringLiteral("bold"), QStringLiteral("<b>bold</b>"));
        alice->sendMessage(Bob, QStringLiteral("[[OCX1|e30]]"));
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 4, TimeoutMs);
        const QList<OscarSnac> sent = peers.snacsFrom(Alice, 0x0004, 0x0006);
        QCOMPARE(sent.size(), 4);
        for (const OscarSnac& snac : sent) {
            // Uses the same TLV offset as the escaping test; every message must carry TLV 0x000B,
            // and it must be empty.
            const QMap<quint16, QByteArray> tlvs = OscarClient::parseTlvs(snac.data, 11 + quint8(snac.data.at(10)));
            QVERIFY(tlvs.contains(0x000B));
            QCOMPARE(tlvs.value(0x000B), QByteArray());
        }

        // And the notices such a client then sends arrive.
        QSignalSpy typing(alice, &OscarClient::typingReceived);
        // The notice is eight zero bytes, channel 1, Alice's name and state 2, and it must arrive
        // as (Bob, 2).
        OscarClientTestAccess::sendSnac(*bob, 0x0004, 0x0014,
                                        QByteArray(8, '\0') + u16(1) + screenName(Alice) + u16(2));
        QVERIFY(typing.wait(TimeoutMs));
        QCOMPARE(typing.first(), (QVariantList{Bob, 2}));
    }
};

ORVEL_TEST_MAIN(ForeignTextsTest)
#include "tst_foreigntexts.moc"
