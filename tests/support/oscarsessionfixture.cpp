/*
 * Starts the fake server, records its two ports and registers the one account before any test
 * runs. `signInAndWait` points the client at the login port and polls until the client has emitted
 * connected, the server has the session, and the rate-class acknowledgement (SNAC 0x0001/0x0008)
 * has arrived. `stages` and `errors` turn the spies' first arguments into text.
 */
#include "support/oscarsessionfixture.h"

#include <QTest>

OscarSessionFixture::OscarSessionFixture()
{
    // Without a listening server no test in the fixture can run, so this aborts.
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
    // Counting first means a connected signal from an earlier sign-in cannot end this wait.
    const qsizetype before = connectedSpy.count();
    signIn();
    // Online, and the server's rate classes acknowledged: the client's last
    // frame of the sign-on is in.
    return QTest::qWaitFor(
        [&] {
            if (connectedSpy.count() <= before || !server.session(screenName))
                return false;
            for (const OscarSnac& snac : server.receivedSnacs()) {
                if (snac.family == 0x0001 && snac.subtype == 0x0008)
                    return true;
            }
            return false;
        },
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
