/*
 * Decides without blocking whether to launch the bundled test server, using a state machine that
 * runs Idle, Probing, Starting, Settled. startIfNeeded settles at once unless the saved login
 * server is the local default and the program exists. Otherwise a TCP probe to the login port runs
 * under a timeout. A refused probe starts the process; its started signal starts the clock and
 * probes again, retrying every 100 ms until a connection succeeds, the process stops or
 * startTimeoutMs passes. settle emits settled at most once, and the destructor stops a process
 * still running.
 */
#include "app/localtestserver.h"

#include "ui/loginwindow.h"
#include "oscar/settingskeys.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHostAddress>
#include <QSettings>

namespace {
const QString programName = QStringLiteral("orvel-dora-testserver");
constexpr int retryIntervalMs = 100;
}

LocalTestServer::LocalTestServer(QObject* parent)
    : QObject(parent)
{
    // The single-shot timer bounds each probe, and its being active marks a probe as current,
    // which onProbeFailed checks.
    m_probeTimer.setSingleShot(true);
    connect(&m_probeTimer, &QTimer::timeout, this, &LocalTestServer::onProbeTimeout);
    connect(&m_probe, &QTcpSocket::connected, this, &LocalTestServer::onProbeConnected);
    connect(&m_probe, &QTcpSocket::errorOccurred, this, &LocalTestServer::onProbeFailed);
    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
    connect(&m_process, &QProcess::started, this, [this] {
        m_startClock.start();
        probe();
    });
    // Only a failure to start settles here. A process that exits later is caught by the next
    // failed probe through isRunning.
    connect(&m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            settle(false);
    });
}

LocalTestServer::~LocalTestServer()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    // terminate gets a 2 s grace before kill, and the last wait lets the killed process finish.
    if (!m_process.waitForFinished(2000))
        m_process.kill();
    m_process.waitForFinished(1000);
}

bool LocalTestServer::usesDefaultLocalServer()
{
    const QString defaultHost = LoginWindow::defaultLoginHost();
    const QHostAddress defaultAddress(defaultHost);
    // Only a loopback address or "localhost" counts as local; any other default host makes the
    // whole check false.
    const bool defaultIsLocal = defaultAddress.isLoopback() || defaultHost == QLatin1String("localhost");
    QSettings settings;
    QString host = settings.value(SettingsKeys::serverHost, defaultHost).toString().trimmed();
    if (host.isEmpty())
        host = defaultHost; // the login window signs in to the default host then
    const int port = SettingsKeys::serverPort.read(settings).toInt();
    // All three must hold. With the default host saved but port 5191, the result is false and
    // nothing is started.
    return defaultIsLocal && host == defaultHost && port == loginPort;
}

QString LocalTestServer::serverProgram()
{
    // Only the build's own program is started, never one found on a search path.
    const QString directory = QCoreApplication::applicationDirPath();
    // The tools subfolder is tried before the folder of the executable itself.
    for (const QString& candidate : {directory + QStringLiteral("/tools/") + programName,
                                     directory + QLatin1Char('/') + programName}) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable())
            return info.absoluteFilePath();
    }
    return {};
}

void LocalTestServer::startIfNeeded()
{
    // A second call while probing, starting or after settling does nothing.
    if (m_step != Step::Idle)
        return;
    if (!usesDefaultLocalServer() || serverProgram().isEmpty()) {
        settle(false);
        return;
    }
    m_step = Step::Probing;
    probe();
}

void LocalTestServer::probe()
{
    // Aborting drops any earlier attempt so its signals do not mix with this probe's.
    m_probe.abort();
    m_probeTimer.start(probeTimeoutMs);
    m_probe.connectToHost(QHostAddress(QHostAddress::LocalHost), loginPort);
}

void LocalTestServer::onProbeConnected()
{
    m_probeTimer.stop();
    m_probe.abort();
    // Someone else serves the port already, or our server is up now.
    settle(m_step == Step::Starting);
}

void LocalTestServer::onProbeFailed(QAbstractSocket::SocketError error)
{
    // Errors after settling, or once the timer has expired (the abort in onProbeTimeout can raise
    // one), are ignored.
    if (m_step == Step::Settled || !m_probeTimer.isActive())
        return;
    m_probeTimer.stop();
    if (m_step == Step::Probing) {
        // Only a refused connection shows the port is free; any other error gives up without
        // starting anything.
        if (error != QAbstractSocket::ConnectionRefusedError) {
            settle(false);
            return;
        }
        m_step = Step::Starting;
        m_process.start(serverProgram(), {QStringLiteral("--login-port"), QString::number(loginPort)});
        return;
    }
    // Starting: the server is not listening yet.
    if (!isRunning() || m_startClock.elapsed() > startTimeoutMs) {
        settle(false);
        return;
    }
    // The retry only runs if the object is still starting when it fires, since a settle in between
    // makes it pointless.
    QTimer::singleShot(retryIntervalMs, this, [this] {
        if (m_step == Step::Starting)
            probe();
    });
}

void LocalTestServer::onProbeTimeout()
{
    m_probe.abort();
    // No answer in time: something is there but slow, or our server hangs;
    // either way it is left alone.
    settle(m_step == Step::Starting && isRunning());
}

void LocalTestServer::settle(bool started)
{
    // This guard is what keeps settled from being emitted more than once.
    if (m_step == Step::Settled)
        return;
    m_step = Step::Settled;
    m_probeTimer.stop();
    emit settled(started);
}
