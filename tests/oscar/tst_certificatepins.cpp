/*
 * Checks the certificate pins kept per host and port. Fingerprints are the SHA-256 of the DER
 * form, written as colon-separated upper-case hex. A pinned certificate gives Matches, a different
 * certificate on the same endpoint gives Changed, and an unpinned endpoint gives Unknown. A pin
 * stays until it is forgotten. Restoring from the stored map drops malformed entries, and the
 * generated test certificates are checked to carry the names and validity that the TLS tests rely
 * on.
 */
#include "oscar/certificatepins.h"
#include "support/testcertificates.h"

#include <QCryptographicHash>
#include <QTest>

class CertificatePinsTest : public QObject
{
    Q_OBJECT

private slots:
    void fingerprintIsSha256OfTheDerForm()
    {
        const TestCertificate made = TestCertificates::selfSigned(QStringLiteral("chat.example.org"));
        QVERIFY(made.isValid());
        QString shown = CertificatePins::fingerprint(made.certificate);
        // Each of the 32 hash bytes takes two hex digits, with a colon between neighbours: 32 × 3
        // − 1 = 95 characters.
        QCOMPARE(shown.size(), 32 * 3 - 1);
        QCOMPARE(shown.remove(QLatin1Char(':')).toLatin1(),
                 QCryptographicHash::hash(made.certificate.toDer(), QCryptographicHash::Sha256).toHex().toUpper());
        // A null certificate has no fingerprint at all, not the hash of empty bytes.
        QVERIFY(CertificatePins::fingerprint(QSslCertificate()).isEmpty());
    }

    // The pin is always on chat.example.org:5190. The rows show that the host compares without
    // regard to case, and that a different port or host gives Unknown rather than Changed, even
    // with the same certificate.
    void verdicts_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("sameCertificate");
        QTest::addColumn<int>("verdict");
        const int unknown = int(CertificatePins::Verdict::Unknown);
        const int matches = int(CertificatePins::Verdict::Matches);
        const int changed = int(CertificatePins::Verdict::Changed);
        QTest::newRow("pinned certificate") << "chat.example.org" << 5190 << true << matches;
        QTest::newRow("host in other case") << "Chat.Example.ORG" << 5190 << true << matches;
        QTest::newRow("another certificate") << "chat.example.org" << 5190 << false << changed;
        QTest::newRow("another port") << "chat.example.org" << 5191 << true << unknown;
        QTest::newRow("another host") << "example.org" << 5190 << true << unknown;
    }

    void verdicts()
    {
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(bool, sameCertificate);
        QFETCH(int, verdict);
        const TestCertificate pinned = TestCertificates::selfSigned(QStringLiteral("chat.example.org"));
        // A second certificate made for the same name is what the Changed row compares against, so
        // this test relies on the two having different fingerprints.
        const TestCertificate other = TestCertificates::selfSigned(QStringLiteral("chat.example.org"));
        QVERIFY(pinned.isValid() && other.isValid());
        CertificatePins pins;
        pins.pin(QStringLiteral("chat.example.org"), 5190, pinned.certificate);
        const QSslCertificate& shown = sameCertificate ? pinned.certificate : other.certificate;
        QCOMPARE(int(pins.check(host, quint16(port), shown)), verdict);
    }

    // A changed certificate never replaces the pin by itself; only forgetting
    // the old one lets the next be asked about.
    void changedPinStaysUntilForgotten()
    {
        const TestCertificate first = TestCertificates::selfSigned(QStringLiteral("127.0.0.1"));
        const TestCertificate second = TestCertificates::selfSigned(QStringLiteral("127.0.0.1"));
        CertificatePins pins;
        pins.pin(QStringLiteral("127.0.0.1"), 5190, first.certificate);
        QCOMPARE(pins.check(QStringLiteral("127.0.0.1"), 5190, second.certificate), CertificatePins::Verdict::Changed);
        // A Changed verdict leaves the stored fingerprint as the first certificate's.
        QCOMPARE(pins.pinnedFingerprint(QStringLiteral("127.0.0.1"), 5190), CertificatePins::fingerprint(first.certificate));
        QVERIFY(pins.forget(QStringLiteral("127.0.0.1"), 5190));
        // forget reports whether a pin was removed, so a second call on the same endpoint returns
        // false.
        QVERIFY(!pins.forget(QStringLiteral("127.0.0.1"), 5190));
        QCOMPARE(pins.check(QStringLiteral("127.0.0.1"), 5190, second.certificate), CertificatePins::Verdict::Unknown);
    }

    void storedFormKeepsOnlyWellFormedPins()
    {
        const TestCertificate made = TestCertificates::selfSigned(QStringLiteral("chat.example.org"));
        CertificatePins pins;
        pins.pin(QStringLiteral("chat.example.org"), 5190, made.certificate);
        // Stored keys are host:port and values are fingerprints, the same form as the entries
        // added below.
        QVariantMap stored = pins.toVariant();
        const QString good = CertificatePins::fingerprint(made.certificate);
        // The added entries are a fingerprint that is too short, a key with no port, a port above
        // 65535, and a lower-case fingerprint. Only the last one survives and still matches.
        stored.insert(QStringLiteral("short.example.org:5190"), QStringLiteral("AB:CD"));
        stored.insert(QStringLiteral("noport.example.org"), good);
        stored.insert(QStringLiteral("bigport.example.org:70000"), good);
        stored.insert(QStringLiteral("lower.example.org:443"), good.toLower());

        const CertificatePins read = CertificatePins::fromVariant(stored);
        QCOMPARE(read.endpoints(),
                 QStringList({QStringLiteral("chat.example.org:5190"), QStringLiteral("lower.example.org:443")}));
        QCOMPARE(read.check(QStringLiteral("chat.example.org"), 5190, made.certificate),
                 CertificatePins::Verdict::Matches);
        QCOMPARE(read.check(QStringLiteral("lower.example.org"), 443, made.certificate),
                 CertificatePins::Verdict::Matches);
    }

    // The certificates the TLS tests rely on say what they claim.
    void testCertificatesCarryTheirNameAndValidity()
    {
        const TestCertificate authority = TestCertificates::authority(QStringLiteral("Orvel Test Authority"));
        const TestCertificate issued = TestCertificates::issuedBy(authority, QStringLiteral("127.0.0.1"));
        // The expired certificate's two numbers must place its expiry before now, as the check
        // below demands.
        const TestCertificate expired = TestCertificates::issuedBy(authority, QStringLiteral("127.0.0.1"), -40, 30);
        QVERIFY(authority.isValid() && issued.isValid() && expired.isValid());
        QCOMPARE(issued.certificate.issuerInfo(QSslCertificate::CommonName),
                 QStringList(QStringLiteral("Orvel Test Authority")));
        QVERIFY(issued.certificate.subjectAlternativeNames().contains(QSsl::IpAddressEntry, QStringLiteral("127.0.0.1")));
        QVERIFY(issued.certificate.expiryDate() > QDateTime::currentDateTimeUtc());
        QVERIFY(expired.certificate.expiryDate() < QDateTime::currentDateTimeUtc());
        const QList<QSslError> errors = QSslCertificate::verify({issued.certificate, authority.certificate});
        // Not in the system store: the chain verifies only up to an untrusted root.
        QVERIFY(!errors.isEmpty());
    }
};

// The class is declared in this .cpp file with Q_OBJECT, so the moc output included below is
// needed to build it.
QTEST_MAIN(CertificatePinsTest)
#include "tst_certificatepins.moc"
