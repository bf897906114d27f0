#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

// What a successful update check found.
struct UpdateInfo
{
    QString version;
    QString url; // download address, resolved against the manifest's address
    QString notes;
    QString sha256; // recorded only; nothing is downloaded or verified
};

Q_DECLARE_METATYPE(UpdateInfo)

// Fetches the JSON update manifest, records the outcome under "updates/…" in
// the settings store and reports it. One check at a time.
class UpdateChecker : public QObject
{
    Q_OBJECT
public:
    // The manifest lives in "software/Windows/" under the update base
    // address: the build's, or the one stored under baseUrlKey() when that is
    // an HTTPS address (or HTTP on this machine's loopback, for testing).
    explicit UpdateChecker(QObject* parent = nullptr);
    // manifestFolder replaces that folder (tests point it at a local server).
    explicit UpdateChecker(const QUrl& manifestFolder, QObject* parent = nullptr);
    ~UpdateChecker() override;

    // A call while a check runs does nothing.
    void check(bool interactive);
    QUrl manifestUrl() const;
    // The settings key that may replace the build's update base address.
    static QString baseUrlKey();
    // The manifest folder under the stored base address, or under the build's
    // when none is stored or the stored one is not acceptable.
    static QUrl configuredManifestFolder();
    bool isBusy() const { return m_busy; }

    // Leading dot-separated decimal segments compared as integers; text
    // without such a run is never newer, nor older.
    static bool isNewer(const QString& candidate, const QString& current);

signals:
    void updateAvailable(const UpdateInfo& info, bool interactive);
    void upToDate(bool interactive);
    void checkFailed(const QString& message, bool interactive);

private:
    void onReplyFinished(QNetworkReply* reply, bool interactive);
    void fail(const QString& status, const QString& message, bool interactive);

    QUrl m_manifestFolder;
    QNetworkAccessManager* m_network = nullptr;
    bool m_busy = false;
};
