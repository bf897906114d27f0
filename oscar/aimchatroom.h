#pragma once

#include <QMetaType>
#include <QString>

// One chat room. The cookie the navigation service returned identifies the
// room everywhere in the program; an empty cookie means it was not resolved.
struct AimChatRoom
{
    QString name;
    quint16 exchange = 4;
    QString cookie;
    quint16 instance = 0;
};

Q_DECLARE_METATYPE(AimChatRoom)
