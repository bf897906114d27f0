#pragma once

#include "oscar/settingskeys.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class SecretStore;

// The sign-in window: screen name, password and server, remembered between runs,
// with a chooser of saved accounts. Passwords go to the secret store only.
class LoginWindow : public QWidget
{
    Q_OBJECT
public:
    // Without a store the window makes its own.
    explicit LoginWindow(SecretStore* secrets = nullptr, QWidget* parent = nullptr);

    void setBusy(bool busy);
    void setLoginError(const QString& message);
    void clearLoginError();
    void focusScreenName();
    // Signs in as a click on the sign-in button would, when it is enabled.
    void requestSignIn();
    // After a sign-out: a password the user did not ask to remember leaves
    // the field, so the next person at the computer cannot sign in with it.
    void forgetUnsavedPassword();
    QString typedPassword() const;
    // "Use TLS" is ticked for the server of the host and port fields.
    bool useTls() const;
    // Whether a connection to the server is up and protected by TLS; until
    // one is, a ticked "Use TLS" only says that TLS will be used.
    void setConnectionEncrypted(bool encrypted);

    // The keyring entry whose password belongs in the password field: the
    // account of the screen-name field on the server of the host field.
    QString storedPasswordKey() const;

    static QString defaultLoginHost();
    static constexpr quint16 defaultPort = SettingsKeys::serverPort.fallback;
    static QString accountKey(const QString& screenName);

signals:
    void signInRequested(const QString& screenName, const QString& password, const QString& host, quint16 port,
                         bool rememberLogin);

private:
    void refreshSignInEnabled();
    void refreshServerText();
    void refreshSecurity();
    // The host and port fields as the sign-in uses them.
    QString shownHost() const;
    quint16 shownPort() const;
    void loadSavedState();
    void saveState();
    void rebuildSavedAccounts();
    void loadAccount(int index);
    void fillPasswordFromStore(const QString& key);
    // After the account or the server changed: a stored password of another
    // account or server leaves the field.
    void followStoredPassword();
    void onSecretRead(const QString& key, const QString& value, bool found, const QString& error);
    void onSecretWritten(const QString& key, bool ok, const QString& error);

    SecretStore* m_secrets = nullptr;
    QString m_pendingPasswordKey; // a stored password that should fill the field when it arrives
    // The entry the field stands for while it shows (or waits for) a stored
    // password; empty once the user typed in it.
    QString m_shownPasswordKey;
    QString m_savedPasswordKey; // the entry the last sign-in click wrote
    bool m_busy = false;
    bool m_connectionEncrypted = false;

    QComboBox* m_accounts = nullptr;
    QLineEdit* m_screenName = nullptr;
    QLineEdit* m_password = nullptr;
    QCheckBox* m_remember = nullptr;
    QCheckBox* m_autoLogin = nullptr;
    QToolButton* m_serverToggle = nullptr;
    QWidget* m_serverPanel = nullptr;
    QLineEdit* m_host = nullptr;
    QLineEdit* m_port = nullptr;
    QLabel* m_serverLine = nullptr;
    QCheckBox* m_useTls = nullptr;
    QLabel* m_security = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_signIn = nullptr;
    QLabel* m_serverShort = nullptr;
};
