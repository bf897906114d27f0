#include "support/fakeoscarprotocol.h"

// Feedbag edits as deployed servers apply them: buddy names are stored in
// their normalised form; deletions match by item id alone (every group item
// has item id 0, so deleting one group item deletes all of them); an update
// of a non-zero item id replaces the item with that id wherever it is.
// Presence follows the edits once a transaction ends.

namespace {
const QString TransactionKey = QStringLiteral("feedbag/transaction");
const QString IconChangedKey = QStringLiteral("feedbag/iconChanged");

bool readItems(const QByteArray& data, QList<FakeFeedbagItem>& items)
{
    OscarReader reader(data);
    while (!reader.atEnd()) {
        FakeFeedbagItem item;
        item.name = QString::fromUtf8(reader.bytes16());
        item.groupId = reader.u16();
        item.itemId = reader.u16();
        item.type = reader.u16();
        item.tlvs = reader.bytes16();
        if (!reader.ok())
            return false;
        if (item.type == 0x0000)
            item.name = FakeOscarServer::normalize(item.name);
        items.append(item);
    }
    return !items.isEmpty();
}

bool sameSlot(const FakeFeedbagItem& stored, const FakeFeedbagItem& item)
{
    if (item.itemId != 0)
        return stored.itemId == item.itemId;
    return stored.itemId == 0 && stored.groupId == item.groupId;
}

void upsert(QList<FakeFeedbagItem>& feedbag, const FakeFeedbagItem& item)
{
    for (FakeFeedbagItem& stored : feedbag) {
        if (sameSlot(stored, item)) {
            stored = item;
            return;
        }
    }
    feedbag.append(item);
}

void afterEdit(FakeOscarServer& server, FakeOscarConnection& connection)
{
    FakeOscarPresence::refresh(server);
    if (!connection.properties().take(IconChangedKey).toBool())
        return;
    // The owner hears that its icon is now public, then the others see it.
    for (const FakeFeedbagItem& item : connection.account()->feedbag) {
        if (item.type == 0x0014 && item.name == QLatin1String("1")) {
            const QByteArray value = OscarWire::parseTlvs(item.tlvs).value(0x00D5);
            connection.sendSnac(Snacs::ServiceExtendedStatus, OscarWriter().u16(0x0001).bytes(value).data());
            break;
        }
    }
    FakeOscarPresence::announce(server, connection);
}

bool edit(FakeOscarServer& server, FakeOscarConnection& connection, const OscarSnac& snac)
{
    FakeOscarAccount* account = connection.account();
    QList<FakeFeedbagItem> items;
    if (!account || !readItems(snac.data, items)) {
        connection.abort();
        return true;
    }
    OscarWriter results;
    for (const FakeFeedbagItem& item : std::as_const(items)) {
        if (item.type == 0x0014)
            connection.properties().insert(IconChangedKey, true);
        if (snac.subtype == Snacs::FeedbagDelete.subtype) {
            const qsizetype removed = account->feedbag.removeIf(
                [&](const FakeFeedbagItem& stored) { return stored.itemId == item.itemId; });
            results.u16(removed > 0 ? 0x0000 : 0x0002);
        } else {
            upsert(account->feedbag, item);
            results.u16(0x0000);
        }
    }
    connection.sendSnac(Snacs::FeedbagStatus, results.data(), snac.requestId);
    if (!connection.properties().value(TransactionKey).toBool())
        afterEdit(server, connection);
    return true;
}
}

void FakeOscarFamilies::installFeedbagEdits(FakeOscarServer& server)
{
    server.registerFamily(SnacFamily::Feedbag, [&server](FakeOscarConnection& connection, const OscarSnac& snac) {
        switch (snac.subtype) {
        case Snacs::FeedbagActivate.subtype: // the list now decides what this session sees
            FakeOscarPresence::refresh(server);
            return true;
        case Snacs::FeedbagInsert.subtype:
        case Snacs::FeedbagUpdate.subtype:
        case Snacs::FeedbagDelete.subtype:
            return edit(server, connection, snac);
        case Snacs::FeedbagStartEdit.subtype:
            connection.properties().insert(TransactionKey, true);
            return true;
        case Snacs::FeedbagEndEdit.subtype:
            connection.properties().remove(TransactionKey);
            afterEdit(server, connection);
            return true;
        default:
            return false;
        }
    });
}
