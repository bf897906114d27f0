/*
 * Looks for a newer Windows build by fetching a JSON manifest and reports the result through
 * updateAvailable, upToDate or checkFailed. The manifest folder is fixed at construction: either
 * it is passed in, or it is derived from the build's base address or an acceptable stored one.
 * check() records the attempt in QSettings, sets m_busy and sends one GET. onReplyFinished()
 * clears m_busy, validates the manifest, stores its values and compares versions with isNewer().
 * Every failure after the request goes through fail(), which stores the status line before
 * emitting checkFailed.
 */
#include "storage/updatechecker.h"
#include "oscar/settingskeys.h"

#include "buildconfig.h"

#include <QDateTime>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QRegularExpression>

namespace {

const QString kManifestFile = QStringLiteral("windows_update.json");

bool isHttpUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
}

// The run of dot-separated decimal segments at the very start of a version
// text; whatever follows it (a suffix, a sign, a space) ends the run.
QStringList versionSegments(const QString& text)
{
    // The pattern is anchored at the start and built once. "1.2.3-beta" yields 1, 2, 3, while
    // "v1.2" does not match; captured() is then empty, and SkipEmptyParts turns that into an empty
    // list.
    static const QRegularExpression leadingRun(QStringLiteral("^[0-9]+(?:\\.[0-9]+)*"));
    return leadingRun.match(text).captured().split(QLatin1Char('.'), Qt::SkipEmptyParts);
}

// Segments compared as integers of any length, so no segment overflows.
int compareDecimal(QStringView a, QStringView b)
{
    // Leading zeros are dropped but one digit is kept ("007" becomes "7", "0" stays "0"). After
    // that a longer string is a larger number, so "10" beats "9" on length alone.
    while (a.size() > 1 && a.front() == QLatin1Char('0'))
        a = a.mid(1);
    while (b.size() > 1 && b.front() == QLatin1Char('0'))
        b = b.mid(1);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

const QString kManifestFolder = QStringLiteral("software/Windows/");

// A stored base address only counts when it cannot be read or redirected by
// others on the way: HTTPS, or plain HTTP that never leaves this machine.
bool isAcceptableBase(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    return scheme == QLatin1String("http") && QHostAddress(url.host()).isLoopback();
}

} // namespace

UpdateChecker::UpdateChecker(QObject* parent)
    : UpdateChecker(configuredManifestFolder(), parent)
{
}

QString UpdateChecker::baseUrlKey()
{
    return SettingsKeys::updateBaseUrl;
}

QUrl UpdateChecker::configuredManifestFolder()
{
    QUrl base(QStringLiteral(ORVEL_UPDATE_BASE_URL));
    const QUrl stored(QSettings().value(baseUrlKey()).toString().trimmed(), QUrl::StrictMode);
    if (isAcceptableBase(stored))
        base = stored;
    // A base without a trailing slash would lose its last path segment.
    if (!base.path().endsWith(QLatin1Char('/')))
        base.setPath(base.path() + QLatin1Char('/'));
    return base.resolved(QUrl(kManifestFolder));
}

// The given folder is used as is, with no acceptability check and no trailing slash added. Without
// a trailing slash, its last segment is replaced by the manifest name. The manager is a child of
// this object.
UpdateChecker::UpdateChecker(const QUrl& manifestFolder, QObject* parent)
    : QObject(parent)
    , m_manifestFolder(manifestFolder)
    , m_network(new QNetworkAccessManager(this))
{
    // Follow moves of the download area, but never from HTTPS down to HTTP.
    m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

UpdateChecker::~UpdateChecker() = default;

QUrl UpdateChecker::manifestUrl() const
{
    return m_manifestFolder.resolved(QUrl(kManifestFile));
}

// "1.10" against "1.9": the second segments give 10 > 9, so it is newer. "1.2.0" against "1.2":
// the shared segments are equal, then the longer list wins, so "1.2.0" counts as newer. Equal
// lists give false.
bool UpdateChecker::isNewer(const QString& candidate, const QString& current)
{
    const QStringList offered = versionSegments(candidate);
    const QStringList running = versionSegments(current);
    if (offered.isEmpty() || running.isEmpty())
        return false;
    for (qsizetype i = 0; i < qMin(offered.size(), running.size()); ++i) {
        const int order = compareDecimal(offered.at(i), running.at(i));
        if (order != 0)
            return order > 0;
    }
    return offered.size() > running.size();
}

void UpdateChecker::check(bool interactive)
{
    // Returns without any signal, so a repeated call hears only the running check's outcome.
    if (m_busy)
        return;
    const QUrl url = manifestUrl();
    // This early failure emits directly rather than through fail(), so updateLastStatus keeps its
    // previous value and m_busy stays false.
    if (!isHttpUrl(url)) {
        emit checkFailed(tr("The update manifest URL must be a valid HTTP or HTTPS URL."), interactive);
        return;
    }
    {
        QSettings settings;
        settings.setValue(SettingsKeys::updateLastAttempt, QDateTime::currentDateTime());
        settings.setValue(SettingsKeys::updateLastAttemptUrl, url.toString());
        settings.setValue(SettingsKeys::updateLastStatus, QStringLiteral("Checking: %1").arg(url.toString()));
    }
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QStringLiteral("OrvelChat/%1 Windows").arg(QStringLiteral(ORVEL_APPLICATION_VERSION)));
    // Set before get() and cleared only in onReplyFinished(); a reply that never finishes leaves
    // the checker busy.
    m_busy = true;
    QNetworkReply* reply = m_network->get(request);
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, interactive] { onReplyFinished(reply, interactive); });
}

void UpdateChecker::fail(const QString& status, const QString& message, bool interactive)
{
    QSettings().setValue(SettingsKeys::updateLastStatus, status);
    emit checkFailed(message, interactive);
}

void UpdateChecker::onReplyFinished(QNetworkReply* reply, bool interactive)
{
    reply->deleteLater();
    // Cleared before any signal, so a slot may start the next check() right away.
    m_busy = false;

    if (reply->error() != QNetworkReply::NoError) {
        fail(QStringLiteral("Failed: %1").arg(reply->errorString()), reply->errorString(), interactive);
        return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll());
    if (!document.isObject()) {
        fail(QStringLiteral("Failed: invalid JSON manifest"), tr("The update manifest is not valid JSON."),
             interactive);
        return;
    }
    const QJsonObject manifest = document.object();
    // "url" wins. "downloadUrl" is read only when "url" is missing, blank or not a string, because
    // toString() gives an empty string then.
    QString download = manifest.value(QStringLiteral("url")).toString().trimmed();
    if (download.isEmpty())
        download = manifest.value(QStringLiteral("downloadUrl")).toString().trimmed();
    // Relative addresses are relative to where the manifest really came from.
    const QUrl finalUrl = reply->url();
    const QUrl resolved = finalUrl.resolved(QUrl(download));

    UpdateInfo info;
    info.version = manifest.value(QStringLiteral("version")).toString().trimmed();
    info.url = resolved.toString();
    info.notes = manifest.value(QStringLiteral("notes")).toString();
    info.sha256 = manifest.value(QStringLiteral("sha256")).toString().trimmed();

    // An empty address would resolve to the manifest itself.
    if (info.version.isEmpty() || download.isEmpty() || !isHttpUrl(resolved)) {
        fail(QStringLiteral("Failed: manifest missing version or url"),
             tr("The update manifest must contain version and url."), interactive);
        return;
    }

    // The manifest's values are stored on every valid reply, whether or not its version is newer.
    QSettings settings;
    settings.setValue(SettingsKeys::updateLastSuccess, QDateTime::currentDateTime());
    settings.setValue(SettingsKeys::updateLastSuccessUrl, finalUrl.toString());
    settings.setValue(SettingsKeys::updateLatestVersion, info.version);
    settings.setValue(SettingsKeys::updateLatestWebUrl, info.url);
    settings.setValue(SettingsKeys::updateLatestSha256, info.sha256);
    if (isNewer(info.version, QStringLiteral(ORVEL_APPLICATION_VERSION))) {
        settings.setValue(SettingsKeys::updateLastStatus, QStringLiteral("Update available: %1").arg(info.version));
        settings.sync();
        emit updateAvailable(info, interactive);
    } else {
        settings.setValue(SettingsKeys::updateLastStatus, QStringLiteral("Up to date (%1)").arg(info.version));
        settings.sync();
        emit upToDate(interactive);
    }
}
