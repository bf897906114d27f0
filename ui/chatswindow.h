#pragma once

#include "storage/chathistory.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QSet>
#include <QWidget>

class QLabel;
class QLineEdit;
class QListWidget;
class QTimer;
class QToolButton;

// The "Chats" section: one row per conversation, those of earlier runs
// included; with a search text, the stored messages that hold it.
class ChatsWindow : public QWidget
{
    Q_OBJECT
public:
    struct Conversation
    {
        QString peer;
        QString displayName;
        QString lastMessage;
        bool marked = false;
        int unread = 0;
        bool pinned = false;
        bool archived = false;
        // When the last line was written; rows without one sort last.
        QDateTime lastTime;
    };

    // Data of the list's rows, conversations and message hits alike.
    enum RowRole {
        PeerRole = Qt::UserRole,
        NameRole,      // plain text
        LastLineRole,  // plain text
        TimeRole,      // QDateTime of the last line or of the hit
        UnreadRole,    // int
        HistoryKeyRole, // message hits: ChatHistory::bookmarkKey of the line
        BookmarkRole,  // bool: a bookmarked message hit
        PinnedRole,    // bool
        ArchivedRole,  // bool
    };

    explicit ChatsWindow(QWidget* parent = nullptr);

    void upsertConversation(const ChatsWindow::Conversation& row);
    // Many rows with one rebuild (the list read back from the history).
    void upsertConversations(const QList<ChatsWindow::Conversation>& rows);
    void setUnread(const QString& peer, int count);
    void markAllRead();
    // Another account signs in: none of these rows is theirs.
    void removeAllConversations();
    // The peers whose conversations hold bookmarked messages; "★" shows only those.
    void setBookmarkedPeers(const QStringList& peers);
    // The answer to messageSearchRequested; ignored unless it answers the
    // search on screen now.
    void showMessageHits(const QString& query, bool bookmarkedOnly, const QList<ChatHistoryEntry>& hits);
    static QString keyFor(const QString& peer);
    // The time of a row as the list shows it: the time of day for today,
    // otherwise the date, in the locale's short format.
    static QString timeText(const QDateTime& time, const QDateTime& now);
    void rebuild();

signals:
    void openConversationRequested(const QString& peer);
    // A message hit: the conversation, at that stored line.
    void openMessageRequested(const QString& peer, const QString& historyKey);
    // The stored messages holding query (only bookmarked ones when asked);
    // the answer comes back through showMessageHits.
    void messageSearchRequested(const QString& query, bool bookmarkedOnly);
    void exportHistoryRequested();
    // "Mark all read" cleared every row's count.
    void allMarkedRead();
    // The user pinned, unpinned, archived or restored a conversation; the
    // routing keeps the row and hands it back.
    void conversationFlagsRequested(const QString& peer, bool pinned, bool archived);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeEmptyState();
    void onSearchChanged();
    void requestSearch();
    void showRowMenu(const QPoint& pos);
    void buildConversationRows();
    void buildHitRows();
    bool searching() const;

    QMap<QString, Conversation> m_rows;
    QSet<QString> m_bookmarked;
    bool m_showArchived = false;
    bool m_unreadFirst = true;
    bool m_bookmarkedOnly = false;
    // The search on screen: what was asked, and its answer once it came.
    QString m_hitQuery;
    bool m_hitBookmarkedOnly = false;
    bool m_hitsArrived = false;
    QList<ChatHistoryEntry> m_hits;
    QLineEdit* m_search = nullptr;
    QTimer* m_searchDelay = nullptr;
    QListWidget* m_list = nullptr;
    QLabel* m_empty = nullptr;
};

Q_DECLARE_METATYPE(ChatsWindow::Conversation)
