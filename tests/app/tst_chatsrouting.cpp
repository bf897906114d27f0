// The conversations page across restarts: the program's object graph signed
// in to the fake server with peers writing to it, then torn down and built
// again over the same data folders. The page lists what the history holds,
// searches it, exports it and keeps bookmarks, pins and archives.
#include "app/conversationrouting.h"
#include "app/routingstate.h"
#include "oscar/oscarclient.h"
#include "storage/chathistory.h"
#include "support/appgraphfixture.h"
#include "support/conversationrows.h"
#include "support/testenvironment.h"
#include "ui/chatswindow.h"
#include "ui/chatwindow.h"
#include "ui/mainwindow.h"
#include "ui/palette.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <memory>

namespace {

// Signs an app graph in to the fake server through AppGraphFixture, brings peers online to message
// the account, and checks the Chats page before and after restart(), which rebuilds the graph over
// the same stored data. Tests read the page through its list's item roles. They drive it through
// tool buttons found by glyph, the search field and the page's signals, and cross-check
// ChatHistory and the routing state's conversation rows. receive() is the common wait: it returns
// only once the peer's history holds the text, so later steps see the stored entry. init() clears
// settings and the account's history, so no test inherits another's conversations.
const QString kBob = QStringLiteral("bobtest");
const QString kCarol = QStringLiteral("carolpeer");
// Reuses the fixture's own timeout, so every wait in this file matches the fixture's.
constexpr int kWait = AppGraphFixture::TimeoutMs;

// Fills the composer and sends through the window's own send path; findChild returns null if no
// composer has that object name.
void type(ChatWindow* window, const QString& text)
{
    window->findChild<QPlainTextEdit*>(QStringLiteral("composerEdit"))->setPlainText(text);
    window->sendCurrentMessage();
}

// True when any entry ChatHistory::load returns for the peer (called with 0 as its second
// argument) contains the text as a substring, so formatting around the text does not stop a match.
bool historyHolds(const QString& peer, const QString& text)
{
    for (const ChatHistoryEntry& entry : ChatHistory::load(peer, 0)) {
        if (entry.text.contains(text))
            return true;
    }
    return false;
}

// Pixels of the bookmark mark's colour in what the widget paints.
int markPixels(QWidget* widget)
{
    // grab() renders the widget into a pixmap, so the count reflects what the widget paints
    // without reading the screen.
    const QImage image = widget->grab().toImage();
    const QColor mark(Palette::away);
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // A pixel counts when each channel is within 23 of the mark colour; for a mark red of
            // 200, reds 177 to 223 pass, so shaded edges near the colour count as well.
            if (qAbs(pixel.red() - mark.red()) < 24 && qAbs(pixel.green() - mark.green()) < 24
                && qAbs(pixel.blue() - mark.blue()) < 24)
                ++count;
        }
    }
    return count;
}

} // namespace

// Each test gets a fresh fixture from init() and drops it in cleanup(); bob is the one peer online
// in every test.
class TestChatsRouting : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<AppGraphFixture> fixture;
    // Owned by the fixture, so it is cleared in cleanup() once the fixture is gone.
    AppGraphFixture::Peer* bob = nullptr;

    MainWindow* main() const { return fixture->graph->mainWindow.get(); }
    // Looked up afresh through main() on every call, because restart() replaces the main window
    // and its page.
    ChatsWindow* page() const { return main()->chatsPage; }
    QListWidget* chatsList() const { return page()->findChild<QListWidget*>(); }
    // The routing state's open window for the peer, or null when none is open.
    ChatWindow* window(const QString& peer) const { return ConversationRouting::find(fixture->state, peer); }

    // One role from every row in display order, so comparisons check order as well as content.
    QStringList listed(int role = ChatsWindow::PeerRole) const
    {
        QStringList values;
        for (int i = 0; i < chatsList()->count(); ++i)
            values << chatsList()->item(i)->data(role).toString();
        return values;
    }

    // Returns the first page tool button whose text is exactly the glyph, or nullptr when none
    // matches.
    QToolButton* tool(const QString& glyph) const
    {
        for (QToolButton* button : page()->findChildren<QToolButton*>()) {
            if (button->text() == glyph)
                return button;
        }
        return nullptr;
    }

    // The program ends and starts again over the same data: a new graph and
    // a new routing state, signed in again.
    bool restart()
    {
        // The routing state is reset before the graph is rebuilt, so the new run starts with only
        // what was stored on disk.
        fixture->state = RoutingState();
        fixture->rebuildGraph();
        fixture->start();
        // The sign-in result is returned so callers can QVERIFY the restart.
        return fixture->signIn();
    }

    // The peer's message, once Alice's program has stored it.
    bool receive(AppGraphFixture::Peer* from, const QString& text)
    {
        from->client->sendMessage(fixture->screenName, text);
        // History is keyed by the sender's name, so the wait looks under the client's own screen
        // name.
        const QString name = from->client->screenName();
        // Polls for up to kWait; false means the text never reached the account's history.
        return QTest::qWaitFor([&] { return historyHolds(name, text); }, kWait);
    }

    // Picks an entry of a conversation row's menu, as the user does.
    void chooseFromMessageMenu(ChatWindow* chat, int row, const QString& entry)
    {
        // The list is fetched first so the row rectangle is measured on the list the menu is
        // opened for.
        QListWidget* list = messageList(chat);
        // The zero-delay timer runs once the event loop turns, whether inside the menu's own loop
        // or after showMessageMenu returns, and acts on whatever popup is active then; with no
        // popup it does nothing.
        QTimer::singleShot(0, this, [entry] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            QAction* chosen = nullptr;
            for (QAction* action : menu->actions()) {
                // The last action with matching text wins; if none matches, the menu is still
                // closed and nothing is triggered.
                if (action->text() == entry)
                    chosen = action;
            }
            // Closed before triggering, so the chosen action's handler runs with no popup open.
            menu->close();
            if (chosen)
                chosen->trigger();
        });
        // The centre of the row's visual rect, in the viewport coordinates visualItemRect uses.
        chat->showMessageMenu(list->visualItemRect(list->item(row)).center());
    }

private slots:
    void init()
    {
        // Cleared so filters, flags and switches set by an earlier test do not carry over.
        QSettings().clear();
        fixture = std::make_unique<AppGraphFixture>();
        fixture->start();
        QVERIFY(fixture->signIn());
        // The history of the account signed in now, left by an earlier test.
        ChatHistory::clearAll();
        // Every test starts with bob signed on.
        bob = fixture->signOnPeer(kBob);
        QVERIFY(bob);
    }

    void cleanup()
    {
        // Destroying the fixture tears down the graph and server; bob pointed into it, so it is
        // cleared too.
        fixture.reset();
        bob = nullptr;
    }

    void listSurvivesARestartNewestFirst()
    {
        // A second peer, so ordering between two conversations can be checked.
        AppGraphFixture::Peer* carol = fixture->signOnPeer(kCarol);
        QVERIFY(carol);
        QVERIFY(receive(bob, QStringLiteral("first from bob")));
        // A short pause gives the two messages distinct timestamps, so the list order is decided
        // by time.
        QTest::qWait(20);
        // Sent as HTML; the row's last line is later expected without the markup.
        QVERIFY(receive(carol, QStringLiteral("<HTML><BODY>hello <B>from</B> carol</BODY></HTML>")));
        QTest::qWait(20);
        // Alice answers Bob last: his conversation is the newest.
        emit page()->openConversationRequested(kBob);
        QVERIFY(window(kBob));
        type(window(kBob), QStringLiteral("reply to bob"));
        // The reply must be stored before restarting, since the new graph builds its rows from
        // history.
        QTRY_VERIFY_WITH_TIMEOUT(historyHolds(kBob, QStringLiteral("reply to bob")), kWait);

        // Two minutes back, so the timestamp check allows for the test's own run time.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-120);
        QVERIFY(restart());
        // Both rows come back from stored history alone.
        QTRY_COMPARE_WITH_TIMEOUT(chatsList()->count(), 2, kWait);
        // The account's own reply to bob is the newest entry, so his row comes first.
        QCOMPARE(listed(), (QStringList{kBob, kCarol}));
        QCOMPARE(listed(ChatsWindow::LastLineRole), (QStringList{"reply to bob", "hello from carol"}));
        for (int i = 0; i < 2; ++i) {
            const QDateTime time = chatsList()->item(i)->data(ChatsWindow::TimeRole).toDateTime();
            QVERIFY(time > before && time <= QDateTime::currentDateTime());
        }
        // Strictly newer, so equal timestamps would fail the ordering.
        QVERIFY(chatsList()->item(0)->data(ChatsWindow::TimeRole).toDateTime()
                > chatsList()->item(1)->data(ChatsWindow::TimeRole).toDateTime());
        // The rows are the routing's too: a new message updates the stored row.
        QCOMPARE(fixture->state.conversations.row(kCarol).lastMessage, QStringLiteral("hello from carol"));
        // A newer message from the second peer moves her row above bob's.
        QVERIFY(receive(carol, QStringLiteral("carol again")));
        QTRY_COMPARE_WITH_TIMEOUT(listed(), (QStringList{kCarol, kBob}), kWait);
        // Her conversation is not open, so the message counts as one unread.
        QCOMPARE(chatsList()->item(0)->data(ChatsWindow::UnreadRole).toInt(), 1);
        QCOMPARE(chatsList()->item(0)->data(ChatsWindow::LastLineRole).toString(), QStringLiteral("carol again"));
    }

    void searchFindsAnOldMessageAndOpensItsConversationThere()
    {
        // The target line goes in first and 30 fillers follow, so it is far from the newest
        // entries.
        QVERIFY(receive(bob, QStringLiteral("the ferry leaves at nine")));
        for (int i = 0; i < 30; ++i)
            QVERIFY(receive(bob, QStringLiteral("filler %1").arg(i)));
        QVERIFY(restart());
        // One conversation, since every message came from bob.
        QTRY_COMPARE_WITH_TIMEOUT(chatsList()->count(), 1, kWait);

        // An upper-case query, so the match has to ignore case.
        page()->findChild<QLineEdit*>(QStringLiteral("search"))->setText(QStringLiteral("FERRY"));
        // A search hit is told apart from an ordinary conversation row by a non-empty
        // HistoryKeyRole.
        QTRY_VERIFY_WITH_TIMEOUT(chatsList()->count() == 1
                                     && !chatsList()->item(0)->data(ChatsWindow::HistoryKeyRole).toString().isEmpty(),
                                 kWait);
        QListWidgetItem* hit = chatsList()->item(0);
        QCOMPARE(hit->data(ChatsWindow::PeerRole).toString(), kBob);
        // Hits show as the peer's name, a colon and the matching text.
        QCOMPARE(hit->data(ChatsWindow::LastLineRole).toString(), kBob + QStringLiteral(": the ferry leaves at nine"));
        QVERIFY(hit->data(ChatsWindow::TimeRole).toDateTime().isValid());

        // No window is open yet, so the double click has to create one.
        QVERIFY(!window(kBob));
        emit chatsList()->itemDoubleClicked(hit);
        QTRY_VERIFY_WITH_TIMEOUT(window(kBob), kWait);
        ChatWindow* chat = window(kBob);
        QVERIFY(main()->isConversationVisible(chat));
        QListWidget* messages = messageList(chat);
        QVERIFY(messages->currentItem());
        QCOMPARE(messages->currentItem()->data(ChatWindow::TextRole).toString(),
                 QStringLiteral("the ferry leaves at nine"));
        // The matched line was the first one stored, so it is row 0 and the opened window makes it
        // current.
        QCOMPARE(messages->row(messages->currentItem()), 0);
    }

    void exportWritesTheHistoryOwnerOnly_data()
    {
        QTest::addColumn<bool>("writable");
        QTest::newRow("written") << true;
        // The path sits inside a folder that does not exist, so the write fails.
        QTest::newRow("missing folder") << false;
    }
    void exportWritesTheHistoryOwnerOnly()
    {
        QFETCH(bool, writable);
        QVERIFY(receive(bob, QStringLiteral("a line worth keeping")));
        // QTemporaryDir removes the folder and what was written when the test returns.
        QTemporaryDir folder;
        const QString path = folder.filePath(writable ? QStringLiteral("history.jsonl")
                                                      : QStringLiteral("gone/history.jsonl"));
        // The scripted dialogs answer the save dialog with this path.
        fixture->dialogs->answerFile(path);
        tool(QStringLiteral("⇩"))->click();
        // Exactly one save dialog is asked, whatever the outcome.
        QCOMPARE(fixture->dialogs->count(QStringLiteral("save")), 1);
        // A written export ends with an information dialog, a failed one with a warning.
        const QString outcome = writable ? QStringLiteral("information") : QStringLiteral("warning");
        QTRY_COMPARE_WITH_TIMEOUT(fixture->dialogs->count(outcome), 1, kWait);
        // The message names the path in the platform's native separators.
        QCOMPARE(fixture->dialogs->questions.last().text.contains(QDir::toNativeSeparators(path)), true);
        QFile file(path);
        QCOMPARE(file.exists(), writable);
        // A failed export leaves no file to inspect.
        if (!writable)
            return;
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bundle = file.readAll();
        // The bundle starts with a "#FILE " header line.
        QVERIFY(bundle.startsWith("#FILE "));
        QVERIFY(bundle.contains("a line worth keeping"));
        // No group or other read or write bits: a file with mode 0600 passes, while 0644 fails
        // because ReadGroup and ReadOther are set.
        QCOMPARE(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther
                                       | QFileDevice::WriteOther),
                 QFileDevice::Permissions());
    }

    void bookmarkSurvivesARestartIsPaintedAndFilters()
    {
        AppGraphFixture::Peer* carol = fixture->signOnPeer(kCarol);
        QVERIFY(carol);
        // Two messages from bob; only row 0 gets a bookmark.
        QVERIFY(receive(bob, QStringLiteral("keep this one")));
        QVERIFY(receive(bob, QStringLiteral("not this one")));
        // The second peer's conversation has no bookmark, so the filter has something to drop.
        QVERIFY(receive(carol, QStringLiteral("carol has no bookmark")));

        emit page()->openConversationRequested(kBob);
        ChatWindow* chat = window(kBob);
        QVERIFY(chat);
        // Both rows must be loaded before the baseline is painted.
        QTRY_COMPARE_WITH_TIMEOUT(rowCount(chat), std::optional(2), kWait);
        // The baseline count of mark-coloured pixels before any bookmark exists.
        const int unmarked = markPixels(messageList(chat)->viewport());
        chooseFromMessageMenu(chat, 0, QStringLiteral("Bookmark message"));
        // The row reports the bookmark as soon as the menu action runs.
        QCOMPARE(rowData(chat, 0, ChatWindow::BookmarkedRole), std::optional<QVariant>(true));

        QVERIFY(restart());
        QTRY_COMPARE_WITH_TIMEOUT(chatsList()->count(), 2, kWait);
        // With the filter on, only conversations holding a bookmark are listed; the second click
        // turns it off again.
        tool(QStringLiteral("★"))->click();
        QCOMPARE(listed(), QStringList{kBob});
        tool(QStringLiteral("★"))->click();
        QCOMPARE(chatsList()->count(), 2);

        emit page()->openConversationRequested(kBob);
        chat = window(kBob);
        QVERIFY(chat);
        QCOMPARE(rowData(chat, 0, ChatWindow::BookmarkedRole), std::optional<QVariant>(true));
        QCOMPARE(rowData(chat, 1, ChatWindow::BookmarkedRole), std::optional<QVariant>(false));
        // More mark-coloured pixels than the baseline show the bookmark is painted after the
        // restart.
        QTRY_VERIFY_WITH_TIMEOUT(markPixels(messageList(chat)->viewport()) > unmarked, kWait);

        // Searching with "★" finds only the marked message.
        main()->showSection(MainWindow::Chats);
        tool(QStringLiteral("★"))->click();
        page()->findChild<QLineEdit*>(QStringLiteral("search"))->setText(QStringLiteral("this one"));
        // Waits for a search hit rather than a conversation row, told apart by HistoryKeyRole.
        QTRY_VERIFY_WITH_TIMEOUT(chatsList()->count() == 1
                                     && !chatsList()->item(0)->data(ChatsWindow::HistoryKeyRole).toString().isEmpty(),
                                 kWait);
        QCOMPARE(chatsList()->item(0)->data(ChatsWindow::LastLineRole).toString(),
                 kBob + QStringLiteral(": keep this one"));
        // The hit carries the bookmark flag too.
        QCOMPARE(chatsList()->item(0)->data(ChatsWindow::BookmarkRole).toBool(), true);

        // Taking the mark away is kept as well.
        chooseFromMessageMenu(chat, 0, QStringLiteral("Remove bookmark"));
        // With the filter still on, clearing the search leaves nothing, since no bookmark remains.
        page()->findChild<QLineEdit*>(QStringLiteral("search"))->clear();
        QTRY_COMPARE_WITH_TIMEOUT(chatsList()->count(), 0, kWait);
        QVERIFY(restart());
        // After the restart the filter is turned on again, to check the removal was stored.
        tool(QStringLiteral("★"))->click();
        // A fixed wait, since the check is that nothing appears; a retrying compare would pass at
        // once.
        QTest::qWait(500);
        QCOMPARE(chatsList()->count(), 0);
    }

    void pinAndArchiveSurviveARestart()
    {
        AppGraphFixture::Peer* carol = fixture->signOnPeer(kCarol);
        QVERIFY(carol);
        QVERIFY(receive(bob, QStringLiteral("older")));
        // A pause so bob's message is strictly older.
        QTest::qWait(20);
        QVERIFY(receive(carol, QStringLiteral("newer")));
        // The second peer's message is newer, so she leads until flags change the order.
        QTRY_COMPARE_WITH_TIMEOUT(listed(), (QStringList{kCarol, kBob}), kWait);
        main()->chatsPage->markAllRead();
        // Flags bob's conversation with the first flag; the reordering here and the pinned check
        // after the restart show it pins.
        emit page()->conversationFlagsRequested(kBob, true, false);
        QCOMPARE(listed(), (QStringList{kBob, kCarol}));
        // The second flag archives her conversation, which drops it from the list.
        emit page()->conversationFlagsRequested(kCarol, false, true);
        QCOMPARE(listed(), QStringList{kBob});

        QVERIFY(restart());
        // After the restart the archived conversation is still hidden and the pinned one is still
        // listed.
        QTRY_COMPARE_WITH_TIMEOUT(listed(), QStringList{kBob}, kWait);
        QVERIFY(fixture->state.conversations.row(kBob).pinned);
        // The archive button lists archived conversations too, with the pinned one still first.
        tool(QStringLiteral("▣"))->click();
        QCOMPARE(listed(), (QStringList{kBob, kCarol}));
        QVERIFY(fixture->state.conversations.row(kCarol).archived);
    }
};

ORVEL_TEST_MAIN(TestChatsRouting)
#include "tst_chatsrouting.moc"
