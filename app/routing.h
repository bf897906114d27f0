#pragma once

#include <QString>

#include <functional>

class AppGraph;
class ChatWindow;
class QUrl;
struct RoutingState;

// What a group that keeps state of its own does when a session comes up and
// when the user signs out. Either may be empty.
struct SessionSteps
{
    std::function<void(const QString& screenName)> signedOn;
    std::function<void()> signedOut;
};

// Each group of handlers connects its signals with the graph and the state it
// needs; connectAllRouting calls them in this order, so handlers of one signal
// run in it. The sign-on (OscarClient::connected) and the sign-out each have
// one handler, which runs the groups' steps in the order it spells out.
void connectAllRouting(AppGraph& graph, RoutingState& state);

// Sign-in request, stage, error and disconnect.
void connectSignInRouting(AppGraph& graph, RoutingState& state);
// Sign-on: the sign-in attempt is over and the main window shows.
void finishSignIn(AppGraph& graph, RoutingState& state);
// Connection indicators, reconnect, the settings page's and the dashboard's
// requests, away and idle.
void connectSessionRouting(AppGraph& graph, RoutingState& state);
// Sign-on: encryption, history and the pages follow the account; another
// account than the last starts from nothing.
void switchAccount(AppGraph& graph, RoutingState& state, const QString& screenName);
// Sign-out: rooms left, transfers cancelled, the session ended and the
// login window shown.
void endSession(AppGraph& graph, RoutingState& state);
// Another account signs on: every owner of the last account's state clears,
// and its pages go empty.
void forgetAccount(AppGraph& graph, RoutingState& state);
// Joining and leaving chat rooms, their pages and messages (with the Secure
// Room passphrase), room invitations and room errors.
SessionSteps connectRoomRouting(AppGraph& graph, RoutingState& state);
// Buddy list, presence, buddy management, profiles.
SessionSteps connectPresenceRouting(AppGraph& graph, RoutingState& state);
// Shows the person on the profile page, whoever it showed before, and asks the
// server afresh (presence routing).
void openProfile(AppGraph& graph, RoutingState& state, const QString& screenName);
// A click on a notification opens the conversation or the room it was about.
void connectNotificationClicks(AppGraph& graph, RoutingState& state);
// A link clicked in a message or a room line: only http, https and mailto
// addresses go to the desktop; the rest is ignored.
void openLink(AppGraph& graph, const QUrl& url);
// Buddy icons: asked for when a buddy announces one, shown on the buddy's row
// and in the conversation header.
SessionSteps connectIconRouting(AppGraph& graph, RoutingState& state);
// Messages, typing, send status, encryption and the conversations page.
void connectConversationRouting(AppGraph& graph, RoutingState& state);
// Opens the peer's conversation window, creating it when needed, and brings
// it to the front (conversation routing).
ChatWindow* openConversation(AppGraph& graph, RoutingState& state, const QString& peer);
// The conversations page's rows from the history, its search through every
// stored message, history export, pinned and archived conversations.
SessionSteps connectChatsRouting(AppGraph& graph, RoutingState& state);
// A new conversation window's bookmarks; the conversation routing calls it
// for every window it creates.
void connectChatsWindow(AppGraph& graph, RoutingState& state, ChatWindow* window);
// The settings page's switches: read once, applied to the pages and the
// auto-away clock, and followed as the user changes them.
void connectPreferenceRouting(AppGraph& graph, RoutingState& state);
// Incoming offers, running, finished and failed transfers.
void connectTransferRouting(AppGraph& graph, RoutingState& state);
// A new conversation window's transfer requests; the conversation routing
// calls it for every window it creates.
void connectTransferWindow(AppGraph& graph, RoutingState& state, ChatWindow* window);
// The update check on request and once automatically after start-up, and
// what its result shows.
void connectUpdateRouting(AppGraph& graph, RoutingState& state);
// History export, import and clearing, encrypted backup export and import,
// the diagnostics export, and the automatic backup after each sign-on.
void connectMaintenanceRouting(AppGraph& graph, RoutingState& state);
// Sign-on: the recovery backup of the account is made again.
void backUpAfterSignOn(AppGraph& graph, const QString& screenName);

// The end of the start picture (or the start itself without one): shows the
// login window and, unless told to wait, signs in by itself when the user
// chose so.
void connectSplashRouting(AppGraph& graph, RoutingState& state);
void presentLoginWindow(AppGraph& graph, RoutingState& state, bool autoLogin = true);
// Signs in with the remembered password when "login/autoLogin" is set.
void startAutoLogin(AppGraph& graph, RoutingState& state);
