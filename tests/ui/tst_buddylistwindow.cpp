/*
 * Drives BuddyListWindow through its public setters and reads back what its QTreeWidget shows,
 * using item data roles rather than painted pixels. Changes are applied on a later turn of the
 * event loop, so each reading helper first waits until no refresh is pending. Group rows sit at
 * the top level with buddy rows under them, and shown flattens both into one string in display
 * order. Context menus and dialogs are checked for the signals they emit. Several tests show the
 * window to check focus, folding, elision and row heights.
 */
#include "ui/buddylistwindow.h"
#include "ui/elidedlabel.h"
#include "support/testenvironment.h"

#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QScopeGuard>
#include <QTimer>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QToolButton>
#include <QTreeWidget>

using Buddy = BuddyListWindow::Buddy;

namespace {

Buddy buddy(const QString& name, const QString& group = QString(), bool online = false, bool away = false,
            int idle = 0, const QString& awayMessage = QString(), const QString& alias = QString())
{
    // The parameters come in a different order from the fields: alias is last here but second in
    // Buddy. The badge is always 0, so tests that need one set it afterwards.
    return Buddy{name, alias, group, online, away, idle, 0, awayMessage};
}

// Changes reach the tree on a later turn of the event loop.
void settle(BuddyListWindow& w)
{
    // Fails the check if a refresh is still pending after 2000 ms.
    QVERIFY(QTest::qWaitFor([&w] { return !w.isRefreshPending(); }, 2000));
}

QTreeWidget* tree(BuddyListWindow& w)
{
    // The window is taken to hold a single tree; findChild returns the first one found.
    return w.findChild<QTreeWidget*>();
}

// "group: name, name | group: name" in shown order.
QString shown(BuddyListWindow& w)
{
    // Group names come from GroupNameRole and buddies from ScreenNameRole, not from the visible
    // text. An empty group therefore reads "Work: ", and a group with no name reads ": …".
    settle(w);
    QStringList groups;
    QTreeWidget* t = tree(w);
    for (int g = 0; g < t->topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = t->topLevelItem(g);
        QStringList names;
        for (int i = 0; i < group->childCount(); ++i)
            names << group->child(i)->data(0, BuddyListWindow::ScreenNameRole).toString();
        groups << group->data(0, BuddyListWindow::GroupNameRole).toString() + QStringLiteral(": ")
                + names.join(QStringLiteral(", "));
    }
    return groups.join(QStringLiteral(" | "));
}

QTreeWidgetItem* row(BuddyListWindow& w, const QString& screenName)
{
    // Looks for an exact, case-sensitive match on the screen name in every group and returns
    // nullptr when none matches.
    settle(w);
    QTreeWidget* t = tree(w);
    for (int g = 0; g < t->topLevelItemCount(); ++g)
        for (int i = 0; i < t->topLevelItem(g)->childCount(); ++i)
            if (t->topLevelItem(g)->child(i)->data(0, BuddyListWindow::ScreenNameRole).toString() == screenName)
                return t->topLevelItem(g)->child(i);
    return nullptr;
}

QString countText(BuddyListWindow& w)
{
    settle(w);
    // The label reads "Buddies (online/total)", counted over the rows that pass the current
    // filter.
    return w.findChild<QLabel*>(QStringLiteral("count"))->text();
}

bool emptyShown(BuddyListWindow& w)
{
    settle(w);
    auto* stack = w.findChild<QStackedWidget*>();
    // The empty-state hint is the stacked widget page whose object name is "empty".
    return stack->currentWidget()->objectName() == QLatin1String("empty");
}

QAction* findAction(QMenu* menu, const QString& text)
{
    // Searches submenus depth first and returns the first action whose text matches exactly, or
    // nullptr.
    for (QAction* a : menu->actions()) {
        if (a->text() == text)
            return a;
        if (a->menu())
            if (QAction* inner = findAction(a->menu(), text))
                return inner;
    }
    return nullptr;
}

} // namespace

class TestBuddyListWindow : public QObject
{
    Q_OBJECT
private slots:
    void emptyListShowsEmptyState()
    {
        BuddyListWindow w;
        QVERIFY(emptyShown(w));
        QCOMPARE(countText(w), QStringLiteral("Buddies (0/0)"));
        QCOMPARE(w.findChild<QLabel*>(QStringLiteral("empty"))->text(), QStringLiteral("No buddies yet\nTap + to add someone"));
    }

    // A group made on the server shows before anyone is in it; the default
    // group alone keeps the empty-list hint, and a search shows matches only.
    void groupsWithoutBuddiesHaveRows()
    {
        BuddyListWindow w;
        // The default group on its own still counts as an empty list.
        w.setGroups({QStringLiteral("Buddies")});
        settle(w);
        QVERIFY(emptyShown(w));
        w.setGroups({QStringLiteral("Buddies"), QStringLiteral("Work")});
        QCOMPARE(shown(w), QStringLiteral("Buddies:  | Work: "));
        QVERIFY(!emptyShown(w));
        // A group row's text is the fold arrow, two spaces, the name and its buddy count in
        // brackets.
        QCOMPARE(tree(w)->topLevelItem(1)->text(0), QStringLiteral("⌄  Work (0)"));

        w.setBuddies({buddy("Ann", "Family", true)});
        // Family sorts between the two server groups, and the empty groups keep their rows.
        QCOMPARE(shown(w), QStringLiteral("Buddies:  | Family: Ann | Work: "));
        w.findChild<QLineEdit*>(QStringLiteral("search"))->setText(QStringLiteral("a"));
        // Buddies and Work match the filter neither by name nor through a buddy, so only Family
        // remains.
        QCOMPARE(shown(w), QStringLiteral("Family: Ann"));
    }

    void verifiedBuddiesCarryTheBadge()
    {
        BuddyListWindow w;
        w.setBuddies({buddy("Bob Smith", "work", true), buddy("Mia", "Family", true)});
        QVERIFY(!row(w, QStringLiteral("Bob Smith"))->data(0, BuddyListWindow::VerifiedRole).toBool());
        // The trust store names peers in their normalised form.
        w.setVerifiedNames({QStringLiteral("bobsmith")});
        // Matching uses the normalised form, so "bobsmith" marks the row of "Bob Smith" and no
        // other.
        QVERIFY(row(w, QStringLiteral("Bob Smith"))->data(0, BuddyListWindow::VerifiedRole).toBool());
        QVERIFY(!row(w, QStringLiteral("Mia"))->data(0, BuddyListWindow::VerifiedRole).toBool());
        // isMarkedVerified takes the displayed name and applies the same normalisation.
        QVERIFY(w.isMarkedVerified(QStringLiteral("Bob Smith")));
        // Rows built later read the same set; clearing it removes the badge.
        w.setBuddies({buddy("Bob Smith", "work", false), buddy("Mia", "Family", true)});
        QVERIFY(row(w, QStringLiteral("Bob Smith"))->data(0, BuddyListWindow::VerifiedRole).toBool());
        w.setVerifiedNames({});
        QVERIFY(!row(w, QStringLiteral("Bob Smith"))->data(0, BuddyListWindow::VerifiedRole).toBool());
    }

    void filtersByNameAliasAndGroup_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("count");
        // Online Mia sorts before Ann within Family, and the count shows online and total among
        // the matching rows.
        QTest::newRow("empty") << "" << "Family: Mia, Ann | work: Bob" << "Buddies (1/3)";
        // A filter made only of spaces behaves as no filter.
        QTest::newRow("spaces only") << "   " << "Family: Mia, Ann | work: Bob" << "Buddies (1/3)";
        // Part of a group name matches regardless of case and brings in both Family buddies.
        QTest::newRow("group name") << "FAMI" << "Family: Mia, Ann" << "Buddies (1/2)";
        // The alias matches even though the screen name does not.
        QTest::newRow("alias") << "robert" << "work: Bob" << "Buddies (0/1)";
        QTest::newRow("screen name ignoring case") << "mIa" << "Family: Mia" << "Buddies (1/1)";
        QTest::newRow("no match") << "zzz" << "" << "Buddies (0/0)";
    }
    void filtersByNameAliasAndGroup()
    {
        QFETCH(QString, filter);
        QFETCH(QString, expected);
        QFETCH(QString, count);
        BuddyListWindow w;
        // Three buddies, one of them online, so the unfiltered count is 1/3.
        w.setBuddies({buddy("Bob", "work", false, false, 0, {}, "Robert"), buddy("Mia", "Family", true),
                      buddy("Ann", "Family")});
        w.findChild<QLineEdit*>(QStringLiteral("search"))->setText(filter);
        QCOMPARE(shown(w), expected);
        QCOMPARE(countText(w), count);
        QCOMPARE(emptyShown(w), expected.isEmpty());
    }

    void sortsOnlineFirstOrAlphabetically()
    {
        BuddyListWindow w;
        w.setBuddies({buddy("zed", "g", true), buddy("aaron", "g", false), buddy("Mike", "g", true, false, 0, {}, "Al")});
        // Online first puts the two online buddies ahead of aaron, even though aaron comes first
        // alphabetically.
        QCOMPARE(shown(w), QStringLiteral("g: Mike, zed, aaron"));
        w.setAlphabeticalSort(true);
        // Alphabetical order ignores case: aaron comes before Mike, which plain code-point order
        // would not give.
        QCOMPARE(shown(w), QStringLiteral("g: aaron, Mike, zed"));
        w.setAlphabeticalSort(false);
        QCOMPARE(shown(w), QStringLiteral("g: Mike, zed, aaron"));
    }

    void ordersGroupsCaseSensitively()
    {
        BuddyListWindow w;
        w.setBuddies({buddy("a", "work"), buddy("b", "Family"), buddy("c", "Work"), buddy("d", "")});
        // Group order follows code points, capitals before lower case, and Work and work stay
        // separate groups. An empty group name falls into Buddies.
        QCOMPARE(shown(w), QStringLiteral("Buddies: d | Family: b | Work: c | work: a"));
        QCOMPARE(tree(w)->topLevelItem(1)->text(0), QStringLiteral("⌄  Family (1)"));
    }

    // One arrow per group, the group row's own; a click folds the group, the
    // arrow turns, and the fold survives the list being rebuilt.
    void groupRowsFoldOnAClickAndStayFolded()
    {
        BuddyListWindow w;
        w.resize(430, 600);
        w.setBuddies({buddy("Ann", "Family", true), buddy("Bob", "Work", true)});
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTreeWidget* rows = tree(w);
        // The tree draws no branch arrows; the arrow is part of the group row's text.
        QVERIFY(!rows->rootIsDecorated());
        QTreeWidgetItem* family = rows->topLevelItem(0);
        QCOMPARE(family->text(0), QStringLiteral("⌄  Family (1)"));
        // Clicks land on the centre of the row as laid out, which needs the window shown and
        // sized.
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualItemRect(family).center());
        QVERIFY(!family->isExpanded());
        QCOMPARE(family->text(0), QStringLiteral("›  Family (1)"));
        // Folding is all a click does: the heading is never selected.
        QVERIFY(!family->isSelected());
        QVERIFY(rows->selectedItems().isEmpty());

        w.setBuddies({buddy("Ann", "Family", true), buddy("Cy", "Family", true), buddy("Bob", "Work", true)});
        // Rebuilding the list keeps Family folded while its heading count becomes 2; QTRY_ waits
        // for the rebuild.
        QTRY_COMPARE(rows->topLevelItem(0)->text(0), QStringLiteral("›  Family (2)"));
        QVERIFY(!rows->topLevelItem(0)->isExpanded());
        QVERIFY(rows->topLevelItem(1)->isExpanded());
        QCOMPARE(rows->topLevelItem(1)->text(0), QStringLiteral("⌄  Work (1)"));

        family = rows->topLevelItem(0);
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualItemRect(family).center());
        QVERIFY(family->isExpanded());
        QCOMPARE(family->text(0), QStringLiteral("⌄  Family (2)"));
        QVERIFY(rows->selectedItems().isEmpty());

        // A buddy row still takes the selection; a group row never does,
        // however it is reached.
        QTreeWidgetItem* ann = family->child(0);
        rows->setCurrentItem(ann);
        QCOMPARE(rows->selectedItems(), QList<QTreeWidgetItem*>{ann});
        rows->setCurrentItem(rows->topLevelItem(1));
        // Moving the current item to a group row may leave Ann selected or clear the selection,
        // but it never selects the group.
        QVERIFY(rows->selectedItems().isEmpty() || rows->selectedItems() == QList<QTreeWidgetItem*>{ann});
        QVERIFY(!rows->topLevelItem(1)->isSelected());
        // A click on the Work heading folds it without selecting it.
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualItemRect(rows->topLevelItem(1)).center());
        QVERIFY(!rows->topLevelItem(1)->isSelected());
        QVERIFY(!rows->topLevelItem(1)->isExpanded());
    }

    void showsPresenceDotAndStatusLine_data()
    {
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("away");
        QTest::addColumn<int>("idle");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("dot");
        QTest::addColumn<QString>("status");
        const QString longMessage = QString(100, QLatin1Char('x'));
        // An offline buddy's away flag, idle time and message are ignored, and the status reads
        // just "Offline".
        QTest::newRow("offline") << false << true << 5 << "gone" << "#000000" << "Offline";
        QTest::newRow("online") << true << false << 0 << "" << "#22A447" << "Online";
        // An away message longer than 70 characters is cut to its first 70.
        QTest::newRow("away with long message") << true << true << 0 << longMessage << "#D32F2F" << QString(70, QLatin1Char('x'));
        // With no message, away is shown in place of the idle time.
        QTest::newRow("away without message") << true << true << 3 << "" << "#D32F2F" << "Away";
        QTest::newRow("idle") << true << false << 5 << "" << "#D32F2F" << "Idle 5 min";
        // Only a positive idle time counts, so a negative one shows as online.
        QTest::newRow("negative idle is not idle") << true << false << -2 << "" << "#22A447" << "Online";
    }
    void showsPresenceDotAndStatusLine()
    {
        QFETCH(bool, online);
        QFETCH(bool, away);
        QFETCH(int, idle);
        QFETCH(QString, message);
        QFETCH(QString, dot);
        QFETCH(QString, status);
        BuddyListWindow w;
        Buddy b = buddy("Kim", "g", online, away, idle, message);
        // The badge number is appended to the name line after three spaces.
        b.badge = 2;
        w.setBuddies({b});
        QTreeWidgetItem* item = row(w, QStringLiteral("Kim"));
        QVERIFY(item);
        QCOMPARE(item->data(0, BuddyListWindow::DotColorRole).toString(), dot);
        QCOMPARE(item->data(0, BuddyListWindow::StatusLineRole).toString(), status);
        QCOMPARE(item->data(0, BuddyListWindow::NameLineRole).toString(), QStringLiteral("Kim   [2]"));
        // The item's own text stays empty; every shown part comes through the data roles.
        QCOMPARE(item->text(0), QString());
    }

    void matchesPresenceByPeerKey()
    {
        BuddyListWindow w;
        w.setBuddies({buddy("Jane Doe", "Friends", true, false, 0, {}, {})});
        // Departures arrive normalised and must neither add a stray entry nor rename.
        w.updatePresence(QStringLiteral("janedoe"), false, false, 0);
        QCOMPARE(shown(w), QStringLiteral("Friends: Jane Doe"));
        // The departure still takes effect: the buddy now counts as offline.
        QCOMPARE(countText(w), QStringLiteral("Buddies (0/1)"));
        // Arrivals carry the owner's formatting, which the record takes over.
        w.updatePresence(QStringLiteral("JaneDoe"), true, false, 0);
        QCOMPARE(shown(w), QStringLiteral("Friends: JaneDoe"));
        QCOMPARE(countText(w), QStringLiteral("Buddies (1/1)"));
        // Spaces and case are ignored when matching, so this updates the existing record rather
        // than adding a second one, and its name becomes "jane doe".
        w.addOrUpdateBuddy(buddy("jane doe", "Friends", true, true, 0, QStringLiteral("lunch")));
        QCOMPARE(w.buddies().size(), 1);
        QCOMPARE(row(w, QStringLiteral("jane doe"))->data(0, BuddyListWindow::StatusLineRole).toString(),
                 QStringLiteral("lunch"));
        // Removal matches the same way, so upper case without the space removes the record and the
        // empty state returns.
        w.removeBuddyByScreenName(QStringLiteral("JANEDOE"));
        QVERIFY(w.buddies().isEmpty());
        QVERIFY(emptyShown(w));
    }

    // The server may report someone whose buddy item outlived the list entry;
    // that must not bring them back.
    void keepsAwayMessageAndIgnoresPresenceOfUnlistedNames()
    {
        BuddyListWindow w;
        w.setBuddies({buddy("Ann", "Family", true, true, 0, QStringLiteral("out"))});
        // An away report without a message keeps the stored message.
        w.updatePresence(QStringLiteral("Ann"), true, true, 0);
        // A name not on the list is ignored, leaving no row, no record and no change to the count.
        w.updatePresence(QStringLiteral("Stranger"), true, false, 0);
        QCOMPARE(shown(w), QStringLiteral("Family: Ann"));
        QCOMPARE(w.buddies().size(), 1);
        QCOMPARE(countText(w), QStringLiteral("Buddies (1/1)"));
        QCOMPARE(row(w, QStringLiteral("Ann"))->data(0, BuddyListWindow::StatusLineRole).toString(), QStringLiteral("out"));
    }

    void presenceBurstEndsLikeAFreshList()
    {
        // Rows updated in place and re-sorted per group must end up exactly where
        // a full rebuild of the same records puts them.
        QList<Buddy> buddies;
        // Sixty buddies, user00 to user59, are spread over three groups by i % 3.
        for (int i = 0; i < 60; ++i)
            buddies << buddy(QStringLiteral("user%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("g%1").arg(i % 3));
        BuddyListWindow live;
        live.setBuddies(buddies);
        settle(live);
        // Even indices go online, thirty in all. Those divisible by 4 also go away, and the idle
        // time is i % 3 minutes; user04, for example, is online and away, so it gets the away dot.
        for (int i = 0; i < 60; i += 2)
            live.updatePresence(QStringLiteral("user%1").arg(i, 2, 10, QLatin1Char('0')), true, i % 4 == 0, i % 3);
        BuddyListWindow fresh;
        // The fresh window is built from the live window's records after the burst, so both hold
        // the same data.
        fresh.setBuddies(live.buddies());
        QCOMPARE(shown(live), shown(fresh));
        QCOMPARE(countText(live), QStringLiteral("Buddies (30/60)"));
        QCOMPARE(countText(live), countText(fresh));
        QCOMPARE(row(live, QStringLiteral("user04"))->data(0, BuddyListWindow::DotColorRole).toString(),
                 QStringLiteral("#D32F2F"));
    }

    void contextMenusOnlyRequestChanges()
    {
        BuddyListWindow w;
        w.setBuddies({buddy("Ann", "Family", true), buddy("Bob", "work")});
        w.setGroups({QStringLiteral("Family"), QStringLiteral("work"), QStringLiteral("Old")});
        // The blocked name is stored in a spaced form yet matches Ann, so her menu offers Unblock
        // instead of Block.
        w.setBlockedNames({QStringLiteral("a n n")});
        QSignalSpy rename(&w, &BuddyListWindow::renameGroupRequested);
        QSignalSpy move(&w, &BuddyListWindow::moveRequested);
        QSignalSpy block(&w, &BuddyListWindow::blockRequested);
        QSignalSpy remove(&w, &BuddyListWindow::removeBuddyRequested);
        QSignalSpy alias(&w, &BuddyListWindow::aliasRequested);
        QSignalSpy profile(&w, &BuddyListWindow::openProfileRequested);
        QSignalSpy chat(&w, &BuddyListWindow::openChatRequested);
        QSignalSpy create(&w, &BuddyListWindow::createGroupRequested);
        QSignalSpy removeGroup(&w, &BuddyListWindow::deleteGroupRequested);
        settle(w);
        // Empty space offers a new group and nothing that needs a row.
        std::unique_ptr<QMenu> spaceMenu(w.contextMenuFor(nullptr));
        QVERIFY(spaceMenu);
        QVERIFY(!findAction(spaceMenu.get(), QStringLiteral("Rename…")));
        findAction(spaceMenu.get(), QStringLiteral("New group…"))->trigger();
        QCOMPARE(create.size(), 1);

        std::unique_ptr<QMenu> groupMenu(w.contextMenuFor(tree(w)->topLevelItem(0)));
        findAction(groupMenu.get(), QStringLiteral("Rename…"))->trigger();
        QCOMPARE(rename.takeFirst().at(0).toString(), QStringLiteral("Family"));
        findAction(groupMenu.get(), QStringLiteral("Delete group…"))->trigger();
        QCOMPARE(removeGroup.takeFirst().at(0).toString(), QStringLiteral("Family"));
        findAction(groupMenu.get(), QStringLiteral("New group…"))->trigger();
        QCOMPARE(create.size(), 2);

        std::unique_ptr<QMenu> annMenu(w.contextMenuFor(row(w, QStringLiteral("Ann"))));
        // In the move submenu, Ann's own group is listed but disabled.
        QVERIFY(!findAction(annMenu.get(), QStringLiteral("Family"))->isEnabled());
        QVERIFY(!findAction(annMenu.get(), QStringLiteral("Block")));
        findAction(annMenu.get(), QStringLiteral("Old"))->trigger();
        findAction(annMenu.get(), QStringLiteral("Unblock"))->trigger();
        findAction(annMenu.get(), QStringLiteral("Alias…"))->trigger();
        findAction(annMenu.get(), QStringLiteral("Profile"))->trigger();
        findAction(annMenu.get(), QStringLiteral("Send Message"))->trigger();
        findAction(annMenu.get(), QStringLiteral("Remove"))->trigger();
        // Each triggered action emits one request carrying the screen name. The move request adds
        // the target group, and the block request adds true to block or false to unblock.
        QCOMPARE(move.takeFirst(), (QVariantList{QStringLiteral("Ann"), QStringLiteral("Old")}));
        QCOMPARE(block.takeFirst(), (QVariantList{QStringLiteral("Ann"), false}));
        QCOMPARE(alias.takeFirst().at(0).toString(), QStringLiteral("Ann"));
        QCOMPARE(profile.takeFirst().at(0).toString(), QStringLiteral("Ann"));
        QCOMPARE(chat.takeFirst().at(0).toString(), QStringLiteral("Ann"));
        QCOMPARE(remove.takeFirst().at(0).toString(), QStringLiteral("Ann"));

        std::unique_ptr<QMenu> bobMenu(w.contextMenuFor(row(w, QStringLiteral("Bob"))));
        findAction(bobMenu.get(), QStringLiteral("Block"))->trigger();
        QCOMPARE(block.takeFirst(), (QVariantList{QStringLiteral("Bob"), true}));
        // Requests only: the page itself changed nothing. The group nobody
        // is in has its row too.
        QCOMPARE(shown(w), QStringLiteral("Family: Ann | Old:  | work: Bob"));
    }

    void headerShowsAccountConnectionAndQuality_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("quality");
        QTest::addColumn<QString>("banner"); // "ended: …" or "notice: …"
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("color");
        // An empty account shows the "Screen name" placeholder. A connected session reads Online
        // and a disconnected one Reconnecting.
        QTest::newRow("defaults") << "" << true << "Good" << "" << "Screen name  •  Online  •  Good" << "#2B78C5";
        // The quality label is shown as given, and the dot colour follows it even in lower case.
        QTest::newRow("fair") << "Ann" << true << "fair" << "" << "Ann  •  Online  •  fair" << "#E0A000";
        QTest::newRow("poor") << "Ann" << false << "Poor" << "" << "Ann  •  Reconnecting  •  Poor" << "#B3261E";
        QTest::newRow("waiting with a notice")
            << "Ann" << false << "Poor" << "notice: trying again soon" << "Ann  •  Reconnecting  •  Poor" << "#B3261E";
        // An ended session shows "Signed off" in the subtitle in place of Reconnecting; its
        // message is kept out of the subtitle.
        QTest::newRow("ended") << "Ann" << false << "Poor" << "ended: Signed off: gone"
                               << "Ann  •  Signed off  •  Poor" << "#B3261E";
        // Ending with an empty message clears the ended state, so the subtitle returns to
        // Reconnecting.
        QTest::newRow("ended, then cleared") << "Ann" << false << "Poor" << "ended: "
                                             << "Ann  •  Reconnecting  •  Poor" << "#B3261E";
    }
    void headerShowsAccountConnectionAndQuality()
    {
        QFETCH(QString, account);
        QFETCH(bool, connected);
        QFETCH(QString, quality);
        QFETCH(QString, banner);
        QFETCH(QString, subtitle);
        QFETCH(QString, color);
        BuddyListWindow w;
        w.setAccount(account);
        w.setConnected(connected);
        w.setConnectionQuality(quality);
        if (banner.startsWith(QLatin1String("ended: "))) {
            // A first message is set and then replaced, so the second call has to overwrite the
            // earlier one.
            w.setSessionEnded(QStringLiteral("previous"));
            w.setSessionEnded(banner.mid(7));
            QCOMPARE(w.sessionEndedMessage(), banner.mid(7));
            QVERIFY(w.reconnectNotice().isEmpty());
        } else if (banner.startsWith(QLatin1String("notice: "))) {
            w.setSessionEnded(QStringLiteral("previous"));
            w.setReconnectNotice(banner.mid(8));
            QCOMPARE(w.reconnectNotice(), banner.mid(8));
            // A reconnect notice clears the ended message set just before it.
            QVERIFY(w.sessionEndedMessage().isEmpty());
        }
        QCOMPARE(w.findChild<QLabel*>(QStringLiteral("headerSubtitle"))->text(), subtitle);
        QToolButton* dot = nullptr;
        // The quality dot is found by its caption; if several buttons share it, the last one wins.
        for (QToolButton* b : w.findChildren<QToolButton*>())
            if (b->text() == QStringLiteral("●"))
                dot = b;
        QVERIFY(dot);
        QCOMPARE(dot->property("qualityColor").toString(), color);
        // Clicking the dot fills its details property, which has to mention the quality.
        dot->click();
        QVERIFY(dot->property("details").toString().contains(quality));
    }

    void headerButtonsAct()
    {
        BuddyListWindow w;
        // The window is shown because a hidden window's children are never visible and cannot take
        // focus.
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QSignalSpy add(&w, &BuddyListWindow::addBuddyRequested);
        QSignalSpy refresh(&w, &BuddyListWindow::hardRefreshRequested);
        // The three header buttons are found by caption: + asks to add a buddy, ↻ asks for a full
        // refresh and ⌕ moves focus to the search field.
        for (QToolButton* b : w.findChildren<QToolButton*>()) {
            if (b->text() == QStringLiteral("+") || b->text() == QStringLiteral("↻") || b->text() == QStringLiteral("⌕"))
                b->click();
        }
        QCOMPARE(add.size(), 1);
        QCOMPARE(refresh.size(), 1);
        auto* search = w.findChild<QLineEdit*>(QStringLiteral("search"));
        QVERIFY(search);
        QTRY_VERIFY(search->hasFocus());
        auto* synced = w.findChild<QLabel*>(QStringLiteral("synced"));
        QVERIFY(synced);
        // The synced marker stays hidden until setSynced(true) is called.
        QVERIFY(!synced->isVisible());
        w.setSynced(true);
        QVERIFY(synced->isVisible());
    }

    void sortMenuSwitchesOrderOrChangesNothing_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<bool>("alphabetical");
        QTest::newRow("a-z") << "A–Z" << true;
        QTest::newRow("online first") << "Online first" << false;
        // Dismissing the menu without a choice leaves the order as it was.
        QTest::newRow("dismissed") << "" << true;
    }
    void sortMenuSwitchesOrderOrChangesNothing()
    {
        QFETCH(QString, choice);
        QFETCH(bool, alphabetical);
        BuddyListWindow w;
        // Each choice starts from the opposite order, so a choice that changed nothing would fail
        // the row.
        if (choice != QStringLiteral("A–Z"))
            w.setAlphabeticalSort(true);
        // The result is checked right after showSortMenu, so the menu is found and answered from a
        // timer that fires while the menu is open.
        QTimer::singleShot(50, this, [choice, &w] {
            QMenu* menu = nullptr;
            for (QMenu* m : w.findChildren<QMenu*>())
                if (m->isVisible())
                    menu = m;
            QVERIFY(menu);
            // If a check fails, the lambda returns early; the guard still closes the menu so that
            // showSortMenu can return.
            auto closeOnFailure = qScopeGuard([menu] { menu->close(); });
            QStringList entries;
            for (QAction* a : menu->actions())
                entries << a->text();
            QCOMPARE(entries, (QStringList{QStringLiteral("Online first"), QStringLiteral("A–Z")}));
            if (choice.isEmpty())
                menu->close();
            else
                findAction(menu, choice)->trigger();
        });
        w.showSortMenu();
        QCOMPARE(w.alphabeticalSort(), alphabetical);
    }

    void renamesAGroupLocallyThroughItsDialog()
    {
        BuddyListWindow w;
        // Two groups differ only in case, and only the exact "Family" is renamed.
        w.setBuddies({buddy("Ann", "Family"), buddy("Bob", "family"), buddy("Cy", "Family")});
        settle(w);
        QTreeWidgetItem* family = nullptr;
        for (int g = 0; g < tree(w)->topLevelItemCount(); ++g)
            if (tree(w)->topLevelItem(g)->data(0, BuddyListWindow::GroupNameRole).toString() == QStringLiteral("Family"))
                family = tree(w)->topLevelItem(g);
        QVERIFY(family);
        // The zero-delay timer runs inside the dialog's own event loop, once the dialog is the
        // active modal widget.
        QTimer::singleShot(0, this, [] {
            auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Rename group"));
            QCOMPARE(dialog->textValue(), QStringLiteral("Family"));
            // Whitespace around the new name is trimmed before the rename.
            dialog->setTextValue(QStringLiteral("  Kin  "));
            dialog->accept();
        });
        w.showRenameGroupDialog(family);
        // Kin now sorts before family by code point, and Bob stays in the lower-case group.
        QCOMPARE(shown(w), QStringLiteral("Kin: Ann, Cy | family: Bob"));
    }

    void doubleClickOnBuddyOpensChat()
    {
        BuddyListWindow w;
        w.setBuddies({buddy("Ann", "Family")});
        QSignalSpy chat(&w, &BuddyListWindow::openChatRequested);
        settle(w);
        // A double-click on a group heading opens nothing.
        emit tree(w)->itemDoubleClicked(tree(w)->topLevelItem(0), 0);
        QVERIFY(chat.isEmpty());
        emit tree(w)->itemDoubleClicked(row(w, QStringLiteral("Ann")), 0);
        QCOMPARE(chat.size(), 1);
    }

    void enterOpensTheBuddyOrFoldsTheGroup()
    {
        BuddyListWindow w;
        w.resize(430, 600);
        w.setBuddies({buddy("Ann", "Family", true)});
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTreeWidget* rows = tree(w);
        rows->setFocus();
        QSignalSpy chat(&w, &BuddyListWindow::openChatRequested);
        rows->setCurrentItem(row(w, QStringLiteral("Ann")));
        QTest::keyClick(rows, Qt::Key_Return);
        QCOMPARE(chat.size(), 1);
        QCOMPARE(chat.at(0).at(0).toString(), QStringLiteral("Ann"));

        QTreeWidgetItem* family = rows->topLevelItem(0);
        rows->setCurrentItem(family);
        // On a group row, Enter and Return fold and unfold it instead of opening a chat.
        QTest::keyClick(rows, Qt::Key_Enter);
        QVERIFY(!family->isExpanded());
        QTest::keyClick(rows, Qt::Key_Return);
        QVERIFY(family->isExpanded());
        QCOMPARE(chat.size(), 1);
    }

    // A status line too long for the header ends with "…" and offers all of it.
    void headerStatusLineElidesWithTheWholeLineAsToolTip()
    {
        BuddyListWindow w;
        w.setConnected(false);
        w.setConnectionQuality(QStringLiteral("Poor"));
        w.setAccount(QStringLiteral("Ann"));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto* line = w.findChild<ElidedLabel*>(QStringLiteral("headerSubtitle"));
        QVERIFY(line);
        // A short subtitle fits, is not elided and needs no tool tip.
        QTRY_VERIFY(!line->isElided());
        QVERIFY(line->toolTip().isEmpty());

        const QString account = QStringLiteral("A screen name far too long for the header of the list");
        w.setAccount(account);
        const QString whole = line->text();
        QVERIFY(whole.startsWith(account + QStringLiteral("  •  ")));
        QVERIFY(whole.endsWith(QStringLiteral("Poor")));
        // The label elides only after layout, hence the wait; the tool tip then holds the whole
        // text.
        QTRY_VERIFY(line->isElided());
        QCOMPARE(line->toolTip(), whole);
    }

    void namesAliasedBuddiesWithOrWithoutTheirScreenName_data()
    {
        QTest::addColumn<QString>("alias");
        QTest::addColumn<bool>("withScreenName");
        QTest::addColumn<QString>("expected");
        // With the option on, the screen name follows the alias in brackets; with it off, the
        // alias stands alone.
        QTest::newRow("alias, with screen name") << "Annie" << true << "Annie (ann smith)";
        QTest::newRow("alias alone") << "Annie" << false << "Annie";
        QTest::newRow("no alias") << "" << true << "ann smith";
        // An alias that equals the screen name once spaces and case are ignored is shown without
        // repeating the name.
        QTest::newRow("alias restating the name") << "AnnSmith" << true << "AnnSmith";
    }
    void namesAliasedBuddiesWithOrWithoutTheirScreenName()
    {
        QFETCH(QString, alias);
        QFETCH(bool, withScreenName);
        QFETCH(QString, expected);
        BuddyListWindow w;
        w.setBuddies({buddy("ann smith", "Family", true, false, 0, QString(), alias)});
        w.setScreenNameWithAlias(withScreenName);
        QCOMPARE(row(w, QStringLiteral("ann smith"))->data(0, BuddyListWindow::NameLineRole).toString(), expected);
        // A presence change keeps the name as the look wants it.
        w.updatePresence(QStringLiteral("ann smith"), true, true, 0);
        settle(w);
        QCOMPARE(row(w, QStringLiteral("ann smith"))->data(0, BuddyListWindow::NameLineRole).toString(), expected);
    }

    void compactRowsAreOneLineAndLower()
    {
        BuddyListWindow w;
        w.resize(400, 600);
        w.setBuddies({buddy("Ann", "Family", true), buddy("Bob", "Family", true)});
        w.show();
        settle(w);
        QTreeWidget* t = tree(w);
        const int tall = t->visualItemRect(row(w, QStringLiteral("Bob"))).height();
        // Normal rows are exactly RowHeight pixels high.
        QCOMPARE(tall, BuddyListWindow::RowHeight);

        w.setCompactRows(true);
        settle(w);
        QTreeWidgetItem* bob = row(w, QStringLiteral("Bob"));
        // Compact mode reaches each row through CompactRole.
        QVERIFY(bob->data(0, BuddyListWindow::CompactRole).toBool());
        // The view lays out its rows again on a later event, so events are processed before
        // measuring.
        QApplication::processEvents();
        const int compact = t->visualItemRect(bob).height();
        QVERIFY2(compact < tall, qPrintable(QStringLiteral("%1 vs %2").arg(compact).arg(tall)));
        QCOMPARE(compact, BuddyListWindow::CompactRowHeight);

        w.setCompactRows(false);
        settle(w);
        QApplication::processEvents();
        // Turning compact rows off brings back the full height.
        QCOMPARE(t->visualItemRect(row(w, QStringLiteral("Bob"))).height(), tall);
    }

    void classicLookGathersOfflineBuddiesLast()
    {
        BuddyListWindow w;
        w.setBuddies({buddy("Ann", "Family", true), buddy("Cy", "Family"), buddy("Bob", "Work", true),
                      buddy("Dee", "Work")});
        QCOMPARE(shown(w), QStringLiteral("Family: Ann, Cy | Work: Bob, Dee"));

        // Offline buddies leave their groups and gather in one group shown last.
        w.setOfflineGroup(true);
        // The offline group has no server group name: it cannot be renamed.
        QCOMPARE(shown(w), QStringLiteral("Family: Ann | Work: Bob | : Cy, Dee"));
        QTreeWidgetItem* offline = tree(w)->topLevelItem(2);
        QCOMPARE(offline->text(0), QStringLiteral("⌄  Offline (2)"));
        std::unique_ptr<QMenu> offlineMenu(w.contextMenuFor(offline));
        QVERIFY(!findAction(offlineMenu.get(), QStringLiteral("Rename…")));
        QVERIFY(!findAction(offlineMenu.get(), QStringLiteral("Delete group…")));
        QVERIFY(findAction(offlineMenu.get(), QStringLiteral("New group…")));
        // The look does not change the count: still two online out of four.
        QCOMPARE(countText(w), QStringLiteral("Buddies (2/4)"));

        // Signing on and off moves a buddy between its group and the offline one.
        w.updatePresence(QStringLiteral("Cy"), true, false, 0);
        QCOMPARE(shown(w), QStringLiteral("Family: Ann, Cy | Work: Bob | : Dee"));
        w.updatePresence(QStringLiteral("Bob"), false, false, 0);
        // Work loses its only online buddy, and with nobody left its row is no longer shown.
        QCOMPARE(shown(w), QStringLiteral("Family: Ann, Cy | : Bob, Dee"));

        w.setOfflineGroup(false);
        // Turning the look off returns every buddy to its own group.
        QCOMPARE(shown(w), QStringLiteral("Family: Ann, Cy | Work: Bob, Dee"));
    }
};

ORVEL_TEST_MAIN(TestBuddyListWindow)
#include "tst_buddylistwindow.moc"
