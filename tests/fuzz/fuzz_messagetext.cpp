// Texts that arrive inside instant and room messages: extension frames
// (OrvelExtensionCodec::decode) and secure-room lines (SecureRoomCrypto::
// decrypt with a known room and passphrase, so well-formed lines reach the
// cipher), and received HTML (BasicHtml::sanitize). The first
// byte chooses the parser; the rest is UTF-8 text. A frame that decodes must
// survive encoding and decoding again unchanged.

#include "fuzzinput.h"

#include "crypto/secureroomcrypto.h"
#include "extensions/orvelextensioncodec.h"
#include "oscar/basichtml.h"

namespace {

const QString room = QStringLiteral("fuzz room");
const QString passphrase = QStringLiteral("correct horse battery staple");

void decodeFrame(const QString& text)
{
    OrvelExtensionFrame frame;
    if (!OrvelExtensionCodec::decode(text, frame))
        return;
    OrvelExtensionFrame again;
    if (!OrvelExtensionCodec::decode(OrvelExtensionCodec::encode(frame), again) || again.type != frame.type
        || again.id != frame.id || again.value != frame.value || (frame.time != 0 && again.time != frame.time))
        abort();
}

void writeSeeds(const QString& directory)
{
    int n = 0;
    for (int type = OrvelExtensionFrame::Reaction; type < OrvelExtensionFrame::Invalid; ++type) {
        OrvelExtensionFrame frame;
        frame.type = OrvelExtensionFrame::Type(type);
        frame.id = OrvelExtensionCodec::messageId(QStringLiteral("Alice"), QStringLiteral("Bob"), QStringLiteral("hi"));
        frame.value = QStringLiteral("value <b>\u00e9</b>");
        frame.time = 1700000000000;
        Fuzz::writeSeed(directory, QStringLiteral("frame-%1").arg(n++), QByteArray(1, '\0') + OrvelExtensionCodec::encode(frame).toUtf8());
    }
    for (const QString& text : {QStringLiteral("hello room"), QString(), QString(200, QLatin1Char('z'))}) {
        const QByteArray line = SecureRoomCrypto::encrypt(room, passphrase, text).toUtf8();
        Fuzz::writeSeed(directory, QStringLiteral("room-%1").arg(n++), "\1" + line);
    }
    for (const char* html : {"<font color=\"#ff0000\" size=3><b>hi</b></font><a href=\"https://x\">x</a>",
                             "<table background=\"/x\"><tr><td><im<img>g src=/x></td></tr></table>",
                             "<svg><style>a{}</style></svg><p><i>unclosed<!-- c"})
        Fuzz::writeSeed(directory, QStringLiteral("html-%1").arg(n++), QByteArray("\2") + html);
}

}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    Fuzz::startTarget(argc, argv, writeSeeds);
    // The room key is derived once here; every later line finds it cached.
    SecureRoomCrypto::encrypt(room, passphrase, QStringLiteral("warm-up"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::Input input(data, size);
    const int kind = input.u8() % 3;
    const QByteArray bytes = input.rest();
    const QString text = QString::fromUtf8(bytes);
    if (kind == 2) {
        BasicHtml::sanitize(text);
    } else if (kind == 1) {
        bool ok = false;
        SecureRoomCrypto::decrypt(room, passphrase, text, &ok);
        SecureRoomCrypto::isWire(text);
    } else {
        decodeFrame(text);
    }
    return 0;
}
