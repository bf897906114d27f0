/*
 * Runs one signed-in session through the features that handle secrets, then searches every file
 * under the test's root folder for them. The features are a remembered login, an encrypted
 * conversation, a Secure Room, a password-protected export, the automatic backup and a diagnostics
 * export. Each helper appends to `secrets` the label and bytes that must not be found, and
 * findSecrets checks each file against the raw, hex and Base64 forms built by encodings. The
 * helpers run in order inside one test, because the later steps need the online session that
 * signInRemembered starts. signOutAndClose destroys the fixture before the search.
 */
#include "app/automaticbackup.h"
#include "app/conversationrouting.h"
#include "crypto/encryptionmanager.h"
#include "crypto/secureroomcrypto.h"
#include "oscar/chatroomclient.h"
#include "oscar/oscarclient.h"
#include "storage/portablebackup.h"
#include "storage/secretstore.h"
#include "support/appgraphfixture.h"
#include "support/encryptionmanagertestaccess.h"
#include "support/fakeoscarchat.h"
#include "support/roomscene.h"
#include "support/testenvironment.h"
#include "ui/buddylistwindow.h"
#include "ui/chatwindow.h"
#include "ui/loginwindow.h"
#include "ui/mainwindow.h"
#include "ui/roomchatpage.h"
#include "ui/roomspage.h"
#include "ui/settingspage.h"

#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <optional>

namespace {
constexpr int TimeoutMs = AppGraphFixture::TimeoutMs;
const QString Bob = QStringLiteral("bobtest");
const QString RoomName = QStringLiteral("Vault Talk");
// Long, distinctive values: a match anywhere cannot be a coincidence.
const QString LoginPassword = QStringLiteral("LoginSentinel-7Qx2-pass-Kw9");
const QString RoomPassphrase = QStringLiteral("RoomSentinel shared words 4Vb8");
const QString BackupPassword = QStringLiteral("BackupSentinel-Zp3m-secret-Hd6");

// One value to search for, with the label that a finding prints.
struct Secret
{
    QString label;
    QByteArray bytes;
};

// Base64 of `bytes` as it would appear anywhere inside a longer Base64 text:
// for each of the three alignments, the characters that depend on `bytes`
// alone.
QList<QByteArray> base64Forms(const QByteArray& bytes, QByteArray::Base64Options options)
{
    QList<QByteArray> forms;
    for (int lead = 0; lead < 3; ++lead) {
        // Prefixing `lead` zero bytes moves `bytes` to each position in a 3-byte group, with no
        // '=' padding. The first 4 characters also encode the zero bytes, so they are skipped. The
        // last 4 may mix with whatever follows, so they are dropped too. For a 32-byte key: lead 0
        // gives 43 characters and keeps 39, lead 1 gives 44 and keeps 36, lead 2 gives 46 and
        // keeps 38.
        const QByteArray encoded = (QByteArray(lead, '\0') + bytes).toBase64(options | QByteArray::OmitTrailingEquals);
        const int skip = lead == 0 ? 0 : 4;
        const QByteArray inner = encoded.mid(skip, encoded.size() - skip - 4);
        // A very short secret can therefore contribute no Base64 form at all, leaving only its raw
        // and hex forms.
        if (inner.size() >= 8)
            forms.append(inner);
    }
    return forms;
}

// Every way a secret could be written down by careless code.
QList<QByteArray> encodings(const QByteArray& bytes)
{
    // Up to nine forms: the raw bytes, lower- and upper-case hex, and up to three inner slices
    // each of standard and URL-safe Base64.
    QList<QByteArray> forms{bytes, bytes.toHex(), bytes.toHex().toUpper()};
    forms += base64Forms(bytes, QByteArray::Base64Encoding);
    forms += base64Forms(bytes, QByteArray::Base64UrlEncoding);
    return forms;
}

// "<file>: <secret label>" for every file under `root` holding a secret.
QStringList findSecrets(const QString& root, const QList<Secret>& secrets, int* filesSearched = nullptr)
{
    QStringList findings;
    int files = 0;
    // Hidden and system files are included and symbolic links are not followed. A file that cannot
    // be opened is reported as a finding, so it fails the test rather than going unsearched.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            findings.append(path + QStringLiteral(": unreadable"));
            continue;
        }
        ++files;
        const QByteArray contents = file.readAll();
        for (const Secret& secret : secrets) {
            for (const QByteArray& form : encodings(secret.bytes)) {
                // The first matching form is enough, so each secret is reported at most once per
                // file.
                if (contents.contains(form)) {
                    findings.append(QStringLiteral("%1: %2").arg(path, secret.label));
                    break;
                }
            }
        }
    }
    // Only files that could be opened are counted.
    if (filesSearched)
        *filesSearched = files;
    return findings;
}

bool keyringIsPrivate()
{
    // init skips every test when the test command has not set this variable.
    return qEnvironmentVariableIsSet("ORVEL_PRIVATE_KEYRING");
}

// What the keyring holds under a key, read by a store of its own.
std::optional<QString> stored(const QString& key)
{
    // A separate SecretStore does the read. On a timeout, or when the signal's third argument
    // reports failure, the result is nullopt; otherwise the second argument is the value.
    SecretStore store;
    QSignalSpy read(&store, &SecretStore::secretRead);
    store.readSecret(key);
    if (!read.wait(TimeoutMs) || !read.first().at(2).toBool())
        return std::nullopt;
    return read.first().at(1).toString();
}

QPushButton* buttonWithText(QWidget* parent, const QString& text)
{
    // Searches all descendants and returns the first button whose text matches exactly, or
    // nullptr.
    for (QPushButton* candidate : parent->findChildren<QPushButton*>())
        if (candidate->text() == text)
            return candidate;
    return nullptr;
}
} // namespace

class TestSecretsAtRest : public QObject
{
    Q_OBJECT

    std::unique_ptr<AppGraphFixture> app;
    FakeOscarChatRooms* serverRooms = nullptr;
    AppGraphFixture::Peer* bob = nullptr;
    // Filled by the step helpers, searched at the end of the test, and emptied in cleanup.
    QList<Secret> secrets;
    QStringList bobRead; // what Bob's encryption manager opened

    // The login window as the user fills it, with "Remember login" ticked.
    void signInRemembered()
    {
        LoginWindow* login = app->graph->loginWindow.get();
        login->findChild<QLineEdit*>(QStringLiteral("screenName"))->setText(app->screenName);
        login->findChild<QLineEdit*>(QStringLiteral("password"))->setText(LoginPassword);
        login->findChild<QLineEdit*>(QStringLiteral("host"))->setText(QStringLiteral("127.0.0.1"));
        login->findChild<QLineEdit*>(QStringLiteral("port"))->setText(QString::number(app->server.loginPort()));
        login->findChild<QCheckBox*>(QStringLiteral("remember"))->setChecked(true);
        login->findChild<QPushButton*>(QStringLiteral("signIn"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(app->graph->oscarClient->isOnline(), TimeoutMs);
        // The wait ends only when a separate store reads the password back, which shows that
        // "Remember login" put it in the keyring. The password and its roasted form both become
        // secrets.
        QTRY_COMPARE_WITH_TIMEOUT(stored(login->storedPasswordKey()), std::optional<QString>(LoginPassword),
                                  TimeoutMs);
        secrets.append({QStringLiteral("login password"), LoginPassword.toUtf8()});
        secrets.append({QStringLiteral("roasted login password"), OscarWire::roast(LoginPassword.toUtf8())});
    }

    // "◇" in the conversation with a second client, a message each way.
    void secureConversation()
    {
        bob = app->signOnPeer(Bob);
        QVERIFY(bob);
        EncryptionManager* bobEncryption = bob->encryption.get();
        // The peer's own encryption manager handles each incoming message, and only lines it
        // actually decrypted are recorded.
        connect(bob->client.get(), &OscarClient::messageReceived, bobEncryption,
                [this, bobEncryption](const QString& from, const QString& raw) {
                    QString plain;
                    bool decrypted = false;
                    if (bobEncryption->processIncoming(from, raw, plain, decrypted) && decrypted)
                        bobRead.append(plain);
                });
        QSignalSpy aliceReceived(app->graph->oscarClient.get(), &OscarClient::messageReceived);
        EncryptionManager* ours = app->graph->encryption.get();
        emit app->graph->mainWindow->buddyListPage->openChatRequested(Bob);
        ChatWindow* chat = ConversationRouting::find(app->state, Bob);
        QVERIFY(chat);
        emit chat->encryptionToggleRequested(Bob);
        // Toggling starts the key exchange, and both managers must reach Secure before anything is
        // sent.
        QTRY_VERIFY_WITH_TIMEOUT(ours->state(Bob) == PeerEncryptionState::Secure
                                     && bobEncryption->state(app->screenName) == PeerEncryptionState::Secure,
                                 TimeoutMs);
        chat->findChild<QPlainTextEdit*>(QStringLiteral("composerEdit"))->setPlainText(QStringLiteral("sealed hello"));
        chat->sendCurrentMessage();
        QTRY_VERIFY_WITH_TIMEOUT(bobRead.contains(QStringLiteral("sealed hello")), TimeoutMs);
        // Cleared so that only the reply can end the wait below.
        aliceReceived.clear();
        QVERIFY(bobEncryption->sendEncrypted(app->screenName, QStringLiteral("sealed reply"), QString()));
        QTRY_VERIFY_WITH_TIMEOUT(!aliceReceived.isEmpty(), TimeoutMs);

        // Both ends must hold the same 32-byte session key. That key becomes a secret, and so does
        // the file-transfer key derived for the peer with a fixed 8-byte argument.
        const QByteArray ourKey = EncryptionManagerTestAccess::sessionKey(*ours, Bob);
        const QByteArray theirKey = EncryptionManagerTestAccess::sessionKey(*bobEncryption, app->screenName);
        QCOMPARE(ourKey.size(), 32);
        QCOMPARE(theirKey, ourKey);
        secrets.append({QStringLiteral("conversation session key"), ourKey});
        const QByteArray transferKey = ours->deriveFileTransferKey(Bob, QByteArray(8, '\x5a'));
        QVERIFY(!transferKey.isEmpty());
        secrets.append({QStringLiteral("file-transfer key"), transferKey});
    }

    // A Secure Room: the passphrase typed into its dialog, a sealed line sent.
    void secureRoom()
    {
        // Cookies are recorded before the join, so the new room's cookie is the one missing from
        // this list. If several are new, the last one found wins. The wait ends once the fake
        // server also lists the user as a member.
        const QList<QString> before = app->state.roomPages.cookies();
        emit app->graph->mainWindow->roomsPage->joinRoomRequested(RoomName, false);
        QString cookie;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const QString& key : app->state.roomPages.cookies())
                    if (!before.contains(key))
                        cookie = key;
                return !cookie.isEmpty() && serverRooms->member(cookie, app->screenName);
            }(),
            TimeoutMs);
        RoomChatPage* page = app->state.roomPages.find(cookie);
        QVERIFY(page);
        // The answer is queued before the click so that the dialog opened by the Secure button
        // takes it. The keyring read below proves the passphrase was stored, and the derived room
        // key also becomes a secret.
        app->dialogs->answerText(RoomPassphrase);
        QPushButton* secure = buttonWithText(page, QStringLiteral("◇ Secure"));
        QVERIFY(secure);
        secure->click();
        RoomScene::sendFromPage(page, QStringLiteral("sealed room line"));
        QTRY_COMPARE_WITH_TIMEOUT(stored(SecretStore::roomPassphraseKey(cookie)), std::optional<QString>(RoomPassphrase),
                                  TimeoutMs);
        secrets.append({QStringLiteral("room passphrase"), RoomPassphrase.toUtf8()});
        secrets.append({QStringLiteral("room key"), SecureRoomCrypto::deriveKey(RoomName, RoomPassphrase)});
    }

    // A password-protected export of the settings, written where a user
    // would keep it.
    void backupExport()
    {
        QString error;
        // The blob is encrypted with the backup password, so only the password is a secret. The
        // blob is written to Documents, which lies inside the folder searched at the end.
        const QByteArray blob = PortableBackup::encrypt(PortableBackup::exportJson(), BackupPassword, &error);
        QVERIFY2(!blob.isEmpty(), qPrintable(error));
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        QVERIFY(QDir().mkpath(documents));
        QFile file(documents + QStringLiteral("/settings.ocb"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(blob), blob.size());
        secrets.append({QStringLiteral("backup password"), BackupPassword.toUtf8()});
    }

    // The automatic recovery backup, with its secret from the keyring.
    void automaticBackup()
    {
        // The program writes one of its own after every sign-on, off the GUI
        // thread; it is waited for so the count below is not a race.
        const QString folder = PortableBackup::automaticBackupDirectory();
        QTRY_VERIFY_WITH_TIMEOUT(!app->graph->automaticBackup->isRunning()
                                     && !QDir(folder).entryList(QDir::Files).isEmpty(),
                                 TimeoutMs);
        QStringList kept;
        bool done = false;
        QObject context;
        // The stack QObject is the callback's context. Polling `done` makes sure the callback has
        // run while `kept` and `done` are still in scope.
        PortableBackup::rotateAutomatic(app->graph->secrets.get(), app->screenName, &context,
                                        [&](const QStringList& paths) {
                                            kept = paths;
                                            done = true;
                                        });
        QTRY_VERIFY_WITH_TIMEOUT(done, TimeoutMs);
        // Two backups within one second share a name, so one or two are kept.
        QVERIFY(!kept.isEmpty());
        // The recovery secret is searched for both as text and as the bytes its hex text decodes
        // to.
        const auto recovery = app->graph->secrets->cachedSecret(SecretStore::recoveryBackupSecretKey());
        QVERIFY(recovery && !recovery->isEmpty());
        secrets.append({QStringLiteral("recovery secret"), recovery->toUtf8()});
        secrets.append({QStringLiteral("recovery secret bytes"), QByteArray::fromHex(recovery->toLatin1())});
    }

    // The diagnostics bundle, through the settings page as a user exports it.
    void diagnosticsExport()
    {
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        QVERIFY(QDir().mkpath(documents));
        const QString file = documents + QStringLiteral("/diagnostics.txt");
        // The file answer is queued before the request, and the file must exist as soon as the
        // signal returns.
        app->dialogs->answerFile(file);
        emit app->graph->mainWindow->settingsPage->exportDiagnosticsRequested();
        QVERIFY(QFile::exists(file));
    }

    void signOutAndClose()
    {
        emit app->graph->mainWindow->settingsPage->logoutRequested();
        QTRY_VERIFY_WITH_TIMEOUT(!app->graph->oscarClient->isOnline(), TimeoutMs);
        // Destroying the fixture and syncing the settings before the search means it sees what is
        // left on disk.
        app.reset();
        QSettings().sync();
    }

private slots:
    void init()
    {
        if (!keyringIsPrivate())
            QSKIP("needs the private keyring of the test command");
        app = std::make_unique<AppGraphFixture>();
        serverRooms = FakeOscarChatRooms::of(app->server);
        // The fake account gets the sentinel as its password, so the login form's password is
        // accepted.
        app->server.account(app->screenName)->password = LoginPassword;
        app->start();
    }

    void cleanup()
    {
        // Reset here too, for a test that failed before signOutAndClose ran.
        app.reset();
        bob = nullptr;
        secrets.clear();
        bobRead.clear();
    }

    void leavesNoSecretInAnyFile()
    {
        signInRemembered();
        secureConversation();
        secureRoom();
        backupExport();
        automaticBackup();
        diagnosticsExport();
        // A failed QVERIFY returns only from the helper it is in, so failures are checked here
        // before the test goes on.
        if (QTest::currentTestFailed())
            return;
        signOutAndClose();

        // Everything the program may write to: HOME, configuration, data,
        // cache and runtime folders all live under this one.
        const QString root = QFileInfo(TestEnvironment::home()).absolutePath();
        int searched = 0;
        const QStringList findings = findSecrets(root, secrets, &searched);
        QVERIFY2(findings.isEmpty(), qPrintable(findings.join(QLatin1Char('\n'))));
        // The session did leave files behind: settings, history, identity, backups.
        QVERIFY2(searched >= 4, qPrintable(QString::number(searched)));

        // The search would have seen a key written in any of its forms.
        const QString planted = root + QStringLiteral("/data/planted.json");
        // Each form of the session key is planted inside other text, one at a time, overwriting
        // the same file. Each must give exactly one finding: that file, under that label.
        const auto sessionKey = std::find_if(secrets.cbegin(), secrets.cend(), [](const Secret& secret) {
            return secret.label == QStringLiteral("conversation session key");
        });
        QVERIFY(sessionKey != secrets.cend());
        for (const QByteArray& form : encodings(sessionKey->bytes)) {
            QFile file(planted);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("{\"key\":\"xx" + form + "yy\"}");
            file.close();
            QCOMPARE(findSecrets(root, secrets).size(), 1);
        }
        QFile::remove(planted);
    }
};

ORVEL_TEST_MAIN(TestSecretsAtRest)
#include "tst_secretsatrest.moc"
