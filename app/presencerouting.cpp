/*
 * Wires the buddy list page, the profile page and the settings page to the OSCAR client, and
 * routes the client's list and presence signals into one PresenceRouter made here. The page's
 * requests (add, remove, alias, move, block, create, rename and delete group) become client calls.
 * The roster in RoutingState and the router's rows keep the page up to date, but most changes wait
 * for the client's signals. One ProfilePage is made the first time a profile opens and kept in
 * state.profilePage; every reply, warning answer and failure is matched against the name it shows.
 * The returned sign-on step starts the router's session and burst, then publishes the stored
 * profile again.
 */
#include "app/appgraph.h"
#include "app/conversationrouting.h"
#include "app/dialogs.h"
#include "app/presencerouter.h"
#include "app/routing.h"
#include "app/routingstate.h"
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
#include <QSettings>

#include <optional>

namespace {

// The translation context of this file's texts.
struct Texts
{
    // The same context name as the router's texts, so both files' strings are translated under one
    // context.
    Q_DECLARE_TR_FUNCTIONS(PresenceRouting)
};

// The name stored on the server, taken once from the router. The checks below compare it
// case-insensitively, so a server group "buddies" counts as the default group.
const QString defaultGroup = PresenceRouter::defaultGroup();

// Returns a copy of the first group whose name matches under cs, or nothing. Case-insensitive
// lookups keep creates from adding a second group that differs only by case. Case-sensitive ones
// pick the exact group the page named.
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
void deleteGroup(RoutingState& state, const PresenceRouter& presence, BuddyListWindow* page, OscarClient* client,
                 AppDialogs* dialogs, const QString& groupName)
{
    const auto group = findGroup(client->buddyGroups(), groupName, Qt::CaseSensitive);
    // Every step below changes the server's list, so an unknown group or a missing session ends
    // here without a dialog.
    if (!group || !client->isOnline())
        return;
    // Screen names taken from the roster by group id before any dialog opens. An empty list means
    // nothing has to move.
    const QStringList members = state.roster.membersOf(group->groupId);
    const QString title = Texts::tr("Delete group");
    // An empty group only needs a plain confirmation and is deleted at once.
    if (members.isEmpty()) {
        if (dialogs->confirm(page, title, Texts::tr("Delete the group %1?").arg(group->name)))
            client->deleteBuddyGroup(*group);
        return;
    }
    // Deleting the default group would move its members into the group being deleted. For example,
    // "Buddies" with three members only gets the explanation, and nothing is changed.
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
    // The default group is created only when no case variant exists. If the client's list still
    // does not show it after the request, the lookup below fails and nothing is moved or deleted.
    if (!findGroup(client->buddyGroups(), defaultGroup, Qt::CaseInsensitive))
        client->createBuddyGroup(defaultGroup);
    const auto target = findGroup(client->buddyGroups(), defaultGroup, Qt::CaseInsensitive);
    if (!target)
        return;
    // Each member is looked up again, since the confirmation ran an event loop. A buddy removed
    // meanwhile is skipped.
    for (const QString& member : members) {
        const BuddyEntry* entry = state.roster.find(member);
        if (!entry)
            continue;
        // The server is told first. The roster and the row follow only when setGroup reports a
        // change, and row keeps what the reports said about presence.
        client->moveBuddy(BuddyEntry(*entry), *target);
        if (state.roster.setGroup(member, target->name, target->groupId))
            page->addOrUpdateBuddy(presence.row(*state.roster.find(member)));
    }
    // The moves emptied the group's member list; delete it as it now stands.
    if (const auto emptied = findGroup(client->buddyGroups(), group->name, Qt::CaseSensitive))
        client->deleteBuddyGroup(*emptied);
}

// Every connection uses the page as its context, so they end with the page. The presence pointer
// is only read, for rows.
void connectBuddyManagement(AppGraph& graph, RoutingState& state, const PresenceRouter* presence)
{
    MainWindow* main = graph.mainWindow.get();
    BuddyListWindow* page = main->buddyListPage;
    OscarClient* client = graph.oscarClient.get();
    AppDialogs* dialogs = graph.dialogs.get();

    QObject::connect(page, &BuddyListWindow::addBuddyRequested, page, [page, client, dialogs] {
        // The dialog offers the page's groups with the default preselected. A cancel or an empty
        // screen name sends nothing.
        AddBuddyDialog dialog(page->groups(), defaultGroup, page);
        if (dialogs->exec(&dialog) != QDialog::Accepted || dialog.screenName().isEmpty())
            return;
        // A group name that is not on the server yet is made there first.
        const QString groupName = dialog.groupName(defaultGroup);
        // The group is created only if no group with that name exists in any case, and then the
        // buddy is added under the typed name.
        if (!findGroup(client->buddyGroups(), groupName, Qt::CaseInsensitive))
            client->createBuddyGroup(groupName);
        client->addBuddy(dialog.screenName(), groupName);
    });

    QObject::connect(page, &BuddyListWindow::createGroupRequested, page, [page, client, dialogs] {
        const auto name = dialogs->askText(page, Texts::tr("New group"), Texts::tr("Group name:"));
        // A cancel or a name of only spaces is dropped. The trimmed name is used for both the
        // check and the create.
        if (!name || name->trimmed().isEmpty())
            return;
        if (const auto existing = findGroup(client->buddyGroups(), name->trimmed(), Qt::CaseInsensitive)) {
            // The existing group is named as the server spells it, which may differ in case from
            // what was typed.
            dialogs->information(page, Texts::tr("New group"),
                                 Texts::tr("There is already a group named %1.").arg(existing->name));
            return;
        }
        client->createBuddyGroup(name->trimmed());
    });

    QObject::connect(page, &BuddyListWindow::deleteGroupRequested, page,
                     [&state, presence, page, client, dialogs](const QString& groupName) {
                         deleteGroup(state, *presence, page, client, dialogs, groupName);
                     });

    QObject::connect(page, &BuddyListWindow::removeBuddyRequested, page,
                     [&state, page, client, dialogs](const QString& screenName) {
                         const BuddyEntry* listed = state.roster.find(screenName);
                         if (!listed)
                             return;
                         // A copy, because the confirmation's event loop may remove the entry the
                         // pointer refers to.
                         const BuddyEntry entry = *listed;
                         if (!dialogs->confirm(page, Texts::tr("Remove buddy"),
                                               Texts::tr("Remove %1 from your buddy list?").arg(entry.screenName)))
                             return;
                         // The roster and the page are not touched here. They follow the
                         // buddyRemoved signal, which goes to PresenceRouter::removeBuddy.
                         client->removeBuddy(entry);
                     });

    QObject::connect(page, &BuddyListWindow::aliasRequested, page,
                     [&graph, &state, presence, page, client, dialogs](const QString& screenName) {
                         const BuddyEntry* listed = state.roster.find(screenName);
                         if (!listed)
                             return;
                         const BuddyEntry entry = *listed;
                         const auto alias = dialogs->askText(page, Texts::tr("Alias"),
                                                             Texts::tr("Alias for %1:").arg(entry.screenName),
                                                             entry.alias);
                         // A cancel or a lost session sends nothing. An empty alias is still sent,
                         // trimmed.
                         if (!alias || !client->isOnline())
                             return;
                         client->setBuddyAlias(entry, alias->trimmed());
                         // The dialog ran an event loop: the buddy may be gone meanwhile.
                         if (!state.roster.setAlias(entry.screenName, alias->trimmed()))
                             return;
                         page->addOrUpdateBuddy(presence->row(*state.roster.find(entry.screenName)));
                         // Conversation headers take the buddy's display name, so they are
                         // refreshed after the alias changes.
                         ConversationRouting::refreshDisplayNames(graph, state);
                     });

    QObject::connect(page, &BuddyListWindow::moveRequested, page,
                     [&state, presence, page, client](const QString& screenName, const QString& groupName) {
                         const BuddyEntry* entry = state.roster.find(screenName);
                         if (!entry || !client->isOnline())
                             return;
                         // Only an exact, case-sensitive name match moves the buddy. If no group
                         // matches, nothing is sent.
                         for (const BuddyGroup& group : client->buddyGroups()) {
                             if (group.name != groupName)
                                 continue;
                             client->moveBuddy(BuddyEntry(*entry), group);
                             if (state.roster.setGroup(screenName, group.name, group.groupId))
                                 page->addOrUpdateBuddy(presence->row(*state.roster.find(screenName)));
                             return;
                         }
                     });

    QObject::connect(page, &BuddyListWindow::blockRequested, page,
                     [page, client, dialogs](const QString& screenName, bool block) {
                         // Only blocking asks for confirmation; unblocking goes out at once. The
                         // page's blocked names are then reread from the client.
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
                         // A cancel, a blank name or the unchanged name sends nothing.
                         if (!name || name->trimmed().isEmpty() || name->trimmed() == groupName)
                             return;
                         for (const BuddyGroup& group : client->buddyGroups()) {
                             if (group.name == groupName) {
                                 // Only the first exact match is renamed. The page's groups and
                                 // rows follow when the new group list arrives in followGroups.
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
    // Checked after the confirmation, so a session lost while the dialog was open is reported on
    // the page rather than sent.
    if (!client->isOnline()) {
        page->showNotice(Texts::tr("You are not signed on, so %1 was not warned.").arg(screenName), true);
        return;
    }
    client->warnUser(screenName, false);
    // The outcome comes later through warningResult or warningRefused, which are routed in
    // connectPresenceRouting.
    page->showNotice(Texts::tr("Warning %1\u2026").arg(screenName));
}

QString storedOwnProfile(const QString& account)
{
    // Keyed by the account's peer key under the own-profiles group. It reads as an empty string
    // when nothing was stored.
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
    // The page's text is used only when it shows this account, so another person's profile never
    // becomes the starting text.
    if (current.isEmpty() && state.profilePage
        && PeerKey::of(state.profilePage->shownScreenName()) == PeerKey::of(account))
        current = state.profilePage->shownProfileText();
    const auto text = graph.dialogs->askMultilineText(graph.mainWindow.get(), Texts::tr("Edit profile"),
                                                      Texts::tr("Your profile, shown to anyone who looks you up:"),
                                                      current);
    if (!text)
        return;
    // Stored before anything is published, so an edit made offline survives and
    // publishStoredProfile sends it at the next sign-on. An accepted empty text is stored as well.
    QSettings().setValue(SettingsKeys::ownProfilesGroup + PeerKey::of(account), *text);
    if (!client->isOnline()) {
        if (state.profilePage)
            state.profilePage->showNotice(Texts::tr("Saved; your profile is published when you sign on."));
        return;
    }
    client->setProfile(*text);
    if (state.profilePage && PeerKey::of(state.profilePage->shownScreenName()) == PeerKey::of(account)) {
        state.profilePage->showNotice(Texts::tr("Profile published."));
        // Asks for the account's information again so the open page shows what the server now
        // holds.
        client->requestUserInfo(account);
    }
}

QString refusedWarningText(const QString& screenName, int code)
{
    // This code gets a text of its own. Any other code is shown as four zero-padded hex digits, so
    // 13 reads "error 0x000d".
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
    // A profile already published in this run wins over the stored one, and without a session
    // nothing can be sent.
    if (client->hasPublishedProfile() || !client->isOnline())
        return;
    const QString stored = storedOwnProfile(client->screenName());
    if (!stored.isEmpty())
        client->setProfile(stored);
}

} // namespace

// The page and its four connections are made once, parented to the main window. Each later call
// reuses it: it sets the own screen name, shows the loading state for the new name and sends a
// fresh request. Only a reply for that name then fills the page, through showProfileReply.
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
    // The single router for the session. Its pointer is captured by the buddy management lambdas
    // and the sign-on step.
    auto* presence = new PresenceRouter(graph, state);

    // Disconnecting ends the session: presence is cleared and the list is marked as not synced.
    QObject::connect(client, &OscarClient::disconnected, presence, &PresenceRouter::sessionEnded);
    QObject::connect(client, &OscarClient::buddyListLoaded, presence, &PresenceRouter::loadBuddyList);
    QObject::connect(client, &OscarClient::presenceChanged, presence, &PresenceRouter::applyPresence);
    QObject::connect(client, &OscarClient::buddyAdded, presence, &PresenceRouter::addBuddy);
    QObject::connect(client, &OscarClient::buddyRemoved, presence, &PresenceRouter::removeBuddy);
    QObject::connect(client, &OscarClient::buddyGroupsLoaded, presence, &PresenceRouter::followGroups);
    QObject::connect(client, &OscarClient::userInfoReceived, presence, &PresenceRouter::showProfileReply);

    QObject::connect(page, &BuddyListWindow::openProfileRequested, main,
                     [&graph, &state](const QString& screenName) { openProfile(graph, state, screenName); });
    QObject::connect(main->settingsPage, &SettingsPage::profileRequested, main, [&graph, &state, client] {
        // Without a known account name there is no own profile to open.
        if (!client->screenName().isEmpty())
            openProfile(graph, state, client->screenName());
    });
    // The answer to a warning is shown where it was given; the page asks for
    // the user's information again so its warning line follows.
    QObject::connect(client, &OscarClient::warningResult, main,
                     [&state, client](const QString& screenName, int level) {
                         // Answers for anyone other than the person the page shows are dropped.
                         if (!state.profilePage
                             || PeerKey::of(state.profilePage->shownScreenName()) != PeerKey::of(screenName))
                             return;
                         state.profilePage->showWarningLevel(screenName, level);
                         client->requestUserInfo(screenName);
                     });
    // The refusal stays on the page as a notice, and nothing is requested again.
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

    connectBuddyManagement(graph, state, presence);

    SessionSteps steps;
    // The router resets its reports and starts the burst before the stored profile goes out. The
    // argument is not used.
    steps.signedOn = [&graph, presence](const QString&) {
        presence->signedOn();
        publishStoredProfile(graph);
    };
    return steps;
}
