/*
 * Integration tests of the encrypted-message handshake between two OscarClients signed on to a
 * FakeOscarServer. Each test gets a fresh server and two Parties from init(). signIn() waits until
 * both the client and the server session report sign-on, then attaches an EncryptionManager and
 * routes every received message either into that manager or, while the party is paused, into a
 * holding list. Tests drive requestEncryption, disableEncryption and user decisions, then wait on
 * peer states. They compare key probes from both sides, which must match, and search the raw
 * message bytes the server captured.
 */
#include "crypto/cryptoprimitives.h"
#include "crypto/encryptionmanager.h"
#include "oscar/oscarclient.h"
#include "support/fakeoscarserver.h"
#include "support/forgedinstantmessage.h"
#include "support/testenvironment.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <memory>

// Two real OscarClients signed on to the fake server, each with its own
// EncryptionManager (own identity file and trust scope, selected by the
// account), talking through the server's message relay.
class TestEncryptionTwoClients : public QObject
{
    Q_OBJECT

    static constexpr int kTimeoutMs = 5000;

    // The outcome of one delivered message. consumed is processIncoming's return value, and plain
    // and decrypted are its output parameters.
    struct Incoming {
        QString from;
        QString plain;
        bool consumed = false;
        bool decrypted = false;
    };

    // client is declared before manager, so the manager is destroyed first and never outlives the
    // client it was given.
    struct Party {
        QString name;
        OscarClient client;
        std::unique_ptr<EncryptionManager> manager;
        QList<Incoming> received;
        // While paused, arriving messages are kept instead of processed.
        bool paused = false;
        QStringList held;

        void process(const QString& from, const QString& text)
        {
            // Each message gets its own record in received, whether or not the manager consumed
            // it.
            Incoming incoming{from, QString(), false, false};
            incoming.consumed = manager->processIncoming(from, text, incoming.plain, incoming.decrypted);
            received.append(incoming);
        }

        // A fresh manager for this client, as the program creates it.
        void attachManager()
        {
            // Replacing the pointer destroys the previous manager. The new one loads or creates
            // the identity for the client's screen name, so deleting the file first yields a new
            // key.
            manager = std::make_unique<EncryptionManager>(&client);
            manager->setAccount(client.screenName());
        }
    };

    std::unique_ptr<FakeOscarServer> server;
    std::unique_ptr<Party> alice;
    std::unique_ptr<Party> bob;
    // Raised in each init(), so every test uses new account names.
    int m_serial = 0;

    bool signIn(Party& party)
    {
        server->addAccount(party.name, QStringLiteral("pw"));
        party.client.connectToOscar(party.name, QStringLiteral("pw"), QStringLiteral("127.0.0.1"), server->loginPort());
        // Waits for both sides of the sign-on so that messages sent afterwards reach the other
        // party.
        const bool online = QTest::qWaitFor([&] {
            FakeOscarConnection* session = server->session(party.name);
            return party.client.isOnline() && session && session->isSignedOn();
        }, kTimeoutMs);
        if (!online)
            return false;
        party.attachManager();
        // The lambda holds a pointer to the Party, which stays put because each Party lives in a
        // unique_ptr. While paused, only the text is held and the sender is dropped, so a later
        // process() call must name the sender.
        connect(&party.client, &OscarClient::messageReceived, this, [p = &party](const QString& from, const QString& text) {
            if (p->paused)
                p->held.append(text);
            else
                p->process(from, text);
        });
        return true;
    }

    bool bothSecure() const
    {
        // True only when each side sees the other as Secure.
        return alice->manager->state(bob->name) == PeerEncryptionState::Secure
            && bob->manager->state(alice->name) == PeerEncryptionState::Secure;
    }

    bool establish()
    {
        // Only Alice initiates, and Bob answers through his message handler.
        alice->manager->requestEncryption(bob->name);
        return QTest::qWaitFor([&] { return bothSecure(); }, kTimeoutMs);
    }

    static QByteArray probe(EncryptionManager& manager, const QString& peer)
    {
        // Both calls use the same fixed input bytes, so equal outputs on the two sides show that
        // they derived the same session key material.
        return manager.deriveFileTransferKey(peer, QByteArray::fromHex("1122334455667788"));
    }

    // Collects argument 1, the message text, of each recorded securityNotice emission.
    static QStringList notices(const QSignalSpy& spy)
    {
        QStringList out;
        for (const QList<QVariant>& args : spy)
            out << args.at(1).toString();
        return out;
    }

    // Reads the public key from the identity file rather than from the manager.
    static QByteArray identityPublicKey(const EncryptionManager& manager)
    {
        QFile file(manager.identityPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return EncryptionManager::decode(
            QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("publicKey")).toString());
    }

    // Text of every instant message a client sent through the server.
    QByteArray sentIcbmBytes() const
    {
        // One line per captured instant-message SNAC, joined so that the tests can search for
        // substrings across all of them.
        QByteArray all;
        for (const OscarSnac& snac : server->receivedSnacs())
            if (snac.family == 0x0004 && snac.subtype == 0x0006)
                all += snac.data + '\n';
        return all;
    }

    bool exchangeSealedMessages()
    {
        // The sizes before sending let the wait look only for new records.
        const int aliceBefore = int(alice->received.size());
        const int bobBefore = int(bob->received.size());
        // If Alice's send fails, Bob's is not attempted and the exchange reports failure.
        if (!alice->manager->sendEncrypted(bob->name, QStringLiteral("ping from alice"), QString())
            || !bob->manager->sendEncrypted(alice->name, QStringLiteral("pong from bob"), QString()))
            return false;
        if (!QTest::qWaitFor([&] { return bob->received.size() > bobBefore && alice->received.size() > aliceBefore; },
                             kTimeoutMs))
            return false;
        // The newest record on each side must be the other's text, and it must have come from
        // decryption, not plain text.
        return bob->received.last().plain == QLatin1String("ping from alice") && bob->received.last().decrypted
            && alice->received.last().plain == QLatin1String("pong from bob") && alice->received.last().decrypted;
    }

private slots:

    void init()
    {
        ++m_serial;
        server = std::make_unique<FakeOscarServer>();
        QVERIFY(server->listen());
        alice = std::make_unique<Party>();
        bob = std::make_unique<Party>();
        // Fresh names per test keep the trust records of earlier tests apart.
        alice->name = QStringLiteral("Alice %1").arg(m_serial);
        // Names with a space test the same normalization of screen names as the identity tests.
        bob->name = QStringLiteral("Bob %1").arg(m_serial);
        QVERIFY(signIn(*alice));
        QVERIFY(signIn(*bob));
    }

    // Parties go first so that clients and managers are torn down while the server still exists.
    void cleanup()
    {
        alice.reset();
        bob.reset();
        server.reset();
    }

    void handshakeOverServerSealsBothWays()
    {
        QVERIFY(establish());
        QCOMPARE(probe(*alice->manager, bob->name), probe(*bob->manager, alice->name));
        // Alice's stored fingerprint for Bob must equal the one Bob computes for himself.
        QCOMPARE(alice->manager->peerFingerprint(bob->name), bob->manager->localFingerprint());
        // Clearing the capture leaves only the two sealed messages, hence exactly two MSG2 markers
        // and no plain text.
        server->clearReceived();
        QVERIFY(exchangeSealedMessages());
        const QByteArray wire = sentIcbmBytes();
        QCOMPARE(wire.count("[[OCENC2|MSG2|"), 2);
        QVERIFY(!wire.contains("ping from alice"));
        QVERIFY(!wire.contains("pong from bob"));
    }

    void simultaneousRequestsGiveOneSession()
    {
        // Both sides start a handshake at once. Alice must report keeping her own initiator
        // session, and the two must still agree on one key.
        QSignalSpy aliceNotices(alice->manager.get(), &EncryptionManager::securityNotice);
        alice->manager->requestEncryption(bob->name);
        bob->manager->requestEncryption(alice->name);
        QVERIFY(QTest::qWaitFor([&] { return bothSecure(); }, kTimeoutMs));
        QCOMPARE(probe(*alice->manager, bob->name), probe(*bob->manager, alice->name));
        QVERIFY(notices(aliceNotices)
                    .contains(QStringLiteral("OCENC2 simultaneous negotiation detected; keeping local initiator session.")));
        QVERIFY(exchangeSealedMessages());
    }

    void changedIdentityNeedsTheUser_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("accept") << true;
        QTest::newRow("reject") << false;
    }

    void changedIdentityNeedsTheUser()
    {
        QFETCH(bool, accept);
        QVERIFY(establish());
        const QString oldFingerprint = bob->manager->localFingerprint();
        // Bob's identity file is lost; his program starts with a new key.
        QVERIFY(QFile::remove(bob->manager->identityPath()));
        // Bob's new manager has a new identity while Alice still holds the session for his old
        // key.
        bob->attachManager();
        const QString newFingerprint = bob->manager->localFingerprint();
        QVERIFY(newFingerprint != oldFingerprint);

        QSignalSpy keyChanges(alice->manager.get(), &EncryptionManager::keyChangeDetected);
        server->clearReceived();
        bob->manager->requestEncryption(alice->name);
        QVERIFY(QTest::qWaitFor([&] { return !keyChanges.isEmpty(); }, kTimeoutMs));
        // The secure session stands until Alice answers.
        QCOMPARE(alice->manager->state(bob->name), PeerEncryptionState::Secure);
        QCOMPARE(keyChanges.at(0).at(1).toString(), oldFingerprint);
        QCOMPARE(keyChanges.at(0).at(2).toString(), newFingerprint);
        QTest::qWait(100);
        // After a grace period Alice must not have answered Bob's HELLO2 with an ACK2 on her own.
        QVERIFY(!sentIcbmBytes().contains("[[OCENC2|ACK2|"));

        if (accept) {
            alice->manager->acceptPendingPeerKey(bob->name);
            QVERIFY(QTest::qWaitFor([&] { return bothSecure(); }, kTimeoutMs));
            // Accepting makes the new key trusted and completes a new session with it.
            QCOMPARE(alice->manager->peerFingerprint(bob->name), newFingerprint);
            QVERIFY(exchangeSealedMessages());
        } else {
            alice->manager->rejectPendingPeerKey(bob->name);
            // Alice keeps the session of the key she trusts and sends no OFF.
            QCOMPARE(alice->manager->state(bob->name), PeerEncryptionState::Secure);
            QTest::qWait(100);
            QVERIFY(!sentIcbmBytes().contains("[[OCENC2|OFF]]"));
            QCOMPARE(alice->manager->peerFingerprint(bob->name), oldFingerprint);
        }
    }

    void offFromPeerEndsSession()
    {
        QVERIFY(establish());
        QSignalSpy aliceStates(alice->manager.get(), &EncryptionManager::stateChanged);
        bob->manager->disableEncryption(alice->name);
        QTRY_COMPARE_WITH_TIMEOUT(alice->manager->state(bob->name), PeerEncryptionState::Off, kTimeoutMs);
        QCOMPARE(aliceStates.last().at(2).toString(), QStringLiteral("Peer ended the encrypted session."));
        QVERIFY(!alice->manager->sendEncrypted(bob->name, QStringLiteral("x"), QString()));
    }

    // Bob holds Alice's HELLO2 until her 300 ms timeout has returned her to Off. Bob's late answer
    // must then be ignored with a notice rather than reopening the session.
    void initiatorTimesOutAndIgnoresLateAck()
    {
        alice->manager->setHandshakeTimeout(300);
        bob->paused = true;
        QSignalSpy aliceStates(alice->manager.get(), &EncryptionManager::stateChanged);
        QSignalSpy aliceNotices(alice->manager.get(), &EncryptionManager::securityNotice);
        alice->manager->requestEncryption(bob->name);
        QTRY_COMPARE_WITH_TIMEOUT(bob->held.size(), 1, kTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(alice->manager->state(bob->name), PeerEncryptionState::Off, kTimeoutMs);
        QCOMPARE(aliceStates.last().at(2).toString(), QStringLiteral("Peer did not complete OCENC2 negotiation."));

        // Bob finally answers the old HELLO2.
        bob->paused = false;
        // The held list drops the sender, so Alice's name is given here.
        bob->process(alice->name, bob->held.takeFirst());
        QVERIFY(QTest::qWaitFor([&] { return !aliceNotices.isEmpty(); }, kTimeoutMs));
        QCOMPARE(notices(aliceNotices).last(),
                 QStringLiteral("Ignored OCENC2 ACK2 because this client is no longer the active initiator."));
        QCOMPARE(alice->manager->state(bob->name), PeerEncryptionState::Off);
    }

    void responderWithoutConfirmReturnsToOff()
    {
        bob->manager->setHandshakeTimeout(300);
        alice->manager->requestEncryption(bob->name);
        // Pausing Alice only stops her from reading. Her HELLO2 is still delivered, so Bob answers
        // and waits in Negotiating until his own 300 ms timeout.
        alice->paused = true; // Alice never reads the ACK2, so no CONFIRM2 comes
        QTRY_COMPARE_WITH_TIMEOUT(bob->manager->state(alice->name),
                                  PeerEncryptionState::Negotiating, kTimeoutMs);
        // The spy starts once Bob is Negotiating, so its last entry is the timeout transition.
        QSignalSpy bobStates(bob->manager.get(), &EncryptionManager::stateChanged);
        QTRY_COMPARE_WITH_TIMEOUT(bob->manager->state(alice->name), PeerEncryptionState::Off, kTimeoutMs);
        QCOMPARE(bobStates.last().at(2).toString(), QStringLiteral("Peer did not complete OCENC2 negotiation."));
    }

    // A HELLO2 that carries Bob's genuine identity public key but a freshly generated key and 16
    // random bytes, with an empty last field, is delivered as if from Bob. Alice must consume it
    // and report one authentication failure. Her state and session key must stay the same, she
    // must send no ACK2, and sealed messages must still flow.
    void forgedHelloFromServerChangesNothing()
    {
        QVERIFY(establish());
        const QByteArray sessionProbe = probe(*alice->manager, bob->name);
        QByteArray attackerPrivate, attackerPublic;
        QVERIFY(CryptoPrimitives::generateX25519KeyPair(attackerPrivate, attackerPublic));
        const QString forged = QStringLiteral("[[OCENC2|HELLO2|%1|%2|%3|]]")
                                   .arg(EncryptionManager::encode(identityPublicKey(*bob->manager)),
                                        EncryptionManager::encode(attackerPublic),
                                        EncryptionManager::encode(CryptoPrimitives::randomBytes(16)));
        QSignalSpy aliceNotices(alice->manager.get(), &EncryptionManager::securityNotice);
        QSignalSpy aliceStates(alice->manager.get(), &EncryptionManager::stateChanged);
        server->clearReceived();
        const int before = int(alice->received.size());
        QVERIFY(ForgedInstantMessage::deliver(*server, alice->name, bob->name, forged));
        QTRY_COMPARE_WITH_TIMEOUT(int(alice->received.size()), before + 1, kTimeoutMs);
        QVERIFY(alice->received.last().consumed);
        QCOMPARE(notices(aliceNotices), QStringList{QStringLiteral("OCENC2 handshake authentication failed.")});
        QVERIFY(aliceStates.isEmpty());
        QCOMPARE(alice->manager->state(bob->name), PeerEncryptionState::Secure);
        QCOMPARE(probe(*alice->manager, bob->name), sessionProbe);
        QTest::qWait(100);
        QVERIFY(!sentIcbmBytes().contains("[[OCENC2|ACK2|"));
        QVERIFY(exchangeSealedMessages());
    }
};

ORVEL_TEST_MAIN(TestEncryptionTwoClients)
#include "tst_encryptiontwoclients.moc"
