/*
 * Runs the three-message handshake that gives two clients a shared session key, and keeps the
 * per-peer records it works on. requestEncryption sends HELLO2 and goes Negotiating. handleHello
 * checks it, derives the key and answers ACK2. handleAck checks the ACK2 tag, sends CONFIRM2 and
 * turns Secure, and handleConfirm checks that tag and turns Secure too. Both sides derive the key
 * with HKDF from an ephemeral and a static X25519 result, bound to a transcript of names, keys and
 * the handshake nonce, and each step works on the record under the normalized peer name.
 */
#include "crypto/encryptionmanager.h"

#include "crypto/cryptoprimitives.h"
#include "crypto/protocollabels.h"

#include <QCryptographicHash>
#include <QTimer>

namespace {

QByteArray label(std::string_view text)
{
    return QByteArray(text.data(), qsizetype(text.size()));
}

const QString kProtocol = QString::fromLatin1(ProtocolLabels::ocenc2Protocol);
// Answered HELLO2 nonces kept per peer; the 65th answered drops the oldest.
constexpr int kAnsweredHelloMemory = 64;

} // namespace

// ---------------------------------------------------------------------------
// Records and signals

PeerEncryptionState EncryptionManager::state(const QString& peer) const
{
    // A peer without a record reads as Off, and reading never creates one.
    const auto it = sessions.constFind(normalized(peer));
    return it == sessions.constEnd() ? PeerEncryptionState::Off : it->state;
}

QString EncryptionManager::protocolName(const QString& peer) const
{
    const auto it = sessions.constFind(normalized(peer));
    return it == sessions.constEnd() ? QString() : it->protocol;
}

QDateTime EncryptionManager::sessionStarted(const QString& peer) const
{
    const auto it = sessions.constFind(normalized(peer));
    return it == sessions.constEnd() ? QDateTime() : it->sessionStarted;
}

void EncryptionManager::setState(const QString& peer, PeerEncryptionState newState, const QString& detail)
{
    // operator[] creates a missing record, so reporting a state also makes the record exist.
    sessions[normalized(peer)].state = newState;
    emit stateChanged(peer, newState, detail);
}

// Wipes the secret buffers before replacing the record with a default one (Off, empty). A missing
// key gets a default record inserted, so callers can take sessions[key] afterwards.
void EncryptionManager::emptyRecord(const QString& key)
{
    auto it = sessions.find(key);
    if (it == sessions.end()) {
        sessions.insert(key, PeerSession{});
        return;
    }
    CryptoPrimitives::wipe(it->sessionKey);
    CryptoPrimitives::wipe(it->localEphemeralPrivate);
    *it = PeerSession{};
}

void EncryptionManager::endHandshake(const QString& peer, const QString& detail)
{
    // Every emptied record is announced, so no window keeps showing
    // "Negotiating" for a handshake that no longer exists.
    emptyRecord(normalized(peer));
    setState(peer, PeerEncryptionState::Off, detail);
}

QString EncryptionManager::controlText(const QString& type, const QStringList& fields)
{
    // Layout: prefix, type, each field preceded by '|', then suffix; HELLO2 with fields a, b, c
    // and an empty tag gives prefix + "HELLO2|a|b|c|" + suffix.
    QString text = QString::fromLatin1(ProtocolLabels::ocenc2Prefix) + type;
    for (const QString& field : fields)
        text += QLatin1Char('|') + field;
    return text + QString::fromLatin1(ProtocolLabels::frameSuffix);
}

quint32 EncryptionManager::sendControl(const QString& peer, const QString& type, const QStringList& fields)
{
    // 0 means nothing went out, because the manager is offline or unbound.
    if (!online() || !transport.sendMessage)
        return 0;
    return transport.sendMessage(peer, controlText(type, fields));
}

void EncryptionManager::armNegotiationTimeout(const QString& peer)
{
    // Bound to this object, so it cannot fire after destruction. Not cancelled
    // on success: when it fires it only acts on the negotiation it was armed
    // for (told apart by its handshake nonce) while that one still runs. A
    // later negotiation with the same peer has a time limit of its own.
    const auto it = sessions.constFind(normalized(peer));
    // Captured by value: the nonce of the handshake running now.
    const QByteArray nonce = it == sessions.constEnd() ? QByteArray() : it->handshakeNonce;
    QTimer::singleShot(handshakeTimeoutMs, this, [this, peer, nonce] { onNegotiationTimeout(peer, nonce); });
}

void EncryptionManager::onNegotiationTimeout(const QString& peer, const QByteArray& handshakeNonce)
{
    const auto it = sessions.constFind(normalized(peer));
    // The nonce compare tells this handshake apart from a newer one with the same peer; a session
    // that went Secure or was emptied is left alone.
    if (it == sessions.constEnd() || it->state != PeerEncryptionState::Negotiating
        || it->handshakeNonce != handshakeNonce)
        return;
    endHandshake(peer, tr("Peer did not complete OCENC2 negotiation."));
}

// ---------------------------------------------------------------------------
// Key schedule

QByteArray EncryptionManager::hkdfSha256(const QByteArray& ikm, const QByteArray& salt, const QByteArray& info,
                                         int length)
{
    return CryptoPrimitives::hkdfSha256(ikm, salt, info, length);
}

QByteArray EncryptionManager::hmacSha256(const QByteArray& key, const QByteArray& message)
{
    return CryptoPrimitives::hmacSha256(key, message);
}

bool EncryptionManager::secureEqual(const QByteArray& a, const QByteArray& b)
{
    return CryptoPrimitives::secureEqual(a, b);
}

QByteArray EncryptionManager::deriveX25519(const QByteArray& privateKey, const QByteArray& publicKey) const
{
    return CryptoPrimitives::x25519(privateKey, publicKey);
}

QByteArray EncryptionManager::deriveStaticShared(const QByteArray& peerStatic) const
{
    return deriveX25519(identityPrivateKey, peerStatic);
}

// Both sides must build the same bytes: names are normalized, keys and nonce hex-encoded and
// '|'-separated, always in initiator-then-responder order whichever side computes it.
QByteArray EncryptionManager::handshakeTranscript(const QString& initiator, const QString& responder,
                                                  const QByteArray& initiatorStatic,
                                                  const QByteArray& initiatorEphemeral,
                                                  const QByteArray& responderStatic,
                                                  const QByteArray& responderEphemeral, const QByteArray& nonce)
{
    QByteArray out = label(ProtocolLabels::transcriptLabel);
    out += normalized(initiator).toUtf8() + '|' + normalized(responder).toUtf8();
    for (const QByteArray* part : {&initiatorStatic, &initiatorEphemeral, &responderStatic, &responderEphemeral, &nonce})
        out += '|' + part->toHex();
    return out;
}

// The HELLO2 tag covers both names, the initiator's two public keys and the nonce, so a tag does
// not fit another pair of names or another ephemeral key.
QByteArray EncryptionManager::helloTagMessage(const QString& initiator, const QString& responder,
                                              const QByteArray& initiatorStatic,
                                              const QByteArray& initiatorEphemeral, const QByteArray& nonce) const
{
    return label(ProtocolLabels::helloLabel) + normalized(initiator).toUtf8() + '|' + normalized(responder).toUtf8()
        + '|' + initiatorStatic.toHex() + '|' + initiatorEphemeral.toHex() + '|' + nonce.toHex();
}

QByteArray EncryptionManager::deriveForwardSecretKey(const QString& peer, const QByteArray& peerStatic,
                                                     const QByteArray& peerEphemeral,
                                                     const QByteArray& transcript) const
{
    // The local ephemeral private key is read from the record, so this must run before that key is
    // wiped.
    const auto it = sessions.constFind(normalized(peer));
    if (it == sessions.constEnd())
        return {};
    QByteArray ephemeralShared = deriveX25519(it->localEphemeralPrivate, peerEphemeral);
    QByteArray staticShared = deriveStaticShared(peerStatic);
    QByteArray key;
    // An X25519 result that is not 32 bytes leaves the key empty, which callers treat as a failed
    // derivation.
    if (ephemeralShared.size() == 32 && staticShared.size() == 32) {
        QByteArray ikm = ephemeralShared + staticShared;
        // The transcript enters as its SHA-256 digest after the info label, so the key changes if
        // any name, key or the nonce differs.
        const QByteArray info = label(ProtocolLabels::sessionInfoLabel)
            + QCryptographicHash::hash(transcript, QCryptographicHash::Sha256);
        key = hkdfSha256(ikm, label(ProtocolLabels::sessionSalt), info, 32);
        CryptoPrimitives::wipe(ikm);
    }
    CryptoPrimitives::wipe(ephemeralShared);
    CryptoPrimitives::wipe(staticShared);
    return key;
}

QString EncryptionManager::secureDetail(const QByteArray& peerStatic)
{
    // Shows the first 24 characters of the peer's fingerprint.
    return tr("OCENC2 forward-secret \u2022 %1").arg(fingerprint(peerStatic).left(24));
}

void EncryptionManager::finishSecureSession(const QString& peer, const QByteArray& peerStatic,
                                            const QByteArray& peerEphemeral, const QByteArray& key,
                                            const QString& detail)
{
    PeerSession& record = sessions[normalized(peer)];
    record.peerStaticKey = peerStatic;
    record.peerEphemeralPublic = peerEphemeral;
    // From handleConfirm the key passed is the record's own buffer; wiping it first would destroy
    // the key being stored, hence the pointer compare.
    if (record.sessionKey.constData() != key.constData()) {
        CryptoPrimitives::wipe(record.sessionKey);
        record.sessionKey = key;
    }
    // Once the session key exists the ephemeral private key is no longer needed on this side.
    CryptoPrimitives::wipe(record.localEphemeralPrivate);
    record.pendingPeerKey.clear();
    // A new session starts with an empty replay window, since nonces seen under the old key say
    // nothing about the new one.
    record.seenNonces.clear();
    record.seenNonceOrder.clear();
    record.sessionStarted = QDateTime::currentDateTime();
    record.protocol = kProtocol;
    setState(peer, PeerEncryptionState::Secure, detail);
}

// ---------------------------------------------------------------------------
// Initiator

void EncryptionManager::requestEncryption(const QString& peer)
{
    // Does nothing without an identity or a connection; a handshake already running or finished is
    // not restarted.
    if (!identityReady || !online())
        return;
    const PeerEncryptionState current = state(peer);
    if (current == PeerEncryptionState::Negotiating || current == PeerEncryptionState::Secure)
        return;

    const QString k = normalized(peer);
    // Starts from an emptied record, so nothing of an earlier session or failed attempt carries
    // over.
    emptyRecord(k);
    PeerSession& record = sessions[k];
    record.protocol = kProtocol;
    if (!CryptoPrimitives::generateX25519KeyPair(record.localEphemeralPrivate, record.localEphemeralPublic)) {
        setState(peer, PeerEncryptionState::Off, tr("Could not create ephemeral encryption key."));
        return;
    }
    record.handshakeNonce = CryptoPrimitives::randomBytes(16);
    // A short random result abandons the attempt and empties the record again, discarding the
    // ephemeral pair just made.
    if (record.handshakeNonce.size() != 16) {
        emptyRecord(k);
        setState(peer, PeerEncryptionState::Off, tr("Could not create encryption handshake nonce."));
        return;
    }
    // Copied because setState emits a signal whose handlers may touch sessions, after which the
    // record reference need not stay valid.
    const QByteArray ephemeralPublic = record.localEphemeralPublic;
    const QByteArray nonce = record.handshakeNonce;
    setState(peer, PeerEncryptionState::Negotiating, tr("Negotiating forward-secret OCENC2 session..."));

    QString tagField;
    const QByteArray trusted = trustedPeerKey(peer);
    // The HELLO2 is tagged only when a 32-byte key for the peer is already trusted; otherwise the
    // tag field goes out empty.
    if (trusted.size() == 32) {
        QByteArray staticShared = deriveStaticShared(trusted);
        if (staticShared.size() == 32)
            tagField = encode(hmacSha256(staticShared,
                                         helloTagMessage(localName(), peer, identityPublicKey, ephemeralPublic, nonce)));
        CryptoPrimitives::wipe(staticShared);
    }
    // The send result is not checked; if nothing went out, the timeout ends the negotiation.
    sendControl(peer, QStringLiteral("HELLO2"),
                {encode(identityPublicKey), encode(ephemeralPublic), encode(nonce), tagField});
    armNegotiationTimeout(peer);
}

void EncryptionManager::disableEncryption(const QString& peer)
{
    // OFF is sent only when the peer may hold a session or handshake with us; the record is
    // emptied and Off reported in every case.
    const PeerEncryptionState current = state(peer);
    if (current == PeerEncryptionState::Negotiating || current == PeerEncryptionState::Secure)
        sendControl(peer, QStringLiteral("OFF"), {});
    emptyRecord(normalized(peer));
    setState(peer, PeerEncryptionState::Off, tr("Encryption disabled."));
}

void EncryptionManager::resetSessions()
{
    const QStringList keys = sessions.keys();
    // Every peer with a record is told Off first, then the records are wiped and removed; nothing
    // is sent to the peers.
    for (const QString& key : keys)
        emit stateChanged(key, PeerEncryptionState::Off, tr("Encryption session reset."));
    for (const QString& key : keys)
        emptyRecord(key);
    sessions.clear();
}

// ---------------------------------------------------------------------------
// Responder and receive handlers

void EncryptionManager::handleHello(const QString& peer, const QStringList& parts)
{
    const QString k = normalized(peer);
    if (const auto it = sessions.constFind(k); it != sessions.constEnd()
        && it->state == PeerEncryptionState::Negotiating && it->localEphemeralPrivate.size() == 32
        && it->handshakeNonce.size() == 16) {
        // Simultaneous HELLO2s are settled by name order: with local "alice" and peer "bob",
        // "alice" sorts first, so alice keeps her attempt and ignores bob's, while bob gets a
        // positive result and answers alice's.
        const int order = normalized(localName()).compare(k, Qt::CaseSensitive);
        if (order < 0) {
            emit securityNotice(peer, tr("OCENC2 simultaneous negotiation detected; keeping local initiator session."));
            return;
        }
        // Otherwise our own attempt gives way below, once this HELLO2 has
        // passed the checks that apply to it; one that fails them leaves it.
    }

    const QByteArray initiatorStatic = decode(parts.value(1));
    const QByteArray initiatorEphemeral = decode(parts.value(2));
    const QByteArray nonce = decode(parts.value(3));
    const QString tagField = parts.value(4);
    // Expected sizes: 32-byte X25519 keys and a 16-byte nonce.
    if (initiatorStatic.size() != 32 || initiatorEphemeral.size() != 32 || nonce.size() != 16) {
        emit securityNotice(peer, tr("OCENC2 HELLO2 malformed (static=%1 ephemeral=%2 nonce=%3)")
                                      .arg(initiatorStatic.size())
                                      .arg(initiatorEphemeral.size())
                                      .arg(nonce.size()));
        return;
    }

    // A nonce already answered is a replay, reported like a failed tag.
    if (answeredHelloNonces.value(k).contains(nonce)) {
        emit securityNotice(peer, tr("OCENC2 handshake authentication failed."));
        return;
    }

    // A different key than the one we trust is for the user to judge, however
    // the HELLO2 is tagged: a peer that reinstalled has no trust store and
    // cannot tag it.
    const QByteArray trustedBefore = trustedPeerKey(peer);
    // The trust store settles an unknown or changed key and may queue it for the user; a refused
    // key also wipes the ephemeral private key of any attempt of our own.
    if (!validateOrQueuePeerIdentity(peer, initiatorStatic)) {
        CryptoPrimitives::wipe(sessions[k].localEphemeralPrivate);
        return;
    }

    if (trustedBefore.size() == 32 && tagField.isEmpty()) {
        // The server relays these messages and can forge them, so an untagged
        // HELLO2 must not pull a secure conversation back to negotiation. In
        // any other state it is answered: a peer that lost our ACK2 or forgot
        // our key can only send it untagged, and answering is safe because
        // nobody without the peer's identity key can derive the session key
        // or the CONFIRM2 tag; the time-out ends a handshake never confirmed.
        if (state(peer) == PeerEncryptionState::Secure) {
            emit securityNotice(peer, tr("OCENC2 handshake authentication failed."));
            return;
        }
    } else if (trustedBefore.size() == 32) {
        // The tag is checked over the same fields the initiator tagged, names in
        // initiator-then-responder order; a mismatch drops the HELLO2 and leaves any running
        // session as it was.
        QByteArray staticShared = deriveStaticShared(initiatorStatic);
        const QByteArray expected =
            hmacSha256(staticShared, helloTagMessage(peer, localName(), initiatorStatic, initiatorEphemeral, nonce));
        CryptoPrimitives::wipe(staticShared);
        if (!secureEqual(expected, decode(tagField))) {
            emit securityNotice(peer, tr("OCENC2 handshake authentication failed."));
            return;
        }
    }

    // From here the HELLO2 is accepted and replaces whatever the record held, including our own
    // attempt that lost the name order.
    emptyRecord(k);
    PeerSession& record = sessions[k];
    record.state = PeerEncryptionState::Negotiating;
    record.protocol = kProtocol;
    record.peerStaticKey = initiatorStatic;
    record.peerEphemeralPublic = initiatorEphemeral;
    record.handshakeNonce = nonce;
    if (!CryptoPrimitives::generateX25519KeyPair(record.localEphemeralPrivate, record.localEphemeralPublic)) {
        endHandshake(peer, tr("Could not create ephemeral encryption key."));
        return;
    }

    const QByteArray localEphemeralPublic = record.localEphemeralPublic;
    // The peer is the initiator here, so its name and keys come first in the transcript.
    const QByteArray transcript = handshakeTranscript(peer, localName(), initiatorStatic, initiatorEphemeral,
                                                      identityPublicKey, localEphemeralPublic, nonce);
    QByteArray key = deriveForwardSecretKey(peer, initiatorStatic, initiatorEphemeral, transcript);
    QByteArray staticShared = deriveStaticShared(initiatorStatic);
    if (key.size() != 32 || staticShared.size() != 32) {
        CryptoPrimitives::wipe(key);
        CryptoPrimitives::wipe(staticShared);
        endHandshake(peer, tr("Could not derive the OCENC2 session key."));
        return;
    }
    // The ACK2 tag is keyed by the static X25519 result, which needs one side's identity private
    // key, and covers the whole transcript.
    const QByteArray ackTag = hmacSha256(staticShared, label(ProtocolLabels::ackLabel) + transcript);
    CryptoPrimitives::wipe(staticShared);
    {
        // The key is stored now, but the state stays Negotiating until CONFIRM2 shows the
        // initiator derived the same key.
        PeerSession& current = sessions[k];
        current.sessionKey = key;
        CryptoPrimitives::wipe(current.localEphemeralPrivate);
    }

    // Recorded only once a HELLO2 has been answered, so one rejected above can be sent again.
    QList<QByteArray>& answered = answeredHelloNonces[k];
    answered.append(nonce);
    while (answered.size() > kAnsweredHelloMemory)
        answered.removeFirst();

    setState(peer, PeerEncryptionState::Negotiating, tr("OCENC2 authenticated; awaiting confirmation..."));
    sendControl(peer, QStringLiteral("ACK2"),
                {encode(identityPublicKey), encode(localEphemeralPublic), encode(nonce), encode(ackTag)});
    // A responder that never hears CONFIRM2 must not stay negotiating (and so
    // sending in plain text) forever.
    armNegotiationTimeout(peer);
}

void EncryptionManager::handleAck(const QString& peer, const QStringList& parts)
{
    const QString k = normalized(peer);
    const auto it = sessions.constFind(k);
    // Only a Negotiating record that still holds a 32-byte ephemeral private key can take an ACK2.
    if (it == sessions.constEnd() || it->state != PeerEncryptionState::Negotiating
        || it->localEphemeralPrivate.size() != 32) {
        emit securityNotice(peer, tr("Ignored OCENC2 ACK2 because this client is no longer the active initiator."));
        return;
    }
    const QByteArray responderStatic = decode(parts.value(1));
    const QByteArray responderEphemeral = decode(parts.value(2));
    const QByteArray nonce = decode(parts.value(3));
    const QByteArray tag = decode(parts.value(4));
    // The echoed nonce ties the ACK2 to our HELLO2; an answer to an older attempt is refused.
    if (responderStatic.size() != 32 || responderEphemeral.size() != 32 || nonce != it->handshakeNonce) {
        emit securityNotice(peer, tr("OCENC2 ACK2 did not match the active handshake."));
        return;
    }
    const QByteArray localEphemeralPublic = it->localEphemeralPublic;

    if (!validateOrQueuePeerIdentity(peer, responderStatic)) {
        CryptoPrimitives::wipe(sessions[k].localEphemeralPrivate);
        return;
    }

    // We are the initiator, so our name and keys come first, matching the responder's transcript.
    const QByteArray transcript = handshakeTranscript(localName(), peer, identityPublicKey, localEphemeralPublic,
                                                      responderStatic, responderEphemeral, nonce);
    QByteArray staticShared = deriveStaticShared(responderStatic);
    const QByteArray expected = hmacSha256(staticShared, label(ProtocolLabels::ackLabel) + transcript);
    CryptoPrimitives::wipe(staticShared);
    if (!secureEqual(expected, tag)) {
        emit securityNotice(peer, tr("OCENC2 responder authentication failed."));
        // A bad ACK2 tag abandons the handshake instead of waiting for another ACK2.
        endHandshake(peer, tr("OCENC2 responder authentication failed."));
        return;
    }

    QByteArray key = deriveForwardSecretKey(peer, responderStatic, responderEphemeral, transcript);
    if (key.size() != 32) {
        endHandshake(peer, tr("Could not derive the OCENC2 session key."));
        return;
    }
    // Keyed by the new session key, so the responder learns both sides derived the same key.
    const QByteArray confirmTag = hmacSha256(key, label(ProtocolLabels::confirmLabel) + transcript);
    // CONFIRM2 leaves before the state turns Secure, so a message sealed by a
    // handler of that state change cannot overtake it on the wire.
    sendControl(peer, QStringLiteral("CONFIRM2"), {encode(nonce), encode(confirmTag)});
    finishSecureSession(peer, responderStatic, responderEphemeral, key, secureDetail(responderStatic));
}

void EncryptionManager::handleConfirm(const QString& peer, const QStringList& parts)
{
    const QString k = normalized(peer);
    const auto it = sessions.constFind(k);
    if (it == sessions.constEnd() || it->state != PeerEncryptionState::Negotiating || it->sessionKey.size() != 32
        || it->peerStaticKey.size() != 32 || it->peerEphemeralPublic.size() != 32) {
        emit securityNotice(peer,
                            tr("Ignored OCENC2 CONFIRM2 because no matching responder session is active."));
        return;
    }
    const QByteArray nonce = decode(parts.value(1));
    const QByteArray tag = decode(parts.value(2));
    // A CONFIRM2 for another handshake is dropped without a notice.
    if (nonce != it->handshakeNonce)
        return;
    const QByteArray peerStatic = it->peerStaticKey;
    const QByteArray peerEphemeral = it->peerEphemeralPublic;
    // Rebuilt from the record, with the peer as initiator as in handleHello.
    const QByteArray transcript = handshakeTranscript(peer, localName(), peerStatic, peerEphemeral,
                                                      identityPublicKey, it->localEphemeralPublic, nonce);
    const QByteArray expected = hmacSha256(it->sessionKey, label(ProtocolLabels::confirmLabel) + transcript);
    if (!secureEqual(expected, tag)) {
        emit securityNotice(peer, tr("OCENC2 confirmation authentication failed."));
        endHandshake(peer, tr("OCENC2 confirmation authentication failed."));
        return;
    }
    // The record already holds the key; finishing keeps that one buffer.
    finishSecureSession(peer, peerStatic, peerEphemeral, it->sessionKey, secureDetail(peerStatic));
}

void EncryptionManager::handleOff(const QString& peer)
{
    // Honoured in any state: the record is emptied and Off is reported.
    emptyRecord(normalized(peer));
    setState(peer, PeerEncryptionState::Off, tr("Peer ended the encrypted session."));
}
