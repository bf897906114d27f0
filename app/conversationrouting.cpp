// Conversation routing: windows created on demand, incoming messages and
// extension frames, the conversations page rows and unread counts, message
// notifications, and the events that only reach existing windows.
#include "app/conversationrouting.h"

#include "app/appgraph.h"
#include "app/conversationoutbox.h"
#include "app/desktopnotifier.h"
#include "app/dialogs.h"
#include "app/orvelsoundmanager.h"
#include "app/routing.h"
#include "app/routingstate.h"
#include "crypto/encryptionmanager.h"
#include "extensions/orvelextensioncodec.h"
#include "oscar/basichtml.h"
#include "oscar/oscarclient.h"
#include "storage/chathistory.h"
#include "ui/buddylistwindow.h"
#include "ui/chatswindow.h"
#include "ui/chatwindow.h"
#include "ui/dashboardpage.h"
#include "ui/infopage.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QSystemTrayIcon>

namespace {

using ConversationRouting::Texts;

constexpr int kStoredMessagesShown = 2000;

void notifyMessage(AppGraph& graph, const RoutingState& state, const QString& from, const QString& text)
{
    if (graph.mainWindow->isActiveWindow() || !state.preferences.messageNotifications)
        return;
    const bool preview = state.preferences.notificationPreviews;
    graph.notifier->notify(ConversationRouting::displayName(state, from), preview ? ConversationRouting::plainLine(text)
                                         : Texts::tr("New message from %1").arg(ConversationRouting::displayName(state, from)),
                           NotificationTarget::conversation(from));
}

// The start of a message, one line, for a status that names it.
QString receiptPreview(const QString& text)
{
    constexpr int kPreviewLength = 40;
    const QString line = ConversationRouting::plainLine(text);
    return line.size() <= kPreviewLength ? line : line.left(kPreviewLength - 1) + QStringLiteral("…");
}

void applyFrame(AppGraph& graph, RoutingState& state, const QString& from, const OrvelExtensionFrame& frame,
                bool sealed)
{
    switch (frame.type) {
    case OrvelExtensionFrame::Reaction:
    case OrvelExtensionFrame::Correction: {
        // They change what the user sees of a message, and this client only
        // ever sends them sealed: a plain one may come from anyone able to
        // inject a message, so it is consumed and ignored.
        if (!sealed)
            return;
        ChatWindow* window = ConversationRouting::ensure(graph, state, from);
        if (frame.type == OrvelExtensionFrame::Reaction)
            window->applyReaction(frame.id, frame.value);
        else
            window->applyPeerCorrection(frame.id, frame.value);
        return;
    }
    case OrvelExtensionFrame::Received:
    case OrvelExtensionFrame::Read: {
        // Receipts are news about a conversation the user has open, not a
        // reason to open one.
        ChatWindow* window = ConversationRouting::find(state, from);
        if (!window)
            return;
        // Only receipts the peer sealed count: anyone able to inject a message
        // could forge a plain one. What the status line says is tied to the
        // message the user wrote, never to its internal identifier; a receipt
        // for no message on screen tells nothing.
        if (!sealed)
            return;
        const bool read = frame.type == OrvelExtensionFrame::Read;
        const QString text = window->applyReceipt(frame.id, read ? ChatWindow::Read : ChatWindow::Received);
        if (text.isEmpty())
            return;
        const QString preview = receiptPreview(text);
        window->setSendStatus(read ? Texts::tr("%1 read “%2”").arg(from, preview)
                                   : Texts::tr("%1 received “%2”").arg(from, preview));
        return;
    }
    default:
        return;
    }
}

// A plain message in a conversation that is secure, or that the user wants
// secure, is exactly what a server injecting text under the peer's name would
// produce: it is shown, but marked as suspect.
ChatWindow::Seal sealOf(const AppGraph& graph, const RoutingState& state, const QString& from, bool sealed)
{
    if (sealed)
        return ChatWindow::Sealed;
    const bool meantSecure = graph.encryption->state(from) == PeerEncryptionState::Secure
                             || state.conversations.wantsEncryption(from);
    return meantSecure ? ChatWindow::NotSealedWarning : ChatWindow::NotSealed;
}

void onMessageReceived(AppGraph& graph, RoutingState& state, const QString& from, const QString& message)
{
    QString plain;
    bool sealed = false;
    const bool consumed = graph.encryption->processIncoming(from, message, plain, sealed);
    if (consumed && plain.isEmpty())
        return; // handshake or control message
    const QString text = consumed ? plain : message;

    OrvelExtensionFrame frame;
    if (OrvelExtensionCodec::decode(text, frame)) {
        applyFrame(graph, state, from, frame, sealed);
        return;
    }

    ChatWindow* window = ConversationRouting::ensure(graph, state, from);
    const ChatWindow::Seal seal = sealOf(graph, state, from, sealed);
    const QString messageId = window->appendIncoming(text, seal);
    if (seal == ChatWindow::NotSealedWarning)
        window->setSendStatus(Texts::tr("Warning: the last message from %1 was not encrypted. It may not come "
                                        "from %1: the server, or anyone on the way, could have written it.")
                                  .arg(from));
    if (sealed)
        ConversationRouting::acknowledge(graph, state, window, from, messageId);
    OrvelSoundManager::playIncomingMessage();
    // Unread unless the user has it on screen in the active window.
    ConversationRouting::updateRow(graph, state, from, text, !window->isViewed());
    QApplication::alert(graph.mainWindow.get());
    notifyMessage(graph, state, from, text);
    graph.mainWindow->infoPage->setStoredMessages(std::min(window->storedMessageCount(), kStoredMessagesShown));
}

void onStateChanged(AppGraph& graph, RoutingState& state, const QString& peer, PeerEncryptionState encryptionState,
                    const QString& detail)
{
    // A conversation that has been secure stays meant to be secure.
    if (encryptionState == PeerEncryptionState::Secure)
        state.conversations.setWantsEncryption(peer, true);
    ChatWindow* window = ConversationRouting::find(state, peer);
    if (!window)
        return;
    ConversationRouting::showEncryptionState(graph, state, window, peer, encryptionState, detail);
    // The session ended (the peer's OFF, a handshake that timed out, a reset)
    // but the user's wish did not: say why sending is held back.
    if (encryptionState == PeerEncryptionState::Off && state.conversations.wantsEncryption(peer)
        && !detail.isEmpty())
        window->setSendStatus(detail);
    // What waited for the secure session goes out now.
    if (encryptionState == PeerEncryptionState::Secure)
        ConversationRouting::sendWaiting(graph, state, peer);
}

QString keyChangeText(bool verified, const QString& peer, const QString& oldFingerprint,
                      const QString& newFingerprint)
{
    const QString text = Texts::tr("The encryption identity for %1 changed.\n\nOLD:\n%2\n\nNEW:\n%3\n\n"
                                   "Verify the new fingerprint through another trusted method before "
                                   "accepting it.")
                             .arg(peer, oldFingerprint, newFingerprint);
    if (!verified)
        return text;
    // The user checked the old key with the peer: a new one is far more
    // likely an impostor than an unverified peer reinstalling.
    return Texts::tr("DANGER: you verified %1's identity, and the key presented now is not the one you "
                     "verified. Someone may be impersonating %1. Do not accept it unless %1 confirms, in "
                     "person or on a call, that they changed devices or reinstalled.\n\n")
               .arg(peer)
        + text;
}

// One question per peer: a key presented again while the question is open is
// covered by it. An answer of Yes applies only to the key the question
// showed; when another one has arrived meanwhile, that one is asked about.
void onKeyChange(AppGraph& graph, RoutingState& state, const QString& peer, const QString& oldFingerprint,
                 const QString& newFingerprint)
{
    const PeerQuestion question(state.keyChangeQuestions, peer);
    if (!question.granted())
        return;
    QString shown = newFingerprint;
    while (!shown.isEmpty()) {
        const bool verified = graph.encryption->isVerified(peer);
        const QString title = verified ? Texts::tr("Verified Encryption Identity Changed")
                                       : Texts::tr("Encryption Identity Changed");
        const bool accept =
            graph.dialogs->confirm(graph.mainWindow.get(), title,
                                   keyChangeText(verified, peer, oldFingerprint, shown), AppDialogs::Tone::Warning,
                                   false);
        const QString pending = graph.encryption->pendingPeerFingerprint(peer);
        if (!accept) {
            if (!pending.isEmpty())
                graph.encryption->rejectPendingPeerKey(peer);
            break;
        }
        if (pending == shown) {
            graph.encryption->acceptPendingPeerKey(peer);
            break;
        }
        shown = pending; // empty: the question was overtaken, nothing is left to accept
    }
    ConversationRouting::refreshVerified(graph, state, peer);
}

} // namespace

namespace ConversationRouting {

ChatWindow* find(const RoutingState& state, const QString& peer)
{
    return state.conversations.find(peer);
}

ChatWindow* ensure(AppGraph& graph, RoutingState& state, const QString& peer)
{
    if (ChatWindow* existing = find(state, peer))
        return existing;

    auto* window = new ChatWindow(peer, graph.mainWindow.get());
    graph.mainWindow->addConversation(window);
    window->setLocalScreenName(graph.oscarClient->screenName());
    window->setPeerDisplayName(displayName(state, peer));
    window->loadStoredHistory();
    window->setAutoSecure(graph.encryption->autoSecure(peer));
    window->setPeerVerified(graph.encryption->isVerified(peer));
    window->setPeerIcon(state.pictures.picture(peer));
    window->setPeerOnline(state.roster.online(peer));
    state.conversations.add(peer, window);
    new ConversationOutbox(window);
    connectWindow(graph, state, window);
    connectTransferWindow(graph, state, window);
    connectChatsWindow(graph, state, window);

    if (graph.encryption->autoSecure(peer) && graph.encryption->state(peer) != PeerEncryptionState::Secure) {
        state.conversations.setWantsEncryption(peer, true);
        graph.encryption->requestEncryption(peer);
    }
    showEncryptionState(graph, state, window, peer, graph.encryption->state(peer));
    return window;
}

ChatWindow* open(AppGraph& graph, RoutingState& state, const QString& peer)
{
    ChatWindow* window = ensure(graph, state, peer);
    markRead(graph, state, peer);
    graph.mainWindow->showConversation(window);
    return window;
}

void markRead(AppGraph& graph, RoutingState& state, const QString& peer)
{
    if (!state.conversations.markRead(peer))
        return;
    graph.mainWindow->chatsPage->upsertConversation(state.conversations.row(peer));
    refreshUnreadTotal(graph, state);
}

QString encryptionText(PeerEncryptionState encryptionState, const QString& detail)
{
    switch (encryptionState) {
    case PeerEncryptionState::Off:
        return Texts::tr("Encryption: Off");
    case PeerEncryptionState::Negotiating:
        return Texts::tr("Negotiating forward-secret OCENC2…");
    case PeerEncryptionState::Secure:
        return Texts::tr("End-to-end encrypted • OCENC2");
    case PeerEncryptionState::IdentityChanged:
        return Texts::tr("SECURITY WARNING: encryption identity changed");
    }
    return detail.isEmpty() ? Texts::tr("Encryption: Off") : detail;
}

void showEncryptionState(AppGraph&, const RoutingState& state, ChatWindow* window, const QString& peer,
                         PeerEncryptionState encryptionState, const QString& detail)
{
    window->setEncryptionState(encryptionText(encryptionState, detail), encryptionState == PeerEncryptionState::Secure,
                               encryptionState == PeerEncryptionState::IdentityChanged);
    window->setSendWithoutEncryptionOffered(state.conversations.wantsEncryption(peer)
                                            && encryptionState != PeerEncryptionState::Secure);
}

void refreshVerified(AppGraph& graph, const RoutingState& state, const QString& peer)
{
    if (ChatWindow* window = find(state, peer))
        window->setPeerVerified(graph.encryption->isVerified(peer));
    graph.mainWindow->buddyListPage->setVerifiedNames(graph.encryption->verifiedPeers());
}

QString displayName(const RoutingState& state, const QString& peer)
{
    const BuddyEntry* entry = state.roster.find(peer);
    if (entry && !entry->alias.isEmpty())
        return BasicHtml::plainText(entry->alias);
    return peer;
}

void refreshDisplayNames(AppGraph& graph, RoutingState& state)
{
    for (ChatWindow* window : state.conversations.windows())
        window->setPeerDisplayName(displayName(state, window->peer()));
    const QList<ChatsWindow::Conversation> rows = state.conversations.rows().values();
    for (const ChatsWindow::Conversation& shown : rows) {
        const QString name = displayName(state, shown.peer);
        if (name == shown.displayName)
            continue;
        ChatsWindow::Conversation& row = state.conversations.ensureRow(shown.peer);
        row.displayName = name;
        graph.mainWindow->chatsPage->upsertConversation(row);
    }
}

QString plainLine(const QString& text)
{
    const QString plain = BasicHtml::looksLikeHtml(text) ? BasicHtml::plainText(text) : text;
    return plain.simplified();
}

void updateRow(AppGraph& graph, RoutingState& state, const QString& peer, const QString& lastMessage,
               bool countUnread)
{
    ChatsWindow::Conversation& row = state.conversations.ensureRow(peer);
    row.peer = peer;
    row.displayName = displayName(state, peer);
    row.lastMessage = plainLine(lastMessage);
    row.lastTime = QDateTime::currentDateTime();
    if (countUnread)
        ++row.unread;
    graph.mainWindow->chatsPage->upsertConversation(row);
    refreshUnreadTotal(graph, state);
}

void sendAllWaiting(AppGraph& graph, RoutingState& state)
{
    const QStringList peers = state.conversations.peers();
    for (const QString& peer : peers)
        if (ChatWindow* window = find(state, peer))
            sendWaiting(graph, state, window->peer());
}

void refreshUnreadTotal(AppGraph&, RoutingState& state)
{
    state.figures->setUnread(state.conversations.unreadTotal());
}

void showFigures(AppGraph& graph, const SessionFigures& figures)
{
    MainWindow* main = graph.mainWindow.get();
    main->dashboardPage->setStats(figures.online(), figures.unread(), figures.rooms());
    main->infoPage->setBuddyCounts(figures.buddyTotal(), figures.online());
    main->setUnreadCount(figures.unread());
    if (QSystemTrayIcon* tray = main->trayIcon())
        tray->setToolTip(figures.unread() == 0 ? QStringLiteral("Orvel Dora")
                                               : Texts::tr("Orvel Dora — %n unread", nullptr, figures.unread()));
}

} // namespace ConversationRouting

void connectConversationRouting(AppGraph& graph, RoutingState& state)
{
    MainWindow* main = graph.mainWindow.get();
    OscarClient* client = graph.oscarClient.get();
    EncryptionManager* encryption = graph.encryption.get();
    // Every handler needs the main window, so it is the context: nothing runs
    // once it is gone.
    QObject::connect(main->buddyListPage, &BuddyListWindow::openChatRequested, main,
                     [&graph, &state](const QString& peer) { ConversationRouting::open(graph, state, peer); });
    QObject::connect(main->chatsPage, &ChatsWindow::openConversationRequested, main,
                     [&graph, &state](const QString& peer) { ConversationRouting::open(graph, state, peer); });
    // The page cleared its own counts; the dashboard and the tray follow.
    QObject::connect(main->chatsPage, &ChatsWindow::allMarkedRead, main, [&graph, &state] {
        state.conversations.markAllRead();
        ConversationRouting::refreshUnreadTotal(graph, state);
    });

    QObject::connect(client, &OscarClient::messageReceived, main,
                     [&graph, &state](const QString& from, const QString& message) {
                         onMessageReceived(graph, state, from, message);
                     });
    // Typing, send status and notices only reach a conversation already open.
    QObject::connect(client, &OscarClient::typingReceived, main, [&state](const QString& from, int status) {
        if (ChatWindow* window = ConversationRouting::find(state, from))
            window->setTypingStatus(status);
    });
    QObject::connect(client, &OscarClient::messageNotDelivered, main,
                     [&state](const QString& peer, quint32 requestId) {
                         if (ConversationOutbox* outbox = ConversationOutbox::of(ConversationRouting::find(state, peer)))
                             outbox->refused(requestId);
                     });
    QObject::connect(client, &OscarClient::sendStatusChanged, main,
                     [&state](const QString& peer, const QString& status) {
                         if (ChatWindow* window = ConversationRouting::find(state, peer))
                             window->setSendStatus(status);
                     });
    // The bubble says so while the message waits; the conversation's status
    // line too, for a bubble scrolled out of sight. The status after the wait
    // ("Sent — awaiting server receipt") comes as a send status once it goes.
    QObject::connect(client, &OscarClient::messageDelayed, main, [&state](const QString& peer, quint32 requestId) {
        ChatWindow* window = ConversationRouting::find(state, peer);
        if (!window)
            return;
        window->setSendStatus(Texts::tr("Sending slowly: the server limits how fast messages can go"));
        if (ConversationOutbox* outbox = ConversationOutbox::of(window))
            outbox->delayed(requestId);
    });
    QObject::connect(client, &OscarClient::messageReleased, main, [&state](const QString& peer, quint32 requestId) {
        if (ConversationOutbox* outbox = ConversationOutbox::of(ConversationRouting::find(state, peer)))
            outbox->released(requestId);
    });

    QObject::connect(encryption, &EncryptionManager::stateChanged, main,
                     [&graph, &state](const QString& peer, PeerEncryptionState encryptionState,
                                      const QString& detail) {
                         onStateChanged(graph, state, peer, encryptionState, detail);
                     });
    QObject::connect(encryption, &EncryptionManager::securityNotice, main,
                     [&state](const QString& peer, const QString& message) {
                         if (ChatWindow* window = ConversationRouting::find(state, peer))
                             window->setSendStatus(message);
                     });
    // No conversation would show what concerns this machine's own identity.
    QObject::connect(encryption, &EncryptionManager::identityNotice, main, [&graph](const QString& message) {
        graph.dialogs->warning(graph.mainWindow.get(), Texts::tr("Encryption identity"), message);
    });
    // Queued: the question is modal, and asking it inside the handshake step
    // that found the change would let other messages reach the encryption
    // manager while that step is still unfinished.
    QObject::connect(
        encryption, &EncryptionManager::keyChangeDetected, main,
        [&graph, &state](const QString& peer, const QString& oldFingerprint, const QString& newFingerprint) {
            onKeyChange(graph, state, peer, oldFingerprint, newFingerprint);
        },
        Qt::QueuedConnection);
}

ChatWindow* openConversation(AppGraph& graph, RoutingState& state, const QString& peer)
{
    return ConversationRouting::open(graph, state, peer);
}
