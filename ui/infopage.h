#pragma once

#include <QWidget>

class QLabel;

// The "Info" section: account, client and capability facts.
class InfoPage : public QWidget
{
    Q_OBJECT
public:
    explicit InfoPage(QWidget* parent = nullptr);

    void setAccount(const QString& screenName);
    void setStatus(const QString& status, const QString& message);
    // A negative online count means unknown (no session).
    void setBuddyCounts(int buddies, int online);
    void setStoredMessages(int count);
    void setConnection(const QString& stage, bool connected);

private:
    QLabel* m_screenName = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_statusMessage = nullptr;
    QLabel* m_buddies = nullptr;
    QLabel* m_onlineBuddies = nullptr;
    QLabel* m_storedMessages = nullptr;
    QLabel* m_version = nullptr;
    QLabel* m_connection = nullptr;
};
