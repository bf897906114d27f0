#include "app/appgraph.h"
#include "app/routing.h"
#include "app/routingstate.h"

void connectConversationRouting(AppGraph& graph, RoutingState& state)
{
    Q_UNUSED(graph);
    Q_UNUSED(state);
}
