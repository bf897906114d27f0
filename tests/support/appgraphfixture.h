#pragma once

#include "app/appgraph.h"
#include "app/routingstate.h"
#include "support/fakeoscarserver.h"
#include "support/recordingnotifier.h"
#include "support/recordingsoundoutput.h"
#include "support/scripteddialogs.h"

#include <QString>

#include <memory>
#include <vector>

class EncryptionManager;
class OscarClient;

// The program's whole object graph (without the start picture) wired as qMain
// wires it, against a fake server on loopback, with scripted dialogs and a
// recording notifier; plus peers that sign on to the same server.
class AppGraphFixture
{
public:
    static constexpr int TimeoutMs = 10000;

    struct Peer
    {
        std::unique_ptr<OscarClient> client;
        std::unique_ptr<EncryptionManager> encryption;
    };

    AppGraphFixture();
    ~AppGraphFixture();

    FakeOscarServer server;
    // The state outlives the graph, as in qMain.
    RoutingState state;
    std::unique_ptr<AppGraph> graph;
    ScriptedDialogs* dialogs = nullptr;    // owned by the graph
    RecordingNotifier* notifier = nullptr; // owned by the graph
    // Installed process-wide for the fixture's life.
    RecordingSoundOutput* sounds = nullptr;

    QString screenName = QStringLiteral("Alice Example");
    QString password = QStringLiteral("alicepass");

    // Builds a fresh graph (the login window reads the settings and the
    // secret store when it is built); call before start().
    void rebuildGraph();
    // Connects every routing group in qMain's order and shows the login window.
    void start();
    // Asks for a sign-in through the login window's signal, as its button does.
    void requestSignIn(const QString& name, const QString& pass);
    // Signs in as `screenName` and waits until the buddy list has loaded.
    bool signIn();
    bool signIn(const QString& name, const QString& pass);
    // Signs a peer on to the same server and waits for its buddy list; null on failure.
    Peer* signOnPeer(const QString& name);

private:
    std::vector<std::unique_ptr<Peer>> m_peers;
};
