/*
 * Exercises the channel-1 message codec of OscarClient with no connection. Send bodies from
 * buildIcbmSendBody are taken apart byte by byte and fed back through parseMessageBlock. Hand-made
 * blocks probe how each character set is decoded, and captured server SNACs go through
 * parseIncomingIcbm and parseTyping. The textFragment helper keeps the expected send layout in one
 * place, so every send row checks the same header bytes. Typing bodies are built and parsed in
 * turn, and capability bytes are read as 16-byte identifiers.
 */
#include "oscar/oscarclient.h"
#include "support/capturefiles.h"
#include "support/testenvironment.h"

#include <QtTest>

// Bodies and parsers of channel-1 messages and typing, without a connection.
class MessageCodecTest : public QObject
{
    Q_OBJECT

private:
    // The text fragment (id 1) of the message block in a send body.
    static void textFragment(const QByteArray& body, quint16& charset, QByteArray& text, bool& ackRequested)
    {
        // A send body is an 8-byte cookie, a 2-byte channel and a length-prefixed name, so the
        // name length sits at offset 10 and the TLVs start right after the name, at 11 plus that
        // length.
        const int nameLength = quint8(body.at(10));
        const QMap<quint16, QByteArray> tlvs = OscarClient::parseTlvs(body, 11 + nameLength);
        const QByteArray block = tlvs.value(0x0002);
        // The block opens with a features fragment (id 5, version 1, length 3, three feature
        // bytes) before the text fragment with id 1 and version 1.
        QCOMPARE(block.left(7), QByteArray::fromHex("05010003010102"));
        QCOMPARE(block.mid(7, 2), QByteArray::fromHex("0101"));
        // The fragment length counts the text plus the 2-byte charset and 2-byte subset: for five
        // ASCII bytes the block is 20 bytes long and the field reads 20 - 15 + 4 = 9.
        QCOMPARE(int(OscarClient::readU16(block, 9)), int(block.size()) - 15 + 4);
        charset = OscarClient::readU16(block, 11);
        QCOMPARE(OscarClient::readU16(block, 13), quint16(0));
        text = block.mid(15);
        // An acknowledgement is asked for by the mere presence of TLV 0x0003; its content is not
        // checked.
        ackRequested = tlvs.contains(0x0003);
        // Every message says that typing notices are welcome.
        QVERIFY(tlvs.contains(0x000B));
        QCOMPARE(tlvs.value(0x000B), QByteArray());
    }

private slots:
    void choosesCharacterSetAndAckRequest_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("charset");
        QTest::addColumn<int>("byteCount");
        QTest::addColumn<bool>("ack");

        // Charset 0 carries one byte per character and charset 2 two bytes per UTF-16 unit, so one
        // accented letter turns five letters into 10 bytes.
        QTest::newRow("five ASCII letters") << QStringLiteral("hello") << 0 << 5 << true;
        QTest::newRow("one letter U+00E9") << QStringLiteral("h\u00e9llo") << 2 << 10 << true;
        QTest::newRow("tab and line feed only") << QStringLiteral("\t\n") << 0 << 2 << true;
        QTest::newRow("carriage return is ASCII") << QStringLiteral("a\r\nb") << 0 << 4 << true;
        // Tab, line feed and carriage return stay in charset 0, but another control character such
        // as 0x01 moves the whole text to UTF-16.
        QTest::newRow("control byte forces UTF-16") << QStringLiteral("a\x01") << 2 << 4 << true;
        QTest::newRow("emoji is two UTF-16 units") << QStringLiteral("\U0001F600") << 2 << 4 << true;
        // The encryption frame with tag 2 and the extension frame go out without an
        // acknowledgement request, while the lower-case and tag-1 rows below are sent as plain
        // messages that ask for one.
        QTest::newRow("encryption frame") << QStringLiteral("[[OCENC2|abc]]") << 0 << 14 << false;
        QTest::newRow("extension frame") << QStringLiteral("[[OCX1|r|1]]") << 0 << 12 << false;
        QTest::newRow("extension prefix lower case") << QStringLiteral("[[ocx1|r|1]]") << 0 << 12 << true;
        QTest::newRow("older encryption tag") << QStringLiteral("[[OCENC1|abc]]") << 0 << 14 << true;
    }

    void choosesCharacterSetAndAckRequest()
    {
        QFETCH(QString, text);
        QFETCH(int, charset);
        QFETCH(int, byteCount);
        QFETCH(bool, ack);

        OscarClient client;
        const QByteArray cookie = QByteArray::fromHex("0102030405060708090a");
        // The cookie has ten bytes but only the first eight go into the body, and the padded
        // recipient name is trimmed to its nine letters.
        const QByteArray body = client.buildIcbmSendBody(cookie, QStringLiteral("  Bob Smith "), text);
        QCOMPARE(body.left(8), cookie.left(8));
        QCOMPARE(OscarClient::readU16(body, 8), quint16(1));
        QCOMPARE(body.mid(10, 10), QByteArray("\x09" "Bob Smith"));

        quint16 sentCharset = 0;
        QByteArray bytes;
        bool ackRequested = false;
        textFragment(body, sentCharset, bytes, ackRequested);
        QCOMPARE(int(sentCharset), charset);
        QCOMPARE(int(bytes.size()), byteCount);
        QCOMPARE(ackRequested, ack);

        // What goes out comes back unchanged through the receiving parser.
        const QByteArray block = OscarClient::parseTlvs(body, 20).value(0x0002);
        QCOMPARE(client.parseMessageBlock(block), text);
    }

    void decodesMessageBlockCharacterSets_data()
    {
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<QString>("text");

        // Each row is a bare block: 0101, a 2-byte fragment length, a 2-byte charset, a 2-byte
        // subset and the text; here charset 3 turns the byte E9 into U+00E9.
        QTest::newRow("Latin-1") << QByteArray::fromHex("0101000500030000e9") << QStringLiteral("\u00e9");
        // Charset 0 text is tried as UTF-8 first and read as Latin-1 only when it is not valid
        // UTF-8, as the next row shows.
        QTest::newRow("ASCII read as UTF-8") << QByteArray::fromHex("0101000700000000c3a96f")
                                             << QStringLiteral("\u00e9o");
        QTest::newRow("ASCII that is no UTF-8 read as Latin-1") << QByteArray::fromHex("0101000600000000e96f")
                                                                << QStringLiteral("\u00e9o");
        // An unrecognised charset is decoded as UTF-8 with invalid bytes replaced, not as Latin-1.
        QTest::newRow("unknown charset, bad UTF-8 replaced") << QByteArray::fromHex("0101000600090000ff6f")
                                                             << QStringLiteral("\ufffdo");
        // The fragment length 7 leaves three text bytes; the UTF-16 decoder uses the first two and
        // drops the odd one.
        QTest::newRow("UTF-16 odd trailing byte ignored")
            << QByteArray::fromHex("0101000700020000004100") << QStringLiteral("A");
        QTest::newRow("text after features fragment")
            << QByteArray::fromHex("050100030101020101000600000000686a") << QStringLiteral("hj");
        QTest::newRow("no text fragment") << QByteArray::fromHex("05010003010102") << QString();
        // A text fragment of length 3 cannot hold charset and subset, so it is passed over and the
        // next fragment supplies the text.
        QTest::newRow("fragment of 3 bytes skipped") << QByteArray::fromHex("0101000300000001010005000000004b")
                                                     << QStringLiteral("K");
        // The length field promises 9 bytes but only 7 follow, so nothing is read rather than a
        // partial text.
        QTest::newRow("truncated fragment") << QByteArray::fromHex("0101000900000000414243") << QString();
    }

    void decodesMessageBlockCharacterSets()
    {
        QFETCH(QByteArray, block);
        QFETCH(QString, text);
        OscarClient client;
        QCOMPARE(client.parseMessageBlock(block), text);
    }

    void parsesCapturedIncomingMessages_data()
    {
        QTest::addColumn<QString>("capture");
        QTest::addColumn<QString>("text");
        QTest::newRow("ASCII") << "s2c-0004-0007-im-ascii" << QStringLiteral("Hello Bob, lunch at noon?");
        QTest::newRow("UTF-16") << "s2c-0004-0007-im-utf16"
                                << QStringLiteral("Gr\u00fc\u00dfe \u2013 \u00e7a va? \u2713");
    }

    void parsesCapturedIncomingMessages()
    {
        QFETCH(QString, capture);
        QFETCH(QString, text);
        const QByteArray data = CaptureFiles::snacData(capture);
        QVERIFY(!data.isEmpty());
        OscarClient client;
        QString sender;
        QString message;
        QVERIFY(client.parseIncomingIcbm(data, sender, message));
        QCOMPARE(sender, QStringLiteral("Alice Example"));
        QCOMPARE(message, text);
    }

    void rejectsIncomingMessagesWithoutText_data()
    {
        QTest::addColumn<QByteArray>("data");
        // Cookie, channel 1, a three-byte name, a 2-byte zero field and a user-info TLV count of
        // zero; what follows carries, or lacks, the message block.
        const QByteArray head = QByteArray::fromHex("0102030405060708" "0001" "03626f62" "0000" "0000");
        QTest::newRow("no TLV 0x0002") << head + QByteArray::fromHex("000b0000");
        // TLV 0x0002 holds a text fragment of length 4, all charset and subset, so the text is
        // empty and counts as no message.
        QTest::newRow("empty text") << head + QByteArray::fromHex("000200080101000400000000");
        // A well-formed text block still fails on channel 2.
        QTest::newRow("channel 2") << QByteArray::fromHex("0102030405060708" "0002" "03626f62" "0000" "0000")
                                          + QByteArray::fromHex("0002000901010005000000004b");
        // The count says one user-info TLV, whose header declares 16 bytes of value where none
        // follow.
        QTest::newRow("user info TLV past the end")
            << QByteArray::fromHex("0102030405060708" "0001" "03626f62" "0000" "0001" "00010010");
        // The name length byte claims 9 bytes where only 3 follow.
        QTest::newRow("name past the end") << QByteArray::fromHex("0102030405060708" "0001" "09626f62");
        QTest::newRow("ten bytes") << QByteArray::fromHex("01020304050607080001");
    }

    void rejectsIncomingMessagesWithoutText()
    {
        QFETCH(QByteArray, data);
        OscarClient client;
        QString sender;
        QString message;
        QVERIFY(!client.parseIncomingIcbm(data, sender, message));
    }

    void mapsTypingStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("wire");
        QTest::newRow("begun") << 2 << 2;
        QTest::newRow("paused") << 1 << 1;
        QTest::newRow("finished") << 0 << 0;
        // Values outside 0 to 2 are sent as 0.
        QTest::newRow("seven") << 7 << 0;
        QTest::newRow("negative") << -1 << 0;
    }

    void mapsTypingStatus()
    {
        QFETCH(int, status);
        QFETCH(int, wire);
        OscarClient client;
        const QByteArray body = client.buildTypingBody(QStringLiteral(" bob "), status);
        // Eight zero bytes of cookie, channel 1, the trimmed name with its length byte, then the
        // status as a big-endian 16-bit value.
        QCOMPARE(body, QByteArray(8, '\0') + QByteArray::fromHex("000103626f62") + QByteArray(1, '\0')
                           + QByteArray(1, char(wire)));
        // The server relays the same layout with the sender's name.
        QString sender;
        int received = -1;
        QVERIFY(client.parseTyping(body, sender, received));
        QCOMPARE(sender, QStringLiteral("bob"));
        QCOMPARE(received, wire);
    }

    void parsesCapturedTyping()
    {
        OscarClient client;
        QString sender;
        int status = -1;
        QVERIFY(client.parseTyping(CaptureFiles::snacData(QStringLiteral("s2c-0004-0014-typing")), sender, status));
        QCOMPARE(sender, QStringLiteral("Alice Example"));
        QCOMPARE(status, 2);
        // Cutting the last byte leaves the status one byte short, which parseTyping rejects.
        QVERIFY(!client.parseTyping(QByteArray::fromHex("0000000000000000000105416c6963650002").left(17), sender,
                                    status));
    }

    void decodesCapabilitiesInBlocksOf16()
    {
        OscarClient client;
        // Two full 16-byte blocks and one stray byte; the stray byte is ignored and each block is
        // printed as an upper-case identifier in 8-4-4-4-12 form.
        const QByteArray bytes = QByteArray::fromHex("748f2420628711d18222444553540000"
                                                     "094613434c7f11d18222444553540000"
                                                     "ff");
        QCOMPARE(client.decodeCapabilities(bytes),
                 QStringList({QStringLiteral("748F2420-6287-11D1-8222-444553540000"),
                              QStringLiteral("09461343-4C7F-11D1-8222-444553540000")}));
        // Fewer than 16 bytes give no identifier at all.
        QVERIFY(client.decodeCapabilities(bytes.left(15)).isEmpty());
    }
};

ORVEL_TEST_MAIN(MessageCodecTest)
#include "tst_messagecodec.moc"
