#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class EncryptionManager;

// Joins two encryption managers in one process as if their messages went
// through a server: whatever one sends reaches the other's processIncoming on
// the next turn of the event loop. Every message is recorded; a filter can
// hold messages back, and tests can inject their own.
class EncryptionLoopback : public QObject
{
    Q_OBJECT
public:
    struct Wire {
        QString from;
        QString to;
        QString text;
    };
    struct Received {
        QString to;
        QString from;
        QString plain;
        bool consumed = false;
        bool decrypted = false;
    };

    EncryptionLoopback(EncryptionManager* a, const QString& aName, EncryptionManager* b, const QString& bName,
                       QObject* parent = nullptr);

    // Return false to keep a message from being delivered (it is still
    // recorded in sent()).
    void setFilter(std::function<bool(const Wire&)> filter);
    void setOnline(const QString& name, bool online);

    // Delivers a text to `to` as if `from` had sent it, on the next event-loop turn.
    void inject(const QString& from, const QString& to, const QString& text);
    // Delivers immediately and returns what the receiver made of it.
    Received deliverNow(const QString& from, const QString& to, const QString& text);

    const QList<Wire>& sent() const { return m_sent; }
    const QList<Received>& received() const { return m_received; }
    // Messages of a control type ("HELLO2", "MSG2", ...) sent by `from`.
    QList<Wire> sentOfType(const QString& from, const QString& type) const;
    void clearLog();

private:
    struct Party {
        QString name;
        EncryptionManager* manager = nullptr;
        bool online = true;
    };
    Party* party(const QString& name);

    Party m_a;
    Party m_b;
    std::function<bool(const Wire&)> m_filter;
    QList<Wire> m_sent;
    QList<Received> m_received;
};
