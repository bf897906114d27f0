/*
 * Exercises the OSCAR codec and client helpers with Qt Test. It covers big-endian reads and
 * writes, TLV and SNAC parsing, family-version bodies, password roasting, challenge digests, login
 * bodies, FLAP stream framing and the online dispatch. Static helpers are called directly.
 * Dispatch tests instead put an OscarClient into the Online phase through OscarClientTestAccess,
 * feed it raw bytes, and watch its signals with QSignalSpy and its event log. Inputs are either
 * inline hex or capture-file payloads, which are cut with mid(10) where only the body after the
 * 10-byte SNAC header is wanted.
 */
#include "oscar/oscarclient.h"
#include "oscar/oscarloginflow.h"
#include "oscar/reconnectpolicy.h"
#include "support/capturefiles.h"
#include "support/oscarclienttestaccess.h"
#include "support/testenvironment.h"

#include <QSettings>
#include <QSignalSpy>

namespace {
// Spaces are removed before decoding so test data can be grouped by field; for example, "0001
// 0002" gives the four bytes 00 01 00 02.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Capture payloads are used whole, as FLAP payloads or TLV lists, or sliced with mid(10) to drop
// the SNAC header.
QByteArray capture(const QString& name)
{
    return CaptureFiles::requiredPayload(name);
}

// Builds one complete FLAP frame around a SNAC so the dispatch tests can feed whole frames; the
// fixed frame values are not what these tests check.
QByteArray snacFrame(quint16 family, quint16 subtype, const QByteArray& data = {})
{
    return OscarWire::frame(2, 0x1234, OscarWire::snac(family, subtype, 0, data));
}
}

// Each private slot is a test case; a slot named X_data supplies rows that QFETCH reads in X, so X
// runs once per row.
class TestOscarCodec : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init before every test function, so values written to the default QSettings by
    // one test cannot change the next test's result.
    void init() { QSettings().clear(); }

    // The five bytes 01..05 probe the bounds: a read yields 0 unless all of its bytes lie inside
    // the data. At position 3 the u16 0x0405 fits, but the u32 would need index 6 and gives 0.
    // Negative, past-the-end and empty cases also give 0.
    void readsBigEndianIntegersWithinBounds_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("position");
        QTest::addColumn<quint16>("u16");
        QTest::addColumn<quint32>("u32");
        const QByteArray bytes = hex("0102030405");
        QTest::newRow("start") << bytes << 0 << quint16(0x0102) << quint32(0x01020304);
        QTest::newRow("u32 exactly fits") << bytes << 1 << quint16(0x0203) << quint32(0x02030405);
        QTest::newRow("u16 exactly fits, u32 short") << bytes << 3 << quint16(0x0405) << quint32(0);
        QTest::newRow("size - 1") << bytes << 4 << quint16(0) << quint32(0);
        QTest::newRow("past the end") << bytes << 9 << quint16(0) << quint32(0);
        QTest::newRow("negative") << bytes << -1 << quint16(0) << quint32(0);
        QTest::newRow("empty") << QByteArray() << 0 << quint16(0) << quint32(0);
    }
    void readsBigEndianIntegersWithinBounds()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, position);
        QFETCH(quint16, u16);
        QFETCH(quint32, u32);
        // Both widths are read at the same position, so each row checks the 2-byte and 4-byte
        // limits at one offset.
        QCOMPARE(OscarClient::readU16(data, position), u16);
        QCOMPARE(OscarClient::readU32(data, position), u32);
    }

    // Each TLV is written as a 2-byte type, a 2-byte length and the value; the empty TLV still
    // produces type 0003 and length 0000.
    void appendsBigEndianFieldsAndTlvs()
    {
        QByteArray data;
        OscarClient::appendU16(data, 0xBEEF);
        OscarClient::appendU32(data, 0x01020304);
        OscarClient::appendTlv(data, 0x0102, QByteArrayLiteral("ab"));
        OscarClient::appendTlv(data, 0x0003, {});
        QCOMPARE(data.toHex(), QByteArray("beef01020304" "010200026162" "00030000"));
    }

    // parseTlvs returns a QMap, so results come out sorted by type, and a repeated type keeps the
    // last value read.
    void decodesTlvLists_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("offset");
        QTest::addColumn<QStringList>("expected"); // "type=hexvalue" in key order

        QTest::newRow("two") << hex("0001 0002 aabb 0005 0000") << 0 << QStringList{"1=aabb", "5="};
        QTest::newRow("key order, not input order")
            << hex("0009 0001 01 0002 0001 02") << 0 << QStringList{"2=02", "9=01"};
        QTest::newRow("duplicate: last wins") << hex("0007 0001 01 0007 0002 0203") << 0 << QStringList{"7=0203"};
        // Parsing stops at the first TLV whose declared length runs past the data: type 2 claims 9
        // bytes with only 2 left, so it and the well-formed type 3 after it are both lost.
        QTest::newRow("truncated last dropped, nothing after")
            << hex("0001 0001 11 0002 0009 2222 0003 0001 33") << 0 << QStringList{"1=11"};
        // After the empty type-1 TLV only three bytes remain, which is too few for a 4-byte
        // header, so parsing ends there.
        QTest::newRow("header shorter than 4 bytes") << hex("0001 0000 0002 00") << 0 << QStringList{"1="};
        // Offset 4 jumps over the leading 00000001 so the list starts at type 0006.
        QTest::newRow("offset skips the FLAP version")
            << hex("00000001 0006 0002 c0de") << 4 << QStringList{"6=c0de"};
        QTest::newRow("negative offset clamps to 0") << hex("0004 0001 44") << -7 << QStringList{"4=44"};
        QTest::newRow("offset beyond the data") << hex("0004 0001 44") << 40 << QStringList{};
    }
    void decodesTlvLists()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, offset);
        QFETCH(QStringList, expected);
        QStringList actual;
        const QMap<quint16, QByteArray> tlvs = OscarClient::parseTlvs(data, offset);
        // Types print in decimal and values in hex, so type 9 shows as "9", not "0009".
        for (auto it = tlvs.cbegin(); it != tlvs.cend(); ++it)
            actual.append(QStringLiteral("%1=%2").arg(it.key()).arg(QString::fromLatin1(it.value().toHex())));
        QCOMPARE(actual, expected);
    }

    // The header is family, subtype and flags (2 bytes each) plus a 4-byte request id, 10 bytes in
    // all; whatever follows becomes data.
    void decodesSnacHeaders()
    {
        const OscarClient::Snac snac = OscarClient::parseSnac(hex("0004 000c 8001 00a1b2c3 ff00"));
        QCOMPARE(snac.family, quint16(0x0004));
        QCOMPARE(snac.subtype, quint16(0x000C));
        QCOMPARE(snac.flags, quint16(0x8001));
        QCOMPARE(snac.requestId, quint32(0x00A1B2C3));
        QCOMPARE(snac.data, hex("ff00"));

        // Exactly 10 bytes gives a full header with an empty data part.
        const OscarClient::Snac header = OscarClient::parseSnac(hex("0001 0003 0000 00000000"));
        QCOMPARE(header.subtype, quint16(0x0003));
        QVERIFY(header.data.isEmpty());

        // With only 9 bytes the header is incomplete, and every field comes back zero rather than
        // partly read.
        const OscarClient::Snac shortSnac = OscarClient::parseSnac(hex("0001 0003 0000 000000"));
        QCOMPARE(shortSnac.family, quint16(0));
        QCOMPARE(shortSnac.subtype, quint16(0));
        QCOMPARE(shortSnac.requestId, quint32(0));
        QVERIFY(shortSnac.data.isEmpty());
    }

    // Versions follow the server's family order, skip families with no known version (0x0022,
    // 0x0018, 0x0015 here), and list a repeated family once. Each versions entry is family plus
    // version, and each ready entry adds the same four bytes 0110 0629.
    void buildsFamilyVersionsInServerOrder_data()
    {
        QTest::addColumn<QByteArray>("families");
        QTest::addColumn<QByteArray>("versions");
        QTest::addColumn<QByteArray>("ready");
        QTest::newRow("duplicate and unknown") << hex("0001 0013 0001 0022") << hex("00010004 00130004")
                                               << hex("0001000401100629 0013000401100629");
        // parseFamilyList reads 2-byte pairs, so the trailing single 00 is not a family.
        QTest::newRow("odd trailing byte ignored") << hex("000e 000d 00") << hex("000e0001 000d0001")
                                                   << hex("000e000101100629 000d000101100629");
        QTest::newRow("nothing known") << hex("0018 0015") << QByteArray() << QByteArray();
        // The ready body is left empty here; the test function then checks only its size.
        QTest::newRow("all known, reversed") << hex("0013 0010 000e 000d 0009 0004 0003 0002 0001")
                                             << hex("00130004 00100001 000e0001 000d0001 00090001 00040001"
                                                    "00030001 00020001 00010004")
                                             << QByteArray();
    }
    void buildsFamilyVersionsInServerOrder()
    {
        QFETCH(QByteArray, families);
        QFETCH(QByteArray, versions);
        QFETCH(QByteArray, ready);
        OscarClient client;
        const QList<quint16> list = OscarClient::parseFamilyList(families);
        QCOMPARE(client.buildClientVersions(list).toHex(), versions.toHex());
        // Rows that give a ready body compare bytes. The nothing-known row also takes this branch
        // because its versions are empty, so its ready body must be empty too. The all-known row
        // instead expects twice the versions size: 8 bytes per family against 4.
        if (!ready.isEmpty() || versions.isEmpty())
            QCOMPARE(client.buildClientReady(list).toHex(), ready.toHex());
        else
            QCOMPARE(client.buildClientReady(list).size(), versions.size() * 2);
    }

    void keepsFamilyListOrderAndDuplicates()
    {
        // Unlike the builders, parseFamilyList keeps duplicates and the server's order, and it
        // drops the lone ff byte.
        QCOMPARE(OscarClient::parseFamilyList(hex("0003 0001 0003 ff")), (QList<quint16>{3, 1, 3}));
        // The captured host-online reply, cut past its SNAC header, lists nine families in this
        // order.
        QCOMPARE(OscarClient::parseFamilyList(capture(QStringLiteral("s2c-0001-0003-host-online-bos.hex")).mid(10)),
                 (QList<quint16>{0x18, 0x10, 0x03, 0x13, 0x04, 0x15, 0x02, 0x01, 0x09}));
    }

    // Output length matches input length: twenty characters give twenty bytes, one non-ASCII
    // character gives one byte, and an empty string gives nothing.
    void roastsPasswordsWithTheLoginTable()
    {
        // 20 characters: table entries 0..15, then 0..3 again.
        QCOMPARE(OscarClient::roastPassword(QStringLiteral("abcdefghijklmnopqrst")).toHex(),
                 QByteArray("9244e2a05ce0bcfa18c9d28a3e14fa0c8254f2b0"));
        QCOMPARE(OscarClient::roastPassword(QStringLiteral("\u00e9")).toHex(), QByteArray("1a"));
        QVERIFY(OscarClient::roastPassword(QString()).isEmpty());
    }

    // Expected digests worked out apart from this code (hashlib and openssl
    // md5) from MD5(key, MD5(password), the fixed login string).
    void digestsTheChallengeLikeTheServer_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QByteArray>("digest");
        QTest::newRow("ascii key and password")
            << QByteArray("1234567890") << QByteArray("secret pass") << QByteArray("4865a0761fdd98134e6aa59c32155191");
        // Empty key and password still give a full 16-byte digest, since the fixed part of the
        // hash input is always present.
        QTest::newRow("empty key and password") << QByteArray() << QByteArray()
                                                << QByteArray("1fa2b6995984b01468a37c7742900ac9");
        // Key and password are byte arrays, so bytes outside ASCII, including 00 and ff in the
        // key, must be hashed as they stand.
        QTest::newRow("binary key, Latin-1 password")
            << hex("00ff106b6579") << hex("70e47373") << QByteArray("d1532fd4869519ff4c6fe68909040dfa");
    }
    void digestsTheChallengeLikeTheServer()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, password);
        QFETCH(QByteArray, digest);
        QCOMPARE(OscarWire::challengeDigest(key, password).toHex(), digest);
    }

    // The key request is only TLV 0001 holding the screen-name bytes, with length 0x0d for the 13
    // characters.
    void buildsChallengeLoginBodies()
    {
        QCOMPARE(OscarLoginFlow::keyRequest(QStringLiteral("Alice Example")).toHex(),
                 hex("0001000d 416c696365204578616d706c65").toHex());
        // Fixed identity TLVs go after the credentials; the comparison is byte-exact, so their
        // order and values must stay as listed.
        const QByteArray identity = hex(
            "00030032 414f4c20496e7374616e74204d657373656e6765722028534d292c2076657273696f6e20332e302e313436342f57494e3332"
            "00160002 0109 00170002 0003 00180002 0000 00190002 0000 001a0002 05b8"
            "00140004 00000000 000f0002 656e 000e0002 7573 004a0001 03");
        // The body is TLV 0001 with the name, TLV 0025 with the 16-byte digest (the same as the
        // first digest row, since key and password match), an empty TLV 004c, then the identity
        // block.
        QCOMPARE(OscarLoginFlow::challengeLoginRequest(QStringLiteral("Alice Example"), "1234567890",
                                                       QStringLiteral("secret pass"))
                     .toHex(),
                 (hex("0001000d 416c696365204578616d706c65 00250010 4865a0761fdd98134e6aa59c32155191 004c0000")
                  + identity)
                     .toHex());
        QByteArray key;
        // A key reply is a 2-byte length followed by that many key bytes; 000a gives ten bytes.
        QVERIFY(OscarLoginFlow::parseKeyReply(hex("000a 31323334353637383930"), key));
        QCOMPARE(key, QByteArray("1234567890"));
        // Too few bytes for the stated length, or no complete length field, makes parsing return
        // false.
        QVERIFY(!OscarLoginFlow::parseKeyReply(hex("000a 3132"), key));
        QVERIFY(!OscarLoginFlow::parseKeyReply(hex("00"), key));
    }

    // The reason may be one or two bytes wide; a single byte becomes the low byte, so 01 reads as
    // 0x0001. Empty and three-byte values fail, and the output is still 0 afterwards.
    void readsSignOffReasonsOfEitherWidth_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("read");
        QTest::addColumn<quint16>("reason");
        QTest::newRow("two bytes") << hex("0001") << true << quint16(0x0001);
        QTest::newRow("one byte") << hex("01") << true << quint16(0x0001);
        QTest::newRow("other, two bytes") << hex("0102") << true << quint16(0x0102);
        QTest::newRow("empty") << QByteArray() << false << quint16(0);
        QTest::newRow("three bytes") << hex("000001") << false << quint16(0);
    }
    void readsSignOffReasonsOfEitherWidth()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, read);
        QFETCH(quint16, reason);
        quint16 actual = 0;
        QCOMPARE(OscarWire::readSignOffReason(value, actual), read);
        QCOMPARE(actual, reason);
    }

    // At least a minute, one minute more per refusal, capped like the
    // reconnect rule's multiplier.
    void growsTheRateLimitWait()
    {
        QList<int> seconds;
        // Refusals 1 to 8 use the default base; the expected values grow by 60 s per refusal until
        // 360 s at the sixth, then stay there.
        for (int refusal = 1; refusal <= 8; ++refusal)
            seconds.append(ReconnectPolicy::rateLimitDelayMs(ReconnectPolicy::DefaultRateLimitBaseMs, refusal) / 1000);
        QCOMPARE(seconds, (QList<int>{60, 120, 180, 240, 300, 360, 360, 360}));
    }

    // Codes without their own text, such as 0x0011 and 0x0000, fall back to the generic server
    // login error.
    void mapsLoginErrorCodes_data()
    {
        QTest::addColumn<quint16>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("0001") << quint16(0x0001) << "invalid screen name or password";
        QTest::newRow("0004") << quint16(0x0004) << "incorrect screen name or password";
        QTest::newRow("0005") << quint16(0x0005) << "account mismatch";
        QTest::newRow("0018") << quint16(0x0018) << "account suspended";
        QTest::newRow("001d") << quint16(0x001D) << "login rate limit exceeded";
        QTest::newRow("0011 unknown") << quint16(0x0011) << "server login error";
        QTest::newRow("0000") << quint16(0x0000) << "server login error";
    }
    void mapsLoginErrorCodes()
    {
        QFETCH(quint16, code);
        QFETCH(QString, text);
        QCOMPARE(OscarClient::loginErrorText(code), text);
    }

    // Channel-4 reply payloads are TLV lists read from offset 0. The success reply carries 0001,
    // 0005 and 0006, where 0005 is ASCII host:port and 0006 holds 256 bytes.
    void decodesCapturedLoginReplies()
    {
        const QMap<quint16, QByteArray> success =
            OscarClient::parseTlvs(capture(QStringLiteral("flap-ch4-login-reply-success.hex")), 0);
        QCOMPARE(success.keys(), (QList<quint16>{0x0001, 0x0005, 0x0006}));
        QCOMPARE(success.value(0x0005), QByteArray("127.0.0.1:5191"));
        QCOMPARE(success.value(0x0006).size(), 256);
        // The string carries both host and port, so the passed host and port 5190 are not what
        // comes back; 5191 is taken from the text.
        const OscarClient::BosAddress bos =
            OscarClient::parseBosAddress(QString::fromLatin1(success.value(0x0005)), QStringLiteral("login"), 5190);
        QCOMPARE(bos.host, QStringLiteral("127.0.0.1"));
        QCOMPARE(bos.port, quint16(5191));

        const QMap<quint16, QByteArray> rejected =
            OscarClient::parseTlvs(capture(QStringLiteral("flap-ch4-login-reply-rejected.hex")), 0);
        // A rejected reply carries its error code in TLV 0008 and has no TLV 0006.
        QCOMPARE(rejected.value(0x0008).toHex(), QByteArray("0001"));
        QVERIFY(!rejected.contains(0x0006));
    }

    // The body is 8 bytes, a 2-byte field, a length byte and then the name. A name shorter than
    // its length byte, a missing length byte or a zero length all give an empty string.
    void decodesHostAcknowledgements_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("recipient");
        QTest::newRow("captured") << capture(QStringLiteral("s2c-0004-000c-host-ack.hex")).mid(10) << "bobtest";
        QTest::newRow("exact fit") << hex("0102030405060708 0001 03 616263") << "abc";
        QTest::newRow("name cut short") << hex("0102030405060708 0001 04 616263") << "";
        QTest::newRow("no length byte") << hex("0102030405060708 0001") << "";
        QTest::newRow("empty name") << hex("0102030405060708 0001 00") << "";
    }
    void decodesHostAcknowledgements()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, recipient);
        OscarClient client;
        QCOMPARE(client.parseHostAck(data), recipient);
    }

    // These are byte-exact checks. The cookie payload is the 4-byte value 1 followed by TLV 0006
    // holding the cookie.
    void buildsSetupBodies()
    {
        OscarClient client;
        QCOMPARE(client.buildIcbmParameters().toHex(), QByteArray("00010000000302000" "3e703e700000000"));
        QCOMPARE(client.buildBosCookiePayload(hex("c0ffee")).toHex(), QByteArray("00000001" "00060003c0ffee"));
        // The capability body is one TLV 0005 of 160 bytes, which is ten 16-byte entries; the test
        // checks the third and seventh entries.
        const QByteArray info = client.buildOrvelChatCapabilityInfoBody();
        QCOMPARE(info.size(), 4 + 160);
        QCOMPARE(info.left(4).toHex(), QByteArray("000500a0"));
        QCOMPARE(info.mid(4 + 2 * 16, 16).toHex(), QByteArray("748f2420628711d18222444553540000"));
        QCOMPARE(info.mid(4 + 6 * 16, 16).toHex(), QByteArray("094613434c7f11d18222444553540000"));
    }

    // A FLAP header is 6 bytes: the 2a marker, channel, a 2-byte sequence and a 2-byte payload
    // length. Five bytes are not enough, and the sixth completes an empty channel-5 frame.
    void cutsFramesFromTheStream()
    {
        FlapBuffer buffer;
        OscarFlap flap;
        buffer.append(hex("2a05 0001 00"));
        QCOMPARE(buffer.take(flap), FlapBuffer::Result::NeedMore);
        buffer.append(hex("00"));
        QCOMPARE(buffer.take(flap), FlapBuffer::Result::Frame);
        QCOMPARE(flap.channel, quint8(5));
        QVERIFY(flap.payload.isEmpty());
        QCOMPARE(buffer.pending(), 0);

        // This frame has sequence 9 and three payload bytes. The trailing 2a is only the start of
        // a header, so it stays pending as one byte.
        buffer.append(hex("2a02 0009 0003 aabbcc 2a"));
        QCOMPARE(buffer.take(flap), FlapBuffer::Result::Frame);
        QCOMPARE(flap.payload, hex("aabbcc"));
        QCOMPARE(buffer.lastSequence(), quint16(9));
        QCOMPARE(buffer.take(flap), FlapBuffer::Result::NeedMore);
        QCOMPARE(buffer.pending(), 1);

        // A broken marker stops the stream for good.
        buffer.clear();
        // The valid frame appended behind the bad marker is never reached, and a second take fails
        // the same way instead of skipping ahead.
        buffer.append(hex("2b02 0001 0000") + OscarWire::frame(2, 2, {}));
        QCOMPARE(buffer.take(flap), FlapBuffer::Result::BadMarker);
        QCOMPARE(buffer.take(flap), FlapBuffer::Result::BadMarker);
    }

    // Frames reach the online dispatch once each, in order, however the
    // stream is cut into reads.
    void deliversFramesHoweverReadsAreCut_data()
    {
        // A size of 0 means the whole stream goes in one read.
        QTest::addColumn<int>("pieceSize");
        QTest::newRow("one read") << 0;
        QTest::newRow("1-byte reads") << 1;
        QTest::newRow("5-byte reads (inside headers)") << 5;
        QTest::newRow("7-byte reads") << 7;
    }
    void deliversFramesHoweverReadsAreCut()
    {
        QFETCH(int, pieceSize);
        OscarClient client;
        OscarClientTestAccess::setPhase(client, OscarClient::Phase::Online);
        QSignalSpy stages(&client, &OscarClient::stageChanged);
        // Five frames in all: four SNACs, each expected to set one stage text, and an empty
        // channel-5 frame that sets none.
        const QByteArray stream = snacFrame(0x0013, 0x000F) + OscarWire::frame(5, 1, {}) +
                                  snacFrame(0x0004, 0x0005, hex("0002")) + snacFrame(0x0010, 0x0001) +
                                  snacFrame(0x0003, 0x0003);
        // The last piece may be shorter than the step when the stream length is not a multiple of
        // it.
        const int step = pieceSize == 0 ? int(stream.size()) : pieceSize;
        for (int pos = 0; pos < stream.size(); pos += step) {
            const QByteArray piece = stream.mid(pos, step);
            OscarClientTestAccess::receive(client, piece);
            // Nothing is delivered before the last byte of its frame.
            if (pos + piece.size() < stream.size())
                QVERIFY(stages.count() < 4);
        }
        QStringList texts;
        // The first argument of each stageChanged emission is the text; comparing the full list
        // also shows that no frame was delivered twice.
        for (const QList<QVariant>& args : stages)
            texts.append(args.at(0).toString());
        QCOMPARE(texts, (QStringList{"SSI: feedbag status received", "ICBM: channel 1 ready",
                                     "BART: server returned a buddy-icon error", "PRESENCE: buddy rights accepted"}));
    }

    // Every online SNAC is logged as RX with its family and subtype in four hex digits, its data
    // size, and a label in parentheses when the pair is known. Error SNACs also emit errorOccurred
    // once, reading the code as 2 bytes, so a 1-byte body reports 0x0000.
    void logsEveryOnlineSnacAndReportsErrorSnacs_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QString>("rxLine");
        QTest::addColumn<QString>("error");
        QTest::newRow("ICBM error") << snacFrame(0x0004, 0x0001, hex("0004"))
                                    << "SNAC family=0x0004 subtype=0x0001 bytes=2 (ICBM: error)"
                                    << "ICBM server error 0x0004";
        QTest::newRow("ICBM error captured")
            << OscarWire::frame(2, 1, capture(QStringLiteral("s2c-0004-0001-icbm-error-offline.hex")))
            << "SNAC family=0x0004 subtype=0x0001 bytes=2 (ICBM: error)" << "ICBM server error 0x0004";
        QTest::newRow("ICBM error without code") << snacFrame(0x0004, 0x0001, hex("00"))
                                                 << "SNAC family=0x0004 subtype=0x0001 bytes=1 (ICBM: error)"
                                                 << "ICBM server error 0x0000";
        QTest::newRow("ICBM client error") << snacFrame(0x0004, 0x000B, hex("01020304"))
                                           << "SNAC family=0x0004 subtype=0x000b bytes=4 (ICBM: client error)"
                                           << "ICBM client error returned by server.";
        QTest::newRow("SSI error") << snacFrame(0x0013, 0x0001, hex("00a0"))
                                   << "SNAC family=0x0013 subtype=0x0001 bytes=2 (buddy list: error)"
                                   << "SSI error 0x00a0";
        // An unknown pair gets no label and raises no error.
        QTest::newRow("unknown SNAC ignored") << snacFrame(0x0018, 0x0007, hex("abcdef"))
                                              << "SNAC family=0x0018 subtype=0x0007 bytes=3" << "";
    }
    void logsEveryOnlineSnacAndReportsErrorSnacs()
    {
        QFETCH(QByteArray, frame);
        QFETCH(QString, rxLine);
        QFETCH(QString, error);
        OscarClient client;
        OscarClientTestAccess::setPhase(client, OscarClient::Phase::Online);
        QSignalSpy errors(&client, &OscarClient::errorOccurred);
        OscarClientTestAccess::receive(client, frame);
        QVERIFY(!client.eventLog().isEmpty());
        // Only the first log entry is checked, and only from the RX marker onward.
        QVERIFY2(client.eventLog().first().endsWith(QStringLiteral("  [RX]  ") + rxLine),
                 qPrintable(client.eventLog().first()));
        if (error.isEmpty()) {
            QCOMPARE(errors.count(), 0);
        } else {
            QCOMPARE(errors.count(), 1);
            QCOMPARE(errors.at(0).at(0).toString(), error);
        }
    }

    // A captured host ack emits the recipient with the "Server received" status and also updates
    // the stage text.
    void reportsServerAcknowledgement()
    {
        OscarClient client;
        OscarClientTestAccess::setPhase(client, OscarClient::Phase::Online);
        QSignalSpy status(&client, &OscarClient::sendStatusChanged);
        OscarClientTestAccess::receive(client,
                                       OscarWire::frame(2, 1, capture(QStringLiteral("s2c-0004-000c-host-ack.hex"))));
        QCOMPARE(status.count(), 1);
        QCOMPARE(status.at(0).at(0).toString(), QStringLiteral("bobtest"));
        QCOMPARE(status.at(0).at(1).toString(), QStringLiteral("Server received"));
        QCOMPARE(client.stage(), QStringLiteral("IM: server ACK for bobtest"));
    }

    // Without setPhase the client stays in its starting phase, where both the error SNAC and the
    // channel-4 frame pass with no error and no log entry.
    void ignoresFramesWhenDisconnected()
    {
        OscarClient client;
        QSignalSpy errors(&client, &OscarClient::errorOccurred);
        OscarClientTestAccess::receive(client, snacFrame(0x0004, 0x0001, hex("0004")) + OscarWire::frame(4, 1, {}));
        QCOMPARE(errors.count(), 0);
        QVERIFY(client.eventLog().isEmpty());
    }
};

// The moc include below builds the meta-object code for this Q_OBJECT class, which test slot
// discovery relies on.
ORVEL_TEST_MAIN(TestOscarCodec)
#include "tst_oscarcodec.moc"
