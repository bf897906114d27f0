// EncryptionManager::processIncoming on a real secure session: two managers
// joined in memory complete the OCENC2 handshake once, then every input is
// delivered to one of them as a message from the other (HELLO2, ACK2,
// CONFIRM2, OFF control messages, MSG2 envelopes, plain text, wrapped or
// escaped forms). When an input ended the session, it is negotiated again
// before the next one, so every input meets a Secure session.

#include "fuzzinput.h"
#include "support/encryptionloopback.h"

#include "crypto/encryptionmanager.h"

#include <QElapsedTimer>

#include <memory>

namespace {

const QString alice = QStringLiteral("Alice");
const QString bob = QStringLiteral("Bob");

struct Pair
{
    std::unique_ptr<EncryptionManager> a;
    std::unique_ptr<EncryptionManager> b;
    std::unique_ptr<EncryptionLoopback> wire;
    bool deliver = true;
};

Pair& pair()
{
    static Pair* created = nullptr;
    if (!created) {
        created = new Pair;
        const auto make = [](const QString& name) {
            auto manager = std::make_unique<EncryptionManager>(nullptr);
            manager->setTransport({[] { return true; }, [name] { return name; }, {}});
            manager->setAccount(name);
            return manager;
        };
        created->a = make(alice);
        created->b = make(bob);
        created->wire = std::make_unique<EncryptionLoopback>(created->a.get(), alice, created->b.get(), bob);
        created->wire->setFilter([](const EncryptionLoopback::Wire&) { return created->deliver; });
    }
    return *created;
}

bool secure(const Pair& p)
{
    return p.a->state(bob) == PeerEncryptionState::Secure && p.b->state(alice) == PeerEncryptionState::Secure;
}

// Negotiates a fresh session with messages flowing; answers to fuzzed input
// are dropped afterwards so they cannot pile up between inputs.
void establish()
{
    Pair& p = pair();
    p.deliver = true;
    p.a->resetSessions();
    p.b->resetSessions();
    QCoreApplication::processEvents();
    p.a->requestEncryption(bob);
    QElapsedTimer timer;
    timer.start();
    while (!secure(p)) {
        if (timer.elapsed() > 10000)
            qFatal("the in-memory handshake did not complete");
        QCoreApplication::processEvents();
    }
    p.deliver = false;
    p.wire->clearLog();
}

void writeSeeds(const QString& directory)
{
    Pair& p = pair();
    p.wire->clearLog();
    establish();
    int n = 0;
    // The handshake as sent, in both directions.
    p.deliver = true;
    p.a->resetSessions();
    p.b->resetSessions();
    p.a->requestEncryption(bob);
    while (!secure(p))
        QCoreApplication::processEvents();
    p.deliver = false;
    for (const EncryptionLoopback::Wire& sent : p.wire->sent())
        Fuzz::writeSeed(directory, QStringLiteral("handshake-%1").arg(n++), sent.text.toUtf8());
    p.wire->clearLog();
    p.b->sendEncrypted(alice, QStringLiteral("hello <b>there</b>"), QStringLiteral("<b>hello</b>"));
    p.b->sendEncrypted(alice, QString(300, QLatin1Char('x')), QString());
    p.b->disableEncryption(alice);
    for (const EncryptionLoopback::Wire& sent : p.wire->sent())
        Fuzz::writeSeed(directory, QStringLiteral("envelope-%1").arg(n++), sent.text.toUtf8());
    Fuzz::writeSeed(directory, QStringLiteral("plain"), QByteArrayLiteral("<HTML><BODY>just text</BODY></HTML>"));
}

}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    Fuzz::startTarget(argc, argv, writeSeeds);
    establish();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Pair& p = pair();
    if (!secure(p))
        establish();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    QString plain;
    bool decrypted = false;
    p.a->processIncoming(bob, text, plain, decrypted);
    QCoreApplication::processEvents();
    p.wire->clearLog();
    return 0;
}
