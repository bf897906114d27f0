#pragma once

#include <QDate>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QThread;
class SecretStore;

// Writes the automatic recovery backup of an account and keeps its five
// newest. The key derivation of one backup takes a noticeable fraction of a
// second, so the rotation runs on a worker thread; it touches only the
// settings store and files, never a widget. The secret comes from the secret
// store on the GUI thread first.
class AutomaticBackup : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(AutomaticBackup)

public:
    // What one rotation does with the account and the recovery secret; runs
    // on the worker thread.
    using Rotation = std::function<QStringList(const QString& account, const QString& secret)>;

    explicit AutomaticBackup(SecretStore* store, QObject* parent = nullptr);
    // Waits for a rotation under way: its thread must not outlive it.
    ~AutomaticBackup() override;

    // Starts one rotation for the account unless one is under way (a backup
    // made moments ago serves as well); true when started. finished follows,
    // always later.
    bool start(const QString& account);
    // Starts one unless this object made one for the account today: only
    // five are kept, and a connection that comes and goes would soon leave
    // nothing older than the last hour.
    bool startDaily(const QString& account);
    bool isRunning() const { return m_running; }

    // Replaces the rotation (tests wrap it to see where it runs).
    void setRotation(Rotation rotation) { m_rotation = std::move(rotation); }

signals:
    // kept: the account's automatic backups after the rotation, newest first;
    // empty when no secret could be had and nothing was written.
    void finished(const QString& account, const QStringList& kept);

private:
    void runOnWorker(const QString& account, const QString& secret);

    SecretStore* m_store;
    Rotation m_rotation;
    std::unique_ptr<QThread> m_worker;
    bool m_running = false;
    // The day of the last backup started, by peer key.
    QHash<QString, QDate> m_lastDay;
};
