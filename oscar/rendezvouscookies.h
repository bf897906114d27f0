#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>

#include <functional>

// The cookies of the rendezvous proposals this session made: file offers and
// chat invitations. A cookie names one proposal for both ends; a receiver
// refuses an offer under a cookie it has seen, so two proposals must never
// share one, however quickly they follow each other. Cookies are random (the
// system's secure source: a cookie that can be guessed lets a third party
// cancel or race a transfer) and drawn again when one is still remembered.
// Bounded: the oldest are forgotten first. Nothing is forgotten when a
// transfer ends, as its receiver keeps refusing the cookie after that too.
class RendezvousCookies
{
public:
    static constexpr int Size = 8;
    static constexpr int Limit = 4096;

    // Gives 64 random bits; tests hand in one that repeats itself.
    using Source = std::function<quint64()>;

    RendezvousCookies();
    explicit RendezvousCookies(Source source);

    // A cookie none of the remembered ones equals, remembered from now on.
    QByteArray draw();
    bool contains(const QByteArray& cookie) const { return m_known.contains(cookie); }
    qsizetype size() const { return m_order.size(); }

private:
    Source m_source;
    QSet<QByteArray> m_known;
    // Oldest first, for forgetting.
    QList<QByteArray> m_order;
};
