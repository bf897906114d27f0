#pragma once

#include "oscar/reconnectpolicy.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>

// The course of one OSCAR session, apart from its sockets and timers: the
// sign-in it was asked for, where the login server sent it, the phase it is
// in, and what each way of ending means for the next attempt. OscarClient
// drives the connection and asks this unit; keeping the decisions here lets
// every ending be checked without a server, and keeps the flags that decide
// them (self disconnect, hand-over, ever online) from being set by one file
// and read by another in a different order.
class SessionState
{
    Q_GADGET

public:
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

    // Login error: the server limits how often an account may sign in.
    static constexpr quint16 LoginRateLimited = 0x001D;
    static constexpr quint16 BosAddressTlv = 0x0005;
    static constexpr quint16 CookieTlv = 0x0006;
    static constexpr quint16 LoginErrorTlv = 0x0008;

    // What a login reply says, read from its TLVs alone.
    struct LoginReply
    {
        enum class Kind {
            Redirect,      // go on to `bos` with `cookie`
            RateLimited,   // refused for the sign-in rate limit; the sign-in stands
            Rejected,      // refused with `errorCode` (password, suspended, ...)
            MissingCookie, // neither an error nor a cookie: nothing to go on with
            Downgrade,     // TLS was asked for, and the reply sends the session on in clear
        };
        Kind kind = Kind::MissingCookie;
        quint16 errorCode = 0;
        BosAddress bos;
        QByteArray cookie;
        // The name the BOS certificate carries when it is not the host.
        QString tlsName;
    };
    // `tlsRequired`: the sign-in goes through TLS, so the BOS connection must too.
    static LoginReply readLoginReply(const QMap<quint16, QByteArray>& tlvs, const QString& loginHost,
                                     quint16 loginPort, bool tlsRequired);
    // The BOS address of a login reply's TLV 0x0005 text, falling back to the login host and port.
    static BosAddress parseBosAddress(const QString& text, const QString& loginHost, quint16 loginPort);

    // What a server's sign-off (a channel-4 frame while online) means.
    struct SignOff
    {
        enum class Kind {
            OtherLocation, // the account signed on elsewhere: ends the session
            Repeated,      // the last of a run right after reconnecting: ends the session
            Explained,     // another reason (`reason`): a lost session
            Unexplained,   // no reason the client can read: a lost session
        };
        Kind kind = Kind::Unexplained;
        quint16 reason = 0;
        // The session ends for good: no reconnect follows.
        bool ends() const { return kind == Kind::OtherLocation || kind == Kind::Repeated; }
    };
    // Reads the frame's payload and, for a sign-off without a reason that ends
    // it, asks the reconnect policy whether it ends a run of them, each right
    // after a reconnect. The session is left Disconnected; only a lost one is
    // reconnected.
    SignOff serverSignedOff(const QByteArray& payload);

    // ---- The sign-in ----
    // A new sign-in: the user's own or an automatic reconnect. Whatever the
    // login server said to the previous one is forgotten.
    void beginSignIn(const QString& screenName, const QString& password, const QString& host, quint16 port,
                     bool automatic);
    // Screen name, password and login server are all known, so the sign-in
    // can be made (again, by reconnectNow or a reconnect).
    bool canSignIn() const;
    QString screenName() const { return m_screenName; }
    QString password() const { return m_password; }
    QString loginHost() const { return m_loginHost; }
    quint16 loginPort() const { return m_loginPort; }

    // ---- Where the login server sent the session ----
    QString bosHost() const { return m_bosHost; }
    quint16 bosPort() const { return m_bosPort; }
    QByteArray authCookie() const { return m_authCookie; }
    QString bosTlsName() const { return m_bosTlsName; }
    // The login connection is to be closed for the BOS connection of `reply`
    // (a Redirect). Its closing is no ending, and reports nothing.
    void handOverTo(const LoginReply& reply);
    // The closed login connection is the hand-over: true once, and the BOS
    // connection that follows counts as a connection of the session again.
    bool takeHandOver();
    bool isHandingOver() const { return m_bosHandOver; }

    // ---- The connection being made ----
    // A connection attempt to host:port starts in `phase`.
    void connecting(Phase phase, const QString& host, quint16 port, const QString& tlsName = {});
    void tcpConnected() { m_tcpConnected = true; }
    QString currentHost() const { return m_currentHost; }
    quint16 currentPort() const { return m_currentPort; }
    QString currentTlsName() const { return m_currentTlsName; }
    // The sign-on step the session waits for the server in, or Disconnected
    // when it waits for nothing from it (no connection yet, hand-over, online).
    Phase waitingStep() const;
    static Phase waitingStep(Phase phase, bool tcpConnected);

    Phase phase() const { return m_phase; }
    void setPhase(Phase phase) { m_phase = phase; }
    bool isOnline() const { return m_phase == Phase::Online; }
    bool isSigningOn() const { return (m_phase != Phase::Disconnected && m_phase != Phase::Online) || m_bosHandOver; }
    // Host online arrived: the session is up, and from now on a lost
    // connection is worth reconnecting.
    void cameOnline();

    // ---- Endings ----
    // The client itself ends the session (sign-out, a new sign-in, a TLS
    // failure): what follows reports no disconnect and schedules nothing.
    void endedByClient();
    // The close the client is about to make is its own (a refused login),
    // whatever step the session is in until the close arrives.
    void closingByClient() { m_selfDisconnect = true; }
    bool isSelfDisconnect() const { return m_selfDisconnect; }
    // The user asked to reconnect now: a close that follows is not theirs.
    void clearSelfDisconnect() { m_selfDisconnect = false; }
    // The connection closed (not for the hand-over). True when that ends a
    // session the client did not end itself: `disconnected` is told and the
    // reconnect rule applies.
    bool connectionLost();
    // A connection attempt failed before any session (lookup, timeout, a
    // silent sign-on step); the reconnect rule applies. The server was not
    // there to answer, which a restart explains and a war does not.
    void attemptFailed();
    // A socket error arrived; `socketClosed`: the socket is unconnected now.
    // True when it was a connect that never completed (refused, unreachable):
    // no disconnect follows such a one, so it ends the attempt here, under the
    // reconnect rule; otherwise the phase would stay "connecting" and
    // automatic reconnects would stop after the first refused attempt.
    bool connectFailed(bool socketClosed);
    // Whether an ending is followed by an automatic reconnect: never after
    // the client's own ending, nor before the account was ever online (a
    // wrong password would be tried for ever), nor without a sign-in to repeat.
    bool reconnectWanted() const;
    // Counts the next automatic reconnect and returns its number (1-based).
    int nextReconnectAttempt() { return ++m_reconnectAttempts; }
    int reconnectAttempts() const { return m_reconnectAttempts; }
    // The login server refused for its rate limit: the attempt ends as the
    // client's own (the retry is no reconnect), and the policy says how many
    // milliseconds the retry waits.
    int rateLimitRefused();

    ReconnectPolicy& reconnectPolicy() { return m_policy; }
    const ReconnectPolicy& reconnectPolicy() const { return m_policy; }

private:
    Phase m_phase = Phase::Disconnected;

    QString m_screenName;
    QString m_password;
    QString m_loginHost;
    quint16 m_loginPort = 5190;

    QByteArray m_authCookie;
    QString m_bosHost;
    quint16 m_bosPort = 5190;
    QString m_bosTlsName;

    QString m_currentHost;
    quint16 m_currentPort = 0;
    QString m_currentTlsName;
    // The current connection attempt reached the connected state.
    bool m_tcpConnected = false;

    bool m_selfDisconnect = false;
    bool m_bosHandOver = false;
    bool m_everOnline = false;
    int m_reconnectAttempts = 0;
    ReconnectPolicy m_policy;
};
