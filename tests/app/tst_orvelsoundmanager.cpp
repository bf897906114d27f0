// The notification sounds: which file each operation plays under which
// preference, the preference followed as the user switches it, the fresh cache copy, silent
// failures, and the platform output staying quiet without an audio device.
#include "app/orvelsoundmanager.h"
#include "support/recordingsoundoutput.h"
#include "support/testenvironment.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>

using PlayOperation = void (*)();
Q_DECLARE_METATYPE(PlayOperation)

namespace {
QByteArray resourceBytes(const QString& name)
{
    QFile file(QStringLiteral(":/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString cacheDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
}
}

class TestOrvelSoundManager : public QObject
{
    Q_OBJECT

private:
    RecordingSoundOutput* output = nullptr;

private slots:
    void init()
    {
        QSettings().clear();
        OrvelSoundManager::reloadPreferences();
        QDir(cacheDir()).removeRecursively();
        output = RecordingSoundOutput::install();
    }
    void cleanupTestCase() { SoundOutput::install(nullptr); }

    void playsEachSoundUnderItsOwnPreference_data()
    {
        QTest::addColumn<PlayOperation>("operation");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("otherKey");
        const QString messages = QStringLiteral("sounds/messages");
        const QString presence = QStringLiteral("sounds/presence");
        QTest::newRow("sign-on") << PlayOperation(&OrvelSoundManager::playSignOn) << "aim_dooropen.wav" << presence << messages;
        QTest::newRow("buddy online") << PlayOperation(&OrvelSoundManager::playBuddyOnline) << "aim_dooropen.wav" << presence << messages;
        QTest::newRow("sign-off") << PlayOperation(&OrvelSoundManager::playSignOff) << "aim_doorslam.wav" << presence << messages;
        QTest::newRow("buddy offline") << PlayOperation(&OrvelSoundManager::playBuddyOffline) << "aim_doorslam.wav" << presence << messages;
        QTest::newRow("incoming") << PlayOperation(&OrvelSoundManager::playIncomingMessage) << "aim_imrcv.wav" << messages << presence;
        QTest::newRow("test") << PlayOperation(&OrvelSoundManager::playTest) << "aim_imrcv.wav" << messages << presence;
        QTest::newRow("outgoing") << PlayOperation(&OrvelSoundManager::playOutgoingMessage) << "aim_imsend.wav" << messages << presence;
        QTest::newRow("error") << PlayOperation(&OrvelSoundManager::playError) << "aim_newalert.wav" << messages << presence;
    }

    void playsEachSoundUnderItsOwnPreference()
    {
        QFETCH(PlayOperation, operation);
        QFETCH(QString, file);
        QFETCH(QString, key);
        QFETCH(QString, otherKey);

        // Absent preferences mean "on".
        operation();
        QCOMPARE(output->playedNames(), QStringList{file});

        // The user's switch counts at once: off silences the very next play,
        // back on restores it, and the other preference never matters.
        QSettings().setValue(key, false);
        OrvelSoundManager::setPreference(key, false);
        operation();
        QCOMPARE(output->plays().size(), 1);

        QSettings().setValue(otherKey, false);
        OrvelSoundManager::setPreference(otherKey, false);
        QSettings().setValue(key, true);
        OrvelSoundManager::setPreference(key, true);
        operation();
        QCOMPARE(output->playedNames(), (QStringList{file, file}));

        // What the store holds is what counts once reloaded (a restored backup).
        QSettings().setValue(key, false);
        OrvelSoundManager::reloadPreferences();
        operation();
        QCOMPARE(output->plays().size(), 2);
    }

    void aCopyDamagedBetweenPlaysIsWrittenAgain()
    {
        // Plays after the first skip reading the copy; one changed meanwhile
        // must still not be what plays.
        OrvelSoundManager::playIncomingMessage();
        const QString target = cacheDir() + QStringLiteral("/aim_imrcv.wav");
        {
            QFile damaged(target);
            QVERIFY(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
            damaged.write(QByteArray(1000, 'x'));
        }
        OrvelSoundManager::playIncomingMessage();
        QCOMPARE(output->plays().size(), 2);
        QCOMPARE(output->plays().last().contents, resourceBytes(QStringLiteral("aim_imrcv.wav")));
        QFile::remove(target);
        OrvelSoundManager::playIncomingMessage();
        QCOMPARE(output->plays().size(), 3);
        QCOMPARE(output->plays().last().contents, resourceBytes(QStringLiteral("aim_imrcv.wav")));
    }

    void playsAFreshCacheCopyOfTheResource()
    {
        // A damaged copy left from an earlier run must not be what plays.
        QVERIFY(QDir().mkpath(cacheDir()));
        const QString target = cacheDir() + QStringLiteral("/aim_imrcv.wav");
        {
            QFile stale(target);
            QVERIFY(stale.open(QIODevice::WriteOnly));
            stale.write(QByteArray(100000, 'x'));
        }

        OrvelSoundManager::playIncomingMessage();

        QCOMPARE(output->plays().size(), 1);
        QCOMPARE(output->plays().first().path, target);
        const QByteArray expected = resourceBytes(QStringLiteral("aim_imrcv.wav"));
        QVERIFY(!expected.isEmpty());
        QCOMPARE(output->plays().first().contents, expected);
    }

    void createsAMissingCacheDirectory()
    {
        QVERIFY(!QDir(cacheDir()).exists());
        OrvelSoundManager::playOutgoingMessage();
        QCOMPARE(output->playedNames(), QStringList{QStringLiteral("aim_imsend.wav")});
        QVERIFY(QFile::exists(cacheDir() + QStringLiteral("/aim_imsend.wav")));
    }

    void aNewSoundStartsAtOnceWhileAnotherIsStillPlaying()
    {
        // Asynchronous playback: nothing waits for the first sound, nothing is
        // queued or dropped, and the newest one is what plays.
        OrvelSoundManager::playIncomingMessage();
        OrvelSoundManager::playBuddyOffline();
        OrvelSoundManager::playIncomingMessage();
        QCOMPARE(output->playedNames(),
                 (QStringList{"aim_imrcv.wav", "aim_doorslam.wav", "aim_imrcv.wav"}));
        QCOMPARE(output->nowPlaying(), cacheDir() + QStringLiteral("/aim_imrcv.wav"));
        QCOMPARE(output->plays().last().contents, resourceBytes(QStringLiteral("aim_imrcv.wav")));
    }

    void failuresPlayNothingAndLogNothing_data()
    {
        QTest::addColumn<QString>("resource");
        QTest::addColumn<bool>("blockCopy");
        QTest::newRow("missing resource") << ":/no_such_sound.wav" << false;
        QTest::newRow("cache copy not writable") << ":/aim_imrcv.wav" << true;
    }

    void failuresPlayNothingAndLogNothing()
    {
        QFETCH(QString, resource);
        QFETCH(bool, blockCopy);
        // A folder where the copy should go makes the copy fail even for root.
        if (blockCopy)
            QVERIFY(QDir().mkpath(cacheDir() + QStringLiteral("/aim_imrcv.wav")));
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));

        OrvelSoundManager::play(resource, QStringLiteral("sounds/messages"));

        QVERIFY(output->plays().isEmpty());
    }

    void platformOutputWithoutAudioDeviceStaysQuiet()
    {
        // The test machine has no sound server; the real output must neither
        // fail nor put anything alarming in the log, however often it is asked.
        SoundOutput::install(nullptr);
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        OrvelSoundManager::playSignOn();
        OrvelSoundManager::playIncomingMessage();
        OrvelSoundManager::playOutgoingMessage();
        QTest::qWait(200);
        QVERIFY(QFile::exists(cacheDir() + QStringLiteral("/aim_imsend.wav")));
    }
};

ORVEL_TEST_MAIN(TestOrvelSoundManager)
#include "tst_orvelsoundmanager.moc"
