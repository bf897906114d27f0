#include "transfer/incomingtransfer.h"

#include "crypto/cryptoprimitives.h"
#include "transfer/filetransfermanager.h"
#include "transfer/gcmstream.h"

#include <QFile>
#include <QTcpSocket>
#include <QTimer>

#include <filesystem>

namespace {

// Replaces the destination in one step where the platform can, so an
// existing file is never lost to a rename that then fails.
bool replaceFile(const QString& from, const QString& to)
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

const QString IncomingTransfer::PartSuffix = QStringLiteral(".orvelchat-part");

IncomingTransfer::IncomingTransfer(const FileTransferOfferInfo& offer, const QString& savedPath, KeySource keySource,
                                   QObject* parent)
    : FileTransfer(offer.peer, offer.cookie, parent)
    , m_offer(offer)
    , m_savedPath(savedPath)
    // Plain streams too are written beside the destination: a file the user
    // already has under that name is replaced only by a complete transfer,
    // never lost to a peer that fails to connect, cancels or sends garbage.
    , m_partPath(savedPath + PartSuffix)
    , m_keySource(std::move(keySource))
    , m_expectEncrypted(offer.encrypted)
{
}

IncomingTransfer::~IncomingTransfer()
{
    CryptoPrimitives::wipe(m_key);
}

bool IncomingTransfer::prepare()
{
    if (m_expectEncrypted) {
        m_key = m_keySource ? m_keySource() : QByteArray();
        if (m_key.size() != GcmStream::KeySize)
            return false;
    }
    m_file = std::make_unique<QFile>(m_partPath);
    if (!m_file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_file.reset();
        return false;
    }
    m_socket = new QTcpSocket(this);
    connect(m_socket, &QTcpSocket::readyRead, this, &IncomingTransfer::onReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &IncomingTransfer::onDisconnected);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &IncomingTransfer::onSocketError);
    return true;
}

void IncomingTransfer::start(int connectTimeoutMs)
{
    if (hasEnded() || !m_socket)
        return;
    m_socket->connectToHost(m_offer.host, m_offer.port, QIODevice::ReadWrite);
    QTimer::singleShot(connectTimeoutMs, this, &IncomingTransfer::onConnectTimeout);
}

void IncomingTransfer::onConnectTimeout()
{
    if (!hasEnded() && m_socket->state() != QAbstractSocket::ConnectedState && !m_closed)
        fail(FileTransferManager::tr("Could not connect to the sender within 15 seconds."));
}

void IncomingTransfer::onSocketError(QAbstractSocket::SocketError error)
{
    // The sender closes once everything is written; whether that was early
    // is for the close handler to judge.
    if (error != QAbstractSocket::RemoteHostClosedError)
        fail(m_socket->errorString());
}

void IncomingTransfer::onReadyRead()
{
    if (hasEnded())
        return;
    QByteArray data = m_socket->readAll();
    if (!m_headerParsed) {
        m_headerBuffer.append(data);
        data.clear();
        if (!parseStreamHeader(data))
            return;
    }
    receivePayload(std::move(data));
}

// Runs until the header is complete; afterwards `data` holds what followed
// it. False while more is needed or when the transfer failed.
bool IncomingTransfer::parseStreamHeader(QByteArray& data)
{
    bool encrypted = false;
    bool needMore = false;
    QByteArray nonce;
    if (!FileTransferManager::parseHeader(m_headerBuffer, m_offer.cookie, m_offer.fileSize, encrypted, nonce,
                                          needMore)) {
        if (!needMore)
            fail(FileTransferManager::tr("Transfer header did not match the OSCAR offer."));
        return false;
    }
    m_encrypted = encrypted;
    m_nonce = nonce;
    if (m_expectEncrypted && !encrypted) {
        fail(FileTransferManager::tr("Secure conversation refused a plaintext file payload."));
        return false;
    }
    if (encrypted && !m_expectEncrypted) {
        // The offer looked plain, but the sender's conversation was Secure:
        // the stream is still welcome if the key can be derived now.
        m_key = m_keySource ? m_keySource() : QByteArray();
    }
    if (encrypted && !initCrypto()) {
        fail(FileTransferManager::tr("Could not initialize encrypted file authentication."));
        return false;
    }
    if (encrypted != m_expectEncrypted) {
        emit securityKnown(encrypted);
        if (hasEnded())
            return false;
    }
    m_headerParsed = true;
    data = std::move(m_headerBuffer);
    m_headerBuffer.clear();
    return true;
}

bool IncomingTransfer::initCrypto()
{
    if (m_key.size() != GcmStream::KeySize || m_nonce.size() != GcmStream::NonceSize)
        return false;
    m_cipher = std::make_unique<GcmStream>();
    return m_cipher->startDecryption(m_key, m_nonce);
}

// The file's bytes as they arrive and, when sealed, the tag after them;
// whatever follows is not part of the file. A sealed stream is opened in
// place on this thread: the cipher is faster than the socket, and the time it
// takes is time this thread does not read, so a slow disk or cipher holds the
// sender back through TCP instead of filling memory.
void IncomingTransfer::receivePayload(QByteArray data)
{
    // Complete already: moved into place, or on its way out.
    if (!m_file->isOpen())
        return;
    const quint64 size = m_offer.fileSize;
    const qsizetype take = qsizetype(qMin<quint64>(quint64(data.size()), size - m_receivedBytes));
    const qsizetype missingTag = m_encrypted ? GcmStream::TagSize - m_tagBuffer.size() : 0;
    if (missingTag > 0)
        m_tagBuffer.append(data.constData() + take, qMin(data.size() - take, missingTag));
    if (take > 0) {
        data.truncate(take);
        if (m_cipher && !m_cipher->update(data.constData(), take, data.data())) {
            fail(FileTransferManager::tr("Encrypted file payload could not be decrypted."));
            return;
        }
        if (m_file->write(data) != take) {
            fail(m_encrypted ? FileTransferManager::tr("Could not write the received encrypted file.")
                             : FileTransferManager::tr("Could not write the received file."));
            return;
        }
        m_receivedBytes += quint64(take);
        emit progressed(m_receivedBytes, size);
        if (hasEnded())
            return;
    }
    if (m_receivedBytes < size)
        return;
    if (!m_encrypted) {
        moveIntoPlace(FileTransferManager::tr("File received but could not be moved to the destination."));
        return;
    }
    if (m_tagBuffer.size() < GcmStream::TagSize)
        return;
    if (!finalizeCrypto()) {
        fail(FileTransferManager::tr("Encrypted file authentication FAILED; partial file removed."));
        return;
    }
    m_authenticated = true;
    moveIntoPlace(FileTransferManager::tr("File decrypted correctly but could not be moved to the destination."));
}

// Only once the whole file and the tag have arrived.
bool IncomingTransfer::finalizeCrypto()
{
    QByteArray tail;
    if (!m_cipher->finishDecryption(m_tagBuffer.left(GcmStream::TagSize), tail))
        return false;
    return tail.isEmpty() || m_file->write(tail) == tail.size();
}

void IncomingTransfer::moveIntoPlace(const QString& failure)
{
    m_file->flush();
    m_file->close();
    if (!replaceFile(m_partPath, m_savedPath)) {
        fail(failure);
        return;
    }
    // Closing with nothing to write may report the disconnection at once.
    m_socket->disconnectFromHost();
    if (!hasEnded() && m_socket->state() == QAbstractSocket::UnconnectedState)
        finishReceiving();
}

void IncomingTransfer::onDisconnected()
{
    if (hasEnded())
        return;
    m_closed = true;
    // Bytes that arrived with the close are still to be read.
    if (m_socket->bytesAvailable() > 0) {
        onReadyRead();
        if (hasEnded())
            return;
    }
    judgeClose();
}

void IncomingTransfer::judgeClose()
{
    // Whatever was read before the close is processed first.
    if (m_socket->bytesAvailable() > 0)
        return;
    const bool complete = m_headerParsed && m_receivedBytes >= m_offer.fileSize && (!m_encrypted || m_authenticated);
    if (!complete)
        fail(FileTransferManager::tr("Transfer connection closed before authentication completed."));
    else
        finishReceiving();
}

void IncomingTransfer::finishReceiving()
{
    if (m_file->isOpen())
        m_file->close();
    const quint64 size = m_offer.fileSize;
    emit progressed(size, size);
    finish(m_savedPath);
}

void IncomingTransfer::release(Ending ending)
{
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    if (m_file)
        m_file->close();
    switch (ending) {
    case Ending::Finished:
        break;
    case Ending::CancelledByPeer:
        // A partly received plain file stays for the user, under the chosen
        // name only where that replaces nothing; decrypted bytes whose tag
        // never arrived are not kept. QFile::rename never replaces a file.
        if (!m_encrypted && QFile::rename(m_partPath, m_savedPath))
            break;
        [[fallthrough]];
    case Ending::Failed:
    case Ending::CancelledByUser:
        // The output is gone before anybody hears of the end.
        QFile::remove(m_partPath);
        break;
    }
}
