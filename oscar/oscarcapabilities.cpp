/*
 * Converts UUID texts to their 16 raw bytes in RFC 4122 order during static initialisation, giving
 * the two rendezvous capabilities and the announced list; the list holds the same texts as
 * CAP_CHAT and CAP_FILE_TRANSFER, so it announces both.
 */
#include "oscar/oscarcapabilities.h"

#include <QUuid>

namespace {
QByteArray capability(const char* uuid)
{
    return QUuid::fromString(QLatin1String(uuid)).toRfc4122();
}
}

const QByteArray CAP_CHAT = capability("748F2420-6287-11D1-8222-444553540000");
const QByteArray CAP_FILE_TRANSFER = capability("09461343-4C7F-11D1-8222-444553540000");

const QList<QByteArray> ORVEL_CHAT_CAPABILITIES = {
    capability("09460002-4C7F-11D1-8222-444553540000"),
    capability("0946010B-4C7F-11D1-8222-444553540000"),
    capability("748F2420-6287-11D1-8222-444553540000"),
    capability("09460000-4C7F-11D1-8222-444553540000"),
    capability("0946010A-4C7F-11D1-8222-444553540000"),
    capability("094601FF-4C7F-11D1-8222-444553540000"),
    capability("09461343-4C7F-11D1-8222-444553540000"),
    capability("09461346-4C7F-11D1-8222-444553540000"),
    capability("0946134D-4C7F-11D1-8222-444553540000"),
    capability("0946134E-4C7F-11D1-8222-444553540000"),
};
