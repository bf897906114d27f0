#pragma once

#include "oscar/certificatepins.h"
#include "oscar/oscarcodec.h"
#include "oscar/rateclasses.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslError>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

// Why a TLS connection was given up. Each asks something different of the
// user, so none is reported as a plain network error, and none is worth
// retrying by itself.
enum class TlsFailure {
    // No authority the system trusts vouches for the certificate, and no pin
    // names it: the user may compare its fingerprint and accept it.
    Untrusted,
    // A pinned endpoint showed another certificate.
    PinChanged,
    // The certificate names another server.
    WrongHost,
    // Expired, or not valid yet.
    Expired,
    // The handshake itself failed (no TLS on the other side, no common
    // protocol, a certificate refused for any other reason).
    Handshake,
    // The server sent the sign-in on to an unencrypted connection.
    Downgrade,
};

// What a connection needs to speak TLS: whether to, the certificates the user
// pinned, and authorities trusted besides the system's store (tests add
// their own there; the program never does).
struct FlapTls
{
    bool enabled = false;
    CertificatePins pins;
    QList<QSslCertificate> extraAuthorities;
};

// One FLAP connection to an OSCAR server: the socket, the receive buffer, the
// outgoing sequence and request ids, the keep-alive, the connect and idle time
// limits and the server's rate classes. Every OSCAR connection of the program
// (login, BOS, chat navigation, each room) is one of these; the sign-on
// conversation on top of it belongs to its owner.
//
// Frames are pulled: bytesArrived() says the buffer grew and the owner takes
// whole frames with takeFrame() at its own pace.
//
// Outgoing SNACs keep their order. Once the server has told its rate classes, a
// SNAC that would take its class below the alert level waits in a queue until
// it would not; so does everything sent after it. Other channels (sign-on,
// sign-off, keep-alive) never wait.
class FlapConnection : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(FlapConnection)

public:
    static constexpr int DefaultConnectTimeoutMs = 10000;
    static constexpr int DefaultKeepAliveIntervalMs = 30000;

    enum class SendOutcome {
        Written,
        // Held for the rate limit; goes out in order later.
        Queued,
        // No connection.
        Dropped,
        // Too long for a FLAP: a 16-bit length cannot describe it, and a frame
        // cut or wrapped would desynchronise the stream for the server.
        Refused,
    };

    explicit FlapConnection(QObject* parent = nullptr);
    ~FlapConnection() override;

    // Drops the socket, the buffer, the queue, the sequence and the rate
    // classes, as for a connection not yet opened. Request ids go on, so that
    // an answer meant for the previous connection of a session matches
    // nothing on the next. No signal.
    void reset();
    // Resets, then connects; the connect time limit runs until connected.
    void connectToHost(const QHostAddress& address, quint16 port);
    void connectToHost(const QString& host, quint16 port);
    // Whether the next connects go through TLS, and what they trust.
    void setTls(const FlapTls& tls) { m_tls = tls; }
    const FlapTls& tls() const { return m_tls; }
    // For the next TLS connect: the name the certificate must carry, and the
    // host its pin is kept under (with the port connected to). An empty name
    // checks the host.
    void setTlsPeer(const QString& verifyName, const QString& pinHost);
    // The connection is up and protected by TLS.
    bool isEncrypted() const;
    // Sends what is written and closes; queued SNACs are dropped.
    void disconnectFromHost();
    void abort();
    void flush();

    QAbstractSocket::SocketState state() const;
    // Ready for frames: connected, and with TLS, past the handshake.
    bool isConnected() const;
    QString errorString() const;
    QHostAddress peerAddress() const;
    quint16 peerPort() const;

    void setConnectTimeout(int milliseconds) { m_connectTimer.setInterval(milliseconds); }
    int connectTimeout() const { return m_connectTimer.interval(); }
    // While watching, a pause of the idle time-out without a byte from the
    // server reports idleTimedOut once. Starting to watch starts the wait.
    void setIdleTimeout(int milliseconds) { m_idleTimer.setInterval(milliseconds); }
    void setIdleWatch(bool watching);
    bool idleWatch() const { return m_idleWatch; }

    void setKeepAliveInterval(int milliseconds) { m_keepAliveTimer.setInterval(milliseconds); }
    void startKeepAlive() { m_keepAliveTimer.start(); }
    void stopKeepAlive() { m_keepAliveTimer.stop(); }
    const QTimer& keepAliveTimer() const { return m_keepAliveTimer; }
    // The empty channel-5 frame, at once.
    void sendKeepAlive();

    SendOutcome sendFlap(quint8 channel, const QByteArray& payload);
    // Returns the request id written into the header (consumed even when the
    // frame is not sent), so a caller can match the reply.
    quint32 sendSnac(quint16 family, quint16 subtype, const QByteArray& data, SendOutcome* outcome = nullptr);
    quint32 nextRequestId() const { return m_nextRequestId; }
    void setNextRequestId(quint32 id) { m_nextRequestId = id; }
    quint16 sequence() const { return m_sequence; }
    void setSequence(quint16 sequence) { m_sequence = sequence; }
    // SNACs waiting for the rate limit.
    qsizetype queuedSnacs() const { return m_queue.size(); }
    bool isQueued(quint32 requestId) const;
    const RateClasses& rateClasses() const { return m_rates; }

    // Bytes as one socket read would deliver them, without bytesArrived().
    void feed(const QByteArray& bytes);
    // The next whole frame. A frame without the FLAP marker cannot be
    // re-synchronised: the buffer is dropped, streamBroken() is emitted and
    // the socket aborted; false then and until new bytes come.
    bool takeFrame(OscarFlap& frame);
    // Bytes received and not yet taken.
    qsizetype pending() const { return m_buffer.pending(); }
    void clearReceived() { m_buffer.clear(); }

    // Told of every SNAC handed to sendSnac, with its data size, for the event log.
    using SnacObserver = std::function<void(quint16 family, quint16 subtype, qsizetype bytes)>;
    void setSnacObserver(SnacObserver observer) { m_snacObserver = std::move(observer); }

signals:
    void connected();
    void bytesArrived();
    void disconnected();
    void socketError(QAbstractSocket::SocketError error);
    // The TLS connect was given up and the socket aborted, without
    // socketError or disconnected. `certificate` is the one the server
    // showed (null when none came).
    void tlsFailed(TlsFailure failure, const QSslCertificate& certificate, const QString& detail);
    // The connect did not complete in time; the socket is left as it is.
    void connectTimedOut();
    void idleTimedOut();
    void keepAliveSent();
    void frameRefused(quint8 channel, qsizetype bytes);
    void streamBroken();
    // A SNAC held for the rate limit went out after `waitedMs`.
    void queuedSnacSent(quint32 requestId, qint64 waitedMs);

private:
    struct QueuedSnac
    {
        quint16 family = 0;
        quint16 subtype = 0;
        quint32 requestId = 0;
        QByteArray payload; // the whole SNAC
        qint64 queuedAtMs = 0;
    };

    // The one place that makes the socket: a QSslSocket when `secure`.
    static QAbstractSocket* createSocket(QObject* parent, bool secure);
    // A fresh socket for every TLS connect, and when the kind changes.
    void prepareSocket();
    void wireSocket();
    void startTls(const QString& host, quint16 port);
    void onSslErrors(const QList<QSslError>& errors);
    void onEncrypted();
    // Ends the connect with the failure, quietly as far as socket signals go.
    void failTls(TlsFailure failure, const QSslCertificate& certificate, const QString& detail);
    // Stops every timer and drops what waits to be written: the connection
    // is about to go.
    void quiesce();
    void onReadyRead();
    void onConnected();
    SendOutcome writeFrame(quint8 channel, const QByteArray& payload);
    void writeSnac(const QueuedSnac& snac);
    void drainQueue();
    void scheduleDrain(qint64 delayMs);
    // Sees the generic-service rate frames go by on their way to the owner.
    void observeIncoming(const OscarFlap& frame);
    qint64 nowMs() const { return m_clock.elapsed(); }

    QAbstractSocket* m_socket = nullptr;
    FlapTls m_tls;
    QString m_tlsVerifyName;
    QString m_tlsPinHost;
    quint16 m_tlsPort = 0;
    // What the certificate check found, told once the handshake ends.
    std::optional<TlsFailure> m_tlsVerdict;
    QSslCertificate m_tlsCertificate;
    QString m_tlsDetail;
    // Set while a TLS failure aborts the socket: its signals say nothing more.
    bool m_tlsFailing = false;
    bool m_tlsHandshakeDone = false;
    FlapBuffer m_buffer;
    quint16 m_sequence = 0;
    quint32 m_nextRequestId = 1;
    QTimer m_connectTimer;
    QTimer m_idleTimer;
    QTimer m_keepAliveTimer;
    QTimer m_drainTimer;
    bool m_idleWatch = false;
    SnacObserver m_snacObserver;

    QElapsedTimer m_clock;
    RateClasses m_rates;
    QList<QueuedSnac> m_queue;
    // SNACs written after the rate request and before its answer: the server
    // counted them against levels its answer does not show yet.
    bool m_rateRequested = false;
    QList<RateClasses::Send> m_sentSinceRequest;
};
