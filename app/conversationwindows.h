#pragma once

#include "ui/chatswindow.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

class ChatWindow;

// The conversations of the signed-in account: one window per peer, the Chats
// page's rows, and what the user asked of each conversation (encryption, read
// receipts waiting for the conversation to be seen). Peers meet by their peer
// key, so every spelling of a name reaches the same conversation. Windows are
// children of the main window; this keeps guarded pointers to them.
class ConversationWindows
{
public:
    // The peer's live window, or null.
    ChatWindow* find(const QString& peer) const;
    // A new window for the peer, who had none.
    void add(const QString& peer, ChatWindow* window);
    // Every live window, in peer-key order.
    QList<ChatWindow*> windows() const;
    int windowCount() const { return int(windows().size()); }
    // The peer keys of the windows, live or not.
    QStringList peers() const { return m_windows.keys(); }

    // The peer's Chats row, or an empty row with no peer when there is none.
    ChatsWindow::Conversation row(const QString& peer) const;
    bool hasRow(const QString& peer) const;
    int rowCount() const { return int(m_rows.size()); }
    const QMap<QString, ChatsWindow::Conversation>& rows() const { return m_rows; }
    // The peer's row, made (for that spelling) when missing.
    ChatsWindow::Conversation& ensureRow(const QString& peer);
    // The peer's row, or null.
    ChatsWindow::Conversation* findRow(const QString& peer);
    // The peer's unread count goes to 0; false when it was 0 already.
    bool markRead(const QString& peer);
    void markAllRead();
    // Every unread message of every row.
    int unreadTotal() const;

    // The user wants the conversation encrypted, until they clear it.
    bool wantsEncryption(const QString& peer) const;
    void setWantsEncryption(const QString& peer, bool wanted);
    // Identifiers of sealed messages whose read receipt waits until the user
    // has the conversation on screen.
    void holdRead(const QString& peer, const QString& messageId);
    QStringList takeHeldReads(const QString& peer);
    // Receipts turned off: none of the held ones goes out any more.
    void dropHeldReads() { m_heldReads.clear(); }

    // Another account, or none: every window closes (with its draft) and
    // nothing of the conversations stays.
    void clear();

private:
    QMap<QString, QPointer<ChatWindow>> m_windows;  // by peer key
    QMap<QString, ChatsWindow::Conversation> m_rows; // by peer key
    QSet<QString> m_encryptionWished;                // peer keys
    QMap<QString, QStringList> m_heldReads;          // by peer key
};
