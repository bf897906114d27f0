// Conversation routing, receipts this client sends: inside a secure
// conversation, a delivery receipt for every message that arrived sealed and a
// read receipt once the user has had the conversation on screen. Both are
// sealed frames; a conversation without a secure session gets none.
#include "app/conversationrouting.h"

#include "app/appgraph.h"
#include "app/routingstate.h"
#include "crypto/encryptionmanager.h"
#include "extensions/orvelextensioncodec.h"
#include "ui/chatwindow.h"

namespace {

bool receiptsAllowed(const AppGraph& graph, const RoutingState& state, const QString& peer)
{
    return state.preferences.readReceipts && graph.encryption->state(peer) == PeerEncryptionState::Secure;
}

void sendReceipt(AppGraph& graph, const QString& peer, OrvelExtensionFrame::Type type, const QString& messageId)
{
    OrvelExtensionFrame frame;
    frame.type = type;
    frame.id = messageId;
    // A failure is the encryption manager's to report; a lost receipt costs nothing.
    graph.encryption->sendEncrypted(peer, OrvelExtensionCodec::encode(frame), QString());
}

} // namespace

namespace ConversationRouting {

void acknowledge(AppGraph& graph, RoutingState& state, ChatWindow* window, const QString& peer,
                 const QString& messageId)
{
    if (!receiptsAllowed(graph, state, peer))
        return;
    sendReceipt(graph, peer, OrvelExtensionFrame::Received, messageId);
    state.conversations.holdRead(peer, messageId);
    if (window->isViewed())
        sendPendingReads(graph, state, peer);
}

void sendPendingReads(AppGraph& graph, RoutingState& state, const QString& peer)
{
    const QStringList ids = state.conversations.takeHeldReads(peer);
    // Checked again: the switch or the session may have changed meanwhile.
    if (ids.isEmpty() || !receiptsAllowed(graph, state, peer))
        return;
    for (const QString& id : ids)
        sendReceipt(graph, peer, OrvelExtensionFrame::Read, id);
}

} // namespace ConversationRouting
