#pragma once

#include "crypto/encryptionmanager.h"
#include "support/oscarpeers.h"
#include "transfer/filetransfermanager.h"

#include <QList>
#include <QString>

#include <memory>

// Two accounts signed on to the fake server, each with the encryption
// manager and file-transfer manager the program gives a session. Rendezvous
// messages go through the server; the streams go directly between the two
// managers over 127.0.0.1.
class TransferPeers
{
public:
    static constexpr int TimeoutMs = 10000;

    struct Party {
        QString name;
        OscarClient* client = nullptr;
        std::unique_ptr<EncryptionManager> encryption;
        std::unique_ptr<FileTransferManager> transfers;
        // Offers this party received, oldest first.
        QList<FileTransferOfferInfo> offers;
    };

    TransferPeers(const QString& aliceName = QStringLiteral("Alice Example"),
                  const QString& bobName = QStringLiteral("bobtest"));
    ~TransferPeers();

    // True when both accounts signed on.
    bool ready() const { return m_ready; }
    // Runs the OCENC2 handshake from Alice and waits until both sides are Secure.
    bool makeSecure();
    // Waits for the next offer to reach `party`; an offer with an empty
    // cookie when none came.
    FileTransferOfferInfo nextOffer(Party& party, int timeoutMs = TimeoutMs);

    OscarPeers peers;
    Party alice;
    Party bob;

private:
    bool attach(Party& party);
    bool m_ready = false;
};
