// The local history read back from disk: a peer's JSON Lines file as load()
// and search() read it, and an import bundle ("#FILE <name>" headers and
// lines) through importAll() followed by the same reads. The first byte
// chooses which; bit 1 also limits load() to the last few entries. Every
// input starts from an empty account folder.

#include "fuzzinput.h"

#include "storage/chathistory.h"

#include <QDir>
#include <QFile>

namespace {

const QString peer = QStringLiteral("Fuzz Peer");

void writeSeeds(const QString& directory)
{
    QDir(ChatHistory::accountDirectory()).removeRecursively();
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    ChatHistory::append({when, peer, peer, QStringLiteral("hello <b>there</b>"), false});
    ChatHistory::append({when.addSecs(5), peer, QStringLiteral("Me"), QStringLiteral("line\nbreak \u00e9"), true});
    ChatHistory::append({when, QStringLiteral("Other"), QStringLiteral("Other"), QStringLiteral("other peer"), false});
    QFile file(ChatHistory::historyPath(peer));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("no history file written");
    Fuzz::writeSeed(directory, QStringLiteral("lines"), QByteArray(1, '\0') + file.readAll());
    Fuzz::writeSeed(directory, QStringLiteral("bundle"), QByteArray(1, '\1') + ChatHistory::exportAll());
    QDir(ChatHistory::accountDirectory()).removeRecursively();
}

}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    Fuzz::startApplication(argc, argv);
    ChatHistory::setCurrentAccount(QStringLiteral("Fuzz Account"));
    Fuzz::writeSeedsIfAsked(writeSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::Input input(data, size);
    const quint8 choice = input.u8();
    const QByteArray bytes = input.rest();
    const QString folder = ChatHistory::accountDirectory();
    if (choice & 1) {
        QString error;
        ChatHistory::importAll(bytes, &error);
    } else {
        QFile file(ChatHistory::historyPath(peer));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            abort();
    }
    ChatHistory::load(peer, choice & 2 ? 3 : 0);
    ChatHistory::search(QStringLiteral("he"), 0);
    ChatHistory::search(QStringLiteral("\u00e9"), 1);
    QDir(folder).removeRecursively();
    return 0;
}
