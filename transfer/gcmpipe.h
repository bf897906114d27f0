#pragma once

#include "transfer/gcmstream.h"

#include <QByteArray>
#include <QObject>

#include <memory>

// One transfer's AES-256-GCM stream, run on a worker thread so the thread that
// drives the socket never waits for the cipher. Blocks go in with submit() and
// come back, transformed in place and in the order they went in, through
// take(); outputReady() says that something can be taken. GCM chains every
// block to the one before, so a stream's blocks run one after another, never
// side by side: the gain is that the cipher overlaps the socket and the disk.
//
// The stream itself (start, finish, tag) is only touched here while the pipe
// is idle, that is when every submitted block has been taken back.
class GcmPipe : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(GcmPipe)

public:
    explicit GcmPipe(QObject* parent = nullptr);
    // Returns at once: a block still on the worker is finished and dropped there.
    ~GcmPipe() override;

    bool startEncryption(const QByteArray& key, const QByteArray& nonce);
    bool startDecryption(const QByteArray& key, const QByteArray& nonce);

    void submit(QByteArray block);
    // The next transformed block, if it is ready.
    bool take(QByteArray& block);
    // Bytes submitted and not yet taken back.
    qint64 pendingBytes() const { return m_pendingBytes; }
    bool isIdle() const { return m_pendingBytes == 0; }
    // A block failed in the cipher; nothing more will come out.
    bool hasFailed() const;
    // Stops the work and drops every block not yet taken.
    void cancel();

    // Only while idle: between blocks the stream belongs to the worker.
    GcmStream& stream();

signals:
    void outputReady();

private:
    struct Shared;
    static void work(const std::shared_ptr<Shared>& shared);
    void deliver();

    std::shared_ptr<Shared> m_shared;
    qint64 m_pendingBytes = 0;
};
