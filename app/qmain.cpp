#include "app/qmain.h"

#include "app/appgraph.h"
#include "app/appidentity.h"
#include "app/apptranslations.h"
#include "app/localtestserver.h"
#include "app/routing.h"
#include "app/routingstate.h"
#include "app/startoptions.h"
#include "ui/loginwindow.h"
#include "ui/splashwindow.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QTextStream>

#include <cstdio>

namespace {

QStringList argumentList(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

int finishEarly(const StartOptions& options)
{
    QTextStream stream(options.outputIsError ? stderr : stdout);
    stream << options.output;
    return options.exitCode;
}

} // namespace

int qMain(int argc, char** argv)
{
    // Help and version answer without a display.
    if (StartOptions::asksHelpOrVersion(argumentList(argc, argv))) {
        QCoreApplication core(argc, argv);
        AppIdentity::apply();
        return finishEarly(StartOptions::parse(QCoreApplication::arguments()));
    }

    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(argc, argv);
    AppIdentity::apply();
    AppTranslations::install();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/orvel_chat_app_icon.png")));
    const StartOptions options = StartOptions::parse(QCoreApplication::arguments());
    if (options.exitNow)
        return finishEarly(options);

    int exitCode = 0;
    {
        // Outlives the session so the client signs off before the server goes.
        LocalTestServer localServer;
        localServer.startIfNeeded();
        // The handlers hold the state by reference, and the objects may still
        // signal while they are destroyed: the state outlives them.
        RoutingState state;
        AppGraph graph;
        connectAllRouting(graph, state);
        if (options.splash) {
            SplashWindow* splash = graph.createSplash();
            connectSplashRouting(graph, state);
            splash->showFullScreen();
            splash->raise();
            splash->activateWindow();
        } else if (localServer.isSettled()) {
            presentLoginWindow(graph, state);
        } else {
            // An automatic sign-in waits until the local server listens.
            presentLoginWindow(graph, state, false);
            QObject::connect(&localServer, &LocalTestServer::settled, graph.loginWindow.get(),
                             [&graph, &state] { startAutoLogin(graph, state); });
        }
        exitCode = app.exec();
    }
    return exitCode;
}
