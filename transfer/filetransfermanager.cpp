/*
 * Coordinates transfer objects: answers the client's rendezvous signals, builds an
 * OutgoingTransfer in sendFile and an IncomingTransfer in acceptOffer, and adopts each into
 * m_transfers under idFor(cookie), relaying its signals under that id until ended() drops it.
 * Every cookie offered, received or accepted is remembered so a reused cookie is refused. Starting
 * follows a fixed order: adopt, transferStarted, noteSecurity, then start. Each step rechecks the
 * transfer through a QPointer, because any slot may cancel it. Security per id stays in m_security
 * after the transfer is gone.
 */
#include "transfer/filetransfermanager.h"

#include "crypto/cryptoprimitives.h"
#include "crypto/encryptionmanager.h"
#include "oscar/oscarclient.h"
#include "transfer/gcmstream.h"
#include "transfer/incomingtransfer.h"
#include "transfer/outgoingtransfer.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QTcpServer>

#include <memory>

FileTransferManager::FileTransferManager(OscarClient* client, EncryptionManager* encryption, QObject* parent)
    : QObject(parent)
    , client(client)
    , encryption(encryption)
{
    // Registered so the offer struct can travel through queued connections and QVariant.
    qRegisterMetaType<FileTransferOfferInfo>("FileTransferOfferInfo");
    connect(client, &OscarClient::fileTransferOffer, this, &FileTransferManager::onFileTransferOffer);
    connect(client, &OscarClient::fileTransferAccepted, this, &FileTransferManager::onFileTransferAccepted);
    connect(client, &OscarClient::fileTransferCancelled, this, &FileTransferManager::onFileTransferCancelled);
}

FileTransferManager::~FileTransferManager()
{
    // Tells each peer and ends every transfer while the manager, their parent, still exists.
    cancelAll();
}

QString FileTransferManager::localIPv4()
{
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& interface : interfaces) {
        const QNetworkInterface::InterfaceFlags flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        const QList<QNetworkAddressEntry> entries = interface.addressEntries();
        for (const QNetworkAddressEntry& entry : entries) {
            const QHostAddress address = entry.ip();
            if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
                return address.toString();
        }
    }
    return QStringLiteral("127.0.0.1");
}

FileTransferManager::StreamSecurity FileTransferManager::securityOf(const QString& id) const
{
    const auto it = m_security.constFind(id);
    if (it == m_security.constEnd())
        return StreamSecurity::Unknown;
    // Present with true means OCFT2 and false means OCFT1. An id never noted reads as Unknown.
    return *it ? StreamSecurity::Encrypted : StreamSecurity::Plain;
}

bool FileTransferManager::isActive(const QString& id) const
{
    return transfer(id) != nullptr;
}

FileTransfer* FileTransferManager::transfer(const QString& id) const
{
    const auto it = m_transfers.find(id);
    return it == m_transfers.end() ? nullptr : it->second;
}

// emplace leaves an existing entry under the same id in place, so callers check transfer(id)
// before adopting.
void FileTransferManager::adopt(FileTransfer* transfer)
{
    transfer->setParent(this);
    const QString id = transfer->id();
    m_transfers.emplace(id, transfer);
    // Each lambda captures the id by value, so relayed signals keep naming the transfer even while
    // it is being torn down.
    connect(transfer, &FileTransfer::progressed, this,
            [this, id](quint64 done, quint64 total) { emit transferProgress(id, done, total); });
    connect(transfer, &FileTransfer::securityKnown, this, [this, id](bool encrypted) { noteSecurity(id, encrypted); });
    connect(transfer, &FileTransfer::finished, this,
            [this, id](const QString& path) { emit transferFinished(id, path); });
    connect(transfer, &FileTransfer::failed, this,
            [this, id](const QString& message) { emit transferFailed(id, message); });
    connect(transfer, &FileTransfer::cancelled, this, [this, id] { emit transferCancelled(id); });
    // ended() is the transfer's last signal, so dropping here never cuts off a relay above.
    connect(transfer, &FileTransfer::ended, this, [this, transfer] { drop(transfer); });
}

void FileTransferManager::drop(FileTransfer* transfer)
{
    const auto it = m_transfers.find(transfer->id());
    // Erases only when the entry is this very object, so a different transfer under the same id
    // stays listed.
    if (it != m_transfers.end() && it->second == transfer)
        m_transfers.erase(it);
    // Deferred: the transfer is still inside the handler that ended it.
    transfer->deleteLater();
}

void FileTransferManager::noteSecurity(const QString& id, bool encrypted)
{
    // Overwrites any earlier value. An incoming transfer first records its offer's claim and later
    // the header's truth.
    m_security.insert(id, encrypted);
    emit transferSecurity(id, encrypted);
}

bool FileTransferManager::isSecure(const QString& peer) const
{
    // False without an encryption manager, so such a manager sends and receives plain streams
    // only.
    return encryption && encryption->state(peer) == PeerEncryptionState::Secure;
}

QByteArray FileTransferManager::transferKey(const QString& peer, const QByteArray& cookie) const
{
    // An empty key fails every caller's KeySize check.
    if (!encryption)
        return {};
    return encryption->deriveFileTransferKey(peer, cookie);
}

void FileTransferManager::onFileTransferOffer(const QString& peer, const QByteArray& cookie, const QString& fileName,
                                              quint64 fileSize, const QString& host, quint16 port)
{
    FileTransferOfferInfo offer;
    offer.peer = peer;
    offer.cookie = cookie;
    offer.fileName = fileName;
    offer.fileSize = fileSize;
    offer.host = host;
    offer.port = port;
    // A known cookie is declined to the peer and reported through offerRefused; incomingOffer is
    // never emitted for it.
    if (m_offeredCookies.contains(cookie)) {
        declineOffer(offer);
        emit offerRefused(offer, tr("Refused a file offer that reused the cookie of an earlier transfer."));
        return;
    }
    // Recorded on arrival, so even an offer the user never answers blocks a later one with the
    // same cookie.
    m_offeredCookies.insert(cookie);
    QByteArray key = isSecure(peer) ? transferKey(peer, cookie) : QByteArray();
    // Encrypted only when the derived key has exactly KeySize bytes. The key is wiped here and
    // derived again at accept time.
    offer.encrypted = key.size() == GcmStream::KeySize;
    CryptoPrimitives::wipe(key);
    emit incomingOffer(offer);
}

void FileTransferManager::onFileTransferAccepted(const QString& peer, const QByteArray& cookie)
{
    // Sending starts when the receiver connects; the accept is only a courtesy.
    Q_UNUSED(peer);
    Q_UNUSED(cookie);
}

void FileTransferManager::onFileTransferCancelled(const QString& peer, const QByteArray& cookie)
{
    // Only the transfer's own peer may cancel it: a cookie is no secret once
    // it has crossed the server.
    FileTransfer* running = transfer(idFor(cookie));
    // Names are compared normalized, so spelling variants of the same peer still match.
    if (running && EncryptionManager::normalized(running->peer()) == EncryptionManager::normalized(peer))
        running->cancel(FileTransfer::CancelledBy::Peer);
}

void FileTransferManager::declineOffer(const FileTransferOfferInfo& offer)
{
    if (client)
        client->cancelFileTransfer(offer.peer, offer.cookie);
}

// Ids are collected before cancelling, because each cancel ends the transfer and drop() erases it
// from the map being walked.
void FileTransferManager::cancelAll()
{
    // Senders first, then receivers; each cancel takes its transfer off the list.
    for (const bool outgoing : {true, false}) {
        QStringList ids;
        for (const auto& [id, running] : m_transfers)
            if (running->isOutgoing() == outgoing)
                ids.append(id);
        for (const QString& id : std::as_const(ids))
            cancelTransfer(id);
    }
}

void FileTransferManager::cancelTransfer(const QString& id)
{
    FileTransfer* running = transfer(id);
    if (!running)
        return;
    // The peer is told before the local cancel, which removes the transfer from the list.
    if (client)
        client->cancelFileTransfer(running->peer(), running->cookie());
    running->cancel(FileTransfer::CancelledBy::User);
}

bool FileTransferManager::sendFile(const QString& peer, const QString& filePath)
{
    const QFileInfo info(filePath);
    if (!client || !info.exists() || !info.isFile())
        return false;

    // Listen only where the offer points: whoever connects first gets the
    // file, so the port should be reachable from as few places as possible.
    const QString announced = m_announceAddress.isEmpty() ? localIPv4() : m_announceAddress;
    const QHostAddress listenAddress(announced);
    if (listenAddress.isNull())
        return false;
    // Held by unique_ptr so every early return below frees the listener.
    auto server = std::make_unique<QTcpServer>();
    // Port 0 lets the system pick a free port, which the proposal then announces.
    if (!server->listen(listenAddress, 0))
        return false;

    // The proposal comes first, because the cookie it returns is what the key and the id derive
    // from.
    const QByteArray cookie =
        client->proposeFileTransfer(peer, info.fileName(), quint64(info.size()), announced, server->serverPort());
    const QString id = idFor(cookie);
    // Recorded so an incoming offer reusing this cookie is refused.
    m_offeredCookies.insert(cookie);
    const bool secure = isSecure(peer);
    QByteArray key = secure ? transferKey(peer, cookie) : QByteArray();
    // A secure peer without a full-size key, or an id already running, withdraws the offer.
    if ((secure && key.size() != GcmStream::KeySize) || transfer(id)) {
        // The offer is out already; withdraw it so the peer is not left
        // with a port that nobody answers.
        CryptoPrimitives::wipe(key);
        client->cancelFileTransfer(peer, cookie);
        return false;
    }

    auto* sending =
        new OutgoingTransfer(peer, cookie, filePath, quint64(info.size()), std::move(server), key, this);
    // Wiped once the transfer has been constructed with it.
    CryptoPrimitives::wipe(key);
    adopt(sending);
    // A slot of transferStarted may cancel the transfer. The guard covers its deletion and
    // hasEnded covers a cancel still awaiting deleteLater.
    const QPointer<OutgoingTransfer> guard(sending);
    emit transferStarted(id, peer, info.fileName(), quint64(info.size()), true);
    // Still true: the offer went out and the transfer reported its own end.
    if (!guard || guard->hasEnded())
        return true;
    noteSecurity(id, sending->isEncrypted());
    // noteSecurity emits transferSecurity, whose slots may end the transfer too.
    if (guard && !guard->hasEnded())
        sending->start(m_listenTimeoutMs);
    return true;
}

bool FileTransferManager::acceptOffer(const FileTransferOfferInfo& offer, const QString& savedPath)
{
    if (!client || offer.host.isEmpty() || offer.port == 0 || savedPath.isEmpty())
        return false;
    const QString id = idFor(offer.cookie);
    // One stream per cookie: a recorded stream is not taken twice.
    if (transfer(id) || m_acceptedCookies.contains(offer.cookie))
        return false;

    // The key closure holds a QPointer, so it yields an empty key once the encryption manager is
    // gone.
    QPointer<EncryptionManager> keys = encryption;
    auto receiving = std::make_unique<IncomingTransfer>(offer, savedPath, [keys, offer] {
        return keys ? keys->deriveFileTransferKey(offer.peer, offer.cookie) : QByteArray();
    });
    // On failure the unique_ptr deletes the transfer; no cookie is recorded and the sender hears
    // nothing.
    if (!receiving->prepare())
        return false;
    m_acceptedCookies.insert(offer.cookie);
    IncomingTransfer* running = receiving.release();
    adopt(running);
    // Acceptance is sent only after the transfer is listed, so its signals already relay.
    client->acceptFileTransfer(offer.peer, offer.cookie);

    const QPointer<IncomingTransfer> guard(running);
    emit transferStarted(id, offer.peer, offer.fileName, offer.fileSize, false);
    if (!guard || guard->hasEnded())
        return true;
    // Records what the offer promised. The transfer may correct it through securityKnown once the
    // header arrives.
    noteSecurity(id, offer.encrypted);
    if (guard && !guard->hasEnded())
        running->start(m_connectTimeoutMs);
    return true;
}
