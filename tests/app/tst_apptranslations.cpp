// The texts the program itself composes (dialog titles and questions, status
// lines, notifications) and the texts of the layers below it that reach the
// screen unchanged all pass through the translation system, and the template
// generated at build time carries them.
#include "app/routing.h"
#include "oscar/oscarclient.h"
#include "storage/updatechecker.h"
#include "support/appgraphfixture.h"
#include "support/localhttpserver.h"
#include "support/markingtranslator.h"
#include "support/roomscene.h"
#include "support/testenvironment.h"
#include "transfer/filetransfermanager.h"
#include "ui/buddylistwindow.h"
#include "ui/chatwindow.h"
#include "ui/loginwindow.h"
#include "ui/mainwindow.h"
#include "ui/roomspage.h"
#include "ui/settingspage.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <memory>

namespace {

constexpr int kTimeoutMs = AppGraphFixture::TimeoutMs;
// MarkingTranslator wraps each text it translates in Open…Close; the exact sendStatus comparison
// below shows the pair.
constexpr QChar kOpen = MarkingTranslator::Open;

// A missing label gives a visible placeholder instead of a null dereference, and that placeholder
// then fails the checks with the label's name in the message.
QString labelText(const QWidget* root, const QString& name)
{
    const auto* label = root->findChild<QLabel*>(name);
    return label ? label->text() : QStringLiteral("(no label %1)").arg(name);
}

// Empty when shown is a translated text as a whole and each of the inner
// texts (the beginnings of English sources, up to their first placeholder)
// starts a translated part of it; otherwise what is wrong. A text of a lower
// layer put into a translated sentence ends up inside the sentence's marks
// whether it was translated or not, so the inner texts need their own marks.
QString untranslated(const QString& shown, const QStringList& innerStarts = {})
{
    // Example: shown = Open + "Version 2" + Close with innerStarts {"Version "} passes both
    // checks. Plain "Version 2" reports both "not translated as a whole" and the unmarked inner
    // start.
    QStringList wrong;
    if (!shown.startsWith(kOpen))
        wrong << QStringLiteral("not translated as a whole");
    for (const QString& start : innerStarts)
        if (!shown.contains(kOpen + start))
            wrong << QStringLiteral("\"%1\" not translated").arg(start);
    if (wrong.isEmpty())
        return {};
    // The shown text leads the message, so a failing check prints what actually reached the
    // screen.
    return QStringLiteral("%1: %2").arg(shown, wrong.join(QStringLiteral(", ")));
}

// __VA_OPT__ inserts the comma only when inner starts are given. QVERIFY2 returns from the
// enclosing function on failure, so an early return here ends the test slot that used the macro.
#define QVERIFY_TRANSLATED(shown, ...)                                                                 \
    do {                                                                                               \
        const QString problem = untranslated(shown __VA_OPT__(, ) __VA_ARGS__);                        \
        QVERIFY2(problem.isEmpty(), qPrintable(problem));                                              \
    } while (false)

// Every "context|source" pair of the template.
QSet<QString> templateTexts(const QString& path, QString* error)
{
    // If the file cannot be opened, error is set and the set is empty. An XML error still returns
    // what was read before it, with error set.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return {};
    }
    QSet<QString> texts;
    // In a .ts file each context's <name> comes before its <message> elements, so this holds the
    // context that the following <source> texts belong to.
    QString context;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("name"))
            context = xml.readElementText();
        else if (xml.name() == QLatin1String("source"))
            texts.insert(context + QLatin1Char('|') + xml.readElementText());
    }
    if (xml.hasError())
        *error = xml.errorString();
    return texts;
}

// Qt's own classes ask for their texts too; they are not in our template.
bool isQtContext(const QString& context)
{
    // "QLineEdit" counts as Qt's; "Q" alone, "Qfoo" and "OscarClient" do not.
    return context.size() > 1 && context.at(0) == QLatin1Char('Q') && context.at(1).isUpper();
}

} // namespace

// Test slots run in declaration order and share m_translator, so the texts asked by the earlier
// paths are still recorded when the template check runs last.
class AppTranslationsTest : public QObject
{
    Q_OBJECT

    MarkingTranslator m_translator;

private slots:
    void initTestCase() { QVERIFY(QCoreApplication::installTranslator(&m_translator)); }
    void cleanupTestCase() { QCoreApplication::removeTranslator(&m_translator); }
    // Each path starts from empty settings, so a stored update base or other state from one test
    // does not reach the next.
    void init() { QSettings().clear(); }

    void failedSignInShowsTranslatedReason()
    {
        AppGraphFixture app;
        app.start();
        app.requestSignIn(app.screenName, QStringLiteral("wrong password"));
        const QWidget* login = app.graph->loginWindow.get();
        QTRY_VERIFY_WITH_TIMEOUT(!labelText(login, QStringLiteral("error")).isEmpty(), kTimeoutMs);
        // The client's sentence and the reason it quotes are both translated.
        QVERIFY_TRANSLATED(labelText(login, QStringLiteral("error")), {QStringLiteral("OSCAR login rejected (0x")});
        // The reason follows the code's "): " and must open with its own mark, meaning a
        // translated text was put into the client's sentence.
        QVERIFY2(labelText(login, QStringLiteral("error")).contains(QStringLiteral("): ") + kOpen),
                 qPrintable(labelText(login, QStringLiteral("error"))));
    }

    void endedSessionShowsTranslatedReasonAndNotification()
    {
        AppGraphFixture app;
        app.start();
        QVERIFY(app.signIn());
        // Cleared after sign-in so that only the notification raised by the ended session is
        // counted.
        app.notifier->clear();
        // Another sign-on ends the session; a sign-off without reason would reconnect.
        app.server.session(app.screenName)->sendSignedOnElsewhere();
        const QWidget* buddies = app.graph->mainWindow->buddyListPage;
        QTRY_VERIFY_WITH_TIMEOUT(!labelText(buddies, QStringLiteral("sessionMessage")).isEmpty(), kTimeoutMs);
        QVERIFY_TRANSLATED(labelText(buddies, QStringLiteral("sessionMessage")),
                           {QStringLiteral("Signed off by the server")});
        QCOMPARE(app.notifier->notifications.size(), 1);
        // The notification carries the same translated text as the label, not a second wording.
        QCOMPARE(app.notifier->notifications.first().body, labelText(buddies, QStringLiteral("sessionMessage")));
    }

    void backupRefusalShowsTranslatedQuestionWarningAndStatus()
    {
        AppGraphFixture app;
        app.start();
        // "seven77" has 7 characters, one short of the backup's minimum, so the export is refused.
        app.dialogs->answerText(QStringLiteral("seven77"));
        emit app.graph->mainWindow->settingsPage->exportBackupRequested();
        // Two questions are expected: the password prompt, then the warning that refuses it.
        QCOMPARE(app.dialogs->questions.size(), 2);
        const ScriptedDialogs::Question asked = app.dialogs->questions.at(0);
        QVERIFY_TRANSLATED(asked.title);
        QVERIFY_TRANSLATED(asked.text);
        const ScriptedDialogs::Question refusal = app.dialogs->questions.at(1);
        QCOMPARE(refusal.kind, QStringLiteral("warning"));
        QVERIFY_TRANSLATED(refusal.title);
        // The reason is the backup's own text.
        QVERIFY_TRANSLATED(refusal.text, {QStringLiteral("Password must be at least 8 characters")});
        QVERIFY_TRANSLATED(labelText(app.graph->mainWindow->settingsPage, QStringLiteral("actionStatus")));
    }

    void updateCheckResultsAreTranslated()
    {
        LocalHttpServer http;
        QVERIFY(http.isListening());
        // Stored before the fixture exists, because UpdateChecker's default constructor reads the
        // base once. The checker takes an HTTP base only for a loopback host.
        QSettings().setValue(UpdateChecker::baseUrlKey(), http.url(QStringLiteral("/")).toString());
        // The base's "software/Windows/" folder plus "windows_update.json", which is where the
        // checker looks.
        const QString manifestPath = QStringLiteral("/software/Windows/windows_update.json");
        // A 200 reply whose body is not a JSON object makes the checker report "The update
        // manifest is not valid JSON."
        http.setReply(manifestPath, {200, QByteArrayLiteral("not json")});
        AppGraphFixture app;
        app.start();
        SettingsPage* settings = app.graph->mainWindow->settingsPage;

        emit settings->updateCheckRequested();
        QTRY_VERIFY_WITH_TIMEOUT(labelText(settings, QStringLiteral("updateStatus")).contains(QStringLiteral("failed")),
                                 kTimeoutMs);
        QVERIFY_TRANSLATED(labelText(settings, QStringLiteral("updateStatus")),
            { QStringLiteral("Update check failed: "), QStringLiteral("The update manifest is not valid JSON.") });

        // With 99.0.0 the test expects updateAvailable, and so one confirm dialog. The url is an
        // absolute https address, so resolution leaves it unchanged and it passes the checker's
        // URL check.
        const QJsonObject manifest{{QStringLiteral("version"), QStringLiteral("99.0.0")},
                                   {QStringLiteral("url"), QStringLiteral("https://downloads.orveldora.org/99/")}};
        http.setReply(manifestPath, {200, QJsonDocument(manifest).toJson()});
        emit settings->updateCheckRequested();
        QTRY_VERIFY_WITH_TIMEOUT(app.dialogs->count(QStringLiteral("confirm")) == 1, kTimeoutMs);
        QVERIFY_TRANSLATED(labelText(settings, QStringLiteral("updateStatus")), {QStringLiteral("Update available: ")});
        QVERIFY_TRANSLATED(app.dialogs->questions.last().title);
        QVERIFY_TRANSLATED(app.dialogs->questions.last().text, {QStringLiteral("Version ")});
    }

    void fileOfferAndTransferFailureAreTranslated()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        AppGraphFixture app;
        app.graph->transfers->setAnnounceAddress(QStringLiteral("127.0.0.1"));
        // A short listen timeout lets the unanswered second send fail within the test's wait.
        app.graph->transfers->setListenTimeout(300);
        app.start();
        QVERIFY(app.signIn());
        AppGraphFixture::Peer* bob = app.signOnPeer(QStringLiteral("bobtest"));
        QVERIFY(bob);
        FileTransferManager bobTransfers(bob->client.get(), bob->encryption.get());
        bobTransfers.setAnnounceAddress(QStringLiteral("127.0.0.1"));
        const QString source = dir.filePath(QStringLiteral("notes.txt"));
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 100 bytes of 'x'; the content does not matter, only that a real file is offered.
        file.write(QByteArray(100, 'x'));
        file.close();

        // An offer, declined by the scripted No.
        QSignalSpy offers(app.graph->transfers.get(), &FileTransferManager::incomingOffer);
        QVERIFY(bobTransfers.sendFile(app.screenName, source));
        // The offer reaches this side as a confirm dialog, which the scripted dialogs answer with
        // No.
        QTRY_VERIFY_WITH_TIMEOUT(app.dialogs->count(QStringLiteral("confirm")) == 1, kTimeoutMs);
        const ScriptedDialogs::Question offer = app.dialogs->questions.last();
        QVERIFY_TRANSLATED(offer.title);
        QVERIFY_TRANSLATED(offer.text, {QStringLiteral("OCFT1 plaintext")});

        // A file Bob never takes: the manager's own reason in the warning.
        ChatWindow* chat = openConversation(*app.graph, app.state, QStringLiteral("bobtest"));
        QVERIFY(chat);
        // The scripted file picker returns the same file for this send.
        app.dialogs->answerFile(source);
        emit chat->sendFileRequested(QStringLiteral("bobtest"));
        QTRY_VERIFY_WITH_TIMEOUT(app.dialogs->count(QStringLiteral("warning")) == 1, kTimeoutMs);
        const ScriptedDialogs::Question failure = app.dialogs->questions.last();
        QVERIFY_TRANSLATED(failure.title);
        QVERIFY_TRANSLATED(failure.text, {QStringLiteral("Peer did not connect")});
    }

    void sendStatusOfTheClientIsTranslated()
    {
        AppGraphFixture app;
        app.start();
        QVERIFY(app.signIn());
        QVERIFY(app.signOnPeer(QStringLiteral("bobtest")));
        ChatWindow* chat = openConversation(*app.graph, app.state, QStringLiteral("bobtest"));
        QVERIFY(chat);
        emit chat->sendMessageRequested(QStringLiteral("bobtest"), QStringLiteral("hello"));
        // Compared exactly: one translated text, marked once, with nothing inserted into it.
        QTRY_COMPARE_WITH_TIMEOUT(labelText(chat, QStringLiteral("sendStatus")),
                                  kOpen + QStringLiteral("Server received") + MarkingTranslator::Close, kTimeoutMs);
        QVERIFY_TRANSLATED(labelText(chat, QStringLiteral("encryptionText")));

        // Nobody of that name is on: the server's refusal is worded by the client.
        const QString absent = QStringLiteral("nobody here");
        ChatWindow* nobody = openConversation(*app.graph, app.state, absent);
        QVERIFY(nobody);
        emit nobody->sendMessageRequested(absent, QStringLiteral("anyone?"));
        QTRY_VERIFY_WITH_TIMEOUT(
            labelText(nobody, QStringLiteral("sendStatus")).contains(QStringLiteral("Not delivered")), kTimeoutMs);
        // The refusal is composed into "Not delivered: ", which must itself be marked.
        QVERIFY_TRANSLATED(labelText(nobody, QStringLiteral("sendStatus")), {QStringLiteral("Not delivered: ")});
    }

    void roomErrorIsTranslatedInStatusAndBox()
    {
        RoomScene scene;
        QVERIFY(scene.ready());
        // Joining "Nowhere" makes the client report that the public room does not exist, in both
        // the status line and a warning box.
        emit scene.app.graph->mainWindow->roomsPage->joinRoomRequested(QStringLiteral("Nowhere"), true);
        QTRY_COMPARE_WITH_TIMEOUT(scene.app.dialogs->count(QStringLiteral("warning")), 1, RoomScene::TimeoutMs);
        // The status line composes the room name and the client's text.
        QVERIFY_TRANSLATED(scene.roomsStatus(), {QStringLiteral("Public room \"")});
        QVERIFY_TRANSLATED(scene.app.dialogs->questions.last().title);
        QVERIFY_TRANSLATED(scene.app.dialogs->questions.last().text);
    }

    // Runs after the paths above: every text they asked of the translator is
    // in the template under the context it was asked in.
    void templateHoldsTheTextsThePathsAsked()
    {
        // The template sits under ORVEL_TEST_BUILD_DIR; without it there is nothing to compare
        // against.
        const QString path
            = qEnvironmentVariable("ORVEL_TEST_BUILD_DIR") + QStringLiteral("/translations/orvel-dora.ts");
        if (!QFile::exists(path))
            QSKIP("no translation template: Qt's linguist tools were not there when the build was configured");
        QString error;
        const QSet<QString> inTemplate = templateTexts(path, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        // A few of the program's and of the client's texts, named outright.
        const QStringList expected{
            QStringLiteral("OscarClient|Network error (%1): %2"),
            QStringLiteral("OscarClient|Sent — awaiting server receipt"),
            QStringLiteral("ChatRoomClient|Public room \"%1\" does not exist"),
            QStringLiteral("FileTransferManager|Peer did not connect within 2 minutes."),
            QStringLiteral("PortableBackup|Password must be at least 8 characters"),
            QStringLiteral("MaintenanceRouting|Backup not exported"),
            QStringLiteral("ConversationRouting|Encryption Identity Changed"),
            QStringLiteral("ConversationRouting|Orvel Dora — %n unread"),
            QStringLiteral("TransferRouting|Incoming file"),
        };
        // These are checked even when the paths above did not ask for them. Each entry is
        // "context|source", as templateTexts builds it.
        for (const QString& text : expected)
            QVERIFY2(inTemplate.contains(text), qPrintable(text));

        QStringList missing;
        QSet<QString> contexts;
        for (const QString& asked : m_translator.asked()) {
            // The part before the first '|', e.g. "OscarClient" from "OscarClient|Network error
            // (%1): %2".
            const QString context = asked.section(QLatin1Char('|'), 0, 0);
            if (isQtContext(context))
                continue;
            contexts.insert(context);
            if (!inTemplate.contains(asked))
                missing.append(asked);
        }
        // When this slot runs alone, no program context was asked for, so comparing would prove
        // nothing.
        if (contexts.isEmpty())
            QSKIP("run together with the paths above, which ask for the texts");
        // Each layer must have asked at least once, so a layer whose texts stop passing through
        // the translator fails here rather than silently dropping out of the check.
        for (const char* layer : {"OscarClient", "ChatRoomClient", "FileTransferManager", "PortableBackup",
                                  "UpdateChecker", "SessionRouting", "MaintenanceRouting", "UpdateRouting",
                                  "TransferRouting", "RoomRouting"})
            QVERIFY2(contexts.contains(QLatin1String(layer)), layer);
        // Sorted so that the failure lists missing texts in a stable order.
        missing.sort();
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char('\n'))));
    }
};

ORVEL_TEST_MAIN(AppTranslationsTest)
#include "tst_apptranslations.moc"
