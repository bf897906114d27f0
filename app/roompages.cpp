/*
 * Maps room cookies to guarded page pointers, so an unknown cookie or a deleted page yields null
 * and pages() skips it.
 */
#include "app/roompages.h"

#include "ui/roomchatpage.h"

RoomChatPage* RoomPages::find(const QString& cookie) const
{
    return m_pages.value(cookie).data();
}

void RoomPages::insert(const QString& cookie, RoomChatPage* page)
{
    m_pages.insert(cookie, page);
}

QList<RoomChatPage*> RoomPages::pages() const
{
    QList<RoomChatPage*> live;
    // Entries whose page was deleted stay in the map; only the live ones are returned.
    for (const QPointer<RoomChatPage>& page : m_pages)
        if (page)
            live.append(page.data());
    return live;
}
