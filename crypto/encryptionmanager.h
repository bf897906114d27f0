#pragma once

#include "crypto/peerencryptionstate.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

class OscarClient;

// End-to-end encryption of one-to-one conversations: the account's X25519
// identity, the trust store of peer keys, the OCENC2 handshake and the MSG2
// envelope. Lives on the GUI thread and talks to the rest of the program only
// through its signals and the protocol client's sendMessage.
class EncryptionManager : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(EncryptionManager)

public:
    struct PeerSession {
        PeerEncryptionState state = PeerEncryptionState::Off;
        QByteArray peerStaticKey;
        QByteArray sessionKey;
        QByteArray pendingPeerKey;
        QByteArray localEphemeralPrivate;
        QByteArray localEphemeralPublic;
        QByteArray peerEphemeralPublic;
        QByteArray handshakeNonce;
        QSet<QByteArray> seenNonces;
        QList<QByteArray> seenNonceOrder;
        QDateTime sessionStarted;
        QString protocol;
    };

    // What the manager needs of the protocol client. The constructor binds it
    // to the OscarClient it is given; a test that runs two managers in one
    // process without a network can connect them through it instead.
    struct Transport {
        std::function<bool()> isOnline;
        std::function<QString()> screenName;
        // The request id the message went out under; 0 when nothing was sent.
        std::function<quint32(const QString& peer, const QString& text)> sendMessage;
    };

    explicit EncryptionManager(OscarClient* client, QObject* parent = nullptr);
    ~EncryptionManager() override;

    void setTransport(Transport transport);
    // The handshake timeout is 15 s; tests shorten it.
    void setHandshakeTimeout(int milliseconds);
    int handshakeTimeout() const { return handshakeTimeoutMs; }

    // Identity and trust.
    void setAccount(const QString& account);
    bool isIdentityReady() const { return identityReady; }
    QString localFingerprint() const;
    QString peerFingerprint(const QString& peer) const;
    bool hasTrustedIdentity(const QString& peer) const;
    int trustedPeerCount() const;
    bool isVerified(const QString& peer) const;
    void setVerified(const QString& peer, bool verified);
    // Normalised names of the peers of this account the user has verified.
    QStringList verifiedPeers() const;
    bool autoSecure(const QString& peer) const;
    void setAutoSecure(const QString& peer, bool enabled);
    // The changed key waiting for the user's answer; empty when none.
    QString pendingPeerFingerprint(const QString& peer) const;
    void acceptPendingPeerKey(const QString& peer);
    void rejectPendingPeerKey(const QString& peer);
    void forgetTrustedIdentity(const QString& peer);
    QString identityPath() const;

    // Sessions.
    void requestEncryption(const QString& peer);
    void disableEncryption(const QString& peer);
    void resetSessions();
    PeerEncryptionState state(const QString& peer) const;
    QString protocolName(const QString& peer) const;
    QDateTime sessionStarted(const QString& peer) const;

    // Envelope.
    // False when nothing was sent. `requestId`, when given, receives the id
    // the sealed message went out under, so a refusal by the server can be
    // matched to it later.
    bool sendEncrypted(const QString& peer, const QString& text, const QString& html,
                       quint32* requestId = nullptr);
    bool processIncoming(const QString& peer, const QString& text, QString& plain, bool& decrypted);
    QByteArray deriveFileTransferKey(const QString& peer, const QByteArray& transferId) const;

    static QString fingerprint(const QByteArray& publicKey);
    static QString encode(const QByteArray& bytes);
    static QByteArray decode(const QString& text);
    static QString normalized(QString name);

    // Primitives shared with the file-transfer stream.
    static QByteArray hkdfSha256(const QByteArray& ikm, const QByteArray& salt, const QByteArray& info, int length);
    static QByteArray hmacSha256(const QByteArray& key, const QByteArray& message);
    static bool secureEqual(const QByteArray& a, const QByteArray& b);
    static QByteArray handshakeTranscript(const QString& initiator, const QString& responder,
                                          const QByteArray& initiatorStatic, const QByteArray& initiatorEphemeral,
                                          const QByteArray& responderStatic, const QByteArray& responderEphemeral,
                                          const QByteArray& nonce);

signals:
    void stateChanged(const QString& peer, PeerEncryptionState state, const QString& detail);
    void keyChangeDetected(const QString& peer, const QString& oldFingerprint, const QString& newFingerprint);
    void securityNotice(const QString& peer, const QString& message);
    // About this machine's own identity file (set aside, or not usable);
    // emitted from the event loop, also for what construction found.
    void identityNotice(const QString& message);
    void plaintextReceivedWhileEncrypted(const QString& peer);

private:
    friend class EncryptionManagerTestAccess;

    // Identity and trust (encryptionmanager.cpp).
    bool loadOrCreateIdentity();
    void announceIdentityNotice(const QString& message);
    bool generateX25519KeyPair(QByteArray& privateKey, QByteArray& publicKey) const;
    QString trustScope() const;
    QString trustBase(const QString& peer) const;
    static QString legacyTrustBase(const QString& peer);
    QVariant trustValue(const QString& peer, const QString& key, const QVariant& defaultValue) const;
    QByteArray trustedPeerKey(const QString& peer) const;
    void saveTrustedPeerKey(const QString& peer, const QByteArray& key);
    bool validateOrQueuePeerIdentity(const QString& peer, const QByteArray& key);
    void wipeIdentity();

    // Handshake (encryptionmanager_handshake.cpp).
    void setState(const QString& peer, PeerEncryptionState state, const QString& detail);
    quint32 sendControl(const QString& peer, const QString& type, const QStringList& fields);
    void emptyRecord(const QString& key);
    // Empties the record and reports the state Off with the detail.
    void endHandshake(const QString& peer, const QString& detail);
    static QString controlText(const QString& type, const QStringList& fields);
    void armNegotiationTimeout(const QString& peer);
    void onNegotiationTimeout(const QString& peer, const QByteArray& handshakeNonce);
    QByteArray deriveStaticShared(const QByteArray& peerStatic) const;
    QByteArray deriveX25519(const QByteArray& privateKey, const QByteArray& publicKey) const;
    QByteArray deriveForwardSecretKey(const QString& peer, const QByteArray& peerStatic,
                                      const QByteArray& peerEphemeral, const QByteArray& transcript) const;
    QByteArray helloTagMessage(const QString& initiator, const QString& responder, const QByteArray& initiatorStatic,
                               const QByteArray& initiatorEphemeral, const QByteArray& nonce) const;
    void finishSecureSession(const QString& peer, const QByteArray& peerStatic, const QByteArray& peerEphemeral,
                             const QByteArray& key, const QString& detail);
    void handleHello(const QString& peer, const QStringList& parts);
    void handleAck(const QString& peer, const QStringList& parts);
    void handleConfirm(const QString& peer, const QStringList& parts);
    void handleOff(const QString& peer);
    static QString secureDetail(const QByteArray& peerStatic);

    // Envelope (encryptionmanager_envelope.cpp).
    bool encryptPayload(const QString& peer, const QByteArray& plaintext, QByteArray& nonce, QByteArray& ciphertext,
                        QByteArray& tag) const;
    bool decryptPayload(const QString& peer, const QByteArray& nonce, const QByteArray& ciphertext,
                        const QByteArray& tag, QByteArray& plaintext) const;
    QByteArray aadFor(const QString& a, const QString& b) const;
    void handleMessage(const QString& peer, const QStringList& parts, QString& plain, bool& decrypted);
    static QString normalizeIncoming(const QString& text);

    // Protocol client binding (encryptionmanager_client.cpp).
    static Transport transportFor(OscarClient* client);
    bool online() const;
    QString localName() const;
    // Whether the text fits one instant message of the protocol client.
    static bool fitsOneMessage(const QString& peer, const QString& text);

    OscarClient* client = nullptr;
    bool identityReady = false;
    QByteArray identityPrivateKey;
    QByteArray identityPublicKey;
    QHash<QString, PeerSession> sessions;
    QString account;

    // Handshake nonces of HELLO2s already answered, per peer and bounded; a
    // replayed HELLO2 would otherwise pull a secure conversation back into
    // negotiation. Kept apart from the records because those get emptied.
    QHash<QString, QList<QByteArray>> answeredHelloNonces;

    Transport transport;
    int handshakeTimeoutMs = 15000;
};
