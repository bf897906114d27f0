/*
 * Ends a transfer at most once: cancel, finish and fail each set m_ended, let the subclass release
 * its resources, then emit their own signal and ended() last.
 */
#include "transfer/filetransfer.h"

#include "transfer/filetransfermanager.h"

FileTransfer::FileTransfer(const QString& peer, const QByteArray& cookie, QObject* parent)
    : QObject(parent)
    , m_id(FileTransferManager::idFor(cookie))
    , m_peer(peer)
    , m_cookie(cookie)
{
}

void FileTransfer::cancel(CancelledBy by)
{
    if (m_ended)
        return;
    // Set before release so anything release triggers that reaches back here finds the transfer
    // already ended.
    m_ended = true;
    release(by == CancelledBy::User ? Ending::CancelledByUser : Ending::CancelledByPeer);
    emit cancelled();
    emit ended();
}

void FileTransfer::finish(const QString& path)
{
    if (m_ended)
        return;
    m_ended = true;
    release(Ending::Finished);
    emit finished(path);
    emit ended();
}

void FileTransfer::fail(const QString& message)
{
    if (m_ended)
        return;
    m_ended = true;
    release(Ending::Failed);
    emit failed(message);
    emit ended();
}
