/*
 * Checks RoomPassphrases against a SecretStore that answers reads, writes and removals through
 * signals. writeDirectly seeds or clears a keyring entry through its own store and waits for it,
 * so each test sets the keyring's state before building the object under test and clears its key
 * at the end. The tests check that a load answers later through loaded, that a set made during a
 * load outlasts the late read, and that unavailableReason reports a passphrase that was set in an
 * earlier run but is now gone from the keyring.
 */
#include "app/roompassphrases.h"
#include "storage/secretstore.h"
#include "support/testenvironment.h"

#include <QSignalSpy>
#include <QTest>

namespace {
// Bounds each signal wait; a slow keyring fails the check instead of hanging the run.
constexpr int TimeoutMs = 10000;

// An empty value removes the entry instead of writing it, and the spy follows the matching signal.
bool writeDirectly(const QString& key, const QString& value)
{
    SecretStore store;
    QSignalSpy done(&store, value.isEmpty() ? &SecretStore::secretRemoved : &SecretStore::secretWritten);
    if (value.isEmpty())
        store.removeSecret(key);
    else
        store.writeSecret(key, value);
    // True only if the signal arrived within the timeout and the second argument of its first
    // emission reads as true.
    return done.wait(TimeoutMs) && done.first().at(1).toBool();
}
} // namespace

// Room passphrases in the keyring, as the room routing sees them.
class RoomPassphrasesTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // init runs before every test, so the whole class is skipped when the variable is not set.
        if (!qEnvironmentVariableIsSet("ORVEL_PRIVATE_KEYRING"))
            QSKIP("needs the private keyring of the test command");
    }

    void loadsOnceAndAnswersLater()
    {
        const QString cookie = QStringLiteral("4-0-Loaded Room");
        QVERIFY(writeDirectly(SecretStore::roomPassphraseKey(cookie), QStringLiteral("from the keyring")));
        SecretStore store;
        RoomPassphrases passphrases(&store);
        QSignalSpy loaded(&passphrases, &RoomPassphrases::loaded);
        // load returns true when it starts a read; the next two checks show the answer is not
        // given synchronously.
        QVERIFY(passphrases.load(cookie));
        QVERIFY(passphrases.isLoading(cookie));
        QVERIFY(loaded.isEmpty());
        QVERIFY(loaded.wait(TimeoutMs));
        QCOMPARE(loaded.first().at(0).toString(), cookie);
        QVERIFY(!passphrases.isLoading(cookie));
        QCOMPARE(passphrases.passphrase(cookie), QStringLiteral("from the keyring"));
        // Known for the rest of the run: a rejoin waits for nothing.
        QVERIFY(!passphrases.load(cookie));
        QVERIFY(writeDirectly(SecretStore::roomPassphraseKey(cookie), QString()));
    }

    void changeMadeWhileLoadingWins_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("typed");
        QTest::newRow("set over a stored one") << QStringLiteral("older") << QStringLiteral("newer");
        // An empty stored value makes writeDirectly remove the entry, so this row starts with no
        // passphrase in the keyring.
        QTest::newRow("set where none is stored") << QString() << QStringLiteral("newer");
        QTest::newRow("cleared") << QStringLiteral("older") << QString();
    }

    // The read asked at the join answers after the user's change and must
    // not bring the keyring's earlier state back into use.
    void changeMadeWhileLoadingWins()
    {
        QFETCH(QString, stored);
        QFETCH(QString, typed);
        const QString cookie = QStringLiteral("4-0-Raced Room");
        const QString key = SecretStore::roomPassphraseKey(cookie);
        QVERIFY(writeDirectly(key, stored));

        SecretStore store;
        RoomPassphrases passphrases(&store);
        QSignalSpy loaded(&passphrases, &RoomPassphrases::loaded);
        // An empty typed value makes set a removal, so the spy waits for secretRemoved instead of
        // secretWritten.
        QSignalSpy written(&store, typed.isEmpty() ? &SecretStore::secretRemoved : &SecretStore::secretWritten);
        QVERIFY(passphrases.load(cookie));
        // set is called while the read started by load is still pending, which is the race under
        // test.
        passphrases.set(cookie, typed);
        QCOMPARE(passphrases.passphrase(cookie), typed);
        QVERIFY(loaded.wait(TimeoutMs));
        QCOMPARE(passphrases.passphrase(cookie), typed);
        // The value is checked at each stage: right after set, after the late loaded signal and
        // after the store confirms the write.
        QVERIFY(written.wait(TimeoutMs));
        QCOMPARE(passphrases.passphrase(cookie), typed);

        // A separate store reads the key to confirm that the keyring holds what was typed; for the
        // cleared row the third argument is false.
        SecretStore other;
        QSignalSpy read(&other, &SecretStore::secretRead);
        other.readSecret(key);
        QVERIFY(read.wait(TimeoutMs));
        QCOMPARE(read.first().at(2).toBool(), !typed.isEmpty());
        QCOMPARE(read.first().at(1).toString(), typed);
        QVERIFY(writeDirectly(key, QString()));
    }

    void missingPassphraseOfASecureRoomIsReported_data()
    {
        QTest::addColumn<bool>("madeSecure");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("reason");
        // Only this row expects a reason: the passphrase was set earlier, and the keyring is then
        // emptied.
        QTest::newRow("made secure, keyring lost it") << true << QString()
                                                     << QStringLiteral("the keyring no longer holds it");
        QTest::newRow("made secure, keyring has it") << true << QStringLiteral("kept") << QString();
        QTest::newRow("never secure") << false << QString() << QString();
    }

    void missingPassphraseOfASecureRoomIsReported()
    {
        QFETCH(bool, madeSecure);
        QFETCH(QString, stored);
        QFETCH(QString, reason);
        const QString cookie = QStringLiteral("4-0-Lost Room");
        {
            // An earlier run sets (or never sets) a passphrase.
            SecretStore store;
            // Scoped so that this store and object are destroyed before the keyring is changed and
            // a new pair is built.
            RoomPassphrases earlier(&store);
            QSignalSpy written(&store, &SecretStore::secretWritten);
            if (madeSecure) {
                earlier.set(cookie, QStringLiteral("kept"));
                QVERIFY(written.wait(TimeoutMs));
            }
        }
        // Overwrites what the earlier run wrote; an empty stored value removes it.
        QVERIFY(writeDirectly(SecretStore::roomPassphraseKey(cookie), stored));

        SecretStore store;
        RoomPassphrases passphrases(&store);
        QSignalSpy loaded(&passphrases, &RoomPassphrases::loaded);
        QVERIFY(passphrases.load(cookie));
        QVERIFY(loaded.wait(TimeoutMs));
        QCOMPARE(passphrases.unavailableReason(cookie), reason);
        QCOMPARE(passphrases.passphrase(cookie), stored);

        // Clearing it is the user's way out, and forgets the room was secure.
        passphrases.set(cookie, QString());
        QVERIFY(passphrases.unavailableReason(cookie).isEmpty());
        SecretStore later;
        RoomPassphrases next(&later);
        QSignalSpy nextLoaded(&next, &RoomPassphrases::loaded);
        QVERIFY(next.load(cookie));
        QVERIFY(nextLoaded.wait(TimeoutMs));
        QVERIFY(next.unavailableReason(cookie).isEmpty());
        QVERIFY(writeDirectly(SecretStore::roomPassphraseKey(cookie), QString()));
    }
};

ORVEL_TEST_MAIN(RoomPassphrasesTest)
#include "tst_roompassphrases.moc"
