#pragma once

#include "oscar/oscarcodec.h"

#include <QByteArray>
#include <QHostInfo>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QTimer>

class OscarClientTestAccess;

// One OSCAR session: the legacy sign-on at the login server, the hand-over to
// the BOS server, the setup burst and the online dispatch of SNACs to the
// feature handlers. The operations live in files per concern:
//   oscarclient.cpp           construction, accessors, codec helpers, builders
//   oscarclient_session.cpp   connect, login, hand-over, timers, reconnect
//   oscarclient_dispatch.cpp  the online (family, subtype) table
//   oscarclient_service.cpp   generic service family 0x0001: host online, setup burst
//   oscarclient_eventlog.cpp  stage line and event log
//   oscarclient_pending.cpp   handlers of the feature families (see the marked section)
class OscarClient : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(OscarClient)

public:
    using Flap = OscarFlap;
    using Snac = OscarSnac;

    enum class Phase {
        Disconnected = 0,
        LoginConnecting = 1,
        LoginAuthorizing = 2,
        BosConnecting = 3,
        BosSignon = 4,
        Online = 5,
    };
    Q_ENUM(Phase)

    // Where the login reply sends the client next.
    struct BosAddress
    {
        QString host;
        quint16 port = 5190;
    };

    static constexpr int EventLogLimit = 1000;
    static constexpr int HeartbeatIntervalMs = 30000;
    static constexpr int ConnectTimeoutMs = 10000;

    explicit OscarClient(QObject* parent = nullptr);
    ~OscarClient() override;

    void connectToOscar(const QString& screenName, const QString& password, const QString& host, quint16 port);
    void disconnectFromOscar();
    void reconnectNow();
    bool isOnline() const { return m_phase == Phase::Online; }
    void clearEventLog();
    void logEvent(const QString& category, const QString& message);

    // Accessors for the windows and the diagnostics export.
    Phase phase() const { return m_phase; }
    QString screenName() const { return m_screenName; }
    QString loginHost() const { return m_loginHost; }
    quint16 loginPort() const { return m_loginPort; }
    QString bosHost() const { return m_bosHost; }
    quint16 bosPort() const { return m_bosPort; }
    QString stage() const { return m_stage; }
    int reconnectAttempts() const { return m_reconnectAttempts; }
    QStringList eventLog() const { return m_eventLog; }

    // Static helpers (no session state).
    static void appendU16(QByteArray& data, quint16 value);
    static void appendU32(QByteArray& data, quint32 value);
    static void appendTlv(QByteArray& data, quint16 type, const QByteArray& value);
    static quint16 readU16(const QByteArray& data, int position);
    static quint32 readU32(const QByteArray& data, int position);
    static QMap<quint16, QByteArray> parseTlvs(const QByteArray& data, int offset);
    static Snac parseSnac(const QByteArray& payload);
    static QList<quint16> parseFamilyList(const QByteArray& data);
    static QByteArray roastPassword(const QString& password);
    static QString loginErrorText(quint16 code);
    // The BOS address of a login reply's TLV 0x0005 text, falling back to the login host and port.
    static BosAddress parseBosAddress(const QString& text, const QString& loginHost, quint16 loginPort);
    // Seconds before automatic reconnect number `attempt` (1-based) with the given base setting.
    static int reconnectDelaySeconds(int settingSeconds, int attempt);

    // Builders and parsers of bodies (no side effects).
    QByteArray buildLoginPayload(const QString& screenName, const QString& password) const;
    QByteArray buildBosCookiePayload(const QByteArray& cookie) const;
    QByteArray buildClientVersions(const QList<quint16>& families) const;
    QByteArray buildClientReady(const QList<quint16>& families) const;
    QString parseHostAck(const QByteArray& data) const;
    QByteArray buildIcbmParameters() const;
    QByteArray buildOrvelChatCapabilityInfoBody() const;

    // ---- Feature operations: buddy list, messages, presence, rendezvous ----
    // ---- end of feature operations -----------------------------------------

signals:
    void stageChanged(const QString& message);
    void connected(const QString& screenName);
    void eventLogged(const QString& line);
    void disconnected();
    void errorOccurred(const QString& message);

    // Signals of the feature families.
    void presenceChanged(const QString& screenName, bool online, bool away, int idleMinutes);
    void messageReceived(const QString& from, const QString& message);
    void typingReceived(const QString& from, int status);
    void sendStatusChanged(const QString& peer, const QString& status);
    void warningResult(const QString& screenName, int warningLevel);
    void buddyRemoved(const QString& screenName);
    void buddyIconData(const QString& screenName, const QByteArray& data);
    void chatInviteReceived(const QString& inviter, const QString& roomName, quint16 exchange,
                            const QString& roomCookie, quint16 instance, const QString& message);
    void fileTransferOffer(const QString& peer, const QByteArray& cookie, const QString& fileName,
                           quint64 fileSize, const QString& host, quint16 port);
    void fileTransferAccepted(const QString& peer, const QByteArray& cookie);
    void fileTransferCancelled(const QString& peer, const QByteArray& cookie);

private slots:
    void onConnected();
    void onReadyRead();
    void onSocketError(QAbstractSocket::SocketError error);
    void onDisconnected();
    void onConnectTimeout();

private:
    friend class OscarClientTestAccess;

    // Codec on the session socket.
    void sendFlap(quint8 channel, const QByteArray& payload);
    // Returns the request id written into the header (consumed even when the
    // frame is dropped), so a caller can match the reply.
    quint32 sendSnac(quint16 family, quint16 subtype, const QByteArray& data);
    bool takeFlap(Flap& flap);
    void processIncoming(const QByteArray& bytes);

    // Session (oscarclient_session.cpp).
    void openSocket(const QString& host, quint16 port, Phase phase);
    void onHostLookedUp(const QHostInfo& info);
    void connectToAddress(const QString& host, const QList<QHostAddress>& addresses);
    void handleFlap(const Flap& flap);
    void handleLoginReply(const Flap& flap);
    void scheduleReconnect();
    void onReconnectTimer();
    void onHeartbeat();
    void abortSocket();
    void cancelHostLookup();
    void signOffIfOnline();

    // Generic service (oscarclient_service.cpp).
    void handleHostOnline(const Flap& flap);

    // Dispatch (oscarclient_dispatch.cpp).
    void handleOnlineSnac(const Snac& snac);

    // Stage line (oscarclient_eventlog.cpp).
    void setStage(const QString& text);

    // ---- Feature-family handlers (oscarclient_pending.cpp) -----------------
    // One per row of the online dispatch table outside family 0x0001's own
    // host-online handling. These are to be split into per-family files
    // (feedbag, ICBM, presence/locate/BART, rendezvous and service redirects).
    void handleServiceRedirect(const Snac& snac);      // 0x0001/0x0005
    void handleUserInfoReply(const Snac& snac);        // 0x0002/0x0006
    void handleBuddyRightsReply(const Snac& snac);     // 0x0003/0x0003
    void handleBuddyArrived(const Snac& snac);         // 0x0003/0x000B
    void handleBuddyDeparted(const Snac& snac);        // 0x0003/0x000C
    void handleIcbmError(const Snac& snac);            // 0x0004/0x0001
    void handleIcbmParameterReply(const Snac& snac);   // 0x0004/0x0005
    void handleIncomingIcbm(const Snac& snac);         // 0x0004/0x0007
    void handleWarningReply(const Snac& snac);         // 0x0004/0x0009
    void handleIcbmClientError(const Snac& snac);      // 0x0004/0x000B
    void handleIcbmHostAck(const Snac& snac);          // 0x0004/0x000C
    void handleTypingNotification(const Snac& snac);   // 0x0004/0x0014
    void handleBartError(const Snac& snac);            // 0x0010/0x0001
    void handleBartUploadReply(const Snac& snac);      // 0x0010/0x0003
    void handleBartDownloadReply(const Snac& snac);    // 0x0010/0x0005
    void handleFeedbagError(const Snac& snac);         // 0x0013/0x0001
    void handleFeedbagRightsReply(const Snac& snac);   // 0x0013/0x0003
    void handleFeedbagReply(const Snac& snac);         // 0x0013/0x0006
    void handleFeedbagStatus(const Snac& snac);        // 0x0013/0x000F
    // ---- end of feature-family handlers ------------------------------------

    QTcpSocket m_socket;
    QTimer m_heartbeatTimer;
    QTimer m_connectTimer;
    QTimer m_reconnectTimer;

    Phase m_phase = Phase::Disconnected;
    FlapBuffer m_receiveBuffer;
    quint16 m_flapSequence = 0;
    quint32 m_nextRequestId = 1;

    QString m_screenName;
    QString m_password;
    QString m_loginHost;
    quint16 m_loginPort = 5190;
    QByteArray m_authCookie;
    QString m_bosHost;
    quint16 m_bosPort = 5190;
    QString m_currentHost;
    quint16 m_currentPort = 0;
    int m_hostLookupId = -1;

    bool m_selfDisconnect = false;
    bool m_bosHandOver = false;
    bool m_everOnline = false;
    int m_reconnectAttempts = 0;
    QString m_pendingWarningTarget;

    // ---- Feature state: buddy list, messages, presence, rendezvous ---------
    // ---- end of feature state ----------------------------------------------

    QString m_stage;
    QStringList m_eventLog;
};
