#include "transfer/filetransfermanager.h"

#include "crypto/cryptoprimitives.h"
#include "crypto/encryptionmanager.h"
#include "oscar/oscarclient.h"

#include <QFile>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>

FileTransferManager::Outgoing::~Outgoing()
{
    CryptoPrimitives::wipe(key);
}

FileTransferManager::Incoming::~Incoming()
{
    CryptoPrimitives::wipe(key);
}

FileTransferManager::FileTransferManager(OscarClient* client, EncryptionManager* encryption, QObject* parent)
    : QObject(parent)
    , client(client)
    , encryption(encryption)
{
    qRegisterMetaType<FileTransferOfferInfo>("FileTransferOfferInfo");
    connect(client, &OscarClient::fileTransferOffer, this, &FileTransferManager::onFileTransferOffer);
    connect(client, &OscarClient::fileTransferAccepted, this, &FileTransferManager::onFileTransferAccepted);
    connect(client, &OscarClient::fileTransferCancelled, this, &FileTransferManager::onFileTransferCancelled);
}

FileTransferManager::~FileTransferManager()
{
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
    return *it ? StreamSecurity::Encrypted : StreamSecurity::Plain;
}

bool FileTransferManager::isActive(const QString& id) const
{
    return outgoing(id) || incoming(id);
}

void FileTransferManager::noteSecurity(const QString& id, bool encrypted)
{
    m_security.insert(id, encrypted);
    emit transferSecurity(id, encrypted);
}

bool FileTransferManager::isSecure(const QString& peer) const
{
    return encryption && encryption->state(peer) == PeerEncryptionState::Secure;
}

QByteArray FileTransferManager::transferKey(const QString& peer, const QByteArray& cookie) const
{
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
    if (m_offeredCookies.contains(cookie)) {
        declineOffer(offer);
        emit offerRefused(offer, tr("Refused a file offer that reused the cookie of an earlier transfer."));
        return;
    }
    m_offeredCookies.insert(cookie);
    QByteArray key = isSecure(peer) ? transferKey(peer, cookie) : QByteArray();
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
    const QString id = idFor(cookie);
    const QString from = EncryptionManager::normalized(peer);
    if (const Outgoing* sending = outgoing(id); sending && EncryptionManager::normalized(sending->peer) == from) {
        emit transferCancelled(id);
        cleanupOutgoing(id);
    } else if (const Incoming* receiving = incoming(id);
               receiving && EncryptionManager::normalized(receiving->offer.peer) == from) {
        // A partly received plain file stays for the user, under the chosen
        // name only where that replaces nothing; decrypted bytes whose tag
        // never arrived are not kept.
        const bool keepPart = !receiving->encrypted;
        const QString partPath = receiving->partPath;
        const QString savedPath = receiving->savedPath;
        emit transferCancelled(id);
        if (incoming(id))
            cleanupIncoming(id);
        // QFile::rename never replaces an existing file.
        if (!keepPart || !QFile::rename(partPath, savedPath))
            QFile::remove(partPath);
    }
}

void FileTransferManager::declineOffer(const FileTransferOfferInfo& offer)
{
    if (client)
        client->cancelFileTransfer(offer.peer, offer.cookie);
}

void FileTransferManager::cancelAll()
{
    while (!outgoingTransfers.empty())
        cancelTransfer(outgoingTransfers.begin()->first);
    while (!incomingTransfers.empty())
        cancelTransfer(incomingTransfers.begin()->first);
}

void FileTransferManager::cancelTransfer(const QString& transferId)
{
    // A copy: the key the caller passed may belong to the map entry removed here.
    const QString id = transferId;
    if (Outgoing* transfer = outgoing(id)) {
        if (client)
            client->cancelFileTransfer(transfer->peer, transfer->cookie);
        emit transferCancelled(id);
        cleanupOutgoing(id);
    } else if (Incoming* transfer = incoming(id)) {
        const QString partPath = transfer->partPath;
        if (client)
            client->cancelFileTransfer(transfer->offer.peer, transfer->offer.cookie);
        emit transferCancelled(id);
        if (incoming(id))
            cleanupIncoming(id);
        QFile::remove(partPath);
    }
}

void FileTransferManager::releaseStream(std::unique_ptr<QFile>& file, QTcpSocket* socket)
{
    if (file)
        file->close();
    if (socket) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}
