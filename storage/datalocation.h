#pragma once

#include <QFileDevice>
#include <QString>

// The per-user folder that holds history, identity keys and automatic backups.
// Everything the program creates there is readable by its owner only: the
// files hold conversations and key material.
namespace DataLocation {

// The application data location, or ~/.local/share/OrvelChat when the
// platform reports none.
QString baseDirectory();

// Creates path and every missing parent as an owner-only folder; folders that
// already exist keep their permissions. False when a folder cannot be made.
bool ensureDirectory(const QString& path);

// Permissions for files created under the data location.
constexpr QFileDevice::Permissions ownerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

} // namespace DataLocation
