#pragma once

#include "oscar/oscarclient.h"
#include "support/fakeoscarserver.h"

#include <QSignalSpy>
#include <QStringList>

// A fake server with one account and a client with spies on its signals, for
// session tests over loopback.
struct OscarSessionFixture
{
    static constexpr int SignOnTimeoutMs = 5000;

    FakeOscarServer server;
    OscarClient client;
    QSignalSpy connectedSpy{&client, &OscarClient::connected};
    QSignalSpy disconnectedSpy{&client, &OscarClient::disconnected};
    QSignalSpy errorSpy{&client, &OscarClient::errorOccurred};
    QSignalSpy stageSpy{&client, &OscarClient::stageChanged};
    QString screenName = QStringLiteral("Alice Example");
    QString password = QStringLiteral("secret pass");
    quint16 loginPort = 0;
    quint16 bosPort = 0;

    OscarSessionFixture();
    void signIn();
    // Signs in and waits until the server counts the session as signed on.
    bool signInAndWait();
    QStringList stages() const;
    QStringList errors() const;
    bool hasStage(const QString& text) const { return stages().contains(text); }
};
