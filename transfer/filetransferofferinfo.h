#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

// One incoming file offer as the peer announced it. `fileName` is the peer's
// text exactly as received: build paths only from safeTransferFileName().
struct FileTransferOfferInfo {
    QString peer;
    QByteArray cookie;
    QString fileName;
    quint64 fileSize = 0;
    QString host;
    quint16 port = 0;
    // The conversation was Secure and a transfer key could be derived when
    // the offer arrived.
    bool encrypted = false;
};

Q_DECLARE_METATYPE(FileTransferOfferInfo)
