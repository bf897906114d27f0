#include "oscar/oscarclient.h"

#include "oscar/settingskeys.h"

#include <QDateTime>
#include <QMetaMethod>
#include <QSettings>

namespace {

// The switch is read from the settings store once per process and afterwards
// changed only through setEventLogEnabled: opening the store for every line
// made logging the most expensive part of dispatching a SNAC. GUI thread only,
// like every client object.
enum class Switch { Unread, On, Off };
Switch eventLogSwitch = Switch::Unread;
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
    m_eventLog.appendText(QDateTime::currentMSecsSinceEpoch(), category, message);
    announceNewestEvent();
}

void OscarClient::logSnac(const QString& category, quint16 family, quint16 subtype, qsizetype bytes)
{
    if (!eventLogEnabled())
        return;
    m_eventLog.appendSnac(QDateTime::currentMSecsSinceEpoch(), category, family, subtype, bytes);
    announceNewestEvent();
}

void OscarClient::announceNewestEvent()
{
    // The line is only made when something listens: usually nothing does, and
    // making it cost more than keeping the event.
    static const QMetaMethod logged = QMetaMethod::fromSignal(&OscarClient::eventLogged);
    if (isSignalConnected(logged))
        emit eventLogged(m_eventLog.lastLine());
}

void OscarClient::clearEventLog()
{
    m_eventLog.clear();
    emit eventLogged(QString());
}
