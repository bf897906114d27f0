#include "app/appgraph.h"
#include "app/routing.h"
#include "app/routingstate.h"
#include "oscar/oscarclient.h"
#include "ui/chatwindow.h"
#include "ui/mainwindow.h"

void connectConversationRouting(AppGraph& graph, RoutingState& state)
{
    Q_UNUSED(graph);
    Q_UNUSED(state);
}

ChatWindow* openConversation(AppGraph& graph, RoutingState& state, const QString& peer)
{
    const QString key = routingPeerKey(peer);
    ChatWindow* window = state.chatWindows.value(key).data();
    if (!window) {
        window = new ChatWindow(peer, graph.mainWindow.get());
        graph.mainWindow->addConversation(window);
        window->setLocalScreenName(graph.oscarClient->screenName());
        state.chatWindows.insert(key, window);
        connectTransferWindow(graph, state, window);
    }
    graph.mainWindow->showConversation(window);
    return window;
}
