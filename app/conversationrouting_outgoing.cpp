// Conversation routing, the window's side: outgoing messages on the encrypted
// or plain path, reactions and corrections, the encryption toggle and the
// user's wish for encryption, auto-secure and the security details.
#include "app/conversationrouting.h"

#include "app/appgraph.h"
#include "app/conversationoutbox.h"
#include "app/dialogs.h"
#include "app/orvelsoundmanager.h"
#include "app/routing.h"
#include "app/routingstate.h"
#include "crypto/encryptionmanager.h"
#include "extensions/orvelextensioncodec.h"
#include "oscar/basichtml.h"
#include "oscar/oscarclient.h"
#include "ui/chatwindow.h"
#include "ui/mainwindow.h"
#include "ui/securitydetailsdialog.h"

namespace {

using ConversationRouting::Texts;

QString encryptedSendFailed()
{
    return Texts::tr("Encrypted send failed — message was NOT sent as plaintext.");
}

bool isSecure(const AppGraph& graph, const QString& peer)
{
    return graph.encryption->state(peer) == PeerEncryptionState::Secure;
}

bool wantsEncryption(const RoutingState& state, const QString& peer)
{
    return state.conversations.wantsEncryption(peer);
}

void refuseSend(AppGraph& graph, const RoutingState& state, ChatWindow* window, const QString& peer)
{
    window->setSendStatus(encryptedSendFailed());
    window->setSendWithoutEncryptionOffered(wantsEncryption(state, peer) && !isSecure(graph, peer));
}

// The session is down but comes back by itself: a reconnect is running or
// scheduled, and its end has not been declared.
bool sessionReturns(const AppGraph& graph, const RoutingState& state)
{
    return state.signedIn && !state.sessionEndShown && !graph.oscarClient->isOnline();
}

enum class Outcome { Sent, Wait, Refused };

// Hands one message to the server on the path the conversation allows. A
// secure conversation is sealed or not sent at all. So is one the user wants
// secure while it is not (yet, or no longer): a negotiation still running, a
// handshake that timed out and an OFF (unauthenticated, so possibly forged by
// the server) all leave the wish standing until the user clears it.
Outcome transmit(AppGraph& graph, RoutingState& state, ChatWindow* window, const QString& peer,
                 const OutgoingMessage& message)
{
    OscarClient* client = graph.oscarClient.get();
    if (!client->isOnline()) {
        if (sessionReturns(graph, state))
            return Outcome::Wait;
        window->setSendStatus(Texts::tr("Not sent: there is no connection to the server."));
        return Outcome::Refused;
    }
    const bool rich = !message.htmlText.isEmpty();
    if (isSecure(graph, peer)) {
        quint32 requestId = 0;
        if (graph.encryption->sendEncrypted(peer, message.plainText, message.htmlText, &requestId)) {
            // A sealed message the server refuses later turns "Not sent" as a plain one does.
            ConversationOutbox::of(window)->handedOver(requestId, message.ticket);
            return Outcome::Sent;
        }
        refuseSend(graph, state, window, peer);
        return Outcome::Refused;
    }
    if (wantsEncryption(state, peer)) {
        refuseSend(graph, state, window, peer);
        return Outcome::Refused;
    }
    const QString wireText = rich ? message.htmlText : BasicHtml::plainTextMessage(message.plainText);
    if (!OscarClient::fitsInstantMessage(peer, wireText)) {
        window->setSendStatus(Texts::tr("Not sent: the message is too long."));
        return Outcome::Refused;
    }
    const quint32 requestId = rich ? client->sendRichMessage(peer, message.plainText, message.htmlText)
                                   : client->sendPlainMessage(peer, message.plainText);
    if (requestId == 0) {
        window->setSendStatus(Texts::tr("Not sent: the connection did not take the message."));
        return Outcome::Refused;
    }
    ConversationOutbox::of(window)->handedOver(requestId, message.ticket);
    return Outcome::Sent;
}

// What the user sees of a message follows what became of it: only a message
// handed to the server is sent, stored, heard and shown in its row.
void settle(AppGraph& graph, RoutingState& state, ChatWindow* window, const QString& peer,
            const OutgoingMessage& message, Outcome outcome)
{
    switch (outcome) {
    case Outcome::Sent:
        window->setSendState(message.ticket, ChatWindow::Sent);
        ConversationRouting::updateRow(graph, state, peer, message.plainText, false);
        OrvelSoundManager::playOutgoingMessage();
        return;
    case Outcome::Wait:
        ConversationOutbox::of(window)->hold(message);
        return;
    case Outcome::Refused:
        window->setSendState(message.ticket, ChatWindow::NotSent);
        return;
    }
}

void sendText(AppGraph& graph, RoutingState& state, ChatWindow* window, const QString& peer,
              const QString& plainText, const QString& htmlText)
{
    const OutgoingMessage message{window->sendingTicket(), plainText, htmlText};
    // Nothing overtakes a message that waits.
    const Outcome outcome = ConversationOutbox::of(window)->isEmpty()
                                ? transmit(graph, state, window, peer, message)
                                : Outcome::Wait;
    settle(graph, state, window, peer, message, outcome);
}

// Reactions and corrections travel only inside the secure session.
void sendSealedFrame(AppGraph& graph, const RoutingState& state, ChatWindow* window, const QString& peer,
                     OrvelExtensionFrame::Type type, const QString& messageId, const QString& value,
                     const QString& refusal)
{
    if (!isSecure(graph, peer)) {
        window->setSendStatus(wantsEncryption(state, peer) ? encryptedSendFailed() : refusal);
        return;
    }
    OrvelExtensionFrame frame;
    frame.type = type;
    frame.id = messageId;
    frame.value = value;
    if (!graph.encryption->sendEncrypted(peer, OrvelExtensionCodec::encode(frame), QString()))
        return; // the encryption manager reports its own failures
    if (type == OrvelExtensionFrame::Reaction)
        window->applyReaction(messageId, value);
    else
        window->applyCorrection(messageId, value);
}

void toggleEncryption(AppGraph& graph, RoutingState& state, ChatWindow* window, const QString& peer)
{
    if (!graph.encryption->isIdentityReady()) {
        window->setSendStatus(Texts::tr("Encryption identity is not ready. Sign out and sign in again."));
        return;
    }
    if (!graph.oscarClient->isOnline()) {
        window->setSendStatus(Texts::tr("Cannot secure chat while disconnected."));
        return;
    }
    if (isSecure(graph, peer)) {
        // The user turned encryption off: plain text is what they want now.
        state.conversations.setWantsEncryption(peer, false);
        graph.encryption->disableEncryption(peer);
    } else {
        state.conversations.setWantsEncryption(peer, true);
        graph.encryption->requestEncryption(peer);
    }
}

void sendWithoutEncryption(AppGraph& graph, RoutingState& state, ChatWindow* window, const QString& peer)
{
    state.conversations.setWantsEncryption(peer, false);
    ConversationRouting::showEncryptionState(graph, state, window, peer, graph.encryption->state(peer));
    window->setSendStatus(QString());
    ConversationRouting::sendWaiting(graph, state, peer);
}

void showSecurityDetails(AppGraph& graph, RoutingState& state, ChatWindow* window, const QString& peer)
{
    EncryptionManager* encryption = graph.encryption.get();
    SecurityDetailsDialog::Details details;
    details.peer = peer;
    details.secure = isSecure(graph, peer);
    const QString protocol = encryption->protocolName(peer);
    details.protocol = protocol.isEmpty() ? QStringLiteral("OCENC2") : protocol;
    details.peerFingerprint = encryption->peerFingerprint(peer);
    details.localFingerprint = encryption->localFingerprint();
    details.trusted = encryption->hasTrustedIdentity(peer);
    details.verified = details.trusted && encryption->isVerified(peer);
    SecurityDetailsDialog dialog(details, window);
    const int outcome = graph.dialogs->exec(&dialog);
    // The dialog ran its own event loop: the key it showed may have changed
    // meanwhile, and verifying means verifying what the user compared.
    const bool sameKey = encryption->peerFingerprint(peer) == details.peerFingerprint;
    switch (outcome) {
    case SecurityDetailsDialog::MarkVerified:
        if (!sameKey) {
            window->setSendStatus(Texts::tr("The fingerprint changed while you were comparing it; nothing was "
                                            "marked as verified."));
            break;
        }
        encryption->setVerified(peer, true);
        window->setSendStatus(Texts::tr("%1 is marked as verified").arg(peer));
        break;
    case SecurityDetailsDialog::MarkUnverified:
        encryption->setVerified(peer, false);
        window->setSendStatus(Texts::tr("%1 is no longer marked as verified").arg(peer));
        break;
    case SecurityDetailsDialog::ForgetIdentity:
        if (!graph.dialogs->confirm(window, Texts::tr("Forget Encryption Identity"),
                                    Texts::tr("Forget the encryption identity of %1? The secure session ends, "
                                              "the verification is lost, and the next key %1 presents is "
                                              "trusted on first use.")
                                        .arg(peer),
                                    AppDialogs::Tone::Warning, false))
            break;
        // The wish for encryption stays: nothing goes out in plain text until
        // a new session is made or the user chooses to send without one.
        encryption->forgetTrustedIdentity(peer);
        break;
    default:
        break;
    }
    ConversationRouting::refreshVerified(graph, state, peer);
}

} // namespace

namespace ConversationRouting {

void connectWindow(AppGraph& graph, RoutingState& state, ChatWindow* window)
{
    // The window is the context: a handler never outlives the window it serves.
    QObject::connect(window, &ChatWindow::linkActivated, window, [&graph](const QUrl& url) { openLink(graph, url); });
    QObject::connect(window, &ChatWindow::sendMessageRequested, window,
                     [&graph, &state, window](const QString& peer, const QString& text) {
                         sendText(graph, state, window, peer, text, QString());
                     });
    QObject::connect(window, &ChatWindow::sendRichMessageRequested, window,
                     [&graph, &state, window](const QString& peer, const QString& plainText,
                                              const QString& htmlText) {
                         sendText(graph, state, window, peer, plainText, htmlText);
                     });
    // Typing notices travel in the clear, so the server sees them even in a
    // secure conversation (or one the user wants secure): there they go out
    // only when the user allows it.
    QObject::connect(window, &ChatWindow::typingRequested, window,
                     [&graph, &state](const QString& peer, int status) {
                         const bool secure = isSecure(graph, peer) || wantsEncryption(state, peer);
                         if (secure && !state.preferences.typingSecure)
                             return;
                         graph.oscarClient->sendTyping(peer, status);
                     });
    // On screen and active: what arrived has been seen.
    QObject::connect(window, &ChatWindow::viewed, window, [&graph, &state](const QString& peer) {
        ConversationRouting::markRead(graph, state, peer);
        ConversationRouting::sendPendingReads(graph, state, peer);
    });
    QObject::connect(window, &ChatWindow::profileRequested, window,
                     [&graph, &state](const QString& peer) { openProfile(graph, state, peer); });
    QObject::connect(window, &ChatWindow::encryptionToggleRequested, window,
                     [&graph, &state, window](const QString& peer) { toggleEncryption(graph, state, window, peer); });
    QObject::connect(window, &ChatWindow::sendWithoutEncryptionRequested, window,
                     [&graph, &state, window](const QString& peer) {
                         sendWithoutEncryption(graph, state, window, peer);
                     });
    QObject::connect(window, &ChatWindow::securityDetailsRequested, window,
                     [&graph, &state, window](const QString& peer) {
                         showSecurityDetails(graph, state, window, peer);
                     });
    QObject::connect(window, &ChatWindow::autoSecureChanged, window,
                     [&graph, window](const QString& peer, bool enabled) {
                         graph.encryption->setAutoSecure(peer, enabled);
                         window->setSendStatus(enabled ? Texts::tr("Automatically Secure This Buddy enabled")
                                                       : Texts::tr("Automatically Secure This Buddy disabled"));
                     });
    QObject::connect(window, &ChatWindow::reactionRequested, window,
                     [&graph, &state, window](const QString& peer, const QString& messageId,
                                              const QString& reaction) {
                         sendSealedFrame(graph, state, window, peer, OrvelExtensionFrame::Reaction, messageId,
                                         reaction, Texts::tr("Synced reactions require an OCENC2-secured peer"));
                     });
    QObject::connect(window, &ChatWindow::correctionRequested, window,
                     [&graph, &state, window](const QString& peer, const QString& messageId,
                                              const QString& newText) {
                         sendSealedFrame(graph, state, window, peer, OrvelExtensionFrame::Correction, messageId,
                                         newText,
                                         Texts::tr("Message corrections require an OCENC2-secured peer"));
                     });
    QObject::connect(window, &ChatWindow::cancelSendRequested, window, [window](const QString&, quint64 ticket) {
        ConversationOutbox::of(window)->cancel(ticket);
    });
    QObject::connect(window, &ChatWindow::closed, window,
                     [&graph](const QString&) { graph.mainWindow->showSection(MainWindow::Chats); });
}

void sendWaiting(AppGraph& graph, RoutingState& state, const QString& peer)
{
    ChatWindow* window = find(state, peer);
    ConversationOutbox* outbox = ConversationOutbox::of(window);
    if (!outbox)
        return;
    while (!outbox->isEmpty() && graph.oscarClient->isOnline()) {
        // A conversation the user wants secure waits for its session, and
        // asks for one when nothing is under way.
        if (wantsEncryption(state, peer) && !isSecure(graph, peer)) {
            if (graph.encryption->state(peer) == PeerEncryptionState::Off && graph.encryption->isIdentityReady())
                graph.encryption->requestEncryption(peer);
            return;
        }
        const OutgoingMessage message = outbox->takeFirst();
        settle(graph, state, window, peer, message, transmit(graph, state, window, peer, message));
    }
}

void giveUpWaiting(RoutingState& state)
{
    for (ChatWindow* window : state.conversations.windows()) {
        ConversationOutbox* outbox = ConversationOutbox::of(window);
        if (!outbox || outbox->isEmpty())
            continue;
        outbox->giveUp();
        window->setSendStatus(Texts::tr("Not sent: the session ended before the connection came back."));
    }
}

} // namespace ConversationRouting
