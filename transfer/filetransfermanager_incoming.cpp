#include "transfer/filetransfermanager.h"

#include "oscar/oscarclient.h"

#include <QFile>
#include <QTcpSocket>
#include <QTimer>

#include <filesystem>

namespace {

const QString kPartSuffix = QStringLiteral(".orvelchat-part");

// Replaces the destination in one step where the platform can, so an
// existing file is never lost to a rename that then fails.
bool moveIntoPlace(const QString& from, const QString& to)
{
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(from.toStdU16String()), std::filesystem::path(to.toStdU16String()),
                            error);
    if (!error)
        return true;
    QFile::remove(to);
    return QFile::rename(from, to);
}

} // namespace

FileTransferManager::Incoming* FileTransferManager::incoming(const QString& id) const
{
    const auto it = incomingTransfers.find(id);
    return it == incomingTransfers.end() ? nullptr : it->second.get();
}

bool FileTransferManager::acceptOffer(const FileTransferOfferInfo& offer, const QString& savedPath)
{
    if (!client || offer.host.isEmpty() || offer.port == 0 || savedPath.isEmpty())
        return false;
    const QString id = idFor(offer.cookie);
    // One stream per cookie: a recorded stream is not taken twice.
    if (outgoing(id) || incoming(id) || m_acceptedCookies.contains(offer.cookie))
        return false;

    auto transfer = std::make_unique<Incoming>();
    transfer->id = id;
    transfer->offer = offer;
    transfer->savedPath = savedPath;
    transfer->expectEncrypted = offer.encrypted;
    if (transfer->expectEncrypted) {
        transfer->key = transferKey(offer.peer, offer.cookie);
        if (transfer->key.size() != GcmStream::KeySize)
            return false;
    }
    // Plain streams too are written beside the destination: a file the user
    // already has under that name is replaced only by a complete transfer,
    // never lost to a peer that fails to connect, cancels or sends garbage.
    transfer->partPath = savedPath + kPartSuffix;

    transfer->file = std::make_unique<QFile>(transfer->partPath);
    if (!transfer->file->open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    auto* socket = new QTcpSocket(this);
    transfer->socket = socket;

    m_acceptedCookies.insert(offer.cookie);
    incomingTransfers.emplace(id, std::move(transfer));
    client->acceptFileTransfer(offer.peer, offer.cookie);

    connect(socket, &QTcpSocket::readyRead, this, [this, id] { handleIncomingData(id); });
    connect(socket, &QTcpSocket::disconnected, this, [this, id] { onIncomingDisconnected(id); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, id, socket](QAbstractSocket::SocketError error) {
        // The sender closes once everything is written; whether that was
        // early is for the close handler to judge.
        if (error != QAbstractSocket::RemoteHostClosedError)
            failIncoming(id, socket->errorString());
    });

    emit transferStarted(id, offer.peer, offer.fileName, offer.fileSize, false);
    if (!incoming(id))
        return true;
    noteSecurity(id, offer.encrypted);
    if (!incoming(id))
        return true;
    socket->connectToHost(offer.host, offer.port, QIODevice::ReadWrite);
    QTimer::singleShot(m_connectTimeoutMs, this, [this, id, socket] { onIncomingConnectTimeout(id, socket); });
    return true;
}

void FileTransferManager::onIncomingConnectTimeout(const QString& id, const QTcpSocket* socket)
{
    const Incoming* transfer = incoming(id);
    if (transfer && transfer->socket == socket && socket->state() != QAbstractSocket::ConnectedState)
        failIncoming(id, tr("Could not connect to the sender within 15 seconds."));
}

void FileTransferManager::handleIncomingData(const QString& id)
{
    Incoming* transfer = incoming(id);
    if (!transfer || !transfer->socket)
        return;
    QByteArray data = transfer->socket->readAll();
    if (!transfer->headerParsed) {
        transfer->headerBuffer.append(data);
        data.clear();
        if (!parseIncomingHeader(*transfer, data))
            return;
        transfer = incoming(id);
        if (!transfer)
            return;
    }
    if (transfer->encrypted)
        receiveEncrypted(id, data);
    else
        receivePlain(id, data);
}

// Runs until the header is complete; afterwards `data` holds what followed
// it. False while more is needed or when the transfer failed.
bool FileTransferManager::parseIncomingHeader(Incoming& transfer, QByteArray& data)
{
    const QString id = transfer.id;
    bool encrypted = false;
    bool needMore = false;
    QByteArray nonce;
    if (!parseHeader(transfer.headerBuffer, transfer.offer.cookie, transfer.offer.fileSize, encrypted, nonce,
                     needMore)) {
        if (!needMore)
            failIncoming(id, tr("Transfer header did not match the OSCAR offer."));
        return false;
    }
    transfer.encrypted = encrypted;
    transfer.nonce = nonce;
    if (transfer.expectEncrypted && !encrypted) {
        failIncoming(id, tr("Secure conversation refused a plaintext file payload."));
        return false;
    }
    if (encrypted && !transfer.expectEncrypted) {
        // The offer looked plain, but the sender's conversation was Secure:
        // the stream is still welcome if the key can be derived now.
        transfer.key = transferKey(transfer.offer.peer, transfer.offer.cookie);
    }
    if (encrypted && !initIncomingCrypto(transfer)) {
        failIncoming(id, tr("Could not initialize encrypted file authentication."));
        return false;
    }
    if (encrypted != transfer.expectEncrypted) {
        noteSecurity(id, encrypted);
        if (!incoming(id))
            return false;
    }
    transfer.headerParsed = true;
    data = std::move(transfer.headerBuffer);
    transfer.headerBuffer.clear();
    return true;
}

void FileTransferManager::receiveEncrypted(const QString& id, QByteArray& data)
{
    Incoming* transfer = incoming(id);
    if (transfer->authenticated)
        return;
    const quint64 size = transfer->offer.fileSize;
    const qsizetype take = qsizetype(qMin<quint64>(quint64(data.size()), size - transfer->receivedBytes));
    if (take > 0) {
        // Decrypted in place: the buffer is ours and GCM keeps the length.
        char* bytes = data.data();
        if (!transfer->cipher.update(bytes, take, bytes)) {
            failIncoming(id, tr("Encrypted file payload could not be decrypted."));
            return;
        }
        if (transfer->file->write(bytes, take) != take) {
            failIncoming(id, tr("Could not write the received encrypted file."));
            return;
        }
        transfer->receivedBytes += quint64(take);
        emit transferProgress(id, transfer->receivedBytes, size);
        transfer = incoming(id);
        if (!transfer)
            return;
    }
    // Whatever follows the tag is ignored.
    const qsizetype missingTag = GcmStream::TagSize - transfer->tagBuffer.size();
    if (missingTag > 0)
        transfer->tagBuffer.append(data.constData() + take, qMin(data.size() - take, missingTag));

    if (transfer->receivedBytes < size || transfer->tagBuffer.size() < GcmStream::TagSize)
        return;
    if (!finalizeIncomingCrypto(*transfer)) {
        failIncoming(id, tr("Encrypted file authentication FAILED; partial file removed."));
        return;
    }
    transfer->authenticated = true;
    transfer->file->flush();
    transfer->file->close();
    if (!moveIntoPlace(transfer->partPath, transfer->savedPath)) {
        failIncoming(id, tr("File decrypted correctly but could not be moved to the destination."));
        return;
    }
    closeWhenComplete(id);
}

void FileTransferManager::receivePlain(const QString& id, const QByteArray& data)
{
    Incoming* transfer = incoming(id);
    const quint64 size = transfer->offer.fileSize;
    // Bytes beyond the announced size are not part of the file.
    const qsizetype take = qsizetype(qMin<quint64>(quint64(data.size()), size - transfer->receivedBytes));
    if (take > 0) {
        const qint64 written = transfer->file->write(data.constData(), take);
        if (written != take) {
            failIncoming(id, tr("Could not write the received file."));
            return;
        }
        transfer->receivedBytes += quint64(written);
        emit transferProgress(id, transfer->receivedBytes, size);
        transfer = incoming(id);
        if (!transfer)
            return;
    }
    if (transfer->receivedBytes < size || !transfer->file->isOpen())
        return;
    transfer->file->flush();
    transfer->file->close();
    if (!moveIntoPlace(transfer->partPath, transfer->savedPath)) {
        failIncoming(id, tr("File received but could not be moved to the destination."));
        return;
    }
    closeWhenComplete(id);
}

void FileTransferManager::closeWhenComplete(const QString& id)
{
    Incoming* transfer = incoming(id);
    QTcpSocket* socket = transfer->socket;
    // Closing with nothing to write may report the disconnection at once.
    socket->disconnectFromHost();
    if (incoming(id) && socket->state() == QAbstractSocket::UnconnectedState)
        finishIncoming(id);
}

void FileTransferManager::onIncomingDisconnected(const QString& id)
{
    Incoming* transfer = incoming(id);
    if (!transfer)
        return;
    // Bytes that arrived with the close are still to be read.
    if (transfer->socket && transfer->socket->bytesAvailable() > 0) {
        handleIncomingData(id);
        transfer = incoming(id);
        if (!transfer)
            return;
    }
    const bool complete = transfer->headerParsed && transfer->receivedBytes >= transfer->offer.fileSize
        && (!transfer->encrypted || transfer->authenticated);
    if (!complete)
        failIncoming(id, tr("Transfer connection closed before authentication completed."));
    else
        finishIncoming(id);
}

void FileTransferManager::finishIncoming(const QString& id)
{
    Incoming* transfer = incoming(id);
    if (!transfer)
        return;
    const quint64 size = transfer->offer.fileSize;
    const QString savedPath = transfer->savedPath;
    if (transfer->file && transfer->file->isOpen())
        transfer->file->close();
    emit transferProgress(id, size, size);
    if (!incoming(id))
        return;
    emit transferFinished(id, savedPath);
    cleanupIncoming(id);
}

void FileTransferManager::failIncoming(const QString& id, const QString& message)
{
    Incoming* transfer = incoming(id);
    if (!transfer)
        return;
    // The output is gone before anybody hears of the failure.
    if (transfer->file)
        transfer->file->close();
    QFile::remove(transfer->partPath);
    emit transferFailed(id, message);
    cleanupIncoming(id);
}

void FileTransferManager::cleanupIncoming(const QString& id)
{
    const auto it = incomingTransfers.find(id);
    if (it == incomingTransfers.end())
        return;
    // Unregister first: whatever the releases below trigger finds no record.
    std::unique_ptr<Incoming> transfer = std::move(it->second);
    incomingTransfers.erase(it);
    releaseStream(transfer->file, transfer->socket);
}
