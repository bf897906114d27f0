/*
 * Tests RoomsPage and JoinRoomDialog. RoomsPage lists joined rooms and keeps a bar of recent rooms
 * with starred favourites; JoinRoomDialog asks for a room name and whether the room is public or
 * private. init clears QSettings before each slot because the page stores recent keys and
 * per-account favourites there. Some slots then open a second page to see what survives. The
 * helpers build a Room whose key is "4-0-" plus its name, and read back the bar captions, the
 * listed names and a row's star button.
 */
#include "support/testenvironment.h"
#include "ui/joinroomdialog.h"
#include "ui/roomspage.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>

using Room = RoomsPage::Room;

namespace {

Room room(const QString& name, bool publicRoom = false, bool favorite = false)
{
    // The cookie is "4-0-" plus the name, so tests can refer to a room either way. Aggregate
    // initialisation means these values must follow Room's member order.
    return Room{QStringLiteral("4-0-") + name, name, QString(), publicRoom, true, favorite, 0, 0, QString()};
}

QStringList bar(RoomsPage& page)
{
    QStringList texts;
    auto* favorites = page.findChild<QWidget*>(QStringLiteral("favoritesBar"));
    // A missing or hidden bar gives an empty list, so an empty result also covers the hidden case.
    if (!favorites || !favorites->isVisibleTo(&page))
        return texts;
    for (QPushButton* b : page.findChildren<QPushButton*>(QStringLiteral("recent")))
        texts << b->text();
    return texts;
}

QStringList listed(RoomsPage& page)
{
    QStringList names;
    // This assumes the page holds exactly one QListWidget.
    auto* list = page.findChild<QListWidget*>();
    for (int i = 0; i < list->count(); ++i)
        names << list->itemWidget(list->item(i))->findChild<QLabel*>(QStringLiteral("roomName"))->text();
    return names;
}

QToolButton* star(RoomsPage& page, int row)
{
    auto* list = page.findChild<QListWidget*>();
    return list->itemWidget(list->item(row))->findChild<QToolButton*>(QStringLiteral("favoriteStar"));
}

} // namespace

class TestRoomsPage : public QObject
{
    Q_OBJECT
private slots:

    void init()
    {
        // Clearing the store keeps favourites and recent rooms from one slot leaking into the
        // next.
        QSettings().clear();
    }

    void joinDialogFollowsNameAndKind()
    {
        JoinRoomDialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("AIM Dora Room"));
        QVERIFY(dialog.privateButton()->isChecked());
        // OK stays disabled until the name holds a non-space character. The caption reads "Join /
        // Create" for a private room and "Join" for a public one.
        QVERIFY(!dialog.okButton()->isEnabled());
        QCOMPARE(dialog.okButton()->text(), QStringLiteral("Join / Create"));
        QTest::keyClicks(dialog.nameField(), QStringLiteral("   "));
        QVERIFY(!dialog.okButton()->isEnabled());
        QTest::keyClicks(dialog.nameField(), QStringLiteral("x"));
        QVERIFY(dialog.okButton()->isEnabled());
        dialog.publicButton()->setChecked(true);
        QCOMPARE(dialog.okButton()->text(), QStringLiteral("Join"));
        QVERIFY(dialog.publicRoom());
        QCOMPARE(dialog.roomName(), QStringLiteral("x"));
        dialog.nameField()->clear();
        QTest::keyClicks(dialog.nameField(), QString(120, QLatin1Char('r')));
        // The name field accepts at most 100 characters, so typing 120 leaves 100.
        QCOMPARE(dialog.nameField()->text().size(), 100);
    }

    void joinDialogEmitsOnlyWhenAccepted()
    {
        RoomsPage page;
        QSignalSpy join(&page, &RoomsPage::joinRoomRequested);
        // showJoinDialog blocks in the dialog's modal loop. The zero-delay timer fires inside that
        // loop and drives the dialog from there.
        QTimer::singleShot(0, this, [] {
            auto* dialog = qobject_cast<JoinRoomDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            dialog->nameField()->setText(QStringLiteral("  Lobby  "));
            dialog->publicButton()->setChecked(true);
            dialog->okButton()->click();
        });
        page.showJoinDialog();
        QCOMPARE(join.size(), 1);
        // The name arrives trimmed, together with the public flag.
        QCOMPARE(join.first(), (QVariantList{QStringLiteral("Lobby"), true}));
        QTimer::singleShot(0, this, [] {
            auto* dialog = qobject_cast<JoinRoomDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            dialog->nameField()->setText(QStringLiteral("Other"));
            dialog->reject();
        });
        page.showJoinDialog();
        // A rejected dialog emits nothing, so the count stays at 1.
        QCOMPARE(join.size(), 1);
    }

    void listsRoomsByNameWithDetails()
    {
        RoomsPage page;
        auto* stack = page.findChild<QStackedWidget*>();
        // With no rooms, the stack shows the "emptyState" page and the section label stays hidden.
        QCOMPARE(stack->currentWidget()->objectName(), QStringLiteral("emptyState"));
        QVERIFY(bar(page).isEmpty());
        QVERIFY(!page.findChild<QLabel*>(QStringLiteral("section"))->isVisibleTo(&page));
        page.upsertRoom(room(QStringLiteral("b")));
        Room a = room(QStringLiteral("A"), true);
        a.people = 4;
        a.status = QStringLiteral("Connected");
        a.unread = 3;
        page.upsertRoom(a);
        // Rows are sorted by name ignoring case, so "A" comes before "b" even though "b" was added
        // first.
        QCOMPARE(listed(page), (QStringList{"A", "b"}));
        auto* list = page.findChild<QListWidget*>();
        QWidget* first = list->itemWidget(list->item(0));
        // The detail line gives the kind, the people count and the status. With no status it reads
        // "Joined". With zero unread messages there is no badge at all.
        QCOMPARE(first->findChild<QLabel*>(QStringLiteral("roomDetail"))->text(), QStringLiteral("Public • 4 people • Connected"));
        QCOMPARE(first->findChild<QLabel*>(QStringLiteral("unreadBadge"))->text(), QStringLiteral("3"));
        QCOMPARE(list->itemWidget(list->item(1))->findChild<QLabel*>(QStringLiteral("roomDetail"))->text(),
                 QStringLiteral("Private • 0 people • Joined"));
        QVERIFY(!list->itemWidget(list->item(1))->findChild<QLabel*>(QStringLiteral("unreadBadge")));

        QSignalSpy leave(&page, &RoomsPage::leaveRoomRequested);
        QSignalSpy open(&page, &RoomsPage::openRoomRequested);
        // The row's action button asks to leave and a double-click asks to open. Both carry the
        // cookie.
        first->findChild<QToolButton*>(QStringLiteral("roomAction"))->click();
        emit list->itemDoubleClicked(list->item(1));
        QCOMPARE(leave.takeFirst().at(0).toString(), QStringLiteral("4-0-A"));
        QCOMPARE(open.takeFirst().at(0).toString(), QStringLiteral("4-0-b"));
    }

    void keepsFavouritesFirstAndRecentNewestFirst()
    {
        RoomsPage page;
        QSignalSpy favorite(&page, &RoomsPage::favoriteChanged);
        page.upsertRoom(room(QStringLiteral("alpha")));
        page.upsertRoom(room(QStringLiteral("beta"), true));
        page.upsertRoom(room(QStringLiteral("gamma")));
        // The bar lists the newest room first. ◆ marks a private room and ◎ a public one.
        QCOMPARE(bar(page), (QStringList{"◆ gamma", "◎ beta", "◆ alpha"}));
        // Rows are sorted by name, so row 0 is alpha. QTRY_COMPARE allows the signal to arrive
        // after the click returns.
        star(page, 0)->click(); // alpha
        QTRY_COMPARE(favorite.size(), 1);
        QCOMPARE(favorite.first(), (QVariantList{QStringLiteral("4-0-alpha"), true}));
        // A starred room moves to the front of the bar and gains ★ in its caption.
        QCOMPARE(bar(page), (QStringList{"◆ ★ alpha", "◆ gamma", "◎ beta"}));
        QCOMPARE(star(page, 0)->text(), QStringLiteral("★"));
        star(page, 0)->click();
        QTRY_COMPARE(favorite.size(), 2);
        QCOMPARE(favorite.last().at(1).toBool(), false);
        QCOMPARE(bar(page), (QStringList{"◆ gamma", "◎ beta", "◆ alpha"}));

        // A starred room stored again without the flag loses its star.
        page.upsertRoom(room(QStringLiteral("beta"), true, true));
        QCOMPARE(bar(page).first(), QStringLiteral("◎ ★ beta"));
        // Storing beta again also makes it the newest recent room, which is why it now leads the
        // bar.
        page.upsertRoom(room(QStringLiteral("beta"), true, false));
        QCOMPARE(bar(page), (QStringList{"◎ beta", "◆ gamma", "◆ alpha"}));

        // A room that was left leaves the bar although its key stays recent.
        page.removeRoom(QStringLiteral("  4-0-GAMMA "));
        QVERIFY(page.recentKeys().contains(QStringLiteral("4-0-gamma")));
        QCOMPARE(bar(page), (QStringList{"◎ beta", "◆ alpha"}));
        QCOMPARE(listed(page), (QStringList{"alpha", "beta"}));

        QSignalSpy join(&page, &RoomsPage::joinRoomRequested);
        // The first bar button is beta. Clicking it asks to join by name and kind.
        page.findChildren<QPushButton*>(QStringLiteral("recent")).first()->click();
        QCOMPARE(join.first(), (QVariantList{QStringLiteral("beta"), true}));
    }

    void keepsTwelveRecentRooms()
    {
        RoomsPage page;
        // Thirteen rooms go in but only twelve keys are kept: the oldest, room1, is dropped and
        // the newest comes first.
        for (int i = 1; i <= 13; ++i)
            page.upsertRoom(room(QStringLiteral("room%1").arg(i)));
        QCOMPARE(page.recentKeys().size(), 12);
        QVERIFY(!page.recentKeys().contains(QStringLiteral("4-0-room1")));
        QCOMPARE(page.recentKeys().first(), QStringLiteral("4-0-room13"));
        QCOMPARE(bar(page).size(), 12);
        QVERIFY(!bar(page).contains(QStringLiteral("◆ room1")));
    }

    void remembersFavouritesAndRecentRoomsAcrossRestarts()
    {
        {
            // The inner scope destroys the page before the settings are read. Every key it wrote
            // must lie under "rooms/" and outside "rooms/secure/".
            RoomsPage page;
            page.setAccount(QStringLiteral("Alice Example"));
            page.upsertRoom(room(QStringLiteral("Lobby"), true));
            page.upsertRoom(room(QStringLiteral("Team")));
            star(page, 0)->click(); // Lobby
            QTRY_COMPARE(bar(page).value(0), QStringLiteral("◎ ★ Lobby"));
            page.removeRoom(QStringLiteral("4-0-Lobby"));
        }
        QSettings settings;
        for (const QString& key : settings.allKeys())
            QVERIFY2(key.startsWith(QLatin1String("rooms/")) && !key.startsWith(QLatin1String("rooms/secure/")),
                     qPrintable(key));

        RoomsPage next;
        next.setAccount(QStringLiteral("Alice Example"));
        // After the restart no rooms are listed, yet the bar is rebuilt from the settings with the
        // favourite first.
        QCOMPARE(listed(next), QStringList());
        QCOMPARE(bar(next), (QStringList{"◎ ★ Lobby", "◆ Team"}));
        QSignalSpy join(&next, &RoomsPage::joinRoomRequested);
        next.findChildren<QPushButton*>(QStringLiteral("recent")).first()->click();
        QCOMPARE(join.first(), (QVariantList{QStringLiteral("Lobby"), true}));
        // Joined again, the favourite keeps its star.
        next.upsertRoom(room(QStringLiteral("Lobby"), true, false));
        QCOMPARE(star(next, 0)->text(), QStringLiteral("★"));
    }

    // Stars are kept for the account that gave them and shown to it alone,
    // on the same page and after a restart.
    void keepsFavouritesForTheirAccount()
    {
        {
            RoomsPage page;
            page.setAccount(QStringLiteral("Alice Example"));
            page.upsertRoom(room(QStringLiteral("Lobby"), true));
            page.upsertRoom(room(QStringLiteral("Team")));
            star(page, 0)->click(); // Lobby
            QTRY_COMPARE(bar(page).value(0), QStringLiteral("◎ ★ Lobby"));

            // Switching accounts reloads the stars for the new account, so Lobby loses its star.
            page.setAccount(QStringLiteral("bobtest"));
            QCOMPARE(star(page, 0)->text(), QStringLiteral("☆"));
            QCOMPARE(bar(page).filter(QStringLiteral("★")), QStringList());
            QVERIFY(!page.room(QStringLiteral("4-0-Lobby"))->favorite);
            // Bob's own star does not reach Alice.
            star(page, 1)->click(); // Team
            QTRY_COMPARE(bar(page).value(0), QStringLiteral("◆ ★ Team"));

            // Another spelling of Alice's name is Alice.
            page.setAccount(QStringLiteral("ALICE EXAMPLE"));
            QCOMPARE(star(page, 0)->text(), QStringLiteral("★"));
            QCOMPARE(star(page, 1)->text(), QStringLiteral("☆"));
            QCOMPARE(bar(page).filter(QStringLiteral("★")), QStringList{QStringLiteral("◎ ★ Lobby")});
        }

        QSettings settings;
        // The stored array indices are one-based, hence "/1/cookie".
        settings.sync();
        const QString alice = QStringLiteral("rooms/favoriteRooms/aliceexample");
        QCOMPARE(settings.value(alice + QStringLiteral("/size")).toInt(), 1);
        QCOMPARE(settings.value(alice + QStringLiteral("/1/cookie")).toString(), QStringLiteral("4-0-Lobby"));
        QCOMPARE(settings.value(alice + QStringLiteral("/1/name")).toString(), QStringLiteral("Lobby"));
        QCOMPARE(settings.value(alice + QStringLiteral("/1/public")).toBool(), true);
        const QString bob = QStringLiteral("rooms/favoriteRooms/bobtest");
        QCOMPARE(settings.value(bob + QStringLiteral("/size")).toInt(), 1);
        QCOMPARE(settings.value(bob + QStringLiteral("/1/name")).toString(), QStringLiteral("Team"));
        // Nothing remains under the shared "rooms/favorites" array.
        QVERIFY(!settings.contains(QStringLiteral("rooms/favorites/size")));
        QFile file(settings.fileName());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains("aliceexample"));

        // A restart: nothing is starred until the account is known.
        RoomsPage next;
        // Before any account is set, no room shows a star.
        QCOMPARE(bar(next).filter(QStringLiteral("★")), QStringList());
        next.setAccount(QStringLiteral("aliceexample"));
        QCOMPARE(bar(next).filter(QStringLiteral("★")), QStringList{QStringLiteral("◎ ★ Lobby")});
        next.setAccount(QStringLiteral("Bob Test")); // "bobtest" spelt another way
        QCOMPARE(bar(next).filter(QStringLiteral("★")), QStringList{QStringLiteral("◆ ★ Team")});
        next.setAccount(QStringLiteral("caroltest"));
        QCOMPARE(bar(next).filter(QStringLiteral("★")), QStringList());
    }

    // Stars an earlier version kept for every account at once go to the
    // first account that signs on, and only to it.
    void earlierFavouritesGoToTheFirstAccount()
    {
        {
            QSettings settings;
            // This writes the shared favourites array that the page reads when an account signs
            // on.
            settings.beginWriteArray(QStringLiteral("rooms/favorites"));
            settings.setArrayIndex(0);
            settings.setValue(QStringLiteral("cookie"), QStringLiteral("4-0-Lobby"));
            settings.setValue(QStringLiteral("name"), QStringLiteral("Lobby"));
            settings.setValue(QStringLiteral("public"), true);
            settings.endArray();
        }
        {
            RoomsPage page;
            page.setAccount(QStringLiteral("Alice Example"));
            QCOMPARE(bar(page), QStringList{QStringLiteral("◎ ★ Lobby")});
        }
        QSettings settings;
        // After the first account signs on, the shared array is gone and its entry sits under that
        // account's name.
        QVERIFY(!settings.contains(QStringLiteral("rooms/favorites/size")));
        QCOMPARE(settings.value(QStringLiteral("rooms/favoriteRooms/aliceexample/1/name")).toString(),
                 QStringLiteral("Lobby"));
        RoomsPage other;
        other.setAccount(QStringLiteral("bobtest"));
        // A second account gets none of the moved favourites.
        QCOMPARE(bar(other), QStringList());
        other.setAccount(QStringLiteral("Alice Example"));
        QCOMPARE(bar(other), QStringList{QStringLiteral("◎ ★ Lobby")});
    }

    void activityUpdatesTheRowAndNothingElse()
    {
        RoomsPage page;
        page.upsertRoom(room(QStringLiteral("Lobby"), true, true));
        page.upsertRoom(room(QStringLiteral("Den")));
        // The recent order is saved here to show that updateActivity leaves it unchanged.
        const QStringList recent = page.recentKeys();
        auto* list = page.findChild<QListWidget*>();
        // Rows are found by name so the checks do not depend on row order.
        const auto rowOf = [&](const QString& name) -> QWidget* {
            for (int i = 0; i < list->count(); ++i) {
                QWidget* row = list->itemWidget(list->item(i));
                if (row->findChild<QLabel*>(QStringLiteral("roomName"))->text() == name)
                    return row;
            }
            return nullptr;
        };
        QVERIFY(!rowOf(QStringLiteral("Lobby"))->findChild<QLabel*>(QStringLiteral("roomLastMessage")));

        // Peer text is shown as it was typed, on one line.
        const QString line = QStringLiteral("bob: <b>hi</b>\nthere");
        page.updateActivity(QStringLiteral("4-0-Lobby"), 3, 2, line);
        QWidget* lobby = rowOf(QStringLiteral("Lobby"));
        QCOMPARE(lobby->findChild<QLabel*>(QStringLiteral("roomDetail"))->text(), QStringLiteral("Public • 3 people • Joined"));
        QCOMPARE(lobby->findChild<QLabel*>(QStringLiteral("unreadBadge"))->text(), QStringLiteral("2"));
        auto* last = lobby->findChild<QLabel*>(QStringLiteral("roomLastMessage"));
        QVERIFY(last);
        // The newline is folded into a space and the markup is shown as typed. The stored room
        // keeps the original line.
        QCOMPARE(last->text(), QStringLiteral("bob: <b>hi</b> there"));
        QCOMPARE(last->textFormat(), Qt::PlainText);
        QCOMPARE(page.room(QStringLiteral("4-0-Lobby"))->lastMessage, line);
        // The star and the recent order stay as they were.
        QCOMPARE(star(page, rowOf(QStringLiteral("Lobby")) == list->itemWidget(list->item(0)) ? 0 : 1)->text(),
                 QStringLiteral("★"));
        QCOMPARE(page.recentKeys(), recent);

        page.updateActivity(QStringLiteral("4-0-Lobby"), 3, 0, line);
        // An unread count of zero removes the badge, and the other row is left as it was.
        QVERIFY(!rowOf(QStringLiteral("Lobby"))->findChild<QLabel*>(QStringLiteral("unreadBadge")));
        QCOMPARE(rowOf(QStringLiteral("Den"))->findChild<QLabel*>(QStringLiteral("roomDetail"))->text(),
                 QStringLiteral("Private • 0 people • Joined"));

        // A room that is not listed stays unlisted.
        page.updateActivity(QStringLiteral("4-0-Gone"), 1, 1, line);
        // An unknown cookie is ignored: no room is created and no row is added.
        QVERIFY(!page.room(QStringLiteral("4-0-Gone")));
        QCOMPARE(list->count(), 2);
    }

    void showsStatusOnlyWithText()
    {
        RoomsPage page;
        auto* status = page.findChild<QLabel*>(QStringLiteral("status"));
        page.setLastActionStatus(QStringLiteral("Joining Lobby…"));
        QVERIFY(status->isVisibleTo(&page));
        QCOMPARE(status->text(), QStringLiteral("Joining Lobby…"));
        // Whitespace-only status text hides the label.
        page.setLastActionStatus(QStringLiteral("  "));
        QVERIFY(!status->isVisibleTo(&page));
    }
};

ORVEL_TEST_MAIN(TestRoomsPage)
#include "tst_roomspage.moc"
