#pragma once

#include "oscar/oscartypes.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QString>

// The buddy icons of the account signed on: which icon was asked for each
// person and the pictures that arrived. Names meet by their peer key. A
// picture is taken only when it answers a request of this account: the
// server does not choose pictures for us, and a hostile one could otherwise
// paint any face on any name.
class BuddyPictures
{
public:
    // The account the pictures belong to; another account starts from none.
    // True when it changed.
    bool useAccount(const QString& screenName);

    // A buddy announced the icon: true when it is worth asking for, which
    // records that it was asked. Each icon is asked for once, however often
    // the buddy's presence repeats it.
    bool shouldAsk(const QString& screenName, const BuddyIconRef& icon);
    // The bytes the server sent for the person: the picture to show, or a null
    // image when nobody asked or the bytes are not a picture we accept.
    QImage take(const QString& screenName, const QByteArray& data);
    // The person's picture, null without one.
    QImage picture(const QString& screenName) const;

    // Everything, the account included.
    void clear();

private:
    QString m_account;
    QHash<QString, QByteArray> m_askedHashes;
    QHash<QString, QImage> m_pictures;
};
