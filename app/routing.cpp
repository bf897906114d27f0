#include "app/routing.h"

#include "app/appgraph.h"
#include "app/conversationrouting.h"
#include "app/desktopnotifier.h"
#include "app/dialogs.h"
#include "app/routingstate.h"
#include "oscar/oscarclient.h"
#include "ui/mainwindow.h"
#include "ui/settingspage.h"
#include "ui/roomchatpage.h"

#include <QUrl>

void connectAllRouting(AppGraph& graph, RoutingState& state)
{
    // First: the other handlers read the switches from the state.
    QObject::connect(state.figures.get(), &SessionFigures::changed, graph.mainWindow.get(),
                     [&graph, &state] { ConversationRouting::showFigures(graph, *state.figures); });
    connectPreferenceRouting(graph, state);
    connectSignInRouting(graph, state);
    connectSessionRouting(graph, state);
    const SessionSteps rooms = connectRoomRouting(graph, state);
    const SessionSteps presence = connectPresenceRouting(graph, state);
    const SessionSteps icons = connectIconRouting(graph, state);
    connectConversationRouting(graph, state);
    const SessionSteps chats = connectChatsRouting(graph, state);
    connectTransferRouting(graph, state);
    connectUpdateRouting(graph, state);
    connectMaintenanceRouting(graph, state);
    connectNotificationClicks(graph, state);

    MainWindow* main = graph.mainWindow.get();
    // Every sign-on, a reconnect's included.
    QObject::connect(graph.oscarClient.get(), &OscarClient::connected, main,
                     [&graph, &state, rooms, presence, icons, chats](const QString& screenName) {
                         finishSignIn(graph, state);
                         // First: what follows reads and writes the account's own
                         // encryption identity, history and lists.
                         switchAccount(graph, state, screenName);
                         // Rooms of another account close before anything is shown of this one.
                         rooms.signedOn(screenName);
                         // The first presence reports after this are the burst.
                         presence.signedOn(screenName);
                         icons.signedOn(screenName);
                         ConversationRouting::sendAllWaiting(graph, state);
                         chats.signedOn(screenName);
                         backUpAfterSignOn(graph, screenName);
                     });
    QObject::connect(main->settingsPage, &SettingsPage::logoutRequested, main,
                     [&graph, &state, rooms, icons, chats] {
                         endSession(graph, state);
                         rooms.signedOut();
                         icons.signedOut();
                         chats.signedOut();
                         // The account's conversations stay, out of sight behind the
                         // login window, until another account signs on
                         // (switchAccount clears them before anything of it shows):
                         // signing in again as the same one finds its unsent
                         // messages where they were, with Retry.
                     });
}

void connectNotificationClicks(AppGraph& graph, RoutingState& state)
{
    graph.notifier->setClickHandler([&graph, &state](const NotificationTarget& target) {
        // A notification outlives the session it came from: after sign-out it opens nothing.
        if (!state.signedIn)
            return;
        switch (target.kind) {
        case NotificationTarget::Kind::Conversation:
            openConversation(graph, state, target.key);
            break;
        case NotificationTarget::Kind::Room:
            if (RoomChatPage* page = state.roomPages.find(target.key))
                graph.mainWindow->showRoomConversation(page);
            break;
        case NotificationTarget::Kind::None:
            break;
        }
    });
}

void openLink(AppGraph& graph, const QUrl& url)
{
    // The links come from other people's text: the rendering kept only these,
    // and the check is repeated where the desktop is asked to open one.
    const QString scheme = url.scheme().toLower();
    const bool web = (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
    const bool mail = scheme == QLatin1String("mailto") && !url.path().isEmpty();
    if (url.isValid() && (web || mail))
        graph.dialogs->openUrl(url);
}
