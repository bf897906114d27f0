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

// Through the tray icon's balloons on Windows, elsewhere through the desktop's
// notification service on the session bus; each falls back on the other.
// Without either nothing is shown.
class SystemDesktopNotifier : public DesktopNotifier
{
public:
    void setTrayIcon(QSystemTrayIcon* tray);
    void notify(const QString& title, const QString& body) override;

private:
    bool showInTray(const QString& title, const QString& body);
    bool notifyThroughService(const QString& title, const QString& body);

    QPointer<QSystemTrayIcon> m_tray;
};
