#pragma once

#include "support/fakeoscarserver.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

// The feature families of the fake server beyond the sign-on: feedbag edits,
// the ICBM relay, presence, locate, BART and service redirects. They answer
// the way deployed community servers do (see each file).
namespace FakeOscarFamilies {
// Installs every family below; the server's constructor calls it.
void installProtocolFamilies(FakeOscarServer& server);

void installFeedbagEdits(FakeOscarServer& server); // 0x0013 edits
void installIcbmRelay(FakeOscarServer& server);    // 0x0004 channels 1 and 2, typing, warnings
void installPresence(FakeOscarServer& server);     // 0x0003 arrivals and departures, idle
void installLocateInfo(FakeOscarServer& server);   // 0x0002 profile, away, user information
void installBart(FakeOscarServer& server);         // 0x0010 icons
void installRedirects(FakeOscarServer& server);    // 0x0001/0x0004 service redirects
void installPrivacy(FakeOscarServer& server);      // 0x0009, recorded and refused
void installChatNavigation(FakeOscarServer& server); // service 0x000D: finding and creating rooms
void installChatRooms(FakeOscarServer& server);      // service 0x000E: room membership and messages
}

// Presence bookkeeping shared by the families: who sees whom, and the
// user-information block in the layout of buddy arrivals.
namespace FakeOscarPresence {
// The arrival form of a signed-on session's user information.
QByteArray userInfoBlock(FakeOscarConnection& session);
// The privacy mode of the account's privacy-settings item (type 0x0004, TLV
// 0x00CA): 0x01 allow all (also without the item, or with a mode it does not
// know), 0x02 deny all, 0x03 permit list only, 0x04 deny list only, 0x05
// buddy list only. Deny items count only under 0x04.
quint8 privacyMode(const FakeOscarAccount* account);
// True when the account's privacy mode keeps `other` (normalised) out.
bool shutsOut(const FakeOscarAccount* account, const QString& other);
// True when either account's privacy mode keeps the other out: they do not
// see each other's presence and cannot reach each other.
bool blockedBetween(FakeOscarServer& server, const QString& first, const QString& second);
// Sends arrivals and departures so that every session sees exactly the
// signed-on, unblocked accounts of its buddy list. `leaving` counts as gone.
void refresh(FakeOscarServer& server, FakeOscarConnection* leaving = nullptr);
// Repeats the arrival of `changed` to every session that sees it.
void announce(FakeOscarServer& server, FakeOscarConnection& changed);
}

// Service redirect answers, configurable per family.
class FakeOscarRedirects : public QObject
{
    Q_OBJECT
public:
    struct Request
    {
        QString account; // normalised
        quint16 family = 0;
        QByteArray extra; // value of TLV 0x0001
        quint32 requestId = 0;
    };
    struct Grant
    {
        QString account; // normalised
        quint16 family = 0;
        QByteArray extra;
    };

    explicit FakeOscarRedirects(FakeOscarServer& server);

    // The redirect server's own registry, created by installRedirects.
    static FakeOscarRedirects* of(FakeOscarServer& server);

    // Where a family is served; "host:port" text as the reply carries it.
    // Chat navigation and chat default to the BOS listener's address.
    void setEndpoint(quint16 family, const QString& address) { m_endpoints.insert(family, address); }
    // Answers for a family come this many milliseconds late (-1: never).
    void setReplyDelay(quint16 family, int delayMs) { m_delays.insert(family, delayMs); }
    // Decides from the request's TLV 0x0001 whether the server serves it;
    // when not, the requesting session is dropped without an answer, as
    // deployed servers do for a chat room they do not know.
    using RequestCheck = std::function<bool(const QByteArray& extra)>;
    void setRequestCheck(quint16 family, RequestCheck check) { m_checks.insert(family, std::move(check)); }

    QList<Request> requests() const { return m_requests; }
    // Cookies handed out, for the services that will check them.
    Grant grant(const QByteArray& cookie) const { return m_grants.value(cookie); }
    // A cookie is good for one connection: the service takes it.
    Grant takeGrant(const QByteArray& cookie) { return m_grants.take(cookie); }

    bool handle(FakeOscarConnection& connection, const OscarSnac& snac);

private:
    FakeOscarServer& m_server;
    QHash<quint16, QString> m_endpoints;
    QHash<quint16, int> m_delays;
    QHash<quint16, RequestCheck> m_checks;
    QList<Request> m_requests;
    QHash<QByteArray, Grant> m_grants;
};
