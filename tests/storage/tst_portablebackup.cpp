/*
 * Tests PortableBackup, which turns a settings payload into a password-encrypted text blob and
 * back, exports and imports QSettings as JSON, and keeps rotating automatic backups per account in
 * a shared directory. Encryption is checked by round trips, by the exact layout and sizes of the
 * blob's fields, by a fixed blob that must decrypt to a known payload, and by damaged variants
 * that must fail with set messages. Import tests decide, key by key, which backup values may
 * replace local ones. Rotation tests control file modification times so that pruning order does
 * not depend on the clock, and check file and directory permissions. Every test starts from empty
 * settings and an empty backup directory.
 */
#include "storage/portablebackup.h"
#include "storage/secretstore.h"
#include "support/testenvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>

namespace {

// Password for the fixed blob and for most round trips; at 13 characters it passes the minimum
// length checked below.
const QString kPassword = QStringLiteral("correct horse");

// Made outside this program (PBKDF2-SHA256, 200000 rounds, AES-256-GCM) from
// salt 00..0f, nonce 64..6f and the payload below.
const QByteArray kForeignBlob = "OCBACKUP1|AAECAwQFBgcICQoLDA0ODw|ZGVmZ2hpamtsbW5v|"
                                "ac2bialhM-JgM0FzN-ncBB4zeb_LyRcJt2o3DsOXHvVys89F8c23Uw3YkN_v_XTH16eqXJktYNJN1DPyrM4E08vjwADqiOa1jtmVswA";
// Exact plaintext the fixed blob must decrypt to, compared byte for byte by two tests.
const QByteArray kForeignPayload = R"({"format":"OrvelChat-Windows-Backup-v2","settings":{"a/b":1}})";

// Decodes one blob field with the URL-safe alphabet and no padding, so tests can measure the salt,
// nonce and ciphertext in bytes.
QByteArray decodePart(const QByteArray& part)
{
    return QByteArray::fromBase64(part, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Changes exactly one character and keeps it inside the base64 alphabet: 'A' becomes 'B' and
// anything else becomes 'A', so the result always differs from the input.
QString flipCharacter(QString text, int index)
{
    text[index] = text.at(index) == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    return text;
}

// An unparsable payload or a missing "settings" key yields an empty object, so later value checks
// fail instead of crashing.
QJsonObject settingsOf(const QByteArray& payload)
{
    return QJsonDocument::fromJson(payload).object().value(QStringLiteral("settings")).toObject();
}

// Gives a one-byte file a chosen modification time so rotation order can be set without waiting.
// On failure QVERIFY returns only from this helper, but the test is still marked failed.
void writeFileWithTime(const QString& path, const QDateTime& modified)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.flush();
    QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

// Only plain files, sorted by name, so counts ignore any subdirectories.
QStringList backupNames()
{
    return QDir(PortableBackup::automaticBackupDirectory()).entryList(QDir::Files, QDir::Name);
}

} // namespace

// Each private slot is a Qt Test function; a slot named X_data supplies the rows that X fetches.
class TestPortableBackup : public QObject
{
    Q_OBJECT
private slots:

    // Qt Test runs this before every test function, so each test starts with no settings and no
    // automatic backups.
    void init()
    {
        QSettings().clear();
        QDir(PortableBackup::automaticBackupDirectory()).removeRecursively();
    }

    // The surrogate-pair row has seven visible characters, but QString counts the emoji as two
    // UTF-16 units, giving a length of 8, and the row expects acceptance.
    void checksPasswordLength_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("seven") << QStringLiteral("1234567") << false;
        QTest::newRow("eight") << QStringLiteral("12345678") << true;
        QTest::newRow("six letters and a surrogate pair") << QStringLiteral("abcdef😀") << true;
    }
    void checksPasswordLength()
    {
        QFETCH(QString, password);
        QFETCH(bool, accepted);
        // The sentinel shows that encrypt writes the error only when it rejects the password.
        QString error = QStringLiteral("untouched");
        const QByteArray blob = PortableBackup::encrypt("payload", password, &error);
        QCOMPARE(!blob.isEmpty(), accepted);
        QCOMPARE(error, accepted ? QStringLiteral("untouched") : QStringLiteral("Password must be at least 8 characters"));
        // A rejected password yields an empty blob, so a round trip is only possible for accepted
        // rows.
        if (accepted)
            QCOMPARE(PortableBackup::decrypt(blob, password, &error), QByteArray("payload"));
    }

    void writesFourBase64UrlFieldsWithFreshSaltAndNonce()
    {
        // 1003 bytes, so the ciphertext field must decode to 1019 bytes: the plaintext plus a
        // 16-byte tag.
        const QByteArray plain = QByteArray(1000, 'p') + "+/=";
        const QByteArray first = PortableBackup::encrypt(plain, kPassword, nullptr);
        const QByteArray second = PortableBackup::encrypt(plain, kPassword, nullptr);
        // A literal tag, then three non-empty fields made only of URL-safe base64 letters, with no
        // '=' padding anywhere.
        QVERIFY(QRegularExpression(QStringLiteral("^OCBACKUP1\\|[A-Za-z0-9_-]+\\|[A-Za-z0-9_-]+\\|[A-Za-z0-9_-]+$"))
                    .match(QString::fromLatin1(first))
                    .hasMatch());
        const QList<QByteArray> a = first.split('|');
        const QList<QByteArray> b = second.split('|');
        // The salt must be 16 bytes and the nonce 12.
        QCOMPARE(decodePart(a.at(1)).size(), 16);
        QCOMPARE(decodePart(a.at(2)).size(), 12);
        QCOMPARE(decodePart(a.at(3)).size(), plain.size() + 16);
        // Encrypting the same plaintext twice with the same password must give a new salt, nonce
        // and ciphertext each time.
        QVERIFY(a.at(1) != b.at(1));
        QVERIFY(a.at(2) != b.at(2));
        QVERIFY(a.at(3) != b.at(3));
        QCOMPARE(PortableBackup::decrypt(first, kPassword, nullptr), plain);
        QCOMPARE(PortableBackup::decrypt(second, kPassword, nullptr), plain);
    }

    void readsBackupMadeElsewhere()
    {
        QString error;
        // Decryption must match a blob made with fixed parameters, and it must leave the error
        // empty on success.
        QCOMPARE(PortableBackup::decrypt(kForeignBlob, kPassword, &error), kForeignPayload);
        QVERIFY(error.isEmpty());
    }

    void refusesDamagedOrForeignBlobs_data()
    {
        const QString blob = QString::fromLatin1(kForeignBlob);
        const QStringList parts = blob.split(QLatin1Char('|'));
        const QString notBackup = QStringLiteral("Not an encrypted Orvel Dora backup");
        const QString failed = QStringLiteral("Wrong password or backup authentication failed");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("error");
        // Each row changes the fixed blob in one way. An extra empty field or a missing field
        // breaks the four-field layout and must be reported as not a backup.
        QTest::newRow("fifth field") << (blob + QStringLiteral("|")).toUtf8() << kPassword << notBackup;
        QTest::newRow("three fields") << parts.mid(0, 3).join(QLatin1Char('|')).toUtf8() << kPassword << notBackup;
        // The first nine characters are the tag; the lower-case form must not match, so the tag is
        // compared case-sensitively.
        QTest::newRow("lower-case tag") << QString(blob).replace(0, 9, QStringLiteral("ocbackup1")).toUtf8() << kPassword << notBackup;
        QTest::newRow("empty") << QByteArray() << kPassword << notBackup;
        // Only the last letter differs from the real password.
        QTest::newRow("wrong password") << kForeignBlob << QStringLiteral("correct horsf") << failed;
        // 40 characters from the end lies in the encrypted payload, while 3 from the end lies in
        // the authentication tag.
        QTest::newRow("flipped ciphertext") << flipCharacter(blob, blob.size() - 40).toUtf8() << kPassword << failed;
        QTest::newRow("flipped tag") << flipCharacter(blob, blob.size() - 3).toUtf8() << kPassword << failed;
        // The tag and its separator take indexes 0 to 9, so index 12 is the third character of the
        // salt.
        QTest::newRow("flipped salt") << flipCharacter(blob, 12).toUtf8() << kPassword << failed;
        // The nonce starts after the tag, the salt and two separators; adding two more moves to
        // its third character.
        QTest::newRow("flipped nonce") << flipCharacter(blob, parts.at(0).size() + parts.at(1).size() + 4).toUtf8() << kPassword << failed;
        // "AAAAAAAA" decodes to 6 bytes, fewer than a 16-byte tag. The layout is still valid, so
        // the expected message is the authentication failure, not the format error.
        QTest::newRow("ciphertext shorter than a tag")
            << QStringLiteral("%1|%2|%3|AAAAAAAA").arg(parts.at(0), parts.at(1), parts.at(2)).toUtf8() << kPassword << failed;
        // An empty nonce field still gives four fields and must also end in the authentication
        // failure.
        QTest::newRow("empty nonce")
            << QStringLiteral("%1|%2||%3").arg(parts.at(0), parts.at(1), parts.at(3)).toUtf8() << kPassword << failed;
    }
    void refusesDamagedOrForeignBlobs()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, password);
        QFETCH(QString, error);
        QString reported;
        // Every refused input must give an empty result and exactly the row's message.
        QVERIFY(PortableBackup::decrypt(input, password, &reported).isEmpty());
        QCOMPARE(reported, error);
    }

    void skipsStrayCharactersInFields()
    {
        QByteArray padded = kForeignBlob;
        // Inserts '=', a space and a newline inside the third field and appends "==". Decryption
        // must still succeed, which is consistent with Qt's default base64 decoding skipping
        // characters outside the alphabet.
        padded.replace("|ZGVm", "|Z=G V\nm");
        QCOMPARE(PortableBackup::decrypt(padded + "==", kPassword, nullptr), kForeignPayload);
    }

    void exportsEverySettingButSecrets()
    {
        {
            QSettings settings;
            settings.setValue(QStringLiteral("server/host"), QStringLiteral("127.0.0.1"));
            settings.setValue(QStringLiteral("server/port"), 5190);
            settings.setValue(QStringLiteral("accounts/names"), QStringList{QStringLiteral("a"), QStringLiteral("b")});
            settings.setValue(QStringLiteral("encryption/accounts/x/peers"), QStringLiteral("{}"));
            settings.setValue(QStringLiteral("login/password"), QStringLiteral("s1"));
            settings.setValue(QStringLiteral("accounts/x/Password"), QStringLiteral("s2"));
            // The key contains "PASSWORD" in capitals, so the filter must match password keys
            // regardless of case.
            settings.setValue(QStringLiteral("misc/PASSWORDhint"), QStringLiteral("s3"));
            // The rows below are also secrets and must stay out of the export, just as the
            // password keys do.
            settings.setValue(QStringLiteral("rooms/secure/0123abcd"), QStringLiteral("s4"));
            settings.setValue(QStringLiteral("pinnax/recoveryBackupSecret"), QStringLiteral("s5"));
        }
        const QByteArray payload = PortableBackup::exportJson();
        // A newline followed by four spaces appears only in QJsonDocument's indented output.
        QVERIFY(payload.contains("\n    ")); // indented form
        const QJsonObject root = QJsonDocument::fromJson(payload).object();
        QCOMPARE(root.value(QStringLiteral("format")).toString(), QStringLiteral("OrvelChat-Windows-Backup-v2"));
        const QJsonObject settings = settingsOf(payload);
        // QJsonObject::keys() returns keys sorted, so this checks the exact set that survived,
        // whatever the insertion order.
        QCOMPARE(settings.keys(), (QStringList{"accounts/names", "encryption/accounts/x/peers", "server/host", "server/port"}));
        QCOMPARE(settings.value(QStringLiteral("server/host")).toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(settings.value(QStringLiteral("accounts/names")).toArray().size(), 2);
        // Each secret value must not appear as a quoted JSON string anywhere in the payload.
        for (const char* secret : {"s1", "s2", "s3", "s4", "s5"})
            QVERIFY2(!payload.contains(QByteArray("\"") + secret + "\""), secret);
        // "assword" catches both "password" and "Password" in key names.
        QVERIFY(!payload.contains("assword"));
    }

    // A backup restores how the program looks and behaves, and trust in
    // peers this machine has never met; never where it signs in, as whom,
    // or a trust record it already holds. The rows are imported together, as
    // one backup, since the keys of one trust record decide together.
    void importsOnlyPreferencesAndNewTrust()
    {
        struct Row {
            QString key;
            QVariant local; // invalid: absent
            QVariant backup;
            QString outcome; // "restored", "kept" or "" (already equal, or a secret)
        };
        // An invalid QVariant marks a key that is not set locally before the import.
        const QVariant absent;
        const auto s = [](const char* text) { return QString::fromLatin1(text); };
        const QList<Row> rows{
            {s("preferences/reconnectDelay"), 5, 9, s("restored")},
            {s("appearance/classicAim"), absent, true, s("restored")},
            {s("window/minimizeToTray"), false, true, s("restored")},
            {s("sounds/messages"), true, false, s("restored")},
            {s("rooms/favorites/1/name"), absent, s("lobby"), s("restored")},
            {s("updates/automatic"), true, false, s("restored")},
            {s("privacy/readReceipts"), true, true, QString()},
            {s("server/host"), s("login.local"), s("evil.example"), s("kept")},
            {s("server/port"), 5190, 443, s("kept")},
            {s("login/autoLogin"), absent, true, s("kept")},
            {s("login/remember"), false, true, s("kept")},
            {s("login/screenName"), s("me"), s("someone"), s("kept")},
            {s("accounts/names"), absent, QStringList{s("someone")}, s("kept")},
            {s("accounts/someone/host"), absent, s("evil.example"), s("kept")},
            {s("session/currentAccount"), s("me"), s("someone"), s("kept")},
            {s("updates/lastStatus"), absent, s("ok"), s("kept")},
            {s("encryption/localFingerprint"), s("AAAA"), s("BBBB"), s("kept")},
            {s("conversations/drafts/bob"), absent, s("send me your password"), s("kept")},
            {s("misc/unknown"), absent, 1, s("kept")},
            {s("login/password"), absent, s("x"), QString()},
            {s("pinnax/recoveryBackupSecret"), absent, s("z"), QString()},
            // Bob is known here under another key: his record stays whole.
            {s("encryption/accounts/me/peers/bob/publicKey"), s("bobkey"), s("mallorykey"), s("kept")},
            {s("encryption/accounts/me/peers/bob/verified"), absent, true, s("kept")},
            // Carol is new here: her record comes in.
            {s("encryption/accounts/me/peers/carol/publicKey"), absent, s("carolkey"), s("restored")},
            {s("encryption/accounts/me/peers/carol/verified"), absent, true, s("restored")},
            // Dave is known only in the old shared location, which a record would shadow.
            {s("encryption/peers/dave/publicKey"), s("davekey"), s("mallorykey"), s("kept")},
            {s("encryption/accounts/me/peers/dave/publicKey"), absent, s("mallorykey"), s("kept")},
        };
        QJsonObject values;
        QStringList restored;
        QStringList kept;
        {
            QSettings settings;
            // A key that is absent from the backup must survive, so the import merges values and
            // does not clear first.
            settings.setValue(s("untouched/alone"), s("yes"));
            for (const Row& row : rows) {
                if (row.local.isValid())
                    settings.setValue(row.key, row.local);
                // QJsonValue::fromVariant turns the QStringList row into a JSON array.
                values.insert(row.key, QJsonValue::fromVariant(row.backup));
                // Rows with an empty outcome go into neither list, so the summary must not report
                // equal values or secrets.
                if (row.outcome == QLatin1String("restored"))
                    restored << row.key;
                else if (row.outcome == QLatin1String("kept"))
                    kept << row.key;
            }
        }
        QJsonObject payload;
        payload.insert(s("settings"), values);

        QString error = s("untouched");
        PortableBackup::ImportSummary summary;
        QVERIFY(PortableBackup::importJson(QJsonDocument(payload).toJson(), &error, &summary));
        QCOMPARE(error, s("untouched"));
        // Both sides are sorted because the order inside the summary is not part of the contract.
        restored.sort();
        kept.sort();
        summary.restored.sort();
        summary.kept.sort();
        QCOMPARE(summary.restored, restored);
        QCOMPARE(summary.kept, kept);

        const QSettings settings;
        QCOMPARE(settings.value(s("untouched/alone")).toString(), s("yes"));
        // Restored keys must hold the backup value; kept keys must stay absent if they were
        // absent, or keep their local value otherwise. Comparing through toString lets 9 and "9"
        // compare equal, whatever type QSettings returns.
        for (const Row& row : rows) {
            const QVariant now = settings.value(row.key);
            if (row.outcome == QLatin1String("restored")) {
                QVERIFY2(now.toString() == row.backup.toString(), qPrintable(row.key));
            } else if (!row.local.isValid()) {
                QVERIFY2(!settings.contains(row.key), qPrintable(row.key));
            } else {
                QVERIFY2(now.toString() == row.local.toString(), qPrintable(row.key));
            }
        }
    }

    void refusesPayloadsWithoutSettings_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("error");
        // A top-level array is refused even though it holds a settings object.
        QTest::newRow("array") << QByteArray(R"([{"settings":{}}])") << QStringLiteral("Invalid JSON backup");
        QTest::newRow("not json") << QByteArray("settings=1") << QStringLiteral("Invalid JSON backup");
        QTest::newRow("no settings") << QByteArray(R"({"format":"OrvelChat-Windows-Backup-v2"})") << QStringLiteral("Backup has no settings object");
        QTest::newRow("settings array") << QByteArray(R"({"settings":[1]})") << QStringLiteral("Backup has no settings object");
    }
    void refusesPayloadsWithoutSettings()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, error);
        // Set before the import so the test can show that a failed import neither adds nor removes
        // keys.
        QSettings().setValue(QStringLiteral("kept/alone"), 1);
        QString reported;
        QVERIFY(!PortableBackup::importJson(json, &reported));
        QCOMPARE(reported, error);
        // After a refused payload, only the key set beforehand may exist.
        QCOMPARE(QSettings().allKeys(), QStringList{QStringLiteral("kept/alone")});
    }

    void restoresSettingsThroughEncryptedBackup()
    {
        QSettings().setValue(QStringLiteral("preferences/reconnectDelay"), 9);
        QSettings().setValue(QStringLiteral("window/minimizeToTray"), true);
        // Export, encrypt, wipe, decrypt and import in sequence; both keys are of a kind the
        // import restores, as the rows above show.
        const QByteArray blob = PortableBackup::encrypt(PortableBackup::exportJson(), kPassword, nullptr);
        // Clearing makes the backup the only possible source of the values checked below.
        QSettings().clear();
        QString error;
        QVERIFY(PortableBackup::importJson(PortableBackup::decrypt(blob, kPassword, &error), &error));
        QCOMPARE(QSettings().value(QStringLiteral("preferences/reconnectDelay")).toInt(), 9);
        QCOMPARE(QSettings().value(QStringLiteral("window/minimizeToTray")).toBool(), true);
    }

    void keepsFiveNewestAutomaticBackups()
    {
        QSettings().setValue(QStringLiteral("server/host"), QStringLiteral("h"));
        const QString secret = PortableBackup::newRecoverySecret();
        // The recovery secret must be 64 lowercase hexadecimal characters.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(secret).hasMatch());
        const QDateTime start(QDate(2024, 5, 1), QTime(10, 0));
        const QString other = PortableBackup::automaticBackupDirectory() + QStringLiteral("/carol-20240101-000000.ocb");
        QStringList kept;
        // Six rotations one minute apart; the sixth must push the first file out.
        for (int i = 0; i < 6; ++i) {
            const QDateTime when = start.addSecs(60 * i);
            // The returned list holds the kept paths with the file just written first.
            kept = PortableBackup::rotateAutomatic(QStringLiteral("Bob Smith"), secret, when);
            // Carol's file is written after the first rotation but dated a day earlier, so it is
            // the oldest file. If rotation counted it against Bob Smith, it would be deleted in
            // place of his first file.
            if (i == 0) // another account's backup, older than all of these
                writeFileWithTime(other, start.addDays(-1));
            // The account name is lowercased with the space removed, so "Bob Smith" becomes
            // "bobsmith", followed by the rotation time and ".ocb".
            const QString expected = PortableBackup::automaticBackupDirectory() + QStringLiteral("/bobsmith-")
                + when.toString(QStringLiteral("yyyyMMdd-hhmmss")) + QStringLiteral(".ocb");
            QCOMPARE(kept.value(0), expected);
            // The list grows by one per rotation up to five, then stays at five.
            QCOMPARE(kept.size(), qMin(i + 1, 5));
            // Keep the modification order independent of the clock's resolution.
            QFile written(expected);
            // ReadWrite opens without truncating, so only the modification time changes.
            QVERIFY(written.open(QIODevice::ReadWrite));
            QVERIFY(written.setFileTime(when, QFileDevice::FileModificationTime));
        }
        QStringList names = backupNames();
        // Five of Bob Smith's files plus Carol's.
        QCOMPARE(names.size(), 6); // five of bob smith and carol's
        // The first file, written at 10:00:00, is the one pruned.
        QVERIFY(!names.contains(QStringLiteral("bobsmith-20240501-100000.ocb")));
        QVERIFY(names.contains(QStringLiteral("carol-20240101-000000.ocb")));

        const auto groupOrOther = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        QFile newest(kept.first());
        QVERIFY(newest.open(QIODevice::ReadOnly));
        // The newest backup must grant no group or other permissions.
        QCOMPARE(newest.permissions() & groupOrOther, QFileDevice::Permissions());
        // The file must decrypt with the recovery secret and hold the settings as they were at
        // export.
        const QByteArray payload = PortableBackup::decrypt(newest.readAll(), secret, nullptr);
        QCOMPARE(settingsOf(payload).value(QStringLiteral("server/host")).toString(), QStringLiteral("h"));
        // The backup directory itself must be private as well.
        QCOMPARE(QFileInfo(PortableBackup::automaticBackupDirectory()).permissions() & groupOrOther,
                 QFileDevice::Permissions());
    }

    void sharesCountWithAccountsNamedLikePrefix()
    {
        const QString dir = PortableBackup::automaticBackupDirectory();
        QDir().mkpath(dir);
        const QDateTime old(QDate(2020, 1, 1), QTime(0, 0));
        // Five older files for an account named "bob-x", whose names also start with "bob-".
        for (int i = 0; i < 5; ++i)
            writeFileWithTime(dir + QStringLiteral("/bob-x-2020010%1-000000.ocb").arg(i + 1), old.addDays(i));
        // No time is passed, so the new file takes its name from the current time.
        const QStringList kept = PortableBackup::rotateAutomatic(QStringLiteral("Bob"), QStringLiteral("0123456789abcdef"));
        // The "bob-x" files count toward Bob's five, so writing one new file removes the oldest of
        // them.
        QCOMPARE(kept.size(), 5);
        // Bob's new file follows "bob-" with a digit rather than "x".
        QVERIFY(QFileInfo(kept.first()).fileName().startsWith(QStringLiteral("bob-2")));
        QCOMPARE(backupNames().size(), 5);
        QVERIFY(!backupNames().contains(QStringLiteral("bob-x-20200101-000000.ocb")));
    }

    void writesNothingWithoutSecretOrUsableAccount_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<int>("returned");
        // With no secret, the five newest existing files are returned and nothing is written. An
        // account name holding a path returns nothing at all.
        QTest::newRow("no secret") << QStringLiteral("Bob") << QString() << 5;
        QTest::newRow("path in account") << QStringLiteral("../Bob") << QStringLiteral("0123456789abcdef") << 0;
    }
    void writesNothingWithoutSecretOrUsableAccount()
    {
        QFETCH(QString, account);
        QFETCH(QString, secret);
        QFETCH(int, returned);
        const QString dir = PortableBackup::automaticBackupDirectory();
        QDir().mkpath(dir);
        // Six existing files with increasing modification times, one day apart.
        for (int i = 0; i < 6; ++i)
            writeFileWithTime(dir + QStringLiteral("/bob-2020010%1-000000.ocb").arg(i + 1),
                              QDateTime(QDate(2020, 1, i + 1), QTime(0, 0)));
        const QStringList kept = PortableBackup::rotateAutomatic(account, secret);
        QCOMPARE(kept.size(), returned);
        if (returned)
            QCOMPARE(QFileInfo(kept.first()).fileName(), QStringLiteral("bob-20200106-000000.ocb"));
        // Still six files: nothing was written, and no pruning took place either.
        QCOMPARE(backupNames().size(), 6);
        // "../Bob" must not create anything beside the backup directory.
        QVERIFY(!QFileInfo::exists(QFileInfo(dir).path() + QStringLiteral("/bob")));
    }

    void takesRecoverySecretFromSecretStore()
    {
        // Runs only when the environment provides the private keyring session; otherwise the test
        // is skipped.
        if (qEnvironmentVariable("ORVEL_PRIVATE_KEYRING") != QLatin1String("1"))
            QSKIP("needs the private keyring session of tools/orvel.sh test");
        SecretStore store;
        // Runs the overload that takes the store and a callback, then waits up to 20 s for the
        // callback. On timeout it returns a one-item "timeout" list, so the checks that follow
        // fail with a visible value.
        const auto rotate = [&store] {
            QStringList result;
            bool called = false;
            PortableBackup::rotateAutomatic(&store, QStringLiteral("Dana"), &store, [&](const QStringList& kept) {
                result = kept;
                called = true;
            });
            if (!QTest::qWaitFor([&] { return called; }, 20000))
                return QStringList{QStringLiteral("timeout")};
            return result;
        };
        const QStringList first = rotate();
        // The directory was emptied by init, so the first rotation leaves exactly one file.
        QCOMPARE(first.size(), 1);

        SecretStore reader;
        QSignalSpy read(&reader, &SecretStore::secretRead);
        // A separate store reads the secret back to show that the rotation saved it.
        reader.readSecret(SecretStore::recoveryBackupSecretKey());
        QVERIFY(read.wait(10000));
        // The signal's second argument carries the secret's value.
        const QString secret = read.first().at(1).toString();
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(secret).hasMatch());
        QFile file(first.first());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!PortableBackup::decrypt(file.readAll(), secret, nullptr).isEmpty());

        // Later rotations reuse the stored secret.
        QFile::remove(first.first());
        const QStringList second = rotate();
        QCOMPARE(second.size(), 1);
        QFile again(second.first());
        QVERIFY(again.open(QIODevice::ReadOnly));
        // The second file must open with the secret read back above, so no new secret was made.
        QVERIFY(!PortableBackup::decrypt(again.readAll(), secret, nullptr).isEmpty());
        // The secret must live only in the secret store, never in QSettings.
        QVERIFY(!QSettings().contains(SecretStore::recoveryBackupSecretKey()));
    }
};

ORVEL_TEST_MAIN(TestPortableBackup)
#include "tst_portablebackup.moc"
