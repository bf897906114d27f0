#include "app/appgraph.h"
#include "app/dialogs.h"
#include "app/routing.h"
#include "app/routingstate.h"
#include "app/windowplacement.h"
#include "oscar/oscarclient.h"
#include "storage/secretstore.h"
#include "ui/certificatedialog.h"
#include "ui/connectionsecurity.h"
#include "ui/loginwindow.h"
#include "ui/mainwindow.h"
#include "ui/settingspage.h"
#include "ui/splashwindow.h"
#include "oscar/settingskeys.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTimer>

namespace {

// The translation context of this file's texts.
struct Texts
{
    Q_DECLARE_TR_FUNCTIONS(SignInRouting)
};

QString serverEntry(const QString& host, quint16 port)
{
    return QStringLiteral("%1:%2").arg(host.trimmed().toLower()).arg(port);
}

bool legacyLoginAllowedFor(const QString& host, quint16 port)
{
    return QSettings().value(SettingsKeys::legacyLoginServers).toStringList().contains(serverEntry(host, port));
}

void allowLegacyLoginFor(const QString& host, quint16 port)
{
    QSettings settings;
    QStringList servers = settings.value(SettingsKeys::legacyLoginServers).toStringList();
    if (!servers.contains(serverEntry(host, port)))
        servers.append(serverEntry(host, port));
    settings.setValue(SettingsKeys::legacyLoginServers, servers);
}

// The server offers only the legacy login: the user decides whether to use
// it with this server from now on. Nothing signs in with it otherwise.
void askForLegacyLogin(AppGraph& graph, RoutingState& state, const QString& host, quint16 port)
{
    OscarClient* client = graph.oscarClient.get();
    QWidget* parent = state.signedIn ? static_cast<QWidget*>(graph.mainWindow.get()) : graph.loginWindow.get();
    const bool allow = graph.dialogs->confirm(
        parent, Texts::tr("Old login only"),
        Texts::tr("The server %1:%2 does not offer the secure login. Its old login sends your password in a form "
                  "that anyone who can see the network traffic can read.\n\n"
                  "Allow the old login for this server?")
            .arg(host)
            .arg(port),
        AppDialogs::Tone::Warning, false);
    // The user may have signed in elsewhere while the question was open.
    if (!allow || client->isOnline() || client->isSigningOn() || client->loginHost() != host
        || client->loginPort() != port)
        return;
    allowLegacyLoginFor(host, port);
    client->setLegacyLoginAllowed(true);
    if (!state.signedIn) {
        state.signInPending = true;
        graph.loginWindow->clearLoginError();
        graph.loginWindow->setBusy(true);
    }
    client->reconnectNow();
}

void endSignInAttempt(AppGraph& graph, RoutingState& state)
{
    state.signInPending = false;
    graph.loginWindow->setBusy(false);
    // A cancelled sign-in drops its connection without a word from the client.
    graph.loginWindow->setConnectionEncrypted(graph.oscarClient->isEncrypted());
}

// The server showed a certificate no authority vouches for: the user may
// compare its fingerprint and accept it, which pins it for that host and
// port and signs in again.
void askToPinCertificate(AppGraph& graph, RoutingState& state, const QString& host, quint16 port,
                         const QSslCertificate& certificate)
{
    OscarClient* client = graph.oscarClient.get();
    QWidget* parent = state.signedIn ? static_cast<QWidget*>(graph.mainWindow.get()) : graph.loginWindow.get();
    CertificateDialog dialog(host, port, certificate, parent);
    const bool accepted = graph.dialogs->exec(&dialog) == QDialog::Accepted;
    // The user may have signed in elsewhere while the question was open.
    if (!accepted || client->isOnline() || client->isSigningOn())
        return;
    CertificatePins pins = ConnectionSecurity::storedPins();
    // A pin is only ever added here for an endpoint that has none: a changed
    // certificate is refused, never asked about.
    if (!pins.pinnedFingerprint(host, port).isEmpty())
        return;
    pins.pin(host, port, certificate);
    ConnectionSecurity::storePins(pins);
    client->setCertificatePins(pins);
    graph.mainWindow->settingsPage->setPinnedCertificates(pins.toVariant());
    if (!state.signedIn) {
        state.signInPending = true;
        graph.loginWindow->clearLoginError();
        graph.loginWindow->setBusy(true);
    }
    client->reconnectNow();
}

void answerTlsFailure(AppGraph& graph, RoutingState& state, TlsFailure failure, const QString& host, quint16 port,
                      const QSslCertificate& certificate)
{
    if (failure == TlsFailure::Untrusted && !certificate.isNull()) {
        askToPinCertificate(graph, state, host, port, certificate);
        return;
    }
    if (failure != TlsFailure::PinChanged)
        return; // the login window or the session banner shows the text
    QWidget* parent = state.signedIn ? static_cast<QWidget*>(graph.mainWindow.get()) : graph.loginWindow.get();
    graph.dialogs->warning(parent, Texts::tr("Server certificate changed"),
                           OscarClient::tlsFailureText(failure, host, port, QString()));
}

} // namespace

// Signs in by itself, as if the user clicked the button, once the remembered
// password has been read from the secret store. A password the store does not
// have for the account on the server the settings name (one stored for
// another server included) leaves the user at the login window.
void startAutoLogin(AppGraph& graph, RoutingState& state)
{
    QSettings settings;
    if (!SettingsKeys::autoLogin.read(settings).toBool() || !SettingsKeys::rememberLogin.read(settings).toBool())
        return;
    const QString key = graph.loginWindow->storedPasswordKey();
    auto signIn = [&graph, &state] {
        if (state.signInPending || state.signedIn || !graph.loginWindow->isVisible())
            return; // the user got there first
        graph.loginWindow->requestSignIn();
    };
    if (const auto cached = graph.secrets->cachedSecret(key)) {
        if (!cached->isEmpty())
            QTimer::singleShot(0, graph.loginWindow.get(), signIn);
        return;
    }
    // The login window asked the store for the same password when it was
    // built; its handler fills the field before this one runs.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(graph.secrets.get(), &SecretStore::secretRead, graph.loginWindow.get(),
                                   [key, connection, signIn](const QString& readKey, const QString& value, bool found,
                                                             const QString&) {
                                       if (readKey != key)
                                           return;
                                       QObject::disconnect(*connection);
                                       if (found && !value.isEmpty())
                                           signIn();
                                   });
    graph.secrets->readSecret(key);
}

void connectSignInRouting(AppGraph& graph, RoutingState& state)
{
    OscarClient* client = graph.oscarClient.get();
    LoginWindow* login = graph.loginWindow.get();
    MainWindow* main = graph.mainWindow.get();

    QObject::connect(login, &LoginWindow::signInRequested, login,
                     [&graph, &state, client, login](const QString& screenName, const QString& password,
                                                     const QString& host, quint16 port, bool) {
                         if (state.signInPending) {
                             // The button reads "Cancel" while a sign-in runs.
                             client->disconnectFromOscar();
                             endSignInAttempt(graph, state);
                             return;
                         }
                         login->clearLoginError();
                         state.signInPending = true;
                         login->setBusy(true);
                         client->setLegacyLoginAllowed(legacyLoginAllowedFor(host, port));
                         client->setTlsEnabled(ConnectionSecurity::usesTls(host, port));
                         client->setCertificatePins(ConnectionSecurity::storedPins());
                         client->connectToOscar(screenName, password, host, port);
                     });

    QObject::connect(client, &OscarClient::stageChanged, login, [&graph, &state](const QString& message) {
        if (message.startsWith(QLatin1String("ERROR:"), Qt::CaseInsensitive))
            endSignInAttempt(graph, state);
    });

    // A connection's start (after the TLS handshake, when there is one) is a
    // stage of the client; its end is a stage, an error or the disconnect.
    const auto followEncryption = [client, login] { login->setConnectionEncrypted(client->isEncrypted()); };
    QObject::connect(client, &OscarClient::stageChanged, login, followEncryption);
    QObject::connect(client, &OscarClient::disconnected, login, followEncryption);
    QObject::connect(client, &OscarClient::errorOccurred, login, followEncryption);

    QObject::connect(client, &OscarClient::errorOccurred, login,
                     [&graph, &state, client, login](const QString& message) {
        // A refusal that the client answers with a retry of its own (the
        // server's sign-in rate limit) leaves the request standing: the
        // window stays busy, says when, and its button still cancels.
        if (!client->isReconnectPending())
            endSignInAttempt(graph, state);
        // After sign-on the connection indicators report failures instead.
        if (state.signedIn)
            return;
        login->setLoginError(message);
        WindowPlacement::bringToFront(login);
    });

    QObject::connect(client, &OscarClient::disconnected, login,
                     [&graph, &state] { endSignInAttempt(graph, state); });

    // Asked once the client has finished with the connection, not inside its handler.
    QObject::connect(client, &OscarClient::tlsFailed, login,
                     [&graph, &state, login](TlsFailure failure, const QString& host, quint16 port,
                                             const QSslCertificate& certificate) {
                         QTimer::singleShot(0, login, [&graph, &state, failure, host, port, certificate] {
                             answerTlsFailure(graph, state, failure, host, port, certificate);
                         });
                     });

    SettingsPage* settings = main->settingsPage;
    settings->setPinnedCertificates(ConnectionSecurity::storedPins().toVariant());
    QObject::connect(settings, &SettingsPage::certificatePinRemovalRequested, settings,
                     [client, settings](const QString& endpoint) {
                         CertificatePins pins = ConnectionSecurity::storedPins();
                         const int colon = int(endpoint.lastIndexOf(QLatin1Char(':')));
                         pins.forget(endpoint.left(colon), quint16(endpoint.mid(colon + 1).toUInt()));
                         ConnectionSecurity::storePins(pins);
                         client->setCertificatePins(pins);
                         settings->setPinnedCertificates(pins.toVariant());
                     });

    QObject::connect(client, &OscarClient::challengeLoginUnavailable, login,
                     [&graph, &state, login](const QString& host, quint16 port) {
                         QTimer::singleShot(0, login,
                                            [&graph, &state, host, port] { askForLegacyLogin(graph, state, host, port); });
                     });
}

void finishSignIn(AppGraph& graph, RoutingState& state)
{
    MainWindow* main = graph.mainWindow.get();
    endSignInAttempt(graph, state);
    graph.loginWindow->close();
    // A reconnect of a session the user already sees leaves the window
    // where it is and on the page the user was reading.
    if (state.signedIn)
        return;
    state.signedIn = true;
    main->setSignedIn(true);
    WindowPlacement::centreUnderPointer(main);
    main->showSection(MainWindow::Buddies);
    WindowPlacement::bringToFront(main);
}

void presentLoginWindow(AppGraph& graph, RoutingState& state, bool autoLogin)
{
    LoginWindow* login = graph.loginWindow.get();
    WindowPlacement::centreUnderPointer(login);
    WindowPlacement::bringToFront(login);
    login->focusScreenName();
    if (autoLogin)
        startAutoLogin(graph, state);
}

void connectSplashRouting(AppGraph& graph, RoutingState& state)
{
    if (!graph.splash)
        return;
    QObject::connect(graph.splash.get(), &SplashWindow::finished, graph.loginWindow.get(),
                     [&graph, &state] { presentLoginWindow(graph, state); });
}
