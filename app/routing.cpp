#include "app/routing.h"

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
