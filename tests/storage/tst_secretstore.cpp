/*
 * Exercises SecretStore against a live keyring. Small helpers turn each asynchronous writeSecret,
 * readSecret and removeSecret call into a blocking one: they wait up to ten seconds on the
 * matching signal with a QSignalSpy and check its arguments. The tests read back through separate
 * store instances, so values come from the keychain rather than from one object's cache. They
 * cover key naming, round trips, overwrites, removal of absent keys, destruction while jobs are
 * pending, and values kept only in memory. Written keys get a random suffix, and the tests remove
 * the keys they wrote to the keychain.
 */
#include "storage/secretstore.h"
#include "support/testenvironment.h"

#include <QSignalSpy>
#include <QUuid>

#include <memory>

namespace {

// Each run uses fresh key names, so reruns inside one keyring session and
// other test programs sharing it never see each other's values.
QString uniqueKey(const QString& base)
{
    // Appends a random UUID without braces, giving "base-<uuid>", so the result differs from base
    // itself and from every earlier run.
    return base + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Outcome of one readBack call: error is "no answer" when no matching signal came in time,
// otherwise it is the error text the store reported.
struct ReadResult
{
    QString value;
    bool found = false;
    QString error;
};

// The spy is made before readSecret, so a signal is caught even if it were emitted during the
// call. The signal arguments are key, value, found and error. A timeout, or a first signal
// carrying another key, yields found false with the "no answer" error.
ReadResult readBack(SecretStore& store, const QString& key)
{
    QSignalSpy spy(&store, &SecretStore::secretRead);
    store.readSecret(key);
    if (!spy.wait(10000) || spy.first().at(0).toString() != key)
        return {QString(), false, QStringLiteral("no answer")};
    return {spy.first().at(1).toString(), spy.first().at(2).toBool(), spy.first().at(3).toString()};
}

// True only when the first secretWritten after the call carries this key, a true success flag and
// an empty error string; its arguments are key, success and error.
bool writeThrough(SecretStore& store, const QString& key, const QString& value)
{
    QSignalSpy spy(&store, &SecretStore::secretWritten);
    store.writeSecret(key, value);
    return spy.wait(10000) && spy.first().at(0).toString() == key && spy.first().at(1).toBool()
        && spy.first().at(2).toString().isEmpty();
}

// Like writeThrough but for secretRemoved, and only the key and success flag are checked, not the
// error text.
bool removeThrough(SecretStore& store, const QString& key)
{
    QSignalSpy spy(&store, &SecretStore::secretRemoved);
    store.removeSecret(key);
    return spy.wait(10000) && spy.first().at(0).toString() == key && spy.first().at(1).toBool();
}

} // namespace

class TestSecretStore : public QObject
{
    Q_OBJECT
private slots:
    // QSKIP in initTestCase skips every test of the class, not just this slot.
    void initTestCase()
    {
        // Only the private keyring of the test command may be touched, never
        // the keyring of the desktop session a developer runs ctest from.
        if (qEnvironmentVariable("ORVEL_PRIVATE_KEYRING") != QLatin1String("1"))
            QSKIP("needs the private keyring session of tools/orvel.sh test");
    }

    // Builds nine keys from the SecretStore key helpers with differing accounts and hosts; each
    // must be non-empty and unlike every other, and on a clash the failing key is printed.
    void namesKeysDistinctly()
    {
        const QStringList keys{SecretStore::loginPasswordKey(QStringLiteral("x"), QStringLiteral("a.test")),
                               SecretStore::loginPasswordKey(QStringLiteral("x"), QStringLiteral("b.test")),
                               SecretStore::loginPasswordKey(QStringLiteral("y"), QStringLiteral("a.test")),
                               SecretStore::legacyLoginPasswordKey(QStringLiteral("x")),
                               SecretStore::legacyLastLoginPasswordKey(),
                               SecretStore::roomPassphraseKey(QStringLiteral("x")),
                               SecretStore::recoveryBackupSecretKey(),
                               SecretStore::legacyLoginPasswordKey(QStringLiteral("y")),
                               SecretStore::roomPassphraseKey(QStringLiteral("y"))};
        for (int i = 0; i < keys.size(); ++i) {
            QVERIFY(!keys.at(i).isEmpty());
            // j starts at i + 1, so each pair is compared once: 36 comparisons for nine keys.
            for (int j = i + 1; j < keys.size(); ++j)
                QVERIFY2(keys.at(i) != keys.at(j), qPrintable(keys.at(i)));
        }
        // One server host, however it is written.
        QCOMPARE(SecretStore::loginPasswordKey(QStringLiteral("x"), QStringLiteral(" A.Test ")), keys.first());
    }

    // Plain ASCII, non-Latin characters mixed with a pipe and a newline, and 4096 characters, so
    // content and length must both survive the keychain.
    void storesReadsAndRemovesSecrets_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("ascii") << QStringLiteral("hunter22");
        QTest::newRow("unicode and separators") << QStringLiteral("pässwörd|with\nline ✓");
        QTest::newRow("long") << QString(4096, QLatin1Char('k'));
    }
    void storesReadsAndRemovesSecrets()
    {
        QFETCH(QString, value);
        const QString key = uniqueKey(SecretStore::roomPassphraseKey(QStringLiteral("cookie")));
        {
            // Destroyed at the end of the block, so nothing it cached can reach the reader below.
            SecretStore writer;
            QVERIFY(writeThrough(writer, key, value));
        }
        // A fresh store knows nothing until it has read the value.
        SecretStore store;
        QVERIFY(!store.cachedSecret(key).has_value());
        ReadResult read = readBack(store, key);
        QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
        QVERIFY(read.found);
        QCOMPARE(read.value, value);
        // A successful read fills the cache of the reading store.
        QCOMPARE(store.cachedSecret(key), std::optional<QString>(value));

        // Removal clears the cache entry as well, and a later read reports not found without an
        // error.
        QVERIFY(removeThrough(store, key));
        QVERIFY(!store.cachedSecret(key).has_value());
        read = readBack(store, key);
        QVERIFY(!read.found);
        QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    }

    // Writes two keys through one store and overwrites the first, then checks through a second
    // store that the last write won and that removing one key leaves the other in place.
    void overwritesAndKeepsKeysApart()
    {
        SecretStore store;
        const QString first = uniqueKey(SecretStore::loginPasswordKey(QStringLiteral("one"), QStringLiteral("a.test")));
        const QString second = uniqueKey(SecretStore::loginPasswordKey(QStringLiteral("two"), QStringLiteral("a.test")));
        QVERIFY(writeThrough(store, first, QStringLiteral("alpha")));
        QVERIFY(writeThrough(store, second, QStringLiteral("beta")));
        QVERIFY(writeThrough(store, first, QStringLiteral("gamma")));

        // A separate instance, so the values read below come from the keychain and not from
        // store's cache.
        SecretStore other;
        QCOMPARE(readBack(other, first).value, QStringLiteral("gamma"));
        QCOMPARE(readBack(other, second).value, QStringLiteral("beta"));
        QVERIFY(removeThrough(other, first));
        QVERIFY(!readBack(other, first).found);
        const ReadResult survivor = readBack(other, second);
        QVERIFY(survivor.found);
        QCOMPARE(survivor.value, QStringLiteral("beta"));
        QVERIFY(removeThrough(other, second));
    }

    // writeSecret fills the cache synchronously but emits secretWritten only later from the event
    // loop: the count is zero right after the call, the cached value is already there, and one
    // signal arrives on waiting.
    void answersAfterTheCallReturnsAndCachesWritesAtOnce()
    {
        SecretStore store;
        const QString key = uniqueKey(SecretStore::legacyLastLoginPasswordKey());
        QSignalSpy written(&store, &SecretStore::secretWritten);
        store.writeSecret(key, QStringLiteral("now"));
        QCOMPARE(written.count(), 0);
        QCOMPARE(store.cachedSecret(key), std::optional<QString>(QStringLiteral("now")));
        QVERIFY(written.wait(10000));
        QCOMPARE(written.count(), 1);
        QVERIFY(removeThrough(store, key));
    }

    void removingAMissingSecretSucceeds()
    {
        SecretStore store;
        // removeThrough demands a true success flag, so a key that was never written counts as
        // removed.
        QVERIFY(removeThrough(store, uniqueKey(QStringLiteral("never-written"))));
    }

    // The keychain backend answers a running job through a raw pointer, so a
    // store destroyed mid-flight must not take its jobs down with it.
    void survivesDestructionWithJobsInFlight_data()
    {
        QTest::addColumn<int>("turns");
        QTest::newRow("before the jobs start") << 0;
        QTest::newRow("as the first job starts") << 3;
        QTest::newRow("while the jobs run") << 8;
    }
    void survivesDestructionWithJobsInFlight()
    {
        QFETCH(int, turns);
        const QString written = uniqueKey(SecretStore::loginPasswordKey(QStringLiteral("inflight"), QStringLiteral("a.test")));
        const QString removed = uniqueKey(SecretStore::roomPassphraseKey(QStringLiteral("inflight")));
        {
            SecretStore setup;
            // Seeds the key that the store destroyed below will remove.
            QVERIFY(writeThrough(setup, removed, QStringLiteral("old")));
        }

        // Queues a write, a read, a removal and a read, then destroys the store after the given
        // number of event loop turns without waiting for any answer.
        auto store = std::make_unique<SecretStore>();
        store->writeSecret(written, QStringLiteral("kept"));
        store->readSecret(written);
        store->removeSecret(removed);
        store->readSecret(removed);
        for (int i = 0; i < turns; ++i)
            QCoreApplication::processEvents();
        store.reset();

        // Keychain jobs run one at a time, so this read answers only after
        // every job of the destroyed store has finished.
        SecretStore other;
        // Both the write and the removal queued by the destroyed store must have taken effect.
        const ReadResult kept = readBack(other, written);
        QVERIFY2(kept.error.isEmpty(), qPrintable(kept.error));
        QVERIFY(kept.found);
        QCOMPARE(kept.value, QStringLiteral("kept"));
        QVERIFY(!readBack(other, removed).found);
        // Nothing left over may fire into freed memory later on.
        QTest::qWait(100);
        QVERIFY(removeThrough(other, written));
    }

    void remembersSessionOnlyValuesWithoutTheKeychain()
    {
        SecretStore store;
        const QString key = uniqueKey(SecretStore::roomPassphraseKey(QStringLiteral("session")));
        // cacheOnly keeps the value in memory only: this store answers from its cache, while a
        // second store reading from the keychain finds nothing, so there is nothing to remove
        // afterwards.
        store.cacheOnly(key, QStringLiteral("temporary"));
        QCOMPARE(store.cachedSecret(key), std::optional<QString>(QStringLiteral("temporary")));
        SecretStore other;
        QVERIFY(!readBack(other, key).found);
    }
};

ORVEL_TEST_MAIN(TestSecretStore)
#include "tst_secretstore.moc"
