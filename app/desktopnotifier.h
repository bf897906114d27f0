#pragma once

#include <QPointer>
#include <QString>

class QSystemTrayIcon;

// Where desktop notifications go. The routing decides whether to notify; a
// notifier only shows.
class DesktopNotifier
{
public:
    virtual ~DesktopNotifier() = default;
    // title and body are plain text.
    virtual void notify(const QString& title, const QString& body) = 0;
};

// Through the tray icon while it is shown, otherwise through the desktop's
// notification service on the session bus. Without either nothing is shown.
class SystemDesktopNotifier : public DesktopNotifier
{
public:
    void setTrayIcon(QSystemTrayIcon* tray);
    void notify(const QString& title, const QString& body) override;

private:
    QPointer<QSystemTrayIcon> m_tray;
};
