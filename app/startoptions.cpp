/*
 * Turns the program's command line into StartOptions, which the caller acts on before any window
 * opens. asksHelpOrVersion scans the raw arguments by hand, so help and version can be answered
 * without a display. parse runs Qt's parser with help, version and no-splash options. Parse errors
 * and stray positional arguments exit with code 2 on the error stream; help and version exit with
 * code 0.
 */
#include "app/startoptions.h"

#include "app/appidentity.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace {

// The translation context of this file's texts.
struct Texts
{
    Q_DECLARE_TR_FUNCTIONS(StartOptions)
};

const QString noSplashName = QStringLiteral("no-splash");

void describe(QCommandLineParser& parser, QCommandLineOption& noSplash)
{
    parser.setApplicationDescription(Texts::tr("%1 %2: an instant messenger for OSCAR servers.")
                                         .arg(AppIdentity::applicationName(), AppIdentity::applicationVersion()));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(noSplash);
}

} // namespace

bool StartOptions::asksHelpOrVersion(const QStringList& arguments)
{
    // Skips arguments[0], the program; a "--" ends the scan, so "prog -- -h" is not a help
    // request.
    for (const QString& argument : arguments.mid(1)) {
        if (argument == QLatin1String("--"))
            break;
        if (argument == QLatin1String("-h") || argument == QLatin1String("--help") || argument == QLatin1String("-?")
            || argument == QLatin1String("-v") || argument == QLatin1String("--version"))
            return true;
    }
    return false;
}

StartOptions StartOptions::parse(const QStringList& arguments)
{
    StartOptions options;
    QCommandLineParser parser;
    QCommandLineOption noSplash(noSplashName, Texts::tr("Start at the login window without the start picture."));
    describe(parser, noSplash);
    // A failed parse, such as an unknown option, exits with code 2 and the parser's text plus a
    // newline.
    if (!parser.parse(arguments)) {
        options.exitNow = true;
        options.exitCode = 2;
        options.outputIsError = true;
        options.output = parser.errorText() + QLatin1Char('\n');
        return options;
    }
    // Help is checked before version, so when both are given, help is printed.
    if (parser.isSet(QStringLiteral("help"))) {
        options.exitNow = true;
        options.output = parser.helpText();
        return options;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        options.exitNow = true;
        options.output = QStringLiteral("%1 %2\n").arg(AppIdentity::applicationName(), AppIdentity::applicationVersion());
        return options;
    }
    if (!parser.positionalArguments().isEmpty()) {
        options.exitNow = true;
        options.exitCode = 2;
        options.outputIsError = true;
        options.output = Texts::tr("Unexpected argument: %1\n").arg(parser.positionalArguments().first());
        return options;
    }
    options.splash = !parser.isSet(noSplash);
    return options;
}
