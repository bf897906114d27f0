#pragma once

#include <QMap>
#include <QMetaType>
#include <QSet>
#include <QWidget>

class QLabel;
class QLineEdit;
class QListWidget;
class QToolButton;

// The "Chats" section: one row per conversation of this session.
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
    };

    explicit ChatsWindow(QWidget* parent = nullptr);

    void upsertConversation(const ChatsWindow::Conversation& row);
    void setUnread(const QString& peer, int count);
    void markAllRead();
    // The peers whose conversations hold bookmarked messages; "★" shows only those.
    void setBookmarkedPeers(const QStringList& peers);
    static QString keyFor(const QString& peer);
    void rebuild();

signals:
    void openConversationRequested(const QString& peer);
    void exportHistoryRequested();
    // "Mark all read" cleared every row's count.
    void allMarkedRead();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeEmptyState();

    QMap<QString, Conversation> m_rows;
    QSet<QString> m_bookmarked;
    bool m_showArchived = false;
    bool m_unreadFirst = true;
    bool m_bookmarkedOnly = false;
    QLineEdit* m_search = nullptr;
    QListWidget* m_list = nullptr;
    QLabel* m_empty = nullptr;
};

Q_DECLARE_METATYPE(ChatsWindow::Conversation)
