// Join attempts, leaving and the registry of joined rooms.

#include "oscar/chatroomclient.h"

#include "oscar/chatserviceconnection.h"
#include "oscar/oscarclient.h"

ChatRoomClient::ChatRoomClient(OscarClient* client, QObject* parent)
    : QObject(parent)
    , m_client(client)
{
    // Registered so AimChatRoom can travel through queued signal connections.
    qRegisterMetaType<AimChatRoom>();
    if (client)
        connect(client, &OscarClient::serviceEndpointReady, this, &ChatRoomClient::onServiceEndpointReady);
}

ChatRoomClient::~ChatRoomClient()
{
    // leave still emits roomLeft for each joined room, here during destruction.
    disconnectAll();
}

QList<AimChatRoom> ChatRoomClient::joinedRooms() const
{
    QList<AimChatRoom> rooms;
    for (const Connection& connection : m_rooms)
        rooms.append(connection.room);
    return rooms;
}

bool ChatRoomClient::join(const QString& roomName, bool publicRoom)
{
    const QString name = roomName.trimmed();
    if (name.isEmpty())
        return false;
    return startAttempt(name, publicRoom ? PublicExchange : PrivateExchange);
}

bool ChatRoomClient::joinResolved(const AimChatRoom& room)
{
    // A room already joined under its cookie succeeds at once. Without a cookie, the room is
    // looked up by name like any other.
    if (!room.cookie.isEmpty() && m_rooms.contains(room.cookie))
        return true;
    const QString name = room.name.trimmed();
    if (name.isEmpty())
        return false;
    // The invitation's exchange is used as given, whereas join chooses 4 or 5 from publicRoom.
    return startAttempt(name, room.exchange);
}

void ChatRoomClient::leave(const QString& roomCookie)
{
    const auto it = m_rooms.find(roomCookie);
    if (it == m_rooms.end())
        return;
    // The entry is erased before the link is released and roomLeft emitted, so handlers already
    // see the room as not joined.
    ChatServiceConnection* link = it->link;
    m_rooms.erase(it);
    releaseLink(link);
    emit roomLeft(roomCookie);
}

void ChatRoomClient::disconnectAll()
{
    // Attempts are dropped first and without roomError; dropAttempt erases each entry, so this
    // loop ends.
    while (!m_attempts.empty())
        dropAttempt(m_attempts.begin()->first);
    // The keys are copied first, because leave erases from m_rooms.
    const QStringList cookies = m_rooms.keys();
    for (const QString& cookie : cookies)
        leave(cookie);
}

QString ChatRoomClient::attemptKey(quint16 exchange, const QString& name)
{
    // Exchange 4 and "Lobby" give "4|lobby", so a join for "LOBBY" on the same exchange joins the
    // attempt already running.
    return QString::number(exchange) + QLatin1Char('|') + name.toCaseFolded();
}

bool ChatRoomClient::startAttempt(const QString& name, quint16 exchange)
{
    const QString key = attemptKey(exchange, name);
    for (const auto& [id, running] : m_attempts) {
        if (running->key == key)
            return true;
    }
    // When offline, the join fails with roomError before any state is created.
    if (!m_client || !m_client->isOnline()) {
        emit roomError(name, tr("Dora navigation service unavailable"));
        return false;
    }

    auto created = std::make_unique<JoinAttempt>();
    JoinAttempt& attempt = *created;
    attempt.id = m_nextAttemptId++;
    attempt.key = key;
    attempt.requestedName = name;
    attempt.exchange = exchange;
    attempt.redirectTimer = new QTimer(this);
    attempt.redirectTimer->setSingleShot(true);
    const quint64 id = attempt.id;
    // The lambda captures the id rather than the attempt, so a time-out that fires after the
    // attempt is dropped finds nothing.
    connect(attempt.redirectTimer.data(), &QTimer::timeout, this, [this, id] { onRedirectTimeout(id); });
    // Stored before the redirect is requested, so a reply can find the attempt; the map holds
    // pointers, so the reference stays valid.
    m_attempts.emplace(id, std::move(created));
    requestRedirect(attempt, NavigationFamily, {});
    return true;
}

ChatRoomClient::JoinAttempt* ChatRoomClient::attempt(quint64 id) const
{
    const auto it = m_attempts.find(id);
    return it == m_attempts.end() ? nullptr : it->second.get();
}

void ChatRoomClient::requestRedirect(JoinAttempt& attempt, quint16 family, const QByteArray& extra)
{
    attempt.step = family == NavigationFamily ? JoinAttempt::Step::NavigationRedirect : JoinAttempt::Step::ChatRedirect;
    // 0 when the session went away: the time-out reports it like a missing answer.
    attempt.redirectRequestId = m_client ? m_client->requestServiceEndpointAsync(family, extra) : 0;
    // The same wait covers both redirects; a matching reply stops the timer.
    attempt.redirectTimer->start(m_waitTimeoutMs);
}

void ChatRoomClient::onServiceEndpointReady(quint32 requestId, const OscarServiceEndpoint& endpoint)
{
    // Id 0 marks a request that never started, so it must not match such an attempt.
    if (requestId == 0)
        return;
    for (const auto& [id, candidate] : m_attempts) {
        JoinAttempt& attempt = *candidate;
        const bool redirecting = attempt.step == JoinAttempt::Step::NavigationRedirect
            || attempt.step == JoinAttempt::Step::ChatRedirect;
        // Only an attempt waiting on a redirect with this request id takes the reply; any other
        // reply is ignored.
        if (!redirecting || attempt.redirectRequestId != requestId)
            continue;
        attempt.redirectTimer->stop();
        attempt.redirectRequestId = 0;
        // An endpoint without a host or a cookie fails the attempt with the message for its step.
        const bool usable = !endpoint.host.isEmpty() && !endpoint.cookie.isEmpty();
        if (attempt.step == JoinAttempt::Step::NavigationRedirect) {
            if (usable)
                startNavigation(attempt, endpoint);
            else
                failAttempt(id, attempt.requestedName, tr("Dora navigation service unavailable"));
        } else {
            if (usable)
                connectRoom(attempt, endpoint);
            else
                failAttempt(id, attempt.room.name, tr("Dora service unavailable"));
        }
        return; // the attempt may be gone now
    }
}

void ChatRoomClient::onRedirectTimeout(quint64 id)
{
    JoinAttempt* running = attempt(id);
    if (!running)
        return;
    // A time-out after the attempt has moved past its redirect steps does nothing.
    if (running->step == JoinAttempt::Step::NavigationRedirect)
        failAttempt(id, running->requestedName, tr("Dora navigation service unavailable"));
    else if (running->step == JoinAttempt::Step::ChatRedirect)
        failAttempt(id, running->room.name, tr("Dora service unavailable"));
}

ChatServiceConnection* ChatRoomClient::openService(JoinAttempt& attempt, quint16 family)
{
    // Created as a child of the client; the room name for failure reports is captured now, per the
    // step it serves.
    auto* link = new ChatServiceConnection(family, m_waitTimeoutMs, this);
    // Rooms go through TLS whenever the session does.
    if (m_client)
        link->setTls(m_client->tls());
    attempt.link = link;
    const quint64 id = attempt.id;
    // Failures before the room is resolved carry the requested name.
    const QString roomName = family == NavigationFamily ? attempt.requestedName : attempt.room.name;
    connect(link, &ChatServiceConnection::signOnFailed, this,
            [this, id, roomName](const QString& error) { failAttempt(id, roomName, error); });
    return link;
}

void ChatRoomClient::failAttempt(quint64 id, QString roomName, QString error)
{
    // A later failure for an attempt that is already gone, such as a sign-on failure after a
    // time-out, does nothing.
    if (!attempt(id))
        return;
    // The texts are copies: the attempt they may come from goes first, so a
    // handler of roomError can start the same join again.
    dropAttempt(id);
    emit roomError(roomName, error);
}

void ChatRoomClient::dropAttempt(quint64 id)
{
    const auto it = m_attempts.find(id);
    if (it == m_attempts.end())
        return;
    // Moved out of the map first, so the attempt stays alive while its timer and link are
    // released.
    const std::unique_ptr<JoinAttempt> dropped = std::move(it->second);
    m_attempts.erase(it);
    // Either may be the sender of the signal being handled: delete them later.
    if (QTimer* timer = dropped->redirectTimer) {
        timer->stop();
        timer->disconnect(this);
        timer->deleteLater();
    }
    releaseLink(dropped->link);
}

void ChatRoomClient::releaseLink(ChatServiceConnection* link)
{
    if (!link)
        return;
    // Signals are cut before closing, so close does not call back into the client's handlers.
    link->disconnect();
    link->close();
    link->deleteLater();
}
