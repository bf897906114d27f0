#include "support/oscarsessionfixture.h"

#include <QTest>

OscarSessionFixture::OscarSessionFixture()
{
    if (!server.listen())
        qFatal("fake server: %s", qPrintable(server.errorString()));
    loginPort = server.loginPort();
    bosPort = server.bosPort();
    server.addAccount(screenName, password);
}

void OscarSessionFixture::signIn()
{
    client.connectToOscar(screenName, password, QStringLiteral("127.0.0.1"), loginPort);
}

bool OscarSessionFixture::signInAndWait()
{
    const qsizetype before = connectedSpy.count();
    signIn();
    return QTest::qWaitFor([&] { return connectedSpy.count() > before && server.session(screenName); },
                           SignOnTimeoutMs);
}

QStringList OscarSessionFixture::stages() const
{
    QStringList texts;
    for (const QList<QVariant>& args : stageSpy)
        texts.append(args.at(0).toString());
    return texts;
}

QStringList OscarSessionFixture::errors() const
{
    QStringList texts;
    for (const QList<QVariant>& args : errorSpy)
        texts.append(args.at(0).toString());
    return texts;
}
