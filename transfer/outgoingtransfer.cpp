#include "transfer/outgoingtransfer.h"

#include "crypto/cryptoprimitives.h"
#include "transfer/filetransfermanager.h"
#include "transfer/gcmstream.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

OutgoingTransfer::OutgoingTransfer(const QString& peer, const QByteArray& cookie, const QString& filePath,
                                   quint64 totalBytes, std::unique_ptr<QTcpServer> server, const QByteArray& key,
                                   QObject* parent)
    : OutgoingTransfer(peer, cookie, std::unique_ptr<QIODevice>(), totalBytes, std::move(server), key, parent)
{
    m_filePath = filePath;
}

OutgoingTransfer::OutgoingTransfer(const QString& peer, const QByteArray& cookie, std::unique_ptr<QIODevice> source,
                                   quint64 totalBytes, std::unique_ptr<QTcpServer> server, const QByteArray& key,
                                   QObject* parent)
    : FileTransfer(peer, cookie, parent)
    , m_totalBytes(totalBytes)
    , m_server(server.release())
    , m_source(std::move(source))
    , m_encrypted(!key.isEmpty())
    , m_key(key)
{
    m_server->setParent(this);
}

OutgoingTransfer::~OutgoingTransfer()
{
    CryptoPrimitives::wipe(m_key);
}

void OutgoingTransfer::start(int listenTimeoutMs)
{
    connect(m_server, &QTcpServer::newConnection, this, &OutgoingTransfer::onNewConnection);
    QTimer::singleShot(listenTimeoutMs, this, &OutgoingTransfer::onListenTimeout);
}

void OutgoingTransfer::onListenTimeout()
{
    if (!hasEnded() && !m_socket)
        fail(FileTransferManager::tr("Peer did not connect within 2 minutes."));
}

void OutgoingTransfer::onNewConnection()
{
    if (hasEnded())
        return;
    if (!m_socket) {
        m_socket = m_server->nextPendingConnection();
        if (!m_socket) {
            fail(FileTransferManager::tr("Incoming transfer connection was not available."));
            return;
        }
        m_socket->setParent(this);
        m_server->close();
    }
    // Somebody else found the port: the first connection keeps the file.
    while (QTcpSocket* latecomer = m_server->nextPendingConnection()) {
        latecomer->disconnectFromHost();
        latecomer->deleteLater();
    }
    if (m_streaming)
        return;

    if (!m_source)
        m_source = std::make_unique<QFile>(m_filePath);
    if (!m_source->isOpen() && !m_source->open(QIODevice::ReadOnly)) {
        fail(FileTransferManager::tr("Could not open the file for reading."));
        return;
    }
    if (m_encrypted && !initCrypto()) {
        fail(FileTransferManager::tr("Could not initialize encrypted file transfer."));
        return;
    }
    m_socket->write(FileTransferManager::makeHeader(cookie(), m_totalBytes, m_encrypted, m_nonce));
    m_streaming = true;

    connect(m_socket, &QTcpSocket::bytesWritten, this, &OutgoingTransfer::pump);
    connect(m_socket, &QTcpSocket::disconnected, this, &OutgoingTransfer::onDisconnected);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &OutgoingTransfer::onSocketError);
    pump();
}

void OutgoingTransfer::onSocketError(QAbstractSocket::SocketError error)
{
    // The receiver closing is judged by the close handler, which knows
    // whether everything was sent.
    if (error != QAbstractSocket::RemoteHostClosedError)
        fail(m_socket->errorString());
}

bool OutgoingTransfer::initCrypto()
{
    if (m_key.size() != GcmStream::KeySize)
        return false;
    m_nonce = CryptoPrimitives::randomBytes(GcmStream::NonceSize);
    m_cipher = std::make_unique<GcmStream>();
    return m_nonce.size() == GcmStream::NonceSize && m_cipher->startEncryption(m_key, m_nonce);
}

// The next block of the announced bytes; false when the source failed or
// ended before them, and then the transfer has failed. A file that grew since
// the offer is cut at the announced size: the receiver takes whatever follows
// the file as the tag of a sealed stream.
bool OutgoingTransfer::readBlock(QByteArray& block)
{
    // A fresh array per block: the socket keeps a block of this size by
    // reference instead of copying it into its own buffer.
    const qint64 wanted = qint64(qMin<quint64>(FileTransferManager::BlockSize, m_totalBytes - m_sentBytes));
    block = QByteArray(wanted, Qt::Uninitialized);
    const qint64 length = m_source->read(block.data(), wanted);
    if (length < 0) {
        fail(FileTransferManager::tr("Could not read the file: %1").arg(m_source->errorString()));
        return false;
    }
    if (length == 0) {
        fail(FileTransferManager::tr("Could not read the file: it is shorter than when it was offered."));
        return false;
    }
    block.truncate(length);
    return true;
}

// Sealed in place, on this thread, only when the socket wants more: the
// cipher runs several times faster than a loopback socket, and handing blocks
// to another thread cost more in wake-ups than the sealing itself.
bool OutgoingTransfer::nextBlock(QByteArray& block)
{
    if (!readBlock(block))
        return false;
    if (m_cipher && !m_cipher->update(block.constData(), block.size(), block.data())) {
        fail(FileTransferManager::tr("Encrypted file transfer failed."));
        return false;
    }
    return true;
}

void OutgoingTransfer::pump()
{
    if (hasEnded() || !m_streaming)
        return;
    bool wrote = false;
    QByteArray block;
    while (m_sentBytes < m_totalBytes && m_socket->bytesToWrite() <= FileTransferManager::MaxWaitingBytes
           && nextBlock(block)) {
        m_socket->write(block);
        m_sentBytes += quint64(block.size());
        wrote = true;
    }
    if (hasEnded())
        return;
    if (wrote) {
        emit progressed(m_sentBytes, m_totalBytes);
        // A slot may have ended the transfer.
        if (hasEnded())
            return;
    }
    if (m_sentBytes < m_totalBytes)
        return;
    if (m_encrypted && !m_tagSent && !sendTag())
        return;
    if (m_socket->bytesToWrite() == 0) {
        // With nothing left to write the socket may close at once and report
        // it synchronously, ending the transfer under our feet.
        m_socket->disconnectFromHost();
        if (!hasEnded() && m_socket->state() == QAbstractSocket::UnconnectedState)
            finishSending();
    }
}

bool OutgoingTransfer::sendTag()
{
    GcmStream& stream = *m_cipher;
    QByteArray tail;
    if (!stream.finishEncryption(tail)) {
        fail(FileTransferManager::tr("Could not finalize encrypted file transfer."));
        return false;
    }
    if (!tail.isEmpty())
        m_socket->write(tail);
    const QByteArray tag = stream.encryptionTag();
    if (tag.size() != GcmStream::TagSize) {
        fail(FileTransferManager::tr("Could not authenticate encrypted file transfer."));
        return false;
    }
    m_socket->write(tag);
    m_tagSent = true;
    return true;
}

void OutgoingTransfer::onDisconnected()
{
    if (hasEnded())
        return;
    // Bytes still waiting in the socket never reached the receiver.
    if (m_sentBytes < m_totalBytes || (m_encrypted && !m_tagSent) || m_socket->bytesToWrite() > 0)
        fail(FileTransferManager::tr("Transfer connection closed before the file finished."));
    else
        finishSending();
}

void OutgoingTransfer::finishSending()
{
    emit progressed(m_totalBytes, m_totalBytes);
    finish(m_filePath);
}

void OutgoingTransfer::release(Ending ending)
{
    Q_UNUSED(ending);
    if (m_source)
        m_source->close();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    m_server->disconnect(this);
    m_server->close();
}
