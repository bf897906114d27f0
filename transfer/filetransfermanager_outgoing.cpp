/*
 * Runs the sending side on Outgoing records keyed by id. sendFile listens and proposes. The first
 * connection reaches startOutgoingSocket, which opens the file, sets up the cipher and writes the
 * header. pumpOutgoing, driven by bytesWritten, streams blocks, appends the GCM tail and tag, and
 * disconnects. finishOutgoing and failOutgoing emit first and call cleanupOutgoing last, which
 * unregisters the record before releasing its socket, file and server. After every emit the record
 * is looked up again by id, since a slot may have ended the transfer.
 */
#include "transfer/filetransfermanager.h"

#include "oscar/oscarclient.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

// Returns a pointer owned by outgoingTransfers, valid only until that id is cleaned up.
FileTransferManager::Outgoing* FileTransferManager::outgoing(const QString& id) const
{
    const auto it = outgoingTransfers.find(id);
    return it == outgoingTransfers.end() ? nullptr : it->second.get();
}

bool FileTransferManager::sendFile(const QString& peer, const QString& filePath)
{
    const QFileInfo info(filePath);
    if (!client || !info.exists() || !info.isFile())
        return false;

    auto transfer = std::make_unique<Outgoing>();
    transfer->peer = peer;
    transfer->filePath = filePath;
    transfer->fileName = info.fileName();
    transfer->totalBytes = quint64(info.size());

    // Listen only where the offer points: whoever connects first gets the
    // file, so the port should be reachable from as few places as possible.
    const QString announced = m_announceAddress.isEmpty() ? localIPv4() : m_announceAddress;
    const QHostAddress listenAddress(announced);
    if (listenAddress.isNull())
        return false;
    // Parented to the manager, but deleted explicitly on each path that rejects the offer.
    auto* server = new QTcpServer(this);
    if (!server->listen(listenAddress, 0)) {
        delete server;
        return false;
    }
    transfer->server = server;

    // The cookie comes from the proposal, so the id and key exist only after the offer is out.
    transfer->cookie = client->proposeFileTransfer(peer, transfer->fileName, transfer->totalBytes, announced,
                                                   server->serverPort());
    transfer->id = idFor(transfer->cookie);
    // Recorded so an incoming offer with this cookie is refused.
    m_offeredCookies.insert(transfer->cookie);

    if (isSecure(peer)) {
        transfer->key = transferKey(peer, transfer->cookie);
        // A key of the wrong size, or an id already sending or receiving, withdraws the offer just
        // made.
        if (transfer->key.size() != GcmStream::KeySize || outgoing(transfer->id) || incoming(transfer->id)) {
            // The offer is out already; withdraw it so the peer is not left
            // with a port that nobody answers.
            client->cancelFileTransfer(peer, transfer->cookie);
            delete server;
            return false;
        }
        transfer->encrypted = true;
    } else if (outgoing(transfer->id) || incoming(transfer->id)) {
        client->cancelFileTransfer(peer, transfer->cookie);
        delete server;
        return false;
    }

    const QString id = transfer->id;
    const bool encrypted = transfer->encrypted;
    // Listed only after every check, so failure paths above leave nothing registered.
    outgoingTransfers.emplace(id, std::move(transfer));
    connect(server, &QTcpServer::newConnection, this, [this, id] { startOutgoingSocket(id); });

    emit transferStarted(id, peer, info.fileName(), quint64(info.size()), true);
    noteSecurity(id, encrypted);
    // The server pointer is captured so a timer left over from another record under the same id
    // does nothing.
    QTimer::singleShot(m_listenTimeoutMs, this, [this, id, server] { onOutgoingListenTimeout(id, server); });
    return true;
}

void FileTransferManager::onOutgoingListenTimeout(const QString& id, const QTcpServer* server)
{
    const Outgoing* transfer = outgoing(id);
    // Fails only while no receiver has connected.
    if (transfer && transfer->server == server && !transfer->socket)
        failOutgoing(id, tr("Peer did not connect within 2 minutes."));
}

void FileTransferManager::startOutgoingSocket(const QString& id)
{
    Outgoing* transfer = outgoing(id);
    if (!transfer || !transfer->server)
        return;
    // Any later connection is closed at once.
    if (transfer->socket) {
        // Somebody else found the port: the first connection keeps the file.
        while (QTcpSocket* latecomer = transfer->server->nextPendingConnection()) {
            latecomer->disconnectFromHost();
            latecomer->deleteLater();
        }
        return;
    }
    // No pending socket despite newConnection fails the transfer rather than waiting.
    QTcpSocket* socket = transfer->server->nextPendingConnection();
    if (!socket) {
        failOutgoing(id, tr("Incoming transfer connection was not available."));
        return;
    }
    // Pending sockets are children of the server. Reparenting keeps this one alive once the server
    // is deleted.
    socket->setParent(this);
    transfer->socket = socket;
    // Closing stops new connections. Any already queued are drained and closed below.
    transfer->server->close();
    while (QTcpSocket* latecomer = transfer->server->nextPendingConnection()) {
        latecomer->disconnectFromHost();
        latecomer->deleteLater();
    }

    // The source is opened only when a receiver is connected, so an unanswered offer never holds
    // the file.
    transfer->file = std::make_unique<QFile>(transfer->filePath);
    if (!transfer->file->open(QIODevice::ReadOnly)) {
        failOutgoing(id, tr("Could not open the file for reading."));
        return;
    }
    if (transfer->encrypted && !initOutgoingCrypto(*transfer)) {
        failOutgoing(id, tr("Could not initialize encrypted file transfer."));
        return;
    }
    // Written before any payload. When encrypted, it carries the nonce initOutgoingCrypto
    // produced.
    socket->write(makeHeader(transfer->cookie, transfer->totalBytes, transfer->encrypted, transfer->nonce));

    // bytesWritten drives later pumps, so the file is read only as the socket drains.
    connect(socket, &QTcpSocket::bytesWritten, this, [this, id] { pumpOutgoing(id); });
    connect(socket, &QTcpSocket::disconnected, this, [this, id] { onOutgoingDisconnected(id); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, id, socket](QAbstractSocket::SocketError error) {
        // The receiver closing is judged by the close handler, which knows
        // whether everything was sent.
        if (error != QAbstractSocket::RemoteHostClosedError)
            failOutgoing(id, socket->errorString());
    });
    // Primes the first blocks. Without it nothing would be written to raise bytesWritten.
    pumpOutgoing(id);
}

void FileTransferManager::pumpOutgoing(const QString& id)
{
    Outgoing* transfer = outgoing(id);
    if (!transfer || !transfer->socket || !transfer->file)
        return;
    QTcpSocket* socket = transfer->socket;
    QFile* file = transfer->file.get();

    bool progressed = false;
    // Stops reading once the socket holds more than MaxWaitingBytes. It resumes on the next
    // bytesWritten.
    while (socket->bytesToWrite() <= MaxWaitingBytes && !file->atEnd()) {
        // A fresh array per block: the socket keeps a block of this size by
        // reference instead of copying it into its own buffer.
        QByteArray block(BlockSize, Qt::Uninitialized);
        const qint64 length = file->read(block.data(), BlockSize);
        // A read error or an empty read leaves the loop. atEnd below decides whether the source is
        // done.
        if (length <= 0)
            break;
        block.truncate(length);
        // Encrypted in place. GCM output has the plaintext's length, so the block needs no resize.
        if (transfer->encrypted && !transfer->cipher.update(block.constData(), length, block.data())) {
            failOutgoing(id, tr("Encrypted file transfer failed."));
            return;
        }
        socket->write(block);
        // Counts plaintext bytes, matching totalBytes and the announced size.
        transfer->sentBytes += quint64(length);
        progressed = true;
    }
    if (progressed)
        emit transferProgress(id, transfer->sentBytes, transfer->totalBytes);
    // A slot of the progress signal may have ended the transfer.
    transfer = outgoing(id);
    // Only the end of the source moves on to the tag and the close.
    if (!transfer || !file->atEnd())
        return;

    // tagSent keeps the tail and tag from being written twice when later bytesWritten signals pump
    // again.
    if (transfer->encrypted && !transfer->tagSent) {
        QByteArray tail;
        if (!transfer->cipher.finishEncryption(tail)) {
            failOutgoing(id, tr("Could not finalize encrypted file transfer."));
            return;
        }
        if (!tail.isEmpty())
            socket->write(tail);
        const QByteArray tag = transfer->cipher.encryptionTag();
        if (tag.size() != GcmStream::TagSize) {
            failOutgoing(id, tr("Could not authenticate encrypted file transfer."));
            return;
        }
        socket->write(tag);
        transfer->tagSent = true;
    }
    // Closes only when every byte, including the tag, has left the socket's buffer.
    if ((!transfer->encrypted || transfer->tagSent) && socket->bytesToWrite() == 0) {
        // With nothing left to write the socket may close at once and report
        // it synchronously, ending the transfer under our feet.
        socket->disconnectFromHost();
        // The record is looked up again because the disconnect may already have run
        // onOutgoingDisconnected.
        if (outgoing(id) && socket->state() == QAbstractSocket::UnconnectedState)
            finishOutgoing(id);
    }
}

void FileTransferManager::onOutgoingDisconnected(const QString& id)
{
    const Outgoing* transfer = outgoing(id);
    if (!transfer)
        return;
    // Bytes still waiting in the socket never reached the receiver.
    if (transfer->sentBytes < transfer->totalBytes || (transfer->encrypted && !transfer->tagSent)
        || (transfer->socket && transfer->socket->bytesToWrite() > 0))
        failOutgoing(id, tr("Transfer connection closed before the file finished."));
    else
        finishOutgoing(id);
}

void FileTransferManager::finishOutgoing(const QString& id)
{
    const Outgoing* transfer = outgoing(id);
    if (!transfer)
        return;
    // Copied because slots of the progress signal may remove the record.
    const quint64 total = transfer->totalBytes;
    const QString filePath = transfer->filePath;
    emit transferProgress(id, total, total);
    if (!outgoing(id))
        return;
    emit transferFinished(id, filePath);
    cleanupOutgoing(id);
}

void FileTransferManager::failOutgoing(const QString& id, const QString& message)
{
    if (!outgoing(id))
        return;
    emit transferFailed(id, message);
    cleanupOutgoing(id);
}

void FileTransferManager::cleanupOutgoing(const QString& id)
{
    const auto it = outgoingTransfers.find(id);
    if (it == outgoingTransfers.end())
        return;
    // Unregister first: whatever the releases below trigger finds no record.
    std::unique_ptr<Outgoing> transfer = std::move(it->second);
    outgoingTransfers.erase(it);
    releaseStream(transfer->file, transfer->socket);
    if (transfer->server) {
        // Drops the newConnection lambda before the server is closed and deleted later.
        transfer->server->disconnect(this);
        transfer->server->close();
        transfer->server->deleteLater();
    }
}
