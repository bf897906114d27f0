#include "app/routing.h"

#include "app/appgraph.h"
#include "app/desktopnotifier.h"
#include "app/dialogs.h"
#include "app/routingstate.h"
#include "ui/mainwindow.h"
#include "ui/roomchatpage.h"

#include <QUrl>

void connectAllRouting(AppGraph& graph, RoutingState& state)
{
    // First: the other handlers read the switches from the state.
    connectPreferenceRouting(graph, state);
    connectSignInRouting(graph, state);
    connectSessionRouting(graph, state);
    connectRoomRouting(graph, state);
    connectPresenceRouting(graph, state);
    connectIconRouting(graph, state);
    connectConversationRouting(graph, state);
    connectChatsRouting(graph, state);
    connectTransferRouting(graph, state);
    connectUpdateRouting(graph, state);
    connectMaintenanceRouting(graph, state);
    connectNotificationClicks(graph, state);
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
            if (RoomChatPage* page = state.roomPages.value(target.key))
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
