#include "support/testenvironment.h"
#include "ui/chatswindow.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalSpy>
#include <QToolButton>

using Conversation = ChatsWindow::Conversation;

namespace {

Conversation conversation(const QString& peer, int unread, const QString& last = QString(), bool archived = false,
                          bool pinned = false)
{
    return Conversation{peer, peer, last, false, unread, pinned, archived};
}

QStringList rows(ChatsWindow& w)
{
    QStringList texts;
    auto* list = w.findChild<QListWidget*>();
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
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
    void sortsByPinnedUnreadAndName_data()
    {
        QTest::addColumn<bool>("unreadFirst");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("unread first") << true << QStringList{"pinned", "zed", "amy", "Bea", "carl"};
        QTest::newRow("alphabetical") << false << QStringList{"pinned", "amy", "Bea", "carl", "zed"};
    }
    void sortsByPinnedUnreadAndName()
    {
        QFETCH(bool, unreadFirst);
        QFETCH(QStringList, expected);
        ChatsWindow w;
        w.upsertConversation(conversation(QStringLiteral("carl"), 0));
        w.upsertConversation(conversation(QStringLiteral("zed"), 3));
        w.upsertConversation(conversation(QStringLiteral("Bea"), 1));
        w.upsertConversation(conversation(QStringLiteral("amy"), 1));
        w.upsertConversation(conversation(QStringLiteral("pinned"), 0, {}, false, true));
        if (!unreadFirst)
            tool(w, QStringLiteral("●"))->click();
        QCOMPARE(peers(w), expected);
    }

    void showsNameUnreadAndStartOfLastMessage()
    {
        ChatsWindow w;
        const QString longMessage = QString(130, QLatin1Char('a')) + QString(70, QLatin1Char('b'));
        w.upsertConversation(conversation(QStringLiteral("Ann"), 2, longMessage));
        Conversation noName = conversation(QStringLiteral("bob"), 0, QStringLiteral("hi"));
        noName.displayName.clear();
        w.upsertConversation(noName);
        QCOMPARE(rows(w), (QStringList{"Ann  [2]\n" + QString(70, QLatin1Char('a')), "bob\nhi"}));
        QCOMPARE(w.findChild<QListWidget*>()->item(0)->sizeHint().height(), 62);
    }

    void filtersOnLastMessageAndArchive()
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
        auto* search = w.findChild<QLineEdit*>(QStringLiteral("search"));
        search->setText(QStringLiteral("  HARBOUR "));
        QCOMPARE(peers(w), QStringList{"Ann"});
        // A newer message replaces the searchable text.
        w.upsertConversation(conversation(QStringLiteral("Ann"), 0, QStringLiteral("new topic")));
        QCOMPARE(peers(w), QStringList());
        QVERIFY(emptyShown(w));
    }

    void marksReadWithoutTouchingTheRoutingCounts()
    {
        ChatsWindow w;
        w.upsertConversation(conversation(QStringLiteral("Ann"), 2));
        w.setUnread(QStringLiteral("nobody"), 5);
        tool(w, QStringLiteral("✓"))->click();
        QCOMPARE(rows(w), QStringList{"Ann\n"});
        w.setUnread(QStringLiteral("A N N"), 4);
        QCOMPARE(rows(w), QStringList{"Ann  [4]\n"});
        w.markAllRead();
        w.upsertConversation(conversation(QStringLiteral("Ann"), 3));
        QCOMPARE(rows(w), QStringList{"Ann  [3]\n"});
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
