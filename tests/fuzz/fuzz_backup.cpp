// Backups read back from a file: PortableBackup::decrypt (the OCBACKUP1
// text, with the right password so that well-formed blobs reach the cipher)
// and PortableBackup::importJson (the decrypted settings document). The first
// byte chooses the parser. Each decrypt that gets past the shape checks runs
// the full key derivation, so this target is slow by design.

#include "fuzzinput.h"

#include "storage/portablebackup.h"

#include <QSettings>

namespace {

const QString password = QStringLiteral("backup password 1");

QByteArray sampleJson()
{
    return QByteArrayLiteral(R"({"format":1,"settings":{"preferences/theme":"dark","preferences/autoReconnect":true,)"
                             R"("preferences/reconnectDelay":5,"buddies/alias":["a","b"],"account/password":"x"}})");
}

void writeSeeds(const QString& directory)
{
    Fuzz::writeSeed(directory, QStringLiteral("blob"), QByteArray(1, '\0') + PortableBackup::encrypt(sampleJson(), password, nullptr));
    Fuzz::writeSeed(directory, QStringLiteral("blob-empty"), QByteArray(1, '\0') + PortableBackup::encrypt({}, password, nullptr));
    QSettings().setValue(QStringLiteral("preferences/sample"), QStringLiteral("value"));
    Fuzz::writeSeed(directory, QStringLiteral("exported"), "\1" + PortableBackup::exportJson());
    Fuzz::writeSeed(directory, QStringLiteral("json"), "\1" + sampleJson());
}

}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    Fuzz::startTarget(argc, argv, writeSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::Input input(data, size);
    const bool json = input.u8() & 1;
    const QByteArray bytes = input.rest();
    QString error;
    if (json) {
        PortableBackup::importJson(bytes, &error);
        // Each input starts from an empty settings store.
        QSettings settings;
        settings.clear();
        settings.sync();
    } else {
        PortableBackup::decrypt(bytes, password, &error);
    }
    return 0;
}
