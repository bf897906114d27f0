#pragma once

#include <QDateTime>
#include <QList>
#include <QVariantMap>
#include <QWidget>

class QCheckBox;
class QLabel;
class QVBoxLayout;

// The "Settings" section: check boxes bound to settings keys and buttons that ask
// the application core for actions.
class SettingsPage : public QWidget
{
    Q_OBJECT
public:
    explicit SettingsPage(QWidget* parent = nullptr);

    void setAccount(const QString& screenName);
    void setServer(const QString& server);
    // The server of the session, for its "Use TLS" box (read from and
    // written to the settings store), and whether TLS protects the
    // connection now.
    void setServerSecurity(const QString& host, quint16 port, bool encrypted);
    // The pinned certificates: "host:port" to the SHA-256 fingerprint, each
    // with a button to remove it.
    void setPinnedCertificates(const QVariantMap& pins);
    // The account's automatic backups, newest first, each with "Restore".
    struct AutomaticBackupFile
    {
        QString path;
        QDateTime written;
        qint64 size = 0;
    };
    void setAutomaticBackups(const QList<AutomaticBackupFile>& backups);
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
    // "Restore" of one automatic backup.
    void automaticBackupRestoreRequested(const QString& path);
    // The user removed the pin of "host:port".
    void certificatePinRemovalRequested(const QString& endpoint);
    // Any check box was toggled (after its key was written).
    void preferenceChanged(const QString& key, bool value);

private:
    void askIdleMinutes();

    QLabel* m_server = nullptr;
    QCheckBox* m_useTls = nullptr;
    QLabel* m_security = nullptr;
    QString m_tlsHost;
    quint16 m_tlsPort = 0;
    QVBoxLayout* m_pins = nullptr;
    QLabel* m_noPins = nullptr;
    QVBoxLayout* m_backups = nullptr;
    QLabel* m_noBackups = nullptr;
    QLabel* m_account = nullptr;
    QLabel* m_updateStatus = nullptr;
    QLabel* m_actionStatus = nullptr;
};
