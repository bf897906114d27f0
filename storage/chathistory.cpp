#include "storage/chathistory.h"

#include "storage/datalocation.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

namespace {

const QString kCurrentAccountKey = QStringLiteral("session/currentAccount");
const QByteArray kFileHeader = QByteArrayLiteral("#FILE ");

QString normalized(const QString& name)
{
    return name.trimmed().toLower().remove(QLatin1Char(' '));
}

QString sha256Hex(const QString& text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString currentAccount()
{
    return QSettings().value(kCurrentAccountKey).toString();
}

QStringList historyFileNames(QDir::SortFlags sort)
{
    return QDir(ChatHistory::accountDirectory())
        .entryList({QStringLiteral("*.jsonl")}, QDir::Files, sort);
}

QByteArray serialize(const ChatHistoryEntry& entry)
{
    QJsonObject object;
    object.insert(QStringLiteral("outgoing"), entry.outgoing);
    object.insert(QStringLiteral("peer"), entry.peer);
    object.insert(QStringLiteral("sender"), entry.sender);
    object.insert(QStringLiteral("text"), entry.text);
    object.insert(QStringLiteral("timestamp"), entry.timestamp.toUTC().toString(Qt::ISODateWithMs));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Blank, corrupt and non-object lines yield false; the caller skips them.
bool parseLine(const QByteArray& line, QJsonObject& object)
{
    const QJsonDocument document = QJsonDocument::fromJson(line.trimmed());
    if (!document.isObject())
        return false;
    object = document.object();
    return true;
}

ChatHistoryEntry entryFrom(const QJsonObject& object)
{
    ChatHistoryEntry entry;
    entry.timestamp = QDateTime::fromString(object.value(QStringLiteral("timestamp")).toString(),
                                            Qt::ISODateWithMs)
                          .toLocalTime();
    entry.peer = object.value(QStringLiteral("peer")).toString();
    entry.sender = object.value(QStringLiteral("sender")).toString();
    entry.text = object.value(QStringLiteral("text")).toString();
    entry.outgoing = object.value(QStringLiteral("outgoing")).toBool(false);
    return entry;
}

} // namespace

void ChatHistory::setCurrentAccount(const QString& account)
{
    QSettings settings;
    settings.setValue(kCurrentAccountKey, account);
    settings.sync();
}

QString ChatHistory::accountDirectory()
{
    QString account = normalized(currentAccount());
    if (account.isEmpty())
        account = QStringLiteral("default");
    const QString path = DataLocation::baseDirectory() + QStringLiteral("/history/")
        + sha256Hex(account).left(20);
    DataLocation::ensureDirectory(path);
    return path;
}

QString ChatHistory::peerKey(const QString& peer)
{
    return sha256Hex(normalized(peer));
}

QString ChatHistory::historyPath(const QString& peer)
{
    return accountDirectory() + QLatin1Char('/') + peerKey(peer) + QStringLiteral(".jsonl");
}

void ChatHistory::append(const ChatHistoryEntry& entry)
{
    if (entry.peer.trimmed().isEmpty() || entry.text.isEmpty())
        return;
    QFile file(historyPath(entry.peer));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text, DataLocation::ownerOnlyFile))
        return;
    file.write(serialize(entry) + '\n');
}

QList<ChatHistoryEntry> ChatHistory::load(const QString& peer, int limit)
{
    QFile file(historyPath(peer));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QList<ChatHistoryEntry> entries;
    QJsonObject object;
    while (!file.atEnd()) {
        if (parseLine(file.readLine(), object))
            entries.append(entryFrom(object));
    }
    if (limit <= 0 || limit >= entries.size())
        return entries;
    return entries.mid(entries.size() - limit);
}

QList<ChatHistoryEntry> ChatHistory::search(const QString& text, int limit)
{
    const QString query = text.trimmed();
    if (query.isEmpty())
        return {};
    const QDir directory(accountDirectory());
    QList<ChatHistoryEntry> results;
    QJsonObject object;
    for (const QString& name : historyFileNames(QDir::Unsorted)) {
        QFile file(directory.filePath(name));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        while (!file.atEnd()) {
            if (!parseLine(file.readLine(), object))
                continue;
            const auto matches = [&](const QString& key) {
                return object.value(key).toString().contains(query, Qt::CaseInsensitive);
            };
            if (!matches(QStringLiteral("peer")) && !matches(QStringLiteral("sender"))
                && !matches(QStringLiteral("text")))
                continue;
            results.append(entryFrom(object));
            if (limit >= 1 && results.size() >= limit)
                return results;
        }
    }
    return results;
}

QByteArray ChatHistory::exportAll()
{
    const QDir directory(accountDirectory());
    QByteArray bundle;
    for (const QString& name : historyFileNames(QDir::Name)) {
        QFile file(directory.filePath(name));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        bundle += kFileHeader + name.toUtf8() + '\n';
        bundle += file.readAll();
        if (!bundle.endsWith('\n'))
            bundle += '\n';
    }
    return bundle;
}

bool ChatHistory::importAll(const QByteArray& data, QString* error)
{
    const QDir directory(accountDirectory());
    QFile output;
    for (const QByteArray& piece : data.split('\n')) {
        if (piece.startsWith(kFileHeader)) {
            output.close();
            const QString name = QString::fromUtf8(piece.mid(kFileHeader.size())).trimmed();
            // The bundle is outside input: its names must stay inside the
            // account folder.
            if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))) {
                if (error)
                    *error = QStringLiteral("Invalid history filename");
                return false;
            }
            output.setFileName(directory.filePath(name));
            if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text,
                             DataLocation::ownerOnlyFile)) {
                if (error)
                    *error = output.errorString();
                return false;
            }
            continue;
        }
        if (output.isOpen())
            output.write(piece + '\n');
    }
    output.close();
    return true;
}

int ChatHistory::clearAll()
{
    const QDir directory(accountDirectory());
    int removed = 0;
    for (const QString& name : historyFileNames(QDir::Unsorted)) {
        if (QFile::remove(directory.filePath(name)))
            ++removed;
    }
    return removed;
}
