#include "app/routing.h"

void connectAllRouting(AppGraph& graph, RoutingState& state)
{
    connectSignInRouting(graph, state);
    connectSessionRouting(graph, state);
    connectRoomRouting(graph, state);
    connectPresenceRouting(graph, state);
    connectConversationRouting(graph, state);
    connectTransferRouting(graph, state);
    connectUpdateRouting(graph, state);
    connectMaintenanceRouting(graph, state);
}
