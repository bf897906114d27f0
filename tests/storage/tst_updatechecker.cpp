/*
 * Tests UpdateChecker, which fetches a JSON update manifest, compares its version with the running
 * one, and reports through one of three signals while recording progress in QSettings under
 * updates/. ManifestServer is an in-process HTTP server on loopback: its replies map request paths
 * to canned responses, and it logs each request path and User-Agent, so tests can check what was
 * fetched. makeCertificate produces a self-signed certificate for a TLS variant of that server.
 * init clears QSettings before each test, so the settings checks see only what the current test's
 * checks wrote.
 */
#include "storage/updatechecker.h"
#include "support/testenvironment.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <memory>

namespace {

// Response for one path; a non-empty location becomes a Location header, which is how redirects
// are served.
struct CannedReply
{
    int status = 200;
    QByteArray reason = "OK";
    QByteArray body;
    QByteArray location;
};

// A minimal HTTP/1.1 server on loopback: answers each path with a canned
// reply and records what was asked. Plain TCP or, with a certificate, TLS.
class ManifestServer : public QObject
{
public:
    explicit ManifestServer(QTcpServer* server)
        : m_server(server)
    {
        m_server->setParent(this);
        connect(m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket* socket = m_server->nextPendingConnection())
                serve(socket);
        });
        m_server->listen(QHostAddress::LocalHost);
    }

    QUrl url(const QString& path) const
    {
        QUrl url;
        url.setScheme(qobject_cast<QSslServer*>(m_server) ? QStringLiteral("https") : QStringLiteral("http"));
        url.setHost(QStringLiteral("127.0.0.1"));
        url.setPort(m_server->serverPort());
        url.setPath(path);
        return url;
    }

    // Path to canned reply; paths not listed get a 404 with body "missing".
    QHash<QString, CannedReply> replies;
    // One entry per request, in arrival order.
    QStringList requestedPaths;
    QStringList userAgents;

private:
    // Collects data until the blank line that ends the headers, in a buffer shared through the
    // captured pointer, and ignores any body. The path is the second space-separated word of the
    // request line: "GET /w/x.json HTTP/1.1" gives "/w/x.json". Every reply says Connection:
    // close, the socket disconnects after writing, and it deletes itself once disconnected.
    void serve(QTcpSocket* socket)
    {
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            // A request split across several reads waits here for the rest of its headers.
            if (end < 0)
                return;
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            const QString path = QString::fromLatin1(lines.first().split(' ').value(1));
            requestedPaths << path;
            for (const QByteArray& line : lines) {
                // Header names match case-insensitively; mid(11) skips the eleven characters of
                // "user-agent:", and trimmed drops the space and the carriage return left by
                // splitting on '\n'.
                if (line.toLower().startsWith("user-agent:"))
                    userAgents << QString::fromLatin1(line.mid(11).trimmed());
            }
            const CannedReply reply = replies.value(path, CannedReply{404, "Not Found", "missing", {}});
            QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reply.reason + "\r\n";
            if (!reply.location.isEmpty())
                out += "Location: " + reply.location + "\r\n";
            out += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(reply.body.size())
                + "\r\nConnection: close\r\n\r\n" + reply.body;
            socket->write(out);
            // disconnectFromHost first sends any data still pending, so the reply is not cut off.
            socket->disconnectFromHost();
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    // Owned through the Qt parent set in the constructor.
    QTcpServer* m_server;
};

// A self-signed certificate for 127.0.0.1, made fresh for this run.
struct TestCertificate
{
    QSslCertificate certificate;
    QSslKey key;
};

TestCertificate makeCertificate()
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"),
                                                             &EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> x509(X509_new(), &X509_free);
    if (!pkey || !x509)
        return TestCertificate{QSslCertificate(), QSslKey()};
    // The version field is zero-based: 2 encodes v3, which the extensions below need.
    X509_set_version(x509.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x509.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(x509.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x509.get()), 3600);
    X509_set_pubkey(x509.get(), pkey.get());
    X509_NAME* name = X509_get_subject_name(x509.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(x509.get(), name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is both issuer and subject in the extension context, matching its
    // self-signed names.
    X509V3_set_ctx(&ctx, x509.get(), x509.get(), nullptr, nullptr, 0);
    for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                                     std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        // X509_add_ext stores its own copy, so the local extension is freed right after.
        X509_add_ext(x509.get(), extension, -1);
        X509_EXTENSION_free(extension);
    }
    if (X509_sign(x509.get(), pkey.get(), EVP_sha256()) == 0)
        return TestCertificate{QSslCertificate(), QSslKey()};

    // Runs the given writer into a memory BIO and copies the BIO's bytes into a QByteArray before
    // the BIO is freed.
    const auto toPem = [](auto write) {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
        write(bio.get());
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio.get(), &data);
        return QByteArray(data, size);
    };
    const QByteArray certPem = toPem([&](BIO* bio) { PEM_write_bio_X509(bio, x509.get()); });
    const QByteArray keyPem = toPem([&](BIO* bio) {
        PEM_write_bio_PrivateKey(bio, pkey.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    // The key type passed to QSslKey must match the EC key generated above.
    return TestCertificate{QSslCertificate(certPem, QSsl::Pem), QSslKey(keyPem, QSsl::Ec, QSsl::Pem)};
}

// Every QSettings key with its value; since init clears settings, this holds only what the test's
// checks wrote.
QSettings::SettingsMap updateSettings()
{
    QSettings settings;
    QSettings::SettingsMap values;
    for (const QString& key : settings.allKeys())
        values.insert(key, settings.value(key));
    return values;
}

} // namespace

class TestUpdateChecker : public QObject
{
    Q_OBJECT
private slots:

    void init()
    {
        // Clearing before each test makes the presence or absence of a key reflect the current
        // test alone.
        QSettings().clear();
    }

    // Rows pin the comparison: numeric segments compared as integers ("0.100.0" beats "0.99.0"),
    // an extra segment wins even when zero, a shorter version loses, text after the digits is
    // ignored, a leading letter, sign or space makes the candidate not newer, a space ends the
    // numbers ("0.13. 6" reads as 0.13), leading zeros compare equal, a segment too long for 64
    // bits still counts as larger, and an unparsable current version never yields newer.
    void comparesVersions_data()
    {
        QTest::addColumn<QString>("candidate");
        QTest::addColumn<QString>("current");
        QTest::addColumn<bool>("newer");
        QTest::newRow("equal") << "0.13.5" << "0.13.5" << false;
        QTest::newRow("third segment") << "0.13.6" << "0.13.5" << true;
        QTest::newRow("fourth segment") << "0.13.5.1" << "0.13.5" << true;
        QTest::newRow("trailing zero segment") << "0.13.5.0" << "0.13.5" << true;
        QTest::newRow("two segments") << "0.13" << "0.13.5" << false;
        QTest::newRow("older") << "0.12.99" << "0.13.5" << false;
        QTest::newRow("integers, not text") << "0.100.0" << "0.99.0" << true;
        QTest::newRow("suffix ignored") << "0.13.6-beta" << "0.13.5" << true;
        QTest::newRow("letter first") << "v1.0" << "0.13.5" << false;
        QTest::newRow("empty") << "" << "0.13.5" << false;
        QTest::newRow("current unparsable") << "1.0" << "dev" << false;
        QTest::newRow("sign first") << "+1.0" << "0.13.5" << false;
        QTest::newRow("space first") << " 1.0" << "0.13.5" << false;
        QTest::newRow("run ends at a space") << "0.13. 6" << "0.13.5" << false;
        QTest::newRow("leading zeros") << "0.013.05" << "0.13.5" << false;
        QTest::newRow("segment beyond 64 bits") << "0.13.99999999999999999999" << "0.13.5" << true;
        QTest::newRow("longer segment is larger") << "0.13.10" << "0.13.9" << true;
    }
    void comparesVersions()
    {
        QFETCH(QString, candidate);
        QFETCH(QString, current);
        QFETCH(bool, newer);
        QCOMPARE(UpdateChecker::isNewer(candidate, current), newer);
    }

    // Without an argument the manifest URL is https and ends with the windows_update.json path.
    void usesBuildHostByDefault()
    {
        const UpdateChecker checker;
        QCOMPARE(checker.manifestUrl().scheme(), QStringLiteral("https"));
        QVERIFY(checker.manifestUrl().path().endsWith(QStringLiteral("/software/Windows/windows_update.json")));
    }

    // Version and url are trimmed (" 0.13.5 " is current), an empty url falls back to downloadUrl,
    // and an ftp url counts as a missing url. A detail starting with @ is a path on the test
    // server, resolved when the port is known. An empty lastStatus means "Failed: " followed by
    // the reported message.
    void reportsManifestOutcome_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("interactive");
        QTest::addColumn<QString>("outcome");  // available, current or failed
        QTest::addColumn<QString>("detail");   // resolved url, or the failure message
        QTest::addColumn<QString>("lastStatus");

        const QString missing = QStringLiteral("The update manifest must contain version and url.");
        const QString missingStatus = QStringLiteral("Failed: manifest missing version or url");
        const QString badJson = QStringLiteral("The update manifest is not valid JSON.");
        const QString badJsonStatus = QStringLiteral("Failed: invalid JSON manifest");

        QTest::newRow("same version") << 200 << QByteArray("{\"version\":\" 0.13.5 \",\"url\":\"https://dl.example/a.exe\"}")
                                      << false << "current" << "" << "Up to date (0.13.5)";
        QTest::newRow("third segment higher") << 200 << QByteArray("{\"version\":\"0.13.6\",\"url\":\"https://dl.example/a.exe\",\"sha256\":\" ab12 \",\"notes\":\" n \"}")
                                              << true << "available" << "https://dl.example/a.exe" << "Update available: 0.13.6";
        QTest::newRow("fourth segment") << 200 << QByteArray("{\"version\":\"0.13.5.1\",\"url\":\"http://dl.example/a.exe\"}")
                                        << false << "available" << "http://dl.example/a.exe" << "Update available: 0.13.5.1";
        QTest::newRow("two segments") << 200 << QByteArray("{\"version\":\"0.13\",\"url\":\"https://dl.example/a.exe\"}")
                                      << false << "current" << "" << "Up to date (0.13)";
        QTest::newRow("older") << 200 << QByteArray("{\"version\":\"0.12.0\",\"url\":\"https://dl.example/a.exe\"}")
                               << true << "current" << "" << "Up to date (0.12.0)";
        QTest::newRow("letters") << 200 << QByteArray("{\"version\":\"v9.0\",\"url\":\"https://dl.example/a.exe\"}")
                                 << false << "current" << "" << "Up to date (v9.0)";
        QTest::newRow("downloadUrl fallback") << 200 << QByteArray("{\"version\":\"1.0\",\"url\":\"\",\"downloadUrl\":\" https://mirror.example/b.exe \"}")
                                              << false << "available" << "https://mirror.example/b.exe" << "Update available: 1.0";
        QTest::newRow("relative url") << 200 << QByteArray("{\"version\":\"1.0\",\"url\":\"OrvelDora-1.0.exe\"}")
                                      << false << "available" << "@/software/Windows/OrvelDora-1.0.exe" << "Update available: 1.0";
        QTest::newRow("ftp url") << 200 << QByteArray("{\"version\":\"1.0\",\"url\":\"ftp://dl.example/a.exe\"}")
                                 << true << "failed" << missing << missingStatus;
        QTest::newRow("missing version") << 200 << QByteArray("{\"url\":\"https://dl.example/a.exe\"}")
                                         << false << "failed" << missing << missingStatus;
        QTest::newRow("missing url") << 200 << QByteArray("{\"version\":\"1.0\"}")
                                     << false << "failed" << missing << missingStatus;
        QTest::newRow("invalid json") << 200 << QByteArray("{\"version\":\"1.0\",")
                                      << true << "failed" << badJson << badJsonStatus;
        QTest::newRow("json array") << 200 << QByteArray("[{\"version\":\"1.0\"}]")
                                    << false << "failed" << badJson << badJsonStatus;
        QTest::newRow("http 404") << 404 << QByteArray("{}") << true << "failed" << "Not Found" << "";
    }
    // Runs one check against a plain HTTP server. It verifies that busy and a Checking status are
    // set before the answer, and that exactly one outcome signal fires. It also checks for exactly
    // one request with the expected User-Agent and settings that match the outcome.
    void reportsManifestOutcome()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, interactive);
        QFETCH(QString, outcome);
        QFETCH(QString, detail);
        QFETCH(QString, lastStatus);

        ManifestServer server(new QTcpServer);
        const QString manifestPath = QStringLiteral("/software/Windows/windows_update.json");
        server.replies.insert(manifestPath, CannedReply{status, status == 200 ? "OK" : "Not Found", body, {}});
        // The folder URL ends with a slash, so the manifest file name is appended to it, as the
        // next line checks.
        UpdateChecker checker(server.url(QStringLiteral("/software/Windows/")));
        QCOMPARE(checker.manifestUrl(), server.url(manifestPath));
        QSignalSpy available(&checker, &UpdateChecker::updateAvailable);
        QSignalSpy current(&checker, &UpdateChecker::upToDate);
        QSignalSpy failed(&checker, &UpdateChecker::checkFailed);

        checker.check(interactive);
        // check() sets busy and the Checking status before returning; the network answer arrives
        // later through the event loop.
        QVERIFY(checker.isBusy());
        QCOMPARE(QSettings().value(QStringLiteral("updates/lastStatus")).toString(),
                 QStringLiteral("Checking: ") + server.url(manifestPath).toString());
        QVERIFY(QTest::qWaitFor([&] { return available.count() + current.count() + failed.count() > 0; }, 10000));
        QTest::qWait(20); // nothing else may follow
        QCOMPARE(available.count() + current.count() + failed.count(), 1);
        QVERIFY(!checker.isBusy());
        QCOMPARE(server.requestedPaths, QStringList{manifestPath});
        QCOMPARE(server.userAgents, QStringList{QStringLiteral("OrvelChat/0.13.5 Windows")});

        const QSettings::SettingsMap settings = updateSettings();
        QCOMPARE(settings.value(QStringLiteral("updates/lastAttemptUrl")).toString(), server.url(manifestPath).toString());
        QVERIFY(settings.value(QStringLiteral("updates/lastAttempt")).toDateTime().isValid());
        // Failures record the attempt and a status but never lastSuccess or latestVersion.
        if (outcome == QLatin1String("failed")) {
            QCOMPARE(failed.first().at(1).toBool(), interactive);
            const QString message = failed.first().at(0).toString();
            // For the 404 row only the reason phrase has to appear inside the message; manifest
            // errors must match exactly.
            if (status == 200)
                QCOMPARE(message, detail);
            else
                QVERIFY2(message.contains(detail), qPrintable(message));
            QCOMPARE(settings.value(QStringLiteral("updates/lastStatus")).toString(),
                     lastStatus.isEmpty() ? QStringLiteral("Failed: ") + message : lastStatus);
            QVERIFY(!settings.contains(QStringLiteral("updates/lastSuccess")));
            QVERIFY(!settings.contains(QStringLiteral("updates/latestVersion")));
            return;
        }

        // Both the available and the current outcome store the trimmed version and sha256 as the
        // latest seen, along with lastSuccessUrl.
        QCOMPARE(settings.value(QStringLiteral("updates/lastStatus")).toString(), lastStatus);
        QVERIFY(settings.value(QStringLiteral("updates/lastSuccess")).toDateTime().isValid());
        QCOMPARE(settings.value(QStringLiteral("updates/lastSuccessUrl")).toString(), server.url(manifestPath).toString());
        const QJsonObject manifest = QJsonDocument::fromJson(body).object();
        QCOMPARE(settings.value(QStringLiteral("updates/latestVersion")).toString(),
                 manifest.value(QStringLiteral("version")).toString().trimmed());
        QCOMPARE(settings.value(QStringLiteral("updates/latestSha256")).toString(),
                 manifest.value(QStringLiteral("sha256")).toString().trimmed());
        if (outcome == QLatin1String("current")) {
            QCOMPARE(current.first().at(0).toBool(), interactive);
            return;
        }
        const QString expectedUrl = detail.startsWith(QLatin1Char('@'))
            ? server.url(detail.mid(1)).toString()
            : detail;
        const UpdateInfo info = available.first().at(0).value<UpdateInfo>();
        QCOMPARE(available.first().at(1).toBool(), interactive);
        QCOMPARE(info.url, expectedUrl);
        QCOMPARE(info.version, manifest.value(QStringLiteral("version")).toString().trimmed());
        // notes is compared untrimmed, so " n " must arrive with its spaces, unlike version and
        // sha256.
        QCOMPARE(info.notes, manifest.value(QStringLiteral("notes")).toString());
        QCOMPARE(info.sha256, manifest.value(QStringLiteral("sha256")).toString().trimmed());
        QCOMPARE(settings.value(QStringLiteral("updates/latestWebUrl")).toString(), expectedUrl);
    }

    // The manifest path answers 302 to /moved/here/m.json. The relative url "setup.exe" must then
    // resolve against that final address, giving /moved/here/setup.exe, and lastSuccessUrl records
    // the final address too.
    void resolvesAgainstAddressAfterRedirect()
    {
        ManifestServer server(new QTcpServer);
        server.replies.insert(QStringLiteral("/software/Windows/windows_update.json"),
                              CannedReply{302, "Found", {}, server.url(QStringLiteral("/moved/here/m.json")).toEncoded()});
        server.replies.insert(QStringLiteral("/moved/here/m.json"),
                              CannedReply{200, "OK", "{\"version\":\"2.0\",\"url\":\"setup.exe\"}", {}});
        UpdateChecker checker(server.url(QStringLiteral("/software/Windows/")));
        QSignalSpy available(&checker, &UpdateChecker::updateAvailable);
        checker.check(false);
        QVERIFY(available.wait(10000));
        QCOMPARE(available.first().at(0).value<UpdateInfo>().url, server.url(QStringLiteral("/moved/here/setup.exe")).toString());
        QCOMPARE(QSettings().value(QStringLiteral("updates/lastSuccessUrl")).toString(),
                 server.url(QStringLiteral("/moved/here/m.json")).toString());
    }

    // A second check() while the first runs is dropped: one signal carrying the first call's
    // interactive flag true, and one request. Once answered, the checker is idle and a third call
    // fetches again.
    void ignoresSecondCheckWhileBusy()
    {
        ManifestServer server(new QTcpServer);
        server.replies.insert(QStringLiteral("/w/windows_update.json"),
                              CannedReply{200, "OK", "{\"version\":\"0.13.5\",\"url\":\"a.exe\"}", {}});
        UpdateChecker checker(server.url(QStringLiteral("/w/")));
        QSignalSpy current(&checker, &UpdateChecker::upToDate);
        checker.check(true);
        checker.check(false);
        QVERIFY(current.wait(10000));
        QTest::qWait(100);
        QCOMPARE(current.count(), 1);
        QCOMPARE(current.first().at(0).toBool(), true);
        QCOMPARE(server.requestedPaths.size(), 1);
        // Idle again: a new check runs.
        checker.check(false);
        QVERIFY(current.wait(10000));
        QCOMPARE(server.requestedPaths.size(), 2);
    }

    void refusesManifestAddressThatIsNotHttp_data()
    {
        QTest::addColumn<QUrl>("folder");
        QTest::newRow("ftp") << QUrl(QStringLiteral("ftp://127.0.0.1/software/"));
        QTest::newRow("file") << QUrl::fromLocalFile(QStringLiteral("/tmp/"));
        QTest::newRow("invalid") << QUrl(QStringLiteral("http://[::1"));
    }
    // Non-HTTP schemes and an unparseable URL fail synchronously: checkFailed fires inside
    // check(), nothing stays busy and no settings key is written.
    void refusesManifestAddressThatIsNotHttp()
    {
        QFETCH(QUrl, folder);
        UpdateChecker checker(folder);
        QSignalSpy failed(&checker, &UpdateChecker::checkFailed);
        checker.check(true);
        // No wait before counting: the failure must already have been signalled when check()
        // returns.
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.first().at(0).toString(), QStringLiteral("The update manifest URL must be a valid HTTP or HTTPS URL."));
        QVERIFY(!checker.isBusy());
        QVERIFY(QSettings().allKeys().isEmpty());
    }

    void followsHttpsButNotDownToHttp()
    {
        const TestCertificate tls = makeCertificate();
        QVERIFY(!tls.certificate.isNull());
        QVERIFY(!tls.key.isNull());
        // Trusts the test certificate through the process-wide default SSL configuration, which
        // stays changed for the rest of this process.
        QSslConfiguration client = QSslConfiguration::defaultConfiguration();
        client.addCaCertificate(tls.certificate);
        QSslConfiguration::setDefaultConfiguration(client);

        auto* sslServer = new QSslServer;
        QSslConfiguration serverConfig = QSslConfiguration::defaultConfiguration();
        serverConfig.setLocalCertificate(tls.certificate);
        serverConfig.setPrivateKey(tls.key);
        // The server does not ask the client for a certificate.
        serverConfig.setPeerVerifyMode(QSslSocket::VerifyNone);
        sslServer->setSslConfiguration(serverConfig);
        // secure takes ownership of sslServer.
        ManifestServer secure(sslServer);
        ManifestServer plain(new QTcpServer);
        const QString manifestPath = QStringLiteral("/software/Windows/windows_update.json");
        // plain would offer 9.0, so following the redirect would show up as an available update.
        plain.replies.insert(manifestPath, CannedReply{200, "OK", "{\"version\":\"9.0\",\"url\":\"https://dl.example/x.exe\"}", {}});

        // Served over HTTPS directly, the manifest is read: the TLS set-up works.
        secure.replies.insert(manifestPath, CannedReply{200, "OK", "{\"version\":\"0.13.5\",\"url\":\"x.exe\"}", {}});
        UpdateChecker checker(secure.url(QStringLiteral("/software/Windows/")));
        QSignalSpy current(&checker, &UpdateChecker::upToDate);
        QSignalSpy failed(&checker, &UpdateChecker::checkFailed);
        QSignalSpy available(&checker, &UpdateChecker::updateAvailable);
        checker.check(false);
        QVERIFY(QTest::qWaitFor([&] { return current.count() + failed.count() > 0; }, 10000));
        QVERIFY2(failed.isEmpty(), failed.isEmpty() ? "" : qPrintable(failed.first().at(0).toString()));
        QCOMPARE(current.count(), 1);

        // Redirected from HTTPS to plain HTTP, it is not followed.
        secure.replies.insert(manifestPath, CannedReply{302, "Found", {}, plain.url(manifestPath).toEncoded()});
        // secure now redirects to plain's http URL; the check must fail without any request
        // reaching plain.
        checker.check(true);
        QVERIFY(failed.wait(10000));
        QTest::qWait(50);
        QCOMPARE(available.count(), 0);
        QCOMPARE(failed.first().at(1).toBool(), true);
        QVERIFY(plain.requestedPaths.isEmpty());
        QCOMPARE(QSettings().value(QStringLiteral("updates/lastStatus")).toString(),
                 QStringLiteral("Failed: ") + failed.first().at(0).toString());
        // latestVersion still holds 0.13.5 from the earlier successful check, because a failure
        // leaves it untouched.
        QCOMPARE(QSettings().value(QStringLiteral("updates/latestVersion")).toString(), QStringLiteral("0.13.5"));
    }
};

ORVEL_TEST_MAIN(TestUpdateChecker)
#include "tst_updatechecker.moc"
