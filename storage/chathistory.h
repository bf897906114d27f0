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
};

Q_DECLARE_METATYPE(ChatHistoryEntry)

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
    // Entries in file order; limit <= 0 means all, otherwise the last limit.
    static QList<ChatHistoryEntry> load(const QString& peer, int limit);
    // Entries of any peer containing text (ignoring case); limit >= 1 stops early.
    static QList<ChatHistoryEntry> search(const QString& text, int limit);

    // "#FILE <name>" headers followed by each file's lines.
    static QByteArray exportAll();
    static bool importAll(const QByteArray& data, QString* error);
    // Number of history files deleted.
    static int clearAll();
};
