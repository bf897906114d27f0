#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

class InputIdleClock;
class OscarClient;

// Marks the user away after a while without input and available again when
// they are back. It only ever takes back its own away message: one the user
// set by hand is neither overwritten nor cleared.
class AutoAway : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(AutoAway)

public:
    static constexpr int IdleThresholdSeconds = 10 * 60;
    static constexpr int CheckIntervalMs = 15000;
    // Seconds since the user's last input.
    using IdleClock = std::function<qint64()>;

    explicit AutoAway(OscarClient* client, QObject* parent = nullptr);
    ~AutoAway() override;

    // The away message it publishes.
    static QString awayMessage();

    // Off: the clock stops and an automatic away message is taken back.
    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }
    // Replaces the input clock (tests); an empty clock restores it.
    void setIdleClock(IdleClock clock);
    void setCheckInterval(int milliseconds) { m_timer.setInterval(milliseconds); }
    // The published away message is the automatic one.
    bool isAway() const;

    // One reading of the clock and what follows from it.
    void check();

signals:
    // The automatic away message was published (true) or taken back (false).
    void awayChanged(bool away);

private:
    qint64 idleSeconds() const;
    void returnToAvailable();

    QPointer<OscarClient> m_client;
    QTimer m_timer;
    IdleClock m_injectedClock;
    std::unique_ptr<InputIdleClock> m_inputClock;
    bool m_enabled = false;
    bool m_away = false;
};
