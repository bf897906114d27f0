// Service redirects: family 0x0001 subtype 0x0004 and its reply 0x0005.

#include "oscar/oscarclient.h"
#include "oscar/oscarloginflow.h"

#include <QEventLoop>
#include <QTimer>

// Reads a redirect body as TLVs: 0x0005 holds the address, 0x0006 the cookie and 0x000D the
// family. A family TLV shorter than two bytes leaves the default family.
OscarServiceEndpoint OscarClient::parseServiceEndpoint(const QByteArray& data) const
{
    OscarServiceEndpoint endpoint;
    const QMap<quint16, QByteArray> tlvs = parseTlvs(data, 0);
    const QString address = QString::fromLatin1(tlvs.value(0x0005)).trimmed();
    endpoint.cookie = tlvs.value(0x0006);
    endpoint.tls = OscarLoginFlow::redirectsToTls(tlvs);
    endpoint.tlsName = QString::fromLatin1(tlvs.value(OscarLoginFlow::TlsCertificateNameTlv)).trimmed();
    const QByteArray family = tlvs.value(0x000D);
    if (family.size() >= 2)
        endpoint.serviceFamily = readU16(family, 0);
    // With no address, host and port keep their defaults; otherwise both come from
    // parseBosAddress, which also gets the endpoint's current port.
    if (!address.isEmpty()) {
        const BosAddress split = parseBosAddress(address, QString(), endpoint.port);
        endpoint.host = split.host;
        endpoint.port = split.port;
    }
    return endpoint;
}

// The body is the family, then TLV 0x0001 only if extra is non-empty, then the TLS wish only when
// TLS is on. The returned id is the one the redirect reply carries back.
quint32 OscarClient::sendServiceRequest(quint16 family, const QByteArray& extra)
{
    OscarWriter body;
    body.u16(family);
    if (!extra.isEmpty())
        body.tlv(0x0001, extra);
    if (m_tls.enabled)
        body.tlv(OscarLoginFlow::WantsTlsTlv, {});
    return sendSnac(Snacs::ServiceRequest, body.data());
}

// Returns 0 and sends nothing when offline; callers match the id against serviceEndpointReady.
quint32 OscarClient::requestServiceEndpointAsync(quint16 family, const QByteArray& extra)
{
    if (!isOnline())
        return 0;
    return sendServiceRequest(family, extra);
}

OscarServiceEndpoint OscarClient::requestServiceEndpoint(quint16 family, const QByteArray& extra, int timeoutMs)
{
    // Stays default-constructed when offline or when the timeout fires first.
    OscarServiceEndpoint result;
    if (!isOnline())
        return result;

    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    // The reply cannot arrive before the request is written, so the id is
    // known by the time the handler can run.
    quint32 expected = 0;
    const QMetaObject::Connection reply =
        connect(this, &OscarClient::serviceEndpointReady, &loop,
                [&](quint32 requestId, const OscarServiceEndpoint& endpoint) {
                    // Replies to other requests pass through untouched, so concurrent async
                    // requests do not end this wait.
                    if (requestId != expected)
                        return;
                    result = endpoint;
                    loop.quit();
                });
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    expected = sendServiceRequest(family, extra);
    timer.start(timeoutMs);
    loop.exec();
    // The lambda holds references to locals of this frame, so it must not outlive the call.
    disconnect(reply);
    return result;
}

void OscarClient::handleServiceRedirect(const Snac& snac)
{
    // Every reply is re-emitted with its request id.
    emit serviceEndpointReady(snac.requestId, parseServiceEndpoint(snac.data));
}
