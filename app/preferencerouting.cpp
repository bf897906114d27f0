// The settings page's switches take effect at once: the routing keeps them in
// its state, the pages get their look, the auto-away clock its switch.
#include "app/appgraph.h"
#include "app/autoaway.h"
#include "app/orvelsoundmanager.h"
#include "app/routing.h"
#include "app/routingstate.h"
#include "ui/buddylistwindow.h"
#include "ui/infopage.h"
#include "ui/mainwindow.h"
#include "ui/settingspage.h"

#include <QCoreApplication>

namespace {

// The translation context of this file's texts.
struct Texts
{
    Q_DECLARE_TR_FUNCTIONS(PreferenceRouting)
};

void applyToPages(AppGraph& graph, const Preferences& preferences)
{
    MainWindow* main = graph.mainWindow.get();
    BuddyListWindow* buddies = main->buddyListPage;
    buddies->setCompactRows(preferences.compactBuddyList);
    buddies->setScreenNameWithAlias(preferences.showScreenNameWithAlias);
    buddies->setOfflineGroup(preferences.classicBuddyList);
    main->setDashboardEnabled(preferences.dashboard);
    graph.autoAway->setEnabled(preferences.autoAway);
}

} // namespace

void connectPreferenceRouting(AppGraph& graph, RoutingState& state)
{
    MainWindow* main = graph.mainWindow.get();
    state.preferences = Preferences::load();
    applyToPages(graph, state.preferences);

    QObject::connect(main->settingsPage, &SettingsPage::preferenceChanged, main,
                     [&graph, &state](const QString& key, bool value) {
                         if (key == SettingsKeys::messageSounds || key == SettingsKeys::presenceSounds)
                             OrvelSoundManager::setPreference(key, value);
                         if (!state.preferences.apply(key, value))
                             return;
                         // Receipts switched off: none of the waiting ones goes out.
                         if (!state.preferences.readReceipts)
                             state.conversations.dropHeldReads();
                         applyToPages(graph, state.preferences);
                     });

    QObject::connect(graph.autoAway.get(), &AutoAway::awayChanged, main, [&graph](bool away) {
        if (away)
            graph.mainWindow->infoPage->setStatus(Texts::tr("Away"), AutoAway::awayMessage());
        else
            graph.mainWindow->infoPage->setStatus(Texts::tr("Available"), QString());
    });
}
