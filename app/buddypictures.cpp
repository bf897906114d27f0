/*
 * Tracks, by peer key, the icon hash last asked for and the pictures received. Both are wiped
 * whenever another account is used. take accepts bytes only for a key that shouldAsk recorded, and
 * stores them only when they decode.
 */
#include "app/buddypictures.h"

#include "oscar/peerkey.h"
#include "ui/buddyicon.h"

bool BuddyPictures::useAccount(const QString& screenName)
{
    const QString account = PeerKey::of(screenName);
    if (account == m_account)
        return false;
    clear();
    m_account = account;
    return true;
}

bool BuddyPictures::shouldAsk(const QString& screenName, const BuddyIconRef& icon)
{
    const QString key = PeerKey::of(screenName);
    // The same hash for the same person returns false, so each icon is requested once.
    if (!icon.isUsable() || m_askedHashes.value(key) == icon.hash)
        return false;
    m_askedHashes.insert(key, icon.hash);
    return true;
}

QImage BuddyPictures::take(const QString& screenName, const QByteArray& data)
{
    const QString key = PeerKey::of(screenName);
    if (!m_askedHashes.contains(key))
        return {};
    const QImage image = BuddyIcon::decode(data);
    if (!image.isNull())
        m_pictures.insert(key, image);
    return image;
}

QImage BuddyPictures::picture(const QString& screenName) const
{
    return m_pictures.value(PeerKey::of(screenName));
}

void BuddyPictures::clear()
{
    m_account.clear();
    m_askedHashes.clear();
    m_pictures.clear();
}
