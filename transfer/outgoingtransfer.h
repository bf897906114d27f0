#pragma once

#include "transfer/filetransfer.h"

#include <QAbstractSocket>

#include <memory>

class GcmStream;
class QIODevice;
class QTcpServer;
class QTcpSocket;

// One file being sent: listening on the port its offer announced, then
// streaming the header and the file (sealed when a key was given) to the first
// receiver that connects, with back-pressure on the socket. Exactly the
// announced number of bytes is sent: a source that fails or ends early fails
// the transfer and drops the connection, so the receiver learns at once that
// the file will not be complete.
class OutgoingTransfer : public FileTransfer
{
    Q_OBJECT

public:
    // Takes the listener the offer announced; an empty key sends OCFT1, a
    // 32-byte key OCFT2. Nothing happens before start().
    // The file is opened only when the receiver connects.
    OutgoingTransfer(const QString& peer, const QByteArray& cookie, const QString& filePath, quint64 totalBytes,
                     std::unique_ptr<QTcpServer> server, const QByteArray& key, QObject* parent = nullptr);
    // Sends what `source` gives, opened for reading when the receiver
    // connects unless it is open already. It must give its bytes when asked,
    // as a file does: a read that gives nothing is its end. The transfer has
    // no path then, and finishes with an empty one.
    OutgoingTransfer(const QString& peer, const QByteArray& cookie, std::unique_ptr<QIODevice> source,
                     quint64 totalBytes, std::unique_ptr<QTcpServer> server, const QByteArray& key,
                     QObject* parent = nullptr);
    ~OutgoingTransfer() override;

    bool isOutgoing() const override { return true; }
    bool isEncrypted() const { return m_encrypted; }
    QString filePath() const { return m_filePath; }
    quint64 totalBytes() const { return m_totalBytes; }

    // Waits for the receiver; fails when nobody connects in time.
    void start(int listenTimeoutMs);

protected:
    void release(Ending ending) override;

private:
    void onListenTimeout();
    void onNewConnection();
    void onDisconnected();
    void onSocketError(QAbstractSocket::SocketError error);
    bool initCrypto();
    void pump();
    bool readBlock(QByteArray& block);
    bool nextBlock(QByteArray& block);
    bool sendTag();
    void finishSending();

    QString m_filePath;
    quint64 m_totalBytes = 0;
    QTcpServer* m_server = nullptr;
    QTcpSocket* m_socket = nullptr;
    std::unique_ptr<QIODevice> m_source;
    // The receiver connected and the header went out.
    bool m_streaming = false;
    // File bytes whose output has been written to the socket.
    quint64 m_sentBytes = 0;
    bool m_encrypted = false;
    QByteArray m_key;
    QByteArray m_nonce;
    std::unique_ptr<GcmStream> m_cipher;
    bool m_tagSent = false;
};
