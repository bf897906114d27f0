/*
 * Owns the long-lived objects of one run. The constructor puts a real dialog and notifier in place
 * of any null seam. It then builds the secret store, the backup, the protocol client and the
 * objects that take its pointer, and finally the windows. The destructor resets them one by one,
 * starting with the windows. createSplash adds the splash window on its first call.
 */
#include "app/appgraph.h"

#include "app/autoaway.h"
#include "app/automaticbackup.h"
#include "app/desktopnotifier.h"
#include "app/dialogs.h"
#include "crypto/encryptionmanager.h"
#include "oscar/chatroomclient.h"
#include "oscar/oscarclient.h"
#include "storage/secretstore.h"
#include "storage/updatechecker.h"
#include "transfer/filetransfermanager.h"
#include "ui/loginwindow.h"
#include "ui/mainwindow.h"
#include "ui/splashwindow.h"

AppGraph::AppGraph()
    : AppGraph(nullptr, nullptr)
{
}

// Members are built in the header's declaration order, not the order of this list. The secrets,
// oscarClient and encryption pointers passed here are valid only because those members are
// declared earlier.
AppGraph::AppGraph(std::unique_ptr<AppDialogs> dialogSeam, std::unique_ptr<DesktopNotifier> notifierSeam)
    : dialogs(dialogSeam ? std::move(dialogSeam) : std::make_unique<QtAppDialogs>())
    , notifier(notifierSeam ? std::move(notifierSeam) : std::make_unique<SystemDesktopNotifier>())
    , secrets(std::make_unique<SecretStore>())
    , automaticBackup(std::make_unique<AutomaticBackup>(secrets.get()))
    , oscarClient(std::make_unique<OscarClient>())
    , autoAway(std::make_unique<AutoAway>(oscarClient.get()))
    , encryption(std::make_unique<EncryptionManager>(oscarClient.get()))
    , transfers(std::make_unique<FileTransferManager>(oscarClient.get(), encryption.get()))
    , chatRooms(std::make_unique<ChatRoomClient>(oscarClient.get()))
    , updateChecker(std::make_unique<UpdateChecker>())
    , loginWindow(std::make_unique<LoginWindow>(secrets.get()))
    , mainWindow(std::make_unique<MainWindow>())
{
    // Only the system notifier gets the main window's tray icon; a test seam of another type is
    // left alone. Every member is built before the body runs.
    if (auto* system = dynamic_cast<SystemDesktopNotifier*>(notifier.get()))
        system->setTrayIcon(mainWindow->trayIcon());
}

AppGraph::~AppGraph()
{
    // Explicit so the order is visible: splash, main window, login window,
    // update checker, chat-room client, transfers, encryption manager, auto-away,
    // client, the automatic backup (waiting for one under way), then the seams.
    splash.reset();
    mainWindow.reset();
    loginWindow.reset();
    updateChecker.reset();
    chatRooms.reset();
    transfers.reset();
    encryption.reset();
    autoAway.reset();
    oscarClient.reset();
    // The backup goes before the secret store it was given.
    automaticBackup.reset();
    secrets.reset();
    notifier.reset();
    dialogs.reset();
}

SplashWindow* AppGraph::createSplash()
{
    // Later calls return the same window until the destructor resets it first.
    if (!splash)
        splash = std::make_unique<SplashWindow>();
    return splash.get();
}
