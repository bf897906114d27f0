// The room client's receive paths without a socket: a join's lookup on the
// chat navigation connection, or a room's chat connection, each from the
// service's FLAP signon and host online onwards (then navigation replies and
// errors, or room messages, arrivals, departures, errors and sign-offs).
//
// Input: one byte choosing the connection (even: lookup, odd: room; bit 1:
// public exchange), then records of one byte of FLAP channel (0xFF: bytes
// delivered as they are, unframed), a 2-byte length and the payload.

#include "fuzzinput.h"
#include "fuzznetwork.h"
#include "support/capturefiles.h"
#include "support/chatroomclienttestaccess.h"
#include "support/oscarclienttestaccess.h"

#include "oscar/chatroomclient.h"
#include "oscar/oscarclient.h"

#include <QDir>

namespace {

void writeSeeds(const QString& directory)
{
    const QByteArray hello = CaptureFiles::payload(QStringLiteral("flap-ch1-server-hello"));
    const auto signOn = [&](const QString& hostOnline) {
        return Fuzz::record(1, hello) + Fuzz::record(2, CaptureFiles::payload(hostOnline));
    };
    const QByteArray navigation = signOn(QStringLiteral("s2c-0001-0003-host-online-chatnav"));
    const QByteArray chat = signOn(QStringLiteral("s2c-0001-0003-host-online-chat"));
    const QStringList names = QDir(qEnvironmentVariable("ORVEL_CAPTURES_DIR")).entryList({QStringLiteral("s2c-000*.hex")});
    QByteArray allRoom;
    for (const QString& name : names) {
        const QByteArray frame = Fuzz::record(2, CaptureFiles::payload(name));
        if (name.startsWith(QLatin1String("s2c-000d"))) {
            Fuzz::writeSeed(directory, name, QByteArray(1, '\0') + navigation + frame);
            Fuzz::writeSeed(directory, QStringLiteral("public-") + name, QByteArray(1, '\2') + navigation + frame);
        } else if (name.startsWith(QLatin1String("s2c-000e"))) {
            Fuzz::writeSeed(directory, name, QByteArray(1, '\1') + chat + frame);
            allRoom += frame;
        }
    }
    Fuzz::writeSeed(directory, QStringLiteral("room-all-then-signoff"),
                    QByteArray(1, '\1') + chat + allRoom + Fuzz::record(4, {}));
}

}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    Fuzz::startConnectionTarget(argc, argv, writeSeeds);
    OscarClient::setEventLogEnabled(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::Input input(data, size);
    {
        OscarClient session;
        OscarClientTestAccess::setPhase(session, OscarClient::Phase::Online);
        ChatRoomClient rooms(&session);
        const quint8 choice = input.u8();
        const bool publicRoom = choice & 2;
        QPointer<ChatServiceConnection> link;
        if (choice & 1) {
            const AimChatRoom room{QStringLiteral("Fuzz Room"), quint16(publicRoom ? ChatRoomClient::PublicExchange
                                                                                 : ChatRoomClient::PrivateExchange),
                                   QStringLiteral("4-1-fuzzroom"), 0};
            link = ChatRoomClientTestAccess::startRoomSignOn(rooms, room);
        } else {
            link = ChatRoomClientTestAccess::startLookup(rooms, QStringLiteral("Fuzz Room"), publicRoom);
        }
        if (!link)
            abort();
        Fuzz::ConnectionReads reads(input);
        while (!reads.atEnd() && link)
            ChatRoomClientTestAccess::receive(*link, reads.next());
    }
    Fuzz::settle();
    return 0;
}
