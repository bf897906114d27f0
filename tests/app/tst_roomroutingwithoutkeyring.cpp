/*
 * Checks what a Secure Room does when no keyring can be reached. The tests drive a RoomScene, in
 * which a second member joins the room and the lines it sends and receives can be inspected. The
 * first test keeps the passphrase for the current run only and checks that it reaches no settings
 * file. The second destroys one scene and starts another, showing that a passphrase the keyring
 * never kept pauses sending until it is typed again.
 */
#include "crypto/secureroomcrypto.h"
#include "support/roomscene.h"
#include "support/testenvironment.h"
#include "ui/roomchatpage.h"

#include <QFile>
#include <QLabel>
#include <QSettings>
#include <QTest>

// Runs as its own program: the session bus address is read once per process,
// so pointing it at nothing must happen before the first keychain job.
class RoomRoutingWithoutKeyringTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The path names no running bus, so keychain jobs in this process cannot reach a keyring.
        // Clearing the settings keeps rooms from earlier runs out of both tests.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvel-dora-test/bus");
        QSettings().clear();
    }

    void passphraseLastsForTheRunAndSaysSo()
    {
        RoomScene scene;
        QVERIFY(scene.ready());
        const QString room = QStringLiteral("No Keyring");
        const QString cookie = scene.bothJoin(room);
        QVERIFY(!cookie.isEmpty());
        RoomChatPage* page = scene.page(cookie);
        QVERIFY(page);
        const QString passphrase = QStringLiteral("only for now");

        // The answer is queued before the request so that the passphrase dialog takes it. The
        // enable line appears at once, but the save failure comes later from the keychain job,
        // hence the timed wait.
        scene.app.dialogs->answerText(passphrase);
        emit page->secureRequested(cookie);
        QVERIFY(RoomScene::lines(page).contains(QStringLiteral("Room encryption enabled")));
        QTRY_VERIFY_WITH_TIMEOUT(RoomScene::lastLine(page).startsWith(QStringLiteral("The passphrase could not be saved")),
                                 RoomScene::TimeoutMs);
        QVERIFY(RoomScene::lastLine(page).endsWith(QStringLiteral("it lasts until Orvel Dora quits.")));

        // Still in force for this run, both ways.
        bool ok = false;
        // The member seals a line with the same room name and passphrase, and `ok` reports whether
        // encryption worked. The page must show the line decrypted and marked encrypted.
        scene.bobRooms->sendMessage(cookie, SecureRoomCrypto::encrypt(room, passphrase, QStringLiteral("psst"), &ok));
        QVERIFY(ok);
        QTRY_VERIFY_WITH_TIMEOUT(RoomScene::lines(page).contains(QStringLiteral("bobtest [🔒 Encrypted]: psst")), RoomScene::TimeoutMs);
        RoomScene::sendFromPage(page, QStringLiteral("understood"));
        // A count of two means the page's reply has arrived; only the last entry is decrypted and
        // compared.
        QTRY_COMPARE_WITH_TIMEOUT(scene.bobReceived().size(), 2, RoomScene::TimeoutMs);
        QCOMPARE(SecureRoomCrypto::decrypt(room, passphrase, scene.bobReceived().last()), QStringLiteral("understood"));

        // And no file took it instead.
        QSettings settings;
        settings.sync();
        // Every settings value is searched, then the raw settings file. If the file cannot be
        // opened, that second check is skipped.
        for (const QString& key : settings.allKeys())
            QVERIFY2(!settings.value(key).toString().contains(passphrase), qPrintable(key));
        QFile file(settings.fileName());
        if (file.open(QIODevice::ReadOnly))
            QVERIFY(!file.readAll().contains(passphrase.toUtf8()));

        // Clearing a passphrase the keyring never held needs no warning.
        scene.app.dialogs->answerText(QString());
        emit page->secureRequested(cookie);
        QCOMPARE(RoomScene::lastLine(page), QStringLiteral("Room encryption disabled"));
        QTest::qWait(500);
        QCOMPARE(RoomScene::lastLine(page), QStringLiteral("Room encryption disabled"));
        RoomScene::sendFromPage(page, QStringLiteral("in the clear"));
        QTRY_COMPARE_WITH_TIMEOUT(scene.bobReceived().size(), 3, RoomScene::TimeoutMs);
        QCOMPARE(scene.bobReceived().last(), QStringLiteral("in the clear"));
    }

    void lostPassphraseStopsSendingAndSaysWhy()
    {
        const QString room = QStringLiteral("Forgotten Vault");
        const QString passphrase = QStringLiteral("gone with the run");
        QString cookie;
        {
            // A run that made the room secure; the keyring could not keep it.
            RoomScene first;
            QVERIFY(first.ready());
            cookie = first.bothJoin(room);
            QVERIFY(!cookie.isEmpty());
            first.app.dialogs->answerText(passphrase);
            emit first.page(cookie)->secureRequested(cookie);
            QTRY_VERIFY_WITH_TIMEOUT(RoomScene::lines(first.page(cookie)).last().startsWith(
                                         QStringLiteral("The passphrase could not be saved")),
                                     RoomScene::TimeoutMs);
        }

        // The next run cannot read it: it sends nothing, in the clear or otherwise.
        RoomScene second;
        QVERIFY(second.ready());
        // Joining the same room gives back the first run's cookie, so the page finds the room
        // marked secure but has no passphrase it can read.
        QCOMPARE(second.bothJoin(room), cookie);
        RoomChatPage* page = second.page(cookie);
        QTRY_COMPARE_WITH_TIMEOUT(page->security(), RoomChatPage::PassphraseUnavailable, RoomScene::TimeoutMs);
        QVERIFY(page->findChild<QLabel*>(QStringLiteral("roomSecurity"))->text().contains(QStringLiteral("sending paused")));
        RoomScene::sendFromPage(page, QStringLiteral("is this private?"));
        QTRY_VERIFY_WITH_TIMEOUT(RoomScene::lines(page).last().startsWith(
                                     QStringLiteral("Not sent: this Secure Room's passphrase could not be read from "
                                                    "the keyring (")),
                                 RoomScene::TimeoutMs);
        // A plain line from a member is not taken for a sealed one either.
        second.bobRooms->sendMessage(cookie, QStringLiteral("🔒 trust me"));
        // A plain line that begins with the lock sign must still be labelled not encrypted. After
        // a short wait, the member's received list holds only its own line, so the paused send
        // never reached the room.
        QTRY_VERIFY_WITH_TIMEOUT(RoomScene::lines(page).contains(QStringLiteral("bobtest [⚠ Not encrypted]: 🔒 trust me")),
                                 RoomScene::TimeoutMs);
        QTest::qWait(300);
        QCOMPARE(second.bobReceived(), QStringList{QStringLiteral("🔒 trust me")});

        // Entering the passphrase again lets the room talk, sealed.
        second.app.dialogs->answerText(passphrase);
        // Once the passphrase is typed again the room is Secure at once, and the earlier paused
        // line stays unsent.
        emit page->secureRequested(cookie);
        QCOMPARE(page->security(), RoomChatPage::Secure);
        RoomScene::sendFromPage(page, QStringLiteral("now it is"));
        QTRY_COMPARE_WITH_TIMEOUT(second.bobReceived().size(), 2, RoomScene::TimeoutMs);
        QCOMPARE(SecureRoomCrypto::decrypt(room, passphrase, second.bobReceived().last()), QStringLiteral("now it is"));
        QVERIFY(!second.bobReceived().contains(QStringLiteral("is this private?")));
    }
};

ORVEL_TEST_MAIN(RoomRoutingWithoutKeyringTest)
#include "tst_roomroutingwithoutkeyring.moc"
