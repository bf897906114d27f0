#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// Field conventions shared by the protocol families and the test server.
namespace OscarFields {

// A screen name as it goes on the wire: trimmed, Latin-1, at most 255 bytes.
QByteArray screenName(const QString& name);

// An 8-byte big-endian number, the form of every message cookie.
QByteArray cookie(quint64 value);

// The 16-bit capability identifier of a short capability, in its full form.
QByteArray shortCapability(quint16 value);

// One user-information block (name, warning level, TLVs in wire order).
struct UserInfoBlock
{
    QString screenName;
    quint16 warningLevel = 0;
    QList<QPair<quint16, QByteArray>> tlvs;
    // Offset just after the block in the data it was read from.
    int end = 0;
    // False when the name is missing or a part of the block does not fit.
    bool complete = false;
};

// Reads the block at `offset`; TLVs are read up to the first one that does
// not fit, and `complete` tells whether all announced TLVs were there.
UserInfoBlock readUserInfo(const QByteArray& data, int offset);

// Offset after the user-information TLVs of an incoming ICBM whose sender name
// starts at byte 10, or -1 when the block runs past the end.
int skipIcbmSenderInfo(const QByteArray& data);
}
