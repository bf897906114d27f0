#pragma once

#include "transfer/filetransferofferinfo.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <map>

class EncryptionManager;
class FileTransfer;
class OscarClient;

// Direct peer-to-peer file transfers negotiated over OSCAR rendezvous. The
// sender listens on a fresh port and announces it; the receiver connects and
// gets a header bound to the offer (magic, cookie, size), then the file: as
// it is (OCFT1) or as one AES-256-GCM stream with a trailing tag (OCFT2) when
// the conversation was Secure at the time of the offer.
// The manager answers rendezvous, starts each transfer and keeps the list of
// those running; each transfer is an object of its own (OutgoingTransfer,
// IncomingTransfer) that owns its connection, file and cipher.
//   filetransfermanager.cpp           offers, starting, cancelling, relaying
//   filetransfermanager_stream.cpp    the header format
class FileTransferManager : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(FileTransferManager)

public:
    static constexpr char MAGIC_PLAIN[] = "OCFT1";
    static constexpr char MAGIC_ENCRYPTED[] = "OCFT2";
    static constexpr int MagicSize = 5;
    static constexpr int PlainHeaderSize = 21;
    static constexpr int EncryptedHeaderSize = 33;
    // Blocks read from the source, and the socket backlog above which the
    // sender stops reading until bytes have been written.
    static constexpr qint64 BlockSize = 262144;
    static constexpr qint64 MaxWaitingBytes = 0x3FFFF;
    static constexpr int DefaultListenTimeoutMs = 2 * 60 * 1000;
    static constexpr int DefaultConnectTimeoutMs = 15 * 1000;

    // What a transfer's stream is, as far as this side knows: an incoming
    // transfer is what its offer promised until the stream header tells.
    enum class StreamSecurity { Unknown, Plain, Encrypted };
    Q_ENUM(StreamSecurity)

    FileTransferManager(OscarClient* client, EncryptionManager* encryption, QObject* parent = nullptr);
    ~FileTransferManager() override;

    // The address announced in proposals and listened on; empty (the
    // default) means localIPv4() at the time of each offer.
    void setAnnounceAddress(const QString& address) { m_announceAddress = address; }
    QString announceAddress() const { return m_announceAddress; }
    // How long a sender waits for the receiver (2 minutes) and a receiver
    // tries to reach the sender (15 seconds); tests shorten them.
    void setListenTimeout(int milliseconds) { m_listenTimeoutMs = milliseconds; }
    void setConnectTimeout(int milliseconds) { m_connectTimeoutMs = milliseconds; }

    bool sendFile(const QString& peer, const QString& filePath);
    bool acceptOffer(const FileTransferOfferInfo& offer, const QString& savedPath);
    void declineOffer(const FileTransferOfferInfo& offer);
    void cancelAll();
    // Ends one running transfer as cancelAll ends each; unknown ids are ignored.
    void cancelTransfer(const QString& id);

    // Whether the transfer of this identifier runs (or ran) as OCFT2 or
    // OCFT1; kept after the transfer ended so it can be labelled truthfully.
    StreamSecurity securityOf(const QString& id) const;
    bool isActive(const QString& id) const;

    static QString localIPv4();
    static QString idFor(const QByteArray& cookie);
    static QByteArray makeHeader(const QByteArray& cookie, quint64 size, bool encrypted, const QByteArray& nonce);
    static bool parseHeader(QByteArray& buffer, const QByteArray& cookie, quint64 size, bool& encrypted,
                            QByteArray& nonce, bool& needMore);

signals:
    void incomingOffer(const FileTransferOfferInfo& offer);
    // An offer that was declined without asking the user, and why.
    void offerRefused(const FileTransferOfferInfo& offer, const QString& message);
    void transferStarted(const QString& id, const QString& peer, const QString& fileName, quint64 totalBytes,
                         bool outgoing);
    void transferProgress(const QString& id, quint64 done, quint64 total);
    void transferFinished(const QString& id, const QString& savedPath);
    void transferFailed(const QString& id, const QString& message);
    void transferCancelled(const QString& id);
    void transferSecurity(const QString& id, bool encrypted);

private:
    void onFileTransferOffer(const QString& peer, const QByteArray& cookie, const QString& fileName,
                             quint64 fileSize, const QString& host, quint16 port);
    void onFileTransferAccepted(const QString& peer, const QByteArray& cookie);
    void onFileTransferCancelled(const QString& peer, const QByteArray& cookie);
    bool isSecure(const QString& peer) const;
    QByteArray transferKey(const QString& peer, const QByteArray& cookie) const;
    void noteSecurity(const QString& id, bool encrypted);
    FileTransfer* transfer(const QString& id) const;
    // Takes a transfer into the list and relays its signals under its id;
    // its end drops it from the list and deletes it.
    void adopt(FileTransfer* transfer);
    void drop(FileTransfer* transfer);

    QPointer<OscarClient> client;
    QPointer<EncryptionManager> encryption;
    // Running transfers, each a child of the manager.
    std::map<QString, FileTransfer*> m_transfers;
    QHash<QString, bool> m_security;
    // Cookies of every offer made or received, and of every stream accepted,
    // while this manager lives. A cookie names one transfer only: a second
    // offer under a known cookie could replay a recorded OCFT2 stream (same
    // peer, same cookie, same key) under another file name.
    QSet<QByteArray> m_offeredCookies;
    QSet<QByteArray> m_acceptedCookies;
    QString m_announceAddress;
    int m_listenTimeoutMs = DefaultListenTimeoutMs;
    int m_connectTimeoutMs = DefaultConnectTimeoutMs;
};
