#pragma once

#include "oscar/aimchatroom.h"
#include "oscar/chatroomclient.h"
#include "support/appgraphfixture.h"

#include <QSignalSpy>
#include <QString>
#include <QStringList>

#include <memory>

class FakeOscarChatRooms;
class RoomChatPage;

// The whole program signed in as Alice, and "bobtest" with a room client of
// his own as the other person in the rooms, both on one fake server.
class RoomScene
{
public:
    static constexpr int TimeoutMs = AppGraphFixture::TimeoutMs;
    static inline const QString Bob = QStringLiteral("bobtest");

    RoomScene();

    AppGraphFixture app;
    FakeOscarChatRooms* serverRooms = nullptr;
    OscarClient* bobClient = nullptr;
    std::unique_ptr<ChatRoomClient> bobRooms;
    std::unique_ptr<QSignalSpy> bobMessages; // roomMessage of Bob's room client
    std::unique_ptr<QSignalSpy> bobInvites;  // chatInviteReceived of Bob's session

    // Both signed on.
    bool ready() const { return m_ready; }

    // Joins through the rooms page as its join dialog does and waits until
    // the server counts Alice in; the room's cookie, or empty.
    QString aliceJoins(const QString& name, bool publicRoom = false);
    // Bob joins by name; the room's cookie, or empty.
    QString bobJoins(const QString& name, bool publicRoom = false);
    // Alice joins, then Bob joins the same room; its cookie once both are
    // in, or empty.
    QString bothJoin(const QString& name);
    RoomChatPage* page(const QString& cookie) const;

    // Types into the page's composer and presses its Send button.
    static void sendFromPage(RoomChatPage* page, const QString& text);
    // Every row of the page: system lines as they are, messages as
    // "sender: text", or "sender [mark]: text" when the page marks how the
    // line travelled.
    static QStringList lines(RoomChatPage* page);
    // The newest of them, empty while there is none.
    static QString lastLine(RoomChatPage* page);
    // The texts Bob's room client received, in order.
    QStringList bobReceived() const;
    QString roomsStatus() const;
    // The dashboard's "Rooms" figure.
    QString dashboardRooms() const;

private:
    bool m_ready = false;
};
