#include "oscar/oscarclient.h"

#include "oscar/settingskeys.h"
#include "oscar/snacs.h"

#include <QDateTime>
#include <QSettings>

namespace {

// The switch is read from the settings store once per process and afterwards
// changed only through setEventLogEnabled: opening the store for every line
// made logging the most expensive part of dispatching a SNAC. GUI thread only,
// like every client object.
enum class Switch { Unread, On, Off };
Switch eventLogSwitch = Switch::Unread;

// Formatting a date-time is costly and the log is written many times per
// second, so the text up to the seconds is kept for the second it describes.
// Local-time offsets only change on whole seconds, so the result is the same as
// formatting every line.
class LogClock
{
public:
    // "yyyy-MM-dd hh:mm:ss.zzz" of the local current time.
    void append(QString& line)
    {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const qint64 second = now >= 0 ? now / 1000 : (now - 999) / 1000;
        if (second != m_second || m_prefix.isEmpty()) {
            m_second = second;
            m_prefix = QDateTime::fromMSecsSinceEpoch(second * 1000)
                           .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss."));
        }
        const int millis = int(now - second * 1000);
        line.append(m_prefix);
        line.append(QLatin1Char(char('0' + millis / 100)));
        line.append(QLatin1Char(char('0' + millis / 10 % 10)));
        line.append(QLatin1Char(char('0' + millis % 10)));
    }

private:
    qint64 m_second = 0;
    QString m_prefix;
};

void appendHex4(QString& text, quint16 value)
{
    static constexpr char Digits[] = "0123456789abcdef";
    for (int shift = 12; shift >= 0; shift -= 4)
        text.append(QLatin1Char(Digits[(value >> shift) & 0xF]));
}
}

bool OscarClient::eventLogEnabled()
{
    if (eventLogSwitch == Switch::Unread)
        eventLogSwitch = SettingsKeys::oscarEventLog.read(QSettings()).toBool() ? Switch::On : Switch::Off;
    return eventLogSwitch == Switch::On;
}

void OscarClient::setEventLogEnabled(bool enabled)
{
    QSettings().setValue(SettingsKeys::oscarEventLog, enabled);
    eventLogSwitch = enabled ? Switch::On : Switch::Off;
}

void OscarClient::setStage(const QString& text)
{
    m_stage = text;
    logEvent(QStringLiteral("STAGE"), text);
    emit stageChanged(text);
}

void OscarClient::logEvent(const QString& category, const QString& message)
{
    if (!eventLogEnabled())
        return;
    static LogClock clock;
    QString line;
    line.reserve(23 + 6 + category.size() + message.size());
    clock.append(line);
    line.append(QLatin1String("  ["));
    line.append(category);
    line.append(QLatin1String("]  "));
    line.append(message);
    m_eventLog.append(line);
    while (m_eventLog.size() > EventLogLimit)
        m_eventLog.removeFirst();
    emit eventLogged(line);
}

void OscarClient::logSnac(const QString& category, quint16 family, quint16 subtype, qsizetype bytes)
{
    // Checked first so a disabled log costs no formatting on the hot path.
    if (!eventLogEnabled())
        return;
    QString text;
    text.reserve(48);
    text.append(QLatin1String("SNAC family=0x"));
    appendHex4(text, family);
    text.append(QLatin1String(" subtype=0x"));
    appendHex4(text, subtype);
    text.append(QLatin1String(" bytes="));
    text.append(QString::number(bytes));
    const QString label = snacLabel(SnacId{family, subtype});
    if (!label.isEmpty()) {
        text.append(QLatin1String(" ("));
        text.append(label);
        text.append(QLatin1Char(')'));
    }
    logEvent(category, text);
}

void OscarClient::clearEventLog()
{
    m_eventLog.clear();
    emit eventLogged(QString());
}
