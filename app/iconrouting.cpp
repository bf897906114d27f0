#include "app/appgraph.h"
#include "app/conversationrouting.h"
#include "app/routing.h"
#include "app/routingstate.h"
#include "oscar/oscarclient.h"
#include "oscar/peerkey.h"
#include "ui/buddyicon.h"
#include "ui/buddylistwindow.h"
#include "ui/chatwindow.h"
#include "ui/mainwindow.h"

#include <memory>

SessionSteps connectIconRouting(AppGraph& graph, RoutingState& state)
{
    OscarClient* client = graph.oscarClient.get();
    MainWindow* main = graph.mainWindow.get();
    // The account whose icons are held: another account's sign-on starts over.
    auto account = std::make_shared<QString>();

    // Asked for once per icon: a buddy announces it at every presence report.
    QObject::connect(client, &OscarClient::buddyIconAvailable, main,
                     [client, &state](const QString& screenName, const BuddyIconRef& icon) {
                         const QString key = PeerKey::of(screenName);
                         if (!icon.isUsable() || state.buddyIconHashes.value(key) == icon.hash)
                             return;
                         state.buddyIconHashes.insert(key, icon.hash);
                         client->requestBuddyIcon(screenName, icon);
                     });

    QObject::connect(client, &OscarClient::buddyIconData, main,
                     [&graph, &state](const QString& screenName, const QByteArray& data) {
                         const QString key = PeerKey::of(screenName);
                         // Only what was asked for: the server does not choose pictures for us.
                         if (!state.buddyIconHashes.contains(key))
                             return;
                         const QImage image = BuddyIcon::decode(data);
                         if (image.isNull())
                             return;
                         state.buddyIcons.insert(key, image);
                         graph.mainWindow->buddyListPage->setBuddyIcon(screenName, image);
                         if (ChatWindow* window = ConversationRouting::find(state, screenName))
                             window->setPeerIcon(image);
                     });

    SessionSteps steps;
    steps.signedOn = [&graph, &state, account](const QString& screenName) {
        if (PeerKey::of(screenName) == *account)
            return;
        *account = PeerKey::of(screenName);
        state.buddyIconHashes.clear();
        state.buddyIcons.clear();
        graph.mainWindow->buddyListPage->clearBuddyIcons();
    };
    // The next account, whoever it is, asks for its icons afresh.
    steps.signedOut = [&graph, &state, account] {
        account->clear();
        state.buddyIconHashes.clear();
        state.buddyIcons.clear();
        graph.mainWindow->buddyListPage->clearBuddyIcons();
    };
    return steps;
}
