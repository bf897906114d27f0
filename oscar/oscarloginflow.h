#pragma once

#include "oscar/oscarcodec.h"
#include "oscar/snacs.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

// One frame the login conversation wants sent: a channel-1 payload, or the
// data of a SNAC of the authorization family on channel 2.
struct OscarLoginFrame
{
    quint8 channel = 1;
    quint16 subtype = 0; // channel 2 only
    QByteArray data;
};

// The conversation with the login server, up to the reply that carries the
// BOS address and cookie (or a login error). Two ways exist:
// - the challenge login (authorization family 0x0017): the server hands out
//   a key and the client answers with a digest of key and password, so the
//   password never crosses the network;
// - the legacy login: the password XORed with a public table on channel 1,
//   which anyone who sees the traffic can undo.
// The legacy login is used only where the user allowed it for the server.
class OscarLoginFlow
{
public:
    static constexpr quint16 AuthorizationFamily = SnacFamily::Auth;
    static constexpr quint16 ErrorSubtype = Snacs::AuthError.subtype;
    static constexpr quint16 LoginRequestSubtype = Snacs::AuthLoginRequest.subtype;
    static constexpr quint16 LoginReplySubtype = Snacs::AuthLoginReply.subtype;
    static constexpr quint16 KeyRequestSubtype = Snacs::AuthKeyRequest.subtype;
    static constexpr quint16 KeyReplySubtype = Snacs::AuthKeyReply.subtype;

    enum class Step { Idle, AwaitingKey, AwaitingReply };
    enum class Event {
        None,                 // nothing to act on, or frames to send
        Reply,                // the login reply arrived (TLVs in `reply`)
        ChallengeUnavailable, // the server refused the challenge login
    };

    // TLV 0x008C, present and empty, asks the server to send the client on
    // to TLS connections.
    static constexpr quint16 WantsTlsTlv = 0x008C;
    // In a login reply or a service redirect: the certificate name the
    // connection it points to will show, and whether that connection is TLS
    // (one byte, non-zero).
    static constexpr quint16 TlsCertificateNameTlv = 0x008D;
    static constexpr quint16 TlsStateTlv = 0x008E;
    // Whether a reply or redirect sends the client on to a TLS connection.
    static bool redirectsToTls(const QMap<quint16, QByteArray>& tlvs);

    void setLegacyAllowed(bool allowed) { m_legacyAllowed = allowed; }
    // The login request asks for TLS connections (TLV 0x008C).
    void setWantsTls(bool wants) { m_wantsTls = wants; }
    bool legacyAllowed() const { return m_legacyAllowed; }
    Step step() const { return m_step; }
    bool usesChallenge() const { return m_challenge; }

    // The login server's signon frame arrived: the frames that open the login.
    QList<OscarLoginFrame> start(const QString& screenName, const QString& password);
    // A frame on the login connection after start().
    Event receive(const OscarFlap& flap, const QString& screenName, const QString& password,
                  QList<OscarLoginFrame>& send, QMap<quint16, QByteArray>& reply);
    void reset();

    // Bodies, exposed for tests and the test server.
    // The client identification TLVs that both logins carry after the credentials.
    static QByteArray clientIdentityTlvs();
    static QByteArray legacyLoginPayload(const QString& screenName, const QString& password);
    static QByteArray keyRequest(const QString& screenName);
    static QByteArray challengeLoginRequest(const QString& screenName, const QByteArray& key, const QString& password);
    // The key of a key reply: a 2-byte length and the bytes. False when it does not fit.
    static bool parseKeyReply(const QByteArray& data, QByteArray& key);

private:
    bool m_legacyAllowed = false;
    bool m_wantsTls = false;
    bool m_challenge = true;
    Step m_step = Step::Idle;
};
