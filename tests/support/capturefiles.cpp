/*
 * Reads hex-encoded captures from the folder named by ORVEL_CAPTURES_DIR and slices out SNAC
 * parts; every accessor rereads the file.
 */
#include "support/capturefiles.h"

#include <QFile>

QByteArray CaptureFiles::payload(const QString& name)
{
    QString fileName = name;
    if (!fileName.endsWith(QLatin1String(".hex")))
        fileName += QLatin1String(".hex");
    QFile file(qEnvironmentVariable("ORVEL_CAPTURES_DIR") + QLatin1Char('/') + fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // simplified() turns newlines into single spaces, and the spaces are then removed, so "0a
    // 0b\n0c" becomes "0a0b0c".
    return QByteArray::fromHex(file.readAll().simplified().replace(' ', ""));
}

QByteArray CaptureFiles::requiredPayload(const QString& name)
{
    const QByteArray bytes = payload(name);
    if (bytes.isEmpty())
        qFatal("missing capture %s", qPrintable(name));
    return bytes;
}

QByteArray CaptureFiles::snacData(const QString& name)
{
    // Bytes 0 to 9 are the SNAC header; a short or missing file yields empty data.
    return payload(name).mid(10);
}

quint32 CaptureFiles::snacRequestId(const QString& name)
{
    const QByteArray bytes = payload(name);
    if (bytes.size() < 10)
        return 0;
    // Bytes 6 to 9 are read big-endian, so 00 00 00 2A gives 42.
    return (quint32(quint8(bytes.at(6))) << 24) | (quint32(quint8(bytes.at(7))) << 16)
        | (quint32(quint8(bytes.at(8))) << 8) | quint32(quint8(bytes.at(9)));
}
