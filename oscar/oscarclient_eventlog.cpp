#include "oscar/oscarclient.h"

#include <QDateTime>
#include <QSettings>

namespace {
const QString EventLogKey = QStringLiteral("preferences/oscarEventLog");
}

void OscarClient::setStage(const QString& text)
{
    m_stage = text;
    logEvent(QStringLiteral("STAGE"), text);
    emit stageChanged(text);
}

void OscarClient::logEvent(const QString& category, const QString& message)
{
    // Read on every call so turning the log off takes effect at once.
    if (!QSettings().value(EventLogKey, true).toBool())
        return;
    const QString line = QStringLiteral("%1  [%2]  %3")
                             .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")),
                                  category, message);
    m_eventLog.append(line);
    while (m_eventLog.size() > EventLogLimit)
        m_eventLog.removeFirst();
    emit eventLogged(line);
}

void OscarClient::clearEventLog()
{
    m_eventLog.clear();
    emit eventLogged(QString());
}
