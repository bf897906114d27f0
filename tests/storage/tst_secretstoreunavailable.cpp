#include "storage/secretstore.h"
#include "support/testenvironment.h"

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
        const QString key = SecretStore::loginPasswordKey(QStringLiteral("account"));

        QSignalSpy written(&store, &SecretStore::secretWritten);
        store.writeSecret(key, QStringLiteral("secret"));
        QVERIFY(written.wait(10000));
        QCOMPARE(written.first().at(1).toBool(), false);
        QVERIFY(!written.first().at(2).toString().isEmpty());
        // The value still lasts for this run.
        QCOMPARE(store.cachedSecret(key), std::optional<QString>(QStringLiteral("secret")));

        QSignalSpy read(&store, &SecretStore::secretRead);
        store.readSecret(key);
        QVERIFY(read.wait(10000));
        QCOMPARE(read.first().at(2).toBool(), false);
        QVERIFY(!read.first().at(3).toString().isEmpty());
        QCOMPARE(store.cachedSecret(key), std::optional<QString>(QStringLiteral("secret")));

        QSignalSpy removed(&store, &SecretStore::secretRemoved);
        store.removeSecret(key);
        QVERIFY(removed.wait(10000));
        QCOMPARE(removed.first().at(1).toBool(), false);
        QVERIFY(!removed.first().at(2).toString().isEmpty());
    }
};

ORVEL_TEST_MAIN(TestSecretStoreUnavailable)
#include "tst_secretstoreunavailable.moc"
