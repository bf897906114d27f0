// Chat rooms: joining, one page per joined room, messages both ways with the
// optional Secure Room passphrase, invitations, leaving and errors.

#include "app/appgraph.h"
#include "app/conversationrouting.h"
#include "app/desktopnotifier.h"
#include "app/dialogs.h"
#include "app/orvelsoundmanager.h"
#include "app/roompassphrases.h"
#include "app/routing.h"
#include "app/routinggroup.h"
#include "app/routingstate.h"
#include "crypto/secureroomcrypto.h"
#include "oscar/basichtml.h"
#include "oscar/chatroomclient.h"
#include "oscar/oscarclient.h"
#include "ui/dashboardpage.h"
#include "ui/invitedialog.h"
#include "ui/mainwindow.h"
#include "ui/roomchatpage.h"
#include "ui/roomspage.h"
#include "ui/settingspage.h"

#include <QApplication>
#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>

namespace {

// The translation context of this file's texts.
struct Texts
{
    Q_DECLARE_TR_FUNCTIONS(RoomRouting)
};

QString connectedText()
{
    return Texts::tr("Connected");
}

// A line that arrived, or was sent, while the room's passphrase was still on
// its way from the keyring: it waits, so nothing is shown undecrypted or sent
// in the clear by mistake.
struct HeldLine
{
    bool outgoing = false;
    QString sender;
    QString text;
};

// What the rooms page's row of a joined room tells besides its name: lines
// the user has not seen yet and the newest line.
struct RoomActivity
{
    int unread = 0;
    QString lastMessage;
};

// The handlers and the little state they need beyond the routing state.
class RoomRouter : public RoutingGroup
{
public:
    RoomRouter(AppGraph& graph, RoutingState& state)
        : RoutingGroup(graph, state)
        , m_passphrases(new RoomPassphrases(graph.secrets.get(), this))
    {
    }

    RoomPassphrases* passphrases() const { return m_passphrases; }

    void join(const QString& roomName, bool publicRoom);
    void open(const QString& cookie);
    void joined(const AimChatRoom& room);
    void send(const QString& cookie, const QString& text);
    void incoming(const QString& cookie, const QString& sender, const QString& text);
    void left(const QString& cookie);
    // The user leaves: a room whose connection is gone only has its page to close.
    void leave(const QString& cookie);
    void connectionLost(const AimChatRoom& room);
    void rejoin(const QString& cookie);
    // The session is up (again): rooms that lost their connection meanwhile
    // are joined again, those of another account are closed.
    void sessionConnected(const QString& screenName);
    // Sign-out or another account: every page, joined or lost, closes; the
    // account's rooms end with it.
    void closeAll();
    void error(const QString& roomName, const QString& message);
    void invitation(const QString& inviter, const AimChatRoom& room, const QString& message);
    void invite(const AimChatRoom& room);
    void askPassphrase(const QString& cookie);
    void flush(const QString& cookie);
    void tellPage(const QString& cookie, const QString& line);
    void showSecurity(const QString& cookie);
    // The room's page has come into view: what arrived is read now.
    void markRead(const QString& cookie);
    // The rooms page's row follows the page's people and the room's activity.
    void refreshRow(const QString& cookie);
    // The Rooms button's badge: every unread line of the joined rooms.
    void refreshUnread();

private:
    RoomChatPage* livePage(const QString& cookie) const { return m_state.roomPages.find(cookie); }
    RoomChatPage* joinedPageNamed(const QString& roomName, bool publicRoom) const;
    RoomChatPage* createPage(const AimChatRoom& room);
    void transmit(RoomChatPage* page, const QString& text);
    void show(RoomChatPage* page, const QString& sender, const QString& text);
    void refreshFigures();
    void connecting(const QString& roomName);
    void removePage(const QString& cookie);
    // The page and its row say the room's connection is gone, and offer "Rejoin".
    void showDisconnected(RoomChatPage* page);
    // The page of a room joined before whose connection is gone, if the
    // server gave the room another cookie this time.
    RoomChatPage* disconnectedPageFor(const AimChatRoom& room) const;
    void announce(RoomChatPage* page, const QString& sender, const QString& shown);

    RoomPassphrases* m_passphrases;
    QHash<QString, QList<HeldLine>> m_held; // by room cookie
    QHash<QString, RoomActivity> m_activity; // by room cookie, for joined rooms
    // The room the rooms page's status line says we are connecting to.
    QString m_connectingTo;
    // Rooms whose connection was lost: their pages stay, with "Rejoin".
    QSet<QString> m_disconnected; // by room cookie
    // Of those, the ones being joined again right now.
    QSet<QString> m_rejoining;
    // The account the pages belong to (peer key).
    QString m_account;
};

bool sameRoomName(const QString& a, const QString& b)
{
    return a.trimmed().compare(b.trimmed(), Qt::CaseInsensitive) == 0;
}

// Room messages arrive as the HTML body of the wire message. One without tags
// may still carry entities ("Tom &amp; Jerry"); the page would show those
// literally, so they are decoded unless that turns the text into markup.
QString readableRoomText(const QString& text)
{
    if (BasicHtml::looksLikeHtml(text) || !text.contains(QLatin1Char('&')))
        return text;
    const QString decoded = BasicHtml::plainText(text);
    return BasicHtml::looksLikeHtml(decoded) ? text : decoded;
}

void RoomRouter::connecting(const QString& roomName)
{
    m_connectingTo = roomName;
    m_graph.mainWindow->roomsPage->setLastActionStatus(Texts::tr("Connecting to %1…").arg(roomName));
}

RoomChatPage* RoomRouter::joinedPageNamed(const QString& roomName, bool publicRoom) const
{
    for (RoomChatPage* page : m_state.roomPages.pages()) {
        const AimChatRoom room = page->room();
        const bool isPublic = room.exchange == ChatRoomClient::PublicExchange;
        if (isPublic == publicRoom && sameRoomName(room.name, roomName))
            return page;
    }
    return nullptr;
}

void RoomRouter::join(const QString& roomName, bool publicRoom)
{
    // The favourites bar offers rooms that are joined as well: the client has
    // nothing to report for those, so their page opens instead.
    if (RoomChatPage* page = joinedPageNamed(roomName, publicRoom)) {
        m_connectingTo.clear();
        m_graph.mainWindow->roomsPage->setLastActionStatus(QString());
        m_graph.mainWindow->showRoomConversation(page);
        return;
    }
    connecting(roomName);
    m_graph.chatRooms->join(roomName, publicRoom);
}

void RoomRouter::open(const QString& cookie)
{
    if (RoomChatPage* page = livePage(cookie))
        m_graph.mainWindow->showRoomConversation(page);
}

RoomChatPage* RoomRouter::createPage(const AimChatRoom& room)
{
    MainWindow* main = m_graph.mainWindow.get();
    auto* page = new RoomChatPage(room, main);
    main->addRoomConversation(page);
    // Each handler gets the page's own copy of the room record.
    QObject::connect(page, &RoomChatPage::backRequested, this, [main] { main->showSection(MainWindow::Rooms); });
    QObject::connect(page, &RoomChatPage::sendRequested, this,
                     [this](const QString& cookie, const QString& text) { send(cookie, text); });
    QObject::connect(page, &RoomChatPage::leaveRequested, this, [this](const QString& cookie) { leave(cookie); });
    QObject::connect(page, &RoomChatPage::rejoinRequested, this, [this](const QString& cookie) { rejoin(cookie); });
    QObject::connect(page, &RoomChatPage::inviteRequested, this, [this, page] { invite(page->room()); });
    QObject::connect(page, &RoomChatPage::secureRequested, this,
                     [this](const QString& cookie) { askPassphrase(cookie); });
    QObject::connect(page, &RoomChatPage::linkActivated, this, [this](const QUrl& url) { openLink(m_graph, url); });
    QObject::connect(page, &RoomChatPage::viewed, this, [this](const QString& cookie) { markRead(cookie); });
    return page;
}

void RoomRouter::joined(const AimChatRoom& room)
{
    RoomsPage::Room entry;
    entry.cookie = room.cookie;
    entry.name = room.name;
    entry.status = connectedText();
    entry.publicRoom = room.exchange == ChatRoomClient::PublicExchange;
    entry.joined = true;
    m_graph.mainWindow->roomsPage->upsertRoom(entry);
    if (!m_connectingTo.isEmpty() && sameRoomName(m_connectingTo, room.name)) {
        m_connectingTo.clear();
        m_graph.mainWindow->roomsPage->setLastActionStatus(QString());
    }

    // A second report for a cookie that has a page keeps that page, and so
    // does a room joined again after its connection was lost.
    RoomChatPage* page = livePage(room.cookie);
    if (!page && (page = disconnectedPageFor(room))) {
        const QString old = page->room().cookie;
        m_state.roomPages.remove(old);
        m_graph.mainWindow->roomsPage->removeRoom(old);
        m_activity.insert(room.cookie, m_activity.take(old));
        m_disconnected.remove(old);
        m_rejoining.remove(old);
        m_disconnected.insert(room.cookie);
        page->setRoom(room);
        m_state.roomPages.insert(room.cookie, page);
    }
    const bool rejoined = m_disconnected.remove(room.cookie);
    m_rejoining.remove(room.cookie);
    if (!page) {
        page = createPage(room);
        m_state.roomPages.insert(room.cookie, page);
    }
    page->setConnected(true, connectedText());
    page->setRejoinOffered(false);
    m_passphrases->load(room.cookie);
    showSecurity(room.cookie);

    // A room joined again in the background does not take the view from
    // whatever the user is looking at.
    if (rejoined)
        page->addSystem(Texts::tr("Rejoined the room"));
    else
        m_graph.mainWindow->showRoomConversation(page);
    refreshRow(room.cookie);
    refreshFigures();
}

RoomChatPage* RoomRouter::disconnectedPageFor(const AimChatRoom& room) const
{
    for (const QString& cookie : m_disconnected) {
        RoomChatPage* page = livePage(cookie);
        if (page && page->room().exchange == room.exchange && sameRoomName(page->room().name, room.name))
            return page;
    }
    return nullptr;
}

void RoomRouter::send(const QString& cookie, const QString& text)
{
    RoomChatPage* page = livePage(cookie);
    if (!page)
        return;
    if (!m_graph.oscarClient->isOnline() || !m_graph.chatRooms->isJoined(cookie)) {
        page->addSystem(Texts::tr("Not connected — message not sent"));
        return;
    }
    if (m_passphrases->isLoading(cookie)) {
        m_held[cookie].append(HeldLine{true, QString(), text});
        return;
    }
    transmit(page, text);
}

// The chat service sends every message back to its sender (the client asks
// for that), and the page shows it then, once, in the order the room saw it;
// an echo here as well would show every own line twice.
void RoomRouter::transmit(RoomChatPage* page, const QString& text)
{
    const AimChatRoom room = page->room();
    const QString unavailable = m_passphrases->unavailableReason(room.cookie);
    if (!unavailable.isEmpty()) {
        page->addSystem(Texts::tr("Not sent: this Secure Room's passphrase could not be read from the keyring "
                                  "(%1). Enter it again with ◇ Secure, or clear it there to send in the clear.")
                            .arg(unavailable));
        return;
    }
    const QString passphrase = m_passphrases->passphrase(room.cookie);
    QString wire = text;
    if (!passphrase.isEmpty()) {
        bool ok = false;
        wire = SecureRoomCrypto::encrypt(room.name, passphrase, text, &ok);
        if (!ok) {
            page->addSystem(Texts::tr("Secure Room encryption failed"));
            return;
        }
    }
    m_graph.chatRooms->sendMessage(room.cookie, wire);
}

void RoomRouter::incoming(const QString& cookie, const QString& sender, const QString& text)
{
    RoomChatPage* page = livePage(cookie);
    if (!page)
        return;
    if (m_passphrases->isLoading(cookie)) {
        m_held[cookie].append(HeldLine{false, sender, text});
        return;
    }
    show(page, sender, text);
}

void RoomRouter::show(RoomChatPage* page, const QString& sender, const QString& text)
{
    const AimChatRoom room = page->room();
    const QString passphrase = m_passphrases->passphrase(room.cookie);
    QString shown;
    // The seal is shown beside the line, never written into it: any member
    // can type a lock sign, none can make the page draw its mark.
    RoomChatPage::Seal seal = RoomChatPage::NoSeal;
    if (SecureRoomCrypto::isWire(text)) {
        bool ok = false;
        const QString plain = SecureRoomCrypto::decrypt(room.name, passphrase, text, &ok);
        seal = ok ? RoomChatPage::Sealed : RoomChatPage::Unopened;
        if (ok)
            shown = plain;
        else if (!passphrase.trimmed().isEmpty())
            shown = Texts::tr("⚠ Secure room message could not be authenticated");
        else
            shown = Texts::tr("🔒 Encrypted room message — enter the room passphrase to read");
    } else {
        shown = readableRoomText(text);
        if (page->security() != RoomChatPage::NotSecure)
            seal = RoomChatPage::NotSealed;
    }
    // Screen names are the same whatever their letter case and spacing.
    const bool own = PeerKey::of(sender) == PeerKey::of(m_graph.oscarClient->screenName());
    page->addMessage(sender, shown, own, seal);

    RoomActivity& activity = m_activity[room.cookie];
    activity.lastMessage = Texts::tr("%1: %2", "room row: sender: line").arg(sender, ConversationRouting::plainLine(shown));
    // The server sends our own lines back: they are neither news nor unread.
    if (!own) {
        if (!page->isViewed())
            ++activity.unread;
        announce(page, sender, shown);
    }
    refreshRow(room.cookie);
}

// As for a message from a buddy: the sound, and a notification while the
// window is not the active one, both as the preferences allow.
void RoomRouter::announce(RoomChatPage* page, const QString& sender, const QString& shown)
{
    OrvelSoundManager::playIncomingMessage();
    MainWindow* main = m_graph.mainWindow.get();
    QApplication::alert(main);
    if (main->isActiveWindow() || !m_state.preferences.messageNotifications)
        return;
    const QString roomName = page->room().name;
    m_graph.notifier->notify(roomName, m_state.preferences.notificationPreviews
                                           ? Texts::tr("%1: %2", "room row: sender: line")
                                                 .arg(sender, ConversationRouting::plainLine(shown))
                                           : Texts::tr("New message in %1").arg(roomName),
                             NotificationTarget::room(page->room().cookie));
}

void RoomRouter::markRead(const QString& cookie)
{
    auto it = m_activity.find(cookie);
    if (it == m_activity.end() || it->unread == 0)
        return;
    it->unread = 0;
    refreshRow(cookie);
}

void RoomRouter::refreshRow(const QString& cookie)
{
    RoomChatPage* page = livePage(cookie);
    if (!page)
        return;
    const RoomActivity activity = m_activity.value(cookie);
    m_graph.mainWindow->roomsPage->updateActivity(cookie, int(page->participants().size()), activity.unread,
                                                  activity.lastMessage);
    refreshUnread();
}

void RoomRouter::refreshUnread()
{
    int total = 0;
    for (const RoomActivity& activity : std::as_const(m_activity))
        total += activity.unread;
    m_graph.mainWindow->setRoomsUnreadCount(total);
}

void RoomRouter::showSecurity(const QString& cookie)
{
    RoomChatPage* page = livePage(cookie);
    if (!page)
        return;
    if (!m_passphrases->unavailableReason(cookie).isEmpty())
        page->setSecurity(RoomChatPage::PassphraseUnavailable);
    else
        page->setSecurity(m_passphrases->passphrase(cookie).isEmpty() ? RoomChatPage::NotSecure
                                                                      : RoomChatPage::Secure);
}

void RoomRouter::flush(const QString& cookie)
{
    showSecurity(cookie);
    if (RoomChatPage* page = livePage(cookie)) {
        const QString unavailable = m_passphrases->unavailableReason(cookie);
        if (!unavailable.isEmpty())
            page->addSystem(Texts::tr("This Secure Room's passphrase could not be read from the keyring (%1). "
                                      "Nothing is sent until you enter it again with ◇ Secure.")
                                .arg(unavailable));
    }
    const QList<HeldLine> held = m_held.take(cookie);
    for (const HeldLine& line : held) {
        RoomChatPage* page = livePage(cookie);
        if (!page)
            return;
        if (line.outgoing)
            send(cookie, line.text);
        else
            show(page, line.sender, line.text);
    }
}

void RoomRouter::connectionLost(const AimChatRoom& room)
{
    if (livePage(room.cookie))
        m_disconnected.insert(room.cookie);
}

void RoomRouter::left(const QString& cookie)
{
    // A lost connection keeps the page and what was said, to be joined again.
    if (m_disconnected.contains(cookie)) {
        m_held.remove(cookie);
        if (RoomChatPage* page = livePage(cookie)) {
            showDisconnected(page);
            page->setParticipants({});
            page->addSystem(Texts::tr("Connection to the room lost"));
            refreshRow(cookie);
        }
        return;
    }
    removePage(cookie);
    m_graph.mainWindow->showSection(MainWindow::Rooms);
}

void RoomRouter::leave(const QString& cookie)
{
    if (!m_disconnected.contains(cookie)) {
        m_graph.chatRooms->leave(cookie);
        return;
    }
    removePage(cookie);
    m_graph.mainWindow->showSection(MainWindow::Rooms);
}

void RoomRouter::rejoin(const QString& cookie)
{
    RoomChatPage* page = livePage(cookie);
    if (!page || !m_disconnected.contains(cookie) || m_rejoining.contains(cookie))
        return;
    m_rejoining.insert(cookie);
    page->setRejoinOffered(false);
    page->setConnected(false, Texts::tr("Rejoining…"));
    m_graph.mainWindow->roomsPage->setRoomStatus(cookie, Texts::tr("Rejoining…"));
    // Looked up by name and exchange, as for an invitation: the room may
    // have been closed and opened again meanwhile.
    if (!m_graph.chatRooms->joinResolved(page->room())) {
        m_rejoining.remove(cookie);
        showDisconnected(page);
    }
}

void RoomRouter::showDisconnected(RoomChatPage* page)
{
    page->setConnected(false, Texts::tr("Disconnected"));
    page->setRejoinOffered(true);
    m_graph.mainWindow->roomsPage->setRoomStatus(page->room().cookie, Texts::tr("Disconnected"));
}

void RoomRouter::sessionConnected(const QString& screenName)
{
    const QString account = PeerKey::of(screenName);
    if (!m_account.isEmpty() && account != m_account)
        closeAll();
    m_account = account;
    m_graph.mainWindow->roomsPage->setAccount(screenName);
    const QSet<QString> cookies = m_disconnected;
    for (const QString& cookie : cookies)
        rejoin(cookie);
}

void RoomRouter::closeAll()
{
    QSet<QString> cookies = m_disconnected;
    for (const QString& cookie : m_state.roomPages.cookies())
        cookies.insert(cookie);
    for (const QString& cookie : std::as_const(cookies))
        removePage(cookie);
    m_state.roomPages.clear();
}

void RoomRouter::removePage(const QString& cookie)
{
    m_graph.mainWindow->roomsPage->removeRoom(cookie);
    if (RoomChatPage* page = livePage(cookie)) {
        page->setConnected(false, Texts::tr("Left room"));
        page->deleteLater();
    }
    m_state.roomPages.remove(cookie);
    m_held.remove(cookie);
    m_activity.remove(cookie);
    m_disconnected.remove(cookie);
    m_rejoining.remove(cookie);
    refreshFigures();
    refreshUnread();
}

void RoomRouter::error(const QString& roomName, const QString& message)
{
    if (sameRoomName(m_connectingTo, roomName))
        m_connectingTo.clear();
    m_graph.mainWindow->roomsPage->setLastActionStatus(
        Texts::tr("%1: %2", "room name: what went wrong").arg(roomName, message));
    // An error of a joined room also belongs in its conversation. One that
    // ends an attempt to join a lost room again offers "Rejoin" once more,
    // without a box: the attempt may have run by itself.
    bool rejoinFailed = false;
    for (RoomChatPage* page : m_state.roomPages.pages()) {
        if (!sameRoomName(page->room().name, roomName))
            continue;
        page->addSystem(message);
        const QString cookie = page->room().cookie;
        if (m_rejoining.remove(cookie)) {
            rejoinFailed = true;
            showDisconnected(page);
        }
    }
    if (!rejoinFailed)
        m_graph.dialogs->warning(m_graph.mainWindow.get(), Texts::tr("Dora Room"), message);
}

void RoomRouter::invitation(const QString& inviter, const AimChatRoom& room, const QString& message)
{
    // Invitations from other clients carry HTML; the question shows text.
    const QString note = BasicHtml::looksLikeHtml(message) ? BasicHtml::plainText(message) : message;
    const QString text = Texts::tr("%1 invited you to %2.\n\n%3").arg(inviter, room.name, note);
    {
        // While the inviter's last question is open, more invitations are
        // let go unseen (an invitation needs no answer to decline it).
        const PeerQuestion question(m_state.openQuestions, inviter);
        if (!question.granted()
            || !m_graph.dialogs->confirm(m_graph.mainWindow.get(), Texts::tr("Incoming AIM Dora Invite"), text))
            return;
    }
    if (RoomChatPage* page = livePage(room.cookie)) {
        m_graph.mainWindow->showRoomConversation(page);
        return;
    }
    connecting(room.name);
    m_graph.chatRooms->joinResolved(room);
}

void RoomRouter::invite(const AimChatRoom& room)
{
    QList<InviteDialog::Candidate> candidates;
    for (const BuddyEntry& buddy : m_state.roster.entries())
        candidates.append({buddy.screenName, buddy.alias, buddy.online});
    InviteDialog dialog(room.name, candidates, m_graph.mainWindow.get());
    if (m_graph.dialogs->exec(&dialog) != QDialog::Accepted || dialog.screenName().isEmpty())
        return;
    m_graph.oscarClient->inviteToChatRoom(dialog.screenName(), room.name, room.exchange, room.cookie, room.instance,
                                          Texts::tr("Join my Orvel Dora room"));
}

void RoomRouter::askPassphrase(const QString& cookie)
{
    const auto passphrase = m_graph.dialogs->askText(
        m_graph.mainWindow.get(), Texts::tr("Secure Room"), Texts::tr("Shared passphrase (blank disables):"),
        m_passphrases->passphrase(cookie), QLineEdit::Password);
    if (!passphrase)
        return;
    // Kept exactly as typed: spaces around it are part of the passphrase.
    m_passphrases->set(cookie, *passphrase);
    showSecurity(cookie);
    tellPage(cookie, passphrase->isEmpty() ? Texts::tr("Room encryption disabled")
                                           : Texts::tr("Room encryption enabled"));
}

void RoomRouter::tellPage(const QString& cookie, const QString& line)
{
    if (RoomChatPage* page = livePage(cookie))
        page->addSystem(line);
}

void RoomRouter::refreshFigures()
{
    m_state.figures->setRooms(int(m_state.roomPages.size()));
}

} // namespace

SessionSteps connectRoomRouting(AppGraph& graph, RoutingState& state)
{
    auto* router = new RoomRouter(graph, state);
    ChatRoomClient* rooms = graph.chatRooms.get();
    RoomsPage* roomsPage = graph.mainWindow->roomsPage;

    QObject::connect(roomsPage, &RoomsPage::joinRoomRequested, router,
                     [router](const QString& name, bool publicRoom) { router->join(name, publicRoom); });
    QObject::connect(roomsPage, &RoomsPage::leaveRoomRequested, router,
                     [router](const QString& cookie) { router->leave(cookie); });
    QObject::connect(roomsPage, &RoomsPage::openRoomRequested, router,
                     [router](const QString& cookie) { router->open(cookie); });

    QObject::connect(rooms, &ChatRoomClient::roomJoined, router,
                     [router](const AimChatRoom& room) { router->joined(room); });
    QObject::connect(rooms, &ChatRoomClient::roomMessage, router,
                     [router](const QString& cookie, const QString& sender, const QString& text) {
                         router->incoming(cookie, sender, text);
                     });
    QObject::connect(rooms, &ChatRoomClient::usersJoined, router,
                     [&state, router](const QString& cookie, const QStringList& users) {
                         if (RoomChatPage* page = state.roomPages.find(cookie)) {
                             page->addParticipants(users);
                             router->refreshRow(cookie);
                         }
                     });
    QObject::connect(rooms, &ChatRoomClient::usersLeft, router,
                     [&state, router](const QString& cookie, const QStringList& users) {
                         if (RoomChatPage* page = state.roomPages.find(cookie)) {
                             page->removeParticipants(users);
                             router->refreshRow(cookie);
                         }
                     });
    QObject::connect(rooms, &ChatRoomClient::roomConnectionLost, router,
                     [router](const AimChatRoom& room) { router->connectionLost(room); });
    QObject::connect(rooms, &ChatRoomClient::roomLeft, router, [router](const QString& cookie) { router->left(cookie); });
    QObject::connect(rooms, &ChatRoomClient::roomError, router,
                     [router](const QString& roomName, const QString& message) { router->error(roomName, message); });

    // Queued, as the question is modal: asked from inside the session's read
    // handler it would hold back everything else the server sends.
    QObject::connect(
        graph.oscarClient.get(), &OscarClient::chatInviteReceived, router,
        [router](const QString& inviter, const QString& roomName, quint16 exchange, const QString& roomCookie,
                 quint16 instance, const QString& message) {
            router->invitation(inviter, AimChatRoom{roomName, exchange, roomCookie, instance}, message);
        },
        Qt::QueuedConnection);

    RoomPassphrases* passphrases = router->passphrases();
    QObject::connect(passphrases, &RoomPassphrases::loaded, router,
                     [router](const QString& cookie) { router->flush(cookie); });
    QObject::connect(passphrases, &RoomPassphrases::notSaved, router,
                     [router](const QString& cookie, const QString& error) {
                         router->tellPage(cookie, Texts::tr("The passphrase could not be saved (%1); it lasts "
                                                            "until Orvel Dora quits.")
                                                      .arg(error));
                     });
    QObject::connect(passphrases, &RoomPassphrases::notRemoved, router,
                     [router](const QString& cookie, const QString& error) {
                         router->tellPage(cookie, Texts::tr("The passphrase could not be removed from the "
                                                            "keyring (%1); it comes back the next time.")
                                                      .arg(error));
                     });

    const QPointer<RoomRouter> guarded(router);
    SessionSteps steps;
    steps.signedOn = [guarded](const QString& screenName) {
        if (guarded)
            guarded->sessionConnected(screenName);
    };
    steps.signedOut = [guarded] {
        if (guarded)
            guarded->closeAll();
    };
    return steps;
}
