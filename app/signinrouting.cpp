#include "app/appgraph.h"
#include "app/routing.h"
#include "app/routingstate.h"
#include "app/windowplacement.h"
#include "oscar/oscarclient.h"
#include "storage/secretstore.h"
#include "ui/loginwindow.h"
#include "ui/mainwindow.h"
#include "ui/splashwindow.h"

#include <QSettings>
#include <QTimer>

namespace {

const QString autoLoginKey = QStringLiteral("login/autoLogin");
const QString rememberKey = QStringLiteral("login/remember");

void endSignInAttempt(AppGraph& graph, RoutingState& state)
{
    state.signInPending = false;
    graph.loginWindow->setBusy(false);
}

} // namespace

// Signs in by itself, as if the user clicked the button, once the remembered
// password has been read from the secret store. A password the store does not
// have leaves the user at the login window.
void startAutoLogin(AppGraph& graph, RoutingState& state)
{
    QSettings settings;
    if (!settings.value(autoLoginKey, false).toBool() || !settings.value(rememberKey, false).toBool())
        return;
    const QString key = SecretStore::lastLoginPasswordKey();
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
                         client->connectToOscar(screenName, password, host, port);
                     });

    QObject::connect(client, &OscarClient::stageChanged, login, [&graph, &state](const QString& message) {
        if (message.startsWith(QLatin1String("ERROR:"), Qt::CaseInsensitive))
            endSignInAttempt(graph, state);
    });

    QObject::connect(client, &OscarClient::connected, main, [&graph, &state, login, main](const QString&) {
        endSignInAttempt(graph, state);
        login->close();
        // A reconnect of a session the user already sees leaves the window
        // where it is and on the page the user was reading.
        if (state.signedIn)
            return;
        state.signedIn = true;
        WindowPlacement::centreUnderPointer(main);
        main->showSection(MainWindow::Buddies);
        WindowPlacement::bringToFront(main);
    });

    QObject::connect(client, &OscarClient::errorOccurred, login, [&graph, &state, login](const QString& message) {
        endSignInAttempt(graph, state);
        // After sign-on the connection indicators report failures instead.
        if (state.signedIn)
            return;
        login->setLoginError(message);
        WindowPlacement::bringToFront(login);
    });

    QObject::connect(client, &OscarClient::disconnected, login,
                     [&graph, &state] { endSignInAttempt(graph, state); });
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
