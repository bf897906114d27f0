/*
 * Each routing group becomes the main window's child, keeping the graph and the state by
 * reference.
 */
#include "app/routinggroup.h"

#include "app/appgraph.h"
#include "ui/mainwindow.h"

RoutingGroup::RoutingGroup(AppGraph& graph, RoutingState& state)
    : QObject(graph.mainWindow.get())
    , m_graph(graph)
    , m_state(state)
{
}
