#pragma once

#include <QString>
#include <QStringList>

// The command line of the program.
struct StartOptions
{
    bool splash = true;
    // Set when the run ends before any window: the text for the terminal and
    // the exit code.
    bool exitNow = false;
    int exitCode = 0;
    QString output;
    bool outputIsError = false;

    // arguments[0] is the program. Qt's own options (-platform, -style, …) must
    // have been taken out already, except when only help or version is asked.
    static StartOptions parse(const QStringList& arguments);
    // True when the arguments ask only for help or the version, which must
    // work without a display.
    static bool asksHelpOrVersion(const QStringList& arguments);
};
