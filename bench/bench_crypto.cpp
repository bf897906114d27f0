// Prints timings of the end-to-end encryption paths: the OCENC2 handshake
// between two managers in one process, sealing and opening MSG2 messages, and
// opening Secure Room lines with and without the room-key cache.
#include "app/appidentity.h"
#include "crypto/encryptionmanager.h"
#include "crypto/secureroomcrypto.h"
#include "support/testenvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <deque>

namespace {

// One undelivered message: the manager that receives it, the sender's name and the wire text.
struct Pending {
    EncryptionManager* to;
    QString from;
    QString text;
};

// Messages wait in one queue and are delivered in order, like a server relay
// without the sockets.
struct Relay {
    std::deque<Pending> queue;
    // Runs until the queue is empty, including messages queued by replies during the loop, so one
    // pump carries a whole exchange through; the decrypted results are discarded.
    void pump()
    {
        while (!queue.empty()) {
            // Copied, not referenced, because pop_front destroys the element that front() refers
            // to.
            Pending next = queue.front();
            queue.pop_front();
            QString plain;
            bool decrypted = false;
            next.to->processIncoming(next.from, next.text, plain, decrypted);
        }
    }
};

// Gives self a transport whose callbacks return true, return selfName, and queue each sent text
// for other. The relay and other are captured by reference, so both must outlive self's sends.
void join(Relay& relay, EncryptionManager& self, const QString& selfName, EncryptionManager& other)
{
    self.setTransport({[] { return true; }, [selfName] { return selfName; },
                       [&relay, &other, selfName](const QString&, const QString& text) -> quint32 {
                           relay.queue.push_back({&other, selfName, text});
                           // The id handed back is the queue length after the push, e.g. 1 for the
                           // first queued message.
                           return quint32(relay.queue.size());
                       }});
}

// Nanoseconds to microseconds per item: 3,000,000 ns over 300 runs gives 10 us; count must not be
// zero.
double perItemMicros(qint64 nanos, int count)
{
    return double(nanos) / 1000.0 / count;
}

} // namespace

int main(int argc, char** argv)
{
    TestEnvironment::isolate();
    QCoreApplication app(argc, argv);
    AppIdentity::apply();

    const QString alice = QStringLiteral("benchalice");
    const QString bob = QStringLiteral("benchbob");
    Relay relay;
    EncryptionManager a(nullptr);
    EncryptionManager b(nullptr);
    // a's sends reach b and b's reach a, both through the same queue.
    join(relay, a, alice, b);
    join(relay, b, bob, a);
    a.setAccount(alice);
    b.setAccount(bob);

    // Handshakes: HELLO2, ACK2, CONFIRM2 and both key schedules.
    constexpr int handshakes = 300;
    qint64 handshakeNanos = 0;
    QElapsedTimer timer;
    for (int i = 0; i < handshakes; ++i) {
        // Each run first disables encryption with bob and delivers whatever that sends, outside
        // the timed part, so only requestEncryption and the exchange it starts are timed.
        a.disableEncryption(bob);
        relay.pump();
        timer.start();
        a.requestEncryption(bob);
        relay.pump();
        handshakeNanos += timer.nsecsElapsed();
        // Both sides must report Secure after every run; otherwise the benchmark exits with 1
        // instead of printing a time for a failed handshake.
        if (a.state(bob) != PeerEncryptionState::Secure || b.state(alice) != PeerEncryptionState::Secure) {
            std::fprintf(stderr, "handshake %d did not reach Secure\n", i);
            return 1;
        }
    }
    std::printf("OCENC2 handshake to Secure (two managers, no network): %.1f us each (%d runs)\n",
                perItemMicros(handshakeNanos, handshakes), handshakes);

    // MSG2: seal on one side, open on the other.
    constexpr int messages = 10000;
    const QString text = QStringLiteral("A typical chat line of some sixty characters, give or take.");
    timer.start();
    // All sends finish before any message is opened, so sealing and opening are timed separately.
    for (int i = 0; i < messages; ++i)
        a.sendEncrypted(bob, text, QString());
    const qint64 sealNanos = timer.nsecsElapsed();
    int opened = 0;
    timer.start();
    // Drained inline rather than through pump so each result can be checked: a message counts as
    // opened only when it decrypts to the exact text sent.
    while (!relay.queue.empty()) {
        const Pending next = relay.queue.front();
        relay.queue.pop_front();
        QString plain;
        bool decrypted = false;
        next.to->processIncoming(next.from, next.text, plain, decrypted);
        opened += decrypted && plain == text;
    }
    const qint64 openNanos = timer.nsecsElapsed();
    std::printf("MSG2 seal: %d messages in %.1f ms (%.2f us each)\n", messages, sealNanos / 1e6,
                perItemMicros(sealNanos, messages));
    std::printf("MSG2 open: %d messages in %.1f ms (%.2f us each), %d opened\n", messages, openNanos / 1e6,
                perItemMicros(openNanos, messages), opened);

    // Secure Room: 200 lines of one room.
    constexpr int lines = 200;
    const QString room = QStringLiteral("Bench Room");
    const QString passphrase = QStringLiteral("correct horse battery staple");
    QStringList wires;
    // Lines are encrypted before the clock starts, so only decryption is measured.
    for (int i = 0; i < lines; ++i)
        wires << SecureRoomCrypto::encrypt(room, passphrase, QStringLiteral("room line %1").arg(i));

    // Clearing the cache once makes the first line pay for any derivation. The difference in
    // derivationCount shows how many derivations the whole pass made.
    SecureRoomCrypto::clearKeyCache();
    quint64 derivationsBefore = SecureRoomCrypto::derivationCount();
    int roomOpened = 0;
    timer.start();
    for (const QString& wire : wires) {
        bool ok = false;
        SecureRoomCrypto::decrypt(room, passphrase, wire, &ok);
        roomOpened += ok;
    }
    const qint64 cachedNanos = timer.nsecsElapsed();
    const quint64 cachedDerivations = SecureRoomCrypto::derivationCount() - derivationsBefore;

    derivationsBefore = SecureRoomCrypto::derivationCount();
    timer.start();
    for (const QString& wire : wires) {
        // Clearing before every line means no decrypt can use a cached key, so this pass shows the
        // per-line cost of derivation.
        SecureRoomCrypto::clearKeyCache();
        bool ok = false;
        SecureRoomCrypto::decrypt(room, passphrase, wire, &ok);
        roomOpened += ok;
    }
    const qint64 freshNanos = timer.nsecsElapsed();
    const quint64 freshDerivations = SecureRoomCrypto::derivationCount() - derivationsBefore;

    std::printf("Secure Room decrypt, %d lines with key cache: %.1f ms total (%.3f ms each, %llu derivations)\n",
                lines, cachedNanos / 1e6, cachedNanos / 1e6 / lines, static_cast<unsigned long long>(cachedDerivations));
    std::printf("Secure Room decrypt, %d lines deriving each time: %.1f ms total (%.1f ms each, %llu derivations)\n",
                lines, freshNanos / 1e6, freshNanos / 1e6 / lines, static_cast<unsigned long long>(freshDerivations));
    // Both passes add to roomOpened, so full success is 2 × 200 = 400.
    std::printf("Secure Room lines opened: %d of %d\n", roomOpened, 2 * lines);
    // Exit status 0 only when every message and every room line in both passes opened.
    return opened == messages && roomOpened == 2 * lines ? 0 : 1;
}
