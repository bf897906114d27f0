#include "app/qmain.h"

#include "app/appidentity.h"
#include "oscar/oscarclient.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>

int qMain(int argc, char** argv)
{
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(argc, argv);
    AppIdentity::apply();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/orvel_chat_app_icon.png")));

    OscarClient oscarClient;

    return app.exec();
}
