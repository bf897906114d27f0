#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// One running file transfer, sending or receiving. It owns its connection, its
// file, its cipher and its progress, and reports in its own signals; the
// manager that keeps the list relays them under the transfer's identifier.
// A transfer ends exactly once, finished, failed or cancelled: it lets go of
// its socket and file first, then says how it ended, then emits ended() as
// its very last signal, after which its owner drops and deletes it.
// Its texts are asked under the manager's translation context, where the
// translators have always found the file-transfer messages.
class FileTransfer : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(FileTransfer)

public:
    // Who ended it. The user's cancel removes a partly received file; the
    // peer's leaves a plain one for the user to keep.
    enum class CancelledBy { User, Peer };

    QString id() const { return m_id; }
    QString peer() const { return m_peer; }
    QByteArray cookie() const { return m_cookie; }
    virtual bool isOutgoing() const = 0;
    bool hasEnded() const { return m_ended; }

    // Ends a running transfer as cancelled; nothing once it has ended.
    void cancel(CancelledBy by);

signals:
    void progressed(quint64 done, quint64 total);
    // What the stream really is, once this side knows better than before.
    void securityKnown(bool encrypted);
    // For a sent file, the source path; for a received one, where it was saved.
    void finished(const QString& path);
    void failed(const QString& message);
    void cancelled();
    void ended();

protected:
    FileTransfer(const QString& peer, const QByteArray& cookie, QObject* parent);

    // Each ends the transfer unless it already has.
    void finish(const QString& path);
    void fail(const QString& message);

    enum class Ending { Finished, Failed, CancelledByUser, CancelledByPeer };
    // Stops every notification of the transfer's socket, listener and
    // cipher, closes them and the file and settles the file's fate; runs
    // once, first thing at the end, before anybody hears of it.
    virtual void release(Ending ending) = 0;

private:
    QString m_id;
    QString m_peer;
    QByteArray m_cookie;
    bool m_ended = false;
};
