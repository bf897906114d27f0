// A local OSCAR server for trying the client without a real one: two clients
// can sign in to it on this machine. Listens on 127.0.0.1 only.

#include "support/fakeoscarchat.h"
#include "support/fakeoscarserver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QTextStream>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Connected pair made by socketpair: the signal handler writes to [1] and a QSocketNotifier
// watches [0]; both stay -1 until signOffOnStop creates them.
int stopPipe[2] = {-1, -1};

// Does no more than write one byte, since write() may be called from a signal handler while Qt
// calls may not; the actual shutdown runs later in the event loop.
void onStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(stopPipe[1], &byte, 1);
}

// Stopped with SIGTERM or SIGINT, the server signs every session off before
// it exits, as a deployed server does when it shuts down or restarts, so a
// client meets the same ending here as there.
void signOffOnStop(FakeOscarServer& server, QCoreApplication& app)
{
    // If the pair cannot be made, no handlers are installed and SIGTERM and SIGINT keep their
    // default action, ending the server without signing anyone off.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, stopPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(stopPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&server, &app, notifier] {
        // The byte is never read, so the notifier would keep firing; disabling it first also stops
        // a second signal from starting the shutdown again during the 200 ms wait.
        notifier->setEnabled(false);
        // Listening stops before sessions are signed off, so no new client can sign on while the
        // existing ones are being ended.
        server.stopListening();
        server.signOffAllSessions();
        // Long enough for the sign-off frames to leave.
        QTimer::singleShot(200, &app, &QCoreApplication::quit);
    });
    // The handlers are installed only after the notifier exists, so every byte a signal writes has
    // a reader.
    std::signal(SIGTERM, onStopSignal);
    std::signal(SIGINT, onStopSignal);
}
}
#endif

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvel-dora-testserver"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local OSCAR test server on 127.0.0.1."));
    parser.addHelpOption();
    const QCommandLineOption loginPortOption(QStringLiteral("login-port"),
                                             QStringLiteral("Login port (default 5190; 0 picks a free one)."),
                                             QStringLiteral("port"), QStringLiteral("5190"));
    const QCommandLineOption bosPortOption(QStringLiteral("bos-port"),
                                           QStringLiteral("BOS port (default 5191; 0 picks a free one)."),
                                           QStringLiteral("port"), QStringLiteral("5191"));
    const QCommandLineOption anyPasswordOption(QStringLiteral("accept-any-password"),
                                               QStringLiteral("Sign in any screen name with any password."));
    const QCommandLineOption accountOption(QStringLiteral("account"),
                                           QStringLiteral("Add an account (repeatable)."),
                                           QStringLiteral("name:password"));
    const QCommandLineOption noDemoOption(QStringLiteral("no-demo-accounts"),
                                          QStringLiteral("Do not add the two demo accounts."));
    const QCommandLineOption legacyOnlyOption(
        QStringLiteral("legacy-login-only"),
        QStringLiteral("Refuse the challenge login, as a server that offers only the legacy login does."));
    const QCommandLineOption strictRatesOption(
        QStringLiteral("strict-rates"),
        QStringLiteral("Limit every client to about ten requests a second and drop what comes faster, "
                       "as deployed servers do."));
    const QCommandLineOption tlsCertOption(
        QStringLiteral("tls-cert"),
        QStringLiteral("Speak TLS only, showing this PEM certificate (the server's own first, then any chain)."),
        QStringLiteral("file"));
    const QCommandLineOption tlsKeyOption(QStringLiteral("tls-key"),
                                          QStringLiteral("The certificate's private key (PEM, not encrypted)."),
                                          QStringLiteral("file"));
    const QCommandLineOption tlsNameOption(
        QStringLiteral("tls-name"),
        QStringLiteral("The certificate name redirects tell the client to expect (default: its common name)."),
        QStringLiteral("name"));
    const QCommandLineOption tlsDowngradeOption(
        QStringLiteral("tls-downgrade"),
        QStringLiteral("Send clients that asked for TLS on to plain connections, to try the client's refusal."));
    parser.addOptions({loginPortOption, bosPortOption, anyPasswordOption, accountOption, noDemoOption,
                       legacyOnlyOption, strictRatesOption, tlsCertOption, tlsKeyOption, tlsNameOption,
                       tlsDowngradeOption});
    parser.process(app);

    QTextStream out(stdout);
    QTextStream err(stderr);
    bool loginOk = false;
    bool bosOk = false;
    // toUInt with an ok flag rejects values that are not numbers; the range check then stops
    // silent wrapping at the quint16 cast, so 70000 is refused instead of becoming 4464.
    const uint loginPort = parser.value(loginPortOption).toUInt(&loginOk);
    const uint bosPort = parser.value(bosPortOption).toUInt(&bosOk);
    if (!loginOk || !bosOk || loginPort > 65535 || bosPort > 65535) {
        err << "Ports must be numbers from 0 to 65535.\n";
        return 2;
    }

    FakeOscarServer server;
    // Certificate and key must be given together; comparing the two isSet results catches either
    // one given alone.
    if (parser.isSet(tlsCertOption) != parser.isSet(tlsKeyOption)) {
        err << "--tls-cert and --tls-key go together.\n";
        return 2;
    }
    if (parser.isSet(tlsCertOption)) {
        QFile certificateFile(parser.value(tlsCertOption));
        QFile keyFile(parser.value(tlsKeyOption));
        if (!certificateFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
            err << "Cannot read the certificate or the key.\n";
            return 2;
        }
        // The file may hold several certificates: the first is the server's own and the rest
        // become its chain, which is empty when there is only one.
        const QList<QSslCertificate> chain = QSslCertificate::fromData(certificateFile.readAll(), QSsl::Pem);
        const QByteArray keyPem = keyFile.readAll();
        // The key is tried as EC first, then as RSA; a PEM that is neither stays null and is
        // refused just below.
        QSslKey key(keyPem, QSsl::Ec, QSsl::Pem);
        if (key.isNull())
            key = QSslKey(keyPem, QSsl::Rsa, QSsl::Pem);
        if (chain.isEmpty() || key.isNull()) {
            err << "The certificate or the key is not in PEM form (an EC or RSA key is expected).\n";
            return 2;
        }
        server.setTlsCertificate(chain.constFirst(), key, chain.mid(1));
        if (parser.isSet(tlsNameOption))
            server.setTlsCertificateName(parser.value(tlsNameOption));
    }
    server.setTlsDowngrade(parser.isSet(tlsDowngradeOption));
    server.setAcceptAnyPassword(parser.isSet(anyPasswordOption));
    if (parser.isSet(legacyOnlyOption))
        server.setChallengeLogin(FakeOscarServer::ChallengeLogin::Refused);
    if (parser.isSet(strictRatesOption))
        server.setRateParameters(FakeOscarServer::RateParameters::strict());
    // A public room that always exists, so that joining by name has
    // something to find; private rooms are created on request.
    const QString lobby = QStringLiteral("Lobby");
    // The lobby is created before listening, so it already exists when the first client signs on.
    FakeOscarChatRooms::of(server)->createRoom(5, lobby);
    QStringList accounts;
    if (!parser.isSet(noDemoOption)) {
        server.addAccount(QStringLiteral("Alice Example"), QStringLiteral("alicepass"));
        server.addAccount(QStringLiteral("bobtest"), QStringLiteral("bobpass"));
        accounts << QStringLiteral("Alice Example / alicepass") << QStringLiteral("bobtest / bobpass");
    }
    for (const QString& spec : parser.values(accountOption)) {
        // Split at the first colon, so a password may contain colons: "ann:a:b" gives name "ann"
        // and password "a:b". No colon (-1) or an empty name (0) is refused, while an empty
        // password ("ann:") is accepted.
        const qsizetype colon = spec.indexOf(QLatin1Char(':'));
        if (colon <= 0) {
            err << "--account expects name:password, got " << spec << "\n";
            return 2;
        }
        server.addAccount(spec.left(colon), spec.mid(colon + 1));
        // Only the name of an added account is listed; the demo accounts above are listed with
        // their passwords.
        accounts << spec.left(colon);
    }
    // A port of 0 lets the system choose one; the ports printed below are read back from the
    // server after listen, so they show the ports actually in use.
    if (!server.listen(quint16(loginPort), quint16(bosPort))) {
        err << "Cannot listen: " << server.errorString() << "\n";
        return 1;
    }

    out << "Orvel Dora test server\n"
        << "  login: 127.0.0.1:" << server.loginPort() << "\n"
        << "  BOS:   127.0.0.1:" << server.bosPort() << "\n"
        << "  accounts: " << (accounts.isEmpty() ? QStringLiteral("none") : accounts.join(QStringLiteral(", ")))
        << (parser.isSet(anyPasswordOption) ? " (any screen name and password accepted)" : "") << "\n"
        << "  logins: " << (parser.isSet(legacyOnlyOption) ? "legacy only" : "challenge and legacy") << "\n"
        << "  rate limit: " << (parser.isSet(strictRatesOption) ? "strict" : "lenient") << "\n"
        << "  TLS: "
        << (server.isTls() ? QStringLiteral("on, certificate name %1%2")
                                 .arg(server.tlsCertificateName(),
                                      parser.isSet(tlsDowngradeOption) ? QStringLiteral(", redirects downgraded")
                                                                       : QString())
                           : QStringLiteral("off"))
        << "\n"
        << "  public room: " << lobby << "\n";
    out.flush();

    QObject::connect(&server, &FakeOscarServer::sessionSignedOn, &app, [&out](FakeOscarConnection* connection) {
        out << "signed on: " << connection->screenName() << "\n";
        out.flush();
    });
    QObject::connect(&server, &FakeOscarServer::connectionClosed, &app, [&out](FakeOscarConnection* connection) {
        // A sign-off is printed only for a BOS connection that had signed on; other closed
        // connections print nothing.
        if (connection->isSignedOn() && connection->role() == FakeOscarConnection::Role::Bos) {
            out << "signed off: " << connection->screenName() << "\n";
            out.flush();
        }
    });
#ifdef Q_OS_UNIX
    // Only on Unix; elsewhere the default signal handling stays and the server ends without
    // signing sessions off.
    signOffOnStop(server, app);
#endif
    return app.exec();
}
