#include "oscar/oscarclient.h"

// Generic service family 0x0001 on the BOS connection.

void OscarClient::handleHostOnline(const Flap& flap)
{
    if (flap.channel == 4) {
        emit errorOccurred(tr("Server signed off during BOS negotiation."));
        m_link.abort();
        return;
    }
    if (flap.channel != 2)
        return;
    const Snac snac = parseSnac(flap.payload);
    if (SnacId{snac.family, snac.subtype} != Snacs::ServiceHostOnline)
        return;

    const QList<quint16> families = parseFamilyList(snac.data);
    // The whole setup burst goes out at once; servers answer each request on
    // its own and nothing here depends on an earlier answer.
    setStage(QStringLiteral("SNAC: host online (%1 families)").arg(families.size()));
    sendSnac(Snacs::ServiceClientVersions, buildClientVersions(families));
    sendSnac(Snacs::ServiceRateRequest, {});
    setStage(QStringLiteral("SSI: requesting buddy-list rights"));
    sendSnac(Snacs::FeedbagRightsRequest, {});
    setStage(QStringLiteral("SSI: requesting buddy list"));
    sendSnac(Snacs::FeedbagQuery, {});
    setStage(QStringLiteral("SSI: activating buddy list"));
    sendSnac(Snacs::FeedbagActivate, {});
    setStage(QStringLiteral("PRESENCE: requesting buddy-service rights"));
    sendSnac(Snacs::BuddyRightsRequest, {});
    setStage(QStringLiteral("ICBM: negotiating channel 1"));
    sendSnac(Snacs::IcbmParameterQuery, {});
    sendSnac(Snacs::IcbmSetParameters, buildIcbmParameters());
    setStage(QStringLiteral("CAPABILITIES: advertising Orvel Dora features"));
    sendSnac(Snacs::LocateRightsRequest, {});
    sendSnac(Snacs::LocateSetInfo, buildOrvelChatCapabilityInfoBody());
    // Servers forget profile, away message, idle time and icon with the
    // session; a reconnect must not show the user available to others.
    publishRememberedState();
    sendSnac(Snacs::ServiceClientReady, buildClientReady(families));
    // A write that finds the connection gone runs the disconnect handler
    // inside it: the loss is reported already and the session never came
    // online. Going online now would leave it "online" without a socket.
    if (m_session.phase() != Phase::BosSignon)
        return;

    m_session.cameOnline();
    m_link.startKeepAlive();
    setStage(QStringLiteral("ONLINE: native OSCAR session established"));
    emit connected(m_session.screenName());
}
