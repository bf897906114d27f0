#pragma once

#include "oscar/feedbag.h"
#include "oscar/flapconnection.h"
#include "oscar/messagetracker.h"
#include "oscar/publishedpresence.h"
#include "oscar/rendezvouscookies.h"
#include "oscar/oscarcodec.h"
#include "oscar/oscareventlog.h"
#include "oscar/oscartypes.h"
#include "oscar/sessionstate.h"
#include "oscar/snacs.h"

#include <QByteArray>
#include <QHostInfo>
#include <QList>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

class OscarClientTestAccess;
class OscarLoginFlow;
struct OscarLoginFrame;

// One OSCAR session: the legacy sign-on at the login server, the hand-over to
// the BOS server, the setup burst and the online dispatch of SNACs to the
// feature handlers. The operations live in files per concern:
//   oscarclient.cpp           construction, accessors, codec helpers, builders
//   oscarclient_session.cpp   connect, login, hand-over, timers, reconnect, carried
//                             out for its SessionState (sessionstate.h), which
//                             holds the sign-in and decides what an ending means
//   oscarclient_signontimeout.cpp  the time limit of each sign-on step
//   oscarclient_dispatch.cpp  the online (family, subtype) table
//   oscarclient_service.cpp   generic service family 0x0001: host online, setup burst
//   oscarclient_eventlog.cpp  stage line and event log
//   oscarclient_feedbag.cpp   buddy list (0x0013): sends the edits of its Feedbag
//                             (feedbag.h), which owns what the list holds
//   oscarclient_icbm.cpp      messages, typing, warnings (0x0004 channel 1), with
//                             what was sent kept by its MessageTracker (messagetracker.h)
//   oscarclient_buddy.cpp     arrivals and departures (0x0003)
//   oscarclient_locate.cpp    profile, away, idle, user info (0x0002): sends what
//                             its PublishedPresence (publishedpresence.h) keeps
//   oscarclient_bart.cpp      buddy icons (0x0010)
//   oscarclient_rendezvous.cpp  invitations and file proposals (0x0004 channel 2)
//   oscarclient_services.cpp  service redirects (0x0001/0x0004, 0x0005)
class OscarClient : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(OscarClient)

public:
    using Flap = OscarFlap;
    using Snac = OscarSnac;

    // The steps of a sign-in and the online session (see SessionState).
    using Phase = SessionState::Phase;
    // Where the login reply sends the client next.
    using BosAddress = SessionState::BosAddress;

    static constexpr int EventLogLimit = 1000;
    static constexpr int HeartbeatIntervalMs = FlapConnection::DefaultKeepAliveIntervalMs;
    static constexpr int ConnectTimeoutMs = FlapConnection::DefaultConnectTimeoutMs;
    // Largest outgoing ICBM SNAC data (after the SNAC header). Servers add
    // about 170 bytes of sender details when they relay a message, so a
    // message that filled a whole frame would overflow the recipient's.
    static constexpr int MaxIcbmSendDataSize = 60000;
    static constexpr int SignOnStepTimeoutMs = 30000;
    // How long a message may wait for the rate limit before the user is told.
    static constexpr int SlowSendNoticeMs = 1000;
    // Login error: the server limits how often an account may sign in.
    static constexpr quint16 LoginRateLimited = SessionState::LoginRateLimited;

    explicit OscarClient(QObject* parent = nullptr);
    ~OscarClient() override;

    void connectToOscar(const QString& screenName, const QString& password, const QString& host, quint16 port);
    void disconnectFromOscar();
    void reconnectNow();
    // How long each sign-on step after the TCP connect (server signon, login
    // reply, BOS signon, host online) may wait for the server.
    void setSignOnStepTimeout(int milliseconds) { m_signOnStepTimer.setInterval(milliseconds); }
    int signOnStepTimeout() const { return m_signOnStepTimer.interval(); }
    // How soon after an automatic reconnect a second unexplained sign-off
    // ends the session instead of reconnecting again.
    void setRepeatedSignOffWindow(int milliseconds) { m_session.reconnectPolicy().setRepeatedSignOffWindow(milliseconds); }
    // The first wait after the login server refused a sign-in for its rate
    // limit; each further refusal waits one step longer.
    void setRateLimitRetryDelay(int milliseconds) { m_session.reconnectPolicy().setRateLimitBaseDelay(milliseconds); }
    // Whether the legacy login (roasted password on channel 1) may be used
    // with the server of the next sign-ins. Without it the client signs in
    // only with the challenge login and stops at a server that lacks it.
    void setLegacyLoginAllowed(bool allowed);
    bool legacyLoginAllowed() const;
    // Whether the next sign-ins go through TLS: the login connection, and the
    // BOS and service connections the server sends the client on to, which
    // must then be TLS too. A certificate is verified against the system's
    // store or a pin for its host and port.
    void setTlsEnabled(bool enabled) { m_tls.enabled = enabled; }
    bool tlsEnabled() const { return m_tls.enabled; }
    void setCertificatePins(const CertificatePins& pins) { m_tls.pins = pins; }
    const CertificatePins& certificatePins() const { return m_tls.pins; }
    // Authorities trusted besides the system's store; only tests add any.
    void setExtraCertificateAuthorities(const QList<QSslCertificate>& authorities)
    {
        m_tls.extraAuthorities = authorities;
    }
    // What a connection of this session needs to speak TLS.
    const FlapTls& tls() const { return m_tls; }
    // The connection to the server is up and protected by TLS.
    // A connection left open only for the server to end the old session
    // carries no session, encrypted or not.
    bool isEncrypted() const { return !m_oldSessionEndTimer.isActive() && m_link.isEncrypted(); }
    // The text a TLS failure is reported with.
    static QString tlsFailureText(TlsFailure failure, const QString& host, quint16 port, const QString& detail);
    // While a retry after such a refusal waits: why, and when it comes.
    QString retryNotice() const { return isReconnectPending() ? m_session.reconnectPolicy().retryNotice() : QString(); }
    bool isOnline() const { return m_session.isOnline(); }
    // An automatic reconnect is scheduled.
    bool isReconnectPending() const { return m_reconnectTimer.isActive(); }
    // A sign-in is under way: connecting, signing on, or passing from the
    // login server to the BOS server.
    // A sign-in waiting for the previous session's end counts as under way.
    bool isSigningOn() const { return m_session.isSigningOn() || m_signInAfterClose; }
    void clearEventLog();
    void logEvent(const QString& category, const QString& message);
    // The "keep the protocol event log" preference of every client in the
    // process: read from the settings store once, then followed through
    // setEventLogEnabled, which is how it must be changed while running.
    static bool eventLogEnabled();
    static void setEventLogEnabled(bool enabled);

    // Accessors for the windows and the diagnostics export.
    Phase phase() const { return m_session.phase(); }
    QString screenName() const { return m_session.screenName(); }
    QString loginHost() const { return m_session.loginHost(); }
    quint16 loginPort() const { return m_session.loginPort(); }
    QString bosHost() const { return m_session.bosHost(); }
    quint16 bosPort() const { return m_session.bosPort(); }
    QString stage() const { return m_stage; }
    int reconnectAttempts() const { return m_session.reconnectAttempts(); }
    // The away message published last (empty while available).
    QString awayMessage() const { return m_published.awayMessage(); }
    // The profile text published on this account, if any was this run.
    bool hasPublishedProfile() const { return m_published.hasProfile(); }
    QString publishedProfile() const { return m_published.profile(); }
    // The event log's lines, oldest first; they are made on each call.
    QStringList eventLog() const { return m_eventLog.lines(); }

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
    // Buddy list (oscarclient_feedbag.cpp).
    // One stored item of the feedbag as a reply lists it.
    using FeedbagItem = Feedbag::Item;
    QList<BuddyEntry> parseFeedbag(const QByteArray& data);
    // Replaces the known feedbag with these items, as one whole reply would.
    QList<BuddyEntry> parseFeedbag(const QList<FeedbagItem>& items);
    QByteArray buildFeedbagBuddyItem(const QString& screenName, const QString& alias, quint16 groupId,
                                     quint16 itemId) const;
    QByteArray buildFeedbagGroupItem(const QString& name, quint16 groupId, const QList<quint16>& memberIds) const;
    void hardRefreshBuddyList();
    void addBuddy(const QString& screenName, const QString& groupName);
    void removeBuddy(const BuddyEntry& entry);
    void setBuddyAlias(const BuddyEntry& entry, const QString& alias);
    void moveBuddy(const BuddyEntry& entry, const BuddyGroup& group);
    void createBuddyGroup(const QString& name);
    void renameBuddyGroup(const BuddyGroup& group, const QString& newName);
    void deleteBuddyGroup(const BuddyGroup& group);
    void setBlocked(const QString& screenName, bool blocked);
    QList<BuddyGroup> buddyGroups() const { return m_feedbag.groups(); }
    // Names of the deny items of the last feedbag reply and of later blocks.
    QStringList blockedScreenNames() const;

    // Whom the server lets see and reach the account (see Feedbag).
    using PrivacyMode = Feedbag::PrivacyMode;
    // The mode the stored list holds (AllowAll without a privacy-settings item).
    PrivacyMode privacyMode() const;
    // The privacy-settings TLVs that make the deny list count while it holds
    // anyone (`denying`): AllowAll (or no mode) becomes DenyList, and back to
    // AllowAll once it is empty. A stricter mode the user chose elsewhere, and
    // every other TLV, stay as they are.
    static QMap<quint16, QByteArray> privacySettingsFor(const QMap<quint16, QByteArray>& tlvs, bool denying);

    // Messages, typing, warnings (oscarclient_icbm.cpp).
    QByteArray buildIcbmSendBody(const QByteArray& cookie, const QString& screenName, const QString& text) const;
    QByteArray buildTypingBody(const QString& screenName, int status) const;
    bool parseIncomingIcbm(const QByteArray& data, QString& sender, QString& message) const;
    QString parseMessageBlock(const QByteArray& block) const;
    bool parseTyping(const QByteArray& data, QString& sender, int& status) const;
    QStringList decodeCapabilities(const QByteArray& bytes) const;
    // Whether `text` to `screenName` stays within MaxIcbmSendDataSize; texts
    // that do not are refused by sendMessage and sendRichMessage.
    static bool fitsInstantMessage(const QString& screenName, const QString& text);
    // Both return the request id of the message handed to the connection, 0
    // when nothing was handed over (offline, too long, no socket).
    quint32 sendMessage(const QString& screenName, const QString& text);
    // A text the user typed without formatting, in the form other clients
    // read as typed (BasicHtml::plainTextMessage).
    quint32 sendPlainMessage(const QString& screenName, const QString& plainText);
    quint32 sendRichMessage(const QString& screenName, const QString& plainText, const QString& htmlText);
    void sendTyping(const QString& screenName, int status);
    void warnUser(const QString& screenName, bool anonymous);

    // Presence, profile, user info, icons (oscarclient_buddy.cpp, _locate.cpp, _bart.cpp).
    void parseBuddyOnline(const QByteArray& data);
    void parseBuddyOffline(const QByteArray& data);
    BuddyProfile parseLocateUserInfo(const QByteArray& data) const;
    BuddyIconRef parseBuddyIconRef(const QByteArray& value) const;
    void parseBartDownloadReply(const QByteArray& data);
    void parseBartUploadReply(const QByteArray& data);
    void setProfile(const QString& profile);
    void setAway(const QString& message);
    void setIdleMinutes(int minutes);
    void requestUserInfo(const QString& screenName);
    void requestBuddyIcon(const QString& screenName, const BuddyIconRef& icon);
    void uploadBuddyIcon(const QByteArray& data);

    // Rendezvous (oscarclient_rendezvous.cpp).
    QByteArray buildChatInviteBody(const QString& screenName, const QString& roomName, quint16 exchange,
                                   const QString& roomCookie, quint16 instance, const QString& message) const;
    bool parseChatInvite(const QByteArray& data, QString& inviter, QString& roomName, quint16& exchange,
                         QString& roomCookie, quint16& instance, QString& message) const;
    void inviteToChatRoom(const QString& screenName, const QString& roomName, quint16 exchange,
                          const QString& roomCookie, quint16 instance, const QString& message);
    QByteArray buildFileTransferBody(const QString& screenName, const QByteArray& cookie, quint16 type,
                                     const QString& fileName, quint64 fileSize, const QString& host, quint16 port,
                                     quint16 reason) const;
    bool parseFileTransfer(const QByteArray& data, QString& peer, QByteArray& cookie, quint16& type,
                           QString& fileName, quint64& fileSize, QString& host, quint16& port) const;
    QByteArray proposeFileTransfer(const QString& peer, const QString& fileName, quint64 fileSize,
                                   const QString& host, quint16 port);
    void acceptFileTransfer(const QString& peer, const QByteArray& cookie);
    void cancelFileTransfer(const QString& peer, const QByteArray& cookie);

    // Service redirects (oscarclient_services.cpp).
    OscarServiceEndpoint parseServiceEndpoint(const QByteArray& data) const;
    // Blocks in a local event loop until the reply carrying this request's id
    // arrives or the time-out passes (then the default endpoint, empty host).
    OscarServiceEndpoint requestServiceEndpoint(quint16 family, const QByteArray& extra, int timeoutMs);
    // Sends the request and returns its id at once; the answer arrives through
    // serviceEndpointReady with that id. 0 when not online (nothing sent).
    quint32 requestServiceEndpointAsync(quint16 family, const QByteArray& extra = {});
    // ---- end of feature operations -----------------------------------------

signals:
    void stageChanged(const QString& message);
    void connected(const QString& screenName);
    void eventLogged(const QString& line);
    void disconnected();
    void errorOccurred(const QString& message);
    // The login server did not offer the challenge login; the sign-in
    // stopped (after errorOccurred) and only the legacy login remains.
    void challengeLoginUnavailable(const QString& host, quint16 port);
    // A TLS connection of the sign-in was given up (after errorOccurred with
    // its text); nothing retries it. `certificate` is what the server at
    // host:port showed, null when none came.
    void tlsFailed(TlsFailure failure, const QString& host, quint16 port, const QSslCertificate& certificate);

    // Signals of the feature families.
    void presenceChanged(const QString& screenName, bool online, bool away, int idleMinutes);
    void messageReceived(const QString& from, const QString& message);
    void typingReceived(const QString& from, int status);
    void sendStatusChanged(const QString& peer, const QString& status);
    // The server refused the message sent with this request id.
    void messageNotDelivered(const QString& peer, quint32 requestId);
    // The message sent with this request id has waited longer than
    // SlowSendNoticeMs for the server's rate limit, and later went out.
    void messageDelayed(const QString& peer, quint32 requestId);
    void messageReleased(const QString& peer, quint32 requestId);
    void warningResult(const QString& screenName, int warningLevel);
    // The server refused the warning of warnUser with this ICBM error code
    // (0x0004: the user is not signed on).
    void warningRefused(const QString& screenName, int errorCode);
    void buddyRemoved(const QString& screenName);
    void buddyIconData(const QString& screenName, const QByteArray& data);
    void chatInviteReceived(const QString& inviter, const QString& roomName, quint16 exchange,
                            const QString& roomCookie, quint16 instance, const QString& message);
    void fileTransferOffer(const QString& peer, const QByteArray& cookie, const QString& fileName,
                           quint64 fileSize, const QString& host, quint16 port);
    void fileTransferAccepted(const QString& peer, const QByteArray& cookie);
    void fileTransferCancelled(const QString& peer, const QByteArray& cookie);
    void buddyListLoaded(const QList<BuddyEntry>& buddies);
    void buddyGroupsLoaded(const QList<BuddyGroup>& groups);
    void buddyAdded(const BuddyEntry& buddy);
    void userInfoReceived(const BuddyProfile& profile);
    // The answer to requestUserInfo when the server has no information to give.
    void userInfoUnavailable(const QString& screenName, const QString& message);
    void buddyIconAvailable(const QString& screenName, const BuddyIconRef& icon);
    void ownBuddyIconUploaded(const BuddyIconRef& icon);
    void serviceEndpointReady(quint32 requestId, const OscarServiceEndpoint& endpoint);

private slots:
    void onConnected();
    void onReadyRead();
    void onSocketError(QAbstractSocket::SocketError error);
    void onDisconnected();
    void onConnectTimeout();
    void onSignOnStepTimeout();
    void onFrameRefused(quint8 channel, qsizetype bytes);
    void onStreamBroken();
    void onTlsFailed(TlsFailure failure, const QSslCertificate& certificate, const QString& detail);

private:
    friend class OscarClientTestAccess;

    // A frame for a closed connection is dropped quietly; one too long for a
    // FLAP is refused and reported.
    using FlapOutcome = FlapConnection::SendOutcome;
    FlapOutcome sendFlap(quint8 channel, const QByteArray& payload);
    // Returns the request id written into the header (consumed even when the
    // frame is dropped), so a caller can match the reply.
    quint32 sendSnac(SnacId snac, const QByteArray& data, FlapOutcome* outcome = nullptr);
    bool takeFlap(Flap& flap);
    // Appends bytes and handles every complete frame at once (tests and
    // benchmarks feed the client through here).
    void processIncoming(const QByteArray& bytes);
    // Handles buffered frames; with sliceMs > 0 it stops after that long and
    // continues from the event loop.
    void dispatchReceived(int sliceMs);
    static constexpr int DispatchSliceMs = 8;
    // How long a new sign-in waits for the server to end the old session.
    static constexpr int OldSessionEndWaitMs = 3000;

    // Session (oscarclient_session.cpp).
    void startSignIn(const QString& screenName, const QString& password, const QString& host, quint16 port,
                     bool automatic);
    // The first connection of a sign-in, to the login server.
    void openLoginConnection();
    // `tlsName` is the name the certificate must carry when it is not the host.
    void openSocket(const QString& host, quint16 port, Phase phase, const QString& tlsName = {});
    void onHostLookedUp(const QHostInfo& info);
    void connectToAddress(const QString& host, const QList<QHostAddress>& addresses);
    void handleFlap(const Flap& flap);
    void handleLoginReplyTlvs(const QMap<quint16, QByteArray>& tlvs);
    void handleLoginConnectionFrame(const Flap& flap);
    void sendLoginFrames(const QList<OscarLoginFrame>& frames);
    void stopWithoutChallengeLogin();
    // On the login connection, the challenge key has been asked for and not yet received.
    bool awaitingChallengeKey() const;
    void retryAfterRateLimit(quint16 code);
    void scheduleReconnect();
    void onReconnectTimer();
    void onHeartbeat();
    void abortSocket();
    void cancelHostLookup();
    // Sends the sign-off of an online session; true when it went out, so the
    // server is ending that session now.
    bool signOffIfOnline();
    // The old connection is left open until the server has ended the session
    // it carried (by closing it) or the wait runs out; then it is dropped and
    // a sign-in held for it goes ahead.
    void awaitOldSessionEnd();
    void finishOldSessionEnd();
    void handleServerSignOff(const Flap& flap);

    // Sign-on step time limit (oscarclient_signontimeout.cpp).
    void followSignOnStep();

    // Generic service (oscarclient_service.cpp).
    void handleHostOnline(const Flap& flap);

    // Dispatch (oscarclient_dispatch.cpp).
    void handleOnlineSnac(const Snac& snac);

    // Stage line and SNAC traffic lines (oscarclient_eventlog.cpp).
    void setStage(const QString& text);
    void logSnac(const QString& category, quint16 family, quint16 subtype, qsizetype bytes);
    // Emits eventLogged with the newest line.
    void announceNewestEvent();

    // ---- Feature-family handlers ------------------------------------------
    // One per row of the online dispatch table outside family 0x0001's own
    // host-online handling, in the per-family files listed above.
    void handleServiceRedirect(const Snac& snac);      // 0x0001/0x0005
    void handleLocateError(const Snac& snac);          // 0x0002/0x0001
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
    void handleRendezvous(const QByteArray& data);
    quint32 sendInstantMessage(const QString& screenName, const QString& text, const QByteArray& cookie);
    void publishRememberedState();
    void sendRequests(const PublishedPresence::Requests& requests);
    // One transaction of feedbag edits; nothing for none.
    void sendFeedbagEdit(const Feedbag::Edits& edits);
    void storeBuddyIconItem(const BuddyIconRef& icon);
    quint32 sendServiceRequest(quint16 family, const QByteArray& extra);
    // ---- end of feature-family handlers ------------------------------------

    // The login connection, then the BOS connection.
    FlapConnection m_link;
    QTimer m_reconnectTimer;
    QTimer m_signOnStepTimer;
    // Servers remove a session by screen name when they tear it down; one
    // torn down after the next sign-on took its place would take the new
    // session with it. A new sign-in therefore waits for the old session's end.
    QTimer m_oldSessionEndTimer;
    bool m_signInAfterClose = false;
    // The waiting step the sign-on timer runs for; Disconnected when none.
    Phase m_signOnStep = Phase::Disconnected;
    bool m_dispatchQueued = false;

    // The sign-in, where the login server sent it, its phase, and what each
    // ending means; the connection and timers above only carry it out.
    SessionState m_session;
    FlapTls m_tls;
    int m_hostLookupId = -1;
    // The conversation on the login connection (legacy or challenge login).
    std::unique_ptr<OscarLoginFlow> m_loginFlow;

    // ---- Feature state: buddy list, messages, presence, rendezvous ---------
    Feedbag m_feedbag;

    // The messages sent on this connection: whom each was for, which wait
    // for the rate limit, typing and warnings.
    MessageTracker m_messages;
    void onQueuedSnacSent(quint32 requestId);
    void abandonHeldMessages();
    // Profile queries, whose errors name nobody.
    RequestNames m_pendingUserInfo;

    // What the user last published on this account.
    PublishedPresence m_published;
    // The cookies of the file offers and chat invitations sent.
    RendezvousCookies m_rendezvousCookies;
    // ---- end of feature state ----------------------------------------------

    QString m_stage;
    OscarEventLog m_eventLog{EventLogLimit};
};
