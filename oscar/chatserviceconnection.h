#pragma once

#include "oscar/flapconnection.h"
#include "oscar/oscarcodec.h"
#include "oscar/oscartypes.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

// One connection to a service reached through a redirect (chat navigation or
// one chat room): its own FLAP connection, and the service sign-on run as a
// sequence of socket events, so that nothing waits on the GUI thread. Every
// wait (connect, each read) has the same time-out; a read counts as waiting
// from the last byte that arrived.
class ChatServiceConnection : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ChatServiceConnection)

public:
    // Frames read while looking for host online before giving up.
    static constexpr int SignOnFrameLimit = 12;

    enum class State { Idle, Connecting, AwaitingSignon, AwaitingHostOnline, Ready, Closed };
    Q_ENUM(State)

    ChatServiceConnection(quint16 serviceFamily, int waitTimeoutMs, QObject* parent = nullptr);
    ~ChatServiceConnection() override;

    // With TLS on, open() accepts only a redirect to a TLS connection.
    void setTls(const FlapTls& tls) { m_link->setTls(tls); }
    bool isEncrypted() const { return m_link->isEncrypted(); }
    // Connects to the endpoint and signs on with its cookie; ends in signedOn
    // or signOnFailed.
    void open(const OscarServiceEndpoint& endpoint);
    // Frames go out with this connection's own counters, SNACs within the
    // service's rate limits; nothing is sent unless the socket is connected.
    void sendFlap(quint8 channel, const QByteArray& payload);
    quint32 sendSnac(quint16 family, quint16 subtype, const QByteArray& data);
    // While waiting for an answer after the sign-on, a pause longer than the
    // time-out reports waitTimedOut.
    void setWaiting(bool waiting);
    // Ends the connection without any further signal.
    void close();

    State state() const { return m_state; }
    quint16 serviceFamily() const { return m_serviceFamily; }

    // Client versions for the families of a service's host online: the
    // generic service at version 4, chat navigation and chat at version 1,
    // others left out, duplicates kept.
    static QByteArray buildClientVersions(const QList<quint16>& families);
    // Client ready: the generic service and the given service family.
    static QByteArray buildClientReady(quint16 serviceFamily);

signals:
    void signedOn();
    void signOnFailed(const QString& error);
    // A whole frame after the sign-on.
    void frameReceived(const OscarFlap& frame);
    void waitTimedOut();
    // The peer closed the connection after the sign-on, or sent a frame
    // without the FLAP marker (the connection is then aborted).
    void closed();

private:
    friend class ChatRoomClientTestAccess;

    void onConnected();
    void onSocketError();
    void onDisconnected();
    void onWaitTimeout();
    void onStreamBroken();
    void onTlsFailed(TlsFailure failure, const QString& detail);
    void takeFrames();
    void handleSignOnFrame(const OscarFlap& frame);
    void handleHostOnline(const QByteArray& data);
    // Fails the step being waited for (a read that did not complete).
    void failPendingRead();
    void fail(const QString& error);
    void finishClosed();

    FlapConnection* m_link = nullptr; // child
    OscarServiceEndpoint m_endpoint;
    quint16 m_serviceFamily = 0;
    int m_signOnFrames = 0;
    bool m_waiting = false;
    State m_state = State::Idle;
};
