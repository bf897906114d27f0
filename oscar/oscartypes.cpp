/*
 * Registers the protocol records and their lists with Qt's meta-type system under their spelled
 * names, so signals carrying them work across queued connections and in QVariant.
 */
#include "oscar/oscartypes.h"

void registerOscarMetaTypes()
{
    qRegisterMetaType<BuddyEntry>("BuddyEntry");
    qRegisterMetaType<BuddyGroup>("BuddyGroup");
    qRegisterMetaType<BuddyIconRef>("BuddyIconRef");
    qRegisterMetaType<BuddyProfile>("BuddyProfile");
    qRegisterMetaType<OscarServiceEndpoint>("OscarServiceEndpoint");
    qRegisterMetaType<QList<BuddyEntry>>("QList<BuddyEntry>");
    qRegisterMetaType<QList<BuddyGroup>>("QList<BuddyGroup>");
}
