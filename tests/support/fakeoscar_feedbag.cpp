/*
 * Serves the read side of the feedbag family. A rights request gets a fixed table of per-class
 * limits. A query of either kind returns the connection's account feedbag, or an empty list when
 * there is no account, sorted by group id and then item id. feedbagReplyParts walks the sorted
 * items and starts a new part whenever the next item would push the running size past
 * maxItemBytes, and feedbagReply encodes each part. The parts go out in order under the query's
 * request id.
 */
#include "support/fakeoscarserver.h"

#include <algorithm>

namespace {

QList<FakeFeedbagItem> sortedItems(QList<FakeFeedbagItem> items)
{
    std::stable_sort(items.begin(), items.end(), [](const FakeFeedbagItem& a, const FakeFeedbagItem& b) {
        return a.groupId != b.groupId ? a.groupId < b.groupId : a.itemId < b.itemId;
    });
    return items;
}

qsizetype itemSize(const FakeFeedbagItem& item)
{
    // Encoded size of one item: 10 fixed bytes (five u16 fields) plus the UTF-8 name and the raw
    // TLV bytes. For example, name "bob" with 4 TLV bytes counts 17.
    return 10 + item.name.toUtf8().size() + item.tlvs.size();
}

} // namespace

QList<QByteArray> FakeOscarFamilies::feedbagReplyParts(const QList<FakeFeedbagItem>& items, qsizetype maxItemBytes,
                                                       quint32 lastUpdate)
{
    const QList<FakeFeedbagItem> sorted = sortedItems(items);
    QList<QByteArray> parts;
    QList<FakeFeedbagItem> part;
    qsizetype partBytes = 0;
    for (const FakeFeedbagItem& item : sorted) {
        // The non-empty check puts an item larger than the budget alone in its own part instead of
        // emitting an empty part. With a budget of 20, items of 17 and 12 bytes land in two parts.
        if (!part.isEmpty() && partBytes + itemSize(item) > maxItemBytes) {
            parts.append(feedbagReply(part, lastUpdate));
            part.clear();
            partBytes = 0;
        }
        part.append(item);
        partBytes += itemSize(item);
    }
    // Runs even when nothing was collected, so an empty feedbag still yields one reply with zero
    // items.
    parts.append(feedbagReply(part, lastUpdate));
    return parts;
}

QByteArray FakeOscarFamilies::feedbagReply(const QList<FakeFeedbagItem>& items, quint32 lastUpdate)
{
    const QList<FakeFeedbagItem> sorted = sortedItems(items);
    OscarWriter reply;
    // The item count is cast to 16 bits and wraps above 65535 items.
    reply.u8(0).u16(quint16(sorted.size()));
    for (const FakeFeedbagItem& item : std::as_const(sorted)) {
        const QByteArray name = item.name.toUtf8();
        reply.u16(quint16(name.size())).bytes(name).u16(item.groupId).u16(item.itemId).u16(item.type)
            .u16(quint16(item.tlvs.size())).bytes(item.tlvs);
    }
    reply.u32(lastUpdate);
    return reply.data();
}

void FakeOscarFamilies::installFeedbag(FakeOscarServer& server)
{
    server.registerFamily(SnacFamily::Feedbag, [](FakeOscarConnection& connection, const OscarSnac& snac) {
        switch (snac.subtype) {
        case Snacs::FeedbagRightsRequest.subtype: { // maximum items per class
            OscarWriter limits;
            for (int i = 0; i < 20; ++i)
                limits.u16(i == 0 ? 0x03E8 : 0x00C8);
            OscarWriter rights;
            rights.tlv(0x0004, limits.data());
            connection.sendSnac(Snacs::FeedbagRightsReply, rights.data(), snac.requestId);
            return true;
        }
        case Snacs::FeedbagQuery.subtype:
        case Snacs::FeedbagQueryIfModified.subtype: {
            FakeOscarAccount* account = connection.account();
            const QList<FakeFeedbagItem> items = account ? account->feedbag : QList<FakeFeedbagItem>();
            const QList<QByteArray> parts = feedbagReplyParts(items);
            for (qsizetype i = 0; i < parts.size(); ++i)
                connection.sendSnac(Snacs::FeedbagReply, parts.at(i), snac.requestId, i + 1 < parts.size() ? 0x0001 : 0);
            return true;
        }
        case Snacs::FeedbagActivate.subtype:
            return true;
        default:
            return false;
        }
    });
}
