#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

// Request ids and the screen names they were about, for answers that carry
// only the id (an error refusing a message, a failed profile query). Bounded:
// the oldest are forgotten first.
class RequestNames
{
public:
    static constexpr int Limit = 64;

    void remember(quint32 requestId, const QString& screenName);
    // The name remembered for the id, forgotten now; empty when the request is
    // not (or no longer) known.
    QString take(quint32 requestId);
    void clear() { m_requests.clear(); }

private:
    QList<std::pair<quint32, QString>> m_requests;
};

// What the session remembers of the instant messages it sent: whom each
// request was for, which ones wait for the rate limit, the typing status each
// peer last got and the warning under way. Request ids start again with every
// connection, so a new one starts from nothing (clear).
class MessageTracker
{
public:
    // A message the connection holds back for the rate limit.
    struct Held
    {
        QString screenName;
        QByteArray cookie;
        // The user has been told it is late.
        bool announced = false;
        // The user's own message, not an encryption or extension frame: only
        // those have a send status.
        bool userMessage = true;
    };

    void clear();

    void sent(quint32 requestId, const QString& screenName) { m_sends.remember(requestId, screenName); }
    // The peer of the message this answer (error or acknowledgement) is about.
    QString answered(quint32 requestId) { return m_sends.take(requestId); }

    void hold(quint32 requestId, const Held& held) { m_held.insert(requestId, held); }
    // Marks a held message as announced late; false when it is not held or
    // was announced already.
    bool announce(quint32 requestId, QString* screenName);
    // The held message, now gone out.
    std::optional<Held> release(quint32 requestId);
    // Every held message, oldest first, forgotten with its request: the
    // connection that held them is gone.
    QList<std::pair<quint32, Held>> abandonHeld();

    // Whether the typing status is news to the peer (peer key); remembered.
    bool typingChanged(const QString& peerKey, int status);

    void warningSent(quint32 requestId, const QString& target);
    // The target of the warning under way when this error answers it; empty
    // (and nothing forgotten) otherwise.
    QString warningRefused(quint32 requestId);
    // The target of the warning under way, forgotten now.
    QString warningAnswered();

private:
    RequestNames m_sends;
    QHash<quint32, Held> m_held;
    QHash<QString, int> m_typingSent;
    QString m_warningTarget;
    quint32 m_warningRequest = 0;
};
