/*
 * Drives chat history, encrypted backup and diagnostics export through the whole application
 * graph. Each test gets a fresh fixture signed in to the fake server and a temporary folder. A
 * test presses settings-page buttons by their label and queues dialog answers from a script before
 * the press. The scripted dialogs record every question in order, so kind, title, text and initial
 * name are checked afterwards. QSettings is cleared in init, but the automatic backup folder is
 * wiped only by the test that needs an exact count. Work that runs off the GUI thread is awaited
 * with timed retries.
 */
#include "app/automaticbackup.h"
#include "app/diagnosticsreport.h"
#include "app/routing.h"
#include "oscar/oscarclient.h"
#include "storage/chathistory.h"
#include "storage/portablebackup.h"
#include "storage/secretstore.h"
#include "storage/updatechecker.h"
#include "support/appgraphfixture.h"
#include "support/roomscene.h"
#include "support/testenvironment.h"
#include "ui/mainwindow.h"
#include "ui/roomchatpage.h"
#include "ui/settingspage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>

namespace {

// One bound for every timed retry and spy wait below, and for the rotation's polling loop, taken
// from the fixture so they agree.
constexpr int kTimeoutMs = AppGraphFixture::TimeoutMs;

// Only whether the variable is set counts, not its value; tests that use the keyring skip when it
// is absent.
bool keyringIsPrivate()
{
    return qEnvironmentVariableIsSet("ORVEL_PRIVATE_KEYRING");
}

// An unreadable file yields a fixed marker rather than empty bytes, so a comparison with expected
// content fails visibly instead of matching an empty expectation.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// True only when the open succeeded and every byte was written; a short write counts as failure.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Builds one history line stamped with the current time; outgoing lines carry a fixed sender,
// incoming ones use the peer as sender.
ChatHistoryEntry entry(const QString& peer, const QString& text, bool outgoing)
{
    ChatHistoryEntry line;
    line.timestamp = QDateTime::currentDateTime();
    line.peer = peer;
    line.sender = outgoing ? QStringLiteral("Alice Example") : peer;
    line.text = text;
    line.outgoing = outgoing;
    return line;
}

// Keeps the texts in the order given, so a comparison checks both content and order.
QStringList texts(const QList<ChatHistoryEntry>& entries)
{
    QStringList result;
    for (const ChatHistoryEntry& line : entries)
        result << line.text;
    return result;
}

// Presses the settings page's button with that text, as the user does.
void press(SettingsPage* page, const QString& text)
{
    // Searches every descendant button of the page, clicks the first whose label matches exactly,
    // and stops there.
    for (QPushButton* button : page->findChildren<QPushButton*>()) {
        if (button->text() == text) {
            button->click();
            return;
        }
    }
    // Reached only when no label matched; the failure message names the label that was sought.
    QFAIL(qPrintable(QStringLiteral("no button %1").arg(text)));
}

// Matches files named after the account, a dash, anything, and the backup extension, sorted by
// name; a missing folder yields an empty list.
QStringList automaticBackups(const QString& account)
{
    QStringList names = QDir(PortableBackup::automaticBackupDirectory())
                            .entryList({account + QStringLiteral("-*.ocb")}, QDir::Files, QDir::Name);
    return names;
}

} // namespace

// History, backup and diagnostics through the whole program: the graph
// signed on to the fake server, the settings page's buttons pressed, the
// dialogs answered by the script, the files in a temporary folder.
class MaintenanceRoutingTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<AppGraphFixture> app;
    // Recreated in each init, so files written by one test never reach the next.
    std::unique_ptr<QTemporaryDir> dir;

    QString path(const QString& name) const { return dir->filePath(name); }
    // These dereference app, so a test that resets app must not call them afterwards.
    SettingsPage* settingsPage() const { return app->graph->mainWindow->settingsPage; }
    ScriptedDialogs* dialogs() const { return app->dialogs; }

    // Polls until no automatic backup is running, bounded by the shared timeout; tests call it
    // before resetting the graph or starting another backup.
    void waitForAutomaticBackup()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!app->graph->automaticBackup->isRunning(), kTimeoutMs);
    }

private slots:
    // Settings are cleared before the fixture is built, so the graph starts from defaults; a
    // failed sign-in stops the test before any button is pressed.
    void init()
    {
        QSettings().clear();
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        app = std::make_unique<AppGraphFixture>();
        app->start();
        QVERIFY(app->signIn());
    }

    void cleanup()
    {
        // The graph goes first, while the temporary folder it may have written into still exists.
        app.reset();
        dir.reset();
    }

    // Appends three lines, exports them, clears, then imports the exported file and reads each
    // peer back.
    void historyExportClearAndImportRoundTrip()
    {
        ChatHistory::append(entry(QStringLiteral("bobtest"), QStringLiteral("hello bob"), true));
        ChatHistory::append(entry(QStringLiteral("bobtest"), QStringLiteral("hi alice"), false));
        ChatHistory::append(entry(QStringLiteral("Carol K"), QStringLiteral("lunch?"), false));
        // Taken before any press as the reference the button's file must equal byte for byte.
        const QByteArray bundle = ChatHistory::exportAll();
        QVERIFY(!bundle.isEmpty());

        const QString file = path(QStringLiteral("history.jsonl"));
        // Answers are queued before the press; the save dialog the button opens consumes this one.
        dialogs()->answerFile(file);
        press(settingsPage(), QStringLiteral("Export History"));
        QCOMPARE(dialogs()->questions.last().kind, QStringLiteral("save"));
        QCOMPARE(dialogs()->questions.last().title, QStringLiteral("Export History"));
        QCOMPARE(dialogs()->questions.last().initial, QStringLiteral("orvelchat-history.jsonl"));
        QCOMPARE(dialogs()->questions.last().text, QStringLiteral("JSON Lines (*.jsonl)"));
        QCOMPARE(readFile(file), bundle);
        // After masking, the exported file's permissions must be read and write for the owner and
        // nothing else.
        QCOMPARE(QFileInfo(file).permissions() & 0x7077, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QCOMPARE(settingsPage()->actionStatus(),
                 QStringLiteral("History exported to %1").arg(QDir::toNativeSeparators(file)));

        // The queued yes is consumed by the clear confirmation; afterwards both a per-peer load
        // and the full export must be empty.
        dialogs()->answerConfirm(true);
        press(settingsPage(), QStringLiteral("Clear Conversation History"));
        QCOMPARE(dialogs()->questions.last().title, QStringLiteral("Clear History"));
        QCOMPARE(dialogs()->questions.last().text, QStringLiteral("Clear locally stored chat history?"));
        // A load with 0 as second argument returns all lines in these checks, as the two-line
        // comparison below shows.
        QVERIFY(ChatHistory::load(QStringLiteral("bobtest"), 0).isEmpty());
        QVERIFY(ChatHistory::exportAll().isEmpty());

        // Answering No keeps what is there.
        ChatHistory::append(entry(QStringLiteral("dave"), QStringLiteral("kept"), false));
        press(settingsPage(), QStringLiteral("Clear Conversation History"));
        QCOMPARE(texts(ChatHistory::load(QStringLiteral("dave"), 0)), QStringList{QStringLiteral("kept")});

        // The same file exported before the clear is imported, so what comes back can only come
        // from the file.
        dialogs()->answerFile(file);
        press(settingsPage(), QStringLiteral("Import History"));
        QCOMPARE(dialogs()->questions.last().kind, QStringLiteral("open"));
        QCOMPARE(dialogs()->questions.last().text, QStringLiteral("JSON Lines (*.jsonl);;All Files (*)"));
        // No warning marks a successful import; both lines of the first peer return in their
        // appended order.
        QCOMPARE(dialogs()->count(QStringLiteral("warning")), 0);
        QCOMPARE(texts(ChatHistory::load(QStringLiteral("bobtest"), 0)),
                 QStringList({QStringLiteral("hello bob"), QStringLiteral("hi alice")}));
        // The third peer was appended with an uppercase letter and a space, yet it is found under
        // the lowercase name with the space removed.
        QCOMPARE(texts(ChatHistory::load(QStringLiteral("carolk"), 0)), QStringList{QStringLiteral("lunch?")});
        QCOMPARE(settingsPage()->actionStatus(),
                 QStringLiteral("History imported from %1").arg(QDir::toNativeSeparators(file)));
    }

    // The empty-content row never creates the file, so the read fails; the other row writes a
    // bundle whose file header names a path that climbs out of its folder.
    void failedHistoryImportShowsTheReason_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: no such file
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing file") << QByteArray() << QStringLiteral("Could not read ");
        QTest::newRow("path in bundle") << QByteArray("#FILE ../elsewhere.jsonl\n{}\n")
                                        << QStringLiteral("Invalid history filename");
    }

    // The status is first set to an earlier success, so the final check shows that a failed import
    // replaces it rather than leaving it standing.
    void failedHistoryImportShowsTheReason()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        const QString file = path(QStringLiteral("import.jsonl"));
        // Empty content skips the write, so the dialog answers with a path that does not exist.
        if (!content.isEmpty())
            QVERIFY(writeFile(file, content));
        settingsPage()->setActionStatus(QStringLiteral("History imported from earlier.jsonl"));
        dialogs()->answerFile(file);
        press(settingsPage(), QStringLiteral("Import History"));
        QCOMPARE(dialogs()->count(QStringLiteral("warning")), 1);
        QCOMPARE(dialogs()->questions.last().title, QStringLiteral("Import History"));
        // Only the start of the warning is fixed; for the read failure the path follows the
        // reason.
        QVERIFY2(dialogs()->questions.last().text.startsWith(reason), qPrintable(dialogs()->questions.last().text));
        QCOMPARE(settingsPage()->actionStatus(), QStringLiteral("History not imported"));
    }

    // Whatever is exported, a file that cannot be written is reported and no
    // success is claimed, not even an earlier one.
    void exportToUnwritablePathWarnsInsteadOfClaimingSuccess_data()
    {
        // Each of the three exports gets two rows: a file inside a folder that was never made, and
        // the temporary folder itself given as the target file.
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("warningTitle");
        QTest::addColumn<QString>("failedStatus");
        QTest::addColumn<bool>("folderItself");
        // Adds both rows for one export kind; the rows differ only in the last column.
        const auto rows = [](const char* kind, const QString& button, const QString& title, const QString& status) {
            QTest::addRow("%s, missing folder", kind) << button << title << status << false;
            QTest::addRow("%s, a folder", kind) << button << title << status << true;
        };
        rows("history", QStringLiteral("Export History"), QStringLiteral("Export History"),
             QStringLiteral("History not exported"));
        rows("backup", QStringLiteral("Export Encrypted Backup"), QStringLiteral("Backup"),
             QStringLiteral("Backup not exported"));
        rows("diagnostics", QStringLiteral("Export Diagnostics Bundle"), QStringLiteral("Export Diagnostics"),
             QStringLiteral("Diagnostics not exported"));
    }

    void exportToUnwritablePathWarnsInsteadOfClaimingSuccess()
    {
        QFETCH(QString, button);
        QFETCH(QString, warningTitle);
        QFETCH(QString, failedStatus);
        QFETCH(bool, folderItself);
        // Gives the history export a line to write, so its failure comes from the path rather than
        // from having nothing to export.
        ChatHistory::append(entry(QStringLiteral("bobtest"), QStringLiteral("hello"), true));
        // Either a file under a folder that does not exist, or an existing directory passed where
        // a file is expected.
        const QString target = folderItself ? dir->path() : path(QStringLiteral("no such folder/out.file"));
        const QString earlier = QStringLiteral("History exported to earlier.jsonl");
        settingsPage()->setActionStatus(earlier);

        // Its length passes the eight-character minimum checked in the next test, so the backup
        // goes on to ask for a file.
        dialogs()->answerText(QStringLiteral("long enough password")); // asked by the backup only
        dialogs()->answerFile(target);
        press(settingsPage(), button);

        // Whichever export ran, exactly one save dialog and exactly one warning were shown.
        QCOMPARE(dialogs()->count(QStringLiteral("save")), 1);
        QCOMPARE(dialogs()->count(QStringLiteral("warning")), 1);
        const ScriptedDialogs::Question shown = dialogs()->questions.last();
        QCOMPARE(shown.title, warningTitle);
        // The warning opens with the path in native separators and a newline, and something must
        // follow that newline as the reason.
        QVERIFY2(shown.text.startsWith(QStringLiteral("Could not write %1:\n").arg(QDir::toNativeSeparators(target))),
                 qPrintable(shown.text));
        QVERIFY2(shown.text.section(QLatin1Char('\n'), 1).size() > 0, "the reason is missing");
        QCOMPARE(settingsPage()->actionStatus(), failedStatus);
        // A failed write into a missing folder must leave no file behind; in the folder row the
        // path exists anyway, so the check is skipped.
        if (!folderItself)
            QVERIFY(!QFileInfo::exists(target));
    }

    void shortBackupPasswordIsRefusedBeforeAnyFileDialog()
    {
        // Seven characters is one short of the minimum: exactly two questions follow, no save
        // dialog, and no file, even though a file answer was queued.
        dialogs()->answerText(QStringLiteral("seven77"));
        dialogs()->answerFile(path(QStringLiteral("never.ocb")));
        press(settingsPage(), QStringLiteral("Export Encrypted Backup"));

        QCOMPARE(dialogs()->questions.size(), 2);
        const ScriptedDialogs::Question asked = dialogs()->questions.at(0);
        QCOMPARE(asked.kind, QStringLiteral("text"));
        QCOMPARE(asked.title, QStringLiteral("Encrypted Backup"));
        QCOMPARE(asked.text, QStringLiteral("Backup password (8+ characters):"));
        QCOMPARE(asked.echo, QLineEdit::Password);
        QCOMPARE(dialogs()->questions.at(1).kind, QStringLiteral("warning"));
        QCOMPARE(dialogs()->questions.at(1).title, QStringLiteral("Backup"));
        QCOMPARE(dialogs()->questions.at(1).text, QStringLiteral("Password must be at least 8 characters"));
        QCOMPARE(dialogs()->count(QStringLiteral("save")), 0);
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("never.ocb"))));
    }

    // Sets four settings, exports, changes three of them, then imports with a wrong password, with
    // the right one, and once more to see the unchanged report.
    void backupExportAndImportRestoreSettings()
    {
        const QString password = QStringLiteral("eight888");
        const QString file = path(QStringLiteral("mine.ocb"));
        {
            QSettings settings;
            settings.setValue(QStringLiteral("appearance/classicAim"), true);
            settings.setValue(QStringLiteral("sounds/messages"), false);
            settings.setValue(QStringLiteral("server/host"), QStringLiteral("oscar.example.net"));
            // Set only so the export can be shown to leave this key out.
            settings.setValue(UpdateChecker::baseUrlKey(), QStringLiteral("https://updates.example.net/"));
        }
        dialogs()->answerText(password);
        dialogs()->answerFile(file);
        press(settingsPage(), QStringLiteral("Export Encrypted Backup"));
        QCOMPARE(dialogs()->count(QStringLiteral("warning")), 0);
        const ScriptedDialogs::Question saved = dialogs()->questions.last();
        QCOMPARE(saved.title, QStringLiteral("Export Backup"));
        QCOMPARE(saved.initial, QStringLiteral("orvelchat.ocb"));
        QCOMPARE(saved.text, QStringLiteral("Orvel Dora Backup (*.ocb)"));
        QCOMPARE(settingsPage()->actionStatus(),
                 QStringLiteral("Backup exported to %1").arg(QDir::toNativeSeparators(file)));
        const QByteArray blob = readFile(file);
        // The file opens with a fixed plain prefix; the rest is decrypted with the same password
        // and parsed as JSON whose settings object is inspected.
        QVERIFY(blob.startsWith("OCBACKUP1|"));
        const QJsonObject exported =
            QJsonDocument::fromJson(PortableBackup::decrypt(blob, password, nullptr)).object().value("settings").toObject();
        QCOMPARE(exported.value(QStringLiteral("server/host")).toString(), QStringLiteral("oscar.example.net"));
        // Where this machine looks for updates does not travel.
        QVERIFY(!exported.contains(UpdateChecker::baseUrlKey()));

        {
            // Every exported value that is checked later now differs, so a restore shows as a
            // change.
            QSettings settings;
            settings.setValue(QStringLiteral("appearance/classicAim"), false);
            settings.setValue(QStringLiteral("sounds/messages"), true);
            settings.setValue(QStringLiteral("server/host"), QStringLiteral("changed.example.net"));
        }

        // A wrong password first: the reason, nothing restored.
        dialogs()->answerFile(file);
        dialogs()->answerText(QStringLiteral("not the password"));
        press(settingsPage(), QStringLiteral("Import Encrypted Backup"));
        // The key is derived off the GUI thread: the page says so meanwhile.
        QCOMPARE(settingsPage()->actionStatus(),
                 QStringLiteral("Importing the backup from %1…").arg(QDir::toNativeSeparators(file)));
        // The warning comes only after the background work ends, so it is awaited with a timed
        // retry rather than checked at once.
        QTRY_COMPARE_WITH_TIMEOUT(dialogs()->questions.last().kind, QStringLiteral("warning"), kTimeoutMs);
        QCOMPARE(dialogs()->questions.last().text, QStringLiteral("Wrong password or backup authentication failed"));
        // Nothing was restored: the host still holds its changed value.
        QCOMPARE(QSettings().value(QStringLiteral("server/host")).toString(), QStringLiteral("changed.example.net"));
        QCOMPARE(settingsPage()->actionStatus(), QStringLiteral("Backup not imported"));

        // Cleared so the next three questions are counted from zero: file dialog, password prompt,
        // information report.
        dialogs()->questions.clear();
        dialogs()->answerFile(file);
        dialogs()->answerText(password);
        press(settingsPage(), QStringLiteral("Import Encrypted Backup"));
        QTRY_COMPARE_WITH_TIMEOUT(dialogs()->questions.size(), 3, kTimeoutMs);
        QCOMPARE(dialogs()->questions.at(0).title, QStringLiteral("Import Backup"));
        QCOMPARE(dialogs()->questions.at(0).text, QStringLiteral("Orvel Dora Backup (*.ocb)"));
        QCOMPARE(dialogs()->questions.at(1).text, QStringLiteral("Backup password:"));
        QCOMPARE(dialogs()->questions.at(1).echo, QLineEdit::Password);
        QCOMPARE(dialogs()->questions.at(2).kind, QStringLiteral("information"));
        QCOMPARE(dialogs()->questions.at(2).title, QStringLiteral("Backup"));
        // The report says what came back and what this machine kept.
        const QString report = dialogs()->questions.at(2).text;
        // Four values were set; the update key never travelled and the host is kept, so two
        // settings are restored.
        QVERIFY2(report.startsWith(QStringLiteral("Backup imported. Restart Orvel Dora to apply all settings.\n\n"
                                                  "Settings restored: 2\n\n")),
                 qPrintable(report));
        QVERIFY2(report.contains(QStringLiteral("Kept as they are here:\n")), qPrintable(report));
        // Splitting on newlines requires the host key to stand on a line of its own in the kept
        // list.
        QVERIFY2(report.split(QLatin1Char('\n')).contains(QStringLiteral("server/host")), qPrintable(report));
        QSettings settings;
        QCOMPARE(settings.value(QStringLiteral("appearance/classicAim")).toBool(), true);
        QCOMPARE(settings.value(QStringLiteral("sounds/messages")).toBool(), false);
        // Where to sign in is never taken from a backup.
        QCOMPARE(settings.value(QStringLiteral("server/host")).toString(), QStringLiteral("changed.example.net"));

        // The same backup again changes nothing, and says so rather than asking for a restart.
        dialogs()->questions.clear();
        dialogs()->answerFile(file);
        dialogs()->answerText(password);
        press(settingsPage(), QStringLiteral("Import Encrypted Backup"));
        QTRY_COMPARE_WITH_TIMEOUT(dialogs()->questions.size(), 3, kTimeoutMs);
        // Every setting already matches the backup, so the report opens with the nothing-changed
        // sentence instead of the restart request.
        const QString again = dialogs()->questions.at(2).text;
        QVERIFY2(again.startsWith(QStringLiteral("Backup imported. Every setting here already matched it: nothing "
                                                 "changed.\n\n")),
                 qPrintable(again));
    }

    void backupImportOfSomethingElseShowsTheReason()
    {
        // Plain text under a backup extension is rejected with its own reason rather than the
        // wrong-password message.
        const QString file = path(QStringLiteral("notes.ocb"));
        QVERIFY(writeFile(file, "just some text"));
        dialogs()->answerFile(file);
        dialogs()->answerText(QStringLiteral("whatever1"));
        press(settingsPage(), QStringLiteral("Import Encrypted Backup"));
        QTRY_COMPARE_WITH_TIMEOUT(dialogs()->questions.last().kind, QStringLiteral("warning"), kTimeoutMs);
        QCOMPARE(dialogs()->questions.last().text, QStringLiteral("Not an encrypted Orvel Dora backup"));
    }

    // The same test runs with automatic backup left at its default and with the setting stored as
    // false.
    void automaticBackupAfterSignOnRunsOffTheGuiThread_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::newRow("on by default") << true;
        QTest::newRow("turned off") << false;
    }

    void automaticBackupAfterSignOnRunsOffTheGuiThread()
    {
        QFETCH(bool, enabled);
        if (!keyringIsPrivate())
            QSKIP("needs the private keyring of the test command");
        // A fresh graph, signed off, with the rotation watched.
        waitForAutomaticBackup();
        // Any backup started by the sign-in in init has finished before its graph is destroyed.
        app.reset();
        // Wiping the folder and settings makes the count of exactly one file below exact.
        QDir(PortableBackup::automaticBackupDirectory()).removeRecursively();
        QSettings().clear();
        if (!enabled)
            QSettings().setValue(QStringLiteral("backup/automatic"), false);
        app = std::make_unique<AppGraphFixture>();
        app->start();

        // The rotation waits until the GUI thread has run a timer while it
        // was under way: on the GUI thread itself it never would. Shared, as
        // the worker may outlive this function when a check fails.
        struct Watch
        {
            // Set by the worker when rotation begins; timer ticks before this do not count.
            std::atomic<bool> rotating = false;
            // Set by a GUI timer tick seen during rotation; it releases the worker's wait.
            std::atomic<bool> guiRan = false;
            // The thread the rotation ran on, compared with the test's thread afterwards.
            std::atomic<QThread*> thread = nullptr;
        };
        auto watch = std::make_shared<Watch>();
        app->graph->automaticBackup->setRotation([watch](const QString& account, const QString& secret) {
            watch->thread = QThread::currentThread();
            watch->rotating = true;
            // Polls in 5 ms steps up to the shared timeout; were the rotation on the GUI thread,
            // no tick could run, guiRan would stay false and the check after the finish fails.
            for (int waited = 0; !watch->guiRan && waited < kTimeoutMs; waited += 5)
                QThread::msleep(5);
            // After the wait the real rotation runs, so a backup file is still written.
            return PortableBackup::rotateAutomatic(account, secret);
        });
        // Ticks every 5 ms on the GUI thread; only ticks that fall during rotation set guiRan.
        QTimer beat;
        QObject::connect(&beat, &QTimer::timeout, &beat, [watch] {
            if (watch->rotating)
                watch->guiRan = true;
        });
        beat.start(5);
        // Set up before sign-in so a backup finishing during sign-in is not missed.
        QSignalSpy finished(app->graph->automaticBackup.get(), &AutomaticBackup::finished);
        QVERIFY(app->signIn());

        // With backups off, sign-in starts nothing: 200 ms later there is still no finish and no
        // file.
        if (!enabled) {
            QVERIFY(!app->graph->automaticBackup->isRunning());
            QTest::qWait(200);
            QCOMPARE(finished.count(), 0);
            QVERIFY(automaticBackups(QStringLiteral("aliceexample")).isEmpty());
            return;
        }
        QVERIFY(finished.wait(kTimeoutMs));
        QVERIFY(watch->guiRan);
        QVERIFY(watch->thread.load() != nullptr);
        QVERIFY(watch->thread.load() != QThread::currentThread());
        // The first signal argument is the screen name as signed in, while files are named by the
        // lowercase form without spaces; the second argument lists the files kept, one after a
        // first run.
        QCOMPARE(finished.at(0).at(0).toString(), app->screenName);
        const QStringList kept = finished.at(0).at(1).toStringList();
        QCOMPARE(kept.size(), 1);
        QCOMPARE(automaticBackups(QStringLiteral("aliceexample")).size(), 1);

        // Encrypted with the recovery secret the keyring holds, never the
        // settings file.
        const std::optional<QString> secret = app->graph->secrets->cachedSecret(SecretStore::recoveryBackupSecretKey());
        // The secret comes from the keyring cache and must be 64 characters long.
        QVERIFY(secret && secret->size() == 64);
        // The single kept file decrypts with that secret into JSON holding a settings object.
        const QByteArray json = PortableBackup::decrypt(readFile(kept.first()), *secret, nullptr);
        QVERIFY(QJsonDocument::fromJson(json).object().value("settings").isObject());
        // Every stored setting is compared as text with the secret, so a copy under any key would
        // be caught.
        for (const QString& key : QSettings().allKeys())
            QVERIFY2(QSettings().value(key).toString() != *secret, qPrintable(key));

        // A reconnect the same day makes no second one: five are kept, and a
        // connection that comes and goes must not push the older ones out.
        QSettings().setValue(QStringLiteral("preferences/reconnectDelay"), 1);
        QSignalSpy connected(app->graph->oscarClient.get(), &OscarClient::connected);
        // Dropping every connection makes the client reconnect and emit connected again.
        app->server.closeAllConnections();
        QVERIFY(connected.wait(kTimeoutMs));
        // Leaves time for a second backup to start if the reconnect triggered one; still one run
        // and one file.
        QTest::qWait(300);
        QVERIFY(!app->graph->automaticBackup->isRunning());
        QCOMPARE(finished.count(), 1);
        QCOMPARE(automaticBackups(QStringLiteral("aliceexample")).size(), 1);
    }

    // The automatic backups are listed with their dates, and one is restored
    // with the recovery secret from the keyring: no password is asked.
    void automaticBackupsAreListedAndRestoredFromTheKeyring()
    {
        if (!keyringIsPrivate())
            QSKIP("needs the private keyring of the test command");
        waitForAutomaticBackup();
        // Rows are found by object name, and hidden ones are skipped, so only rows the page shows
        // are counted.
        auto shownRows = [this] {
            QList<QWidget*> rows;
            for (QWidget* row : settingsPage()->findChildren<QWidget*>(QStringLiteral("automaticBackup")))
                if (!row->isHidden())
                    rows << row;
            return rows;
        };
        // The backup made after the sign-in in init appears as the only row.
        QTRY_COMPARE_WITH_TIMEOUT(shownRows().size(), 1, kTimeoutMs);
        // A second backup, holding a value to restore, comes first in the list.
        QSettings().setValue(QStringLiteral("sounds/messages"), true);
        QTest::qWait(1100); // backups are named by the second they were made in
        // Started directly rather than by sign-on; start must report that it began a run.
        QVERIFY(app->graph->automaticBackup->start(app->screenName));
        waitForAutomaticBackup();
        QTRY_COMPARE_WITH_TIMEOUT(shownRows().size(), 2, kTimeoutMs);
        // The newer backup is listed first; its path is read from a row property and later used to
        // damage the file.
        const QString backup = shownRows().first()->property("path").toString();
        QVERIFY(QFileInfo(backup).isFile());
        // Once backups are listed, the empty-list label is hidden.
        QVERIFY(settingsPage()->findChild<QLabel*>(QStringLiteral("noAutomaticBackups"))->isHidden());

        // Changed after the backup was made, then restored from it.
        QSettings().setValue(QStringLiteral("sounds/messages"), false);
        dialogs()->answerConfirm(true);
        // The count before the click locates the confirmation question at that index.
        const qsizetype asked = dialogs()->questions.size();
        shownRows().first()->findChild<QPushButton*>(QStringLiteral("restoreBackup"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(dialogs()->count(QStringLiteral("information")) == 1, kTimeoutMs);
        // Zero text questions shows no password prompt came between the confirmation and the
        // report.
        QCOMPARE(dialogs()->count(QStringLiteral("text")), 0);
        QCOMPARE(dialogs()->questions.at(asked).kind, QStringLiteral("confirm"));
        QCOMPARE(dialogs()->questions.at(asked).title, QStringLiteral("Restore Backup"));
        QVERIFY(dialogs()->questions.last().text.contains(QStringLiteral("Settings restored: ")));
        // The value stored before this backup was made is back.
        QCOMPARE(QSettings().value(QStringLiteral("sounds/messages")).toBool(), true);

        // Declined: nothing is read.
        QSettings().setValue(QStringLiteral("sounds/messages"), false);
        dialogs()->answerConfirm(false);
        shownRows().first()->findChild<QPushButton*>(QStringLiteral("restoreBackup"))->click();
        // A declined restore shows nothing, so a fixed wait precedes the check that the value is
        // unchanged.
        QTest::qWait(200);
        QCOMPARE(QSettings().value(QStringLiteral("sounds/messages")).toBool(), false);

        // A damaged backup says so and changes nothing.
        QFile damaged(backup);
        QVERIFY(damaged.open(QIODevice::ReadWrite));
        // Six bytes at the midpoint are overwritten; the restore must then warn and leave the
        // setting as it was.
        damaged.seek(damaged.size() / 2);
        damaged.write("damage");
        damaged.close();
        dialogs()->answerConfirm(true);
        shownRows().first()->findChild<QPushButton*>(QStringLiteral("restoreBackup"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(dialogs()->count(QStringLiteral("warning")) == 1, kTimeoutMs);
        QCOMPARE(settingsPage()->actionStatus(), QStringLiteral("Backup not restored"));
        QCOMPARE(QSettings().value(QStringLiteral("sounds/messages")).toBool(), false);
    }

    void diagnosticLinesKeepOnlySafeShapes_data()
    {
        // Lines on the allowed shapes pass whole, a listed secret inside a stage is replaced,
        // other bodies are withheld after time and category, and a line that is not a log line
        // yields an empty string.
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("exported");
        const QString at = QStringLiteral("2026-12-13 07:00:00.123  ");
        QTest::newRow("wire line") << at + "[RX]  SNAC family=0x0004 subtype=0x0007 bytes=120"
                                   << at + "[RX]  SNAC family=0x0004 subtype=0x0007 bytes=120";
        QTest::newRow("wire line with its name")
            << at + "[RX]  SNAC family=0x0004 subtype=0x0007 bytes=120 (ICBM: incoming message)"
            << at + "[RX]  SNAC family=0x0004 subtype=0x0007 bytes=120 (ICBM: incoming message)";
        // Free words in the parentheses withhold the whole body, not just the words.
        QTest::newRow("wire line with words of its own")
            << at + "[RX]  SNAC family=0x0004 subtype=0x0007 bytes=120 (hello bob, the code is 4711)"
            << at + "[RX]  (withheld)";
        // The name kept in the earlier row is paired here with another subtype, so it no longer
        // passes.
        QTest::newRow("wire line with another SNAC's name")
            << at + "[TX]  SNAC family=0x0004 subtype=0x0006 bytes=9 (ICBM: incoming message)"
            << at + "[TX]  (withheld)";
        QTest::newRow("wire dump") << at + "[TX]  hello bob, the code is 4711"
                                   << at + "[TX]  (withheld)";
        // The secrets list passed below holds this word; only it is replaced and the rest of the
        // stage line is kept.
        QTest::newRow("secret in a stage") << at + "[STAGE]  LOGIN: using pass s3cret-word now"
                                           << at + "[STAGE]  LOGIN: using pass (redacted) now";
        QTest::newRow("message frame") << at + "[ERROR]  could not open [[OCENC2|abc|def]]"
                                       << at + "[ERROR]  (withheld)";
        // An embedded newline is enough to withhold the body.
        QTest::newRow("two lines in one") << at + "[SESSION]  first\nsecond" << at + "[SESSION]  (withheld)";
        QTest::newRow("unknown category") << at + "[CHAT]  what was said" << at + "[CHAT]  (withheld)";
        // Without the time and category prefix nothing is kept, not even the category.
        QTest::newRow("not a log line") << QStringLiteral("what was said") << QString();
        QTest::newRow("ordinary stage") << at + "[STAGE]  ONLINE: native OSCAR session established"
                                        << at + "[STAGE]  ONLINE: native OSCAR session established";
    }

    void diagnosticLinesKeepOnlySafeShapes()
    {
        QFETCH(QString, line);
        QFETCH(QString, exported);
        // The first list item is the word the stage row expects to see redacted.
        QCOMPARE(DiagnosticsReport::safeLogLine(line, {QStringLiteral("s3cret-word"), QString()}), exported);
    }

    // After a session that handled every kind of secret: a password, a
    // secure room's passphrase, messages in a room and to a person.
    void diagnosticsCarryNoSecretAndNoMessageText()
    {
        // The room scene brings its own graph and peers.
        waitForAutomaticBackup();
        // The init fixture is dropped for the scene's own graph, so settingsPage() and dialogs()
        // must not be called below.
        app.reset();
        RoomScene scene;
        QVERIFY(scene.ready());
        AppGraphFixture& alice = scene.app;
        // Joining yields the room cookie that keys both its page and its passphrase in the secret
        // cache.
        const QString cookie = scene.aliceJoins(QStringLiteral("Quiet Corner"));
        QVERIFY(!cookie.isEmpty());
        const QString passphrase = QStringLiteral("purple elephant dances");
        // Queued before the secure request, whose text prompt consumes it.
        alice.dialogs->answerText(passphrase);
        emit scene.page(cookie)->secureRequested(cookie);
        // Waits until the passphrase is in the secret cache, showing the secure setup accepted it.
        QTRY_VERIFY_WITH_TIMEOUT(alice.graph->secrets->cachedSecret(SecretStore::roomPassphraseKey(cookie)).has_value(),
                                 kTimeoutMs);
        const QString roomText = QStringLiteral("the vault opens at nine");
        RoomScene::sendFromPage(scene.page(cookie), roomText);
        const QString imText = QStringLiteral("my locker code is 31337");
        alice.graph->oscarClient->sendMessage(QStringLiteral("bobtest"), imText);
        // A server acknowledgement in the client's stage shows the message went out before the
        // export.
        QTRY_VERIFY_WITH_TIMEOUT(alice.graph->oscarClient->stage().startsWith(QStringLiteral("IM: server ACK")),
                                 kTimeoutMs);
        // Lines a careless change could one day write.
        OscarClient* client = alice.graph->oscarClient.get();
        // Each logged line carries message text, the password, the passphrase or room text, so the
        // export has something to filter.
        client->logEvent(QStringLiteral("RX"), QStringLiteral("ICBM from bobtest: %1").arg(imText));
        client->logEvent(QStringLiteral("STAGE"), QStringLiteral("LOGIN: password %1").arg(alice.password));
        client->logEvent(QStringLiteral("STAGE"), QStringLiteral("ROOM: passphrase %1").arg(passphrase));
        client->logEvent(QStringLiteral("ERROR"), QStringLiteral("undecryptable [[OCROOM1|%1]]").arg(roomText));

        const QString file = path(QStringLiteral("diagnostics.txt"));
        alice.dialogs->answerFile(file);
        press(alice.graph->mainWindow->settingsPage, QStringLiteral("Export Diagnostics Bundle"));
        const ScriptedDialogs::Question asked = alice.dialogs->questions.last();
        QCOMPARE(asked.title, QStringLiteral("Export Diagnostics"));
        QCOMPARE(asked.initial, QStringLiteral("orvelchat-diagnostics.txt"));
        QCOMPARE(asked.text, QStringLiteral("Text (*.txt)"));
        QCOMPARE(alice.graph->mainWindow->settingsPage->actionStatus(),
                 QStringLiteral("Diagnostics exported to %1").arg(QDir::toNativeSeparators(file)));
        // After masking, the diagnostics file must likewise be read and write for its owner only.
        QCOMPARE(QFileInfo(file).permissions() & 0x7077, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

        const QString text = QString::fromUtf8(readFile(file));
        const QStringList lines = text.split(QLatin1Char('\n'));
        // The header is five lines in fixed order and then a blank line; the server line ends with
        // the fake server's login port.
        QCOMPARE(lines.at(0), QStringLiteral("Orvel Dora 0.13.5"));
        QCOMPARE(lines.at(1), QStringLiteral("Screen Name: Alice Example"));
        QCOMPARE(lines.at(2), QStringLiteral("Server: 127.0.0.1:%1").arg(alice.server.loginPort()));
        QVERIFY(lines.at(3).startsWith(QStringLiteral("Stage: ")));
        QVERIFY(lines.at(4).startsWith(QStringLiteral("Reconnects: ")));
        QCOMPARE(lines.at(5), QString());
        QVERIFY(text.contains(QStringLiteral("[RX]  SNAC family=")));
        QVERIFY(text.contains(QStringLiteral("[STAGE]  ONLINE: native OSCAR session established")));
        // The last log line has no trailing newline.
        QVERIFY(!text.endsWith(QLatin1Char('\n')));

        // Each forbidden string is searched case-insensitively; the recovery secret joins the list
        // only when the keyring cache holds one.
        QStringList forbidden{alice.password, passphrase, roomText, imText, QStringLiteral("31337"),
                              QStringLiteral("OCROOM1")};
        if (const auto secret = alice.graph->secrets->cachedSecret(SecretStore::recoveryBackupSecretKey()))
            forbidden << *secret;
        for (const QString& secret : forbidden)
            QVERIFY2(!text.contains(secret, Qt::CaseInsensitive), qPrintable(secret));
        // Stage lines keep their wording with the secret replaced, as in the per-line rows above.
        QVERIFY(text.contains(QStringLiteral("[STAGE]  LOGIN: password (redacted)")));
        QVERIFY(text.contains(QStringLiteral("[STAGE]  ROOM: passphrase (redacted)")));
    }
};

ORVEL_TEST_MAIN(MaintenanceRoutingTest)

#include "tst_maintenancerouting.moc"
