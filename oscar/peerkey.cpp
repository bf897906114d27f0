/*
 * Folds one spelling of a screen name into the key that all its spellings share.
 */
#include "oscar/peerkey.h"

QString PeerKey::of(const QString& screenName)
{
    return screenName.toLower().remove(QLatin1Char(' '));
}
