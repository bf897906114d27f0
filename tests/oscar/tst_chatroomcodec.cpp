/*
 * Checks the byte-level encoders and decoders of ChatRoomClient and ChatServiceConnection without
 * any network. The checks cover room information and lookups, navigation replies, user blocks,
 * room messages, the HTML cleaning in both directions, and the service version lists. Most
 * expectations are fixed bytes or captured server frames loaded through CaptureFiles, so any
 * change to field order or layout shows up as a byte mismatch. Each data-driven slot fetches the
 * columns of its _data table by name, so the names and types must match in both.
 */
#include "oscar/chatroomclient.h"
#include "oscar/chatserviceconnection.h"
#include "support/capturefiles.h"
#include "support/testenvironment.h"

#include <QtTest>

// The bytes of the room client: room information, lookups, navigation
// replies, user blocks and messages, checked against captured frames.
class ChatRoomCodecTest : public QObject
{
    Q_OBJECT

private:
    // Builds one user block in the layout the parser reads: the name through bytes8, a zero 16-bit
    // field, the TLV count, then the TLV bytes. The count is never checked against tlvs, which
    // lets a row declare more TLVs than it carries.
    static QByteArray userBlock(const QByteArray& name, const QByteArray& tlvs = {}, quint16 count = 0)
    {
        OscarWriter block;
        block.bytes8(name).u16(0).u16(count).bytes(tlvs);
        return block.data();
    }

    // Wraps a room block in TLV 0x0004, where parseNavigationReply looks for the room; the "no
    // room TLV" row leaves this wrapper out.
    static QByteArray navigationReply(const QByteArray& roomBlock)
    {
        return OscarWriter().tlv(0x0004, roomBlock).data();
    }

private slots:
    void buildsRoomInformationAndLookup()
    {
        // As the captured chat redirect request and navigation create carried them.
        const AimChatRoom room{QStringLiteral("Test Room"), 4, QStringLiteral("4-0-Test Room"), 0};
        QCOMPARE(ChatRoomClient::makeRoomInfo(room), QByteArray::fromHex("00040d342d302d5465737420526f6f6d0000"));
        QCOMPARE(ChatRoomClient::buildRoomLookup(4, QStringLiteral("Test Room")),
                 QByteArray::fromHex("000406637265617465000002000100d300095465737420526f6f6d"));
        // Only the tail from byte 18 on is compared: a non-ASCII name goes out as UTF-8, so "é"
        // takes two bytes.
        QCOMPARE(ChatRoomClient::buildRoomLookup(5, QStringLiteral("Caf\u00e9")).mid(18),
                 QByteArrayLiteral("Caf\xc3\xa9"));
    }

    void parsesNavigationReplies_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("cookie");
        QTest::addColumn<int>("exchange");
        QTest::addColumn<int>("instance");

        QTest::newRow("captured create") << CaptureFiles::snacData("s2c-000d-0009-nav-info-create") << "Test Room"
                                         << "4-0-Test Room" << 4 << 0;
        // Shared start of the hand-built replies. Every row built from it expects cookie
        // "5-0-night owls", exchange 5 and instance 3, so these rows differ only in what follows
        // it.
        const QByteArray head = QByteArray::fromHex("00050e") + "5-0-night owls" + QByteArray::fromHex("000302");
        // With no name TLV, as here, an empty one (next row) or no TLVs at all, the parser falls
        // back to the name it was given, here "asked".
        QTest::newRow("no name TLV") << navigationReply(head + QByteArray::fromHex("0001" "00c9 0002 000f"))
                                     << "asked" << "5-0-night owls" << 5 << 3;
        QTest::newRow("empty name TLV") << navigationReply(head + QByteArray::fromHex("0002 00d3 0000 006a 0001 41"))
                                        << "asked" << "5-0-night owls" << 5 << 3;
        QTest::newRow("long name first") << navigationReply(head + QByteArray::fromHex("0002 006a 0001 4c 00d3 0001 53"))
                                         << "L" << "5-0-night owls" << 5 << 3;
        QTest::newRow("no TLVs at all") << navigationReply(head.left(head.size() - 1)) << "asked" << "5-0-night owls"
                                        << 5 << 3;
        // Unreadable replies, here and in the next two rows, yield an empty name and cookie with
        // exchange 4 and instance 0. The asked name is not used for them, so the empty cookie
        // marks the failure.
        QTest::newRow("cookie cut short") << navigationReply(QByteArray::fromHex("0004 20") + "4-0-short")
                                          << "" << "" << 4 << 0;
        QTest::newRow("too short") << navigationReply(QByteArray::fromHex("0004 01 41 0000")) << "" << "" << 4 << 0;
        QTest::newRow("no room TLV") << QByteArray::fromHex("0003 0002 0004") << "" << "" << 4 << 0;
    }

    void parsesNavigationReplies()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, name);
        QFETCH(QString, cookie);
        QFETCH(int, exchange);
        QFETCH(int, instance);
        const AimChatRoom room = ChatRoomClient::parseNavigationReply(data, QStringLiteral("asked"));
        QCOMPARE(room.cookie, cookie);
        QCOMPARE(room.name, name);
        QCOMPARE(int(room.exchange), exchange);
        QCOMPARE(int(room.instance), instance);
    }

    void parsesUserBlocks_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QStringList>("names");

        QTest::newRow("captured entry list") << CaptureFiles::snacData("s2c-000e-0003-users-joined-on-entry")
                                             << QStringList{"Alice Example", "bobtest"};
        QTest::newRow("captured arrival") << CaptureFiles::snacData("s2c-000e-0003-users-joined-another")
                                          << QStringList{"bobtest"};
        QTest::newRow("captured departure") << CaptureFiles::snacData("s2c-000e-0004-users-left")
                                            << QStringList{"bobtest"};
        const QByteArray tlvs = QByteArray::fromHex("0001 0002 0010");
        // A block without TLVs between two blocks with TLVs must not shift the parse, so all three
        // names come back in order.
        QTest::newRow("three, one without TLVs")
            << userBlock("Alice Example", tlvs, 1) + userBlock("bobtest") + userBlock("Carol Sample", tlvs, 1)
            << QStringList{"Alice Example", "bobtest", "Carol Sample"};
        QTest::newRow("none") << QByteArray() << QStringList();
        // The second block declares two TLVs but carries one set of bytes, so it runs past the
        // end. The name read before it is kept and parsing stops there.
        QTest::newRow("second cut short") << userBlock("first") + userBlock("second", tlvs, 2)
                                          << QStringList{"first"};
        // A name prefix promising more than the three bytes that follow gives no names at all, not
        // a partial one.
        QTest::newRow("name cut short") << QByteArray::fromHex("0a") + "abc" << QStringList();
    }

    void parsesUserBlocks()
    {
        QFETCH(QByteArray, data);
        QFETCH(QStringList, names);
        QCOMPARE(ChatRoomClient::parseUserNames(data), names);
    }

    void parsesCapturedRoomMessage()
    {
        QString sender;
        QString html;
        // The captured message yields the sender and the HTML as sent; receivedText then strips
        // the HTML and BODY wrappers.
        QVERIFY(ChatRoomClient::parseRoomMessage(CaptureFiles::snacData("s2c-000e-0006-room-message"), sender, html));
        QCOMPARE(sender, QStringLiteral("Alice Example"));
        QCOMPARE(html, QStringLiteral("<HTML><BODY>Welcome to the room!</BODY></HTML>"));
        QCOMPARE(ChatRoomClient::receivedText(html), QStringLiteral("Welcome to the room!"));

        // Without a readable sender the message is dropped.
        QByteArray noSender = QByteArray(8, '\0') + QByteArray::fromHex("0003");
        // The 0x0003 TLV after the cookie and channel holds nothing readable as a sender, so the
        // call returns false.
        noSender += OscarWriter().tlv(0x0003, QByteArray::fromHex("05414c")).data();
        QVERIFY(!ChatRoomClient::parseRoomMessage(noSender, sender, html));
        // Nine zero bytes are one short of the eight-byte cookie plus two-byte channel, so not
        // even the header can be read.
        QVERIFY(!ChatRoomClient::parseRoomMessage(QByteArray(9, '\0'), sender, html));
    }

    void cleansReceivedText_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("text");

        QTest::newRow("wrappers with attributes")
            << "  <html lang=\"en\">\n<body bgcolor=\"#ffffff\"> Hello <b>there</b> </BODY></Html> " << "Hello <b>there</b>";
        QTest::newRow("script removed") << "<HTML><BODY>hi<script>alert(1)</script></BODY></HTML>" << "hi";
        // A body tag that is not the outer wrapper is unwrapped: its content stays, only the tags
        // go.
        QTest::newRow("inner body unwrapped") << "<p>a</p><body>b</body><p>c</p>" << "<p>a</p>b<p>c</p>";
        // The table tags and their background attribute are removed along with the img. What is
        // left after "<im<img>" never becomes a new img tag; it stays text, with its closing
        // bracket escaped as &gt;.
        QTest::newRow("background and hidden image")
            << "<HTML><BODY><table background=\"/tmp/x\"><tr><td><im<img>g src=/tmp/x></td></tr></table></BODY></HTML>"
            << "g src=/tmp/x&gt;";
        QTest::newRow("plain") << "just text" << "just text";
    }

    void cleansReceivedText()
    {
        QFETCH(QString, html);
        QFETCH(QString, text);
        QCOMPARE(ChatRoomClient::receivedText(html), text);
    }

    void buildsOutgoingHtml_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("html");

        // Plain text is escaped, with <, & and the double quote turned into entities, and then
        // wrapped in upper-case HTML and BODY tags.
        QTest::newRow("escaped") << "a < b & \"c\"" << "<HTML><BODY>a &lt; b &amp; &quot;c&quot;</BODY></HTML>";
        QTest::newRow("two lines") << "one\ntwo" << "<HTML><BODY>one<BR>two</BODY></HTML>";
        // Text holding markup is sanitised instead of escaped: the b tags stay, the script goes
        // with its contents, and the newline is not turned into <BR>.
        QTest::newRow("markup sanitised") << "<b>bold</b><script>x()</script>\nnext"
                                          << "<HTML><BODY><b>bold</b>\nnext</BODY></HTML>";
    }

    void buildsOutgoingHtml()
    {
        QFETCH(QString, text);
        QFETCH(QString, html);
        QCOMPARE(ChatRoomClient::messageHtml(text), html);
    }

    void buildsRoomMessageLikeTheCapturedSender()
    {
        // The capture's sender wrote: 8 zero bytes, channel 3, TLV 0x0005 with
        // charset, language and the HTML, then the empty reflection TLV 0x0006.
        const QByteArray data = ChatRoomClient::buildRoomMessage(QStringLiteral("Welcome to the room!"));
        QByteArray expected = QByteArray(8, '\0') + QByteArray::fromHex("0003");
        // The whole message is compared byte for byte, so the TLV order and the HTML wrapping of
        // buildRoomMessage are fixed here.
        expected += QByteArray::fromHex("00050041000200057574662d3800030002656e0001002e")
            + QByteArrayLiteral("<HTML><BODY>Welcome to the room!</BODY></HTML>");
        expected += QByteArray::fromHex("00060000");
        QCOMPARE(data, expected);
    }

    void announcesServiceVersions_data()
    {
        QTest::addColumn<QList<quint16>>("families");
        QTest::addColumn<QByteArray>("versions");

        // Each kept family yields one four-byte entry, in the order given.
        QTest::newRow("captured chat nav") << QList<quint16>{0x000D, 0x0001} << QByteArray::fromHex("000d0001 00010004");
        QTest::newRow("captured chat") << QList<quint16>{0x0001, 0x000E} << QByteArray::fromHex("00010004 000e0001");
        // Family 0x0002 is dropped and the repeated 0x0001 is written twice, so the list is
        // filtered but not deduplicated or sorted.
        QTest::newRow("others out, duplicates kept")
            << QList<quint16>{0x0001, 0x0002, 0x000E, 0x0001} << QByteArray::fromHex("00010004 000e0001 00010004");
    }

    void announcesServiceVersions()
    {
        QFETCH(QList<quint16>, families);
        QFETCH(QByteArray, versions);
        QCOMPARE(ChatServiceConnection::buildClientVersions(families), versions);
        // For the chat family the client ready is two eight-byte entries, the same bytes the live
        // sign-on test expects on the chat connection.
        QCOMPARE(ChatServiceConnection::buildClientReady(0x000E),
                 QByteArray::fromHex("0001 0004 0110 0629 000e 0001 0110 0629"));
    }
};

// The moc include must follow, because ChatRoomCodecTest is declared with Q_OBJECT inside this
// source file.
ORVEL_TEST_MAIN(ChatRoomCodecTest)
#include "tst_chatroomcodec.moc"
