#include "app/routing.h"

#include "app/appgraph.h"
#include "app/dialogs.h"

#include <QUrl>

void connectAllRouting(AppGraph& graph, RoutingState& state)
{
    // First: the other handlers read the switches from the state.
    connectPreferenceRouting(graph, state);
    connectSignInRouting(graph, state);
    connectSessionRouting(graph, state);
    connectRoomRouting(graph, state);
    connectPresenceRouting(graph, state);
    connectConversationRouting(graph, state);
    connectChatsRouting(graph, state);
    connectTransferRouting(graph, state);
    connectUpdateRouting(graph, state);
    connectMaintenanceRouting(graph, state);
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
