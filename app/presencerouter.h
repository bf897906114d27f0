#pragma once

#include "app/routinggroup.h"
#include "oscar/oscartypes.h"
#include "ui/buddylistwindow.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

// Follows the buddy list and presence the server reports for the session.
// What it keeps is the current session's only: the reports, which may come
// before the list that names the buddy, and whether the burst of reports
// after a sign-on still runs (those update the list and the figures but make
// no sound and no notification).
class PresenceRouter : public RoutingGroup
{
    Q_OBJECT

public:
    PresenceRouter(AppGraph& graph, RoutingState& state);

    // Also the group stored on the server: a name, not a text of this program.
    static QString defaultGroup() { return QStringLiteral("Buddies"); }

    // The reports after a sign-on still arrive as the burst.
    bool inBurst() const { return m_burst; }

    // The page's row of a listed buddy, with what the reports said.
    BuddyListWindow::Buddy row(const BuddyEntry& entry) const;

    void loadBuddyList(const QList<BuddyEntry>& buddies);
    void applyPresence(const QString& screenName, bool online, bool away, int idleMinutes);
    void addBuddy(const BuddyEntry& buddy);
    void removeBuddy(const QString& screenName);
    void followGroups(const QList<BuddyGroup>& groups);
    void showProfileReply(const BuddyProfile& profile);

    // Every sign-on starts a new session: what the server reports now is the
    // truth, and the first reports are the burst.
    void signedOn();
    // Without a session nobody's presence is known: no buddy stays green, and
    // the online figure says it is unknown rather than keeping the last one.
    void sessionEnded();

private:
    void reportBuddyFigures();
    // Every conversation's header says what is known of the peer now.
    void showPresenceInConversations();
    // A report or the list arrived during the burst: it lasts until the
    // reports pause, or at the latest until the cap.
    void extendBurst();

    struct Report
    {
        bool online = false;
        bool away = false;
        int idleMinutes = 0;
    };
    QHash<QString, Report> m_reports; // by peer key
    bool m_burst = false;
    QTimer m_burstEnd;
    QElapsedTimer m_burstClock;
};
