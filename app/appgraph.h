#pragma once

#include <QObject>

#include <memory>

class AppDialogs;
class AutoAway;
class AutomaticBackup;
class ChatRoomClient;
class DesktopNotifier;
class EncryptionManager;
class FileTransferManager;
class LoginWindow;
class MainWindow;
class OscarClient;
class SecretStore;
class SplashWindow;
class UpdateChecker;

// The long-lived objects of one run, created in dependency order and destroyed
// in the reverse order (members are destroyed bottom-up). The routing handlers
// reach everything through it; tests build one against a local server and
// hand in their own dialogs and notifier.
class AppGraph
{
    Q_DISABLE_COPY(AppGraph)

public:
    // The real Qt dialogs and the desktop notifier.
    AppGraph();
    // The given seams; a null one is replaced by the real one.
    AppGraph(std::unique_ptr<AppDialogs> dialogs, std::unique_ptr<DesktopNotifier> notifier);
    ~AppGraph();

    // Creates the start picture; only the interactive program asks for it.
    SplashWindow* createSplash();

    // How long after start-up the automatic update check waits; negative
    // means none (tests, whose traffic must stay on loopback, unless they
    // point the check at a local server).
    int automaticUpdateCheckDelayMs = 10000;

    // Seams first: every window may use them until it is gone.
    std::unique_ptr<AppDialogs> dialogs;
    std::unique_ptr<DesktopNotifier> notifier;
    std::unique_ptr<SecretStore> secrets;
    // Uses the secret store; gone before it.
    std::unique_ptr<AutomaticBackup> automaticBackup;

    std::unique_ptr<OscarClient> oscarClient;
    std::unique_ptr<AutoAway> autoAway;
    std::unique_ptr<EncryptionManager> encryption;
    std::unique_ptr<FileTransferManager> transfers;
    std::unique_ptr<ChatRoomClient> chatRooms;
    std::unique_ptr<UpdateChecker> updateChecker;
    std::unique_ptr<LoginWindow> loginWindow;
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<SplashWindow> splash;
};
