#pragma once

#include <QWidget>

class QLabel;

// The "Home" section: three counters and the connection card.
class DashboardPage : public QWidget
{
    Q_OBJECT
public:
    explicit DashboardPage(QWidget* parent = nullptr);

    // A negative online count means unknown (no session).
    void setStats(int online, int unread, int rooms);
    void setConnection(const QString& quality, const QString& stage, int reconnects);

signals:
    void reconnectRequested();

private:
    QLabel* m_online = nullptr;
    QLabel* m_unread = nullptr;
    QLabel* m_rooms = nullptr;
    QLabel* m_connection = nullptr;
};
