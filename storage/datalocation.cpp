/*
 * Resolves the per-user data folder and creates folders, owner-only at or below it.
 * ensureDirectory returns at once for an existing folder and leaves paths outside the data folder
 * to mkpath. For paths inside it, it walks down from the data folder one level at a time.
 */
#include "storage/datalocation.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace DataLocation {

QString baseDirectory()
{
    const QString location = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (!location.isEmpty())
        return location;
    return QDir::homePath() + QStringLiteral("/.local/share/OrvelChat");
}

bool ensureDirectory(const QString& path)
{
    const QString target = QDir::cleanPath(QDir(path).absolutePath());
    if (QFileInfo(target).isDir())
        return true;
    const QString base = QDir::cleanPath(QDir(baseDirectory()).absolutePath());
    // The slash keeps a sibling such as /d/base2 from counting as inside /d/base.
    const bool insideBase = target == base || target.startsWith(base + QLatin1Char('/'));
    if (!insideBase)
        return QDir().mkpath(target);

    // Folders above the data location (~/.local/share) are shared with other
    // programs and keep the usual permissions; ours are owner-only.
    if (!QDir().mkpath(QFileInfo(base).path()))
        return false;
    constexpr QFileDevice::Permissions ownerOnly
        = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    QString current = base;
    const QStringList parts = target.mid(base.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Starting at -1 checks the data folder itself before the first part is added.
    for (qsizetype i = -1; i < parts.size(); ++i) {
        if (i >= 0)
            current += QLatin1Char('/') + parts.at(i);
        // The second check accepts a folder that appeared between the first check and mkdir.
        if (!QFileInfo(current).isDir() && !QDir().mkdir(current, ownerOnly)
            && !QFileInfo(current).isDir())
            return false;
    }
    return true;
}

} // namespace DataLocation
