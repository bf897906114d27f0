#pragma once

#include "transfer/filetransfer.h"
#include "transfer/filetransferofferinfo.h"

#include <QAbstractSocket>

#include <functional>
#include <memory>

class GcmStream;
class QFile;
class QTcpSocket;

// One accepted offer being received: connecting to the sender, checking the
// stream header against the offer, writing the file beside its destination
// (opened by the cipher first when sealed) and moving it into place once it
// is complete and, if sealed, verified.
class IncomingTransfer : public FileTransfer
{
    Q_OBJECT

public:
    // Gives the transfer key for the offer's peer and cookie; empty when
    // there is none.
    using KeySource = std::function<QByteArray()>;

    // What is written until the file is complete, beside the destination.
    static const QString PartSuffix;

    IncomingTransfer(const FileTransferOfferInfo& offer, const QString& savedPath, KeySource keySource,
                     QObject* parent = nullptr);
    ~IncomingTransfer() override;

    // Derives the key an encrypted offer needs and opens the part file;
    // false when either is impossible, and then the transfer never runs.
    bool prepare();
    // Connects to the sender; fails when that takes longer than the timeout.
    void start(int connectTimeoutMs);

    bool isOutgoing() const override { return false; }
    const FileTransferOfferInfo& offer() const { return m_offer; }
    QString savedPath() const { return m_savedPath; }
    QString partPath() const { return m_partPath; }
    // What the stream header announced; false until it arrived.
    bool isEncrypted() const { return m_encrypted; }

protected:
    void release(Ending ending) override;

private:
    void onConnectTimeout();
    void onReadyRead();
    void onDisconnected();
    void onSocketError(QAbstractSocket::SocketError error);
    bool parseStreamHeader(QByteArray& data);
    bool initCrypto();
    void receivePayload(QByteArray data);
    bool finalizeCrypto();
    void moveIntoPlace(const QString& failure);
    void judgeClose();
    void finishReceiving();

    FileTransferOfferInfo m_offer;
    QString m_savedPath;
    QString m_partPath;
    KeySource m_keySource;
    QTcpSocket* m_socket = nullptr;
    std::unique_ptr<QFile> m_file;
    QByteArray m_headerBuffer;
    // File bytes written to the part file.
    quint64 m_receivedBytes = 0;
    bool m_headerParsed = false;
    bool m_expectEncrypted = false;
    bool m_encrypted = false;
    bool m_authenticated = false;
    // The sender closed; judged once everything read has been processed.
    bool m_closed = false;
    QByteArray m_key;
    QByteArray m_nonce;
    QByteArray m_tagBuffer;
    std::unique_ptr<GcmStream> m_cipher;
};
