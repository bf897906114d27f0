/*
 * Runs one backup rotation at a time. start asks the store for the recovery secret asynchronously.
 * runOnWorker then runs the rotation on a new low-priority thread and carries its result back in a
 * shared list. m_running stays true from start until finished is emitted.
 */
#include "app/automaticbackup.h"

#include "oscar/peerkey.h"
#include "storage/portablebackup.h"

#include <QThread>

AutomaticBackup::AutomaticBackup(SecretStore* store, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_rotation([](const QString& account, const QString& secret) {
        return PortableBackup::rotateAutomatic(account, secret);
    })
{
}

AutomaticBackup::~AutomaticBackup()
{
    if (m_worker)
        m_worker->wait();
}

bool AutomaticBackup::start(const QString& account)
{
    if (m_running || account.trimmed().isEmpty())
        return false;
    m_running = true;
    PortableBackup::recoverySecret(m_store, this, [this, account](const QString& secret) {
        // No secret: nothing is written, and finished reports an empty list.
        if (secret.isEmpty()) {
            m_running = false;
            emit finished(account, {});
            return;
        }
        runOnWorker(account, secret);
    });
    return true;
}

bool AutomaticBackup::startDaily(const QString& account)
{
    const QString key = PeerKey::of(account);
    const QDate today = QDate::currentDate();
    // The day is recorded only after start succeeds, so a refused start leaves today open for a
    // retry.
    if (m_lastDay.value(key) == today || !start(account))
        return false;
    m_lastDay.insert(key, today);
    return true;
}

void AutomaticBackup::runOnWorker(const QString& account, const QString& secret)
{
    auto kept = std::make_shared<QStringList>();
    // The rotation is copied into the thread, so setRotation cannot change one already running.
    // kept is shared so the result outlives the thread's function.
    m_worker.reset(QThread::create([rotation = m_rotation, account, secret, kept] { *kept = rotation(account, secret); }));
    // Delivered on this object's (the GUI) thread once the worker has ended.
    connect(m_worker.get(), &QThread::finished, this, [this, account, kept] {
        m_worker->wait();
        m_worker.reset();
        m_running = false;
        emit finished(account, *kept);
    });
    m_worker->start(QThread::LowPriority);
}
