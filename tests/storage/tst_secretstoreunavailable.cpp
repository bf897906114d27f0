/*
 * Checks SecretStore and automatic backup rotation when no session bus can be reached.
 * initTestCase points the bus address at a path that does not exist, so every keychain job fails.
 * The store must report each failure through its signals with a non-empty error, and it must not
 * cache a value whose write failed, while cacheOnly still works. Backup rotation without a
 * recovery secret must keep the existing backup file, add none, and store no secret.
 */
#include "storage/portablebackup.h"
#include "storage/secretstore.h"
#include "support/testenvironment.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>

// Runs as its own program: the session bus address is read once per process,
// so pointing it at nothing must happen before the first keychain job.
class TestSecretStoreUnavailable : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvel-dora-test/bus");
    }

    void reportsEveryOperationAsFailed()
    {
        SecretStore store;
        const QString key = SecretStore::loginPasswordKey(QStringLiteral("account"), QStringLiteral("oscar.test"));

        QSignalSpy written(&store, &SecretStore::secretWritten);
        store.writeSecret(key, QStringLiteral("secret"));
        QVERIFY(written.wait(10000));
        QCOMPARE(written.first().at(1).toBool(), false);
        QVERIFY(!written.first().at(2).toString().isEmpty());
        // Nothing passes for stored; the caller keeps it for the session on purpose.
        QVERIFY(!store.cachedSecret(key).has_value());
        // Puts the value into the cache by hand, so the failed read below can be seen to leave it
        // alone.
        store.cacheOnly(key, QStringLiteral("secret"));

        QSignalSpy read(&store, &SecretStore::secretRead);
        store.readSecret(key);
        QVERIFY(read.wait(10000));
        QCOMPARE(read.first().at(2).toBool(), false);
        QVERIFY(!read.first().at(3).toString().isEmpty());
        // A failed read keeps the cacheOnly value in place.
        QCOMPARE(store.cachedSecret(key), std::optional<QString>(QStringLiteral("secret")));

        QSignalSpy removed(&store, &SecretStore::secretRemoved);
        store.removeSecret(key);
        QVERIFY(removed.wait(10000));
        QCOMPARE(removed.first().at(1).toBool(), false);
        QVERIFY(!removed.first().at(2).toString().isEmpty());
    }

    void writesNoAutomaticBackupWithoutRecoverySecret()
    {
        const QString dir = PortableBackup::automaticBackupDirectory();
        QVERIFY(QDir().mkpath(dir));
        const QString existing = dir + QStringLiteral("/erin-20240101-000000.ocb");
        QFile file(existing);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        SecretStore store;
        // kept starts as a marker, so a result never delivered cannot equal the expected list; the
        // wait polls called.
        QStringList kept{QStringLiteral("not called")};
        bool called = false;
        PortableBackup::rotateAutomatic(&store, QStringLiteral("Erin"), &store, [&](const QStringList& result) {
            kept = result;
            called = true;
        });
        QVERIFY(QTest::qWaitFor([&] { return called; }, 10000));
        // The single existing file is all that is reported as kept, and the directory holds
        // nothing else.
        QCOMPARE(kept, QStringList{existing});
        QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList{QStringLiteral("erin-20240101-000000.ocb")});
        // Neither QSettings nor the cache may hold a recovery secret afterwards.
        QVERIFY(!QSettings().contains(SecretStore::recoveryBackupSecretKey()));
        QVERIFY(!store.cachedSecret(SecretStore::recoveryBackupSecretKey()).has_value());
    }
};

ORVEL_TEST_MAIN(TestSecretStoreUnavailable)
#include "tst_secretstoreunavailable.moc"
