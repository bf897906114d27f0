#pragma once

#include "support/fakeoscarserver.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

// The chat services of the fake server, reached through service redirects:
// chat navigation (0x000D) finds and creates rooms, the chat service (0x000E)
// keeps one connection per member and room. Both answer the way deployed
// community servers do (see each file).

// One room of the chat service.
struct FakeChatRoom
{
    struct Member
    {
        QString screenName; // display form
        quint32 signOnTime = 0;
        // Null for a member that is only listed (large rooms in benchmarks).
        QPointer<FakeOscarConnection> connection;
    };

    QString name;
    quint16 exchange = 4;
    quint16 instance = 0;
    QString cookie; // "<exchange>-<instance>-<name>", exactly as handed out
    quint32 created = 0;
    QList<Member> members; // join order
};

class FakeOscarChatRooms : public QObject
{
    Q_OBJECT
public:
    explicit FakeOscarChatRooms(FakeOscarServer& server);
    static FakeOscarChatRooms* of(FakeOscarServer& server);

    // The room's cookie; an existing room of that exchange and name (compared
    // without case) is kept as it is.
    QString createRoom(quint16 exchange, const QString& name);
    // Cookie of the room of that exchange and name, or empty.
    QString findRoom(quint16 exchange, const QString& name) const;
    bool hasRoom(const QString& cookie) const { return roomIndex(cookie) >= 0; }
    // The room-information block of navigation replies and room updates;
    // without the two name TLVs when `withName` is false.
    QByteArray roomInfo(const QString& cookie, bool withName = true) const;

    // Connected members in join order.
    QList<FakeOscarConnection*> members(const QString& cookie) const;
    FakeOscarConnection* member(const QString& cookie, const QString& screenName) const;
    // Lists a member without a connection of its own.
    void addListedMember(const QString& cookie, const QString& screenName);
    // A message from `sender` to every connected member of the room.
    void deliver(const QString& cookie, const QString& sender, const QString& html);

    // The user-information block of room notices and messages.
    static QByteArray userInfoBlock(const QString& screenName, quint32 signOnTime);
    // The room cookie of a chat redirect request's room information.
    static QString cookieOfRoomInfo(const QByteArray& roomInfo);

    bool handle(FakeOscarConnection& connection, const OscarSnac& snac);

private:
    int roomIndex(const QString& cookie) const;
    int roomOf(const FakeOscarConnection* connection) const;
    void admit(FakeOscarConnection& connection);
    void dismiss(FakeOscarConnection* connection);
    void relay(FakeOscarConnection& connection, const OscarSnac& snac);

    FakeOscarServer& m_server;
    QList<FakeChatRoom> m_rooms;
};

class FakeOscarChatNavigation : public QObject
{
    Q_OBJECT
public:
    struct Lookup
    {
        QString account; // normalised
        quint16 exchange = 0;
        QString name;
    };

    FakeOscarChatNavigation(FakeOscarServer& server, FakeOscarChatRooms& rooms);
    static FakeOscarChatNavigation* of(FakeOscarServer& server);

    // Every lookup is answered with this error code (0: answered normally).
    void setError(quint16 code) { m_error = code; }
    // Answers come this many milliseconds late (-1: never).
    void setReplyDelay(int delayMs) { m_delayMs = delayMs; }
    // Replies carry no name TLVs for the room.
    void setOmitRoomName(bool omit) { m_omitRoomName = omit; }
    // Pushes a buddy arrival and departure on the navigation connection
    // before each answer, as some servers do.
    void setPushPresence(bool push) { m_pushPresence = push; }

    QList<Lookup> lookups() const { return m_lookups; }

    bool handle(FakeOscarConnection& connection, const OscarSnac& snac);

private:
    void lookUp(FakeOscarConnection& connection, const OscarSnac& snac);
    void describe(FakeOscarConnection& connection, const OscarSnac& snac);

    FakeOscarChatRooms& m_rooms;
    QList<Lookup> m_lookups;
    quint16 m_error = 0;
    int m_delayMs = 0;
    bool m_omitRoomName = false;
    bool m_pushPresence = false;
};
