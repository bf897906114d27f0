#include "app/appgraph.h"
#include "app/conversationrouting.h"
#include "app/desktopnotifier.h"
#include "app/dialogs.h"
#include "app/orvelsoundmanager.h"
#include "app/routing.h"
#include "app/routingstate.h"
#include "app/windowplacement.h"
#include "crypto/encryptionmanager.h"
#include "oscar/basichtml.h"
#include "oscar/chatroomclient.h"
#include "oscar/oscarclient.h"
#include "storage/chathistory.h"
#include "transfer/filetransfermanager.h"
#include "ui/buddylistwindow.h"
#include "ui/chatwindow.h"
#include "ui/dashboardpage.h"
#include "ui/infopage.h"
#include "ui/loginwindow.h"
#include "ui/chatswindow.h"
#include "ui/mainwindow.h"
#include "ui/profilepage.h"
#include "ui/settingspage.h"

#include <QCoreApplication>
#include <QTimer>

namespace {

// The translation context of this file's texts.
struct Texts
{
    Q_DECLARE_TR_FUNCTIONS(SessionRouting)
};

// The buddy list tells the qualities apart by these names and words them itself.
const QString goodQuality = QStringLiteral("Good");
const QString poorQuality = QStringLiteral("Poor");

void showOffline(AppGraph& graph)
{
    OscarClient* client = graph.oscarClient.get();
    BuddyListWindow* buddies = graph.mainWindow->buddyListPage;
    buddies->setConnected(false);
    buddies->setConnectionQuality(poorQuality);
    graph.mainWindow->dashboardPage->setConnection(Texts::tr("Poor"), client->stage(), client->reconnectAttempts());
    graph.mainWindow->infoPage->setConnection(client->stage(), false);
}

// While the session is down, the banner under the buddy list's header tells
// the same as the header: nothing while an attempt runs or a reconnect
// waits (unless the wait has a reason the user should know, such as the
// server's sign-in rate limit), and once the session ended with nothing to follow, why, with an
// offer to connect again (announced once per ending).
void followSessionEnd(AppGraph& graph, RoutingState& state)
{
    OscarClient* client = graph.oscarClient.get();
    if (!state.signedIn || client->isOnline())
        return;
    BuddyListWindow* buddies = graph.mainWindow->buddyListPage;
    if (client->isReconnectPending() || client->isSigningOn()) {
        state.sessionEndShown = false;
        buddies->setReconnectNotice(BasicHtml::plainText(client->retryNotice()));
        return;
    }
    if (state.sessionEndShown)
        return;
    state.sessionEndShown = true;
    ConversationRouting::giveUpWaiting(state);
    const QString reason = state.lastSessionError.isEmpty() ? Texts::tr("The connection to the server was lost.")
                                                            : state.lastSessionError;
    // The header already says "Signed off"; the banner and the notification
    // say why, once ("Signed off: Signed off by the server…" read as a fault).
    const QString text = BasicHtml::plainText(reason);
    buddies->setSessionEnded(text);
    graph.notifier->notify(Texts::tr("Signed off"), text);
}

// The client settles what follows a failure (a reconnect, or nothing) after
// announcing it, so the banner looks once the event loop has its turn.
void followSessionEndLater(AppGraph& graph, RoutingState& state)
{
    QTimer::singleShot(0, graph.mainWindow.get(), [&graph, &state] { followSessionEnd(graph, state); });
}

} // namespace

void forgetAccount(AppGraph& graph, RoutingState& state)
{
    state.account.clear();
    state.roster.clear();
    state.conversations.clear();
    state.pictures.clear();
    delete state.profilePage.data();
    MainWindow* main = graph.mainWindow.get();
    main->buddyListPage->setBuddies({});
    main->chatsPage->removeAllConversations();
    ConversationRouting::refreshUnreadTotal(graph, state);
}

void switchAccount(AppGraph& graph, RoutingState& state, const QString& screenName)
{
    OscarClient* client = graph.oscarClient.get();
    MainWindow* main = graph.mainWindow.get();
    graph.encryption->setAccount(screenName);
    OrvelSoundManager::playSignOn();
    ChatHistory::setCurrentAccount(screenName);

    const QString account = PeerKey::of(screenName);
    if (account != state.account) {
        // Another account: nothing of the last one's applies.
        if (!state.account.isEmpty())
            forgetAccount(graph, state);
        state.account = account;
    }
    state.lastSessionError.clear();
    state.sessionEndShown = false;

    BuddyListWindow* buddies = main->buddyListPage;
    buddies->setAccount(screenName);
    buddies->setConnected(true);
    buddies->setSessionEnded(QString());
    main->infoPage->setAccount(screenName);
    main->infoPage->setConnection(client->stage(), true);
    // What the client published again with the sign-on: away stays away
    // after a reconnect, and a new account starts available.
    const QString away = client->awayMessage();
    main->infoPage->setStatus(away.isEmpty() ? Texts::tr("Available") : Texts::tr("Away"), away);
    main->settingsPage->setAccount(screenName);
    main->settingsPage->setServer(QStringLiteral("%1:%2").arg(client->loginHost()).arg(client->loginPort()));
    main->settingsPage->setServerSecurity(client->loginHost(), client->loginPort(), client->isEncrypted());
    buddies->setConnectionEncrypted(client->isEncrypted());
    main->dashboardPage->setConnection(Texts::tr("Good"), client->stage(), client->reconnectAttempts());
    buddies->setConnectionQuality(goodQuality);
    buddies->setSynced(false);
}

namespace {

void showLogin(AppGraph& graph)
{
    LoginWindow* login = graph.loginWindow.get();
    WindowPlacement::bringToFront(login);
    login->focusScreenName();
}

void askAway(AppGraph& graph)
{
    const auto text = graph.dialogs->askMultilineText(graph.mainWindow.get(), Texts::tr("Away / Status"),
                                                      Texts::tr("Away message (blank = available):"),
                                                      graph.oscarClient->awayMessage());
    if (!text)
        return;
    graph.oscarClient->setAway(*text);
    // A blank message is the user asking to be available, as the client sends it.
    const bool away = !text->trimmed().isEmpty();
    graph.mainWindow->infoPage->setStatus(away ? Texts::tr("Away") : Texts::tr("Available"),
                                          away ? *text : QString());
}

} // namespace

void endSession(AppGraph& graph, RoutingState& state)
{
    // Every room is left first, while its pages can still be taken down.
    graph.chatRooms->disconnectAll();
    graph.transfers->cancelAll();
    graph.oscarClient->disconnectFromOscar();
    state.signedIn = false;
    ConversationRouting::giveUpWaiting(state);
    graph.mainWindow->setSignedIn(false);
    graph.mainWindow->hide();
    graph.loginWindow->forgetUnsavedPassword();
    // The session's connection may linger until the server has let it go;
    // the login window speaks of the next one.
    graph.loginWindow->setConnectionEncrypted(false);
    showLogin(graph);
}

void connectSessionRouting(AppGraph& graph, RoutingState& state)
{
    OscarClient* client = graph.oscarClient.get();
    MainWindow* main = graph.mainWindow.get();
    SettingsPage* settings = main->settingsPage;

    // Errors that leave the session up (a refused message, a failed edit) are
    // in the event log; only a session that is really gone looks offline.
    QObject::connect(client, &OscarClient::errorOccurred, main, [&graph, &state, client](const QString& message) {
        if (!state.signedIn)
            return;
        state.lastSessionError = message;
        if (!client->isOnline() && graph.mainWindow->isVisible())
            showOffline(graph);
        if (!client->isOnline())
            followSessionEndLater(graph, state);
    });

    QObject::connect(client, &OscarClient::disconnected, main, [&graph, &state] {
        if (graph.mainWindow->isVisible())
            showOffline(graph);
        for (ChatWindow* window : state.conversations.windows())
            window->setPeerOnline(false);
        followSessionEndLater(graph, state);
    });

    // While the session is down, the connection cards follow the reconnect.
    QObject::connect(client, &OscarClient::stageChanged, main, [&graph, &state, client] {
        if (!state.signedIn || client->isOnline())
            return;
        if (graph.mainWindow->isVisible())
            showOffline(graph);
        followSessionEndLater(graph, state);
    });

    QObject::connect(main, &MainWindow::signInRequested, main, [&graph] { showLogin(graph); });
    QObject::connect(settings, &SettingsPage::awayRequested, main, [&graph] { askAway(graph); });
    QObject::connect(settings, &SettingsPage::setAwayMinutesRequested, client, &OscarClient::setIdleMinutes);
    QObject::connect(settings, &SettingsPage::reconnectRequested, client, &OscarClient::reconnectNow);
    QObject::connect(settings, &SettingsPage::hardRefreshRequested, client, &OscarClient::hardRefreshBuddyList);
    QObject::connect(settings, &SettingsPage::minimizeToTrayChanged, main, &MainWindow::setMinimizeToTrayEnabled);
    QObject::connect(main->dashboardPage, &DashboardPage::reconnectRequested, client, &OscarClient::reconnectNow);
    QObject::connect(main->buddyListPage, &BuddyListWindow::reconnectRequested, client, &OscarClient::reconnectNow);
    QObject::connect(main->buddyListPage, &BuddyListWindow::hardRefreshRequested, client,
                     &OscarClient::hardRefreshBuddyList);
}
