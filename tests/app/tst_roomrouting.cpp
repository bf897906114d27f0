#include "crypto/secureroomcrypto.h"
#include "oscar/oscarclient.h"
#include "storage/secretstore.h"
#include "support/fakeoscarchat.h"
#include "support/roomscene.h"
#include "support/testenvironment.h"
#include "ui/invitedialog.h"
#include "ui/loginwindow.h"
#include "ui/mainwindow.h"
#include "ui/roomchatpage.h"
#include "ui/roomspage.h"
#include "ui/settingspage.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

namespace {

QPushButton* button(QWidget* page, const QString& text)
{
    for (QPushButton* candidate : page->findChildren<QPushButton*>())
        if (candidate->text() == text)
            return candidate;
    return nullptr;
}

// A label of the rooms page's row for a room: "roomDetail" (e.g. "Public • 2
// people • Connected"), "unreadBadge" or "roomLastMessage"; empty when the row
// has none.
QString roomRowLabel(RoomsPage* page, const QString& roomName, const QString& label)
{
    for (QLabel* name : page->findChildren<QLabel*>(QStringLiteral("roomName")))
        if (name->text() == roomName)
            if (auto* found = name->parentWidget()->findChild<QLabel*>(label))
                return found->text();
    return {};
}

QString roomRowDetail(RoomsPage* page, const QString& roomName)
{
    return roomRowLabel(page, roomName, QStringLiteral("roomDetail"));
}

// Switches a check box of the settings page as the user does.
bool setSwitch(MainWindow* main, const QString& label, bool on)
{
    for (QCheckBox* box : main->settingsPage->findChildren<QCheckBox*>())
        if (box->text() == label) {
            box->setChecked(!on);
            box->setChecked(on);
            return true;
        }
    return false;
}

bool keyringIsPrivate()
{
    return qEnvironmentVariableIsSet("ORVEL_PRIVATE_KEYRING");
}

// What the keyring holds for a room, read by a store of its own.
std::optional<QString> storedPassphrase(const QString& cookie)
{
    SecretStore store;
    QSignalSpy read(&store, &SecretStore::secretRead);
    store.readSecret(SecretStore::roomPassphraseKey(cookie));
    if (!read.wait(RoomScene::TimeoutMs) || !read.first().at(2).toBool())
        return std::nullopt;
    return read.first().at(1).toString();
}

} // namespace

// The program's room handling end to end: the real object graph signed in to
// the fake server, "bobtest" with a room client of his own in the same rooms,
// dialogs answered from a script.
class RoomRoutingTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { QSettings().clear(); }

    void createdRoomCarriesMessagesBothWays()
    {
        RoomScene scene;
        QVERIFY(scene.ready());
        MainWindow* main = scene.app.graph->mainWindow.get();
        RoomsPage* rooms = main->roomsPage;

        emit rooms->joinRoomRequested(QStringLiteral("Night Owls"), false);
        QCOMPARE(scene.roomsStatus(), QStringLiteral("Connecting to Night Owls…"));
        QString cookie;
        QTRY_VERIFY_WITH_TIMEOUT(!(cookie = scene.app.state.roomPages.cookies().value(0)).isEmpty(), RoomScene::TimeoutMs);
        RoomChatPage* page = scene.page(cookie);
        QVERIFY(page);
        QCOMPARE(page->room().name, QStringLiteral("Night Owls"));
        QVERIFY(page->isVisible());
        QCOMPARE(main->currentSection(), MainWindow::Rooms);
        QCOMPARE(scene.roomsStatus(), QString());
        QCOMPARE(scene.dashboardRooms(), QStringLiteral("1"));
        QTRY_VERIFY_WITH_TIMEOUT(scene.serverRooms->member(cookie, scene.app.screenName), RoomScene::TimeoutMs);

        QCOMPARE(scene.bobJoins(QStringLiteral("night owls")), cookie);
        QTRY_VERIFY_WITH_TIMEOUT(page->participants().contains(RoomScene::Bob), RoomScene::TimeoutMs);
        QVERIFY(RoomScene::lines(page).contains(QStringLiteral("bobtest joined")));
        // The row counts the people the room reported: Alice and Bob.
        QCOMPARE(roomRowDetail(rooms, QStringLiteral("Night Owls")), QStringLiteral("Private • 2 people • Connected"));

        RoomScene::sendFromPage(page, QStringLiteral("Hello from Alice"));
        QTRY_COMPARE_WITH_TIMEOUT(scene.bobReceived(), QStringList{QStringLiteral("Hello from Alice")},
                                  RoomScene::TimeoutMs);
        scene.bobRooms->sendMessage(cookie, QStringLiteral("Tom & Jerry <3"));
        const QString own = QStringLiteral("Alice Example: Hello from Alice");
        const QString bobs = QStringLiteral("bobtest: Tom & Jerry <3");
        QTRY_VERIFY_WITH_TIMEOUT(RoomScene::lines(page).contains(bobs), RoomScene::TimeoutMs);
        // The server sends our own line back; it is shown once, where the room put it.
        QCOMPARE(RoomScene::lines(page).count(own), 1);
        QVERIFY(RoomScene::lines(page).indexOf(own) < RoomScene::lines(page).indexOf(bobs));

        // Back to the list, and the row opens the page again.
        emit page->backRequested();
        QCOMPARE(main->currentSection(), MainWindow::Rooms);
        QVERIFY(!page->isVisible());
        emit rooms->openRoomRequested(QStringLiteral("no such cookie"));
        QVERIFY(!page->isVisible());
        emit rooms->openRoomRequested(cookie);
        QVERIFY(page->isVisible());
    }

    void roomLinesCountAsUnreadUntilTheRoomIsSeen()
    {
        RoomScene scene;
        QVERIFY(scene.ready());
        MainWindow* main = scene.app.graph->mainWindow.get();
        RoomsPage* rooms = main->roomsPage;
        const QString room = QStringLiteral("Night Owls");
        const QString cookie = scene.bothJoin(room);
        QVERIFY(!cookie.isEmpty());
        RoomChatPage* page = scene.page(cookie);
        main->activateWindow();
        QTRY_VERIFY_WITH_TIMEOUT(page->isViewed(), RoomScene::TimeoutMs);
        const auto unread = [&] { return roomRowLabel(rooms, room, QStringLiteral("unreadBadge")); };
        const auto last = [&] { return roomRowLabel(rooms, room, QStringLiteral("roomLastMessage")); };
        const auto roomSounds = [&] { return scene.app.sounds->playedNames().count(QStringLiteral("aim_imrcv.wav")); };
        scene.app.sounds->clear();

        // On screen: read as it arrives, with the sound.
        scene.bobRooms->sendMessage(cookie, QStringLiteral("one"));
        QTRY_COMPARE_WITH_TIMEOUT(last(), QStringLiteral("bobtest: one"), RoomScene::TimeoutMs);
        QCOMPARE(unread(), QString());
        QCOMPARE(roomSounds(), 1);

        // Elsewhere in the window: counted.
        emit page->backRequested();
        QVERIFY(!page->isViewed());
        scene.bobRooms->sendMessage(cookie, QStringLiteral("two"));
        scene.bobRooms->sendMessage(cookie, QStringLiteral("<b>three</b>"));
        QTRY_COMPARE_WITH_TIMEOUT(unread(), QStringLiteral("2"), RoomScene::TimeoutMs);
        QCOMPARE(last(), QStringLiteral("bobtest: three"));
        QCOMPARE(roomSounds(), 3);
        // Seen from every section: the Rooms button carries the count.
        QCOMPARE(main->roomsUnreadCount(), 2);
        QCOMPARE(main->navigationButton(MainWindow::Rooms)->accessibleName(), QStringLiteral("Rooms, 2 unread"));
        // The window is active: the sound is enough.
        QVERIFY(scene.app.notifier->notifications.isEmpty());

        // Own lines come back from the server: shown as the newest line, never unread, silent.
        RoomScene::sendFromPage(page, QStringLiteral("mine"));
        QTRY_COMPARE_WITH_TIMEOUT(last(), QStringLiteral("Alice Example: mine"), RoomScene::TimeoutMs);
        QCOMPARE(unread(), QStringLiteral("2"));
        QCOMPARE(roomSounds(), 3);

        // Seen: cleared.
        emit rooms->openRoomRequested(cookie);
        QTRY_COMPARE_WITH_TIMEOUT(unread(), QString(), RoomScene::TimeoutMs);
        QCOMPARE(main->roomsUnreadCount(), 0);

        // Another window active: counted even on screen, and announced.
        QWidget elsewhere;
        elsewhere.show();
        elsewhere.activateWindow();
        QTRY_VERIFY_WITH_TIMEOUT(!main->isActiveWindow(), RoomScene::TimeoutMs);
        scene.bobRooms->sendMessage(cookie, QStringLiteral("four"));
        QTRY_COMPARE_WITH_TIMEOUT(unread(), QStringLiteral("1"), RoomScene::TimeoutMs);
        QCOMPARE(scene.app.notifier->notifications.size(), 1);
        QCOMPARE(scene.app.notifier->notifications.first().title, room);
        QCOMPARE(scene.app.notifier->notifications.first().body, QStringLiteral("bobtest: four"));

        // The preferences rule the preview, the notification and the sound.
        QVERIFY(setSwitch(main, QStringLiteral("Notification previews"), false));
        scene.bobRooms->sendMessage(cookie, QStringLiteral("five"));
        QTRY_COMPARE_WITH_TIMEOUT(unread(), QStringLiteral("2"), RoomScene::TimeoutMs);
        QCOMPARE(scene.app.notifier->notifications.size(), 2);
        QCOMPARE(scene.app.notifier->notifications.last().body, QStringLiteral("New message in Night Owls"));
        QVERIFY(setSwitch(main, QStringLiteral("Message notifications"), false));
        QVERIFY(setSwitch(main, QStringLiteral("Message sounds"), false));
        scene.bobRooms->sendMessage(cookie, QStringLiteral("six"));
        QTRY_COMPARE_WITH_TIMEOUT(unread(), QStringLiteral("3"), RoomScene::TimeoutMs);
        QCOMPARE(scene.app.notifier->notifications.size(), 2);
        QCOMPARE(roomSounds(), 5);
        QVERIFY(setSwitch(main, QStringLiteral("Message sounds"), true));

        // Back to the window with the room on screen: read.
        main->activateWindow();
        QTRY_VERIFY_WITH_TIMEOUT(main->isActiveWindow(), RoomScene::TimeoutMs);
        QVERIFY(page->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(unread(), QString(), RoomScene::TimeoutMs);
        // The conversations' unread total does not count room lines.
        QCOMPARE(scene.app.state.conversations.unreadTotal(), 0);
    }

    void joiningAJoinedRoomOpensItsPage()
    {
        RoomScene scene;
        QVERIFY(scene.ready());
        const QString cookie = scene.aliceJoins(QStringLiteral("Night Owls"));
        QVERIFY(!cookie.isEmpty());
        scene.app.graph->mainWindow->showSection(MainWindow::Home);
        emit scene.app.graph->mainWindow->roomsPage->joinRoomRequested(QStringLiteral("NIGHT OWLS "), false);
        QVERIFY(scene.page(cookie)->isVisible());
        QCOMPARE(scene.roomsStatus(), QString());
        QCOMPARE(scene.app.graph->chatRooms->pendingJoins(), 0);
        QCOMPARE(scene.app.state.roomPages.size(), 1);
    }

    // A star belongs to the account that gave it: another account signing on
    // does not see it, and the same account finds it again after a restart.
    void favouritesBelongToTheAccount()
    {
        const QString carol = QStringLiteral("caroltest");
        const QString room = QStringLiteral("Starred Den");
        const auto starred = [](AppGraphFixture& app) {
            QStringList texts;
            for (QPushButton* b : app.graph->mainWindow->roomsPage->findChildren<QPushButton*>(QStringLiteral("recent")))
                if (b->text().contains(QStringLiteral("★")))
                    texts << b->text();
            return texts;
        };
        const auto join = [&room](AppGraphFixture& app) {
            emit app.graph->mainWindow->roomsPage->joinRoomRequested(room, false);
            QString cookie;
            QTest::qWaitFor(
                [&] {
                    const QList<QString> cookies = app.state.roomPages.cookies();
                    cookie = cookies.isEmpty() ? QString() : cookies.first();
                    return !cookie.isEmpty() && app.graph->mainWindow->roomsPage->room(cookie).has_value();
                },
                RoomScene::TimeoutMs);
            return cookie;
        };
        {
            AppGraphFixture app;
            app.server.addAccount(carol, QStringLiteral("carolpass"));
            app.start();
            QVERIFY(app.signIn());
            RoomsPage* rooms = app.graph->mainWindow->roomsPage;
            const QString cookie = join(app);
            QVERIFY(!cookie.isEmpty());
            QSignalSpy favorite(rooms, &RoomsPage::favoriteChanged);
            rooms->findChild<QToolButton*>(QStringLiteral("favoriteStar"))->click();
            QTRY_COMPARE(favorite.size(), 1);
            QCOMPARE(starred(app), QStringList{QStringLiteral("◆ ★ Starred Den")});

            emit app.graph->mainWindow->settingsPage->logoutRequested();
            QVERIFY(app.signIn(carol, QStringLiteral("carolpass")));
            QCOMPARE(starred(app), QStringList());
            const QString carolCookie = join(app);
            QVERIFY(!carolCookie.isEmpty());
            QVERIFY(!rooms->room(carolCookie)->favorite);
            QCOMPARE(starred(app), QStringList());
        }
        QSettings settings;
        settings.sync();
        QCOMPARE(settings.value(QStringLiteral("rooms/favoriteRooms/aliceexample/1/name")).toString(), room);
        QVERIFY(!settings.contains(QStringLiteral("rooms/favoriteRooms/caroltest/1/name")));

        AppGraphFixture again;
        again.start();
        QVERIFY(again.signIn());
        QCOMPARE(starred(again), QStringList{QStringLiteral("◆ ★ Starred Den")});
    }

    void publicRoomIsListedAsPublic()
    {
        RoomScene scene;
        QVERIFY(scene.ready());
        scene.serverRooms->createRoom(ChatRoomClient::PublicExchange, QStringLiteral("Lobby"));
        const QString cookie = scene.aliceJoins(QStringLiteral("Lobby"), true);
        QVERIFY(!cookie.isEmpty());
        QCOMPARE(scene.page(cookie)->room().exchange, ChatRoomClient::PublicExchange);
        QCOMPARE(roomRowDetail(scene.app.graph->mainWindow->roomsPage, QStringLiteral("Lobby")),
                 QStringLiteral("Public • 0 people • Connected"));
        QCOMPARE(scene.bobJoins(QStringLiteral("Lobby"), true), cookie);
        scene.bobRooms->sendMessage(cookie, QStringLiteral("hi all"));
        QTRY_VERIFY_WITH_TIMEOUT(RoomScene::lines(scene.page(cookie)).contains(QStringLiteral("bobtest: hi all")),
                                 RoomScene::TimeoutMs);
    }

    void secureRoomShowsRightWrongAndMissingPassphrase()
    {
        if (!keyringIsPrivate())
            QSKIP("needs the private keyring of the test command");
        RoomScene scene;
        QVERIFY(scene.ready());
        const QString room = QStringLiteral("Vault Talk");
        const QString cookie = scene.bothJoin(room);
        QVERIFY(!cookie.isEmpty());
        RoomChatPage* page = scene.page(cookie);
        const QString passphrase = QStringLiteral(" correct horse ");

        scene.app.dialogs->answerText(passphrase);
        button(page, QStringLiteral("◇ Secure"))->click();
        const ScriptedDialogs::Question asked = scene.app.dialogs->questions.last();
        QCOMPARE(asked.title, QStringLiteral("Secure Room"));
        QCOMPARE(asked.text, QStringLiteral("Shared passphrase (blank disables):"));
        QCOMPARE(asked.echo, QLineEdit::Password);
        QCOMPARE(asked.initial, QString());
        QCOMPARE(RoomScene::lastLine(page), QStringLiteral("Room encryption enabled"));

        const auto sealed = [&](const QString& key, const QString& text) {
            bool ok = false;
            const QString wire = SecureRoomCrypto::encrypt(room, key, text, &ok);
            return ok ? wire : QString();
        };
        scene.bobRooms->sendMessage(cookie, sealed(passphrase, QStringLiteral("meet at noon")));
        scene.bobRooms->sendMessage(cookie, sealed(QStringLiteral("correct horse"), QStringLiteral("guess")));
        scene.bobRooms->sendMessage(cookie, QStringLiteral("plain still reads"));
        const QStringList whileSecure{QStringLiteral("bobtest [🔒 Encrypted]: meet at noon"),
                                      QStringLiteral("bobtest [Sealed, not opened]: ⚠ Secure room message could not be authenticated"),
                                      QStringLiteral("bobtest [⚠ Not encrypted]: plain still reads")};
        QTRY_VERIFY_WITH_TIMEOUT(RoomScene::lines(page).size() >= 3
                                     && RoomScene::lines(page).mid(RoomScene::lines(page).size() - 3) == whileSecure,
                                 RoomScene::TimeoutMs);

        // Our own line leaves sealed, and the room shows it opened.
        RoomScene::sendFromPage(page, QStringLiteral("on my way"));
        QTRY_COMPARE_WITH_TIMEOUT(scene.bobReceived().size(), 4, RoomScene::TimeoutMs);
        const QString wire = scene.bobReceived().last();
        QVERIFY(SecureRoomCrypto::isWire(wire));
        bool ok = false;
        QCOMPARE(SecureRoomCrypto::decrypt(room, passphrase, wire, &ok), QStringLiteral("on my way"));
        QVERIFY(ok);
        QTRY_VERIFY_WITH_TIMEOUT(RoomScene::lines(page).contains(QStringLiteral("Alice Example [🔒 Encrypted]: on my way")),
                                 RoomScene::TimeoutMs);

        // In the keyring, never in the settings file.
        QCOMPARE(storedPassphrase(cookie), std::optional<QString>(passphrase));
        QSettings settings;
        settings.sync();
        for (const QString& key : settings.allKeys()) {
            QVERIFY2(!key.startsWith(QStringLiteral("rooms/secure")), qPrintable(key));
            QVERIFY2(!settings.value(key).toString().contains(QStringLiteral("correct horse")), qPrintable(key));
        }
        QFile file(settings.fileName());
        if (file.open(QIODevice::ReadOnly))
            QVERIFY(!file.readAll().contains("correct horse"));

        // Cleared: the dialog offered the passphrase, the room is plain again.
        scene.app.dialogs->answerText(QString());
        button(page, QStringLiteral("◇ Secure"))->click();
        QCOMPARE(scene.app.dialogs->questions.last().initial, passphrase);
        QCOMPARE(RoomScene::lastLine(page), QStringLiteral("Room encryption disabled"));
        scene.bobRooms->sendMessage(cookie, sealed(passphrase, QStringLiteral("unseen")));
        const QString missing =
            QStringLiteral("bobtest [Sealed, not opened]: 🔒 Encrypted room message — enter the room passphrase to read");
        QTRY_VERIFY_WITH_TIMEOUT(RoomScene::lines(page).contains(missing), RoomScene::TimeoutMs);
        RoomScene::sendFromPage(page, QStringLiteral("plain again"));
        QTRY_COMPARE_WITH_TIMEOUT(scene.bobReceived().size(), 6, RoomScene::TimeoutMs);
        QCOMPARE(scene.bobReceived().last(), QStringLiteral("plain again"));
        QTRY_VERIFY_WITH_TIMEOUT(!storedPassphrase(cookie).has_value(), RoomScene::TimeoutMs);

        // A cancelled dialog changes nothing.
        scene.app.dialogs->cancelText();
        const int before = int(RoomScene::lines(page).size());
        button(page, QStringLiteral("◇ Secure"))->click();
        QCOMPARE(int(RoomScene::lines(page).size()), before);
    }

    void typedLockSignNeverLooksSealed()
    {
        if (!keyringIsPrivate())
            QSKIP("needs the private keyring of the test command");
        RoomScene scene;
        QVERIFY(scene.ready());
        const QString room = QStringLiteral("Lock Signs");
        const QString cookie = scene.bothJoin(room);
        QVERIFY(!cookie.isEmpty());
        RoomChatPage* page = scene.page(cookie);
        auto* security = page->findChild<QLabel*>(QStringLiteral("roomSecurity"));
        QVERIFY(security);
        QCOMPARE(security->text(), QStringLiteral("Not encrypted"));
        QCOMPARE(page->security(), RoomChatPage::NotSecure);

        // A room without a passphrase: plain lines carry no mark either way.
        scene.bobRooms->sendMessage(cookie, QStringLiteral("🔒 fake"));
        QTRY_VERIFY_WITH_TIMEOUT(RoomScene::lines(page).contains(QStringLiteral("bobtest: 🔒 fake")),
                                 RoomScene::TimeoutMs);

        const QString passphrase = QStringLiteral("lock and key");
        scene.app.dialogs->answerText(passphrase);
        emit page->secureRequested(cookie);
        QCOMPARE(security->text(), QStringLiteral("🔒 Secure Room"));
        QCOMPARE(page->security(), RoomChatPage::Secure);

        // In a Secure Room the typed lock is exposed; only a sealed line gets the mark.
        scene.bobRooms->sendMessage(cookie, QStringLiteral("🔒 fake again"));
        bool ok = false;
        scene.bobRooms->sendMessage(cookie, SecureRoomCrypto::encrypt(room, passphrase, QStringLiteral("real"), &ok));
        QVERIFY(ok);
        const QStringList expected{QStringLiteral("bobtest [⚠ Not encrypted]: 🔒 fake again"),
                                   QStringLiteral("bobtest [🔒 Encrypted]: real")};
        QTRY_VERIFY_WITH_TIMEOUT(RoomScene::lines(page).size() >= 2
                                     && RoomScene::lines(page).mid(RoomScene::lines(page).size() - 2) == expected,
                                 RoomScene::TimeoutMs);
        auto* list = page->findChild<QListWidget*>(QStringLiteral("roomMessages"));
        QCOMPARE(list->item(list->count() - 2)->data(RoomChatPage::SealRole).toInt(), int(RoomChatPage::NotSealed));
        QCOMPARE(list->item(list->count() - 1)->data(RoomChatPage::SealRole).toInt(), int(RoomChatPage::Sealed));

        // Cleared again: the page says so.
        scene.app.dialogs->answerText(QString());
        emit page->secureRequested(cookie);
        QCOMPARE(security->text(), QStringLiteral("Not encrypted"));
        QTRY_VERIFY_WITH_TIMEOUT(!storedPassphrase(cookie).has_value(), RoomScene::TimeoutMs);
    }

    void storedPassphraseServesTheRoomInALaterRun()
    {
        if (!keyringIsPrivate())
            QSKIP("needs the private keyring of the test command");
        const QString room = QStringLiteral("Kept Secret");
        const QString passphrase = QStringLiteral("kept between runs");
        QString cookie;
        {
            RoomScene first;
            QVERIFY(first.ready());
            cookie = first.aliceJoins(room);
            QVERIFY(!cookie.isEmpty());
            first.app.dialogs->answerText(passphrase);
            emit first.page(cookie)->secureRequested(cookie);
            QTRY_COMPARE_WITH_TIMEOUT(storedPassphrase(cookie), std::optional<QString>(passphrase),
                                      RoomScene::TimeoutMs);
        }

        RoomScene second;
        QVERIFY(second.ready());
        QCOMPARE(second.bothJoin(room), cookie);
        bool ok = false;
        second.bobRooms->sendMessage(cookie, SecureRoomCrypto::encrypt(room, passphrase, QStringLiteral("still here"), &ok));
        QVERIFY(ok);
        QTRY_VERIFY_WITH_TIMEOUT(RoomScene::lines(second.page(cookie)).contains(QStringLiteral("bobtest [🔒 Encrypted]: still here")),
                                 RoomScene::TimeoutMs);
        RoomScene::sendFromPage(second.page(cookie), QStringLiteral("sealed too"));
        QTRY_COMPARE_WITH_TIMEOUT(second.bobReceived().size(), 2, RoomScene::TimeoutMs);
        QCOMPARE(SecureRoomCrypto::decrypt(room, passphrase, second.bobReceived().last()), QStringLiteral("sealed too"));

        // Leave the keyring as found.
        second.app.dialogs->answerText(QString());
        emit second.page(cookie)->secureRequested(cookie);
        QTRY_VERIFY_WITH_TIMEOUT(!storedPassphrase(cookie).has_value(), RoomScene::TimeoutMs);
    }

    void invitationIsAnsweredByTheUser_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("accepted") << true;
        QTest::newRow("declined") << false;
    }

    void invitationIsAnsweredByTheUser()
    {
        QFETCH(bool, accept);
        RoomScene scene;
        QVERIFY(scene.ready());
        const QString cookie = scene.bobJoins(QStringLiteral("Study Group"));
        QVERIFY(!cookie.isEmpty());
        scene.app.server.clearReceived();
        QSignalSpy invited(scene.app.graph->oscarClient.get(), &OscarClient::chatInviteReceived);
        scene.app.dialogs->answerConfirm(accept);
        scene.bobClient->inviteToChatRoom(scene.app.screenName, QStringLiteral("Study Group"),
                                          ChatRoomClient::PrivateExchange, cookie, 0, QStringLiteral("<b>Come</b> over"));
        QVERIFY(invited.wait(RoomScene::TimeoutMs));
        // Asked once the session's read handler has returned.
        QTRY_COMPARE_WITH_TIMEOUT(scene.app.dialogs->count(QStringLiteral("confirm")), 1, RoomScene::TimeoutMs);
        const ScriptedDialogs::Question asked = scene.app.dialogs->questions.last();
        QCOMPARE(asked.kind, QStringLiteral("confirm"));
        QCOMPARE(asked.title, QStringLiteral("Incoming AIM Dora Invite"));
        QCOMPARE(asked.text, QStringLiteral("bobtest invited you to Study Group.\n\nCome over"));

        if (accept) {
            QTRY_VERIFY_WITH_TIMEOUT(scene.page(cookie), RoomScene::TimeoutMs);
            QVERIFY(scene.page(cookie)->isVisible());
            QTRY_VERIFY_WITH_TIMEOUT(scene.serverRooms->member(cookie, scene.app.screenName), RoomScene::TimeoutMs);
        } else {
            QTest::qWait(300);
            QVERIFY(scene.app.state.roomPages.isEmpty());
            QCOMPARE(scene.app.graph->chatRooms->pendingJoins(), 0);
            // Not a word to the server: no redirect for a room, nothing to the inviter.
            const FakeOscarConnection* alice = scene.app.server.session(scene.app.screenName);
            QVERIFY(alice);
            for (const FakeOscarFrame& frame : scene.app.server.receivedFrames()) {
                if (frame.connectionId != alice->id() || frame.channel != 2)
                    continue;
                const OscarSnac snac = OscarWire::parseSnac(frame.payload);
                QVERIFY2(snac.family != 0x0004 && !(snac.family == 0x0001 && snac.subtype == 0x0004),
                         qPrintable(QStringLiteral("%1/%2").arg(snac.family).arg(snac.subtype)));
            }
        }
    }

    // Invitations from a peer whose invitation is still on screen are let
    // go without asking; once it is answered the peer may invite again.
    void invitationsWhileOneIsOpenAreNotAsked()
    {
        RoomScene scene;
        QVERIFY(scene.ready());
        const QString cookie = scene.bobJoins(QStringLiteral("Study Group"));
        QVERIFY(!cookie.isEmpty());
        QSignalSpy invited(scene.app.graph->oscarClient.get(), &OscarClient::chatInviteReceived);
        const auto invite = [&] {
            scene.bobClient->inviteToChatRoom(scene.app.screenName, QStringLiteral("Study Group"),
                                              ChatRoomClient::PrivateExchange, cookie, 0, QStringLiteral("Come over"));
        };
        bool asking = false;
        scene.app.dialogs->whileAsking = [&](const ScriptedDialogs::Question&) {
            if (asking)
                return;
            asking = true;
            for (int i = 0; i < 3; ++i) {
                // Apart, each with a message cookie of its own.
                QTest::qWait(20);
                invite();
            }
            QTRY_COMPARE_WITH_TIMEOUT(invited.size(), 4, RoomScene::TimeoutMs);
            // The routing hears of the last one after the client did.
            QTest::qWait(200);
        };
        invite();
        QTRY_VERIFY_WITH_TIMEOUT(asking, RoomScene::TimeoutMs);
        QCOMPARE(invited.size(), 4);
        QCOMPARE(scene.app.dialogs->count(QStringLiteral("confirm")), 1);
        QVERIFY(scene.app.state.openQuestions.isEmpty());

        QTest::qWait(20);
        invite();
        QTRY_COMPARE_WITH_TIMEOUT(invited.size(), 5, RoomScene::TimeoutMs);
        QCOMPARE(scene.app.dialogs->count(QStringLiteral("confirm")), 2);
        QVERIFY(scene.app.state.roomPages.isEmpty());
    }

    void inviteDialogInvitesTheBuddy()
    {
        RoomScene scene;
        QVERIFY(scene.ready());
        const QString cookie = scene.aliceJoins(QStringLiteral("Study Group"));
        QVERIFY(!cookie.isEmpty());
        RoomChatPage* page = scene.page(cookie);

        // Cancelled: nobody is invited.
        button(page, QStringLiteral("Invite"))->click();
        QCOMPARE(scene.app.dialogs->questions.last().title, QStringLiteral("Invite Buddy"));

        // The dialog offers the buddy list; picking a buddy fills the name.
        QStringList offered;
        scene.app.dialogs->answerExec([&offered](QDialog* shown) {
            auto* dialog = qobject_cast<InviteDialog*>(shown);
            if (!dialog)
                return int(QDialog::Rejected);
            for (int row = 0; row < dialog->buddyList()->count(); ++row)
                offered << dialog->buddyList()->item(row)->data(Qt::UserRole).toString();
            const auto found = dialog->buddyList()->findItems(QStringLiteral("bobtest"), Qt::MatchContains);
            if (found.isEmpty())
                dialog->nameField()->setText(QStringLiteral("  bobtest "));
            else
                dialog->buddyList()->setCurrentItem(found.first());
            return int(QDialog::Accepted);
        });
        button(page, QStringLiteral("Invite"))->click();
        QCOMPARE(scene.app.dialogs->questions.last().title, QStringLiteral("Invite Buddy"));
        QStringList buddies;
        for (const BuddyEntry& buddy : scene.app.state.roster.entries())
            buddies << buddy.screenName;
        QCOMPARE(QSet<QString>(offered.begin(), offered.end()), QSet<QString>(buddies.begin(), buddies.end()));
        QTRY_COMPARE_WITH_TIMEOUT(scene.bobInvites->size(), 1, RoomScene::TimeoutMs);
        QTest::qWait(200);
        QCOMPARE(scene.bobInvites->size(), 1);
        const QList<QVariant> invite = scene.bobInvites->first();
        QCOMPARE(invite.at(0).toString(), scene.app.screenName);
        QCOMPARE(invite.at(1).toString(), QStringLiteral("Study Group"));
        QCOMPARE(invite.at(3).toString(), cookie);
        QCOMPARE(invite.at(5).toString(), QStringLiteral("Join my Orvel Dora room"));
    }

    void leavingTakesThePageDown_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("page's Leave button") << QStringLiteral("page");
        QTest::newRow("rooms list") << QStringLiteral("list");
        QTest::newRow("sign-out") << QStringLiteral("sign-out");
    }

    void leavingTakesThePageDown()
    {
        QFETCH(QString, how);
        RoomScene scene;
        QVERIFY(scene.ready());
        const QString first = scene.aliceJoins(QStringLiteral("First Room"));
        const QString second = scene.aliceJoins(QStringLiteral("Second Room"));
        QVERIFY(!first.isEmpty() && !second.isEmpty());
        QCOMPARE(scene.bobJoins(QStringLiteral("First Room")), first);
        QCOMPARE(scene.dashboardRooms(), QStringLiteral("2"));
        QPointer<RoomChatPage> page = scene.page(first);
        MainWindow* main = scene.app.graph->mainWindow.get();

        if (how == QStringLiteral("page"))
            button(page, QStringLiteral("Leave"))->click();
        else if (how == QStringLiteral("list"))
            emit main->roomsPage->leaveRoomRequested(first);
        else
            emit main->settingsPage->logoutRequested();

        QTRY_VERIFY_WITH_TIMEOUT(page.isNull(), RoomScene::TimeoutMs);
        QVERIFY(!scene.app.state.roomPages.contains(first));
        QVERIFY(roomRowDetail(main->roomsPage, QStringLiteral("First Room")).isEmpty());
        QVERIFY(!scene.app.graph->chatRooms->isJoined(first));
        QTRY_VERIFY_WITH_TIMEOUT(!scene.serverRooms->member(first, scene.app.screenName), RoomScene::TimeoutMs);
        const bool all = how == QStringLiteral("sign-out");
        QCOMPARE(scene.app.state.roomPages.contains(second), !all);
        QCOMPARE(scene.app.graph->chatRooms->isJoined(second), !all);
        QCOMPARE(scene.dashboardRooms(), all ? QStringLiteral("0") : QStringLiteral("1"));
        if (!all)
            QCOMPARE(main->currentSection(), MainWindow::Rooms);
        else
            QVERIFY(scene.app.graph->loginWindow->isVisible());
    }

    // The room's connection ends under it (the server closed it, or the
    // whole server restarted): the page keeps what was said and offers
    // "Rejoin", and a session that comes back joins the room again by itself.
    void lostRoomKeepsItsPageAndIsJoinedAgain()
    {
        QSettings().setValue(QStringLiteral("preferences/reconnectDelay"), 2);
        RoomScene scene;
        QVERIFY(scene.ready());
        MainWindow* main = scene.app.graph->mainWindow.get();
        const QString name = QStringLiteral("Steady Room");
        const QString cookie = scene.bothJoin(name);
        QVERIFY(!cookie.isEmpty());
        QPointer<RoomChatPage> page = scene.page(cookie);
        auto* composer = page->findChild<QPlainTextEdit*>(QStringLiteral("roomComposer"));
        QVERIFY(composer);
        scene.bobRooms->sendMessage(cookie, QStringLiteral("before the drop"));
        const QString before = QStringLiteral("bobtest: before the drop");
        QTRY_VERIFY_WITH_TIMEOUT(RoomScene::lines(page).contains(before), RoomScene::TimeoutMs);
        const auto detail = [&] { return roomRowDetail(main->roomsPage, name); };
        const auto dropped = [&] {
            QTRY_VERIFY_WITH_TIMEOUT(page && page->rejoinOffered(), RoomScene::TimeoutMs);
            QCOMPARE(scene.page(cookie), page.data());
            QVERIFY(page->isVisible());
            QCOMPARE(main->currentSection(), MainWindow::Rooms);
            QVERIFY(RoomScene::lines(page).contains(before));
            QVERIFY(!composer->isEnabled());
            QCOMPARE(detail(), QStringLiteral("Private • 0 people • Disconnected"));
        };

        // Only the room's connection ends.
        scene.serverRooms->member(cookie, scene.app.screenName)->close();
        dropped();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(scene.app.graph->oscarClient->isOnline());

        button(page, QStringLiteral("Rejoin"))->click();
        QTRY_COMPARE_WITH_TIMEOUT(detail(), QStringLiteral("Private • 2 people • Connected"), RoomScene::TimeoutMs);
        QVERIFY(!page->rejoinOffered());
        QVERIFY(composer->isEnabled());
        QCOMPARE(RoomScene::lines(page).count(QStringLiteral("Rejoined the room")), 1);
        scene.bobRooms->sendMessage(cookie, QStringLiteral("welcome back"));
        QTRY_VERIFY_WITH_TIMEOUT(RoomScene::lines(page).contains(QStringLiteral("bobtest: welcome back")),
                                 RoomScene::TimeoutMs);

        // The session and the room go down together, as in a server restart.
        QSignalSpy connected(scene.app.graph->oscarClient.get(), &OscarClient::connected);
        scene.serverRooms->member(cookie, scene.app.screenName)->abort();
        scene.app.server.session(scene.app.screenName)->abort();
        dropped();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(connected.wait(RoomScene::TimeoutMs * 2));
        QTRY_COMPARE_WITH_TIMEOUT(detail(), QStringLiteral("Private • 2 people • Connected"), RoomScene::TimeoutMs);
        QVERIFY(!page->rejoinOffered());
        RoomScene::sendFromPage(page, QStringLiteral("back again"));
        QTRY_VERIFY_WITH_TIMEOUT(scene.bobReceived().contains(QStringLiteral("back again")), RoomScene::TimeoutMs);
        // Nothing of this needed a box.
        QCOMPARE(scene.app.dialogs->count(QStringLiteral("warning")), 0);

        // A lost room closes with Leave, without a server to ask.
        scene.serverRooms->member(cookie, scene.app.screenName)->close();
        QTRY_VERIFY_WITH_TIMEOUT(page->rejoinOffered(), RoomScene::TimeoutMs);
        button(page, QStringLiteral("Leave"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(page.isNull(), RoomScene::TimeoutMs);
        QVERIFY(detail().isEmpty());
        QCOMPARE(scene.dashboardRooms(), QStringLiteral("0"));
    }

    void roomErrorShowsInStatusAndBox()
    {
        RoomScene scene;
        QVERIFY(scene.ready());
        emit scene.app.graph->mainWindow->roomsPage->joinRoomRequested(QStringLiteral("Nowhere"), true);
        const QString message = QStringLiteral("Public room \"Nowhere\" does not exist");
        QTRY_COMPARE_WITH_TIMEOUT(scene.roomsStatus(), QStringLiteral("Nowhere: ") + message, RoomScene::TimeoutMs);
        QCOMPARE(scene.app.dialogs->count(QStringLiteral("warning")), 1);
        QCOMPARE(scene.app.dialogs->questions.last().title, QStringLiteral("Dora Room"));
        QCOMPARE(scene.app.dialogs->questions.last().text, message);
        QVERIFY(scene.app.state.roomPages.isEmpty());

        // The chat service's error about a joined room reaches its page too.
        const QString cookie = scene.aliceJoins(QStringLiteral("Busy Room"));
        QVERIFY(!cookie.isEmpty());
        scene.serverRooms->member(cookie, scene.app.screenName)->sendSnacError(ChatRoomClient::ChatFamily, 0x000D, 0);
        QTRY_COMPARE_WITH_TIMEOUT(scene.app.dialogs->count(QStringLiteral("warning")), 2, RoomScene::TimeoutMs);
        QCOMPARE(scene.app.dialogs->questions.last().text, QStringLiteral("Dora error 0x000d"));
        QCOMPARE(scene.roomsStatus(), QStringLiteral("Busy Room: Dora error 0x000d"));
        QCOMPARE(RoomScene::lines(scene.page(cookie)).last(), QStringLiteral("Dora error 0x000d"));
        QVERIFY(scene.app.graph->chatRooms->isJoined(cookie));
    }

    void sendingWhileSessionIsDownSendsNothing()
    {
        RoomScene scene;
        QVERIFY(scene.ready());
        const QString cookie = scene.bothJoin(QStringLiteral("Quiet Room"));
        QVERIFY(!cookie.isEmpty());
        RoomChatPage* page = scene.page(cookie);

        // The main session drops; the room's own connection is still up.
        scene.app.server.session(scene.app.screenName)->abort();
        QTRY_VERIFY_WITH_TIMEOUT(!scene.app.graph->oscarClient->isOnline(), RoomScene::TimeoutMs);
        QVERIFY(scene.app.graph->chatRooms->isJoined(cookie));
        RoomScene::sendFromPage(page, QStringLiteral("anyone?"));
        QCOMPARE(RoomScene::lastLine(page), QStringLiteral("Not connected — message not sent"));
        QTest::qWait(300);
        QVERIFY(scene.bobReceived().isEmpty());
        QVERIFY(!RoomScene::lines(page).contains(QStringLiteral("Alice Example: anyone?")));
    }
};

ORVEL_TEST_MAIN(RoomRoutingTest)
#include "tst_roomrouting.moc"
