/*
 * Connects two encryption managers by giving each a transport whose send callback logs the message
 * and schedules delivery to the other's processIncoming. Both parties start online; setOnline
 * changes what the transport's online callback reports, and setFilter can withhold delivery after
 * logging. inject delivers on a zero-delay timer, so a send never reenters the receiver inside the
 * sender's call; deliverNow skips that and records the result.
 */
#include "support/encryptionloopback.h"

#include "crypto/encryptionmanager.h"

#include <QTimer>

EncryptionLoopback::EncryptionLoopback(EncryptionManager* a, const QString& aName, EncryptionManager* b,
                                       const QString& bName, QObject* parent)
    : QObject(parent)
    , m_a{aName, a, true}
    , m_b{bName, b, true}
{
    for (Party* self : {&m_a, &m_b}) {
        Party* other = self == &m_a ? &m_b : &m_a;
        // Names are captured by value and the party is looked up again at call time, so setOnline
        // is seen by later calls.
        const QString selfName = self->name;
        const QString otherName = other->name;
        self->manager->setTransport(EncryptionManager::Transport{
            [this, selfName] { return party(selfName)->online; },
            [selfName] { return selfName; },
            [this, selfName, otherName](const QString& peer, const QString& text) -> quint32 {
                const Wire wire{selfName, peer, text};
                m_sent.append(wire);
                // Handed over, as a server takes what it then loses: the id is the wire's number.
                const auto id = quint32(m_sent.size());
                // Only the two parties exist; anything addressed elsewhere is lost.
                if (EncryptionManager::normalized(peer) != EncryptionManager::normalized(otherName))
                    return id;
                if (m_filter && !m_filter(wire))
                    return id;
                // Delivery uses otherName rather than `peer` as written, so differences that
                // normalize away do not matter.
                inject(selfName, otherName, text);
                return id;
            },
        });
    }
}

EncryptionLoopback::Party* EncryptionLoopback::party(const QString& name)
{
    // Any name that does not match the first party resolves to the second.
    return EncryptionManager::normalized(name) == EncryptionManager::normalized(m_a.name) ? &m_a : &m_b;
}

void EncryptionLoopback::setFilter(std::function<bool(const Wire&)> filter)
{
    m_filter = std::move(filter);
}

void EncryptionLoopback::setOnline(const QString& name, bool online)
{
    party(name)->online = online;
}

void EncryptionLoopback::inject(const QString& from, const QString& to, const QString& text)
{
    // With `this` as the context, a pending delivery is dropped if the loopback is destroyed
    // first.
    QTimer::singleShot(0, this, [this, from, to, text] { deliverNow(from, to, text); });
}

EncryptionLoopback::Received EncryptionLoopback::deliverNow(const QString& from, const QString& to,
                                                            const QString& text)
{
    Received result;
    result.to = to;
    result.from = from;
    result.consumed = party(to)->manager->processIncoming(from, text, result.plain, result.decrypted);
    m_received.append(result);
    return result;
}

QList<EncryptionLoopback::Wire> EncryptionLoopback::sentOfType(const QString& from, const QString& type) const
{
    QList<Wire> out;
    // For type "MSG2" this matches "[[OCENC2|MSG2|..." or exactly "[[OCENC2|MSG2]]", but not
    // "[[OCENC2|MSG2X...".
    const QString prefix = QStringLiteral("[[OCENC2|") + type + QLatin1Char('|');
    const QString bare = QStringLiteral("[[OCENC2|") + type + QStringLiteral("]]");
    for (const Wire& wire : m_sent)
        if (EncryptionManager::normalized(wire.from) == EncryptionManager::normalized(from)
            && (wire.text.startsWith(prefix) || wire.text == bare))
            out.append(wire);
    return out;
}

void EncryptionLoopback::clearLog()
{
    m_sent.clear();
    m_received.clear();
}
