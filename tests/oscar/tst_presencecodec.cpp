/*
 * Feeds built and captured SNAC payloads straight into OscarClient's parse methods, with no server
 * or socket, and checks the signals they emit or the BuddyProfile they return. The userInfo helper
 * builds the user-info layout these parsers read: a one-byte name length, the name, a 16-bit
 * warning level, a 16-bit TLV count and the TLVs. Data rows truncate or patch such payloads to
 * reach edge cases. Captured payloads come from CaptureFiles by name, and broken variants are made
 * from them by chopping or overwriting single bytes.
 */
#include "oscar/oscarclient.h"
#include "support/capturefiles.h"
#include "support/testenvironment.h"

#include <QSignalSpy>
#include <QtTest>

// Decoding arrivals, departures, user information and icon replies, without
// a connection.
class PresenceCodecTest : public QObject
{
    Q_OBJECT

private:
    static QByteArray userInfo(const QByteArray& name, const QList<QPair<quint16, QByteArray>>& tlvs,
                               quint16 warning = 0)
    {
        // The length is stored in one byte, so names over 255 bytes would wrap; the tests use
        // short names only.
        QByteArray data(1, char(name.size()));
        data += name;
        OscarClient::appendU16(data, warning);
        // The count is written from the list size, so a row can later overwrite it to disagree
        // with the TLVs actually present.
        OscarClient::appendU16(data, quint16(tlvs.size()));
        for (const auto& tlv : tlvs)
            OscarClient::appendTlv(data, tlv.first, tlv.second);
        return data;
    }
    static QByteArray u16(quint16 value)
    {
        QByteArray bytes;
        OscarClient::appendU16(bytes, value);
        return bytes;
    }
    // The hash the captured arrival with an icon and the captured upload reply are expected to
    // carry.
    static const inline QByteArray IconHash = QByteArray::fromHex("94a8256c6285628cf051f6d20e8e9148");

private slots:
    void decodesArrivals_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("away");
        QTest::addColumn<int>("idle");
        QTest::addColumn<QByteArray>("iconHash");

        QTest::newRow("captured arrival") << CaptureFiles::snacData("s2c-0003-000b-buddy-arrived") << "Alice Example"
                                          << false << 0 << QByteArray();
        QTest::newRow("captured away") << CaptureFiles::snacData("s2c-0003-000b-buddy-arrived-away")
                                       << "Alice Example" << true << 0 << QByteArray();
        QTest::newRow("captured idle") << CaptureFiles::snacData("s2c-0003-000b-buddy-arrived-idle")
                                       << "Alice Example" << false << 10 << QByteArray();
        QTest::newRow("captured icon") << CaptureFiles::snacData("s2c-0003-000b-buddy-arrived-icon")
                                       << "Alice Example" << false << 0 << IconHash;
        // These two rows fix that class 0x0030 reads as away and class 0x0010 does not.
        QTest::newRow("class 0x0030 is away") << userInfo("kim", {{0x0001, u16(0x0030)}}) << "kim" << true << 0
                                              << QByteArray();
        QTest::newRow("class 0x0010 is not") << userInfo("kim", {{0x0001, u16(0x0010)}}) << "kim" << false << 0
                                             << QByteArray();
        QTest::newRow("no TLVs") << userInfo("kim", {}) << "kim" << false << 0 << QByteArray();
        // Only the length byte and the name, with no warning or TLV count: the arrival is still
        // reported, online and neither away nor idle.
        QTest::newRow("no warning and count") << QByteArray("\x03kim") << "kim" << false << 0 << QByteArray();
        // Two icon entries: type 0 with two bytes of data is skipped, and type 1 with flags 1 and
        // length 4 provides the hash 01020304.
        QTest::newRow("second icon entry of type 1")
            << userInfo("kim", {{0x001D, QByteArray::fromHex("0000000201ff") + QByteArray::fromHex("0001010401020304")}})
            << "kim" << false << 0 << QByteArray::fromHex("01020304");
        // Type and flags but no length byte: too short to hold a hash, so no icon is reported.
        QTest::newRow("icon reference of 3 bytes") << userInfo("kim", {{0x001D, QByteArray::fromHex("000101")}})
                                                   << "kim" << false << 0 << QByteArray();
        // Type 1 with a zero hash length yields no icon either.
        QTest::newRow("icon of type 1 without hash")
            << userInfo("kim", {{0x001D, QByteArray::fromHex("00010100")}}) << "kim" << false << 0 << QByteArray();
        // Bytes 6 and 7 are the TLV count (1 + 3 name bytes + 2 warning bytes); it is raised to 2,
        // and a second TLV header claiming 16 bytes with no data follows. The idle of 7 from the
        // first TLV is still reported.
        QTest::newRow("truncated TLV keeps earlier ones")
            << userInfo("kim", {{0x0004, u16(7)}}).replace(6, 2, u16(2)) + QByteArray::fromHex("00010010")
            << "kim" << false << 7 << QByteArray();
    }

    void decodesArrivals()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, name);
        QFETCH(bool, away);
        QFETCH(int, idle);
        QFETCH(QByteArray, iconHash);
        QVERIFY(!data.isEmpty());

        // A client that never connects: the parse methods are called directly and only emit
        // signals.
        OscarClient client;
        QSignalSpy presence(&client, &OscarClient::presenceChanged);
        QSignalSpy icons(&client, &OscarClient::buddyIconAvailable);
        client.parseBuddyOnline(data);
        QCOMPARE(presence.size(), 1);
        QCOMPARE(presence.first(), QVariantList({name, true, away, idle}));
        // One icon signal exactly when the row expects a hash, none otherwise.
        QCOMPARE(icons.size(), iconHash.isEmpty() ? 0 : 1);
        if (!iconHash.isEmpty()) {
            QCOMPARE(icons.first().at(0).toString(), name);
            const BuddyIconRef icon = icons.first().at(1).value<BuddyIconRef>();
            // Only type 1 entries are expected to reach the signal.
            QCOMPARE(icon.type, quint16(1));
            QCOMPARE(icon.hash, iconHash);
        }
    }

    void ignoresArrivalsWithoutName_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("empty") << QByteArray();
        // A zero-length name with trailing bytes counts as no name.
        QTest::newRow("name length 0") << QByteArray::fromHex("0000000000");
        // The length byte asks for 5 bytes but only 3 follow.
        QTest::newRow("name past the end") << QByteArray::fromHex("056b696d");
    }

    void ignoresArrivalsWithoutName()
    {
        QFETCH(QByteArray, data);
        OscarClient client;
        QSignalSpy presence(&client, &OscarClient::presenceChanged);
        client.parseBuddyOnline(data);
        // Both the arrival and the departure parser must stay silent on the same input.
        client.parseBuddyOffline(data);
        QCOMPARE(presence.size(), 0);
    }

    void decodesCapturedDeparture()
    {
        OscarClient client;
        QSignalSpy presence(&client, &OscarClient::presenceChanged);
        client.parseBuddyOffline(CaptureFiles::snacData("s2c-0003-000c-buddy-departed"));
        QCOMPARE(presence.size(), 1);
        // Departures report the name in normalised form, even from a captured payload.
        QCOMPARE(presence.first(), QVariantList({QStringLiteral("aliceexample"), false, false, 0}));
    }

    void decodesCapturedUserInfo()
    {
        OscarClient client;
        const BuddyProfile profile =
            client.parseLocateUserInfo(CaptureFiles::snacData("s2c-0002-0006-user-info-profile-away"));
        QCOMPARE(profile.screenName, QStringLiteral("Alice Example"));
        QCOMPARE(profile.warningLevel, 0);
        QVERIFY(profile.away);
        QCOMPARE(profile.userClass, quint16(0x0031));
        // The raw 32-bit value is kept as is, with no conversion to a date.
        QCOMPARE(profile.onlineSince, quint32(0x6b1dccaa));
        QCOMPARE(profile.memberSince, quint32(0));
        QCOMPARE(profile.profile, QStringLiteral("<HTML>Hi, I am Alice.</HTML>"));
        QCOMPARE(profile.awayMessage, QStringLiteral("Out to lunch"));
        QCOMPARE(profile.capabilities.size(), 9);
        QCOMPARE(profile.capabilities.first(), QStringLiteral("09460002-4C7F-11D1-8222-444553540000"));
        QVERIFY(profile.capabilities.contains(QStringLiteral("748F2420-6287-11D1-8222-444553540000")));
        // rawTlvs holds every TLV of the user block, keyed by type, as upper-case hex with spaces
        // between bytes.
        QCOMPARE(profile.rawTlvs.keys(), QList<quint16>({0x0001, 0x0003, 0x0006, 0x000D}));
        QCOMPARE(profile.rawTlvs.value(0x0001), QStringLiteral("00 31"));
        QCOMPARE(profile.rawTlvs.value(0x0003), QStringLiteral("6B 1D CC AA"));
    }

    void decodesUserInfoFields()
    {
        // The full form of the capability that the short value 134e expands to, so it appears
        // three times in the input but only once in the result.
        const QByteArray longCapability = QByteArray::fromHex("0946134e4c7f11d18222444553540000");
        QByteArray data = userInfo("Kim Lee",
                                   {{0x0019, QByteArray::fromHex("134e0001")},
                                    {0x000D, longCapability + QByteArray::fromHex("0946")},
                                    {0x0002, QByteArray::fromHex("000102")},
                                    {0x000F, QByteArray::fromHex("00000e10")},
                                    {0x0004, QByteArray::fromHex("00")},
                                    {0x0001, QByteArray::fromHex("0010")},
                                    {0x0001, QByteArray::fromHex("0020")}},
                                   0x0064);
        // Appended after the seven TLVs that were counted, so it is read as profile text rather
        // than as a user-info field; with no charset TLV the bytes decode as UTF-8 to "café".
        OscarClient::appendTlv(data, 0x0002, QByteArray("<p>caf\xc3\xa9</p>"));
        // A second capability TLV after the counted block; its repeat of longCapability adds
        // nothing.
        OscarClient::appendTlv(data, 0x0005, QByteArray::fromHex("748f2420628711d18222444553540000") + longCapability);

        OscarClient client;
        const BuddyProfile profile = client.parseLocateUserInfo(data);
        QCOMPARE(profile.screenName, QStringLiteral("Kim Lee"));
        // The warning value 0x0064 comes back as 100.
        QCOMPARE(profile.warningLevel, 100);
        // Short values from TLV 0x0019 expand to 0946XXXX-4C7F-11D1-8222-444553540000; duplicates
        // are dropped and first appearance decides the order.
        QCOMPARE(profile.capabilities,
                 QStringList({QStringLiteral("0946134E-4C7F-11D1-8222-444553540000"),
                              QStringLiteral("09460001-4C7F-11D1-8222-444553540000"),
                              QStringLiteral("748F2420-6287-11D1-8222-444553540000")}));
        QCOMPARE(profile.memberSince, quint32(0)); // 3 bytes are too short
        QCOMPARE(profile.idleMinutes, 0);
        // TLV 0x000F holds 0x00000E10, which is 3600.
        QCOMPARE(profile.sessionLength, quint32(3600));
        QCOMPARE(profile.userClass, quint16(0x0020)); // the later TLV wins
        QVERIFY(profile.away);
        QCOMPARE(profile.rawTlvs.value(0x0001), QStringLiteral("00 20"));
        // The one-byte TLV 0x0004 is kept raw, while the idle time stays 0.
        QCOMPARE(profile.rawTlvs.value(0x0004), QStringLiteral("00"));
        QCOMPARE(profile.profile, QStringLiteral("<p>caf\u00e9</p>"));
        // The counted 0x0004 is not away text, so the message stays empty even though the user is
        // away.
        QCOMPARE(profile.awayMessage, QString());
    }

    void decodesIconDownloadReply()
    {
        OscarClient client;
        QSignalSpy icons(&client, &OscarClient::buddyIconData);
        const QByteArray captured = CaptureFiles::snacData("s2c-0010-0005-bart-download-reply");
        client.parseBartDownloadReply(captured);
        QCOMPARE(icons.size(), 1);
        QCOMPARE(icons.first().at(0).toString(), QStringLiteral("Alice Example"));
        const QByteArray png = icons.first().at(1).toByteArray();
        QCOMPARE(png.size(), 162);
        QVERIFY(png.startsWith("\x89PNG"));

        // One byte short: the stated icon length runs past the end, so nothing is emitted.
        client.parseBartDownloadReply(captured.chopped(1)); // icon does not fit
        QByteArray otherType = captured;
        // Byte 15 is the low byte of the icon type, after the 1-byte length and 13-byte name, so
        // the type becomes 2 and the reply is ignored.
        otherType[15] = 0x02;
        client.parseBartDownloadReply(otherType);
        // Two bytes give a name length with no name, which is also ignored.
        client.parseBartDownloadReply(QByteArray::fromHex("0003"));
        QCOMPARE(icons.size(), 1);

        // An unknown hash is answered with an empty icon.
        client.parseBartDownloadReply(QByteArray::fromHex("036b696d" "0001" "01" "0401020304" "0000"));
        // Unlike the broken replies above, this one emits the signal, with empty data.
        QCOMPARE(icons.size(), 2);
        QVERIFY(icons.last().at(1).toByteArray().isEmpty());
    }

    void decodesIconUploadReply()
    {
        OscarClient client;
        QSignalSpy uploaded(&client, &OscarClient::ownBuddyIconUploaded);
        const QByteArray captured = CaptureFiles::snacData("s2c-0010-0003-bart-upload-reply");
        client.parseBartUploadReply(captured);
        QCOMPARE(uploaded.size(), 1);
        const BuddyIconRef icon = uploaded.first().at(0).value<BuddyIconRef>();
        QCOMPARE(icon.type, quint16(1));
        QCOMPARE(icon.flags, quint8(0));
        QCOMPARE(icon.hash, IconHash);

        QByteArray failed = captured;
        // A non-zero first byte marks the upload as failed, and nothing is emitted.
        failed[0] = 0x01;
        client.parseBartUploadReply(failed);
        // A reply one byte short is ignored too.
        client.parseBartUploadReply(captured.chopped(1));
        QCOMPARE(uploaded.size(), 1);
    }
};

ORVEL_TEST_MAIN(PresenceCodecTest)
#include "tst_presencecodec.moc"
