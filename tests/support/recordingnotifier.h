#pragma once

#include "app/desktopnotifier.h"

#include <QList>
#include <QString>

// Keeps every notification instead of showing it, and clicks one on request.
class RecordingNotifier : public DesktopNotifier
{
public:
    struct Notification
    {
        QString title;
        QString body;
        NotificationTarget target;
    };

    QList<Notification> notifications;

    void notify(const QString& title, const QString& body, const NotificationTarget& target = {}) override
    {
        notifications.append({title, body, target});
    }
    void clear() { notifications.clear(); }
    // As the user clicking the notification at this index.
    void click(qsizetype index) const { clicked(notifications.at(index).target); }
};
