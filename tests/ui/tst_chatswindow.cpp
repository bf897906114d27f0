#include "support/testenvironment.h"
#include "ui/chatswindow.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>

#include <functional>

using Conversation = ChatsWindow::Conversation;

namespace {

Conversation conversation(const QString& peer, int unread, const QString& last = QString(), bool archived = false,
                          bool pinned = false, const QDateTime& lastTime = QDateTime())
{
    return Conversation{peer, peer, last, false, unread, pinned, archived, lastTime};
}

// Name, unread count and last line of every row, as the delegate paints them.
QStringList rows(ChatsWindow& w)
{
    QStringList texts;
    auto* list = w.findChild<QListWidget*>();
    for (int i = 0; i < list->count(); ++i) {
        const QListWidgetItem* item = list->item(i);
        texts << QStringLiteral("%1 (%2) %3")
                     .arg(item->data(ChatsWindow::NameRole).toString())
                     .arg(item->data(ChatsWindow::UnreadRole).toInt())
                     .arg(item->data(ChatsWindow::LastLineRole).toString());
    }
    return texts;
}

ChatHistoryEntry hit(const QString& peer, const QString& text, const QDateTime& time, bool outgoing = false)
{
    ChatHistoryEntry entry;
    entry.peer = peer;
    entry.sender = outgoing ? QStringLiteral("me") : peer;
    entry.text = text;
    entry.timestamp = time;
    entry.outgoing = outgoing;
    return entry;
}

// Opens the menu of a row and picks the entry with that text; returns the entries.
QStringList runRowMenu(ChatsWindow& w, int row, const QString& trigger)
{
    QStringList entries;
    auto* list = w.findChild<QListWidget*>();
    QTimer::singleShot(0, &w, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        QAction* chosen = nullptr;
        for (QAction* action : menu->actions()) {
            entries << action->text();
            if (action->text() == trigger)
                chosen = action;
        }
        menu->close();
        if (chosen)
            chosen->trigger();
    });
    emit list->customContextMenuRequested(list->visualItemRect(list->item(row)).center());
    return entries;
}

QStringList peers(ChatsWindow& w)
{
    QStringList names;
    auto* list = w.findChild<QListWidget*>();
    for (int i = 0; i < list->count(); ++i)
        names << list->item(i)->data(Qt::UserRole).toString();
    return names;
}

QToolButton* tool(ChatsWindow& w, const QString& glyph)
{
    for (QToolButton* b : w.findChildren<QToolButton*>())
        if (b->text() == glyph)
            return b;
    return nullptr;
}

bool emptyShown(ChatsWindow& w)
{
    return w.findChild<QLabel*>(QStringLiteral("empty"))->isVisibleTo(&w);
}

} // namespace

class TestChatsWindow : public QObject
{
    Q_OBJECT
private slots:
    void sortsPinnedThenUnreadThenNewest_data()
    {
        QTest::addColumn<bool>("unreadFirst");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("unread first") << true << QStringList{"pinned", "amy", "Bea", "zed", "carl", "undated"};
        QTest::newRow("newest first") << false << QStringList{"pinned", "amy", "carl", "Bea", "zed", "undated"};
    }
    void sortsPinnedThenUnreadThenNewest()
    {
        QFETCH(bool, unreadFirst);
        QFETCH(QStringList, expected);
        const QDateTime now = QDateTime::currentDateTime();
        ChatsWindow w;
        w.upsertConversation(conversation(QStringLiteral("carl"), 0, {}, false, false, now.addSecs(-3600)));
        w.upsertConversation(conversation(QStringLiteral("zed"), 3, {}, false, false, now.addSecs(-3 * 3600)));
        w.upsertConversation(conversation(QStringLiteral("undated"), 0));
        w.upsertConversations({conversation(QStringLiteral("Bea"), 1, {}, false, false, now.addSecs(-2 * 3600)),
                               conversation(QStringLiteral("amy"), 1, {}, false, false, now.addSecs(-1800)),
                               conversation(QStringLiteral("pinned"), 0, {}, false, true, now.addDays(-30))});
        if (!unreadFirst)
            tool(w, QStringLiteral("●"))->click();
        QCOMPARE(peers(w), expected);
    }

    void showsNameBadgeTimeAndPlainLastLine()
    {
        ChatsWindow w;
        const QDateTime when = QDateTime::currentDateTime().addDays(-2);
        w.upsertConversation(conversation(QStringLiteral("Ann"), 2, QStringLiteral("<b>bold</b> &amp; <i>more</i>"),
                                          false, false, when));
        Conversation noName = conversation(QStringLiteral("bob"), 0, QStringLiteral("hi"));
        noName.displayName.clear();
        w.upsertConversation(noName);
        QCOMPARE(rows(w), (QStringList{"Ann (2) bold & more", "bob (0) hi"}));
        auto* list = w.findChild<QListWidget*>();
        // The count is a badge, never part of the name.
        QCOMPARE(list->item(0)->text(), QStringLiteral("Ann"));
        QCOMPARE(list->item(0)->data(ChatsWindow::TimeRole).toDateTime(), when);
        QVERIFY(!list->item(1)->data(ChatsWindow::TimeRole).toDateTime().isValid());
        QCOMPARE(list->item(0)->sizeHint().height(), 62);
        QVERIFY(list->item(0)->toolTip().contains(QStringLiteral("2")));
    }

    void showsTodayAsTimeAndEarlierAsDate_data()
    {
        QTest::addColumn<int>("daysBack");
        QTest::addColumn<bool>("showsTime");
        QTest::newRow("today") << 0 << true;
        QTest::newRow("yesterday") << 1 << false;
        QTest::newRow("last year") << 400 << false;
    }
    void showsTodayAsTimeAndEarlierAsDate()
    {
        QFETCH(int, daysBack);
        QFETCH(bool, showsTime);
        const QDateTime now(QDate(2026, 6, 15), QTime(18, 30));
        const QDateTime time = QDateTime(now.date().addDays(-daysBack), QTime(9, 5));
        // A locale whose short time has no seconds: the row reads as it writes.
        const QLocale locale(QLocale::English, QLocale::UnitedStates);
        QLocale::setDefault(locale);
        const QString shown = ChatsWindow::timeText(time, now);
        QLocale::setDefault(QLocale::c());
        QCOMPARE(shown, showsTime ? locale.toString(time.time(), QLocale::ShortFormat)
                                  : locale.toString(time.date(), QLocale::ShortFormat));
    }

    void filtersArchived()
    {
        ChatsWindow w;
        QVERIFY(emptyShown(w));
        QCOMPARE(w.findChild<QLabel*>(QStringLiteral("empty"))->text(), QStringLiteral("No chat history yet"));
        w.upsertConversation(conversation(QStringLiteral("Ann"), 0, QStringLiteral("see you at the harbour")));
        w.upsertConversation(conversation(QStringLiteral("Old"), 0, QStringLiteral("archived talk"), true));
        QCOMPARE(peers(w), QStringList{"Ann"});
        QVERIFY(!emptyShown(w));
        tool(w, QStringLiteral("▣"))->click();
        QCOMPARE(peers(w), (QStringList{"Ann", "Old"}));
    }

    void searchAsksTheHistoryAndListsItsHits_data()
    {
        QTest::addColumn<bool>("bookmarkedOnly");
        QTest::newRow("all messages") << false;
        QTest::newRow("bookmarked only") << true;
    }
    void searchAsksTheHistoryAndListsItsHits()
    {
        QFETCH(bool, bookmarkedOnly);
        ChatsWindow w;
        w.upsertConversation(conversation(QStringLiteral("Ann"), 0, QStringLiteral("new topic")));
        if (bookmarkedOnly)
            tool(w, QStringLiteral("★"))->click();
        QSignalSpy asked(&w, &ChatsWindow::messageSearchRequested);
        auto* search = w.findChild<QLineEdit*>(QStringLiteral("search"));
        search->setText(QStringLiteral("  HAR"));
        search->setText(QStringLiteral("  HARBOUR "));
        // Rows of this run are not what is searched: the page waits for the history.
        QCOMPARE(peers(w), QStringList());
        QCOMPARE(w.findChild<QLabel*>(QStringLiteral("empty"))->text(), QStringLiteral("Searching…"));
        QVERIFY(asked.wait(5000));
        // One request once the typing paused, not one per keystroke.
        QTest::qWait(400);
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.at(0).at(0).toString(), QStringLiteral("HARBOUR"));
        QCOMPARE(asked.at(0).at(1).toBool(), bookmarkedOnly);

        const QDateTime when = QDateTime::currentDateTime().addDays(-40);
        // An answer to another question is not shown.
        w.showMessageHits(QStringLiteral("HARB"), bookmarkedOnly, {hit(QStringLiteral("Zed"), QStringLiteral("x"), when)});
        w.showMessageHits(QStringLiteral("HARBOUR"), !bookmarkedOnly,
                          {hit(QStringLiteral("Zed"), QStringLiteral("x"), when)});
        QCOMPARE(peers(w), QStringList());
        ChatHistoryEntry mine = hit(QStringLiteral("Bob"), QStringLiteral("the <b>harbour</b> at six"), when, true);
        mine.bookmarked = true;
        w.showMessageHits(QStringLiteral("HARBOUR"), bookmarkedOnly,
                          {hit(QStringLiteral("ann"), QStringLiteral("harbour?"), when.addSecs(60)), mine});
        QCOMPARE(peers(w), (QStringList{"ann", "Bob"}));
        // The page's own name for a known peer; the line as plain text, with who wrote it.
        QCOMPARE(rows(w), (QStringList{"Ann (0) ann: harbour?", "Bob (0) You: the harbour at six"}));
        auto* list = w.findChild<QListWidget*>();
        QCOMPARE(list->item(1)->data(ChatsWindow::TimeRole).toDateTime(), when);
        QCOMPARE(list->item(1)->data(ChatsWindow::BookmarkRole).toBool(), true);

        QSignalSpy openMessage(&w, &ChatsWindow::openMessageRequested);
        QSignalSpy openConversation(&w, &ChatsWindow::openConversationRequested);
        emit list->itemDoubleClicked(list->item(1));
        QCOMPARE(openConversation.size(), 0);
        QCOMPARE(openMessage.size(), 1);
        QCOMPARE(openMessage.at(0).at(0).toString(), QStringLiteral("Bob"));
        QCOMPARE(openMessage.at(0).at(1).toString(),
                 ChatHistory::bookmarkKey(when, true, QStringLiteral("the <b>harbour</b> at six")));

        // "★" narrows the search on screen at once.
        tool(w, QStringLiteral("★"))->click();
        QCOMPARE(asked.size(), 2);
        QCOMPARE(asked.at(1).at(1).toBool(), !bookmarkedOnly);
        w.showMessageHits(QStringLiteral("HARBOUR"), !bookmarkedOnly, {});
        QVERIFY(emptyShown(w));
        QCOMPARE(w.findChild<QLabel*>(QStringLiteral("empty"))->text(), QStringLiteral("No messages found"));

        search->clear();
        QCOMPARE(asked.size(), 2);
        QCOMPARE(peers(w), bookmarkedOnly ? QStringList{"Ann"} : QStringList());
    }

    void pinsAndArchivesThroughTheRowMenu_data()
    {
        QTest::addColumn<bool>("pinned");
        QTest::addColumn<bool>("archived");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("pinnedAsked");
        QTest::addColumn<bool>("archivedAsked");
        QTest::newRow("pin") << false << false << "Pin conversation" << true << false;
        QTest::newRow("unpin") << true << false << "Unpin conversation" << false << false;
        QTest::newRow("archive") << true << false << "Archive conversation" << true << true;
        QTest::newRow("unarchive") << false << true << "Unarchive conversation" << false << false;
    }
    void pinsAndArchivesThroughTheRowMenu()
    {
        QFETCH(bool, pinned);
        QFETCH(bool, archived);
        QFETCH(QString, entry);
        QFETCH(bool, pinnedAsked);
        QFETCH(bool, archivedAsked);
        ChatsWindow w;
        w.show();
        tool(w, QStringLiteral("▣"))->click();
        w.upsertConversation(conversation(QStringLiteral("Ann"), 0, {}, archived, pinned));
        QSignalSpy asked(&w, &ChatsWindow::conversationFlagsRequested);
        const QStringList entries = runRowMenu(w, 0, entry);
        QVERIFY2(entries.contains(entry), qPrintable(entries.join(QLatin1Char('|'))));
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.at(0).at(0).toString(), QStringLiteral("Ann"));
        QCOMPARE(asked.at(0).at(1).toBool(), pinnedAsked);
        QCOMPARE(asked.at(0).at(2).toBool(), archivedAsked);
    }

    void marksReadWithoutTouchingTheRoutingCounts()
    {
        ChatsWindow w;
        w.upsertConversation(conversation(QStringLiteral("Ann"), 2));
        w.setUnread(QStringLiteral("nobody"), 5);
        tool(w, QStringLiteral("✓"))->click();
        QCOMPARE(rows(w), QStringList{"Ann (0) "});
        w.setUnread(QStringLiteral("A N N"), 4);
        QCOMPARE(rows(w), QStringList{"Ann (4) "});
        w.markAllRead();
        w.upsertConversation(conversation(QStringLiteral("Ann"), 3));
        QCOMPARE(rows(w), QStringList{"Ann (3) "});
    }

    void bookmarkAndExportButtonsAct()
    {
        ChatsWindow w;
        w.upsertConversation(conversation(QStringLiteral("Ann"), 0));
        w.upsertConversation(conversation(QStringLiteral("Bob Lee"), 0));
        w.setBookmarkedPeers({QStringLiteral("boblee")});
        tool(w, QStringLiteral("★"))->click();
        QCOMPARE(peers(w), QStringList{"Bob Lee"});
        tool(w, QStringLiteral("★"))->click();
        QCOMPARE(peers(w), (QStringList{"Ann", "Bob Lee"}));
        QSignalSpy exported(&w, &ChatsWindow::exportHistoryRequested);
        tool(w, QStringLiteral("⇩"))->click();
        QCOMPARE(exported.size(), 1);
        QSignalSpy open(&w, &ChatsWindow::openConversationRequested);
        auto* list = w.findChild<QListWidget*>();
        emit list->itemDoubleClicked(list->item(1));
        QCOMPARE(open.takeFirst().at(0).toString(), QStringLiteral("Bob Lee"));
    }
};

ORVEL_TEST_MAIN(TestChatsWindow)
#include "tst_chatswindow.moc"
