#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

// One stored conversation line.
struct ChatHistoryEntry
{
    QDateTime timestamp; // stored in UTC, returned in local time
    QString peer;        // the other party, as the caller gave it
    QString sender;
    QString text;        // as shown: plain text or HTML
    bool outgoing = false;
    // Whether the message travelled end-to-end encrypted; unknown for lines
    // written before this was recorded. Stored as "sealed" only when known,
    // a member older readers skip.
    std::optional<bool> sealed;
    // Marked by the user. Kept beside the history files, not in their lines,
    // so marking never rewrites a conversation (and older builds read both).
    bool bookmarked = false;
};

Q_DECLARE_METATYPE(ChatHistoryEntry)

// One stored conversation as the conversations page lists it.
struct ChatHistoryConversation
{
    QString peer;
    ChatHistoryEntry last; // the newest readable line
    int bookmarks = 0;
    bool pinned = false;
    bool archived = false;
};

Q_DECLARE_METATYPE(ChatHistoryConversation)

// The local record of one-to-one conversations: one JSON Lines file per
// account and peer, named by digests so the folder listing reveals no names.
// No instance and no cache: every call opens the files it needs and the
// settings store for the current account.
class ChatHistory
{
    Q_DECLARE_TR_FUNCTIONS(ChatHistory)

public:
    ChatHistory() = delete;

    static void setCurrentAccount(const QString& account);
    static QString accountDirectory();
    static QString peerKey(const QString& peer);
    static QString historyPath(const QString& peer);

    static void append(const ChatHistoryEntry& entry);
    // The same into path, which historyPath(entry.peer) gave while
    // accountGeneration() had its current value: a conversation that stores
    // every message keeps its path instead of reading the settings store and
    // hashing names per line. False when the line could not be written.
    static bool appendTo(const QString& path, const ChatHistoryEntry& entry);
    // Changes whenever setCurrentAccount is called: paths from before name
    // the files of what may be another account.
    static quint64 accountGeneration();
    // Entries in file order; limit <= 0 means all, otherwise the last limit.
    static QList<ChatHistoryEntry> load(const QString& peer, int limit);
    // Entries of any peer containing text (ignoring case); limit >= 1 stops early.
    static QList<ChatHistoryEntry> search(const QString& text, int limit);

    // Every conversation of the current account with its newest line, newest
    // first. Reads only the end of each file.
    static QList<ChatHistoryConversation> conversations();

    // What names one stored line for its bookmark: its time, direction and
    // text, as the line was first written.
    static QString bookmarkKey(const QDateTime& timestamp, bool outgoing, const QString& text);
    static void setBookmarked(const QString& peer, const QString& key, bool bookmarked);
    // The bookmarked entries of every peer, in file order per peer.
    static QList<ChatHistoryEntry> bookmarkedEntries();
    // How the user keeps a conversation in the list: on top, or out of sight.
    static void setConversationFlags(const QString& peer, bool pinned, bool archived);

    // "#FILE <name>" headers followed by each file's lines.
    static QByteArray exportAll();
    // Writes exportAll() to path, owner-only, all or nothing. False with the
    // reason in error when it could not.
    static bool exportTo(const QString& path, QString* error);
    static bool importAll(const QByteArray& data, QString* error);
    // Number of history files deleted.
    static int clearAll();

private:
    static QList<ChatHistoryEntry> searchFiles(const QString& text, int limit);
};
