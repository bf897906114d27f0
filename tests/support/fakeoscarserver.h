#pragma once

#include "oscar/oscarcodec.h"
#include "oscar/snacs.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QVariantHash>

#include <functional>

class FakeOscarServer;

// One stored item of an account's server-side buddy list.
struct FakeFeedbagItem
{
    QString name;
    quint16 groupId = 0;
    quint16 itemId = 0;
    quint16 type = 0;
    QByteArray tlvs; // the item's TLV block, as stored
};

struct FakeOscarAccount
{
    QString screenName; // display form, as registered or first typed
    QString password;
    QList<FakeFeedbagItem> feedbag;
    QVariantHash data; // per-account state of the feature families
};

// One TCP connection to the fake server, on either listener. A connection's
// role is decided by its first channel-1 frame: a login block (TLV 0x0001)
// makes it a login connection, a login cookie (TLV 0x0006) a BOS session and
// the cookie of a service redirect a connection to that service.
class FakeOscarConnection : public QObject
{
    Q_OBJECT
public:
    enum class Role { Unknown, Login, Bos, Service };
    Q_ENUM(Role)

    int id() const { return m_id; }
    Role role() const { return m_role; }
    // The listener that accepted the connection.
    quint16 localPort() const { return m_localPort; }
    // Display form of the account's name once the cookie was accepted.
    QString screenName() const { return m_screenName; }
    // The family a service connection was redirected to (0 otherwise).
    quint16 serviceFamily() const { return m_serviceFamily; }
    // True after the client-ready SNAC of a BOS session or service connection.
    bool isSignedOn() const { return m_signedOn; }
    // The login that led to this session carried the multiple-connection TLV.
    bool understandsMultipleConnections() const { return m_multiConnection; }
    bool isOpen() const { return m_socket && m_socket->state() == QAbstractSocket::ConnectedState; }
    // The connection came through the TLS listener and finished its handshake.
    bool isEncrypted() const;
    FakeOscarServer* server() const { return m_server; }
    FakeOscarAccount* account() const;
    // Per-connection state of the feature families.
    QVariantHash& properties() { return m_properties; }

    void sendFlap(quint8 channel, const QByteArray& payload);
    void sendSnac(SnacId snac, const QByteArray& data, quint32 requestId = 0, quint16 flags = 0);
    // For SNACs the program does not name: forged and unknown ones.
    void sendSnac(quint16 family, quint16 subtype, const QByteArray& data, quint32 requestId = 0,
                  quint16 flags = 0);
    // Error SNAC (subtype 0x0001) of the given family.
    void sendSnacError(quint16 family, quint16 code, quint32 requestId);
    // Empty channel-4 frame, the server's sign-off.
    void sendSignOff();
    // The sign-off of a session whose account signed on elsewhere: reason
    // 0x0001 for a client that understands multiple connections, the empty
    // frame for any other.
    void sendSignedOnElsewhere();
    // Bytes as given, without framing (for broken frames).
    void sendRaw(const QByteArray& bytes);
    // A frame whose first byte is not the FLAP marker.
    void sendBadMarker();
    // Graceful close after what was written.
    void close();
    void abort();

signals:
    void closed();

private:
    friend class FakeOscarServer;
    FakeOscarConnection(FakeOscarServer* server, QTcpSocket* socket, int id);
    void onReadyRead();
    void onSocketDisconnected();

    FakeOscarServer* m_server = nullptr;
    QPointer<QTcpSocket> m_socket;
    int m_id = 0;
    quint16 m_localPort = 0;
    Role m_role = Role::Unknown;
    QString m_screenName;
    QString m_accountKey;
    quint16 m_serviceFamily = 0;
    bool m_signedOn = false;
    bool m_multiConnection = false;
    bool m_closedReported = false;
    quint16 m_sequence = 0;
    FlapBuffer m_buffer;
    QVariantHash m_properties;
    // The server's average of this connection's one rate class.
    struct RateState
    {
        bool enforced = false;
        quint32 level = 0;
        qint64 lastMs = 0;
        bool limited = false;
    };
    RateState m_rate;
};

// One frame as the server received it.
struct FakeOscarFrame
{
    int connectionId = 0;
    FakeOscarConnection::Role role = FakeOscarConnection::Role::Unknown;
    quint16 localPort = 0;
    quint8 channel = 0;
    quint16 sequence = 0;
    QByteArray payload;
    QByteArray bytes; // the whole frame, header included
};

// A small OSCAR server on 127.0.0.1 for tests and local trials. It answers the
// way deployed community servers do: a channel-1 hello 00000001 first on every
// connection, server sequence numbers starting anywhere, both logins (the
// challenge login of family 0x0017 and the legacy channel-1 login), their
// reply (as SNAC 0x0017/0x0003 or on channel 4) with "host:port" text and a
// 256-byte cookie and then closing the login connection, host online in the order such servers use, one session
// per account (a newer sign-on ends the older session with sign-off reason
// 0x0001 when its login carried TLV 0x004A, with an empty channel-4 frame
// otherwise, the same frame that a shutdown sends), and an error SNAC of its family for any SNAC nobody handles. Feature families plug in with
// registerFamily.
class FakeOscarServer : public QObject
{
    Q_OBJECT
public:
    // Returns true when it handled the SNAC; when every handler of the family
    // declines, the client gets an error SNAC of that family.
    using FamilyHandler = std::function<bool(FakeOscarConnection& connection, const OscarSnac& snac)>;

    // Points of the sign-on where a fault can be injected.
    enum class FaultPoint {
        LoginHello, // the first frame on a connection to the login listener
        LoginReply, // the answer to the login block
        BosHello,   // the first frame on a connection to the BOS listener
        HostOnline, // the answer to the cookie sign-on
        ServiceHostOnline, // the answer to the sign-on with a service redirect's cookie
    };
    Q_ENUM(FaultPoint)
    enum class FaultAction {
        None,
        Withhold,  // send nothing
        Delay,     // send the normal frame after the fault's delay
        Close,     // close the connection instead
        BadMarker, // send a frame with a broken marker instead
        SignOff,   // send an empty channel-4 frame instead
    };
    Q_ENUM(FaultAction)

    static const QList<quint16>& defaultHostOnlineFamilies();
    static QString normalize(const QString& screenName);

    explicit FakeOscarServer(QObject* parent = nullptr);
    ~FakeOscarServer() override;

    // Listens on 127.0.0.1; a port of 0 picks a free one. With a certificate
    // set before, both listeners speak TLS only.
    bool listen(quint16 loginPort = 0, quint16 bosPort = 0);
    // The certificate (with its key and the chain above it) the TLS listeners
    // show. Set before listen() to listen with TLS; set later, it is what
    // connections accepted from then on see.
    void setTlsCertificate(const QSslCertificate& certificate, const QSslKey& key,
                           const QList<QSslCertificate>& chain = {});
    bool isTls() const { return !m_tlsCertificate.isNull(); }
    // The name a redirect to TLS tells the client to expect in the
    // certificate (TLV 0x008D); empty: the certificate's common name.
    void setTlsCertificateName(const QString& name) { m_tlsCertificateName = name; }
    QString tlsCertificateName() const;
    // A redirect answers a client that asked for TLS (TLV 0x008C) with
    // TLV 0x008E set and 0x008D naming the certificate, as long as the
    // server speaks TLS. With this switch it sends the client on to a plain
    // connection instead, as a server stripping TLS would.
    void setTlsDowngrade(bool downgrade) { m_tlsDowngrade = downgrade; }
    // The TLS TLVs of a redirect for a client that asked (or not) for TLS.
    QByteArray tlsRedirectTlvs(bool clientWantsTls) const;
    // Stops accepting connections; open ones stay.
    void stopListening();
    quint16 loginPort() const;
    quint16 bosPort() const;
    QString errorString() const { return m_errorString; }

    // Accounts (keyed by the normalised screen name).
    void addAccount(const QString& screenName, const QString& password);
    FakeOscarAccount* account(const QString& screenName);
    void setAcceptAnyPassword(bool accept) { m_acceptAnyPassword = accept; }

    // Families and handlers. Handlers of one family are asked newest first.
    void registerFamily(quint16 family, FamilyHandler handler);
    void setHostOnlineFamilies(const QList<quint16>& families) { m_hostOnlineFamilies = families; }
    // The same for the connections to a service reached through a redirect:
    // they are served only by the handlers registered for that service, and
    // their host online lists the service's own families.
    void registerServiceFamily(quint16 service, quint16 family, FamilyHandler handler);
    void setServiceHostOnlineFamilies(quint16 service, const QList<quint16>& families);

    // Faults.
    void setFault(FaultPoint point, FaultAction action, int delayMs = 0);
    void clearFaults() { m_faults.clear(); }
    // Which connections countFrames counts and may cut: login and BOS
    // connections, or connections to redirected services. A connection to the
    // BOS listener counts for both until its first frame tells what it is, so
    // only one kind should be opening connections while frames are counted.
    enum class CutScope { SignOn, Services };
    // Counts every frame, in either direction, on the scope's connections
    // opened from now on. With cutAfter >= 0 the connection that carries
    // frame number cutAfter is closed right after it (0: the first connection
    // is closed as soon as it is accepted); when that frame is one the server
    // sends and keepBytes >= 0, only its first keepBytes bytes go out. The cut
    // happens once; counting goes on.
    void countFrames(CutScope scope, int cutAfter = -1, int keepBytes = -1);
    void countSignOnFrames(int cutAfter = -1) { countFrames(CutScope::SignOn, cutAfter); }
    int countedFrames() const { return m_countedFrames; }
    // Whether the armed cut has happened.
    bool cutDone() const { return m_cutAfter < 0; }
    // The service family of the connection that was cut (0: not a service
    // connection, or one whose cookie had not arrived yet).
    quint16 cutServiceFamily() const { return m_cutServiceFamily; }

    // Every login is refused with this code (0: normal password check).
    void setLoginRejection(quint16 code) { m_loginRejection = code; }
    // The next `count` logins are refused with this code, as a server's
    // sign-in rate limit does; later ones are checked as usual.
    void refuseNextLogins(quint16 code, int count)
    {
        m_refusalCode = code;
        m_refusalsLeft = count;
    }
    int refusalsLeft() const { return m_refusalsLeft; }
    void setOmitCookie(bool omit) { m_omitCookie = omit; }
    // The exact TLV 0x0005 text of login replies; empty: "127.0.0.1:<BOS port>".
    void setBosAddressText(const QString& text) { m_bosAddressText = text; }
    // TLVs appended to every accepted login reply.
    void setLoginReplyExtra(const QByteArray& tlvs) { m_loginReplyExtra = tlvs; }
    // Whether the server reads the multiple-connection TLV of a login; a
    // server that does not signs every session off with an empty frame.
    void setKnowsMultipleConnections(bool knows) { m_knowsMultipleConnections = knows; }
    // How the server answers a request for the challenge login's key.
    enum class ChallengeLogin {
        Offered, // hands out a key and checks the digest (default)
        Ignored, // does not answer, as a server that lacks it may
        Refused, // an error SNAC of the authorization family
        Closed,  // closes the login connection
    };
    Q_ENUM(ChallengeLogin)
    void setChallengeLogin(ChallengeLogin mode) { m_challengeLogin = mode; }
    // How many bytes the sign-off reason takes (servers write 2 or 1).
    void setSignOffReasonWidth(int bytes) { m_signOffReasonWidth = bytes; }
    int signOffReasonWidth() const { return m_signOffReasonWidth; }
    // What a server does when it shuts down or restarts: every session is
    // signed off with an empty channel-4 frame and its connection closed.
    // The listeners stay open, as after a quick restart.
    void signOffAllSessions();
    // A restart: every session signed off as above, the listeners closed for
    // `downMs` (connection attempts are refused), then open again on the
    // same ports.
    void restart(int downMs);
    // How the server ends a session. 0 (the default): at once, closing the
    // connection when the client signs off. Above 0: as deployed servers do,
    // `delayMs` after the client's sign-off or the connection's loss the
    // server tears down the account's session by screen name and only then
    // closes the connection; a session of the same account that signed on in
    // between goes with it, left connected but unreachable (session() and
    // the message relay no longer find it). -1: the client's sign-off is
    // ignored and the connection stays open.
    void setSessionTeardown(int delayMs) { m_teardownDelayMs = delayMs; }
    // Sessions left unreachable by a teardown meant for an older one.
    int lostSessions() const { return m_lostSessions; }

    // The rate rule of deployed servers for the BOS and service connections
    // opened from now on: one class (id 1) holding every pair of the families
    // the program speaks, announced in 0x0001/0x0007 and kept per connection
    // as level = (level × (window − 1) + ms since the last SNAC) / window,
    // capped at max. Under `limit` SNACs are dropped without an answer until
    // the level is back over `clear`; under `disconnect` the connection is
    // closed. A window of 0 (the default) announces a class without pairs and
    // limits nothing.
    struct RateParameters
    {
        quint32 window = 0;
        quint32 clear = 0;
        quint32 alert = 0;
        quint32 limit = 0;
        quint32 disconnect = 0;
        quint32 max = 0;
        // Tell the client of warnings, limits and clears (0x0001/0x000A).
        bool announceChanges = true;

        // A SNAC every 100 ms on average once the first twenty or so are
        // spent; under the limit level after about 29 at once.
        static RateParameters strict()
        {
            RateParameters rates;
            rates.window = 10;
            rates.clear = 120;
            rates.alert = 100;
            rates.limit = 50;
            rates.disconnect = 25;
            rates.max = 1000;
            return rates;
        }
    };
    void setRateParameters(const RateParameters& parameters) { m_rateParameters = parameters; }
    const RateParameters& rateParameters() const { return m_rateParameters; }
    // The 0x0001/0x0007 answer for the connection.
    QByteArray rateInformation(const FakeOscarConnection& connection) const;
    int rateDrops() const { return m_rateDrops; }
    int rateDisconnects() const { return m_rateDisconnects; }

    // Sessions and connections.
    QList<FakeOscarConnection*> connections() const;
    // The signed-on BOS session of an account, or null.
    FakeOscarConnection* session(const QString& screenName) const;
    QList<FakeOscarConnection*> sessions() const;
    // Signed-on connections of an account to a service.
    QList<FakeOscarConnection*> serviceConnections(quint16 service, const QString& screenName = {}) const;
    void closeAllConnections();
    // Called by the service family at client ready.
    void markSignedOn(FakeOscarConnection& connection);

    // Everything received, in order of arrival.
    QList<FakeOscarFrame> receivedFrames() const { return m_frames; }
    QList<FakeOscarFrame> receivedFrames(FakeOscarConnection::Role role) const;
    // Channel-2 frames of BOS sessions, decoded.
    QList<OscarSnac> receivedSnacs() const;
    void clearReceived() { m_frames.clear(); }

signals:
    void frameReceived(const FakeOscarFrame& frame);
    void connectionOpened(FakeOscarConnection* connection);
    void sessionSignedOn(FakeOscarConnection* connection);
    // A connection to a redirected service sent its client ready.
    void serviceSignedOn(FakeOscarConnection* connection);
    // A cookie was accepted on BOS: a new session of the account begins.
    void sessionStarting(FakeOscarConnection* connection);
    // Emitted once per closed connection, before it is deleted.
    void connectionClosed(FakeOscarConnection* connection);

private:
    friend class FakeOscarConnection;
    struct Fault
    {
        FaultAction action = FaultAction::None;
        int delayMs = 0;
    };

    void onNewConnection(QTcpServer* listener);
    void sendHello(FakeOscarConnection* connection);
    void handleFrame(FakeOscarConnection& connection, const OscarFlap& flap, quint16 sequence);
    void handleLogin(FakeOscarConnection& connection, const QMap<quint16, QByteArray>& tlvs);
    void handleChallengeSnac(FakeOscarConnection& connection, const OscarSnac& snac);
    // The login error for the screen name (0: accepted); `matches` checks
    // the stored password against what the client proved it knows.
    quint16 checkLogin(const QString& screenName, const std::function<bool(const QString&)>& matches,
                       const QString& newPassword);
    // The reply on channel 4 (snacRequestId < 0) or as the authorization
    // family's reply SNAC, and the login connection closed.
    void sendLoginReply(FakeOscarConnection& connection, const QByteArray& typedName, quint16 errorCode,
                        bool multiConnection, qint64 snacRequestId);
    void handleCookieSignOn(FakeOscarConnection& connection, const QByteArray& cookie);
    bool isServiceCookie(const QByteArray& cookie);
    void handleServiceSignOn(FakeOscarConnection& connection, const QByteArray& cookie);
    void sendHostOnline(FakeOscarConnection* connection);
    void handleSnac(FakeOscarConnection& connection, const OscarSnac& snac);
    // Runs the normal step, or the fault injected at the point.
    void runStep(FaultPoint point, FakeOscarConnection* connection, const std::function<void()>& normal);
    void forgetConnection(FakeOscarConnection* connection);
    // Ends the session of `connection` the way setSessionTeardown says.
    void endSession(FakeOscarConnection& connection);
    // Every signed-on session of the account becomes unreachable.
    void tearDownByName(const QString& accountKey);
    // Applies the rate rule to a received SNAC: false when it is dropped (or
    // the connection closed for it).
    bool admitRated(FakeOscarConnection& connection, const OscarSnac& snac);
    bool isCounted(const FakeOscarConnection& connection) const;
    // Counts one frame and tells whether the armed cut falls on it.
    bool countFrame(FakeOscarConnection& connection);
    // Closes the first counted connection at once when the cut is armed at 0.
    bool cutAtAccept(FakeOscarConnection& connection);
    // For a frame the server is about to send: -1 to send it whole, or how
    // many of its bytes go out before the connection is closed.
    int bytesBeforeCut(FakeOscarConnection& connection, int frameSize);
    // For a received frame: true when the connection was closed after it.
    bool cutAfterReceived(FakeOscarConnection& connection);

    QTcpServer* makeListener();
    QTcpServer* m_loginListener = nullptr; // child
    QTcpServer* m_bosListener = nullptr;   // child
    QSslCertificate m_tlsCertificate;
    QSslKey m_tlsKey;
    QList<QSslCertificate> m_tlsChain;
    QString m_tlsCertificateName;
    bool m_tlsDowngrade = false;
    QString m_errorString;
    QHash<QString, FakeOscarAccount> m_accounts;
    bool m_acceptAnyPassword = false;
    QMap<quint16, QList<FamilyHandler>> m_families;
    QList<quint16> m_hostOnlineFamilies;
    QMap<quint32, QList<FamilyHandler>> m_serviceFamilies; // service << 16 | family
    QMap<quint16, QList<quint16>> m_serviceHostOnlineFamilies;
    QHash<FaultPoint, Fault> m_faults;
    quint16 m_loginRejection = 0;
    quint16 m_refusalCode = 0;
    int m_refusalsLeft = 0;
    bool m_omitCookie = false;
    QString m_bosAddressText;
    QByteArray m_loginReplyExtra;
    int m_signOffReasonWidth = 2;
    bool m_knowsMultipleConnections = true;
    ChallengeLogin m_challengeLogin = ChallengeLogin::Offered;
    struct LoginGrant
    {
        QString account; // normalised
        bool multiConnection = false;
    };
    QHash<QByteArray, LoginGrant> m_cookies;
    QList<FakeOscarConnection*> m_connections;
    QList<FakeOscarFrame> m_frames;
    int m_nextConnectionId = 1;
    CutScope m_countScope = CutScope::SignOn;
    int m_countFrom = 0; // first connection id counted; 0: not counting
    int m_countedFrames = 0;
    int m_cutAfter = -1;
    int m_cutKeepBytes = -1;
    quint16 m_cutServiceFamily = 0;
    int m_teardownDelayMs = 0;
    // Connections whose session was torn down (by id), or is about to be.
    QSet<int> m_tornDown;
    QSet<int> m_teardownScheduled;
    int m_lostSessions = 0;
    RateParameters m_rateParameters;
    QElapsedTimer m_rateClock;
    int m_rateDrops = 0;
    int m_rateDisconnects = 0;
};

// The families the server speaks out of the box (one file each).
namespace FakeOscarFamilies {
void installService(FakeOscarServer& server);  // 0x0001
void installLocate(FakeOscarServer& server);   // 0x0002
void installBuddy(FakeOscarServer& server);    // 0x0003
void installIcbm(FakeOscarServer& server);     // 0x0004
void installFeedbag(FakeOscarServer& server);  // 0x0013
// Generic service family 0x0001 on connections to redirected services.
void installServiceConnections(FakeOscarServer& server, quint16 service);
// Feedbag reply body (SNAC 0x0013/0x0006) of the stored items, sorted by group then item id.
QByteArray feedbagReply(const QList<FakeFeedbagItem>& items, quint32 lastUpdate = 0);
// The reply as the server sends it: one SNAC while the items fit in
// maxItemBytes, otherwise several, each a complete reply of its share of the
// items; all but the last are flagged "more follows".
QList<QByteArray> feedbagReplyParts(const QList<FakeFeedbagItem>& items, qsizetype maxItemBytes = 8000,
                                    quint32 lastUpdate = 0);
}
