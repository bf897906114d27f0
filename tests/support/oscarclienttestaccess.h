#pragma once

#include "oscar/oscarclient.h"

// Reaches the receive path and counters of an OscarClient without a socket,
// for codec tests and the frame benchmark.
class OscarClientTestAccess
{
public:
    // Feeds bytes as if one socket read had delivered them.
    static void receive(OscarClient& client, const QByteArray& bytes) { client.processIncoming(bytes); }
    static void setPhase(OscarClient& client, OscarClient::Phase phase) { client.m_session.setPhase(phase); }
    static quint32 nextRequestId(const OscarClient& client) { return client.m_link.nextRequestId(); }
    static void setFlapSequence(OscarClient& client, quint16 sequence) { client.m_link.setSequence(sequence); }
    static void sendFlap(OscarClient& client, quint8 channel, const QByteArray& payload)
    {
        client.sendFlap(channel, payload);
    }
    // Fires the keep-alive as the heartbeat timer would.
    static void heartbeat(OscarClient& client) { client.onHeartbeat(); }
    static const QTimer& heartbeatTimer(const OscarClient& client) { return client.m_link.keepAliveTimer(); }
    static const QTimer& reconnectTimer(const OscarClient& client) { return client.m_reconnectTimer; }
    static const QTimer& signOnStepTimer(const OscarClient& client) { return client.m_signOnStepTimer; }
    // A host name lookup of the session is under way.
    static bool hostLookupPending(const OscarClient& client) { return client.m_hostLookupId != -1; }
    // Runs a scheduled automatic reconnect now instead of after its delay.
    static void fireReconnect(OscarClient& client)
    {
        client.m_reconnectTimer.stop();
        client.onReconnectTimer();
    }
    static void sendSnac(OscarClient& client, quint16 family, quint16 subtype, const QByteArray& data)
    {
        client.sendSnac(SnacId{family, subtype}, data);
    }
};
