#pragma once

#include "app/desktopnotifier.h"

#include <QList>
#include <QString>

// Keeps every notification instead of showing it.
class RecordingNotifier : public DesktopNotifier
{
public:
    struct Notification
    {
        QString title;
        QString body;
    };

    QList<Notification> notifications;

    void notify(const QString& title, const QString& body) override { notifications.append({title, body}); }
    void clear() { notifications.clear(); }
};
