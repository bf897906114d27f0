#pragma once

#include "crypto/peerencryptionstate.h"

#include <QCoreApplication>
#include <QString>

class AppGraph;
class ChatWindow;
class SessionFigures;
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

// The peer's conversation has been seen: its unread count goes to 0.
void markRead(AppGraph& graph, RoutingState& state, const QString& peer);

// The peer's live window, or null.
ChatWindow* find(const RoutingState& state, const QString& peer);
// The peer's window, created when missing without taking the main window away
// from the page the user is on.
ChatWindow* ensure(AppGraph& graph, RoutingState& state, const QString& peer);

// Connects a new window's requests (conversationrouting_outgoing.cpp).
void connectWindow(AppGraph& graph, RoutingState& state, ChatWindow* window);
// Sends what waits in the peer's outbox, in order, as far as the session and
// the conversation's encryption allow.
void sendWaiting(AppGraph& graph, RoutingState& state, const QString& peer);
// The session is back: what waited goes out, conversation by conversation.
void sendAllWaiting(AppGraph& graph, RoutingState& state);
// The session ended for good or the user signed out: every waiting message
// becomes not sent.
void giveUpWaiting(RoutingState& state);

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
// The session's figures on the dashboard, the information page, the Chats
// button and the tray; bound once to SessionFigures::changed.
void showFigures(AppGraph& graph, const SessionFigures& figures);

// Receipts (conversationrouting_receipts.cpp). A message that arrived sealed
// gets its delivery receipt now and its read receipt once the conversation is
// on screen, when the user allows receipts and the session is secure.
void acknowledge(AppGraph& graph, RoutingState& state, ChatWindow* window, const QString& peer,
                 const QString& messageId);
// Sends the read receipts waiting for the peer's conversation.
void sendPendingReads(AppGraph& graph, RoutingState& state, const QString& peer);

// The name the user gave the peer (the buddy's alias), else the screen name:
// what titles, rows and notifications call the peer.
QString displayName(const RoutingState& state, const QString& peer);
// Titles and rows follow a changed alias or a newly loaded buddy list.
void refreshDisplayNames(AppGraph& graph, RoutingState& state);

// A message text as one plain line for rows and notifications: messages of
// other clients arrive wrapped in HTML.
QString plainLine(const QString& text);

} // namespace ConversationRouting
