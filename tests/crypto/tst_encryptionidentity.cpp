/*
 * Tests of how EncryptionManager keeps its X25519 identity file and its per-account trust records,
 * checked by reading the JSON file and the QSettings keys directly rather than only through
 * getters. A manager built with no client falls back to the "default" account. signedIn() gives
 * one a transport and an account name instead. The examples show that account and peer names are
 * lowercased with spaces removed ("First User" becomes firstuser, "P A L" becomes pal), and that
 * form picks both the identity directory and the settings prefix. Identity loading is tested
 * against damaged or foreign files, and trust is tested across the current and legacy scopes.
 */
#include "crypto/cryptoprimitives.h"
#include "crypto/encryptionmanager.h"
#include "support/testenvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>

#include <memory>

// Identity files and the trust store, read back through the files and the
// settings store they live in.
class TestEncryptionIdentity : public QObject
{
    Q_OBJECT

    static std::unique_ptr<EncryptionManager> signedIn(const QString& name)
    {
        // No client is passed. The transport supplies one callback that always answers true and
        // one that yields the given name. Its third member is left empty.
        auto manager = std::make_unique<EncryptionManager>(nullptr);
        manager->setTransport({[] { return true; }, [name] { return name; }, {}});
        manager->setAccount(name);
        return manager;
    }

    // Returns an empty object when the file cannot be opened or does not hold a JSON object, so a
    // missing key simply reads as empty.
    static QJsonObject readIdentity(const QString& path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    // A failed QVERIFY here returns only from this helper, but QTest still records the failure
    // against the running test.
    static void writeFile(const QString& path, const QByteArray& content)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

private slots:

    // The identity exists straight after construction, with no sign-in, and lives under the
    // "default" account directory.
    void defaultIdentityBeforeSignIn()
    {
        EncryptionManager manager(nullptr);
        QVERIFY(manager.isIdentityReady());
        const QString path = manager.identityPath();
        QVERIFY2(path.endsWith(QStringLiteral("/encryption/accounts/default/identity-x25519.json")), qPrintable(path));
        // The identity must sit beside the test home, not in the real user profile.
        QVERIFY(path.startsWith(QFileInfo(TestEnvironment::home()).path()));

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        // The file is written as compact JSON with no spaces or line breaks.
        QVERIFY(!content.contains(' ') && !content.contains('\n'));
        const QJsonObject json = QJsonDocument::fromJson(content).object();
        QCOMPARE(json.value(QStringLiteral("version")).toInt(), 2);
        QCOMPARE(json.value(QStringLiteral("algorithm")).toString(), QStringLiteral("X25519"));
        const QByteArray priv = EncryptionManager::decode(json.value(QStringLiteral("privateKey")).toString());
        const QByteArray pub = EncryptionManager::decode(json.value(QStringLiteral("publicKey")).toString());
        // The stored private key must derive exactly the stored public key, and the local
        // fingerprint must come from that public key.
        QCOMPARE(CryptoPrimitives::x25519PublicKey(priv), pub);
        QCOMPARE(manager.localFingerprint(), EncryptionManager::fingerprint(pub));

        // The 0x7077 mask keeps the owner, group and other permission bits, so this demands owner
        // read/write and no access for anyone else.
        QCOMPARE(QFileInfo(path).permissions() & 0x7077,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // The containing directory must be owner-only too, with execute so it can be entered.
        QCOMPARE(QFileInfo(QFileInfo(path).path()).permissions() & 0x7077,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        QSettings settings;
        QCOMPARE(settings.value(QStringLiteral("encryption/localFingerprint")).toString(), manager.localFingerprint());
        QCOMPARE(settings.value(QStringLiteral("encryption/protocol")).toString(), QStringLiteral("OCENC2"));

        // Without a signed-in client the trust scope is "default" as well.
        manager.setAutoSecure(QStringLiteral("Some Peer"), true);
        // "Some Peer" is stored under the normalized key somepeer, and lookups by the normalized
        // name find it.
        QVERIFY(settings.value(QStringLiteral("encryption/accounts/default/peers/somepeer/autoSecure")).toBool());
        QVERIFY(manager.autoSecure(QStringLiteral("somepeer")));
    }

    void accountsKeepSeparateIdentitiesAndScopes()
    {
        auto one = signedIn(QStringLiteral("First User"));
        auto two = signedIn(QStringLiteral("second"));
        // "First User" maps to the firstuser directory, and each account gets its own key pair.
        QVERIFY(one->identityPath().endsWith(QStringLiteral("/accounts/firstuser/identity-x25519.json")));
        QVERIFY(one->identityPath() != two->identityPath());
        QVERIFY(one->localFingerprint() != two->localFingerprint());
        QSettings settings;
        QCOMPARE(settings.value(QStringLiteral("encryption/accounts/firstuser/localFingerprint")).toString(),
                 one->localFingerprint());

        one->setAutoSecure(QStringLiteral("Peer X"), true);
        QVERIFY(one->autoSecure(QStringLiteral("peerx")));
        // Trust set by one account is invisible to another.
        QVERIFY(!two->autoSecure(QStringLiteral("peerx")));

        // The identity survives a restart of the program.
        const QString fingerprint = one->localFingerprint();
        // Destroying the manager and signing in again as "firstuser" must load the same file, not
        // generate a new key.
        one.reset();
        QCOMPARE(signedIn(QStringLiteral("firstuser"))->localFingerprint(), fingerprint);
    }

    // Each row is a hand-written identity file. kept says whether its public key should survive
    // loading. Files with another version or algorithm, or with padded standard Base64, are still
    // accepted. A 31-byte private key, a non-object, non-JSON or empty content must be replaced.
    void identityFileVariants_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("kept");
        QByteArray priv, pub;
        CryptoPrimitives::generateX25519KeyPair(priv, pub);
        auto file = [&](const QString& version, const QString& privText, const QString& pubText) {
            return QStringLiteral("{\"version\":%1,\"algorithm\":\"Other\",\"privateKey\":\"%2\",\"publicKey\":\"%3\"}")
                .arg(version, privText, pubText)
                .toUtf8();
        };
        QTest::newRow("other version and algorithm")
            << file(QStringLiteral("7"), EncryptionManager::encode(priv), EncryptionManager::encode(pub)) << true;
        QTest::newRow("standard Base64 with padding")
            << file(QStringLiteral("2"), QString::fromLatin1(priv.toBase64()), QString::fromLatin1(pub.toBase64()))
            << true;
        QTest::newRow("short key")
            << file(QStringLiteral("2"), EncryptionManager::encode(priv.left(31)), EncryptionManager::encode(pub))
            << false;
        QTest::newRow("not an object") << QByteArray("[1,2]") << false;
        QTest::newRow("not JSON") << QByteArray("garbage") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }

    void identityFileVariants()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, kept);
        // The data tag with spaces removed gives every row its own account, e.g. "short key"
        // becomes variantshortkey, so rows never share a file.
        const QString account = QStringLiteral("variant%1").arg(QTest::currentDataTag()).remove(QLatin1Char(' '));
        // This first manager only creates the identity and reports its path. The temporary is
        // destroyed at the end of the statement, and the file is then overwritten.
        const QString path = signedIn(account)->identityPath();
        writeFile(path, content);
        const QJsonObject written = QJsonDocument::fromJson(content).object();
        // For rows that are not JSON objects this reads from an empty object, so it can never
        // match the loaded key.
        const QByteArray writtenPublic = EncryptionManager::decode(written.value(QStringLiteral("publicKey")).toString());

        auto manager = signedIn(account);
        // The spy is connected only after the constructor returns, so the notice is expected
        // later. That is why the kept case waits and the other case uses QTRY_COMPARE.
        QSignalSpy notices(manager.get(), &EncryptionManager::identityNotice);
        QVERIFY(manager->isIdentityReady());
        const QByteArray loadedPublic =
            EncryptionManager::decode(readIdentity(path).value(QStringLiteral("publicKey")).toString());
        QCOMPARE(manager->localFingerprint(), EncryptionManager::fingerprint(loadedPublic));
        QCOMPARE(loadedPublic == writtenPublic, kept);
        // Permissions are checked in every row, whether the file was kept or replaced.
        QCOMPARE(QFileInfo(path).permissions() & 0x7077, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

        // A file that could not be used is set aside whole, and the user hears where.
        const QFileInfo identity(path);
        // Set-aside copies are named after the identity file plus ".unreadable-" and a suffix.
        // Hidden files are included in the listing.
        const QStringList aside = identity.dir().entryList({identity.fileName() + QStringLiteral(".unreadable-*")},
                                                           QDir::Files | QDir::Hidden);
        if (kept) {
            QTest::qWait(50);
            QVERIFY(notices.isEmpty());
            QVERIFY(aside.isEmpty());
            return;
        }
        // A rejected file is replaced by a fresh version 2 identity.
        QCOMPARE(readIdentity(path).value(QStringLiteral("version")).toInt(), 2);
        QCOMPARE(aside.size(), 1);
        const QString asidePath = identity.dir().filePath(aside.first());
        QFile old(asidePath);
        QVERIFY(old.open(QIODevice::ReadOnly));
        // The set-aside copy holds the rejected bytes unchanged.
        QCOMPARE(old.readAll(), content);
        QTRY_COMPARE(notices.size(), 1);
        const QString notice = notices.first().at(0).toString();
        // The notice names the set-aside path in native separators.
        QVERIFY2(notice.contains(QDir::toNativeSeparators(asidePath)), qPrintable(notice));
    }

    // Legacy keys sit under encryption/peers/<peer> with no account scope. The manager honors them
    // for lookups but leaves them out of the count and keeps them on forget.
    void legacyTrustIsReadButNeverCountedOrForgotten()
    {
        auto manager = signedIn(QStringLiteral("Legacy Owner"));
        QByteArray priv, pub;
        CryptoPrimitives::generateX25519KeyPair(priv, pub);
        {
            // Closing this block destroys the QSettings object before the manager is asked
            // anything.
            QSettings settings;
            settings.setValue(QStringLiteral("encryption/peers/oldfriend/publicKey"), EncryptionManager::encode(pub));
            settings.setValue(QStringLiteral("encryption/peers/oldfriend/autoSecure"), true);
        }
        QVERIFY(manager->hasTrustedIdentity(QStringLiteral("Old Friend")));
        QVERIFY(manager->autoSecure(QStringLiteral("OLDFRIEND")));
        QCOMPARE(manager->peerFingerprint(QStringLiteral("oldfriend")), EncryptionManager::fingerprint(pub));
        QCOMPARE(manager->trustedPeerCount(), 0);

        QSignalSpy notices(manager.get(), &EncryptionManager::securityNotice);
        manager->forgetTrustedIdentity(QStringLiteral("Old Friend"));
        // Forget still reports success even though the legacy record stays.
        QCOMPARE(notices.last().at(1).toString(), QStringLiteral("Trusted encryption identity forgotten for this account."));
        QVERIFY(manager->hasTrustedIdentity(QStringLiteral("oldfriend")));
        QSettings settings;
        QVERIFY(settings.contains(QStringLiteral("encryption/peers/oldfriend/publicKey")));
    }

    void currentScopeTrustIsCountedAndForgotten()
    {
        auto manager = signedIn(QStringLiteral("Counter"));
        QByteArray priv, pub;
        CryptoPrimitives::generateX25519KeyPair(priv, pub);
        {
            QSettings settings;
            settings.setValue(QStringLiteral("encryption/accounts/counter/peers/pal/publicKey"),
                              EncryptionManager::encode(pub));
            settings.setValue(QStringLiteral("encryption/accounts/counter/peers/other/autoSecure"), true);
        }
        // One peer has only a public key and the other only an autoSecure flag, and both count,
        // giving 2.
        QCOMPARE(manager->trustedPeerCount(), 2);
        QVERIFY(manager->hasTrustedIdentity(QStringLiteral("P A L")));
        // Holding a trusted key does not by itself make a peer verified.
        QVERIFY(!manager->isVerified(QStringLiteral("pal")));
        manager->setVerified(QStringLiteral("Pal"), true);
        QVERIFY(manager->isVerified(QStringLiteral("pal")));

        manager->forgetTrustedIdentity(QStringLiteral("pal"));
        QVERIFY(!manager->hasTrustedIdentity(QStringLiteral("pal")));
        // Forgetting removes the verified mark along with the key, leaving only "other" in the
        // count.
        QVERIFY(!manager->isVerified(QStringLiteral("pal")));
        QCOMPARE(manager->trustedPeerCount(), 1);
    }

    void verifiedNeedsATrustedKey()
    {
        auto manager = signedIn(QStringLiteral("Verifier"));
        manager->setVerified(QStringLiteral("Stranger"), true);
        QSettings settings;
        // Verification of a peer with no trusted key is not written at all.
        QVERIFY(!settings.contains(QStringLiteral("encryption/accounts/verifier/peers/stranger/verified")));
        QVERIFY(!manager->isVerified(QStringLiteral("stranger")));
    }

    void acceptWithoutPendingKeyDoesNothing()
    {
        auto manager = signedIn(QStringLiteral("Acceptor"));
        QSignalSpy notices(manager.get(), &EncryptionManager::securityNotice);
        QSignalSpy states(manager.get(), &EncryptionManager::stateChanged);
        manager->acceptPendingPeerKey(QStringLiteral("nobody"));
        // The short wait lets any queued signal arrive before the spies are checked.
        QTest::qWait(20);
        QVERIFY(notices.isEmpty());
        QVERIFY(states.isEmpty());
        QCOMPARE(manager->trustedPeerCount(), 0);
    }
};

// The .moc include is needed because the Q_OBJECT class is declared in this .cpp file.
ORVEL_TEST_MAIN(TestEncryptionIdentity)
#include "tst_encryptionidentity.moc"
