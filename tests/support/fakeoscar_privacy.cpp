#include "support/fakeoscarprotocol.h"

#include <QStringList>

// Deployed servers do not serve the old privacy family on BOS: the request is
// answered with an error SNAC and blocks nothing (deny items in the feedbag
// do). The request is still recorded so tests can see it was sent.
void FakeOscarFamilies::installPrivacy(FakeOscarServer& server)
{
    server.registerFamily(0x0009, [](FakeOscarConnection& connection, const OscarSnac& snac) {
        if (snac.subtype != 0x0007 && snac.subtype != 0x0008)
            return false;
        const QByteArray name = OscarReader(snac.data).bytes8();
        if (FakeOscarAccount* account = connection.account()) {
            const QString key = snac.subtype == 0x0007 ? QStringLiteral("privacy/blockRequests")
                                                       : QStringLiteral("privacy/unblockRequests");
            QStringList names = account->data.value(key).toStringList();
            names.append(QString::fromLatin1(name));
            account->data.insert(key, names);
        }
        return false;
    });
}
