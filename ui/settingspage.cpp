/*
 * Builds the settings screen as one scrolling column of titled sections, with a status line kept
 * below it. Check boxes read their QSettings key when built, write it back on each toggle, then
 * report the change through preferenceChanged. Plain buttons only re-emit a request signal for the
 * core to act on. The core pushes state back through the setters: labels for account, server and
 * update status, the TLS box for the current host, and two row lists. These lists, certificate
 * pins and automatic backups, are thrown away and rebuilt on every call.
 */
#include "ui/settingspage.h"

#include "buildconfig.h"
#include "ui/connectionsecurity.h"
#include "ui/preferences.h"
#include "oscar/settingskeys.h"
#include "ui/palette.h"
#include "ui/timetext.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QVBoxLayout>

namespace {

// Section title: small, bold, muted text with a top margin that spaces the sections apart.
QLabel* sec(const QString& title)
{
    auto* label = new QLabel(title);
    label->setStyleSheet(QStringLiteral("font-weight:700;color:%1;font-size:11px;margin-top:9px;").arg(Palette::muted));
    return label;
}

// Action button drawn as a left-aligned card that highlights on hover.
QPushButton* act(const QString& text)
{
    auto* button = new QPushButton(text);
    button->setStyleSheet(QStringLiteral("QPushButton{text-align:left;background:%1;border:1px solid %2;"
                                         "border-radius:4px;padding:8px;} QPushButton:hover{background:%3;}")
                              .arg(Palette::card, Palette::border, Palette::hover));
    return button;
}

// Reads the stored value, falling back to defaultValue when the key is absent, and writes every
// later toggle straight back. The box is the lambda's context object, so the writing stops once
// the box is gone.
QCheckBox* toggle(const QString& label, const QString& key, bool defaultValue)
{
    auto* box = new QCheckBox(label);
    // Records the key on the box itself; nothing in this file reads it back.
    box->setProperty("settingsKey", key);
    box->setChecked(QSettings().value(key, defaultValue).toBool());
    QObject::connect(box, &QCheckBox::toggled, box, [key](bool on) { QSettings().setValue(key, on); });
    return box;
}

} // namespace

SettingsPage::SettingsPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("settingsPage"));
    // Check boxes keep the page's background: a transparent one makes the
    // style draw the frame of an unchecked box in that transparent colour.
    setStyleSheet(QStringLiteral("QWidget{background:%1;color:%2;font-family:'%3';font-size:13px;} "
                                 "QLabel{background:transparent;}")
                      .arg(Palette::background, Palette::text, Palette::fontFamily));
    // Runs before any box below reads its stored value.
    Preferences::migrateStoredKeys();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(10, 8, 10, 8);
    auto* scroll = new QScrollArea;
    // Lets the content follow the viewport's width. The stretch at the end of the column keeps the
    // sections at the top when there is spare height.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Not a tab stop of its own: it scrolls to whichever control takes focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(6, 0, 6, 8);

    // Connects clicked straight to one of this page's signals; those signals take no arguments, so
    // clicked's bool is dropped. Returns the button for callers that need further connections.
    auto button = [this, column](const QString& text, auto signal) {
        auto* b = act(text);
        connect(b, &QPushButton::clicked, this, signal);
        column->addWidget(b);
        return b;
    };
    // The Setting supplies both the key and its fallback. toggle's own connection is made first,
    // so on each toggle the value is stored before preferenceChanged goes out.
    auto box = [this, column](const QString& text, const Setting<bool>& setting) {
        const QString key = setting;
        auto* b = toggle(text, key, setting.fallback);
        connect(b, &QCheckBox::toggled, this, [this, key](bool on) { emit preferenceChanged(key, on); });
        column->addWidget(b);
        return b;
    };

    column->addWidget(sec(tr("CONNECTION")));
    m_server = new QLabel;
    m_server->setObjectName(QStringLiteral("server"));
    m_server->setTextFormat(Qt::PlainText);
    column->addWidget(m_server);
    m_security = new QLabel;
    m_security->setObjectName(QStringLiteral("connectionSecurity"));
    m_security->setTextFormat(Qt::PlainText);
    // Shows the connection as not encrypted until setServerSecurity reports the live one.
    ConnectionSecurity::show(m_security, false);
    column->addWidget(m_security);
    m_useTls = new QCheckBox(tr("Use TLS"));
    m_useTls->setObjectName(QStringLiteral("useTls"));
    m_useTls->setToolTip(tr("Connect to this server through TLS, and only through TLS, from the next sign-in on."));
    // Disabled until setServerSecurity supplies a host, since the choice is stored per host and
    // port.
    m_useTls->setEnabled(false);
    // Writes for the host and port last given to setServerSecurity.
    connect(m_useTls, &QCheckBox::toggled, this,
            [this](bool on) { ConnectionSecurity::setUsesTls(m_tlsHost, m_tlsPort, on); });
    column->addWidget(m_useTls);
    button(tr("Reconnect Now"), &SettingsPage::reconnectRequested);
    button(tr("Hard Refresh Buddy List"), &SettingsPage::hardRefreshRequested);
    // Bound to the key the session reads, so the box really governs reconnecting.
    box(tr("Auto reconnect"), SettingsKeys::autoReconnect);

    column->addWidget(sec(tr("SERVER CERTIFICATES")));
    m_noPins = new QLabel(tr("No certificates accepted by fingerprint."));
    m_noPins->setObjectName(QStringLiteral("noPins"));
    column->addWidget(m_noPins);
    auto* pins = new QWidget;
    pins->setObjectName(QStringLiteral("certificatePins"));
    // Filled by setPinnedCertificates; m_noPins stands in while there are no pins.
    m_pins = new QVBoxLayout(pins);
    m_pins->setContentsMargins(0, 0, 0, 0);
    column->addWidget(pins);

    column->addWidget(sec(tr("PROFILE")));
    button(tr("Edit profile / view my profile"), &SettingsPage::profileRequested);

    column->addWidget(sec(tr("AWAY & IDLE")));
    button(tr("Set Away / Status"), &SettingsPage::awayRequested);
    // Not built with the button helper: the click opens a prompt here instead of emitting a signal
    // at once.
    auto* idle = act(tr("Set idle minutes"));
    connect(idle, &QPushButton::clicked, this, &SettingsPage::askIdleMinutes);
    column->addWidget(idle);
    box(tr("Auto away"), SettingsKeys::autoAway);

    column->addWidget(sec(tr("NOTIFICATIONS")));
    box(tr("Message notifications"), SettingsKeys::messageNotifications);
    box(tr("Notification previews"), SettingsKeys::notificationPreviews);
    box(tr("Presence notifications"), SettingsKeys::presenceNotifications);

    column->addWidget(sec(tr("UPDATES")));
    m_updateStatus = new QLabel(tr("Not checked"));
    m_updateStatus->setObjectName(QStringLiteral("updateStatus"));
    // Carries a version and error texts from the network: never markup.
    m_updateStatus->setTextFormat(Qt::PlainText);
    column->addWidget(m_updateStatus);
    box(tr("Automatic update checks"), SettingsKeys::automaticUpdateChecks);
    button(tr("Check for Updates"), &SettingsPage::updateCheckRequested);

    column->addWidget(sec(tr("SOUND")));
    box(tr("Message sounds"), SettingsKeys::messageSounds);
    box(tr("Presence sounds"), SettingsKeys::presenceSounds);

    column->addWidget(sec(tr("CHAT HISTORY")));
    // The history files are plain JSON Lines; the label must not promise more.
    column->addWidget(new QLabel(tr("Storage • local app archive (not encrypted)")));
    button(tr("Export History"), &SettingsPage::exportHistoryRequested);
    button(tr("Import History"), &SettingsPage::importHistoryRequested);
    button(tr("Clear Conversation History"), &SettingsPage::clearConversationHistoryRequested);

    column->addWidget(sec(tr("APPEARANCE")));
    // Besides storing its value and emitting preferenceChanged, this box also emits
    // minimizeToTrayChanged with its new state.
    auto* tray = box(tr("Minimize to system tray"), SettingsKeys::minimizeToTray);
    connect(tray, &QCheckBox::toggled, this, &SettingsPage::minimizeToTrayChanged);
    box(tr("Compact buddy list"), SettingsKeys::compactBuddyList);
    box(tr("Classic AIM mode"), SettingsKeys::classicBuddyList);
    box(tr("Show screen name with alias"), SettingsKeys::showScreenNameWithAlias);
    box(tr("Dashboard / Home tab"), SettingsKeys::dashboard);

    column->addWidget(sec(tr("PRIVACY & HISTORY")));
    box(tr("Read receipts"), SettingsKeys::readReceipts);
    box(tr("Typing in secure chats"), SettingsKeys::typingSecure);
    box(tr("Automatic backups"), SettingsKeys::automaticBackups);

    column->addWidget(sec(tr("CLIENT-TO-CLIENT ENCRYPTION")));
    column->addWidget(new QLabel(tr("Protocol • OCENC2\nKey Agreement • long-term + ephemeral X25519\n"
                                    "Message Cipher • AES-256-GCM\nKey Derivation • HKDF-SHA256\n"
                                    "Trust • TOFU + fingerprint verification")));

    column->addWidget(sec(tr("BACKUP & DIAGNOSTICS")));
    button(tr("Export Encrypted Backup"), &SettingsPage::exportBackupRequested);
    button(tr("Import Encrypted Backup"), &SettingsPage::importBackupRequested);
    column->addWidget(new QLabel(tr("Automatic backups of this account")));
    m_noBackups = new QLabel(tr("None yet: one is made at each sign-on while automatic backups are on."));
    m_noBackups->setObjectName(QStringLiteral("noAutomaticBackups"));
    m_noBackups->setWordWrap(true);
    m_noBackups->setStyleSheet(QStringLiteral("color:%1;font-size:11px;").arg(Palette::muted));
    column->addWidget(m_noBackups);
    auto* backups = new QWidget;
    backups->setObjectName(QStringLiteral("automaticBackups"));
    // Filled by setAutomaticBackups; m_noBackups shows while the list is empty.
    m_backups = new QVBoxLayout(backups);
    m_backups->setContentsMargins(0, 0, 0, 0);
    column->addWidget(backups);
    button(tr("Export Diagnostics Bundle"), &SettingsPage::exportDiagnosticsRequested);

    column->addWidget(sec(tr("ACCOUNT")));
    m_account = new QLabel(tr("Not signed in"));
    m_account->setObjectName(QStringLiteral("account"));
    column->addWidget(m_account);
    button(tr("Sign Out"), &SettingsPage::logoutRequested);

    column->addWidget(sec(tr("ABOUT")));
    auto* about = new QLabel(tr("Orvel Dora %1\nOpen-OSCAR / Native OSCAR\nOCENC2 forward-secret IM\n"
                                "Native AIM rooms + optional Secure Room mode\n"
                                "Made with care by the Orvel Dora contributors")
                                 .arg(QStringLiteral(ORVEL_APPLICATION_VERSION)));
    about->setObjectName(QStringLiteral("about"));
    column->addWidget(about);
    column->addStretch();

    scroll->setWidget(content);
    outer->addWidget(scroll);

    // Sits outside the scroll area and starts hidden; setActionStatus shows it only while it has
    // text.
    m_actionStatus = new QLabel;
    m_actionStatus->setObjectName(QStringLiteral("actionStatus"));
    // Shows file paths and error texts: never read as markup.
    m_actionStatus->setTextFormat(Qt::PlainText);
    m_actionStatus->setWordWrap(true);
    m_actionStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_actionStatus->setStyleSheet(QStringLiteral("color:%1;padding:4px 6px;").arg(Palette::muted));
    m_actionStatus->hide();
    outer->addWidget(m_actionStatus);
}

void SettingsPage::askIdleMinutes()
{
    bool ok = false;
    // Offers 0 to 1440 minutes, starting at 0 with a step of 1. On cancel, ok stays false and no
    // request is sent.
    const int minutes = QInputDialog::getInt(this, tr("Idle"), tr("Idle minutes"), 0, 0, 1440, 1, &ok);
    if (ok)
        emit setAwayMinutesRequested(minutes);
}

void SettingsPage::setAccount(const QString& screenName)
{
    // An empty name means signed out and brings back the initial text.
    m_account->setText(screenName.isEmpty() ? tr("Not signed in") : tr("Screen Name • %1").arg(screenName));
}

void SettingsPage::setServer(const QString& server)
{
    // The keep-alive interval is fixed text, not read from the session.
    m_server->setText(tr("Server • %1\nKeep Alive • 30 seconds").arg(server));
}

void SettingsPage::setServerSecurity(const QString& host, quint16 port, bool encrypted)
{
    // Kept so that later toggles of the TLS box know which endpoint to write for.
    m_tlsHost = host;
    m_tlsPort = port;
    {
        // Blocks toggled while the stored choice is loaded, so showing the value does not write it
        // back through setUsesTls.
        const QSignalBlocker block(m_useTls);
        m_useTls->setChecked(ConnectionSecurity::usesTls(host, port));
    }
    // An empty host leaves nothing to store a choice for, so the box is disabled.
    m_useTls->setEnabled(!host.isEmpty());
    ConnectionSecurity::show(m_security, encrypted);
}

namespace {

// A row's button may be the sender of the signal that led here: rows go later.
void clearRows(QVBoxLayout* rows)
{
    // Takes items from the front until the layout is empty. Each layout item is deleted at once,
    // while its widget waits for deleteLater.
    while (QLayoutItem* item = rows->takeAt(0)) {
        if (QWidget* row = item->widget()) {
            row->hide();
            row->deleteLater();
        }
        delete item;
    }
}

} // namespace

void SettingsPage::setPinnedCertificates(const QVariantMap& pins)
{
    // Every call rebuilds from scratch, so the map passed in is the whole set to show.
    clearRows(m_pins);
    m_noPins->setVisible(pins.isEmpty());
    // QVariantMap is ordered by key, so the rows appear sorted by endpoint.
    for (auto it = pins.cbegin(); it != pins.cend(); ++it) {
        const QString endpoint = it.key();
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("pin"));
        row->setProperty("endpoint", endpoint);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 2, 0, 2);
        // Host names were typed or sent by a server: never markup.
        auto* text = new QLabel(QStringLiteral("%1\n%2").arg(endpoint, it.value().toString()));
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        text->setStyleSheet(QStringLiteral("font-size:11px;"));
        auto* remove = new QPushButton(tr("Remove"));
        remove->setObjectName(QStringLiteral("removePin"));
        remove->setAccessibleName(tr("Remove the certificate of %1").arg(endpoint));
        // The endpoint is captured by value, so each button reports its own row even after the map
        // is gone.
        connect(remove, &QPushButton::clicked, this, [this, endpoint] { emit certificatePinRemovalRequested(endpoint); });
        line->addWidget(text, 1);
        line->addWidget(remove);
        m_pins->addWidget(row);
    }
}

// Rows keep the order of the list passed in.
void SettingsPage::setAutomaticBackups(const QList<AutomaticBackupFile>& backups)
{
    clearRows(m_backups);
    m_noBackups->setVisible(backups.isEmpty());
    for (const AutomaticBackupFile& backup : backups) {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("automaticBackup"));
        row->setProperty("path", backup.path);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 2, 0, 2);
        // The same moment text labels the row and names its button for accessibility.
        const QString when = TimeText::moment(backup.written);
        // The size is formatted by the current locale, so the decimal mark follows the user's
        // settings.
        auto* text = new QLabel(QStringLiteral("%1 • %2").arg(when, QLocale().formattedDataSize(backup.size)));
        text->setTextFormat(Qt::PlainText);
        auto* restore = new QPushButton(tr("Restore"));
        restore->setObjectName(QStringLiteral("restoreBackup"));
        restore->setAccessibleName(tr("Restore the backup of %1").arg(when));
        // Copied out of the loop variable so that the lambda holds its own path to report.
        const QString path = backup.path;
        connect(restore, &QPushButton::clicked, this, [this, path] { emit automaticBackupRestoreRequested(path); });
        line->addWidget(text, 1);
        line->addWidget(restore);
        m_backups->addWidget(row);
    }
}

void SettingsPage::setUpdateStatus(const QString& status)
{
    m_updateStatus->setText(status);
}

void SettingsPage::setActionStatus(const QString& status)
{
    m_actionStatus->setText(status);
    // Empty text hides the line, so passing an empty string clears it.
    m_actionStatus->setVisible(!status.isEmpty());
}

QString SettingsPage::actionStatus() const
{
    // Returns the text as last set; it is empty once the line has been cleared.
    return m_actionStatus->text();
}
