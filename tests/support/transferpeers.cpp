/*
 * Signs Alice and Bob on through the shared OscarPeers and gives each a Party whose encryption and
 * transfer managers are wired as in a session. ready reports whether both attachments worked.
 * Offers that arrive are queued in the Party for nextOffer, and makeSecure starts the handshake
 * from Alice and polls both sides' state.
 */
#include "support/transferpeers.h"

#include <QTest>

TransferPeers::TransferPeers(const QString& aliceName, const QString& bobName)
{
    alice.name = aliceName;
    bob.name = bobName;
    // The && means Bob is never attached when Alice fails to sign on.
    m_ready = attach(alice) && attach(bob);
}

TransferPeers::~TransferPeers()
{
    // Managers go before the clients the OscarPeers own, as in the program.
    for (Party* party : {&bob, &alice}) {
        // The transfer manager was built with a pointer to the encryption manager, so it is
        // released first.
        party->transfers.reset();
        party->encryption.reset();
    }
}

bool TransferPeers::attach(Party& party)
{
    party.client = peers.signOn(party.name);
    if (!party.client)
        return false;
    party.encryption = std::make_unique<EncryptionManager>(party.client);
    party.encryption->setAccount(party.name);
    EncryptionManager* encryption = party.encryption.get();
    // Feeds every incoming message to the encryption manager so handshake traffic reaches it; the
    // plain text and flag it produces are dropped here.
    QObject::connect(party.client, &OscarClient::messageReceived, encryption,
                     [encryption](const QString& from, const QString& text) {
                         QString plain;
                         bool decrypted = false;
                         encryption->processIncoming(from, text, plain, decrypted);
                     });
    party.transfers = std::make_unique<FileTransferManager>(party.client, encryption);
    party.transfers->setAnnounceAddress(QStringLiteral("127.0.0.1"));
    // The Party is a member of this object, so its offers list outlives the connection, which ends
    // along with the transfer manager that is its context.
    QList<FileTransferOfferInfo>* offers = &party.offers;
    QObject::connect(party.transfers.get(), &FileTransferManager::incomingOffer, party.transfers.get(),
                     [offers](const FileTransferOfferInfo& offer) { offers->append(offer); });
    return true;
}

bool TransferPeers::makeSecure()
{
    alice.encryption->requestEncryption(bob.name);
    return QTest::qWaitFor(
        [&] {
            return alice.encryption->state(bob.name) == PeerEncryptionState::Secure
                && bob.encryption->state(alice.name) == PeerEncryptionState::Secure;
        },
        TimeoutMs);
}

FileTransferOfferInfo TransferPeers::nextOffer(Party& party, int timeoutMs)
{
    if (!QTest::qWaitFor([&] { return !party.offers.isEmpty(); }, timeoutMs))
        return {};
    return party.offers.takeFirst();
}
