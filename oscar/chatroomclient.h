#pragma once

#include "oscar/aimchatroom.h"
#include "oscar/oscarcodec.h"
#include "oscar/oscartypes.h"
#include "oscar/snacs.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <map>
#include <memory>

class ChatServiceConnection;
class OscarClient;

// Joins chat rooms. The chat navigation service resolves or creates a room by
// name on a short-lived connection, and every joined room has its own
// connection to the chat service; both are reached through service redirects
// on the session of the OscarClient. A join runs as a sequence of socket and
// timer events (redirect, navigation sign-on, lookup, redirect, chat sign-on),
// so the program keeps running while a slow server answers. The operations
// live in files per concern:
//   chatroomclient.cpp             join attempts, leaving, the registry of rooms
//   chatroomclient_navigation.cpp  the lookup through chat navigation (0x000D)
//   chatroomclient_messages.cpp    the room traffic of the chat service (0x000E)
//   chatserviceconnection.cpp      one service connection and its sign-on
class ChatRoomClient : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ChatRoomClient)

public:
    static constexpr quint16 NavigationFamily = SnacFamily::Navigation;
    static constexpr quint16 ChatFamily = SnacFamily::Chat;
    static constexpr quint16 PrivateExchange = 4;
    static constexpr quint16 PublicExchange = 5;
    // Every wait of a join: each redirect, the connect and every read.
    static constexpr int DefaultWaitTimeoutMs = 10000;
    // Frames read on the navigation connection before giving up.
    static constexpr int NavigationFrameLimit = 16;

    explicit ChatRoomClient(OscarClient* client, QObject* parent = nullptr);
    ~ChatRoomClient() override;

    // Resolves (or creates) the room by name and joins it. False for an empty
    // name or when the session is not online (with roomError); true once an
    // attempt is under way, including one already running for the same room.
    bool join(const QString& roomName, bool publicRoom);
    // Joins a room known from an invitation. It is looked up by name and
    // exchange first: servers drop the whole session when asked for a room
    // they do not know. True at once when its cookie is already joined.
    bool joinResolved(const AimChatRoom& room);
    void sendMessage(const QString& roomCookie, const QString& text);
    // Emits roomLeft when the room was joined.
    void leave(const QString& roomCookie);
    // Leaves every room and abandons joins under way (without signals for them).
    void disconnectAll();

    bool isJoined(const QString& roomCookie) const { return m_rooms.contains(roomCookie); }
    QList<AimChatRoom> joinedRooms() const;
    int pendingJoins() const { return int(m_attempts.size()); }
    void setWaitTimeout(int milliseconds) { m_waitTimeoutMs = milliseconds; }
    int waitTimeout() const { return m_waitTimeoutMs; }

    // Builders and parsers (no state).
    // Room information of a chat redirect request: exchange, cookie, instance.
    static QByteArray makeRoomInfo(const AimChatRoom& room);
    static QByteArray buildRoomLookup(quint16 exchange, const QString& roomName);
    // The room of a navigation reply (SNAC 0x000D/0x0009 data); an empty
    // cookie when the reply holds no usable room. Without a name of its own
    // the room is named as requested.
    static AimChatRoom parseNavigationReply(const QByteArray& data, const QString& requestedName);
    // SNAC 0x000E/0x0005 data carrying the text as an HTML body.
    static QByteArray buildRoomMessage(const QString& text);
    static QString messageHtml(const QString& text);
    // Sender and raw text of SNAC 0x000E/0x0006 data; false when the sender
    // cannot be read.
    static bool parseRoomMessage(const QByteArray& data, QString& sender, QString& text);
    // The text shown for a received HTML body: wrappers removed, sanitised.
    static QString receivedText(const QString& html);
    // Names of consecutive user-information blocks, up to the first that does
    // not read completely.
    static QStringList parseUserNames(const QByteArray& data);

signals:
    void roomJoined(const AimChatRoom& room);
    void roomMessage(const QString& roomCookie, const QString& sender, const QString& text);
    void usersJoined(const QString& roomCookie, const QStringList& users);
    void usersLeft(const QString& roomCookie, const QStringList& users);
    void roomLeft(const QString& roomCookie);
    // The connection of a joined room closed without the user leaving it (the
    // server or the network ended it); roomLeft follows at once.
    void roomConnectionLost(const AimChatRoom& room);
    void roomError(const QString& roomName, const QString& message);

private:
    friend class ChatRoomClientTestAccess;

    // One joined room.
    struct Connection
    {
        AimChatRoom room;
        ChatServiceConnection* link = nullptr; // child of the client
    };

    // One join under way, from the navigation redirect to the chat sign-on.
    struct JoinAttempt
    {
        enum class Step { NavigationRedirect, Navigation, ChatRedirect, ChatSignOn };
        quint64 id = 0;
        Step step = Step::NavigationRedirect;
        QString key;           // exchange and folded name: one attempt per room
        QString requestedName; // trimmed
        quint16 exchange = PrivateExchange;
        AimChatRoom room; // once resolved
        quint32 redirectRequestId = 0;
        QPointer<QTimer> redirectTimer; // child of the client, released with the attempt
        QPointer<ChatServiceConnection> link;
        int navigationFrames = 0;
    };

    static QString attemptKey(quint16 exchange, const QString& name);
    bool startAttempt(const QString& name, quint16 exchange);
    JoinAttempt* attempt(quint64 id) const;
    void requestRedirect(JoinAttempt& attempt, quint16 family, const QByteArray& extra);
    void onServiceEndpointReady(quint32 requestId, const OscarServiceEndpoint& endpoint);
    void onRedirectTimeout(quint64 id);
    // A service connection for the attempt, reporting a failed sign-on as the attempt's failure.
    ChatServiceConnection* openService(JoinAttempt& attempt, quint16 family);
    // Reports the failure, then drops the attempt.
    void failAttempt(quint64 id, QString roomName, QString error);
    void dropAttempt(quint64 id);
    static void releaseLink(ChatServiceConnection* link);

    // Navigation (chatroomclient_navigation.cpp).
    void startNavigation(JoinAttempt& attempt, const OscarServiceEndpoint& endpoint);
    // The lookup connection of the attempt with its handlers, not yet opened.
    ChatServiceConnection* prepareNavigation(JoinAttempt& attempt);
    void handleNavigationFrame(quint64 id, const OscarFlap& frame);
    void resolved(quint64 id, AimChatRoom room);

    // Chat service (chatroomclient_messages.cpp).
    void connectRoom(JoinAttempt& attempt, const OscarServiceEndpoint& endpoint);
    // The chat connection of the attempt with its handler, not yet opened.
    ChatServiceConnection* prepareRoom(JoinAttempt& attempt);
    void registerRoom(quint64 id);
    void handleRoomFrame(const QString& roomCookie, ChatServiceConnection* link, const OscarFlap& frame);
    void handleRoomSnac(const Connection& connection, quint16 family, quint16 subtype, const QByteArray& data);
    void handleRoomClosed(const QString& roomCookie, ChatServiceConnection* link);

    QPointer<OscarClient> m_client;
    QMap<QString, Connection> m_rooms;
    std::map<quint64, std::unique_ptr<JoinAttempt>> m_attempts;
    quint64 m_nextAttemptId = 1;
    int m_waitTimeoutMs = DefaultWaitTimeoutMs;
};
