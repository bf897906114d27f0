#pragma once

#include <QWidget>

class QLabel;

// The "Settings" section: check boxes bound to settings keys and buttons that ask
// the application core for actions.
class SettingsPage : public QWidget
{
    Q_OBJECT
public:
    explicit SettingsPage(QWidget* parent = nullptr);

    void setAccount(const QString& screenName);
    void setServer(const QString& server);
    void setUpdateStatus(const QString& status);
    // The outcome of the last maintenance action (an export, an import), kept
    // in view below the scrolling sections; hidden while empty.
    void setActionStatus(const QString& status);
    QString actionStatus() const;

signals:
    void reconnectRequested();
    void hardRefreshRequested();
    void profileRequested();
    void awayRequested();
    void updateCheckRequested();
    void exportHistoryRequested();
    void importHistoryRequested();
    void exportBackupRequested();
    void importBackupRequested();
    void exportDiagnosticsRequested();
    void minimizeToTrayChanged(bool enabled);
    void logoutRequested();
    void clearConversationHistoryRequested();
    void setAwayMinutesRequested(int minutes);
    // Any check box was toggled (after its key was written).
    void preferenceChanged(const QString& key, bool value);

private:
    void askIdleMinutes();

    QLabel* m_server = nullptr;
    QLabel* m_account = nullptr;
    QLabel* m_updateStatus = nullptr;
    QLabel* m_actionStatus = nullptr;
};
