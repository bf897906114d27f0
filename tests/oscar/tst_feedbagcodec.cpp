/*
 * Tests the client's decoding of the server's stored buddy-list reply, and its building of buddy
 * and group items, on a bare OscarClient with no connection. Small helpers write items,
 * member-list and alias TLVs and whole replies in the byte layout the parser reads. describe()
 * flattens the results into strings so that a mismatch prints readably. Data-driven rows feed
 * parseFeedbag, and its returned buddies, emitted and stored groups, blocked names and privacy
 * mode are compared with the expected values. privacySettingsFor is checked on TLV maps alone, and
 * the item builders are compared byte for byte with the helper's output.
 */
#include "oscar/oscarclient.h"
#include "support/capturefiles.h"
#include "support/testenvironment.h"

#include <QSignalSpy>
#include <QtTest>

// Decoding the feedbag reply and building its items, without a connection.
class FeedbagCodecTest : public QObject
{
    Q_OBJECT

private:
    // One item as the parser reads it: a u16 name length and the name, then group id, item id,
    // type, and the length of the TLV block that follows. For example, item("ann", 5, 0x11, 0) is
    // 13 bytes: 2 + 3 for the name, four u16 fields, and an empty TLV block. In these rows type 0
    // is a buddy and type 1 a group.
    static QByteArray item(const QByteArray& name, quint16 groupId, quint16 itemId, quint16 type,
                           const QByteArray& tlvs = {})
    {
        QByteArray bytes;
        OscarClient::appendU16(bytes, quint16(name.size()));
        bytes += name;
        OscarClient::appendU16(bytes, groupId);
        OscarClient::appendU16(bytes, itemId);
        OscarClient::appendU16(bytes, type);
        OscarClient::appendU16(bytes, quint16(tlvs.size()));
        return bytes + tlvs;
    }
    // A group's member TLV holds two bytes per id, in the order given, so duplicates and order
    // reach the parser unchanged.
    static QByteArray members(const QList<quint16>& ids)
    {
        QByteArray value;
        for (quint16 id : ids)
            OscarClient::appendU16(value, id);
        QByteArray tlv;
        OscarClient::appendTlv(tlv, 0x00C8, value);
        return tlv;
    }
    // Takes raw bytes so that a row can pass surrounding spaces and check that they are trimmed.
    static QByteArray alias(const QByteArray& text)
    {
        QByteArray tlv;
        OscarClient::appendTlv(tlv, 0x0131, text);
        return tlv;
    }
    // A reply is one zero byte, the item count, the items, then four trailing bytes. The count
    // defaults to the number of items. A larger count, as the truncated row passes, announces
    // items the data does not hold.
    static QByteArray reply(const QList<QByteArray>& items, int count = -1)
    {
        QByteArray data(1, '\0');
        OscarClient::appendU16(data, quint16(count < 0 ? items.size() : count));
        for (const QByteArray& one : items)
            data += one;
        OscarClient::appendU32(data, 0x6b1dcca8);
        return data;
    }
    // Each buddy becomes "screen|alias|group|groupId|itemId" with ids in decimal, so item id 0x11
    // appears as 17.
    static QStringList describe(const QList<BuddyEntry>& buddies)
    {
        QStringList lines;
        for (const BuddyEntry& b : buddies)
            lines << QStringLiteral("%1|%2|%3|%4|%5").arg(b.screenName, b.alias, b.groupName).arg(b.groupId).arg(b.itemId);
        return lines;
    }
    // Each group becomes "name:groupId:ids" with member ids comma-joined in stored order. A group
    // without members ends in a bare colon, as in "Empty:4:".
    static QStringList describe(const QList<BuddyGroup>& groups)
    {
        QStringList lines;
        for (const BuddyGroup& g : groups) {
            QStringList ids;
            for (quint16 id : g.memberIds)
                ids << QString::number(id);
            lines << QStringLiteral("%1:%2:%3").arg(g.name).arg(g.groupId).arg(ids.join(QLatin1Char(',')));
        }
        return lines;
    }

private slots:
    void decodesFeedbag_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QStringList>("buddies");
        QTest::addColumn<QStringList>("groups");
        QTest::addColumn<QStringList>("blocked");

        QTest::newRow("captured populated list")
            << CaptureFiles::snacData(QStringLiteral("s2c-0013-0006-feedbag-reply-populated"))
            << QStringList{"aliceexample|Alice (work)|Buddies|1|1", "carolsample||Buddies|1|2"}
            << QStringList{"Buddies:1:1,2"} << QStringList{"blockedtest"};
        QTest::newRow("captured empty list")
            << CaptureFiles::snacData(QStringLiteral("s2c-0013-0006-feedbag-reply-empty")) << QStringList()
            << QStringList() << QStringList();
        // Group 5 lists 0x11 and 0x12 (17 and 18). "zed" has id 0x13, which no group lists, so
        // only "ann" survives. The group still reports 18 even though no item has that id.
        QTest::newRow("buddy not listed by its group is dropped")
            << reply({item("Friends", 5, 0, 1, members({0x11, 0x12})), item("ann", 5, 0x11, 0),
                      item("zed", 5, 0x13, 0)})
            << QStringList{"ann||Friends|5|17"} << QStringList{"Friends:5:17,18"} << QStringList();
        // "Jane Doe" and "janedoe" compare equal once spaces and case are set aside. The earlier
        // item keeps its alias and group, and both groups are still reported.
        QTest::newRow("first of two same names wins")
            << reply({item("A", 1, 0, 1, members({1})), item("B", 2, 0, 1, members({2})),
                      item("Jane Doe", 1, 1, 0, alias("first")), item("janedoe", 2, 2, 0, alias("second"))})
            << QStringList{"Jane Doe|first|A|1|1"} << QStringList{"A:1:1", "B:2:2"} << QStringList();
        // Output is sorted by the normalised names alice, bob and carl, not by item order or raw
        // case. The reported names keep their own spaces and case.
        QTest::newRow("ordered by normalised name")
            << reply({item("G", 3, 0, 1, members({1, 2, 3})), item("bob", 3, 1, 0), item("Alice", 3, 2, 0),
                      item("c arl", 3, 3, 0)})
            << QStringList{"Alice||G|3|2", "bob||G|3|1", "c arl||G|3|3"} << QStringList{"G:3:1,2,3"}
            << QStringList();
        // The nameless group is not reported even though it lists 4. "Empty" has no member TLV, so
        // "orphan" in it is dropped, and "nogroup" points at group 9, which no item defines.
        QTest::newRow("group without name or member list")
            << reply({item("", 0, 0, 1, members({4})), item("Empty", 4, 0, 1), item("orphan", 4, 1, 0),
                      item("nogroup", 9, 1, 0)})
            << QStringList() << QStringList{"Empty:4:"} << QStringList();
        // The member TLV's value is three bytes: id 8 plus one byte too few for another id, so
        // only 8 is kept. The group name, buddy name and alias all lose their outer spaces.
        QTest::newRow("names and aliases trimmed, odd member byte ignored")
            << reply({item(" Pals ", 7, 0, 1, QByteArray::fromHex("00c80003000800")), item("  kim ", 7, 8, 0, alias(" K "))})
            << QStringList{"kim|K|Pals|7|8"} << QStringList{"Pals:7:8"} << QStringList();
        QTest::newRow("duplicate member ids kept")
            << reply({item("D", 2, 0, 1, members({5, 5})), item("dup", 2, 5, 0)})
            << QStringList{"dup||D|2|5"} << QStringList{"D:2:5,5"} << QStringList();
        // The third item keeps 9 of its 13 bytes, and chopped(4) removes the trailing four bytes,
        // so the count of 3 promises more than is there. Parsing stops at the cut and keeps the
        // two whole items, while the group still lists 2.
        QTest::newRow("truncated item and all after it dropped")
            << reply({item("G", 1, 0, 1, members({1, 2})), item("ok", 1, 1, 0), item("cut", 1, 2, 0).left(9)}, 3)
                   .chopped(4)
            << QStringList{"ok||G|1|1"} << QStringList{"G:1:1,2"} << QStringList();
        // The type-3 item lands in the blocked list and the type-0x14 item in neither list. The
        // group listing id 2 does not turn the deny item into a buddy.
        QTest::newRow("deny and icon items are not buddies")
            << reply({item("G", 1, 0, 1, members({1, 2})), item("Pest", 0, 2, 3),
                      item("1", 0, 1, 0x14, QByteArray::fromHex("00d5000301" "01aa"))})
            << QStringList() << QStringList{"G:1:1,2"} << QStringList{"Pest"};
    }

    void decodesFeedbag()
    {
        QFETCH(QByteArray, data);
        QFETCH(QStringList, buddies);
        QFETCH(QStringList, groups);
        QFETCH(QStringList, blocked);
        QVERIFY(!data.isEmpty());

        OscarClient client;
        // The spy is attached before parsing, so the single emission can be compared both as a
        // signal argument and through buddyGroups().
        QSignalSpy groupSpy(&client, &OscarClient::buddyGroupsLoaded);
        const QList<BuddyEntry> entries = client.parseFeedbag(data);
        QCOMPARE(describe(entries), buddies);
        QCOMPARE(groupSpy.count(), 1);
        QCOMPARE(describe(groupSpy.at(0).at(0).value<QList<BuddyGroup>>()), groups);
        QCOMPARE(describe(client.buddyGroups()), groups);
        QCOMPARE(client.blockedScreenNames(), blocked);
        // Every decoded entry must start offline, not away, and with zero idle minutes.
        for (const BuddyEntry& entry : entries) {
            QVERIFY(!entry.online);
            QVERIFY(!entry.away);
            QCOMPARE(entry.idleMinutes, 0);
        }
    }

    void keepsGroupsWhenReplyIsTooShort()
    {
        OscarClient client;
        // The first parse stores one group. The spy is attached only after it, so only the second
        // parse is counted.
        client.parseFeedbag(reply({item("G", 1, 0, 1, members({1}))}));
        QSignalSpy groupSpy(&client, &OscarClient::buddyGroupsLoaded);
        // Two bytes cannot hold the leading zero byte plus the two-byte count, so the reply is
        // rejected: the result is empty, no signal is sent, and the earlier group remains.
        QVERIFY(client.parseFeedbag(QByteArray::fromHex("0000")).isEmpty());
        QCOMPARE(groupSpy.count(), 0);
        QCOMPARE(client.buddyGroups().size(), 1);
    }

    // Whether the server applies the deny list follows the privacy-settings
    // item's mode: blocking needs "deny list" (0x04) where everyone was
    // allowed; a stricter choice and the item's other TLVs stay.
    void keepsPrivacyModeInLineWithDenyList_data()
    {
        QTest::addColumn<QByteArray>("stored"); // TLV block, empty: no item
        QTest::addColumn<bool>("denying");
        QTest::addColumn<QByteArray>("expected");

        // This TLV is the unrelated one that each change of mode must leave in place.
        const QByteArray visibleToAll = QByteArray::fromHex("00cb0004ffffffff");
        QTest::newRow("none, first block creates deny-list mode")
            << QByteArray() << true << QByteArray::fromHex("00ca000104");
        QTest::newRow("allow all becomes deny list, other TLVs kept")
            << QByteArray::fromHex("00ca000101") + visibleToAll << true
            << QByteArray::fromHex("00ca000104") + visibleToAll;
        // A missing mode and an unknown mode (0x09, next row) are both treated as allow all, so
        // blocking switches the item to 0x04.
        QTest::newRow("mode missing from the item counts as allow all")
            << visibleToAll << true << QByteArray::fromHex("00ca000104") + visibleToAll;
        QTest::newRow("unknown mode counts as allow all")
            << QByteArray::fromHex("00ca000109") << true << QByteArray::fromHex("00ca000104");
        QTest::newRow("deny all kept") << QByteArray::fromHex("00ca000102") << true << QByteArray::fromHex("00ca000102");
        QTest::newRow("permit list only kept")
            << QByteArray::fromHex("00ca000103") + visibleToAll << true
            << QByteArray::fromHex("00ca000103") + visibleToAll;
        QTest::newRow("buddy list only kept") << QByteArray::fromHex("00ca000105") << true << QByteArray::fromHex("00ca000105");
        QTest::newRow("deny list kept while someone is blocked")
            << QByteArray::fromHex("00ca000104") << true << QByteArray::fromHex("00ca000104");
        QTest::newRow("last unblock goes back to allow all, other TLVs kept")
            << QByteArray::fromHex("00ca000104") + visibleToAll << false
            << QByteArray::fromHex("00ca000101") + visibleToAll;
        QTest::newRow("last unblock keeps permit list only")
            << QByteArray::fromHex("00ca000103") << false << QByteArray::fromHex("00ca000103");
        // When nothing is denied and no item exists, the result is an empty map, meaning no item
        // is to be written.
        QTest::newRow("nothing blocked and no item: none made") << QByteArray() << false << QByteArray();
    }

    void keepsPrivacyModeInLineWithDenyList()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, denying);
        QFETCH(QByteArray, expected);
        // Results are compared as maps from parseTlvs, so only TLV types and values matter, not
        // their order in the block.
        const QMap<quint16, QByteArray> result =
            OscarClient::privacySettingsFor(OscarClient::parseTlvs(stored, 0), denying);
        QCOMPARE(result, OscarClient::parseTlvs(expected, 0));
    }

    void readsPrivacyModeFromStoredList_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("mode");
        QTest::newRow("captured list without the item")
            << CaptureFiles::snacData(QStringLiteral("s2c-0013-0006-feedbag-reply-populated")) << 0x01;
        // Type 4 is the privacy item here; the byte in its 0x00CA TLV is the mode that
        // privacyMode() reports.
        QTest::newRow("deny list") << reply({item("Pest", 0, 2, 3), item("", 0, 7, 4, QByteArray::fromHex("00ca000104"))})
                                   << 0x04;
        QTest::newRow("permit list only, first item wins")
            << reply({item("", 0, 7, 4, QByteArray::fromHex("00ca000103")), item("", 0, 8, 4, QByteArray::fromHex("00ca000101"))})
            << 0x03;
        QTest::newRow("item without a mode") << reply({item("", 0, 7, 4, QByteArray::fromHex("00cb0004ffffffff"))}) << 0x01;
    }

    void readsPrivacyModeFromStoredList()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, mode);
        QVERIFY(!data.isEmpty());
        OscarClient client;
        client.parseFeedbag(data);
        QCOMPARE(int(client.privacyMode()), mode);
        // A later list without the item forgets it.
        client.parseFeedbag(reply({item("G", 1, 0, 1)}));
        QCOMPARE(client.privacyMode(), OscarClient::PrivacyMode::AllowAll);
    }

    void buildsItems()
    {
        OscarClient client;
        // The alias is trimmed, the item type is 0, and the given group and item ids are written
        // as they are.
        QCOMPARE(client.buildFeedbagBuddyItem(QStringLiteral("Jane Doe"), QStringLiteral("  Janie "), 1, 0x22),
                 item("Jane Doe", 1, 0x22, 0, alias("Janie")));
        // The name is encoded as UTF-8, so é becomes two bytes. A whitespace-only alias writes no
        // alias TLV, which leaves the TLV length at 0.
        QCOMPARE(client.buildFeedbagBuddyItem(QStringLiteral("j\u00e9"), QStringLiteral("   "), 1, 2),
                 item("j\xc3\xa9", 1, 2, 0));
        // The group name is trimmed, the item id is 0, and members keep the given order 3,1 rather
        // than being sorted.
        QCOMPARE(client.buildFeedbagGroupItem(QStringLiteral(" Work "), 4, {3, 1}), item("Work", 4, 0, 1, members({3, 1})));
        // An empty member list writes no member TLV at all.
        QCOMPARE(client.buildFeedbagGroupItem(QStringLiteral("Empty"), 4, {}), item("Empty", 4, 0, 1));
    }
};

ORVEL_TEST_MAIN(FeedbagCodecTest)
#include "tst_feedbagcodec.moc"
