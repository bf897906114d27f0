/*
 * Draws rendezvous cookies from a 64-bit source that differ from every remembered one. Drawn
 * cookies are kept in a set for lookup and in a list for their age order, up to Limit of them.
 */
#include "oscar/rendezvouscookies.h"

#include "oscar/oscarfields.h"

#include <QRandomGenerator>

RendezvousCookies::RendezvousCookies()
    : RendezvousCookies([] { return QRandomGenerator::system()->generate64(); })
{
}

RendezvousCookies::RendezvousCookies(Source source)
    : m_source(std::move(source))
{
}

QByteArray RendezvousCookies::draw()
{
    QByteArray cookie;
    do
        cookie = OscarFields::cookie(m_source());
    while (m_known.contains(cookie));
    // At Limit the oldest cookie is forgotten before the new one is added, so at most Limit are
    // remembered.
    if (m_order.size() >= Limit)
        m_known.remove(m_order.takeFirst());
    m_known.insert(cookie);
    m_order.append(cookie);
    return cookie;
}
