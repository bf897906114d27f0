#pragma once

class AppGraph;
class ChatWindow;
class QString;
class QUrl;
struct RoutingState;

// Each group of handlers connects its signals with the graph and the state it
// needs; connectAllRouting calls them in this order, so handlers of one signal
// run in it.
void connectAllRouting(AppGraph& graph, RoutingState& state);

// Sign-in request, stage, connected (show the main window), error and disconnect.
void connectSignInRouting(AppGraph& graph, RoutingState& state);
// Account switch after sign-on, connection indicators, sign-out, reconnect,
// the settings page's and the dashboard's requests, away and idle.
void connectSessionRouting(AppGraph& graph, RoutingState& state);
// Joining and leaving chat rooms, their pages and messages (with the Secure
// Room passphrase), room invitations and room errors.
void connectRoomRouting(AppGraph& graph, RoutingState& state);
// Buddy list, presence, buddy management, profiles.
void connectPresenceRouting(AppGraph& graph, RoutingState& state);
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
void connectIconRouting(AppGraph& graph, RoutingState& state);
// Messages, typing, send status, encryption and the conversations page.
void connectConversationRouting(AppGraph& graph, RoutingState& state);
// Opens the peer's conversation window, creating it when needed, and brings
// it to the front (conversation routing).
ChatWindow* openConversation(AppGraph& graph, RoutingState& state, const QString& peer);
// The conversations page's rows from the history, its search through every
// stored message, history export, pinned and archived conversations.
void connectChatsRouting(AppGraph& graph, RoutingState& state);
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

// The end of the start picture (or the start itself without one): shows the
// login window and, unless told to wait, signs in by itself when the user
// chose so.
void connectSplashRouting(AppGraph& graph, RoutingState& state);
void presentLoginWindow(AppGraph& graph, RoutingState& state, bool autoLogin = true);
// Signs in with the remembered password when "login/autoLogin" is set.
void startAutoLogin(AppGraph& graph, RoutingState& state);
