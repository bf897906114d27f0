#pragma once

#include "oscar/chatroomclient.h"
#include "oscar/chatserviceconnection.h"

#include <QPointer>

// Drives the service connections of a ChatRoomClient without a server: a join
// is taken to the point where its connection, wired up as for a real server,
// waits for the service's FLAP signon, and bytes are then fed to that
// connection as socket reads would deliver them. The OscarClient behind the
// room client must be online. Frames the connection sends are dropped (no
// socket).
class ChatRoomClientTestAccess
{
public:
    // The lookup connection of a new join of `name`, as after the navigation
    // redirect; null when the join did not start.
    static QPointer<ChatServiceConnection> startLookup(ChatRoomClient& rooms, const QString& name, bool publicRoom)
    {
        ChatRoomClient::JoinAttempt* attempt = newAttempt(rooms, name, publicRoom);
        return attempt ? awaitSignon(rooms.prepareNavigation(*attempt)) : nullptr;
    }

    // The chat connection of a join of `room` whose lookup is done, as after
    // the chat redirect; null when the join did not start.
    static QPointer<ChatServiceConnection> startRoomSignOn(ChatRoomClient& rooms, const AimChatRoom& room)
    {
        ChatRoomClient::JoinAttempt* attempt =
            newAttempt(rooms, room.name, room.exchange == ChatRoomClient::PublicExchange);
        if (!attempt)
            return nullptr;
        attempt->room = room;
        return awaitSignon(rooms.prepareRoom(*attempt));
    }

    // Bytes as one socket read of the connection would deliver them.
    static void receive(ChatServiceConnection& link, const QByteArray& bytes)
    {
        link.m_link->feed(bytes);
        link.takeFrames();
    }

private:
    static ChatRoomClient::JoinAttempt* newAttempt(ChatRoomClient& rooms, const QString& name, bool publicRoom)
    {
        const quint64 id = rooms.m_nextAttemptId;
        if (!rooms.join(name, publicRoom))
            return nullptr;
        ChatRoomClient::JoinAttempt* attempt = rooms.attempt(id);
        if (attempt)
            attempt->redirectTimer->stop();
        return attempt;
    }

    static QPointer<ChatServiceConnection> awaitSignon(ChatServiceConnection* link)
    {
        link->m_state = ChatServiceConnection::State::AwaitingSignon;
        return link;
    }
};
