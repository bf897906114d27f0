#include "app/appgraph.h"
#include "app/automaticbackup.h"
#include "app/desktopnotifier.h"
#include "app/diagnosticsreport.h"
#include "app/dialogs.h"
#include "app/offguithread.h"
#include "app/orvelsoundmanager.h"
#include "app/routing.h"
#include "app/routinggroup.h"
#include "app/routingstate.h"
#include "crypto/cryptoprimitives.h"
#include "oscar/oscarclient.h"
#include "storage/chathistory.h"
#include "storage/datalocation.h"
#include "storage/portablebackup.h"
#include "storage/secretstore.h"
#include "ui/loginwindow.h"
#include "ui/mainwindow.h"
#include "ui/settingspage.h"
#include "ui/timetext.h"
#include "oscar/settingskeys.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>

#include <utility>

namespace {

// The translation context of this file's texts.
struct Texts
{
    Q_DECLARE_TR_FUNCTIONS(MaintenanceRouting)
};


QString backupTitle()
{
    return Texts::tr("Backup");
}

// What the handlers remember between requests.
QString shownPath(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// Writes all of data or nothing: a save file replaces the chosen file only
// once everything is on disk, so a failed export never leaves a cut-off file
// that looks like a good one. What is exported (conversations, the event log,
// settings) is as private as the history itself: owner-only, from before the
// first byte. Empty on success, otherwise the reason.
QString writeWhole(const QString& path, const QByteArray& data, QIODevice::OpenMode textMode = {})
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | textMode))
        return file.errorString();
    if (!file.setPermissions(DataLocation::ownerOnlyFile)) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return reason;
    }
    if (file.write(data) != data.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return reason;
    }
    if (!file.commit())
        return file.errorString();
    QFile::setPermissions(path, DataLocation::ownerOnlyFile);
    return {};
}

// Empty on success, otherwise the reason.
QString readWhole(const QString& path, QByteArray& data)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return file.errorString();
    return {};
}

QString cannotWrite(const QString& path, const QString& reason)
{
    return Texts::tr("Could not write %1:\n%2").arg(shownPath(path), reason);
}

QString cannotRead(const QString& path, const QString& reason)
{
    return Texts::tr("Could not read %1:\n%2").arg(shownPath(path), reason);
}

// A failed export or import says so in the status line as well, so an earlier
// success shown there cannot be taken for this attempt's.
void reportFailure(AppGraph& graph, const QString& title, const QString& status, const QString& text)
{
    graph.mainWindow->settingsPage->setActionStatus(status);
    graph.dialogs->warning(graph.mainWindow.get(), title, text);
}

void exportHistory(AppGraph& graph)
{
    const QString title = Texts::tr("Export History");
    const QString path = graph.dialogs->saveFile(graph.mainWindow.get(), title,
                                                 QStringLiteral("orvelchat-history.jsonl"),
                                                 Texts::tr("JSON Lines (*.jsonl)"));
    if (path.isEmpty())
        return;
    const QString reason = writeWhole(path, ChatHistory::exportAll());
    if (!reason.isEmpty()) {
        reportFailure(graph, title, Texts::tr("History not exported"), cannotWrite(path, reason));
        return;
    }
    graph.mainWindow->settingsPage->setActionStatus(Texts::tr("History exported to %1").arg(shownPath(path)));
}

void importHistory(AppGraph& graph)
{
    const QString title = Texts::tr("Import History");
    const QString path = graph.dialogs->openFile(graph.mainWindow.get(), title,
                                                 Texts::tr("JSON Lines (*.jsonl);;All Files (*)"));
    if (path.isEmpty())
        return;
    QByteArray data;
    const QString reason = readWhole(path, data);
    if (!reason.isEmpty()) {
        reportFailure(graph, title, Texts::tr("History not imported"), cannotRead(path, reason));
        return;
    }
    QString error;
    if (!ChatHistory::importAll(data, &error)) {
        reportFailure(graph, title, Texts::tr("History not imported"), error);
        return;
    }
    graph.mainWindow->settingsPage->setActionStatus(Texts::tr("History imported from %1").arg(shownPath(path)));
}

void clearHistory(AppGraph& graph)
{
    if (!graph.dialogs->confirm(graph.mainWindow.get(), Texts::tr("Clear History"),
                                Texts::tr("Clear locally stored chat history?")))
        return;
    ChatHistory::clearAll();
    graph.mainWindow->settingsPage->setActionStatus(Texts::tr("Local chat history cleared"));
}

void exportBackup(AppGraph& graph)
{
    QWidget* main = graph.mainWindow.get();
    const auto password = graph.dialogs->askText(main, Texts::tr("Encrypted Backup"),
                                                 Texts::tr("Backup password (8+ characters):"), QString(),
                                                 QLineEdit::Password);
    if (!password)
        return;
    // A short password is refused here, before a file is even asked for.
    QString error;
    const QByteArray blob = PortableBackup::encrypt(PortableBackup::exportJson(), *password, &error);
    if (blob.isEmpty()) {
        reportFailure(graph, backupTitle(), Texts::tr("Backup not exported"),
                      error.isEmpty() ? Texts::tr("Encryption failed") : error);
        return;
    }
    const QString path = graph.dialogs->saveFile(main, Texts::tr("Export Backup"), QStringLiteral("orvelchat.ocb"),
                                                 Texts::tr("Orvel Dora Backup (*.ocb)"));
    if (path.isEmpty())
        return;
    const QString reason = writeWhole(path, blob);
    if (!reason.isEmpty()) {
        reportFailure(graph, backupTitle(), Texts::tr("Backup not exported"), cannotWrite(path, reason));
        return;
    }
    graph.mainWindow->settingsPage->setActionStatus(Texts::tr("Backup exported to %1").arg(shownPath(path)));
}

// What the import changed and what it left alone, so nobody believes a
// backup brought back a server or a trusted key that it did not.
QString importReport(const PortableBackup::ImportSummary& summary)
{
    constexpr int listedKeys = 20;
    // Asking for a restart when nothing changed would only send people
    // looking for what did.
    QString text = summary.restored.isEmpty()
        ? Texts::tr("Backup imported. Every setting here already matched it: nothing changed.")
        : Texts::tr("Backup imported. Restart Orvel Dora to apply all settings.") + QStringLiteral("\n\n")
            + Texts::tr("Settings restored: %1").arg(summary.restored.size());
    if (summary.kept.isEmpty())
        return text;
    QStringList listed = summary.kept.mid(0, listedKeys);
    if (summary.kept.size() > listedKeys)
        listed << Texts::tr("and %1 more").arg(summary.kept.size() - listedKeys);
    text += QStringLiteral("\n\n")
        + Texts::tr("A backup never changes the login server, the sign-in and account settings, or a trusted "
                    "identity this computer already holds. Kept as they are here:")
        + QStringLiteral("\n") + listed.join(QLatin1Char('\n'));
    return text;
}

// Decrypts a backup off the GUI thread, since the key derivation takes a
// noticeable time, and writes what it holds. The outcome is said on the GUI
// thread: `failed` and `fallback` when it could not be opened or written,
// `done` and the report when it was.
void restoreBackup(AppGraph& graph, const QByteArray& blob, const QString& secret, const QString& failed,
                   const QString& fallback, const QString& done)
{
    struct Opened
    {
        QByteArray json;
        QString error;
    };
    runOffGuiThread(
        graph.mainWindow.get(),
        [blob, secret] {
            Opened opened;
            opened.json = PortableBackup::decrypt(blob, secret, &opened.error);
            // The pool's thread outlives the work; OpenSSL's state for it need not.
            CryptoPrimitives::releaseThreadState();
            return opened;
        },
        [&graph, failed, fallback, done](const Opened& opened) {
            if (opened.json.isEmpty()) {
                // Not every refusal of the cipher comes with a text of its own.
                reportFailure(graph, backupTitle(), failed, opened.error.isEmpty() ? fallback : opened.error);
                return;
            }
            QString error;
            PortableBackup::ImportSummary summary;
            if (!PortableBackup::importJson(opened.json, &error, &summary)) {
                reportFailure(graph, backupTitle(), failed, error);
                return;
            }
            // The sounds follow the restored switches now; the rest after a restart.
            OrvelSoundManager::reloadPreferences();
            graph.mainWindow->settingsPage->setActionStatus(done);
            graph.dialogs->information(graph.mainWindow.get(), backupTitle(), importReport(summary));
        });
}

void importBackup(AppGraph& graph)
{
    QWidget* main = graph.mainWindow.get();
    const QString path =
        graph.dialogs->openFile(main, Texts::tr("Import Backup"), Texts::tr("Orvel Dora Backup (*.ocb)"));
    if (path.isEmpty())
        return;
    const auto password = graph.dialogs->askText(main, Texts::tr("Encrypted Backup"),
                                                 Texts::tr("Backup password:"), QString(), QLineEdit::Password);
    if (!password)
        return;
    const QString notImported = Texts::tr("Backup not imported");
    QByteArray blob;
    const QString reason = readWhole(path, blob);
    if (!reason.isEmpty()) {
        reportFailure(graph, backupTitle(), notImported, cannotRead(path, reason));
        return;
    }
    graph.mainWindow->settingsPage->setActionStatus(Texts::tr("Importing the backup from %1…").arg(shownPath(path)));
    restoreBackup(graph, blob, *password, notImported, Texts::tr("Wrong password or backup authentication failed"),
                  Texts::tr("Backup imported from %1").arg(shownPath(path)));
}

void exportDiagnostics(AppGraph& graph, const QString& signInPassword)
{
    const QString title = Texts::tr("Export Diagnostics");
    const QString path = graph.dialogs->saveFile(graph.mainWindow.get(), title,
                                                 QStringLiteral("orvelchat-diagnostics.txt"),
                                                 Texts::tr("Text (*.txt)"));
    if (path.isEmpty())
        return;
    const OscarClient* client = graph.oscarClient.get();
    DiagnosticsReport::Session session;
    session.version = QCoreApplication::applicationVersion();
    session.screenName = client->screenName();
    session.host = client->loginHost();
    session.port = client->loginPort();
    session.stage = client->stage();
    session.reconnects = client->reconnectAttempts();
    session.eventLog = client->eventLog();
    QStringList secrets = graph.secrets->cachedValues();
    secrets.append(signInPassword);
    const QString text = DiagnosticsReport::build(session, secrets);
    const QString reason = writeWhole(path, text.toUtf8(), QIODevice::Text);
    if (!reason.isEmpty()) {
        reportFailure(graph, title, Texts::tr("Diagnostics not exported"), cannotWrite(path, reason));
        return;
    }
    graph.mainWindow->settingsPage->setActionStatus(Texts::tr("Diagnostics exported to %1").arg(shownPath(path)));
}

// The account's automatic backups as the settings page lists them.
void showAutomaticBackups(AppGraph& graph, const QString& account)
{
    QList<SettingsPage::AutomaticBackupFile> files;
    // With no secret the rotation writes nothing and only lists.
    for (const QString& path : PortableBackup::rotateAutomatic(account, QString())) {
        const QFileInfo info(path);
        files.append({path, info.lastModified(), info.size()});
    }
    graph.mainWindow->settingsPage->setAutomaticBackups(files);
}

// An automatic backup is encrypted with the recovery secret in the keyring,
// which the user never saw: the restore takes it from there. The key
// derivation of the decryption runs off the GUI thread.
void restoreAutomaticBackup(AppGraph& graph, const QString& path)
{
    QWidget* main = graph.mainWindow.get();
    const QString when = TimeText::moment(QFileInfo(path).lastModified());
    if (!graph.dialogs->confirm(main, Texts::tr("Restore Backup"),
                                Texts::tr("Restore the settings saved in the automatic backup of %1?\n\n"
                                          "Settings that differ from it are replaced.")
                                    .arg(when)))
        return;
    const QString notRestored = Texts::tr("Backup not restored");
    QByteArray blob;
    if (const QString reason = readWhole(path, blob); !reason.isEmpty()) {
        reportFailure(graph, backupTitle(), notRestored, cannotRead(path, reason));
        return;
    }
    graph.mainWindow->settingsPage->setActionStatus(Texts::tr("Restoring the backup of %1…").arg(when));
    PortableBackup::recoverySecret(graph.secrets.get(), main, [&graph, blob, notRestored, when](const QString& secret) {
        if (secret.isEmpty()) {
            reportFailure(graph, backupTitle(), notRestored,
                          Texts::tr("The keyring has no recovery secret to open automatic backups with."));
            return;
        }
        restoreBackup(graph, blob, secret, notRestored,
                      Texts::tr("The backup could not be opened with this computer's recovery secret"),
                      Texts::tr("Backup of %1 restored").arg(when));
    });
}

} // namespace

void backUpAfterSignOn(AppGraph& graph, const QString& screenName)
{
    showAutomaticBackups(graph, screenName);
    // The rotation itself runs off the GUI thread.
    if (SettingsKeys::automaticBackups.read(QSettings()).toBool())
        graph.automaticBackup->startDaily(screenName);
}

namespace {

// What the maintenance handlers remember for the run.
class MaintenanceRouter : public RoutingGroup
{
public:
    MaintenanceRouter(AppGraph& graph, RoutingState& state)
        : RoutingGroup(graph, state)
    {
    }

    void signInRequested(const QString&, const QString& password) { m_signInPassword = password; }
    void exportDiagnosticsRequested() { exportDiagnostics(m_graph, m_signInPassword); }

    void automaticBackupFinished(const QString& account, const QStringList& kept)
    {
        if (!kept.isEmpty()) {
            showAutomaticBackups(m_graph, account);
            return;
        }
        if (m_failureShown)
            return;
        m_failureShown = true;
        const QString text = Texts::tr("Automatic backup not made: the keyring could not give or "
                                       "keep its recovery secret.");
        m_graph.mainWindow->settingsPage->setActionStatus(text);
        m_graph.notifier->notify(backupTitle(), text);
    }

private:
    // The password of the last sign-in, only so that the diagnostics export
    // can scrub it from what it writes (the session keeps its own copy for
    // reconnecting anyway).
    QString m_signInPassword;
    // A backup that could not be made is said once a run, not at every reconnect.
    bool m_failureShown = false;
};

} // namespace

void connectMaintenanceRouting(AppGraph& graph, RoutingState& state)
{
    MainWindow* main = graph.mainWindow.get();
    SettingsPage* settings = main->settingsPage;
    auto* router = new MaintenanceRouter(graph, state);

    QObject::connect(graph.loginWindow.get(), &LoginWindow::signInRequested, router,
                     &MaintenanceRouter::signInRequested);
    QObject::connect(settings, &SettingsPage::exportHistoryRequested, main, [&graph] { exportHistory(graph); });
    QObject::connect(settings, &SettingsPage::importHistoryRequested, main, [&graph] { importHistory(graph); });
    QObject::connect(settings, &SettingsPage::clearConversationHistoryRequested, main,
                     [&graph] { clearHistory(graph); });
    QObject::connect(settings, &SettingsPage::exportBackupRequested, main, [&graph] { exportBackup(graph); });
    QObject::connect(settings, &SettingsPage::importBackupRequested, main, [&graph] { importBackup(graph); });
    QObject::connect(settings, &SettingsPage::exportDiagnosticsRequested, router,
                     &MaintenanceRouter::exportDiagnosticsRequested);
    QObject::connect(graph.automaticBackup.get(), &AutomaticBackup::finished, router,
                     &MaintenanceRouter::automaticBackupFinished);
    QObject::connect(settings, &SettingsPage::automaticBackupRestoreRequested, main,
                     [&graph](const QString& path) { restoreAutomaticBackup(graph, path); });
}
