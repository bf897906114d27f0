#include "storage/chathistory.h"

#include "oscar/peerkey.h"
#include "storage/datalocation.h"
#include "oscar/settingskeys.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSettings>

#include <QtEndian>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

namespace {

const QByteArray kFileHeader = QByteArrayLiteral("#FILE ");
// Beside the history files, and not named like one, so that listing,
// searching and older builds leave it alone. One line per change, the last
// one for a message wins: marking appends a line and never rewrites a file.
const QString kBookmarksFile = QStringLiteral("bookmarks.ndjson");
// Pinned and archived conversations, the same way.
const QString kFlagsFile = QStringLiteral("conversations.ndjson");
// The end of a history file read first for its newest line; a line longer
// than this doubles the read until one is found.
constexpr qint64 kTailBytes = 16 * 1024;

// History also trims: a name typed with a tab or a line break at its end
// still finds its file.
QString normalized(const QString& name)
{
    return PeerKey::of(name.trimmed());
}

QString sha256Hex(const QString& text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// How often setCurrentAccount was called (ChatHistory::accountGeneration).
quint64 accountChanges = 0;

QString currentAccount()
{
    return QSettings().value(SettingsKeys::currentAccount).toString();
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
    if (entry.sealed)
        object.insert(QStringLiteral("sealed"), *entry.sealed);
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

// What a read in text mode gives (every carriage return dropped), without
// text mode's byte-by-byte copy of files that hold none, and into a buffer
// kept across files.
bool readTextFile(const QString& path, QByteArray& content)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    content.resize(file.size());
    const qint64 read = file.read(content.data(), content.size());
    if (read < 0)
        return false;
    content.resize(read);
    if (content.contains('\r'))
        content.removeIf([](char c) { return c == '\r'; });
    return true;
}

bool isAscii(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Cheap test before parsing: without a backslash a line has no JSON escapes,
// so its members can only contain the query if the raw line does. Where both
// are ASCII, ignoring case is plain ASCII lower-casing.
bool mayContain(const QByteArray& line, const QString& query, const QByteArray& asciiLowerQuery)
{
    if (line.contains('\\'))
        return true;
    if (!asciiLowerQuery.isEmpty() && isAscii(line))
        return line.toLower().contains(asciiLowerQuery);
    return QString::fromUtf8(line).contains(query, Qt::CaseInsensitive);
}

// The same bytes as QByteArray::toLower gives (only 'A' to 'Z' change), eight
// at a time and into a buffer kept across files: searching lower-cases every
// file whole, and Qt's byte-by-byte version dominated the search.
void asciiLower(const QByteArray& bytes, QByteArray& lowered)
{
    constexpr quint64 Ones = 0x0101010101010101ULL;
    constexpr quint64 High = 0x80 * Ones;
    lowered.resize(bytes.size());
    const char* in = bytes.constData();
    char* out = lowered.data();
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    for (; i + 8 <= size; i += 8) {
        quint64 word;
        std::memcpy(&word, in + i, 8);
        // Per byte, without carries between bytes: the top bit of each sum
        // says whether the low seven bits are at least 'A' or above 'Z'.
        const quint64 low7 = word & ~High;
        const quint64 atLeastA = low7 + (0x80 - 'A') * Ones;
        const quint64 aboveZ = low7 + (0x80 - 'Z' - 1) * Ones;
        const quint64 upper = (atLeastA ^ aboveZ) & ~word & High;
        word |= upper >> 2;
        std::memcpy(out + i, &word, 8);
    }
    for (; i < size; ++i) {
        const char c = in[i];
        out[i] = c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c;
    }
}

// Where the next line that only the full test can decide starts to show:
// a JSON escape or a byte outside ASCII. -1 when there is none. Looks at
// eight bytes at a time, as files are scanned whole.
qsizetype nextUndecidedByte(const QByteArray& bytes, qsizetype from)
{
    constexpr quint64 Ones = 0x0101010101010101ULL;
    constexpr quint64 High = 0x80 * Ones;
    const char* data = bytes.constData();
    const qsizetype size = bytes.size();
    qsizetype i = from;
    for (; i + 8 <= size; i += 8) {
        const quint64 word = qFromLittleEndian<quint64>(data + i);
        // Top bit of a byte set exactly where it is a backslash, without
        // carries between bytes.
        const quint64 diff = word ^ (quint64('\\') * Ones);
        const quint64 backslash = ~(((diff & ~High) + ~High) | diff) & High;
        const quint64 found = backslash | (word & High);
        if (found)
            return i + std::countr_zero(found) / 8;
    }
    for (; i < size; ++i) {
        if (data[i] == '\\' || static_cast<unsigned char>(data[i]) >= 0x80)
            return i;
    }
    return -1;
}

// Passes to visit, in file order, exactly the lines for which mayContain can
// be true with this single-line ASCII query: those whose lower-cased bytes
// contain it and those holding an escape or a non-ASCII byte. Every other line
// is skipped without being cut out, so a file costs about one search for the
// query. Returns true when visit did (to stop early).
template<typename Visit>
bool forEachCandidateLine(const QByteArray& content, const QByteArray& lowered, std::string_view query, Visit visit)
{
    const std::string_view text(lowered.constData(), size_t(lowered.size()));
    // string_view::find looks for the first byte with memchr, which on these
    // files beats Qt's indexOf and a skip-table search for short queries.
    const auto findQuery = [&](qsizetype from) {
        const size_t at = text.find(query, size_t(from));
        return at == std::string_view::npos ? qsizetype(-1) : qsizetype(at);
    };
    qsizetype match = findQuery(0);
    qsizetype undecided = nextUndecidedByte(content, 0);
    qsizetype from = 0; // start of the first line not yet passed
    while (from < content.size()) {
        if (match >= 0 && match < from)
            match = findQuery(from);
        if (undecided >= 0 && undecided < from)
            undecided = nextUndecidedByte(content, from);
        const qsizetype hit = match < 0 ? undecided : undecided < 0 ? match : qMin(match, undecided);
        if (hit < 0)
            break;
        // Neither the query nor an undecided byte is a line feed, so the hit
        // lies inside one line.
        const qsizetype start = content.lastIndexOf('\n', hit) + 1;
        qsizetype end = content.indexOf('\n', hit);
        if (end < 0)
            end = content.size();
        if (visit(content.sliced(start, end - start)))
            return true;
        from = end + 1;
    }
    return false;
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
    if (const QJsonValue sealed = object.value(QStringLiteral("sealed")); sealed.isBool())
        entry.sealed = sealed.toBool();
    return entry;
}

// Bookmark keys by the file name's digest (peerKey) of their conversation.
using BookmarkMap = QHash<QString, QSet<QString>>;

BookmarkMap readBookmarks(const QString& directory)
{
    BookmarkMap bookmarks;
    QByteArray content;
    if (!readTextFile(QDir(directory).filePath(kBookmarksFile), content))
        return bookmarks;
    QJsonObject object;
    for (const QByteArray& line : content.split('\n')) {
        if (!parseLine(line, object))
            continue;
        const QString peer = object.value(QStringLiteral("peer")).toString();
        const QString key = object.value(QStringLiteral("key")).toString();
        if (peer.isEmpty() || key.isEmpty())
            continue;
        if (object.value(QStringLiteral("on")).toBool(false))
            bookmarks[peer].insert(key);
        else if (auto it = bookmarks.find(peer); it != bookmarks.end())
            it->remove(key);
    }
    return bookmarks;
}

struct ConversationFlags
{
    bool pinned = false;
    bool archived = false;
};

// By the file name's digest (peerKey) of the conversation.
QHash<QString, ConversationFlags> readFlags(const QString& directory)
{
    QHash<QString, ConversationFlags> flags;
    QByteArray content;
    if (!readTextFile(QDir(directory).filePath(kFlagsFile), content))
        return flags;
    QJsonObject object;
    for (const QByteArray& line : content.split('\n')) {
        if (!parseLine(line, object))
            continue;
        const QString peer = object.value(QStringLiteral("peer")).toString();
        if (!peer.isEmpty())
            flags.insert(peer, {object.value(QStringLiteral("pinned")).toBool(false),
                                object.value(QStringLiteral("archived")).toBool(false)});
    }
    return flags;
}

// One line appended to a side file of the account folder.
void appendSideLine(const QString& name, const QJsonObject& object)
{
    QFile file(QDir(ChatHistory::accountDirectory()).filePath(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text, DataLocation::ownerOnlyFile))
        return;
    file.write(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
}

bool markBookmarked(ChatHistoryEntry& entry, const QSet<QString>& keys)
{
    entry.bookmarked = keys.contains(ChatHistory::bookmarkKey(entry.timestamp, entry.outgoing, entry.text));
    return entry.bookmarked;
}

// The newest line of a history file that parses, reading from the end.
std::optional<ChatHistoryEntry> newestEntry(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 size = file.size();
    QJsonObject object;
    for (qint64 chunk = kTailBytes;; chunk *= 2) {
        const qint64 start = qMax<qint64>(0, size - chunk);
        if (!file.seek(start))
            return std::nullopt;
        QList<QByteArray> lines = file.read(size - start).split('\n');
        // Unless the read began at the start, its first piece may be the
        // end of a longer line.
        if (start > 0)
            lines.removeFirst();
        for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
            if (parseLine(*it, object)) {
                ChatHistoryEntry entry = entryFrom(object);
                if (!entry.peer.isEmpty())
                    return entry;
            }
        }
        if (start == 0)
            return std::nullopt;
    }
}

} // namespace

void ChatHistory::setCurrentAccount(const QString& account)
{
    QSettings settings;
    settings.setValue(SettingsKeys::currentAccount, account);
    settings.sync();
    ++accountChanges;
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
    appendTo(historyPath(entry.peer), entry);
}

bool ChatHistory::appendTo(const QString& path, const ChatHistoryEntry& entry)
{
    if (entry.peer.trimmed().isEmpty() || entry.text.isEmpty())
        return true;
    // Opened and closed per line: nothing held open keeps a file from being
    // cleared or replaced, and a line is with the system once this returns.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text, DataLocation::ownerOnlyFile))
        return false;
    const QByteArray line = serialize(entry) + '\n';
    return file.write(line) == line.size() && file.flush();
}

quint64 ChatHistory::accountGeneration()
{
    return accountChanges;
}

QList<ChatHistoryEntry> ChatHistory::load(const QString& peer, int limit)
{
    QFile file(historyPath(peer));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    const QList<QByteArray> lines = file.readAll().split('\n');
    file.close();

    // Only the newest entries are wanted, so lines are parsed from the end
    // until enough valid ones are found; the result is the same as parsing
    // everything first, without the cost on long conversations.
    QList<ChatHistoryEntry> entries;
    QJsonObject object;
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        if (limit > 0 && entries.size() >= limit)
            break;
        if (parseLine(*it, object))
            entries.append(entryFrom(object));
    }
    std::reverse(entries.begin(), entries.end());
    const BookmarkMap bookmarks = readBookmarks(accountDirectory());
    if (const QSet<QString> keys = bookmarks.value(peerKey(peer)); !keys.isEmpty()) {
        for (ChatHistoryEntry& entry : entries)
            markBookmarked(entry, keys);
    }
    return entries;
}

QList<ChatHistoryEntry> ChatHistory::searchFiles(const QString& text, int limit)
{
    const QString query = text.trimmed();
    if (query.isEmpty())
        return {};
    const QByteArray queryBytes = query.toUtf8();
    const QByteArray asciiLowerQuery = isAscii(queryBytes) ? queryBytes.toLower() : QByteArray();
    // The candidate scan needs a query that cannot span lines or match
    // through case folding outside ASCII; others keep the whole-file test.
    const bool scanCandidates = !asciiLowerQuery.isEmpty() && !asciiLowerQuery.contains('\n');
    const QDir directory(accountDirectory());
    QList<ChatHistoryEntry> results;
    QJsonObject object;
    // True once the limit is reached.
    const auto consider = [&](const QByteArray& line) {
        if (!mayContain(line, query, asciiLowerQuery) || !parseLine(line, object))
            return false;
        const auto matches = [&](const QString& key) {
            return object.value(key).toString().contains(query, Qt::CaseInsensitive);
        };
        if (!matches(QStringLiteral("peer")) && !matches(QStringLiteral("sender"))
            && !matches(QStringLiteral("text")))
            return false;
        results.append(entryFrom(object));
        return limit >= 1 && results.size() >= limit;
    };
    const std::string_view asciiQuery(asciiLowerQuery.constData(), size_t(asciiLowerQuery.size()));
    QByteArray content;
    QByteArray lowered;
    for (const QString& name : historyFileNames(QDir::Unsorted)) {
        if (!readTextFile(directory.filePath(name), content))
            continue;
        if (scanCandidates) {
            asciiLower(content, lowered);
            if (forEachCandidateLine(content, lowered, asciiQuery, consider))
                return results;
            continue;
        }
        // Most files hold no match at all; the same test over the whole file
        // skips them without splitting or parsing anything.
        if (!mayContain(content, query, asciiLowerQuery))
            continue;
        for (const QByteArray& line : content.split('\n')) {
            if (consider(line))
                return results;
        }
    }
    return results;
}

QList<ChatHistoryEntry> ChatHistory::search(const QString& text, int limit)
{
    QList<ChatHistoryEntry> results = searchFiles(text, limit);
    const BookmarkMap bookmarks = readBookmarks(accountDirectory());
    if (!bookmarks.isEmpty()) {
        for (ChatHistoryEntry& entry : results)
            markBookmarked(entry, bookmarks.value(peerKey(entry.peer)));
    }
    return results;
}

QList<ChatHistoryConversation> ChatHistory::conversations()
{
    const QDir directory(accountDirectory());
    const BookmarkMap bookmarks = readBookmarks(directory.path());
    const QHash<QString, ConversationFlags> flags = readFlags(directory.path());
    QList<ChatHistoryConversation> result;
    for (const QString& name : historyFileNames(QDir::Unsorted)) {
        std::optional<ChatHistoryEntry> last = newestEntry(directory.filePath(name));
        if (!last)
            continue;
        ChatHistoryConversation conversation;
        conversation.peer = last->peer;
        conversation.last = std::move(*last);
        const QString digest = QFileInfo(name).completeBaseName();
        conversation.bookmarks = int(bookmarks.value(digest).size());
        const ConversationFlags flag = flags.value(digest);
        conversation.pinned = flag.pinned;
        conversation.archived = flag.archived;
        result.append(std::move(conversation));
    }
    std::stable_sort(result.begin(), result.end(), [](const auto& a, const auto& b) {
        return a.last.timestamp > b.last.timestamp;
    });
    return result;
}

QString ChatHistory::bookmarkKey(const QDateTime& timestamp, bool outgoing, const QString& text)
{
    return timestamp.toUTC().toString(Qt::ISODateWithMs) + (outgoing ? QLatin1Char('>') : QLatin1Char('<'))
        + sha256Hex(text).left(16);
}

void ChatHistory::setBookmarked(const QString& peer, const QString& key, bool bookmarked)
{
    if (peer.trimmed().isEmpty() || key.isEmpty())
        return;
    QJsonObject object;
    object.insert(QStringLiteral("key"), key);
    object.insert(QStringLiteral("on"), bookmarked);
    object.insert(QStringLiteral("peer"), peerKey(peer));
    appendSideLine(kBookmarksFile, object);
}

void ChatHistory::setConversationFlags(const QString& peer, bool pinned, bool archived)
{
    if (peer.trimmed().isEmpty())
        return;
    QJsonObject object;
    object.insert(QStringLiteral("archived"), archived);
    object.insert(QStringLiteral("peer"), peerKey(peer));
    object.insert(QStringLiteral("pinned"), pinned);
    appendSideLine(kFlagsFile, object);
}

QList<ChatHistoryEntry> ChatHistory::bookmarkedEntries()
{
    const QDir directory(accountDirectory());
    const BookmarkMap bookmarks = readBookmarks(directory.path());
    QList<ChatHistoryEntry> result;
    QByteArray content;
    QJsonObject object;
    for (auto it = bookmarks.cbegin(); it != bookmarks.cend(); ++it) {
        if (it->isEmpty() || !readTextFile(directory.filePath(it.key() + QStringLiteral(".jsonl")), content))
            continue;
        for (const QByteArray& line : content.split('\n')) {
            if (!parseLine(line, object))
                continue;
            ChatHistoryEntry entry = entryFrom(object);
            if (markBookmarked(entry, *it))
                result.append(std::move(entry));
        }
    }
    return result;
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
    // Last, so a bundle without bookmarks reads as before; an older build
    // imports it as a file it never looks at.
    for (const QString& name : {kBookmarksFile, kFlagsFile}) {
        QFile side(directory.filePath(name));
        if (bundle.isEmpty() || !side.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        bundle += kFileHeader + name.toUtf8() + '\n';
        bundle += side.readAll();
        if (!bundle.endsWith('\n'))
            bundle += '\n';
    }
    return bundle;
}

bool ChatHistory::exportTo(const QString& path, QString* error)
{
    const QByteArray data = exportAll();
    const auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    // Private from before the first byte: the bundle is the conversations.
    if (!file.setPermissions(DataLocation::ownerOnlyFile)) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return fail(reason);
    }
    if (file.write(data) != data.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return fail(reason);
    }
    if (!file.commit())
        return fail(file.errorString());
    QFile::setPermissions(path, DataLocation::ownerOnlyFile);
    return true;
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
                    *error = tr("Invalid history filename");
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
    QFile::remove(directory.filePath(kBookmarksFile));
    QFile::remove(directory.filePath(kFlagsFile));
    return removed;
}
