#include "support/fakeoscarprotocol.h"

#include <QStringList>

// Deployed servers do not serve the old privacy family on BOS: the request is
// answered with an error SNAC and blocks nothing (deny items in the feedbag
// do). The request is still recorded so tests can see it was sent.
void FakeOscarFamilies::installPrivacy(FakeOscarServer& server)
{
    server.registerFamily(SnacFamily::Privacy, [](FakeOscarConnection& connection, const OscarSnac& snac) {
        if (snac.subtype != Snacs::PrivacyBlock.subtype && snac.subtype != Snacs::PrivacyUnblock.subtype)
            return false;
        const QByteArray name = OscarReader(snac.data).bytes8();
        if (FakeOscarAccount* account = connection.account()) {
            const QString key = snac.subtype == Snacs::PrivacyBlock.subtype ? QStringLiteral("privacy/blockRequests")
                                                       : QStringLiteral("privacy/unblockRequests");
            QStringList names = account->data.value(key).toStringList();
            names.append(QString::fromLatin1(name));
            account->data.insert(key, names);
        }
        return false;
    });
}
