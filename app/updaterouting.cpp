#include "app/appgraph.h"
#include "app/dialogs.h"
#include "app/routing.h"
#include "app/routinggroup.h"
#include "app/routingstate.h"
#include "storage/updatechecker.h"
#include "ui/mainwindow.h"
#include "ui/settingspage.h"
#include "oscar/settingskeys.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>
#include <QUrl>

#include <QObject>

namespace {

// The translation context of this file's texts.
struct Texts
{
    Q_DECLARE_TR_FUNCTIONS(UpdateRouting)
};


// The manifest is outside input: its version is shown as a plain, short
// version text and nothing more.
QString shownVersion(const QString& version)
{
    static const QRegularExpression unsafe(QStringLiteral("[^0-9A-Za-z._+\\-]"));
    return QString(version).remove(unsafe).left(40);
}

// Nothing is downloaded or run here: the user only gets the download page in
// the browser, and only over HTTPS, so no one on the way can swap it.
void offerDownload(AppGraph& graph, const UpdateInfo& info)
{
    const QUrl url(info.url, QUrl::TolerantMode);
    if (!url.isValid() || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0
        || url.host().isEmpty())
        return;
    const QString question = Texts::tr("Version %1 is available. Open download page?").arg(shownVersion(info.version));
    if (graph.dialogs->confirm(graph.mainWindow.get(), Texts::tr("Orvel Dora Update"), question))
        graph.dialogs->openUrl(url);
}

} // namespace

namespace {

// Says what the update check found: always when the user asked, and only an
// available update when the check ran by itself.
class UpdateRouter : public RoutingGroup
{
public:
    UpdateRouter(AppGraph& graph, RoutingState& state)
        : RoutingGroup(graph, state)
    {
    }

    void requested()
    {
        settings()->setUpdateStatus(Texts::tr("Checking…"));
        m_userWaits = true;
        m_graph.updateChecker->check(true);
    }

    void available(const UpdateInfo& info)
    {
        m_userWaits = false;
        settings()->setUpdateStatus(Texts::tr("Update available: %1").arg(shownVersion(info.version)));
        offerDownload(m_graph, info);
    }

    void upToDate(bool interactive)
    {
        if (!interactive && !m_userWaits)
            return;
        m_userWaits = false;
        settings()->setUpdateStatus(Texts::tr("Up to date"));
    }

    void failed(const QString& message, bool interactive)
    {
        if (!interactive && !m_userWaits)
            return;
        m_userWaits = false;
        settings()->setUpdateStatus(Texts::tr("Update check failed: %1").arg(message));
    }

private:
    SettingsPage* settings() const { return m_graph.mainWindow->settingsPage; }

    // The user asked and waits for an answer. A click while the automatic
    // check runs is ignored by the checker, so its (silent) result answers it.
    bool m_userWaits = false;
};

} // namespace

void connectUpdateRouting(AppGraph& graph, RoutingState& state)
{
    UpdateChecker* checker = graph.updateChecker.get();
    auto* router = new UpdateRouter(graph, state);

    QObject::connect(graph.mainWindow->settingsPage, &SettingsPage::updateCheckRequested, router,
                     &UpdateRouter::requested);
    QObject::connect(checker, &UpdateChecker::updateAvailable, router,
                     [router](const UpdateInfo& info, bool) { router->available(info); });
    QObject::connect(checker, &UpdateChecker::upToDate, router, &UpdateRouter::upToDate);
    QObject::connect(checker, &UpdateChecker::checkFailed, router, &UpdateRouter::failed);

    // One silent check a while after start-up, so it does not compete with
    // the start itself; the preference is read when it is due.
    if (graph.automaticUpdateCheckDelayMs >= 0) {
        QTimer::singleShot(graph.automaticUpdateCheckDelayMs, checker, [checker] {
            if (SettingsKeys::automaticUpdateChecks.read(QSettings()).toBool())
                checker->check(false);
        });
    }
}
