#include "app/presencerouter.h"

#include "app/appgraph.h"
#include "app/conversationrouting.h"
#include "app/desktopnotifier.h"
#include "app/orvelsoundmanager.h"
#include "app/routingstate.h"
#include "crypto/encryptionmanager.h"
#include "oscar/basichtml.h"
#include "oscar/oscarclient.h"
#include "oscar/peerkey.h"
#include "oscar/settingskeys.h"
#include "ui/chatwindow.h"
#include "ui/mainwindow.h"
#include "ui/profilepage.h"

#include <QCoreApplication>
#include <QSettings>

#include <optional>

namespace {

// The translation context of this file's texts.
struct Texts
{
    Q_DECLARE_TR_FUNCTIONS(PresenceRouting)
};

// The burst after sign-on is over once the reports pause this long, or at
// the latest after the cap (a big list of busy buddies never pauses).
constexpr int burstQuietMs = 2000;
constexpr int burstCapMs = 10000;

QStringList groupNames(const QList<BuddyGroup>& groups)
{
    QStringList names;
    for (const BuddyGroup& group : groups)
        if (!group.name.isEmpty() && !names.contains(group.name))
            names << group.name;
    return names;
}

void notifyPresence(AppGraph& graph, const RoutingState& state, const QString& screenName, bool online)
{
    if (!SettingsKeys::presenceNotifications.read(QSettings()).toBool() || graph.mainWindow->isActiveWindow())
        return;
    const QString name = ConversationRouting::displayName(state, screenName);
    graph.notifier->notify(QStringLiteral("Orvel Dora"),
                           online ? Texts::tr("%1 signed on").arg(name) : Texts::tr("%1 signed off").arg(name),
                           NotificationTarget::conversation(screenName));
}

} // namespace

PresenceRouter::PresenceRouter(AppGraph& graph, RoutingState& state)
    : RoutingGroup(graph, state)
{
    m_burstEnd.setSingleShot(true);
    m_burstEnd.setInterval(burstQuietMs);
    connect(&m_burstEnd, &QTimer::timeout, this, [this] { m_burst = false; });
}

BuddyListWindow::Buddy PresenceRouter::row(const BuddyEntry& entry) const
{
    BuddyListWindow::Buddy buddy;
    buddy.screenName = entry.screenName;
    buddy.alias = entry.alias;
    buddy.group = entry.groupName.isEmpty() ? defaultGroup() : entry.groupName;
    buddy.online = entry.online;
    buddy.away = entry.away;
    buddy.idleMinutes = entry.idleMinutes;
    // Reports may come before the list that names the buddy.
    const auto report = m_reports.constFind(PeerKey::of(entry.screenName));
    if (report != m_reports.cend()) {
        buddy.online = report->online;
        buddy.away = report->away;
        buddy.idleMinutes = report->idleMinutes;
    }
    return buddy;
}

void PresenceRouter::reportBuddyFigures()
{
    m_state.figures->setBuddies(m_state.roster.total(), m_state.roster.onlineCount());
}

void PresenceRouter::showPresenceInConversations()
{
    for (ChatWindow* window : m_state.conversations.windows())
        window->setPeerOnline(m_state.roster.online(window->peer()));
}

void PresenceRouter::extendBurst()
{
    if (!m_burst)
        return;
    if (m_burstClock.elapsed() < burstCapMs)
        m_burstEnd.start();
    else
        m_burst = false;
}

void PresenceRouter::applyPresence(const QString& screenName, bool online, bool away, int idleMinutes)
{
    MainWindow* main = m_graph.mainWindow.get();
    main->buddyListPage->updatePresence(screenName, online, away, idleMinutes);
    const QString key = PeerKey::of(screenName);
    m_reports.insert(key, {online, away, idleMinutes});

    extendBurst();
    const std::optional<bool> known = m_state.roster.online(screenName);
    const bool changed = known && *known != online;
    if (changed && !m_burst) {
        if (online)
            OrvelSoundManager::playBuddyOnline();
        else
            OrvelSoundManager::playBuddyOffline();
        notifyPresence(m_graph, m_state, screenName, online);
    }
    m_state.roster.setPresence(screenName, online, away, idleMinutes);
    reportBuddyFigures();
    if (ChatWindow* window = m_state.conversations.find(key))
        window->setPeerOnline(online);
}

void PresenceRouter::loadBuddyList(const QList<BuddyEntry>& buddies)
{
    // Reports may come before the list that names the buddy: the list
    // starts from what they said.
    QList<BuddyEntry> entries = buddies;
    QList<BuddyListWindow::Buddy> rows;
    rows.reserve(buddies.size());
    for (BuddyEntry& entry : entries) {
        rows.append(row(entry));
        entry.online = rows.last().online;
        entry.away = rows.last().away;
        entry.idleMinutes = rows.last().idleMinutes;
    }
    m_state.roster.replace(entries);
    BuddyListWindow* page = m_graph.mainWindow->buddyListPage;
    page->setBuddies(rows);
    page->setSynced(true);
    page->setGroups(groupNames(m_graph.oscarClient->buddyGroups()));
    page->setBlockedNames(m_graph.oscarClient->blockedScreenNames());
    page->setVerifiedNames(m_graph.encryption->verifiedPeers());
    extendBurst();
    reportBuddyFigures();
    showPresenceInConversations();
    ConversationRouting::refreshDisplayNames(m_graph, m_state);
}

void PresenceRouter::addBuddy(const BuddyEntry& buddy)
{
    const BuddyEntry entry = m_state.roster.add(buddy);
    m_graph.mainWindow->buddyListPage->addOrUpdateBuddy(row(entry));
    reportBuddyFigures();
}

void PresenceRouter::removeBuddy(const QString& screenName)
{
    // A buddy no longer listed is no longer reported; keeping a stale online
    // flag would count them online for the rest of the session.
    m_state.roster.remove(screenName);
    m_graph.mainWindow->buddyListPage->removeBuddyByScreenName(screenName);
    reportBuddyFigures();
    showPresenceInConversations();
}

// Group renames arrive as a new list of groups; the buddies follow by id.
void PresenceRouter::followGroups(const QList<BuddyGroup>& groups)
{
    BuddyListWindow* page = m_graph.mainWindow->buddyListPage;
    page->setGroups(groupNames(groups));
    for (const BuddyGroup& group : groups)
        for (const BuddyEntry& entry : m_state.roster.renameGroup(group.groupId, group.name))
            page->addOrUpdateBuddy(row(entry));
}

void PresenceRouter::showProfileReply(const BuddyProfile& profile)
{
    // The away text of a buddy's row comes from the same reply.
    if (const BuddyEntry* entry = m_state.roster.find(profile.screenName)) {
        BuddyListWindow::Buddy buddy = row(*entry);
        buddy.awayMessage = profile.away ? BasicHtml::plainText(profile.awayMessage) : QString();
        m_graph.mainWindow->buddyListPage->addOrUpdateBuddy(buddy);
    }
    // A late reply for someone asked for earlier must not replace the person
    // the page is now waiting for.
    if (!m_state.profilePage
        || PeerKey::of(m_state.profilePage->shownScreenName()) != PeerKey::of(profile.screenName))
        return;
    m_state.profilePage->setProfile(profile);
    m_graph.mainWindow->showProfile(m_state.profilePage);
}

void PresenceRouter::signedOn()
{
    m_reports.clear();
    m_state.roster.startSession();
    m_burst = true;
    m_burstClock.start();
    m_burstEnd.start();
    reportBuddyFigures();
    // Nobody's presence is known until the server reports it, and it never
    // reports people who are not on the list: their headers say nothing
    // rather than the "Offline" of the connection that was lost.
    showPresenceInConversations();
}

void PresenceRouter::sessionEnded()
{
    m_reports.clear();
    m_burst = false;
    m_burstEnd.stop();
    BuddyListWindow* buddies = m_graph.mainWindow->buddyListPage;
    for (const QString& screenName : m_state.roster.endSession())
        buddies->updatePresence(screenName, false, false, 0);
    // The list is the server's; without a session it may have changed there.
    buddies->setSynced(false);
    reportBuddyFigures();
}
