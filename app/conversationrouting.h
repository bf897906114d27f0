#pragma once

#include "crypto/peerencryptionstate.h"

#include <QCoreApplication>
#include <QString>

class AppGraph;
class ChatWindow;
struct RoutingState;

// The pieces of the conversation routing that its handler files share, and
// the one entry other routing groups use: opening a conversation at the
// user's request (the buddy list, the conversations page, a profile).
namespace ConversationRouting {

// The translation context of the conversation routing's texts.
struct Texts
{
    Q_DECLARE_TR_FUNCTIONS(ConversationRouting)
};

// Opens the peer's conversation, creating it when needed, makes it the current
// page and clears its unread count.
ChatWindow* open(AppGraph& graph, RoutingState& state, const QString& peer);

// The peer's live window, or null.
ChatWindow* find(const RoutingState& state, const QString& peer);
// The peer's window, created when missing without taking the main window away
// from the page the user is on.
ChatWindow* ensure(AppGraph& graph, RoutingState& state, const QString& peer);

// Connects a new window's requests (conversationrouting_outgoing.cpp).
void connectWindow(AppGraph& graph, RoutingState& state, ChatWindow* window);

// The encryption line for a state; detail stands in for unknown states.
QString encryptionText(PeerEncryptionState state, const QString& detail = {});
// Sets the encryption line and whether the window offers to send without
// encryption, from the manager's state and the user's intent.
void showEncryptionState(AppGraph& graph, const RoutingState& state, ChatWindow* window, const QString& peer,
                         PeerEncryptionState encryptionState, const QString& detail = {});

// Shows whether the user verified the peer's identity: the conversation
// header's badge and the buddy list's rows.
void refreshVerified(AppGraph& graph, const RoutingState& state, const QString& peer);

// Updates the peer's conversations-page row: last message as plain text, one
// more unread when asked, then the unread total everywhere it shows.
void updateRow(AppGraph& graph, RoutingState& state, const QString& peer, const QString& lastMessage,
               bool countUnread);
void refreshUnreadTotal(AppGraph& graph, RoutingState& state);

// Receipts (conversationrouting_receipts.cpp). A message that arrived sealed
// gets its delivery receipt now and its read receipt once the conversation is
// on screen, when the user allows receipts and the session is secure.
void acknowledge(AppGraph& graph, RoutingState& state, ChatWindow* window, const QString& peer,
                 const QString& messageId);
// Sends the read receipts waiting for the peer's conversation.
void sendPendingReads(AppGraph& graph, RoutingState& state, const QString& peer);

// A message text as one plain line for rows and notifications: messages of
// other clients arrive wrapped in HTML.
QString plainLine(const QString& text);

} // namespace ConversationRouting
