/*
 * Builds the sign-in form and keeps it in sync with QSettings and with a SecretStore of passwords
 * keyed by account and server. The constructor loads saved choices, fills the saved-accounts box,
 * and refreshes the server text and the button state. Sign In saves state, then emits
 * signInRequested with the trimmed name, the password, the shown host and port, and the remember
 * flag. A password comes either at once from the store's cache or later through secretRead. Two
 * key members track which account and server the password field belongs to, so a late answer for
 * another key, or one arriving after the user typed, is dropped.
 */
#include "ui/loginwindow.h"

#include "buildconfig.h"
#include "oscar/peerkey.h"
#include "oscar/settingskeys.h"
#include "storage/secretstore.h"
#include "ui/connectionsecurity.h"
#include "ui/palette.h"
#include "ui/windowfit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QPalette>
#include <QStyle>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// A blank or whitespace-only host gives the default. Otherwise the host is trimmed, e.g. "
// chat.host " becomes "chat.host".
QString hostOrDefault(const QString& host)
{
    return host.trimmed().isEmpty() ? LoginWindow::defaultLoginHost() : host.trimmed();
}

// Older builds also kept an account's password in the settings file under
// accounts/<account>/password; it is only ever removed now.
QString accountSetting(const QString& account, const char* field)
{
    // The resulting key looks like accountsGroup + "<account>/host", where account is the
    // accountKey form passed by the caller.
    return SettingsKeys::accountsGroup + account + QLatin1Char('/') + QLatin1String(field);
}

QString signInText()
{
    return LoginWindow::tr("↪   Sign In");
}

// The ten palette values fill %1 to %10 in argument order, so %9 is the font and %10 the hover
// colour. Adding a colour means appending an argument and using the next number. The
// fieldShell[focused="true"] rule depends on FocusWatcher setting that property.
QString loginStyleSheet()
{
    return QStringLiteral(
               "QWidget#loginWindow{background:%1;color:%2;font-family:'%9';font-size:14px;}"
               "QWidget#content,QScrollArea{background:%1;border:none;}"
               "QFrame#matrixHeader{background:%3;border:none;border-bottom:1px solid %4;}"
               "QLabel#headerTitle{font-size:16px;font-weight:600;color:%2;}"
               "QLabel#headerSubtitle{font-size:12px;color:%5;}"
               "QLabel#badge{background:%7;color:%7;border-radius:12px;}"
               "QLabel#muted{color:%5;font-size:13px;}"
               "QLabel#smallMuted{color:%5;font-size:10px;}"
               "QLabel#error{color:%6;font-size:13px;}"
               "QLabel#autoLoginLabel{color:%2;font-size:13px;}"
               "QLabel#fieldIcon{color:%7;font-size:17px;background:transparent;}"
               "QWidget#fieldShell{background:%1;border:1px solid %4;border-radius:4px;min-height:54px;}"
               "QWidget#fieldShell[focused=\"true\"]{border:1px solid %7;}"
               "QWidget#fieldShell QLineEdit{background:transparent;border:none;color:%2;}"
               "QCheckBox{color:%2;font-size:13px;}"
               "QCheckBox::indicator{width:18px;height:18px;background:%1;border:1px solid %4;}"
               "QCheckBox::indicator:checked{background:%7;border:1px solid %7;}"
               "QComboBox{background:%1;color:%2;border:1px solid %4;border-radius:4px;padding:6px;}"
               "QToolButton#serverButton{background:transparent;color:%7;border:1px solid transparent;"
               "border-radius:2px;padding:10px 12px;}"
               "QToolButton#serverButton:hover{background:%10;}"
               "QPushButton#signIn{background:%7;color:%1;border:none;border-radius:2px;padding:11px 14px;"
               "font-weight:600;}"
               "QPushButton#signIn:disabled{background:%8;}")
        .arg(Palette::background, Palette::text, Palette::header,
             Palette::border, Palette::muted, Palette::error,
             Palette::accent, Palette::disabledAccent, Palette::fontFamily, Palette::hover);
}

QLabel* iconLabel(const QString& glyph)
{
    auto* label = new QLabel(glyph);
    label->setObjectName(QStringLiteral("fieldIcon"));
    label->setFixedWidth(22);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// The shell's border turns accent while its field has focus.
class FocusWatcher : public QObject
{
public:
    // Parented to the shell, so it is destroyed together with the shell it restyles.
    FocusWatcher(QWidget* shell, QObject* parent)
        : QObject(parent)
        , m_shell(shell)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
            m_shell->setProperty("focused", event->type() == QEvent::FocusIn);
            // Qt does not re-evaluate property selectors when a dynamic property changes; without
            // this unpolish/polish pair the border would keep its old colour.
            m_shell->style()->unpolish(m_shell);
            m_shell->style()->polish(m_shell);
        }
        // The event is always passed on, so focus handling of the field itself is unchanged.
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* m_shell;
};

QWidget* fieldWithIcon(const QString& glyph, QLineEdit* field)
{
    auto* shell = new QWidget;
    shell->setObjectName(QStringLiteral("fieldShell"));
    shell->setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(shell);
    row->setContentsMargins(10, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(iconLabel(glyph));
    row->addWidget(field, 1);
    // The filter is installed on the line edit rather than the shell, because the line edit is
    // what actually receives focus.
    field->installEventFilter(new FocusWatcher(shell, shell));
    return shell;
}

} // namespace

LoginWindow::LoginWindow(SecretStore* secrets, QWidget* parent)
    : QWidget(parent)
    , m_secrets(secrets ? secrets : new SecretStore(this))
{
    setWindowTitle(tr("Orvel Dora"));
    setObjectName(QStringLiteral("loginWindow"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(loginStyleSheet());
    QPalette placeholders = palette();
    placeholders.setColor(QPalette::PlaceholderText, QColor(Palette::muted));
    setPalette(placeholders);
    // This must come before the logo is scaled, because the scaling below takes the column width
    // from width().
    WindowFit::applyFixedSize(this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QFrame;
    header->setObjectName(QStringLiteral("matrixHeader"));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(10, 8, 10, 8);
    headerRow->setSpacing(10);
    auto* badge = new QLabel(QStringLiteral("●"));
    badge->setObjectName(QStringLiteral("badge"));
    badge->setFixedSize(24, 24);
    headerRow->addWidget(badge);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(0);
    auto* title = new QLabel(tr("Orvel Dora"));
    title->setObjectName(QStringLiteral("headerTitle"));
    auto* subtitle = new QLabel(tr("Sign in to your account"));
    subtitle->setObjectName(QStringLiteral("headerSubtitle"));
    titles->addWidget(title);
    titles->addWidget(subtitle);
    headerRow->addLayout(titles, 1);
    column->addWidget(header);

    auto* scroll = new QScrollArea;
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Not a tab stop of its own: it scrolls to whichever field takes focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("content"));
    auto* body = new QVBoxLayout(content);
    body->setContentsMargins(22, 0, 22, 28);
    body->setAlignment(Qt::AlignTop);

    auto* logo = new QLabel;
    logo->setObjectName(QStringLiteral("logo"));
    logo->setFixedHeight(140);
    logo->setAlignment(Qt::AlignCenter);
    // The artwork is wider than the column of a 430-pixel window; it shrinks to
    // the column (leaving room for the scroll bar) so it never widens the content.
    logo->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    const QPixmap logoImage(QStringLiteral(":/orvel_chat_login_logo.png"));
    if (!logoImage.isNull()) {
        // For example, a 430-pixel window minus 22+22 margins minus a 16-pixel scroll bar gives
        // 370. qBound keeps the target between 1 and 450, so even a tiny or negative width still
        // scales.
        const int columnWidth = width() - body->contentsMargins().left() - body->contentsMargins().right()
                                - style()->pixelMetric(QStyle::PM_ScrollBarExtent);
        logo->setPixmap(logoImage.scaled(qBound(1, columnWidth, 450), 140, Qt::KeepAspectRatio,
                                         Qt::SmoothTransformation));
    }
    body->addWidget(logo);
    body->addSpacing(8);
    auto* intro = new QLabel(tr("Use your Open-OSCAR account to sign in."));
    intro->setObjectName(QStringLiteral("muted"));
    intro->setAlignment(Qt::AlignCenter);
    body->addWidget(intro);

    m_accounts = new QComboBox;
    m_accounts->setObjectName(QStringLiteral("savedAccounts"));
    m_accounts->hide();
    body->addWidget(m_accounts);

    m_screenName = new QLineEdit;
    m_screenName->setObjectName(QStringLiteral("screenName"));
    m_screenName->setPlaceholderText(tr("Screen name"));
    m_screenName->setClearButtonEnabled(true);
    body->addWidget(fieldWithIcon(QStringLiteral("♙"), m_screenName));
    body->addSpacing(12);
    m_password = new QLineEdit;
    m_password->setObjectName(QStringLiteral("password"));
    m_password->setPlaceholderText(tr("Password"));
    m_password->setEchoMode(QLineEdit::Password);
    body->addWidget(fieldWithIcon(QStringLiteral("●"), m_password));
    body->addSpacing(5);

    m_remember = new QCheckBox(tr("Remember login"));
    m_remember->setObjectName(QStringLiteral("remember"));
    body->addWidget(m_remember, 0, Qt::AlignLeft);
    auto* autoRow = new QHBoxLayout;
    autoRow->setSpacing(6);
    m_autoLogin = new QCheckBox;
    m_autoLogin->setObjectName(QStringLiteral("autoLogin"));
    m_autoLogin->setAccessibleName(tr("Auto login on app start"));
    auto* autoLabel = new QLabel(tr("Auto login on app start"));
    autoLabel->setObjectName(QStringLiteral("autoLoginLabel"));
    autoRow->addWidget(m_autoLogin);
    autoRow->addWidget(autoLabel);
    autoRow->addStretch();
    body->addLayout(autoRow);
    body->addSpacing(5);

    m_serverToggle = new QToolButton;
    m_serverToggle->setObjectName(QStringLiteral("serverButton"));
    m_serverToggle->setCheckable(true);
    m_serverToggle->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_serverToggle->setText(tr("▣   Server settings"));
    m_serverToggle->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    body->addWidget(m_serverToggle, 0, Qt::AlignHCenter);

    m_serverPanel = new QWidget;
    m_serverPanel->setObjectName(QStringLiteral("serverPanel"));
    auto* panel = new QVBoxLayout(m_serverPanel);
    panel->setContentsMargins(0, 10, 0, 0);
    panel->setSpacing(10);
    m_host = new QLineEdit;
    m_host->setObjectName(QStringLiteral("host"));
    m_host->setPlaceholderText(tr("Server host"));
    m_port = new QLineEdit;
    m_port->setObjectName(QStringLiteral("port"));
    m_port->setPlaceholderText(tr("Port"));
    // The validator limits typed text to numbers within 1–65535. shownPort() still checks the
    // range, because the field can hold blank or stored text such as "0".
    m_port->setValidator(new QIntValidator(1, 65535, m_port));
    panel->addWidget(fieldWithIcon(QStringLiteral("◉"), m_host));
    panel->addWidget(fieldWithIcon(QStringLiteral("⇆"), m_port));
    m_useTls = new QCheckBox(tr("Use TLS"));
    m_useTls->setObjectName(QStringLiteral("useTls"));
    m_useTls->setToolTip(tr("Connect to this server through TLS, and only through TLS."));
    panel->addWidget(m_useTls, 0, Qt::AlignLeft);
    m_serverPanel->hide();
    body->addWidget(m_serverPanel);
    body->addSpacing(8);

    m_serverLine = new QLabel;
    m_serverLine->setObjectName(QStringLiteral("smallMuted"));
    m_serverLine->setTextFormat(Qt::PlainText);
    body->addWidget(m_serverLine);
    m_security = new QLabel;
    m_security->setObjectName(QStringLiteral("connectionSecurity"));
    m_security->setTextFormat(Qt::PlainText);
    body->addWidget(m_security);
    m_error = new QLabel;
    m_error->setObjectName(QStringLiteral("error"));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->hide();
    body->addWidget(m_error);
    body->addSpacing(18);
    m_signIn = new QPushButton(signInText());
    m_signIn->setObjectName(QStringLiteral("signIn"));
    m_signIn->setCursor(Qt::PointingHandCursor);
    body->addWidget(m_signIn);
    body->addSpacing(18);
    m_serverShort = new QLabel;
    m_serverShort->setObjectName(QStringLiteral("smallMuted"));
    m_serverShort->setTextFormat(Qt::PlainText);
    m_serverShort->setAlignment(Qt::AlignCenter);
    body->addWidget(m_serverShort);

    scroll->setWidget(content);
    column->addWidget(scroll, 1);

    connect(m_serverToggle, &QToolButton::toggled, this, [this](bool shown) {
        m_serverPanel->setVisible(shown);
        m_serverToggle->setText(shown ? tr("▣   Hide server settings") : tr("▣   Server settings"));
    });
    // Unchecking Remember also clears Auto login, and the next handler does the reverse, so Auto
    // login always implies Remember.
    connect(m_remember, &QCheckBox::toggled, this, [this](bool on) {
        if (!on)
            m_autoLogin->setChecked(false);
    });
    connect(m_autoLogin, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            m_remember->setChecked(true);
        // The auto-login choice is written at once, not only at sign-in.
        QSettings().setValue(SettingsKeys::autoLogin, on);
    });
    // The TLS choice is stored right away for the host and port now shown, then the security label
    // is redrawn.
    connect(m_useTls, &QCheckBox::toggled, this, [this](bool on) {
        ConnectionSecurity::setUsesTls(shownHost(), shownPort(), on);
        refreshSecurity();
    });
    connect(m_host, &QLineEdit::textChanged, this, &LoginWindow::refreshServerText);
    connect(m_port, &QLineEdit::textChanged, this, &LoginWindow::refreshServerText);
    connect(m_screenName, &QLineEdit::textChanged, this, &LoginWindow::refreshSignInEnabled);
    connect(m_password, &QLineEdit::textChanged, this, &LoginWindow::refreshSignInEnabled);
    // textEdited fires only for user edits, not for setText. Clearing both keys stops a pending
    // keyring answer and followStoredPassword from replacing what the user typed.
    connect(m_password, &QLineEdit::textEdited, this, [this] {
        m_pendingPasswordKey.clear();
        m_shownPasswordKey.clear();
    });
    // Both the screen name and the host are part of the password key, so a change to either may
    // switch the stored password shown.
    connect(m_screenName, &QLineEdit::textChanged, this, &LoginWindow::followStoredPassword);
    connect(m_host, &QLineEdit::textChanged, this, &LoginWindow::followStoredPassword);
    connect(m_password, &QLineEdit::returnPressed, this, [this] {
        if (m_signIn->isEnabled())
            m_signIn->click();
    });
    // State, including the keyring write, is saved before the request is emitted.
    connect(m_signIn, &QPushButton::clicked, this, [this] {
        saveState();
        emit signInRequested(m_screenName->text().trimmed(), m_password->text(), shownHost(), shownPort(),
                             m_remember->isChecked());
    });
    connect(m_secrets, &SecretStore::secretRead, this, &LoginWindow::onSecretRead);
    connect(m_secrets, &SecretStore::secretWritten, this, &LoginWindow::onSecretWritten);

    // Loading sets field text, and those textChanged handlers refresh most state. The explicit
    // refresh calls cover fields that stayed empty, where no signal fires.
    loadSavedState();
    rebuildSavedAccounts();
    refreshServerText();
    refreshSignInEnabled();
}

QString LoginWindow::defaultLoginHost()
{
    return SettingsKeys::serverHost.fallback;
}

QString LoginWindow::storedPasswordKey() const
{
    // The key combines the normalized account and the host (or the default host). Port and TLS are
    // not part of it.
    return SecretStore::loginPasswordKey(accountKey(m_screenName->text()), hostOrDefault(m_host->text()));
}

QString LoginWindow::accountKey(const QString& screenName)
{
    return PeerKey::of(screenName.trimmed());
}

QString LoginWindow::shownHost() const
{
    return hostOrDefault(m_host->text());
}

quint16 LoginWindow::shownPort() const
{
    bool ok = false;
    const int port = m_port->text().toInt(&ok);
    // For example, "1234" gives 1234, while "", "abc" or "0" give defaultPort.
    return ok && port >= 1 && port <= 65535 ? quint16(port) : defaultPort;
}

bool LoginWindow::useTls() const
{
    return m_useTls->isChecked();
}

void LoginWindow::setBusy(bool busy)
{
    m_busy = busy;
    // Every input is disabled while busy. The sign-in button alone stays enabled and reads Cancel;
    // its clicked signal is still the one connected above.
    for (QWidget* w : std::initializer_list<QWidget*>{m_screenName, m_password, m_accounts, m_remember, m_autoLogin,
                                                       m_serverToggle, m_host, m_port, m_useTls})
        w->setEnabled(!busy);
    if (busy) {
        m_signIn->setEnabled(true);
        m_signIn->setText(tr("Cancel"));
    } else {
        m_signIn->setText(signInText());
        refreshSignInEnabled();
    }
}

void LoginWindow::setLoginError(const QString& message)
{
    m_error->setText(message);
    // A whitespace-only message leaves the label hidden.
    m_error->setVisible(!message.trimmed().isEmpty());
}

void LoginWindow::clearLoginError()
{
    m_error->clear();
    m_error->hide();
}

void LoginWindow::focusScreenName()
{
    // A zero-delay timer runs after control returns to the event loop, so focus and selection
    // apply after the current event has been handled.
    QTimer::singleShot(0, this, [this] {
        m_screenName->setFocus(Qt::OtherFocusReason);
        m_screenName->selectAll();
    });
}

void LoginWindow::requestSignIn()
{
    // A programmatic sign-in does nothing while busy or while the name or password is missing.
    if (!m_busy && m_signIn->isEnabled())
        m_signIn->click();
}

void LoginWindow::refreshSignInEnabled()
{
    if (m_busy)
        return; // the Cancel button stays usable while a sign-in runs
    m_signIn->setEnabled(!m_screenName->text().trimmed().isEmpty() && !m_password->text().isEmpty());
}

void LoginWindow::refreshServerText()
{
    // These lines show the raw trimmed port text, while the TLS lookup below uses shownPort(). For
    // example, a port text of "0" displays ":0" but looks up defaultPort.
    const QString host = m_host->text().trimmed().isEmpty() ? defaultLoginHost() : m_host->text().trimmed();
    const QString port = m_port->text().trimmed().isEmpty() ? QString::number(defaultPort) : m_port->text().trimmed();
    m_serverLine->setText(tr("Server: %1:%2").arg(host, port));
    m_serverShort->setText(QStringLiteral("%1:%2").arg(host, port));
    // The box shows what is stored for the server now named.
    const bool tls = ConnectionSecurity::usesTls(shownHost(), shownPort());
    {
        // Blocking toggled stops the stored value from being written straight back through
        // setUsesTls.
        const QSignalBlocker block(m_useTls);
        m_useTls->setChecked(tls);
    }
    refreshSecurity();
}

void LoginWindow::setConnectionEncrypted(bool encrypted)
{
    if (encrypted == m_connectionEncrypted)
        return;
    m_connectionEncrypted = encrypted;
    refreshSecurity();
}

void LoginWindow::refreshSecurity()
{
    // Three cases: TLS off shows unencrypted; TLS on with an encrypted connection shows encrypted;
    // TLS on before any encrypted connection shows it as planned.
    if (!m_useTls->isChecked())
        ConnectionSecurity::show(m_security, false);
    else if (m_connectionEncrypted)
        ConnectionSecurity::show(m_security, true);
    else
        ConnectionSecurity::showPlanned(m_security);
}

void LoginWindow::loadSavedState()
{
    QSettings settings;
    const bool remember = SettingsKeys::rememberLogin.read(settings).toBool();
    const bool autoLogin = SettingsKeys::autoLogin.read(settings).toBool();
    {
        const QSignalBlocker blockAuto(m_autoLogin); // loading must not write "login/autoLogin"
        m_remember->setChecked(remember);
        // Auto login is restored only together with Remember.
        m_autoLogin->setChecked(remember && autoLogin);
    }
    // These setText calls run refreshServerText and followStoredPassword. The latter does nothing
    // here because no password key is shown yet.
    m_host->setText(SettingsKeys::serverHost.read(settings).toString());
    // A saved 0, which saveState writes for an invalid port, appears as "0", and shownPort() then
    // falls back to defaultPort.
    m_port->setText(QString::number(SettingsKeys::serverPort.read(settings).toInt()));
    if (remember) {
        m_screenName->setText(settings.value(SettingsKeys::lastScreenName).toString());
        // Only a password stored for this server: one the settings now point
        // elsewhere is typed again.
        fillPasswordFromStore(storedPasswordKey());
    }
}

void LoginWindow::saveState()
{
    QSettings settings;
    const bool remember = m_remember->isChecked();
    const QString screenName = m_screenName->text().trimmed();
    settings.setValue(SettingsKeys::rememberLogin, remember);
    settings.setValue(SettingsKeys::autoLogin, m_autoLogin->isChecked());
    settings.setValue(SettingsKeys::serverHost, m_host->text().trimmed());
    bool ok = false;
    const int port = m_port->text().toInt(&ok);
    // An unparsable port is stored as 0.
    settings.setValue(SettingsKeys::serverPort, ok ? port : 0);
    settings.remove(SettingsKeys::legacyPassword);
    const QString account = accountKey(screenName);
    // Entries of earlier builds name no server, so nothing can tell where
    // their password belongs: they are never read, and go once the user
    // types the password again.
    m_secrets->removeSecret(SecretStore::legacyLastLoginPasswordKey());
    m_secrets->removeSecret(SecretStore::legacyLoginPasswordKey(account));
    if (remember) {
        settings.setValue(SettingsKeys::lastScreenName, screenName);
        QStringList names = settings.value(SettingsKeys::accountNames).toStringList();
        // Duplicates are checked without case, so the first spelling saved stays in the list.
        if (!names.contains(screenName, Qt::CaseInsensitive)) {
            names.append(screenName);
            settings.setValue(SettingsKeys::accountNames, names);
        }
        settings.setValue(accountSetting(account, "screenName"), screenName);
        settings.remove(accountSetting(account, "password"));
        settings.setValue(accountSetting(account, "host"), m_host->text().trimmed());
        settings.setValue(accountSetting(account, "port"), ok ? port : 0);
        // Kept in memory first, so the password lasts for this run even when
        // the keyring refuses the write.
        m_savedPasswordKey = storedPasswordKey();
        m_secrets->cacheOnly(m_savedPasswordKey, m_password->text());
        m_secrets->writeSecret(m_savedPasswordKey, m_password->text());
        // The field now counts as showing this key, so followStoredPassword swaps it only when the
        // name or host moves to another key.
        m_shownPasswordKey = m_savedPasswordKey;
    } else {
        // Without Remember, only the last screen name is removed. Saved accounts and stored
        // passwords are left as they are.
        settings.remove(SettingsKeys::lastScreenName);
    }
    settings.sync();
}

void LoginWindow::rebuildSavedAccounts()
{
    const QStringList names = QSettings().value(SettingsKeys::accountNames).toStringList();
    {
        // The blocker keeps clearing and refilling from calling loadAccount. Index 0 is a "Saved
        // accounts (n)" header row, not an account.
        const QSignalBlocker block(m_accounts);
        m_accounts->clear();
        if (names.isEmpty()) {
            m_accounts->hide();
            return;
        }
        m_accounts->addItem(tr("Saved accounts (%1)").arg(names.size()));
        m_accounts->addItems(names);
        m_accounts->setCurrentIndex(0);
    }
    m_accounts->show();
    // Picking an entry loads that account; the header row at index 0 is ignored by loadAccount.
    connect(m_accounts, &QComboBox::currentTextChanged, this, [this] { loadAccount(m_accounts->currentIndex()); });
}

void LoginWindow::loadAccount(int index)
{
    // Index 0 is the header and -1 means an empty box; neither loads anything.
    if (index <= 0)
        return;
    const QString entry = m_accounts->itemText(index);
    const QString account = accountKey(entry);
    QSettings settings;
    // Missing settings fall back to the entry text, the default host and the default port.
    m_screenName->setText(settings.value(accountSetting(account, "screenName"), entry).toString());
    m_host->setText(settings.value(accountSetting(account, "host"), defaultLoginHost()).toString());
    m_port->setText(QString::number(settings.value(accountSetting(account, "port"), int(defaultPort)).toInt()));
    // Picking a saved account turns Remember on.
    m_remember->setChecked(true);
    fillPasswordFromStore(storedPasswordKey());
}

void LoginWindow::fillPasswordFromStore(const QString& key)
{
    m_shownPasswordKey = key;
    if (const auto cached = m_secrets->cachedSecret(key)) {
        m_pendingPasswordKey.clear();
        m_password->setText(*cached);
        return;
    }
    // The store answers later; the field fills then unless the user typed meanwhile.
    m_password->clear();
    m_pendingPasswordKey = key;
    m_secrets->readSecret(key);
}

void LoginWindow::followStoredPassword()
{
    const QString key = storedPasswordKey();
    // An empty shown key means the field holds a typed or cleared password, which is left alone.
    // An unchanged key means there is nothing to swap. For example, editing a remembered name
    // "amy" to "amy2" changes the key, and the field then gets amy2's cached password or becomes
    // blank.
    if (m_shownPasswordKey.isEmpty() || key == m_shownPasswordKey)
        return;
    // Only what this run already holds comes in: a keyring read on every
    // keystroke could ask the user to unlock the keyring over and over.
    m_shownPasswordKey = key;
    m_pendingPasswordKey.clear();
    m_password->setText(m_secrets->cachedSecret(key).value_or(QString()));
}

void LoginWindow::onSecretRead(const QString& key, const QString& value, bool found, const QString&)
{
    // An answer for another key is dropped, as is one arriving after the user typed (typing
    // cleared the pending key).
    if (key != m_pendingPasswordKey)
        return;
    m_pendingPasswordKey.clear();
    if (found)
        m_password->setText(value);
}

void LoginWindow::onSecretWritten(const QString& key, bool ok, const QString& error)
{
    // Only a failed write of the last saved key is reported; successes and older keys are ignored.
    if (ok || key != m_savedPasswordKey)
        return;
    setLoginError(tr("The password could not be saved in the system keyring: %1").arg(error));
}

void LoginWindow::forgetUnsavedPassword()
{
    // The password is kept when Remember is on; otherwise both the field and its key tracking are
    // cleared.
    if (m_remember->isChecked())
        return;
    m_password->clear();
    m_shownPasswordKey.clear();
    m_pendingPasswordKey.clear();
    refreshSignInEnabled();
}

QString LoginWindow::typedPassword() const
{
    return m_password->text();
}

