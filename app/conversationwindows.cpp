/*
 * Keeps four maps under PeerKey::of of the peer name: guarded window pointers, Chats rows, peers
 * wanting encryption, and held read-receipt ids. Rows appear lazily through ensureRow, held ids
 * collect through holdRead and leave in one batch through takeHeldReads, and clear empties
 * everything and deletes the live windows.
 */
#include "app/conversationwindows.h"

#include "oscar/peerkey.h"
#include "ui/chatwindow.h"

ChatWindow* ConversationWindows::find(const QString& peer) const
{
    // A missing key and a closed window both give a null QPointer, so both return null.
    return m_windows.value(PeerKey::of(peer)).data();
}

void ConversationWindows::add(const QString& peer, ChatWindow* window)
{
    // Replaces any entry under the same key, including a dead pointer left by a closed window.
    m_windows.insert(PeerKey::of(peer), window);
}

QList<ChatWindow*> ConversationWindows::windows() const
{
    QList<ChatWindow*> live;
    // Closed windows keep their entries in the map, so their null pointers are skipped here.
    for (const QPointer<ChatWindow>& window : m_windows)
        if (window)
            live.append(window.data());
    return live;
}

ChatsWindow::Conversation ConversationWindows::row(const QString& peer) const
{
    return m_rows.value(PeerKey::of(peer));
}

bool ConversationWindows::hasRow(const QString& peer) const
{
    return m_rows.contains(PeerKey::of(peer));
}

ChatsWindow::Conversation& ConversationWindows::ensureRow(const QString& peer)
{
    const QString key = PeerKey::of(peer);
    auto it = m_rows.find(key);
    if (it == m_rows.end()) {
        ChatsWindow::Conversation fresh;
        fresh.peer = peer;
        fresh.displayName = peer;
        // The first caller's spelling becomes the row's peer and display name.
        it = m_rows.insert(key, fresh);
    }
    return it.value();
}

ChatsWindow::Conversation* ConversationWindows::findRow(const QString& peer)
{
    const auto it = m_rows.find(PeerKey::of(peer));
    return it == m_rows.end() ? nullptr : &it.value();
}

bool ConversationWindows::markRead(const QString& peer)
{
    ChatsWindow::Conversation* found = findRow(peer);
    // A missing row and a row already at 0 both give false, so callers learn whether anything
    // changed.
    if (!found || found->unread == 0)
        return false;
    found->unread = 0;
    return true;
}

void ConversationWindows::markAllRead()
{
    for (ChatsWindow::Conversation& row : m_rows)
        row.unread = 0;
}

int ConversationWindows::unreadTotal() const
{
    int total = 0;
    for (const ChatsWindow::Conversation& row : m_rows)
        total += row.unread;
    return total;
}

bool ConversationWindows::wantsEncryption(const QString& peer) const
{
    return m_encryptionWished.contains(PeerKey::of(peer));
}

void ConversationWindows::setWantsEncryption(const QString& peer, bool wanted)
{
    if (wanted)
        m_encryptionWished.insert(PeerKey::of(peer));
    else
        m_encryptionWished.remove(PeerKey::of(peer));
}

void ConversationWindows::holdRead(const QString& peer, const QString& messageId)
{
    // operator[] makes the list on first use; ids pile up in arrival order, repeats included.
    m_heldReads[PeerKey::of(peer)].append(messageId);
}

QStringList ConversationWindows::takeHeldReads(const QString& peer)
{
    // take removes the entry, so each held id is returned once; an unknown peer gives an empty
    // list.
    return m_heldReads.take(PeerKey::of(peer));
}

void ConversationWindows::clear()
{
    // Taken out first: a window going away may make its handlers look here.
    const QMap<QString, QPointer<ChatWindow>> windows = std::exchange(m_windows, {});
    // Deleting a null pointer does nothing, so windows already closed are skipped.
    for (const QPointer<ChatWindow>& window : windows)
        delete window.data();
    m_rows.clear();
    m_encryptionWished.clear();
    m_heldReads.clear();
}
