#include "oscar/oscarclient.h"
#include "support/fakeoscarserver.h"
#include "support/oscarpeers.h"
#include "support/testenvironment.h"

#include <QSignalSpy>
#include <QtTest>

// Buddy-list edits against the fake server: the SNAC sequence of each edit,
// the local groups, and what a hard refresh brings back.
class FeedbagTest : public QObject
{
    Q_OBJECT

private:
    static const inline QString Alice = QStringLiteral("Alice Example");
    static const inline QString Bob = QStringLiteral("bobtest");

    using Item = OscarClient::FeedbagItem;

    static Item readItem(const QByteArray& data)
    {
        OscarReader reader(data);
        Item item;
        item.name = QString::fromUtf8(reader.bytes16());
        item.groupId = reader.u16();
        item.itemId = reader.u16();
        item.type = reader.u16();
        item.tlvs = OscarClient::parseTlvs(reader.bytes16(), 0);
        return item;
    }

    static QList<quint16> memberIds(const Item& item)
    {
        QList<quint16> ids;
        const QByteArray value = item.tlvs.value(0x00C8);
        for (int i = 0; i + 1 < value.size(); i += 2)
            ids << OscarClient::readU16(value, i);
        return ids;
    }

    // The feedbag SNACs the account sent since the last clear, as subtypes.
    static QList<quint16> editSubtypes(const OscarPeers& peers, const QString& account)
    {
        QList<quint16> subtypes;
        for (const OscarSnac& snac : peers.snacsFrom(account, 0x0013))
            subtypes << snac.subtype;
        return subtypes;
    }

    static QList<Item> editItems(const OscarPeers& peers, const QString& account)
    {
        QList<Item> items;
        for (const OscarSnac& snac : peers.snacsFrom(account, 0x0013))
            if (snac.subtype >= 0x0008 && snac.subtype <= 0x000A)
                items << readItem(snac.data);
        return items;
    }

    static QList<BuddyEntry> refresh(OscarClient* client)
    {
        QSignalSpy loaded(client, &OscarClient::buddyListLoaded);
        client->hardRefreshBuddyList();
        if (!loaded.wait(OscarPeers::TimeoutMs))
            return {};
        return loaded.first().at(0).value<QList<BuddyEntry>>();
    }

    // The TLV block of the account's privacy-settings item on the server;
    // nullopt while it has none.
    static std::optional<QByteArray> storedPrivacy(OscarPeers& peers, const QString& account)
    {
        const FakeOscarAccount* stored = peers.server.account(account);
        if (!stored)
            return std::nullopt;
        for (const FakeFeedbagItem& item : stored->feedbag)
            if (item.type == 0x0004)
                return item.tlvs;
        return std::nullopt;
    }

    static bool waitForEditEnd(OscarPeers& peers, const QString& account, int count = 1)
    {
        return QTest::qWaitFor([&] { return editSubtypes(peers, account).count(0x0012) >= count; },
                               OscarPeers::TimeoutMs);
    }

private slots:
    void addsFirstBuddyByCreatingGroup()
    {
        OscarPeers peers;
        OscarClient* bob = peers.signOn(Bob);
        QVERIFY(bob);
        QVERIFY(bob->buddyGroups().isEmpty());
        QSignalSpy groups(bob, &OscarClient::buddyGroupsLoaded);
        QSignalSpy added(bob, &OscarClient::buddyAdded);
        QSignalSpy errors(bob, &OscarClient::errorOccurred);
        peers.clearReceived();

        bob->addBuddy(QStringLiteral(" Alice Example "), QString());
        QVERIFY(waitForEditEnd(peers, Bob));
        QCOMPARE(editSubtypes(peers, Bob), QList<quint16>({0x0011, 0x0008, 0x0008, 0x0008, 0x0012}));
        const QList<Item> items = editItems(peers, Bob);
        const Item group = items.at(0);
        const Item buddy = items.at(1);
        const Item root = items.at(2);
        QCOMPARE(group.name, QStringLiteral("Buddies"));
        QCOMPARE(group.type, quint16(1));
        QVERIFY(group.groupId != 0);
        QCOMPARE(memberIds(group), QList<quint16>({buddy.itemId}));
        QCOMPARE(buddy.name, Alice);
        QCOMPARE(buddy.groupId, group.groupId);
        QVERIFY(buddy.itemId != 0);
        QVERIFY(buddy.tlvs.isEmpty());
        QCOMPARE(root.name, QString());
        QCOMPARE(root.groupId, quint16(0));
        QCOMPARE(memberIds(root), QList<quint16>({group.groupId}));

        QCOMPARE(errors.size(), 0);
        QCOMPARE(groups.size(), 1);
        QCOMPARE(bob->buddyGroups().size(), 1);
        QCOMPARE(bob->buddyGroups().first().memberIds, QList<quint16>({buddy.itemId}));
        QCOMPARE(added.size(), 1);
        const BuddyEntry entry = added.first().at(0).value<BuddyEntry>();
        QCOMPARE(entry.screenName, Alice);
        QCOMPARE(entry.groupName, QStringLiteral("Buddies"));
        QCOMPARE(entry.itemId, buddy.itemId);
        QCOMPARE(bob->stage(), QStringLiteral("SSI: added Alice Example to Buddies (groupId=%1 itemId=%2; "
                                              "membership synchronized)")
                                   .arg(group.groupId)
                                   .arg(buddy.itemId));

        // The server keeps the normalised name; a refresh shows the stored list.
        const QList<BuddyEntry> stored = refresh(bob);
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().screenName, QStringLiteral("aliceexample"));
        QCOMPARE(stored.first().groupName, QStringLiteral("Buddies"));

        // A second buddy goes into the existing group, matched without case.
        peers.clearReceived();
        bob->addBuddy(QStringLiteral("Carol Sample"), QStringLiteral("buddies"));
        QVERIFY(waitForEditEnd(peers, Bob));
        QCOMPARE(editSubtypes(peers, Bob), QList<quint16>({0x0011, 0x0008, 0x0009, 0x0012}));
        const QList<Item> second = editItems(peers, Bob);
        QCOMPARE(second.at(0).name, QStringLiteral("Carol Sample"));
        QVERIFY(second.at(0).itemId != buddy.itemId);
        QCOMPARE(second.at(1).name, QStringLiteral("Buddies"));
        QCOMPARE(memberIds(second.at(1)), QList<quint16>({buddy.itemId, second.at(0).itemId}));
        QCOMPARE(refresh(bob).size(), 2);
    }

    void createdGroupIsListedInRootGroup_data()
    {
        QTest::addColumn<bool>("hasBuddy");
        QTest::newRow("empty feedbag") << false;
        QTest::newRow("beside an existing group") << true;
    }

    void createdGroupIsListedInRootGroup()
    {
        QFETCH(bool, hasBuddy);
        OscarPeers peers;
        OscarClient* bob = peers.signOn(Bob);
        QVERIFY(bob);
        if (hasBuddy) {
            bob->addBuddy(Alice, QStringLiteral("Buddies"));
            QVERIFY(waitForEditEnd(peers, Bob));
        }
        peers.clearReceived();

        bob->createBuddyGroup(QStringLiteral("Work"));
        QVERIFY(waitForEditEnd(peers, Bob));
        const QList<BuddyGroup> groups = bob->buddyGroups();
        const QList<Item> items = editItems(peers, Bob);
        QCOMPARE(items.size(), 2);
        QCOMPARE(items.at(0).name, QStringLiteral("Work"));
        const Item root = items.at(1);
        QCOMPARE(root.name, QString());
        QCOMPARE(root.groupId, quint16(0));
        QList<quint16> expected;
        for (const BuddyGroup& group : groups)
            expected << group.groupId;
        QCOMPARE(memberIds(root), expected);
        // Created (0x0008) when the feedbag had no root yet, otherwise modified (0x0009).
        QCOMPARE(editSubtypes(peers, Bob).at(2), quint16(hasBuddy ? 0x0009 : 0x0008));

        // A later edit that rewrites the root keeps the new group in it.
        peers.clearReceived();
        bob->addBuddy(QStringLiteral("carol"), QStringLiteral("Friends"));
        QVERIFY(waitForEditEnd(peers, Bob));
        const QList<Item> later = editItems(peers, Bob);
        QVERIFY(memberIds(later.last()).contains(groups.last().groupId));
    }

    void editsBuddiesAndGroups()
    {
        OscarPeers peers;
        OscarClient* bob = peers.signOn(Bob);
        QVERIFY(bob);
        bob->addBuddy(Alice, QStringLiteral("Buddies"));
        bob->createBuddyGroup(QStringLiteral(" Work "));
        QCOMPARE(bob->stage(), QStringLiteral("SSI: created group Work"));
        const BuddyGroup work = bob->buddyGroups().last();
        QCOMPARE(work.name, QStringLiteral("Work"));
        QVERIFY(work.groupId >= 2 && work.groupId <= 32768 && work.groupId % 2 == 0);
        QList<BuddyEntry> list = refresh(bob);
        QCOMPARE(list.size(), 1);
        const BuddyEntry alice = list.first();

        // Alias: one modify of the buddy item.
        peers.clearReceived();
        bob->setBuddyAlias(alice, QStringLiteral("  Al  "));
        QVERIFY(waitForEditEnd(peers, Bob));
        QCOMPARE(editSubtypes(peers, Bob), QList<quint16>({0x0011, 0x0009, 0x0012}));
        QCOMPARE(editItems(peers, Bob).first().tlvs.value(0x0131), QByteArray("Al"));
        QCOMPARE(bob->stage(), QStringLiteral("SSI: alias for aliceexample synchronized"));
        list = refresh(bob);
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.first().alias, QStringLiteral("Al"));

        // Move: delete, old group, add, target group.
        peers.clearReceived();
        bob->moveBuddy(alice, work);
        QVERIFY(waitForEditEnd(peers, Bob));
        QCOMPARE(editSubtypes(peers, Bob), QList<quint16>({0x0011, 0x000A, 0x0009, 0x0008, 0x0009, 0x0012}));
        const QList<Item> moved = editItems(peers, Bob);
        QCOMPARE(memberIds(moved.at(1)), QList<quint16>());
        QCOMPARE(moved.at(2).groupId, work.groupId);
        QCOMPARE(moved.at(2).itemId, alice.itemId);
        QCOMPARE(memberIds(moved.at(3)), QList<quint16>({alice.itemId}));
        QCOMPARE(bob->stage(), QStringLiteral("SSI: moved aliceexample to Work and synchronized memberships"));
        list = refresh(bob);
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.first().groupName, QStringLiteral("Work"));

        // Rename keeps the trimmed name; the stage shows it as passed.
        // The rename re-sends the member list of the group as passed.
        const BuddyGroup current = bob->buddyGroups().last();
        QCOMPARE(current.memberIds, QList<quint16>({alice.itemId}));
        QSignalSpy groups(bob, &OscarClient::buddyGroupsLoaded);
        bob->renameBuddyGroup(current, QStringLiteral(" Office "));
        QCOMPARE(groups.size(), 1);
        QCOMPARE(bob->stage(), QStringLiteral("SSI: renamed group Work to  Office "));
        list = refresh(bob);
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.first().groupName, QStringLiteral("Office"));

        // Remove: delete and the group without the id.
        const BuddyEntry inOffice = list.first();
        QSignalSpy removed(bob, &OscarClient::buddyRemoved);
        peers.clearReceived();
        bob->removeBuddy(inOffice);
        QVERIFY(waitForEditEnd(peers, Bob));
        QCOMPARE(editSubtypes(peers, Bob), QList<quint16>({0x0011, 0x000A, 0x0009, 0x0012}));
        QCOMPARE(removed.size(), 1);
        QCOMPARE(removed.first().at(0).toString(), QStringLiteral("aliceexample"));
        QVERIFY(refresh(bob).isEmpty());
    }

    // Deleting a group deletes its buddies on the server too; a buddy item
    // left behind keeps reporting that user's presence to every client.
    void deletingGroupDeletesItsBuddiesAndKeepsTheOthers_data()
    {
        QTest::addColumn<bool>("refreshed"); // ids known from the feedbag reply, or only from the adds
        QTest::newRow("after a refresh") << true;
        QTest::newRow("right after adding") << false;
    }

    void deletingGroupDeletesItsBuddiesAndKeepsTheOthers()
    {
        QFETCH(bool, refreshed);
        OscarPeers peers;
        OscarClient* bob = peers.signOn(Bob);
        QVERIFY(bob);
        bob->addBuddy(QStringLiteral("Carol Sample"), QStringLiteral("Buddies"));
        bob->addBuddy(Alice, QStringLiteral("Family"));
        QSignalSpy presence(bob, &OscarClient::presenceChanged);
        OscarClient* alice = peers.signOn(Alice);
        QVERIFY(alice);
        QTRY_COMPARE_WITH_TIMEOUT(presence.size(), 1, OscarPeers::TimeoutMs);
        QCOMPARE(presence.first().at(1).toBool(), true);
        if (refreshed)
            QCOMPARE(refresh(bob).size(), 2);
        QCOMPARE(bob->buddyGroups().size(), 2);
        BuddyGroup family;
        for (const BuddyGroup& group : bob->buddyGroups())
            if (group.name == QLatin1String("Family"))
                family = group;
        QVERIFY(family.groupId != 0);
        const quint16 aliceItem = family.memberIds.value(0);

        peers.clearReceived();
        bob->deleteBuddyGroup(family);
        QCOMPARE(bob->stage(), QStringLiteral("SSI: deleted group Family"));
        QVERIFY(waitForEditEnd(peers, Bob));
        QCOMPARE(editSubtypes(peers, Bob), QList<quint16>({0x0011, 0x000A, 0x000A, 0x0008, 0x0008, 0x0012}));
        const Item deletedBuddy = editItems(peers, Bob).first();
        QCOMPARE(deletedBuddy.type, quint16(0));
        QCOMPARE(deletedBuddy.itemId, aliceItem);
        QCOMPARE(deletedBuddy.groupId, family.groupId);
        QCOMPARE(FakeOscarServer::normalize(deletedBuddy.name), QStringLiteral("aliceexample"));

        // The server stops reporting her and keeps nothing of her.
        QTRY_COMPARE_WITH_TIMEOUT(presence.size(), 2, OscarPeers::TimeoutMs);
        QCOMPARE(presence.last(), QVariantList({QStringLiteral("aliceexample"), false, false, 0}));
        for (const FakeFeedbagItem& item : peers.server.account(Bob)->feedbag)
            QVERIFY(item.name != QLatin1String("aliceexample"));

        const QList<BuddyEntry> list = refresh(bob);
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.first().screenName, QStringLiteral("carolsample"));
        QCOMPARE(bob->buddyGroups().size(), 1);
        QCOMPARE(bob->buddyGroups().first().name, QStringLiteral("Buddies"));
    }

    // A list too large for one SNAC comes in parts flagged "more follows";
    // every part's buddies and group memberships must survive.
    void loadsAListSplitOverSeveralReplies_data()
    {
        QTest::addColumn<int>("groups");
        QTest::addColumn<int>("buddiesPerGroup");
        QTest::newRow("one reply") << 2 << 3;
        QTest::newRow("a few parts") << 3 << 200;
        QTest::newRow("five thousand buddies") << 10 << 500;
    }

    void loadsAListSplitOverSeveralReplies()
    {
        QFETCH(int, groups);
        QFETCH(int, buddiesPerGroup);
        OscarPeers peers;
        OscarClient* bob = peers.signOn(Bob);
        QVERIFY(bob);

        QList<FakeFeedbagItem> items;
        QList<quint16> groupIds;
        quint16 nextItem = 1;
        for (int g = 0; g < groups; ++g) {
            const quint16 groupId = quint16(g + 1);
            groupIds << groupId;
            OscarWriter members;
            for (int b = 0; b < buddiesPerGroup; ++b) {
                const quint16 itemId = nextItem++;
                members.u16(itemId);
                OscarWriter alias;
                alias.tlv(0x0131, QStringLiteral("Friend %1").arg(itemId).toUtf8());
                items << FakeFeedbagItem{QStringLiteral("buddy%1").arg(itemId), groupId, itemId, 0, alias.data()};
            }
            OscarWriter groupTlvs;
            groupTlvs.tlv(0x00C8, members.data());
            items << FakeFeedbagItem{QStringLiteral("Group %1").arg(groupId), groupId, 0, 1, groupTlvs.data()};
        }
        OscarWriter rootIds;
        for (quint16 id : groupIds)
            rootIds.u16(id);
        OscarWriter rootTlvs;
        rootTlvs.tlv(0x00C8, rootIds.data());
        items << FakeFeedbagItem{QString(), 0, 0, 1, rootTlvs.data()};
        peers.server.account(Bob)->feedbag = items;
        const qsizetype parts = FakeOscarFamilies::feedbagReplyParts(items).size();
        QCOMPARE(parts > 1, groups * buddiesPerGroup > 100);

        QSignalSpy loaded(bob, &OscarClient::buddyListLoaded);
        bob->hardRefreshBuddyList();
        QVERIFY(loaded.wait(OscarPeers::TimeoutMs));
        // Give any wrongly decoded later part the chance to replace the list.
        QTest::qWait(100);
        QCOMPARE(loaded.size(), 1);
        const QList<BuddyEntry> list = loaded.first().at(0).value<QList<BuddyEntry>>();
        QCOMPARE(list.size(), groups * buddiesPerGroup);
        QCOMPARE(bob->buddyGroups().size(), groups);
        for (const BuddyGroup& group : bob->buddyGroups())
            QCOMPARE(group.memberIds.size(), buddiesPerGroup);
        const BuddyEntry last = *std::max_element(list.begin(), list.end(), [](const BuddyEntry& a, const BuddyEntry& b) {
            return a.itemId < b.itemId;
        });
        QCOMPARE(last.alias, QStringLiteral("Friend %1").arg(groups * buddiesPerGroup));
        QCOMPARE(last.groupName, QStringLiteral("Group %1").arg(groups));

        // A later single reply is not mixed with the parts before it.
        peers.server.account(Bob)->feedbag = items.mid(0, 1) + items.mid(buddiesPerGroup, 1);
        const QList<BuddyEntry> small = refresh(bob);
        QCOMPARE(small.size(), 1);
    }

    void keepsItemIdsUniqueAcrossFeedbag()
    {
        OscarPeers peers;
        OscarClient* bob = peers.signOn(Bob);
        QVERIFY(bob);
        bob->setBlocked(QStringLiteral("pest"), true);
        // Within one millisecond every candidate starts at the same value.
        bob->addBuddy(QStringLiteral("friend one"), QStringLiteral("A"));
        bob->addBuddy(QStringLiteral("friend two"), QStringLiteral("B"));
        bob->addBuddy(QStringLiteral("friend three"), QStringLiteral("A"));
        bob->addBuddy(QStringLiteral("friend four"), QStringLiteral("B"));
        QVERIFY(waitForEditEnd(peers, Bob, 5));
        QSet<quint16> ids;
        int count = 0;
        for (const Item& item : editItems(peers, Bob)) {
            if (item.type == 0 || item.type == 3) {
                ids.insert(item.itemId);
                ++count;
            }
        }
        QCOMPARE(count, 5);
        QCOMPARE(ids.size(), 5);
        // The privacy-settings item made with the first block has an id of its own.
        const std::optional<QByteArray> privacy = storedPrivacy(peers, Bob);
        QVERIFY(privacy.has_value());
        for (const FakeFeedbagItem& item : peers.server.account(Bob)->feedbag)
            if (item.type == 0x0004)
                QVERIFY(!ids.contains(item.itemId));
    }

    void blocksThroughDenyItem()
    {
        OscarPeers peers;
        OscarClient* alice = peers.signOn(Alice);
        OscarClient* bob = peers.signOn(Bob);
        QVERIFY(alice && bob);
        alice->addBuddy(Bob, QString());
        QSignalSpy presence(alice, &OscarClient::presenceChanged);
        bob->addBuddy(Alice, QString());
        QVERIFY(QTest::qWaitFor([&] { return !presence.isEmpty(); }, OscarPeers::TimeoutMs));
        QCOMPARE(presence.last().at(1).toBool(), true);
        peers.clearReceived();

        QSignalSpy errors(alice, &OscarClient::errorOccurred);
        bob->setBlocked(QStringLiteral(" Alice Example "), true);
        QCOMPARE(bob->stage(), QStringLiteral("PRIVACY: blocked  Alice Example "));
        QVERIFY(QTest::qWaitFor([&] { return presence.last().at(1).toBool() == false; }, OscarPeers::TimeoutMs));
        QCOMPARE(presence.last().at(0).toString(), Bob);
        const QList<OscarSnac> privacy = peers.snacsFrom(Bob, 0x0009);
        QCOMPARE(privacy.size(), 1);
        QCOMPARE(privacy.first().subtype, quint16(0x0007));
        QCOMPARE(privacy.first().data, QByteArray("\x0d" "Alice Example"));
        const Item deny = editItems(peers, Bob).first();
        QCOMPARE(deny.type, quint16(3));
        QCOMPARE(deny.groupId, quint16(0));
        QCOMPARE(deny.name, Alice);
        QCOMPARE(bob->blockedScreenNames(), QStringList({Alice}));

        // Messages fail both ways while the deny item stands.
        alice->sendMessage(Bob, QStringLiteral("hello?"));
        QVERIFY(errors.wait(OscarPeers::TimeoutMs));
        QCOMPARE(errors.first().at(0).toString(), QStringLiteral("ICBM server error 0x0004"));

        // A refresh brings the deny item back as a blocked name, not a buddy.
        const QList<BuddyEntry> list = refresh(bob);
        QCOMPARE(list.size(), 1);
        QCOMPARE(bob->blockedScreenNames(), QStringList({Alice}));

        peers.clearReceived();
        bob->setBlocked(QStringLiteral("aliceexample"), false);
        QVERIFY(QTest::qWaitFor([&] { return presence.last().at(1).toBool(); }, OscarPeers::TimeoutMs));
        // The deny item goes, and the list allows everyone again.
        QCOMPARE(editSubtypes(peers, Bob), QList<quint16>({0x0011, 0x000A, 0x0009, 0x0012}));
        QCOMPARE(editItems(peers, Bob).first().itemId, deny.itemId);
        QCOMPARE(editItems(peers, Bob).last().type, quint16(0x0004));
        QCOMPARE(storedPrivacy(peers, Bob), std::optional(QByteArray::fromHex("00ca000101")));
        QVERIFY(bob->blockedScreenNames().isEmpty());
        refresh(bob);
        QVERIFY(bob->blockedScreenNames().isEmpty());
    }

    // Deny items count only under the privacy-settings mode "deny list":
    // blocking sets it where everyone was allowed and keeps a stricter mode;
    // the last unblock allows everyone again.
    void blockingSetsPrivacyMode_data()
    {
        QTest::addColumn<QByteArray>("stored"); // the item's TLVs before sign-on; empty: no item
        QTest::addColumn<QByteArray>("blocked");
        QTest::addColumn<QByteArray>("unblocked");
        QTest::addColumn<bool>("aliceSeesBob"); // before the block

        const QByteArray visibleToAll = QByteArray::fromHex("00cb0004ffffffff");
        QTest::newRow("no item: made with the first block")
            << QByteArray() << QByteArray::fromHex("00ca000104") << QByteArray::fromHex("00ca000101") << true;
        QTest::newRow("allow all, other TLVs kept")
            << QByteArray::fromHex("00ca000101") + visibleToAll << QByteArray::fromHex("00ca000104") + visibleToAll
            << QByteArray::fromHex("00ca000101") + visibleToAll << true;
        QTest::newRow("permit list only kept")
            << QByteArray::fromHex("00ca000103") << QByteArray::fromHex("00ca000103") << QByteArray::fromHex("00ca000103")
            << false;
    }

    void blockingSetsPrivacyMode()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QByteArray, blocked);
        QFETCH(QByteArray, unblocked);
        QFETCH(bool, aliceSeesBob);
        OscarPeers peers;
        peers.server.addAccount(Bob, QStringLiteral("password"));
        if (!stored.isEmpty())
            peers.server.account(Bob)->feedbag.append({QString(), 0, 0x0042, 0x0004, stored});
        OscarClient* alice = peers.signOn(Alice);
        OscarClient* bob = peers.signOn(Bob);
        QVERIFY(alice && bob);
        QSignalSpy presence(alice, &OscarClient::presenceChanged);
        alice->addBuddy(Bob, QString());
        if (aliceSeesBob) {
            QVERIFY(QTest::qWaitFor([&] { return !presence.isEmpty(); }, OscarPeers::TimeoutMs));
            QCOMPARE(presence.last().at(1).toBool(), true);
        }
        peers.clearReceived();

        bob->setBlocked(Alice, true);
        QVERIFY(waitForEditEnd(peers, Bob));
        QCOMPARE(storedPrivacy(peers, Bob), std::optional(blocked));
        if (aliceSeesBob)
            QVERIFY(QTest::qWaitFor([&] { return !presence.last().at(1).toBool(); }, OscarPeers::TimeoutMs));
        // An item already stored keeps its id.
        if (!stored.isEmpty()) {
            QCOMPARE(peers.server.account(Bob)->feedbag.count(), 2);
            for (const Item& item : editItems(peers, Bob))
                if (item.type == 0x0004)
                    QCOMPARE(item.itemId, quint16(0x0042));
        }

        // A second block changes the mode no more.
        peers.clearReceived();
        bob->setBlocked(QStringLiteral("Carol Sample"), true);
        QVERIFY(waitForEditEnd(peers, Bob));
        QCOMPARE(editItems(peers, Bob).size(), 1);
        bob->setBlocked(QStringLiteral("Carol Sample"), false);
        QVERIFY(waitForEditEnd(peers, Bob, 2));
        QCOMPARE(storedPrivacy(peers, Bob), std::optional(blocked));

        bob->setBlocked(Alice, false);
        QVERIFY(waitForEditEnd(peers, Bob, 3));
        QCOMPARE(storedPrivacy(peers, Bob), std::optional(unblocked));
        if (aliceSeesBob)
            QVERIFY(QTest::qWaitFor([&] { return presence.last().at(1).toBool(); }, OscarPeers::TimeoutMs));
    }

    // A list whose deny items do not count (stored by an earlier build, or
    // next to a mode another client set to allow everyone) is mended at
    // sign-on, so that whom the list shows as blocked is blocked.
    void signOnMakesStoredDenyItemsCount_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("deny item without a privacy item") << QByteArray() << QByteArray::fromHex("00ca000104");
        QTest::newRow("deny item next to allow all")
            << QByteArray::fromHex("00ca000101") << QByteArray::fromHex("00ca000104");
        QTest::newRow("deny list already counts") << QByteArray::fromHex("00ca000104") << QByteArray::fromHex("00ca000104");
        QTest::newRow("deny all kept") << QByteArray::fromHex("00ca000102") << QByteArray::fromHex("00ca000102");
    }

    void signOnMakesStoredDenyItemsCount()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QByteArray, expected);
        OscarPeers peers;
        peers.server.addAccount(Bob, QStringLiteral("password"));
        QList<FakeFeedbagItem>& feedbag = peers.server.account(Bob)->feedbag;
        feedbag.append({QStringLiteral("aliceexample"), 0, 0x0003, 0x0003, {}});
        if (!stored.isEmpty())
            feedbag.append({QString(), 0, 0x0042, 0x0004, stored});

        OscarClient* bob = peers.signOn(Bob);
        QVERIFY(bob);
        QCOMPARE(bob->blockedScreenNames(), QStringList{QStringLiteral("aliceexample")});
        QTRY_COMPARE_WITH_TIMEOUT(storedPrivacy(peers, Bob), std::optional(expected), OscarPeers::TimeoutMs);
        const bool mended = stored != expected;
        QCOMPARE(peers.snacsFrom(Bob, 0x0013, 0x0011).size(), mended ? 1 : 0);

        // Alice, who lists Bob, neither sees nor reaches him. The server
        // answers her message after her list edit, so by the error any
        // arrival would have come.
        OscarClient* alice = peers.signOn(Alice);
        QVERIFY(alice);
        QSignalSpy presence(alice, &OscarClient::presenceChanged);
        QSignalSpy errors(alice, &OscarClient::errorOccurred);
        alice->addBuddy(Bob, QString());
        alice->sendMessage(Bob, QStringLiteral("there?"));
        QVERIFY(errors.wait(OscarPeers::TimeoutMs));
        QCOMPARE(errors.first().at(0).toString(), QStringLiteral("ICBM server error 0x0004"));
        QVERIFY(presence.isEmpty());
    }

    void cutsLongBlockedNameTo255Bytes()
    {
        OscarPeers peers;
        OscarClient* bob = peers.signOn(Bob);
        QVERIFY(bob);
        peers.clearReceived();
        const QString name(300, QLatin1Char('n'));
        bob->setBlocked(name, true);
        QVERIFY(waitForEditEnd(peers, Bob));
        const QList<OscarSnac> privacy = peers.snacsFrom(Bob, 0x0009);
        QCOMPARE(privacy.size(), 1);
        QCOMPARE(privacy.first().data, QByteArray(1, char(0xFF)) + QByteArray(255, 'n'));
        QCOMPARE(bob->stage(), QStringLiteral("PRIVACY: blocked %1").arg(name));
    }

    void ignoresEditsThatCannotApply()
    {
        OscarPeers peers;
        OscarClient* bob = peers.signOn(Bob);
        QVERIFY(bob);
        peers.clearReceived();
        BuddyEntry noIds;
        noIds.screenName = Alice;
        bob->removeBuddy(noIds);
        bob->setBuddyAlias(noIds, QStringLiteral("x"));
        bob->addBuddy(QStringLiteral("   "), QStringLiteral("Buddies"));
        bob->createBuddyGroup(QStringLiteral("  "));
        bob->renameBuddyGroup(BuddyGroup{QStringLiteral("root"), 0, {}}, QStringLiteral("x"));
        bob->deleteBuddyGroup(BuddyGroup{QStringLiteral("root"), 0, {}});
        noIds.groupId = 1;
        noIds.itemId = 2;
        bob->moveBuddy(noIds, BuddyGroup{QStringLiteral("Elsewhere"), 9, {}}); // not a local group
        bob->setBlocked(QStringLiteral("  "), true);
        bob->requestUserInfo(Alice); // a marker the server does receive
        QTRY_VERIFY_WITH_TIMEOUT(!peers.snacsFrom(Bob).isEmpty(), OscarPeers::TimeoutMs);
        QCOMPARE(peers.snacsFrom(Bob).size(), 1);
        QCOMPARE(peers.snacsFrom(Bob).first().family, quint16(0x0002));
    }
};

ORVEL_TEST_MAIN(FeedbagTest)
#include "tst_feedbag.moc"
