#include "app/appgraph.h"
#include "app/conversationrouting.h"
#include "app/routing.h"
#include "app/routinggroup.h"
#include "app/routingstate.h"
#include "oscar/oscarclient.h"
#include "ui/buddylistwindow.h"
#include "ui/chatwindow.h"
#include "ui/mainwindow.h"

#include <QObject>

namespace {

// Asks for the icons buddies announce and puts the pictures on their rows and
// conversations. The pictures themselves are the routing state's, since a
// conversation opened later shows them too.
class IconRouter : public RoutingGroup
{
public:
    IconRouter(AppGraph& graph, RoutingState& state)
        : RoutingGroup(graph, state)
    {
    }

    void announced(const QString& screenName, const BuddyIconRef& icon)
    {
        if (m_state.pictures.shouldAsk(screenName, icon))
            m_graph.oscarClient->requestBuddyIcon(screenName, icon);
    }

    void arrived(const QString& screenName, const QByteArray& data)
    {
        const QImage image = m_state.pictures.take(screenName, data);
        if (image.isNull())
            return;
        m_graph.mainWindow->buddyListPage->setBuddyIcon(screenName, image);
        if (ChatWindow* window = ConversationRouting::find(m_state, screenName))
            window->setPeerIcon(image);
    }

    // A reconnect keeps what the account has; another account starts over.
    void signedOn(const QString& screenName)
    {
        if (m_state.pictures.useAccount(screenName))
            m_graph.mainWindow->buddyListPage->clearBuddyIcons();
    }

    // The next account, whoever it is, asks for its icons afresh.
    void signedOut()
    {
        m_state.pictures.clear();
        m_graph.mainWindow->buddyListPage->clearBuddyIcons();
    }
};

} // namespace

SessionSteps connectIconRouting(AppGraph& graph, RoutingState& state)
{
    auto* router = new IconRouter(graph, state);
    OscarClient* client = graph.oscarClient.get();
    QObject::connect(client, &OscarClient::buddyIconAvailable, router, &IconRouter::announced);
    QObject::connect(client, &OscarClient::buddyIconData, router, &IconRouter::arrived);

    SessionSteps steps;
    steps.signedOn = [router](const QString& screenName) { router->signedOn(screenName); };
    steps.signedOut = [router] { router->signedOut(); };
    return steps;
}
