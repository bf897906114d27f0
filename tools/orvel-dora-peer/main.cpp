// A scripted peer for trying the program by hand: signs in to a local OSCAR
// server, sends each line of a file to one screen name exactly as written
// (raw HTML included, nothing sanitised), then signs off. Used to see what the
// program does with hostile messages. Talks to loopback addresses only.

#include "oscar/oscarclient.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QTextStream>
#include <QTimer>

// Reads all lines before connecting, and schedules nothing until the client reports it is
// connected, so every message goes out over an open session.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvel-dora-peer"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Sign in to a local OSCAR server and send each line of a file to one person."));
    parser.addHelpOption();
    const QCommandLineOption hostOption(QStringLiteral("host"), QStringLiteral("Loopback address (default 127.0.0.1)."),
                                        QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Login port (default 5190)."),
                                        QStringLiteral("port"), QStringLiteral("5190"));
    const QCommandLineOption gapOption(QStringLiteral("gap"), QStringLiteral("Milliseconds between messages (default 1500)."),
                                       QStringLiteral("ms"), QStringLiteral("1500"));
    parser.addOptions({hostOption, portOption, gapOption});
    parser.addPositionalArgument(QStringLiteral("account"), QStringLiteral("Screen name to sign in as."));
    parser.addPositionalArgument(QStringLiteral("password"), QStringLiteral("Its password."));
    parser.addPositionalArgument(QStringLiteral("to"), QStringLiteral("Screen name to send to."));
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("One message per line."));
    parser.process(app);

    QTextStream err(stderr);
    const QStringList args = parser.positionalArguments();
    // Exactly four positional arguments are required; showHelp(2) prints the help and exits with
    // status 2, the same status as the other argument errors.
    if (args.size() != 4)
        parser.showHelp(2);
    const QHostAddress address(parser.value(hostOption));
    // A host string that does not parse as an address gives a null QHostAddress, which is not
    // loopback, so it is refused as well.
    if (!address.isLoopback()) {
        err << "orvel-dora-peer: only loopback addresses are allowed\n";
        return 2;
    }
    QFile file(args.at(3));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        err << "orvel-dora-peer: cannot read " << args.at(3) << '\n';
        return 2;
    }
    QStringList lines;
    // Lines that are empty or only whitespace are skipped; kept lines are sent untrimmed, exactly
    // as they appear in the file.
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            lines.append(QString::fromUtf8(line));

    OscarClient client;
    client.setLegacyLoginAllowed(false);
    // A --gap value that is not a number becomes 0, leaving no pause between the messages.
    const int gap = parser.value(gapOption).toInt();
    const QString to = args.at(2);
    // These lambdas capture main's locals by reference; that is valid because main only returns
    // after app.exec() ends.
    QObject::connect(&client, &OscarClient::errorOccurred, &app, [&](const QString& text) {
        err << "orvel-dora-peer: " << text << '\n';
    });
    QObject::connect(&client, &OscarClient::connected, &app, [&] {
        for (int i = 0; i < lines.size(); ++i)
            QTimer::singleShot(gap * (i + 1), &client, [&client, to, line = lines.at(i)] {
                client.sendMessage(to, line);
            });
        // Sign-off is due at gap × (n + 2), one full gap after the last message: three lines at
        // 1500 ms are sent at 1.5, 3 and 4.5 s, and the client signs off at 7.5 s.
        QTimer::singleShot(gap * (lines.size() + 2), &app, [&] {
            client.disconnectFromOscar();
            QCoreApplication::quit();
        });
    });
    // The port is parsed with toUInt and cast to quint16, and the checked address is passed on as
    // its normalised string.
    client.connectToOscar(args.at(0), args.at(1), address.toString(), quint16(parser.value(portOption).toUInt()));
    return app.exec();
}
