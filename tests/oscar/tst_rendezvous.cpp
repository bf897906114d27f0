/*
 * Tests rendezvous on ICBM channel 2: chat invitations and file-transfer offer, accept and cancel
 * between two clients signed on to a fake server, and the parsing of captured server frames. Pair
 * signs both accounts on. Each test then checks two things: the signal on the receiving client,
 * and the bytes the sender wrote, which lastRendezvousBlock and tlvOrder dig out of the last ICBM
 * the sender sent. Other tests cover how RendezvousCookies draws cookies from a given source, and
 * that rendezvous data the receiver cannot handle is dropped without any signal.
 */
#include "oscar/oscarcapabilities.h"
#include "oscar/oscarclient.h"
#include "oscar/rendezvouscookies.h"
#include "support/capturefiles.h"
#include "support/oscarpeers.h"
#include "support/testenvironment.h"

#include <QSignalSpy>
#include <QtTest>

// Chat invitations and file-transfer negotiation on ICBM channel 2, between
// two clients through the fake server and on captured frames.
class RendezvousTest : public QObject
{
    Q_OBJECT

private:
    // Alice's name has a space and capitals, and Bob's is lower case. The invitation test sends to
    // Bob padded with blanks.
    static const inline QString Alice = QStringLiteral("Alice Example");
    static const inline QString Bob = QStringLiteral("bobtest");

    // Holds the fake server and both clients. Call ready() before using alice or bob; it returns
    // false if either sign-on failed.
    struct Pair
    {
        OscarPeers peers;
        OscarClient* alice = nullptr;
        OscarClient* bob = nullptr;
        bool ready()
        {
            alice = peers.signOn(Alice);
            bob = peers.signOn(Bob);
            return alice && bob;
        }
    };

    // The rendezvous block of the last channel-2 message an account sent.
    static QByteArray lastRendezvousBlock(const OscarPeers& peers, const QString& from)
    {
        // Only family 0x0004 subtype 0x0006 SNACs sent by that account.
        const QList<OscarSnac> sent = peers.snacsFrom(from, 0x0004, 0x0006);
        if (sent.isEmpty())
            return {};
        const QByteArray data = sent.last().data;
        // The ICBM data has an 8-byte cookie, a 2-byte channel and then a length-prefixed screen
        // name, so its TLVs start at 11 + length. For "bobtest" that is 11 + 7 = 18.
        return OscarClient::parseTlvs(data, 11 + quint8(data.at(10))).value(0x0005);
    }

    static QList<quint16> tlvOrder(const QByteArray& block)
    {
        QList<quint16> types;
        // The rendezvous block opens with a 2-byte type, an 8-byte cookie and a 16-byte
        // capability, 26 bytes in all, before its TLVs.
        OscarReader reader(block, 26);
        quint16 type = 0;
        QByteArray value;
        // Stops at the first TLV that cannot be read, so a cut tail just ends the list.
        while (reader.tlv(type, value))
            types << type;
        return types;
    }

    // The captured proposal with the first two bytes of its file information replaced.
    static QByteArray proposalWithFileCount(quint16 count)
    {
        QByteArray data = CaptureFiles::snacData("s2c-0004-0007-rendezvous-file-proposal");
        // Finds the 4-byte header of the file-information TLV. The count is written big-endian
        // into the two bytes right after it, so a count of 2 gives 00 02.
        const qsizetype at = data.indexOf(QByteArray::fromHex("27110014"));
        data[at + 4] = char(count >> 8);
        data[at + 5] = char(count & 0xFF);
        return data;
    }

private slots:
    void deliversChatInvitation_data()
    {
        QTest::addColumn<QString>("roomCookie");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("receivedCookie");

        QTest::newRow("with message") << "4-0-Test Room" << "Join me in Test Room" << "4-0-Test Room";
        QTest::newRow("empty message") << "4-0-Quiet" << "" << "4-0-Quiet";
        // The receiver sees only the first 255 characters of a 300-character cookie.
        QTest::newRow("300-byte cookie") << QString(300, QLatin1Char('c')) << "long" << QString(255, QLatin1Char('c'));
    }

    void deliversChatInvitation()
    {
        QFETCH(QString, roomCookie);
        QFETCH(QString, message);
        QFETCH(QString, receivedCookie);
        Pair pair;
        QVERIFY(pair.ready());
        QSignalSpy invites(pair.bob, &OscarClient::chatInviteReceived);
        // The padded recipient " bobtest " still reaches Bob.
        pair.alice->inviteToChatRoom(QStringLiteral(" bobtest "), QStringLiteral("Test Room"), 4, roomCookie, 0,
                                     message);
        QVERIFY(invites.wait(OscarPeers::TimeoutMs));
        // The arguments are inviter, room name, exchange, cookie, instance and message.
        QCOMPARE(invites.first(), QVariantList({Alice, QStringLiteral("Test Room"), QVariant::fromValue<quint16>(4),
                                                receivedCookie, QVariant::fromValue<quint16>(0), message}));

        const QByteArray block = lastRendezvousBlock(pair.peers, Alice);
        // Type 0 at offset 0, and at offset 10 the 16-byte chat capability.
        QCOMPARE(OscarClient::readU16(block, 0), quint16(0));
        QCOMPARE(block.mid(10, 16), CAP_CHAT);
        // TLV 0x000C is present only when there is a message.
        QCOMPARE(OscarClient::parseTlvs(block, 26).contains(0x000C), !message.isEmpty());
        // No acknowledgement request rides with a rendezvous message.
        const QList<OscarSnac> sent = pair.peers.snacsFrom(Alice, 0x0004, 0x0006);
        QVERIFY(!OscarClient::parseTlvs(sent.last().data, 11 + quint8(sent.last().data.at(10))).contains(0x0003));
    }

    void parsesCapturedInvitation()
    {
        OscarClient client;
        QString inviter, roomName, roomCookie, message;
        // instance starts at 9, so the later check for 0 shows the parser wrote it.
        quint16 exchange = 0, instance = 9;
        QVERIFY(client.parseChatInvite(CaptureFiles::snacData("s2c-0004-0007-rendezvous-chat-invite"), inviter, roomName,
                                       exchange, roomCookie, instance, message));
        QCOMPARE(inviter, Alice);
        QCOMPARE(roomName, QStringLiteral("Test Room"));
        QCOMPARE(exchange, quint16(4));
        QCOMPARE(roomCookie, QStringLiteral("4-0-Test Room"));
        QCOMPARE(instance, quint16(0));
        QCOMPARE(message, QStringLiteral("Join me in Test Room"));
    }

    // Other clients end the room information with the instance; the cookie
    // names the room then.
    void namesRoomFromCookieWhenTheInvitationDoesNot()
    {
        OscarClient client;
        QByteArray data = CaptureFiles::snacData("s2c-0004-0007-rendezvous-chat-invite");
        // Drop the room name after the instance and shorten the TLVs around it.
        data.chop(10);
        const qsizetype at = data.indexOf(QByteArray::fromHex("2711001c"));
        data[at + 3] = char(0x1c - 10);
        const qsizetype outer = data.indexOf(QByteArray::fromHex("00050052"));
        data[outer + 3] = char(0x52 - 10);
        const QByteArray block = data.mid(outer + 4);
        // Checks that the edited lengths still agree with the bytes left.
        QCOMPARE(block.size(), 0x52 - 10);
        QCOMPARE(OscarClient::parseTlvs(block, 26).value(0x2711).size(), 0x1c - 10);
        QString inviter, roomName, roomCookie, message;
        quint16 exchange = 0, instance = 9;
        // With no name in the room information, the name comes from the cookie "4-0-Test Room".
        QVERIFY(client.parseChatInvite(data, inviter, roomName, exchange, roomCookie, instance, message));
        QCOMPARE(roomName, QStringLiteral("Test Room"));
        QCOMPARE(roomCookie, QStringLiteral("4-0-Test Room"));
        QCOMPARE(exchange, quint16(4));
        QCOMPARE(instance, quint16(0));

        // A room name cut short is no invitation.
        QByteArray cut = data;
        // One byte is appended and both lengths grow by one, so the room information ends in a
        // single stray byte where a name would be.
        cut.append('\x05');
        cut[at + 3] = char(0x1c - 9);
        cut[outer + 3] = char(0x52 - 9);
        QVERIFY(!client.parseChatInvite(cut, inviter, roomName, exchange, roomCookie, instance, message));
    }

    void negotiatesFileTransfer_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("receivedName");
        QTest::addColumn<QString>("receivedHost");

        // An IPv6 host arrives as an empty host. A blank name is replaced by "received-file". Port
        // 0 leaves TLV 0x0005 out.
        QTest::newRow("IPv4") << "report.pdf" << "127.0.0.1" << 40000 << "report.pdf" << "127.0.0.1";
        QTest::newRow("IPv6 host") << "r\u00e9sum\u00e9.txt" << "::1" << 40001 << "r\u00e9sum\u00e9.txt" << "";
        QTest::newRow("blank file name") << "   " << "10.1.2.3" << 0 << "received-file" << "10.1.2.3";
    }

    void negotiatesFileTransfer()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, receivedName);
        QFETCH(QString, receivedHost);
        Pair pair;
        QVERIFY(pair.ready());
        QSignalSpy offers(pair.bob, &OscarClient::fileTransferOffer);
        QSignalSpy accepted(pair.alice, &OscarClient::fileTransferAccepted);
        QSignalSpy cancelled(pair.alice, &OscarClient::fileTransferCancelled);

        // 5,000,000,000 is more than 2^32, so this shows the size is not cut to 32 bits.
        const quint64 size = 5'000'000'000ULL;
        const QByteArray cookie = pair.alice->proposeFileTransfer(Bob, fileName, size, host, quint16(port));
        QCOMPARE(cookie.size(), 8);
        QCOMPARE(pair.alice->stage(), QStringLiteral("FILE: offered %1 to bobtest").arg(fileName));
        QVERIFY(offers.wait(OscarPeers::TimeoutMs));
        QCOMPARE(offers.first(), QVariantList({Alice, cookie, receivedName, QVariant::fromValue<quint64>(size),
                                               receivedHost, QVariant::fromValue<quint16>(quint16(port))}));
        const QMap<quint16, QByteArray> tlvs = OscarClient::parseTlvs(lastRendezvousBlock(pair.peers, Alice), 26);
        QCOMPARE(tlvs.contains(0x0002), !receivedHost.isEmpty());
        QCOMPARE(tlvs.contains(0x0005), port != 0);
        // The TLVs must come in this order, with 0x0002 and 0x0005 placed only when there is a
        // host or a port.
        QList<quint16> order = {0x0001, 0x000A, 0x000F, 0x0013, 0x0012};
        if (!receivedHost.isEmpty())
            order << 0x0002;
        if (port != 0)
            order << 0x0005;
        order << 0x0015 << 0x2711;
        QCOMPARE(tlvOrder(lastRendezvousBlock(pair.peers, Alice)), order);
        QCOMPARE(tlvs.value(0x0015), QByteArray("application/octet-stream"));

        // Accept and cancel travel back with the same cookie; a longer cookie
        // is cut to its first 8 bytes.
        pair.bob->acceptFileTransfer(Alice, cookie + QByteArray(292, 'x'));
        QVERIFY(accepted.wait(OscarPeers::TimeoutMs));
        QCOMPARE(accepted.first(), QVariantList({Bob, cookie}));
        // The acceptance carries only the 26-byte header, with no TLVs.
        QVERIFY(OscarClient::parseTlvs(lastRendezvousBlock(pair.peers, Bob), 26).isEmpty());
        pair.bob->cancelFileTransfer(Alice, cookie);
        QVERIFY(cancelled.wait(OscarPeers::TimeoutMs));
        QCOMPARE(cancelled.first(), QVariantList({Bob, cookie}));
        // The cancel carries TLV 0x000B with the value 1.
        QCOMPARE(OscarClient::parseTlvs(lastRendezvousBlock(pair.peers, Bob), 26).value(0x000B),
                 QByteArray::fromHex("0001"));
    }

    void parsesCapturedProposalAndRejectsOtherFileCounts()
    {
        OscarClient client;
        QString peer, fileName, host;
        QByteArray cookie;
        // type starts at 9, so a result of 0 comes from the parser.
        quint16 type = 9, port = 0;
        quint64 size = 0;
        QVERIFY(client.parseFileTransfer(proposalWithFileCount(1), peer, cookie, type, fileName, size, host, port));
        QCOMPARE(peer, Alice);
        QCOMPARE(cookie, QByteArray::fromHex("8877665544332211"));
        QCOMPARE(type, quint16(0));
        QCOMPARE(fileName, QStringLiteral("report.pdf"));
        QCOMPARE(size, quint64(12345));
        QCOMPARE(host, QStringLiteral("127.0.0.1"));
        QCOMPARE(port, quint16(40000));

        // A list of two files is not an offer, and not an invitation either.
        const QByteArray twoFiles = proposalWithFileCount(2);
        // The two-file proposal is refused as a file offer and as a chat invitation.
        QVERIFY(!client.parseFileTransfer(twoFiles, peer, cookie, type, fileName, size, host, port));
        QString inviter, roomName, roomCookie, message;
        quint16 exchange = 0, instance = 0;
        QVERIFY(!client.parseChatInvite(twoFiles, inviter, roomName, exchange, roomCookie, instance, message));
    }

    // Cookies a source repeats are drawn again while they are remembered;
    // the oldest are forgotten once the limit is reached.
    void cookiesAreDrawnAgainWhileRemembered()
    {
        // Gives 1, 1, 2, 2, 3, 3, ...: every other value repeats the last.
        quint64 calls = 0;
        // ++calls / 2 + 1 gives 1, 2, 2, 3, 3, … on calls 1, 2, 3, 4, 5, so every value after the
        // first is drawn twice in a row.
        RendezvousCookies cookies([&calls] { return ++calls / 2 + 1; });
        QSet<QByteArray> drawn;
        for (int i = 0; i < RendezvousCookies::Limit; ++i) {
            const QByteArray cookie = cookies.draw();
            QCOMPARE(cookie.size(), RendezvousCookies::Size);
            // Repeated values are drawn again, so every cookie is new even though the source
            // repeats.
            QVERIFY(!drawn.contains(cookie));
            drawn.insert(cookie);
        }
        QCOMPARE(cookies.size(), qsizetype(RendezvousCookies::Limit));
        // The first value, 1, as an 8-byte big-endian cookie.
        const QByteArray first = QByteArray::fromHex("0000000000000001");
        QVERIFY(cookies.contains(first));
        // One draw past Limit forgets the oldest cookie, so the count stays at Limit.
        cookies.draw();
        QVERIFY(!cookies.contains(first));
        QCOMPARE(cookies.size(), qsizetype(RendezvousCookies::Limit));

        // From the system's source, no two in a row are alike.
        RendezvousCookies random;
        QVERIFY(random.draw() != random.draw());
    }

    // Invitations and file offers made in one burst never share a cookie.
    void proposalsInOneBurstHaveCookiesOfTheirOwn()
    {
        Pair pair;
        QVERIFY(pair.ready());
        constexpr int count = 300;
        QSignalSpy offers(pair.bob, &OscarClient::fileTransferOffer);
        QSignalSpy invites(pair.bob, &OscarClient::chatInviteReceived);
        QSet<QByteArray> cookies;
        // Each round makes one file offer and one chat invitation.
        for (int i = 0; i < count; ++i) {
            cookies.insert(pair.alice->proposeFileTransfer(Bob, QStringLiteral("f.bin"), 1,
                                                           QStringLiteral("127.0.0.1"), 40000));
            pair.alice->inviteToChatRoom(Bob, QStringLiteral("Test Room"), 4, QStringLiteral("4-0-Test Room"), 0, {});
        }
        // All 300 offer cookies are distinct.
        QCOMPARE(cookies.size(), count);
        QTRY_COMPARE_WITH_TIMEOUT(offers.size() + invites.size(), 2 * count, OscarPeers::TimeoutMs);
        for (const OscarSnac& sent : pair.peers.snacsFrom(Alice, 0x0004, 0x0006))
            cookies.insert(sent.data.left(8));
        QCOMPARE(cookies.size(), 2 * count);
    }

    void dropsForeignRendezvousSilently()
    {
        Pair pair;
        QVERIFY(pair.ready());
        QSignalSpy offers(pair.bob, &OscarClient::fileTransferOffer);
        QSignalSpy invites(pair.bob, &OscarClient::chatInviteReceived);
        QSignalSpy messages(pair.bob, &OscarClient::messageReceived);
        QSignalSpy errors(pair.bob, &OscarClient::errorOccurred);
        // Bob's server session sends him a two-file proposal and then a valid invitation. The test
        // waits for the invitation, and since both go in order to the same client, the proposal
        // has been handled by then; it must have raised no signal.
        pair.peers.session(Bob)->sendSnac(0x0004, 0x0007, proposalWithFileCount(2));
        pair.peers.session(Bob)->sendSnac(0x0004, 0x0007,
                                         CaptureFiles::snacData("s2c-0004-0007-rendezvous-chat-invite"));
        QVERIFY(invites.wait(OscarPeers::TimeoutMs));
        QCOMPARE(offers.size(), 0);
        QCOMPARE(invites.size(), 1);
        QCOMPARE(messages.size(), 0);
        QCOMPARE(errors.size(), 0);
    }
};

ORVEL_TEST_MAIN(RendezvousTest)
#include "tst_rendezvous.moc"
