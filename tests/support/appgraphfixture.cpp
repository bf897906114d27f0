/*
 * Builds the program's object graph against a fake loopback server and signs in through it. The
 * constructor starts the server, registers two accounts, installs a recording sound output and
 * builds the graph. start() then connects routing and shows the login window, and signIn() drives
 * a sign-in through that window's signal and waits for the buddy list. Peers are separate client
 * and encryption pairs kept in m_peers until the destructor disconnects them, before the graph is
 * released and the sound output cleared.
 */
#include "support/appgraphfixture.h"

#include "app/routing.h"
#include "crypto/encryptionmanager.h"
#include "oscar/oscarclient.h"
#include "ui/loginwindow.h"

#include <QSignalSpy>
#include <QTest>

AppGraphFixture::AppGraphFixture()
{
    // Without a listening server no test can run, so failure ends the test program.
    if (!server.listen())
        qFatal("fake server: %s", qPrintable(server.errorString()));
    server.addAccount(screenName, password);
    server.addAccount(QStringLiteral("bobtest"), QStringLiteral("bobpass"));
    sounds = RecordingSoundOutput::install();
    rebuildGraph();
}

void AppGraphFixture::rebuildGraph()
{
    // The old graph is released before the new one is built, so two graphs never exist at once and
    // the old dialogs and notifier are gone before the pointers move on.
    graph.reset();
    auto scripted = std::make_unique<ScriptedDialogs>();
    auto recording = std::make_unique<RecordingNotifier>();
    // The raw pointers are taken before the move, because the unique_ptrs are empty afterwards.
    dialogs = scripted.get();
    notifier = recording.get();
    graph = std::make_unique<AppGraph>(std::move(scripted), std::move(recording));
    // The update host is not on loopback; a test that checks for updates
    // points the checker at a local server and turns this on itself.
    graph->automaticUpdateCheckDelayMs = -1;
}

AppGraphFixture::~AppGraphFixture()
{
    // Peers disconnect while the server still exists, since the server member is destroyed after
    // this body runs.
    for (auto& peer : m_peers)
        peer->client->disconnectFromOscar();
    graph.reset();
    SoundOutput::install(nullptr);
}

void AppGraphFixture::start()
{
    connectAllRouting(*graph, state);
    presentLoginWindow(*graph, state);
}

void AppGraphFixture::requestSignIn(const QString& name, const QString& pass)
{
    emit graph->loginWindow->signInRequested(name, pass, QStringLiteral("127.0.0.1"), server.loginPort(), false);
}

bool AppGraphFixture::signIn()
{
    return signIn(screenName, password);
}

bool AppGraphFixture::signIn(const QString& name, const QString& pass)
{
    // The spy exists before the request, so a buddyListLoaded emitted during the wait is counted.
    QSignalSpy loaded(graph->oscarClient.get(), &OscarClient::buddyListLoaded);
    requestSignIn(name, pass);
    // Spins the event loop until the client is online and at least one load was seen, or returns
    // false after TimeoutMs (10000).
    return QTest::qWaitFor([&] { return graph->oscarClient->isOnline() && !loaded.isEmpty(); }, TimeoutMs);
}

AppGraphFixture::Peer* AppGraphFixture::signOnPeer(const QString& name)
{
    auto peer = std::make_unique<Peer>();
    peer->client = std::make_unique<OscarClient>();
    peer->encryption = std::make_unique<EncryptionManager>(peer->client.get());
    FakeOscarAccount* account = server.account(name);
    // An existing account keeps its password; an unknown name is registered with "password".
    const QString pass = account ? account->password : QStringLiteral("password");
    if (!account)
        server.addAccount(name, pass);
    QSignalSpy loaded(peer->client.get(), &OscarClient::buddyListLoaded);
    peer->client->connectToOscar(name, pass, QStringLiteral("127.0.0.1"), server.loginPort());
    const bool ready = QTest::qWaitFor(
        [&] {
            // The session is looked up on every poll, because the server side must also report the
            // peer signed on before a test addresses it.
            FakeOscarConnection* connection = server.session(name);
            return peer->client->isOnline() && connection && connection->isSignedOn() && !loaded.isEmpty();
        },
        TimeoutMs);
    // On timeout the peer is destroyed here and nothing is stored.
    if (!ready)
        return nullptr;
    peer->encryption->setAccount(name);
    m_peers.push_back(std::move(peer));
    return m_peers.back().get();
}
