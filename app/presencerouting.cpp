#include "app/appgraph.h"
#include "app/conversationrouting.h"
#include "app/desktopnotifier.h"
#include "app/dialogs.h"
#include "app/orvelsoundmanager.h"
#include "app/routing.h"
#include "app/routingstate.h"
#include "crypto/encryptionmanager.h"
#include "oscar/basichtml.h"
#include "oscar/oscarclient.h"
#include "ui/addbuddydialog.h"
#include "ui/buddylistwindow.h"
#include "ui/chatwindow.h"
#include "ui/dashboardpage.h"
#include "ui/infopage.h"
#include "ui/mainwindow.h"
#include "ui/profilepage.h"
#include "ui/settingspage.h"
#include "oscar/settingskeys.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QSettings>
#include <QTimer>

#include <memory>
#include <optional>

namespace {

// The translation context of this file's texts.
struct Texts
{
    Q_DECLARE_TR_FUNCTIONS(PresenceRouting)
};

// Also the group stored on the server: a name, not a text of this program.
const QString defaultGroup = QStringLiteral("Buddies");
// The burst after sign-on is over once the reports pause this long, or at
// the latest after the cap (a big list of busy buddies never pauses).
constexpr int burstQuietMs = 2000;
constexpr int burstCapMs = 10000;

struct PresenceReport
{
    bool online = false;
    bool away = false;
    int idleMinutes = 0;
};

// What the presence handlers keep for the current session only.
struct PresenceSession
{
    QHash<QString, PresenceReport> reports; // by peer key
    QTimer burstEnd;
    QElapsedTimer burstClock;
};

BuddyListWindow::Buddy toPageBuddy(const BuddyEntry& entry, const PresenceSession& session)
{
    BuddyListWindow::Buddy buddy;
    buddy.screenName = entry.screenName;
    buddy.alias = entry.alias;
    buddy.group = entry.groupName.isEmpty() ? defaultGroup : entry.groupName;
    buddy.online = entry.online;
    buddy.away = entry.away;
    buddy.idleMinutes = entry.idleMinutes;
    // Reports may come before the list that names the buddy.
    const auto report = session.reports.constFind(PeerKey::of(entry.screenName));
    if (report != session.reports.cend()) {
        buddy.online = report->online;
        buddy.away = report->away;
        buddy.idleMinutes = report->idleMinutes;
    }
    return buddy;
}

void reportBuddyFigures(AppGraph&, RoutingState& state)
{
    state.figures->setBuddies(state.roster.total(), state.roster.onlineCount());
}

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

void applyPresence(AppGraph& graph, RoutingState& state, PresenceSession& session, const QString& screenName,
                   bool online, bool away, int idleMinutes)
{
    MainWindow* main = graph.mainWindow.get();
    main->buddyListPage->updatePresence(screenName, online, away, idleMinutes);
    const QString key = PeerKey::of(screenName);
    session.reports.insert(key, {online, away, idleMinutes});

    if (state.presenceBurst) {
        if (session.burstClock.elapsed() < burstCapMs)
            session.burstEnd.start();
        else
            state.presenceBurst = false;
    }
    const std::optional<bool> known = state.roster.online(screenName);
    const bool changed = known && *known != online;
    if (changed && !state.presenceBurst) {
        if (online)
            OrvelSoundManager::playBuddyOnline();
        else
            OrvelSoundManager::playBuddyOffline();
        notifyPresence(graph, state, screenName, online);
    }
    state.roster.setPresence(screenName, online, away, idleMinutes);
    reportBuddyFigures(graph, state);
    if (ChatWindow* window = state.conversations.find(key))
        window->setPeerOnline(online);
}

void loadBuddyList(AppGraph& graph, RoutingState& state, PresenceSession& session, const QList<BuddyEntry>& buddies)
{
    // Reports may come before the list that names the buddy: the list
    // starts from what they said.
    QList<BuddyEntry> entries = buddies;
    QList<BuddyListWindow::Buddy> rows;
    rows.reserve(buddies.size());
    for (BuddyEntry& entry : entries) {
        rows.append(toPageBuddy(entry, session));
        entry.online = rows.last().online;
        entry.away = rows.last().away;
        entry.idleMinutes = rows.last().idleMinutes;
    }
    state.roster.replace(entries);
    BuddyListWindow* page = graph.mainWindow->buddyListPage;
    page->setBuddies(rows);
    page->setSynced(true);
    page->setGroups(groupNames(graph.oscarClient->buddyGroups()));
    page->setBlockedNames(graph.oscarClient->blockedScreenNames());
    page->setVerifiedNames(graph.encryption->verifiedPeers());
    if (state.presenceBurst && session.burstClock.elapsed() < burstCapMs)
        session.burstEnd.start();
    reportBuddyFigures(graph, state);
    ConversationRouting::refreshDisplayNames(graph, state);
}

void addBuddyEntry(AppGraph& graph, RoutingState& state, PresenceSession& session, const BuddyEntry& buddy)
{
    const BuddyEntry entry = state.roster.add(buddy);
    graph.mainWindow->buddyListPage->addOrUpdateBuddy(toPageBuddy(entry, session));
    reportBuddyFigures(graph, state);
}

void removeBuddyEntry(AppGraph& graph, RoutingState& state, const QString& screenName)
{
    // A buddy no longer listed is no longer reported; keeping a stale online
    // flag would count them online for the rest of the session.
    state.roster.remove(screenName);
    graph.mainWindow->buddyListPage->removeBuddyByScreenName(screenName);
    reportBuddyFigures(graph, state);
}

// Group renames arrive as a new list of groups; the buddies follow by id.
void followGroups(AppGraph& graph, RoutingState& state, PresenceSession& session, const QList<BuddyGroup>& groups)
{
    BuddyListWindow* page = graph.mainWindow->buddyListPage;
    page->setGroups(groupNames(groups));
    for (const BuddyGroup& group : groups)
        for (const BuddyEntry& entry : state.roster.renameGroup(group.groupId, group.name))
            page->addOrUpdateBuddy(toPageBuddy(entry, session));
}


void showProfileReply(AppGraph& graph, RoutingState& state, PresenceSession& session, const BuddyProfile& profile)
{
    // The away text of a buddy's row comes from the same reply.
    if (const BuddyEntry* entry = state.roster.find(profile.screenName)) {
        BuddyListWindow::Buddy row = toPageBuddy(*entry, session);
        row.awayMessage = profile.away ? BasicHtml::plainText(profile.awayMessage) : QString();
        graph.mainWindow->buddyListPage->addOrUpdateBuddy(row);
    }
    // A late reply for someone asked for earlier must not replace the person
    // the page is now waiting for.
    if (!state.profilePage
        || PeerKey::of(state.profilePage->shownScreenName()) != PeerKey::of(profile.screenName))
        return;
    state.profilePage->setProfile(profile);
    graph.mainWindow->showProfile(state.profilePage);
}

std::optional<BuddyGroup> findGroup(const QList<BuddyGroup>& groups, const QString& name, Qt::CaseSensitivity cs)
{
    for (const BuddyGroup& group : groups)
        if (group.name.compare(name, cs) == 0)
            return group;
    return std::nullopt;
}

// The server keeps the buddies of a deleted group but no group lists them any
// more, so they would vanish from the list: they move to the default group
// first, which therefore cannot itself be deleted while anyone is in it.
void deleteGroup(RoutingState& state, PresenceSession& session, BuddyListWindow* page, OscarClient* client,
                 AppDialogs* dialogs, const QString& groupName)
{
    const auto group = findGroup(client->buddyGroups(), groupName, Qt::CaseSensitive);
    if (!group || !client->isOnline())
        return;
    const QStringList members = state.roster.membersOf(group->groupId);
    const QString title = Texts::tr("Delete group");
    if (members.isEmpty()) {
        if (dialogs->confirm(page, title, Texts::tr("Delete the group %1?").arg(group->name)))
            client->deleteBuddyGroup(*group);
        return;
    }
    if (group->name.compare(defaultGroup, Qt::CaseInsensitive) == 0) {
        dialogs->information(page, title,
                             Texts::tr("%1 is where the buddies of a deleted group go, so it cannot be deleted "
                                       "while anyone is in it. Move or remove its buddies first.")
                                 .arg(group->name));
        return;
    }
    if (!dialogs->confirm(page, title,
                          Texts::tr("Delete the group %1? Everyone in it moves to %2.").arg(group->name, defaultGroup),
                          AppDialogs::Tone::Warning))
        return;
    if (!findGroup(client->buddyGroups(), defaultGroup, Qt::CaseInsensitive))
        client->createBuddyGroup(defaultGroup);
    const auto target = findGroup(client->buddyGroups(), defaultGroup, Qt::CaseInsensitive);
    if (!target)
        return;
    for (const QString& member : members) {
        const BuddyEntry* entry = state.roster.find(member);
        if (!entry)
            continue;
        client->moveBuddy(BuddyEntry(*entry), *target);
        if (state.roster.setGroup(member, target->name, target->groupId))
            page->addOrUpdateBuddy(toPageBuddy(*state.roster.find(member), session));
    }
    // The moves emptied the group's member list; delete it as it now stands.
    if (const auto emptied = findGroup(client->buddyGroups(), group->name, Qt::CaseSensitive))
        client->deleteBuddyGroup(*emptied);
}

void connectBuddyManagement(AppGraph& graph, RoutingState& state, std::shared_ptr<PresenceSession> session)
{
    MainWindow* main = graph.mainWindow.get();
    BuddyListWindow* page = main->buddyListPage;
    OscarClient* client = graph.oscarClient.get();
    AppDialogs* dialogs = graph.dialogs.get();

    QObject::connect(page, &BuddyListWindow::addBuddyRequested, page, [page, client, dialogs] {
        AddBuddyDialog dialog(page->groups(), defaultGroup, page);
        if (dialogs->exec(&dialog) != QDialog::Accepted || dialog.screenName().isEmpty())
            return;
        // A group name that is not on the server yet is made there first.
        const QString groupName = dialog.groupName(defaultGroup);
        if (!findGroup(client->buddyGroups(), groupName, Qt::CaseInsensitive))
            client->createBuddyGroup(groupName);
        client->addBuddy(dialog.screenName(), groupName);
    });

    QObject::connect(page, &BuddyListWindow::createGroupRequested, page, [page, client, dialogs] {
        const auto name = dialogs->askText(page, Texts::tr("New group"), Texts::tr("Group name:"));
        if (!name || name->trimmed().isEmpty())
            return;
        if (const auto existing = findGroup(client->buddyGroups(), name->trimmed(), Qt::CaseInsensitive)) {
            dialogs->information(page, Texts::tr("New group"),
                                 Texts::tr("There is already a group named %1.").arg(existing->name));
            return;
        }
        client->createBuddyGroup(name->trimmed());
    });

    QObject::connect(page, &BuddyListWindow::deleteGroupRequested, page,
                     [&state, session, page, client, dialogs](const QString& groupName) {
                         deleteGroup(state, *session, page, client, dialogs, groupName);
                     });

    QObject::connect(page, &BuddyListWindow::removeBuddyRequested, page,
                     [&graph, &state, session, page, client, dialogs](const QString& screenName) {
                         const BuddyEntry* listed = state.roster.find(screenName);
                         if (!listed)
                             return;
                         const BuddyEntry entry = *listed;
                         if (!dialogs->confirm(page, Texts::tr("Remove buddy"),
                                               Texts::tr("Remove %1 from your buddy list?").arg(entry.screenName)))
                             return;
                         client->removeBuddy(entry);
                     });

    QObject::connect(page, &BuddyListWindow::aliasRequested, page,
                     [&graph, &state, session, page, client, dialogs](const QString& screenName) {
                         const BuddyEntry* listed = state.roster.find(screenName);
                         if (!listed)
                             return;
                         const BuddyEntry entry = *listed;
                         const auto alias = dialogs->askText(page, Texts::tr("Alias"),
                                                             Texts::tr("Alias for %1:").arg(entry.screenName),
                                                             entry.alias);
                         if (!alias || !client->isOnline())
                             return;
                         client->setBuddyAlias(entry, alias->trimmed());
                         // The dialog ran an event loop: the buddy may be gone meanwhile.
                         if (!state.roster.setAlias(entry.screenName, alias->trimmed()))
                             return;
                         page->addOrUpdateBuddy(toPageBuddy(*state.roster.find(entry.screenName), *session));
                         ConversationRouting::refreshDisplayNames(graph, state);
                     });

    QObject::connect(page, &BuddyListWindow::moveRequested, page,
                     [&state, session, page, client](const QString& screenName, const QString& groupName) {
                         const BuddyEntry* entry = state.roster.find(screenName);
                         if (!entry || !client->isOnline())
                             return;
                         for (const BuddyGroup& group : client->buddyGroups()) {
                             if (group.name != groupName)
                                 continue;
                             client->moveBuddy(BuddyEntry(*entry), group);
                             if (state.roster.setGroup(screenName, group.name, group.groupId))
                                 page->addOrUpdateBuddy(toPageBuddy(*state.roster.find(screenName), *session));
                             return;
                         }
                     });

    QObject::connect(page, &BuddyListWindow::blockRequested, page,
                     [page, client, dialogs](const QString& screenName, bool block) {
                         if (block
                             && !dialogs->confirm(page, Texts::tr("Block"),
                                                  Texts::tr("Block %1? They will no longer be able to message "
                                                            "you or see when you are online.")
                                                      .arg(screenName),
                                                  AppDialogs::Tone::Warning))
                             return;
                         client->setBlocked(screenName, block);
                         page->setBlockedNames(client->blockedScreenNames());
                     });

    QObject::connect(page, &BuddyListWindow::renameGroupRequested, page,
                     [page, client, dialogs](const QString& groupName) {
                         const auto name = dialogs->askText(page, Texts::tr("Rename group"),
                                                            Texts::tr("Group name:"), groupName);
                         if (!name || name->trimmed().isEmpty() || name->trimmed() == groupName)
                             return;
                         for (const BuddyGroup& group : client->buddyGroups()) {
                             if (group.name == groupName) {
                                 client->renameBuddyGroup(group, name->trimmed());
                                 return;
                             }
                         }
                     });
}

void warnFromProfile(AppGraph& graph, ProfilePage* page, const QString& screenName)
{
    OscarClient* client = graph.oscarClient.get();
    if (!graph.dialogs->confirm(page, Texts::tr("Warn"),
                                Texts::tr("Warn %1?\n\nA warning raises their warning level, which slows down how "
                                          "fast they can send messages. They will see that the warning came from you.")
                                    .arg(screenName),
                                AppDialogs::Tone::Warning))
        return;
    if (!client->isOnline()) {
        page->showNotice(Texts::tr("You are not signed on, so %1 was not warned.").arg(screenName), true);
        return;
    }
    client->warnUser(screenName, false);
    page->showNotice(Texts::tr("Warning %1\u2026").arg(screenName));
}

QString storedOwnProfile(const QString& account)
{
    return QSettings().value(SettingsKeys::ownProfilesGroup + PeerKey::of(account)).toString();
}

void editOwnProfile(AppGraph& graph, RoutingState& state)
{
    OscarClient* client = graph.oscarClient.get();
    const QString account = client->screenName();
    if (account.isEmpty())
        return;
    // What this run published wins; then what was written earlier; then what
    // the server last showed on the page.
    QString current = client->hasPublishedProfile() ? client->publishedProfile() : storedOwnProfile(account);
    if (current.isEmpty() && state.profilePage
        && PeerKey::of(state.profilePage->shownScreenName()) == PeerKey::of(account))
        current = state.profilePage->shownProfileText();
    const auto text = graph.dialogs->askMultilineText(graph.mainWindow.get(), Texts::tr("Edit profile"),
                                                      Texts::tr("Your profile, shown to anyone who looks you up:"),
                                                      current);
    if (!text)
        return;
    QSettings().setValue(SettingsKeys::ownProfilesGroup + PeerKey::of(account), *text);
    if (!client->isOnline()) {
        if (state.profilePage)
            state.profilePage->showNotice(Texts::tr("Saved; your profile is published when you sign on."));
        return;
    }
    client->setProfile(*text);
    if (state.profilePage && PeerKey::of(state.profilePage->shownScreenName()) == PeerKey::of(account)) {
        state.profilePage->showNotice(Texts::tr("Profile published."));
        client->requestUserInfo(account);
    }
}

QString refusedWarningText(const QString& screenName, int code)
{
    if (code == 0x0004)
        return Texts::tr("%1 is not signed on, so the server did not take the warning.").arg(screenName);
    return Texts::tr("The server refused to warn %1 (error 0x%2).")
        .arg(screenName)
        .arg(code, 4, 16, QLatin1Char('0'));
}

// The profile the user wrote for this account goes out again with each
// sign-on, since the server forgets it with the session.
void publishStoredProfile(AppGraph& graph)
{
    OscarClient* client = graph.oscarClient.get();
    if (client->hasPublishedProfile() || !client->isOnline())
        return;
    const QString stored = storedOwnProfile(client->screenName());
    if (!stored.isEmpty())
        client->setProfile(stored);
}

} // namespace

void openProfile(AppGraph& graph, RoutingState& state, const QString& screenName)
{
    MainWindow* main = graph.mainWindow.get();
    OscarClient* client = graph.oscarClient.get();
    if (!state.profilePage) {
        auto* page = new ProfilePage(main);
        state.profilePage = page;
        QObject::connect(page, &ProfilePage::backRequested, main, [main] { main->showSection(MainWindow::Buddies); });
        // The conversation routing opens the conversation as for a buddy row.
        QObject::connect(page, &ProfilePage::messageRequested, main->buddyListPage,
                         &BuddyListWindow::openChatRequested);
        QObject::connect(page, &ProfilePage::warnRequested, page,
                         [&graph, page](const QString& name) { warnFromProfile(graph, page, name); });
        QObject::connect(page, &ProfilePage::editProfileRequested, page,
                         [&graph, &state] { editOwnProfile(graph, state); });
    }
    state.profilePage->setOwnScreenName(client->screenName());
    state.profilePage->showLoading(screenName);
    client->requestUserInfo(screenName);
    main->showProfile(state.profilePage);
}

SessionSteps connectPresenceRouting(AppGraph& graph, RoutingState& state)
{
    OscarClient* client = graph.oscarClient.get();
    MainWindow* main = graph.mainWindow.get();
    BuddyListWindow* page = main->buddyListPage;
    auto session = std::make_shared<PresenceSession>();
    session->burstEnd.setSingleShot(true);
    session->burstEnd.setInterval(burstQuietMs);
    QObject::connect(&session->burstEnd, &QTimer::timeout, main, [&state] { state.presenceBurst = false; });

    // Without a session nobody's presence is known: no buddy stays green, and
    // the online figure says it is unknown rather than keeping the last one.
    QObject::connect(client, &OscarClient::disconnected, main, [&graph, &state, session] {
        session->reports.clear();
        state.presenceBurst = false;
        BuddyListWindow* buddies = graph.mainWindow->buddyListPage;
        for (const QString& screenName : state.roster.endSession())
            buddies->updatePresence(screenName, false, false, 0);
        reportBuddyFigures(graph, state);
    });
    QObject::connect(client, &OscarClient::buddyListLoaded, main,
                     [&graph, &state, session](const QList<BuddyEntry>& buddies) {
                         loadBuddyList(graph, state, *session, buddies);
                     });
    QObject::connect(client, &OscarClient::presenceChanged, main,
                     [&graph, &state, session](const QString& screenName, bool online, bool away, int idleMinutes) {
                         applyPresence(graph, state, *session, screenName, online, away, idleMinutes);
                     });
    QObject::connect(client, &OscarClient::buddyAdded, main, [&graph, &state, session](const BuddyEntry& buddy) {
        addBuddyEntry(graph, state, *session, buddy);
    });
    QObject::connect(client, &OscarClient::buddyRemoved, main,
                     [&graph, &state](const QString& screenName) { removeBuddyEntry(graph, state, screenName); });
    QObject::connect(client, &OscarClient::buddyGroupsLoaded, main,
                     [&graph, &state, session](const QList<BuddyGroup>& groups) {
                         followGroups(graph, state, *session, groups);
                     });

    QObject::connect(page, &BuddyListWindow::openProfileRequested, main,
                     [&graph, &state](const QString& screenName) { openProfile(graph, state, screenName); });
    QObject::connect(main->settingsPage, &SettingsPage::profileRequested, main, [&graph, &state, client] {
        if (!client->screenName().isEmpty())
            openProfile(graph, state, client->screenName());
    });
    QObject::connect(client, &OscarClient::userInfoReceived, main,
                     [&graph, &state, session](const BuddyProfile& profile) {
                         showProfileReply(graph, state, *session, profile);
                     });
    // The answer to a warning is shown where it was given; the page asks for
    // the user's information again so its warning line follows.
    QObject::connect(client, &OscarClient::warningResult, main,
                     [&state, client](const QString& screenName, int level) {
                         if (!state.profilePage
                             || PeerKey::of(state.profilePage->shownScreenName()) != PeerKey::of(screenName))
                             return;
                         state.profilePage->showWarningLevel(screenName, level);
                         client->requestUserInfo(screenName);
                     });
    QObject::connect(client, &OscarClient::warningRefused, main, [&state](const QString& screenName, int code) {
        if (state.profilePage && PeerKey::of(state.profilePage->shownScreenName()) == PeerKey::of(screenName))
            state.profilePage->showNotice(refusedWarningText(screenName, code), true);
    });
    // Only the request the page is waiting for may replace what it shows.
    QObject::connect(client, &OscarClient::userInfoUnavailable, main,
                     [&state](const QString& screenName, const QString& message) {
                         if (state.profilePage
                             && PeerKey::of(state.profilePage->shownScreenName()) == PeerKey::of(screenName))
                             state.profilePage->showUnavailable(screenName, message);
                     });

    connectBuddyManagement(graph, state, session);

    SessionSteps steps;
    // Every sign-on starts a new session: what the server reports now is the
    // truth, and the first reports are the burst.
    steps.signedOn = [&graph, &state, session](const QString&) {
        session->reports.clear();
        state.roster.startSession();
        state.presenceBurst = true;
        session->burstClock.start();
        session->burstEnd.start();
        reportBuddyFigures(graph, state);
        publishStoredProfile(graph);
    };
    return steps;
}
