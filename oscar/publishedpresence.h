#pragma once

#include "oscar/oscartypes.h"
#include "oscar/snacs.h"

#include <QByteArray>
#include <QList>
#include <QString>

// What the user has published on one account: profile, away message, idle
// time and buddy icon. Servers forget all of it with the session, so every
// sign-on publishes it again, or a reconnect would show the user available
// to everyone. Gives the SNACs each change takes; sending is the caller's.
class PublishedPresence
{
public:
    struct Request
    {
        SnacId snac;
        QByteArray data;
    };
    using Requests = QList<Request>;

    // What was published belongs to one account (peer key); another account
    // starts from nothing, the same one keeps it.
    void useAccount(const QString& account);

    Requests setProfile(const QString& profile);
    // A blank message is the user asking to be available: servers mark the
    // user away for any text at all, blanks included, so it goes out empty.
    Requests setAway(const QString& message);
    Requests setIdleMinutes(int minutes, qint64 nowMs);
    void setIcon(const BuddyIconRef& icon);
    // Everything remembered, for the sign-on burst; the idle time counts on
    // from when it was set, as it did while the connection was down.
    Requests republish(qint64 nowMs) const;

    bool hasProfile() const { return m_hasProfile; }
    QString profile() const { return m_profile; }
    QString awayMessage() const { return m_awayMessage; }
    int idleMinutes() const { return m_idleMinutes; }

private:
    QString m_account;
    bool m_hasProfile = false;
    QString m_profile;
    QString m_awayMessage;
    int m_idleMinutes = 0;
    qint64 m_idleSetAtMs = 0;
    BuddyIconRef m_icon;
};
