#pragma once

#include <QByteArray>
#include <QString>

// Frames captured from a deployed server, kept as hex files in tests/oscar/captures
// (the folder ORVEL_CAPTURES_DIR names; one FLAP payload per file).
namespace CaptureFiles {
// The whole FLAP payload of `name` (file name with or without ".hex"); empty
// when the file cannot be read.
QByteArray payload(const QString& name);
// The same, ending the test program when the file is missing.
QByteArray requiredPayload(const QString& name);
// The SNAC data (after the 10-byte header) of a channel-2 capture.
QByteArray snacData(const QString& name);
// The request id in the SNAC header of a channel-2 capture.
quint32 snacRequestId(const QString& name);
}
