#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QTcpSocket>
#include <QTimer>

// A fresh build signs in to this machine by default. When the login server is
// still that default and nothing listens on it, the program starts the local
// test server next to it, so a newcomer can sign in at once with a demo
// account, and stops it again at exit.
class LocalTestServer : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(LocalTestServer)

public:
    static constexpr quint16 loginPort = 5190;
    static constexpr int probeTimeoutMs = 1500;
    static constexpr int startTimeoutMs = 5000;

    explicit LocalTestServer(QObject* parent = nullptr);
    ~LocalTestServer() override;

    // Probes the default local login port without blocking and starts the
    // server when the connection is refused.
    void startIfNeeded();
    // Nothing is being probed or started any more.
    bool isSettled() const { return m_step == Step::Settled; }
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }

    // The saved login server is the build's default one, on this machine.
    static bool usesDefaultLocalServer();
    // The test server program beside this one; empty when there is none.
    static QString serverProgram();

signals:
    // Once: started is true when this program runs the server and it accepts
    // connections.
    void settled(bool started);

private:
    enum class Step { Idle, Probing, Starting, Settled };

    void probe();
    void onProbeConnected();
    void onProbeFailed(QAbstractSocket::SocketError error);
    void onProbeTimeout();
    void settle(bool started);

    Step m_step = Step::Idle;
    QTcpSocket m_probe;
    QTimer m_probeTimer;
    QElapsedTimer m_startClock;
    QProcess m_process;
};
