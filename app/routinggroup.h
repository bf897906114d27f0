#pragma once

#include <QObject>

class AppGraph;
struct RoutingState;

// A group of routing handlers that keeps state of its own. A child of the
// main window: its connections end before the objects they reach are
// destroyed, and what it keeps lives exactly as long as the windows.
class RoutingGroup : public QObject
{
protected:
    RoutingGroup(AppGraph& graph, RoutingState& state);

    AppGraph& m_graph;
    RoutingState& m_state;
};
