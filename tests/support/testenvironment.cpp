/*
 * Redirects HOME and the XDG configuration, data and cache locations into one temporary folder.
 * The folder is created on the first call and held in a function-local static, so it lasts for the
 * rest of the process. Later calls only switch Qt's standard-path test mode on again.
 */
#include "support/testenvironment.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

namespace {
std::unique_ptr<QTemporaryDir>& homeDir()
{
    static std::unique_ptr<QTemporaryDir> dir;
    return dir;
}
}

namespace TestEnvironment {

void isolate()
{
    auto& dir = homeDir();
    if (!dir) {
        dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/orvel-test-XXXXXX"));
        const QString root = dir->path();
        for (const char* sub : {"home", "config", "data", "cache", "runtime"})
            QDir(root).mkpath(QString::fromLatin1(sub));
        qputenv("HOME", (root + QStringLiteral("/home")).toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toLocal8Bit());
        qputenv("XDG_CACHE_HOME", (root + QStringLiteral("/cache")).toLocal8Bit());
        // Sets the platform only when the environment names none, so a run can still choose
        // another one.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QStandardPaths::setTestModeEnabled(true);
}

QString home()
{
    // Empty until isolate has created the folder.
    return homeDir() ? homeDir()->path() + QStringLiteral("/home") : QString();
}

} // namespace TestEnvironment
