/*
 * Tests Feedbag, the list of groups, buddies and privacy items, and the edits it produces for each
 * change. Each edit pairs an operation code (0x0008 add, 0x0009 change, 0x000A remove) with the
 * item's bytes. Helpers decode those bytes into text such as "add 0 Jane", so whole edit sequences
 * compare as string lists. Tests start from an empty feedbag or load stored items. In those, a
 * group has item id 0 and type 1, the root group has group id 0 and an empty name, and TLV 0x00C8
 * lists member ids.
 */
#include "oscar/feedbag.h"
#include "oscar/oscarcodec.h"
#include "support/testenvironment.h"

#include <QSet>
#include <QtTest>

namespace {

// An edit as "add|change|remove type name group:item".
QString describe(const Feedbag::Edit& edit)
{
    // An unknown operation code prints as "?".
    static const QHash<quint16, QString> kinds{{0x0008, "add"}, {0x0009, "change"}, {0x000A, "remove"}};
    // Item bytes are read in wire order: name with a 16-bit length, group id, item id, type.
    OscarReader reader(edit.second);
    const QString name = QString::fromUtf8(reader.bytes16());
    const quint16 groupId = reader.u16();
    const quint16 itemId = reader.u16();
    const quint16 type = reader.u16();
    // Adding buddy Jane (type 0) to group 2 as item 7 prints "add 0 Jane 2:7". An empty name
    // prints "-", so the root group reads "add 1 -".
    return QStringLiteral("%1 %2 %3 %4:%5")
        .arg(kinds.value(edit.first, QStringLiteral("?")))
        .arg(type)
        .arg(name.isEmpty() ? QStringLiteral("-") : name)
        .arg(groupId)
        .arg(itemId);
}

QStringList kindsAndTypes(const Feedbag::Edits& edits)
{
    QStringList lines;
    for (const Feedbag::Edit& edit : edits)
        lines << describe(edit).section(QLatin1Char(' '), 0, 2);
    return lines;
}

quint16 itemIdOf(const Feedbag::Edit& edit)
{
    OscarReader reader(edit.second);
    // Skips the name and the group id to reach the item id.
    reader.bytes16();
    reader.u16();
    return reader.u16();
}

Feedbag::Item stored(const QString& name, quint16 groupId, quint16 itemId, quint16 type,
                     QMap<quint16, QByteArray> tlvs = {})
{
    return Feedbag::Item{name, groupId, itemId, type, std::move(tlvs)};
}

QByteArray ids(std::initializer_list<quint16> list)
{
    // Packs ids as consecutive 16-bit values, the form member lists take in TLV 0x00C8.
    OscarWriter writer;
    for (quint16 id : list)
        writer.u16(id);
    return writer.data();
}

} // namespace

// The feedbag on its own: what each edit changes in the known list, and the
// edits the server is sent for it.
class FeedbagTest : public QObject
{
    Q_OBJECT

private slots:
    void firstBuddyCreatesItsGroupAndTheRoot()
    {
        Feedbag feedbag;
        // The name is trimmed, and an empty group name puts the buddy in "Buddies". The group, the
        // buddy and then the root group are all added.
        const Feedbag::Added first = feedbag.addBuddy(QStringLiteral(" Jane "), QString());
        QCOMPARE(first.entry.screenName, QStringLiteral("Jane"));
        QCOMPARE(first.entry.groupName, QStringLiteral("Buddies"));
        QVERIFY(first.newGroup);
        QCOMPARE(kindsAndTypes(first.edits),
                 (QStringList{"add 1 Buddies", "add 0 Jane", "add 1 -"}));
        QCOMPARE(feedbag.groups().size(), 1);
        QCOMPARE(feedbag.groups().first().memberIds, QList<quint16>{first.entry.itemId});

        // The group exists now (its name matched without regard to case), and
        // the root group is changed from now on, not added again.
        const Feedbag::Added second = feedbag.addBuddy(QStringLiteral("Bob"), QStringLiteral("buddies"));
        QVERIFY(!second.newGroup);
        // An existing group is changed to carry its new member list.
        QCOMPARE(kindsAndTypes(second.edits), (QStringList{"add 0 Bob", "change 1 Buddies"}));
        QVERIFY(second.entry.itemId != first.entry.itemId);
        QCOMPARE(feedbag.groups().first().memberIds, (QList<quint16>{first.entry.itemId, second.entry.itemId}));
        // A new group is added, and the root group is changed to list it.
        QCOMPARE(kindsAndTypes(feedbag.createGroup(QStringLiteral("Work"))),
                 (QStringList{"add 1 Work", "change 1 -"}));
    }

    // Servers match edits by item id alone: a new id is free across every
    // kind of item, not only among buddies.
    void newItemIdsAreFreeAcrossTheWholeList()
    {
        Feedbag feedbag;
        QList<Feedbag::Item> items;
        QList<quint16> taken;
        // Takes ids 1, 4, 7, … up to 0x7FFF, which is 10923 buddies.
        for (quint16 id = 1; id <= 0x7FFF; id += 3)
            taken << id;
        // The group lists only ids 1 and 4, so most taken ids are used by items that no member
        // list names.
        items << stored(QStringLiteral("G"), 2, 0, 1, {{0x00C8, ids({1, 4})}});
        for (quint16 id : std::as_const(taken))
            items << stored(QStringLiteral("buddy%1").arg(id), 2, id, 0);
        feedbag.load(items);
        QSet<quint16> used(taken.cbegin(), taken.cend());
        for (int i = 0; i < 50; ++i) {
            const Feedbag::Edits edits = feedbag.setBlocked(QStringLiteral("pest%1").arg(i), true);
            QVERIFY(!edits.isEmpty());
            for (const Feedbag::Edit& edit : edits) {
                // Only added items get new ids, so only those are checked against every id in use.
                if (edit.first != 0x0008)
                    continue;
                const quint16 id = itemIdOf(edit);
                QVERIFY2(!used.contains(id), qPrintable(describe(edit)));
                used.insert(id);
            }
        }
        QCOMPARE(feedbag.blockedScreenNames().size(), 50);
    }

    void blockingSetsTheDenyModeAndUnblockingTheLastUndoesIt()
    {
        Feedbag feedbag;
        QCOMPARE(feedbag.privacyMode(), Feedbag::PrivacyMode::AllowAll);
        // The first block adds a deny item (type 3) and a privacy item (type 4) that sets the deny
        // mode.
        QCOMPARE(kindsAndTypes(feedbag.setBlocked(QStringLiteral("pest"), true)),
                 (QStringList{"add 3 pest", "add 4 -"}));
        QCOMPARE(feedbag.privacyMode(), Feedbag::PrivacyMode::DenyList);
        // The same person again (another spelling) changes nothing.
        QVERIFY(feedbag.setBlocked(QStringLiteral("P est"), true).isEmpty());
        // Unblocking the last name removes its item and changes the privacy item back to allow
        // all.
        QCOMPARE(kindsAndTypes(feedbag.setBlocked(QStringLiteral("PEST"), false)),
                 (QStringList{"remove 3 pest", "change 4 -"}));
        QCOMPARE(feedbag.privacyMode(), Feedbag::PrivacyMode::AllowAll);
        QVERIFY(!feedbag.blocksAnyone());
    }

    // Group items share item id 0 and servers delete by item id, so deleting
    // one group stores the root and the other groups again.
    void deletingAGroupTakesItsBuddiesAndKeepsTheOthers()
    {
        Feedbag feedbag;
        feedbag.load({stored(QString(), 0, 0, 1, {{0x00C8, ids({2, 4})}}),
                      stored(QStringLiteral("Work"), 2, 0, 1, {{0x00C8, ids({10})}}),
                      stored(QStringLiteral("Home"), 4, 0, 1, {{0x00C8, ids({11})}}),
                      stored(QStringLiteral("ann"), 2, 10, 0), stored(QStringLiteral("cy"), 2, 12, 0),
                      stored(QStringLiteral("bob"), 4, 11, 0)});
        // Work comes first because the root group lists group 2 before group 4.
        const BuddyGroup work = feedbag.groups().first();
        QCOMPARE(work.name, QStringLiteral("Work"));
        QCOMPARE(kindsAndTypes(feedbag.deleteGroup(work)),
                 (QStringList{"remove 0 ann", "remove 0 cy", "remove 1 Work", "add 1 -", "add 1 Home"}));
        QCOMPARE(feedbag.groups().size(), 1);
        QCOMPARE(feedbag.groups().first().name, QStringLiteral("Home"));
        // A second delete of the same group finds no buddies left in it.
        QCOMPARE(kindsAndTypes(feedbag.deleteGroup(work)), (QStringList{"remove 1 Work", "add 1 -", "add 1 Home"}));
    }

    // Servers keep items in an order of their own (by id, say); the root
    // group's list is the order people arranged their groups in.
    void groupsFollowTheOrderTheRootGroupLists()
    {
        Feedbag feedbag;
        feedbag.load({stored(QStringLiteral("Work"), 2, 0, 1), stored(QStringLiteral("Loose"), 6, 0, 1),
                      stored(QStringLiteral("Buddies"), 9, 0, 1), stored(QString(), 0, 0, 1, {{0x00C8, ids({9, 2})}})});
        QStringList names;
        for (const BuddyGroup& group : feedbag.groups())
            names << group.name;
        QCOMPARE(names, (QStringList{"Buddies", "Work", "Loose"}));
    }

    void movingToAnUnknownGroupSendsNothing()
    {
        Feedbag feedbag;
        const Feedbag::Added added = feedbag.addBuddy(QStringLiteral("ann"), QStringLiteral("Work"));
        BuddyGroup elsewhere;
        elsewhere.groupId = 999;
        // Group 999 is unknown to the feedbag, so no edit is made.
        QVERIFY(feedbag.moveBuddy(added.entry, elsewhere).isEmpty());
        feedbag.createGroup(QStringLiteral("Home"));
        const BuddyGroup home = feedbag.groups().last();
        QString name;
        QCOMPARE(kindsAndTypes(feedbag.moveBuddy(added.entry, home, &name)),
                 (QStringList{"remove 0 ann", "change 1 Work", "add 0 ann", "change 1 Home"}));
        QCOMPARE(name, QStringLiteral("Home"));
        QCOMPARE(feedbag.groups().first().memberIds, QList<quint16>{});
        QCOMPARE(feedbag.groups().last().memberIds, QList<quint16>{added.entry.itemId});
    }

    void replyInPartsIsReadAsOne()
    {
        const auto reply = [](const QList<QByteArray>& items) {
            OscarWriter data;
            // Each reply part is a leading byte, a 16-bit item count, the items, and a trailing
            // 32-bit value.
            data.u8(0).u16(quint16(items.size()));
            for (const QByteArray& item : items)
                data.bytes(item);
            return data.u32(0).data();
        };
        Feedbag feedbag;
        QList<Feedbag::Item> items;
        // A part flagged as not last returns false and leaves the feedbag gathering. Items build
        // up across calls.
        QVERIFY(!feedbag.gatherPart(reply({Feedbag::groupItem(QStringLiteral("G"), 2, {7, 8})}), true, items));
        QVERIFY(feedbag.gatheringParts());
        // The last part returns true and ends gathering, with both parts' items collected in one
        // list.
        QVERIFY(feedbag.gatherPart(reply({Feedbag::buddyItem(QStringLiteral("ann"), QString(), 2, 7),
                                          Feedbag::buddyItem(QStringLiteral("bob"), QStringLiteral("B"), 2, 8)}),
                                   false, items));
        QVERIFY(!feedbag.gatheringParts());
        const QList<BuddyEntry> buddies = feedbag.load(items);
        QCOMPARE(buddies.size(), 2);
        QCOMPARE(buddies.at(1).alias, QStringLiteral("B"));
        // ann's group name comes from group G through the shared group id 2.
        QCOMPARE(buddies.at(0).groupName, QStringLiteral("G"));
    }
};

ORVEL_TEST_MAIN(FeedbagTest)
#include "tst_feedbag.moc"
