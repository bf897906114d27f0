// The buddy roster the routing keeps: finding a buddy by any spelling after
// every kind of change to the list, and the online count following presence.
#include "app/buddyroster.h"
#include "support/testenvironment.h"

#include <QTest>

namespace {

// Every test buddy gets group 1 "Buddies" unless told otherwise.
BuddyEntry buddy(const QString& screenName, quint16 groupId = 1, const QString& groupName = QStringLiteral("Buddies"))
{
    BuddyEntry entry;
    entry.screenName = screenName;
    entry.groupId = groupId;
    entry.groupName = groupName;
    return entry;
}

// Two buddies in group 1 and Carol alone in group 2 "Work", in this order.
QList<BuddyEntry> threeBuddies()
{
    return {buddy(QStringLiteral("Alice Test")), buddy(QStringLiteral("bobtest")),
            buddy(QStringLiteral("Carol"), 2, QStringLiteral("Work"))};
}

} // namespace

class TestBuddyRoster : public QObject
{
    Q_OBJECT

private slots:
    // After each change, every listed buddy is found by another spelling of
    // their name and nobody else is.
    void findsEveryListedBuddyAfterChanges_data()
    {
        QTest::addColumn<QStringList>("removed");
        QTest::addColumn<QStringList>("added");
        // removed and added are applied in that order to the three loaded buddies; listed is the
        // expected entries() order afterwards.
        QTest::addColumn<QStringList>("listed");

        QTest::newRow("as loaded") << QStringList() << QStringList()
                                   << QStringList({"Alice Test", "bobtest", "Carol"});
        // "ALICETEST" removes "Alice Test": names match regardless of case and spaces.
        QTest::newRow("first removed") << QStringList({"ALICETEST"}) << QStringList()
                                       << QStringList({"bobtest", "Carol"});
        QTest::newRow("middle removed") << QStringList({"Bob Test"}) << QStringList()
                                        << QStringList({"Alice Test", "Carol"});
        // A newly added name goes to the end of the list.
        QTest::newRow("removed then added") << QStringList({"alice test"}) << QStringList({"Dave"})
                                            << QStringList({"bobtest", "Carol", "Dave"});
        // "BOBTEST" matches the listed bobtest, so it takes that entry's place and spelling
        // instead of becoming a fourth entry.
        QTest::newRow("added again under another spelling")
            << QStringList() << QStringList({"BOBTEST"}) << QStringList({"Alice Test", "BOBTEST", "Carol"});
        // Removing a name that is not listed changes nothing.
        QTest::newRow("unknown removed") << QStringList({"nobody"}) << QStringList()
                                         << QStringList({"Alice Test", "bobtest", "Carol"});
    }
    void findsEveryListedBuddyAfterChanges()
    {
        QFETCH(QStringList, removed);
        QFETCH(QStringList, added);
        QFETCH(QStringList, listed);

        BuddyRoster roster;
        roster.replace(threeBuddies());
        for (const QString& name : removed)
            roster.remove(name);
        for (const QString& name : added)
            roster.add(buddy(name));

        QCOMPARE(roster.total(), listed.size());
        QStringList names;
        for (const BuddyEntry& entry : roster.entries())
            names << entry.screenName;
        QCOMPARE(names, listed);
        for (const QString& name : listed) {
            // E.g. "Alice Test" is searched as "ALICETEST ": upper case, inner space gone, a
            // trailing space added.
            const QString spelled = name.toUpper().replace(QLatin1Char(' '), QString()) + QStringLiteral(" ");
            const BuddyEntry* found = roster.find(spelled);
            QVERIFY2(found, qPrintable(spelled));
            QCOMPARE(found->screenName, name);
        }
        // A removed name that was not added back under another spelling is no longer found.
        for (const QString& name : removed)
            if (!listed.contains(name, Qt::CaseInsensitive))
                QVERIFY(!roster.find(name));
        // Other white space than spaces is part of the name.
        QVERIFY(!roster.find(QStringLiteral("\tCarol")));
    }

    void onlineCountFollowsPresenceAndRemovals()
    {
        BuddyRoster roster;
        roster.replace(threeBuddies());
        QCOMPARE(roster.onlineCount(), 0);
        // online() separates a listed buddy who is not online (false) from a name the roster knows
        // nothing of (nullopt).
        QCOMPARE(roster.online(QStringLiteral("carol")), std::optional(false));
        QCOMPARE(roster.online(QStringLiteral("stranger")), std::nullopt);

        // The arguments are name, online, away and idle minutes, as the checks on Alice below bear
        // out.
        roster.setPresence(QStringLiteral("alicetest"), true, true, 5);
        roster.setPresence(QStringLiteral("Carol"), true, false, 0);
        // Someone not listed who was reported counts too.
        roster.setPresence(QStringLiteral("Stranger"), true, false, 0);
        // A report repeated does not count twice.
        roster.setPresence(QStringLiteral("CAROL"), true, false, 0);
        // Alice, Carol and the unlisted Stranger make 3; Carol's repeated report is not counted
        // again.
        QCOMPARE(roster.onlineCount(), 3);
        const BuddyEntry* alice = roster.find(QStringLiteral("Alice Test"));
        QVERIFY(alice);
        QVERIFY(alice->online);
        QVERIFY(alice->away);
        QCOMPARE(alice->idleMinutes, 5);

        roster.setPresence(QStringLiteral("stranger"), false, false, 0);
        QCOMPARE(roster.onlineCount(), 2);
        // Removing Carol also drops her from the count and forgets her presence.
        QVERIFY(roster.remove(QStringLiteral("carol")));
        QCOMPARE(roster.onlineCount(), 1);
        QCOMPARE(roster.online(QStringLiteral("Carol")), std::nullopt);

        // A buddy added again keeps what presence said of them.
        BuddyEntry renamed = buddy(QStringLiteral("Alice Test"), 3, QStringLiteral("Family"));
        // add() returns the stored entry, with the group from the new entry and online from the
        // presence already known; the count stays 1.
        const BuddyEntry stored = roster.add(renamed);
        QVERIFY(stored.online);
        QCOMPARE(stored.groupName, QStringLiteral("Family"));
        QCOMPARE(roster.onlineCount(), 1);
    }

    void endedSessionMakesPresenceUnknownUntilTheNext()
    {
        BuddyRoster roster;
        roster.replace(threeBuddies());
        roster.setPresence(QStringLiteral("bobtest"), true, false, 0);
        roster.setPresence(QStringLiteral("carol"), true, true, 3);

        const QStringList wereOnline = roster.endSession();
        // Names come back in their listed spelling ("Carol", not the "carol" used for presence)
        // and in list order.
        QCOMPARE(wereOnline, QStringList({QStringLiteral("bobtest"), QStringLiteral("Carol")}));
        // After the session ends the count is OnlineUnknown, not 0, while the list keeps all 3
        // entries.
        QCOMPARE(roster.onlineCount(), BuddyRoster::OnlineUnknown);
        for (const BuddyEntry& entry : roster.entries()) {
            QVERIFY(!entry.online);
            QVERIFY(!entry.away);
        }
        QCOMPARE(roster.total(), 3);

        roster.startSession();
        // startSession() turns the unknown count back into 0 before any presence arrives.
        QCOMPARE(roster.onlineCount(), 0);
        roster.setPresence(QStringLiteral("bobtest"), true, false, 0);
        QCOMPARE(roster.onlineCount(), 1);
    }

    void groupChangesFollowTheirBuddies()
    {
        BuddyRoster roster;
        roster.replace(threeBuddies());
        QCOMPARE(roster.membersOf(1), QStringList({QStringLiteral("Alice Test"), QStringLiteral("bobtest")}));
        // renameGroup returns the entries it changed, here both members of group 1.
        const QList<BuddyEntry> changed = roster.renameGroup(1, QStringLiteral("Friends"));
        QCOMPARE(changed.size(), 2);
        QCOMPARE(roster.find(QStringLiteral("bobtest"))->groupName, QStringLiteral("Friends"));
        // The same name again changes nobody.
        QVERIFY(roster.renameGroup(1, QStringLiteral("Friends")).isEmpty());

        // Moves bob to group 2. membersOf keeps list order, so bobtest comes before Carol.
        QVERIFY(roster.setGroup(QStringLiteral("Bob Test"), QStringLiteral("Work"), 2));
        QCOMPARE(roster.membersOf(2), QStringList({QStringLiteral("bobtest"), QStringLiteral("Carol")}));
        QVERIFY(roster.setAlias(QStringLiteral("CAROL"), QStringLiteral("Caz")));
        QCOMPARE(roster.find(QStringLiteral("carol"))->alias, QStringLiteral("Caz"));
        // setAlias reports false for a name not in the list.
        QVERIFY(!roster.setAlias(QStringLiteral("nobody"), QStringLiteral("x")));
    }

    void clearForgetsListAndPresence()
    {
        BuddyRoster roster;
        roster.replace(threeBuddies());
        roster.setPresence(QStringLiteral("bobtest"), true, false, 0);
        roster.endSession();
        roster.clear();
        QCOMPARE(roster.total(), 0);
        QVERIFY(roster.entries().isEmpty());
        QVERIFY(!roster.find(QStringLiteral("bobtest")));
        QCOMPARE(roster.online(QStringLiteral("bobtest")), std::nullopt);
        // clear() after endSession() leaves the count at 0, not OnlineUnknown.
        QCOMPARE(roster.onlineCount(), 0);
    }
};

ORVEL_TEST_MAIN(TestBuddyRoster)
#include "tst_buddyroster.moc"
