/*
 * Runs file transfers through the whole program. The graph is signed on to the fake server, and
 * bob is a second client with his own FileTransferManager. Scripted dialogs answer each question,
 * and the files live in a temporary folder. init builds this setup fresh for each test, and
 * cleanup tears it down in the opposite order. The tests send, receive, drop, refuse, fail and
 * cancel transfers. They check the saved bytes, the dialogs asked, and the progress rows, status
 * line and shared-file list of the right conversation window. watchProgress records the progress
 * rows as the transfer signals arrive.
 */
#include "app/routing.h"
#include "crypto/encryptionmanager.h"
#include "oscar/oscarclient.h"
#include "support/appgraphfixture.h"
#include "support/testenvironment.h"
#include "transfer/filetransfermanager.h"
#include "transfer/safetransferfilename.h"
#include "ui/chatwindow.h"
#include "ui/mainwindow.h"
#include "ui/settingspage.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMetaMethod>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

namespace {

// Shared with the fixture, so every wait here allows the same time as the fixture's own waits.
constexpr int kTimeoutMs = AppGraphFixture::TimeoutMs;
const QString bobName = QStringLiteral("bobtest");
const QString carolName = QStringLiteral("carol");

// Fills size bytes with a fixed pattern. For example, byte 1 is 13, and byte 509 is (6617 + 1) &
// 0xFF, which is 218. The i/509 term moves the pattern by one every 509 bytes, so blocks 256 bytes
// apart are not all equal, as they would be with i * 13 alone.
QByteArray payload(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 13 + i / 509) & 0xFF);
    return bytes;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened returns a marker instead of empty data, so a missing file shows
    // up as a readable mismatch in QCOMPARE.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Whether anything listens to a signal; the check is protected in QObject.
struct SignalProbe : QObject
{
    static bool isConnected(const QObject* object, const QMetaMethod& signal)
    {
        // Taking the member pointer through the derived struct is allowed even though
        // isSignalConnected is protected. The pointer can then be applied to any QObject, not just
        // a SignalProbe.
        return (object->*(&SignalProbe::isSignalConnected))(signal);
    }
};

// What a conversation window showed of one transfer while it ran.
struct ProgressSeen
{
    // The label text of every visible progress row, taken at each start and progress signal for
    // the watched transfer.
    QStringList texts;
    // How many transfers the peer's window listed as in progress when transferStarted arrived.
    int rowsAtStart = 0;
};

} // namespace

// Transfers through the whole program: the graph signed on to the fake
// server, bob as a bare client with his own transfer manager, the dialogs
// answered by the script, the streams over 127.0.0.1.
class TransferRoutingTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<AppGraphFixture> app;
    // Bob's manager uses bob's client and encryption, which the fixture owns. For that reason it
    // is created after signOnPeer and destroyed before the fixture.
    std::unique_ptr<FileTransferManager> bobTransfers;
    // Owned by the fixture; it stays valid only until app is reset.
    AppGraphFixture::Peer* bob = nullptr;
    // A new folder for each test, so entryList checks see only that test's files.
    std::unique_ptr<QTemporaryDir> dir;

    QString path(const QString& name) const { return dir->filePath(name); }

    // Returns an empty string if the file cannot be created or is not written in full. Callers
    // pass the result straight on, so a failed write shows up later as a failed send.
    QString writeFile(const QString& name, const QByteArray& bytes) const
    {
        QFile file(path(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
        return file.fileName();
    }

    // Returns null when no conversation with that peer has been opened.
    ChatWindow* window(const QString& peer) const { return app->state.conversations.find(PeerKey::of(peer)); }

    // Follows the progress rows of the peer's window, after the routing
    // handled each signal.
    void watchProgress(ProgressSeen& seen, const QString& peer)
    {
        FileTransferManager* transfers = app->graph->transfers.get();
        // Records the rows only for a transfer the peer's window lists as in progress. Signals for
        // other transfers, or from before the window exists, are ignored.
        auto record = [this, &seen, peer](const QString& id) {
            ChatWindow* chat = window(peer);
            if (!chat || !chat->transfersInProgress().contains(id))
                return;
            for (QWidget* row : chat->findChildren<QWidget*>(QStringLiteral("transferProgress")))
                if (row->isVisibleTo(chat))
                    seen.texts << row->findChild<QLabel*>(QStringLiteral("transferText"))->text();
        };
        // seen is held by reference in these lambdas. It must stay alive while the manager can
        // still emit these signals. The connections are made after the routing's own, and Qt calls
        // slots in connection order, so the window has already been updated when these run.
        QObject::connect(transfers, &FileTransferManager::transferStarted, transfers,
                         [this, &seen, record, peer](const QString& id) {
                             if (ChatWindow* chat = window(peer))
                                 seen.rowsAtStart = int(chat->transfersInProgress().size());
                             record(id);
                         });
        QObject::connect(transfers, &FileTransferManager::transferProgress, transfers,
                         [record](const QString& id) { record(id); });
    }

    bool makeSecure()
    {
        // The request is made from the app's side only. Both sides are then polled until each
        // reports Secure for the other.
        app->graph->encryption->requestEncryption(bobName);
        return QTest::qWaitFor(
            [&] {
                return app->graph->encryption->state(bobName) == PeerEncryptionState::Secure
                    && bob->encryption->state(app->screenName) == PeerEncryptionState::Secure;
            },
            kTimeoutMs);
    }

private slots:
    void init()
    {
        QSettings().clear();
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        app = std::make_unique<AppGraphFixture>();
        // The address offered to the peer is set to loopback before start, so bob connects to the
        // sender over 127.0.0.1.
        app->graph->transfers->setAnnounceAddress(QStringLiteral("127.0.0.1"));
        app->start();
        QVERIFY(app->signIn());
        OscarClient* client = app->graph->oscarClient.get();
        // Handshakes reach the encryption manager through the conversation
        // routing; where it does not take them yet, the test hands them on.
        if (!SignalProbe::isConnected(client, QMetaMethod::fromSignal(&OscarClient::messageReceived))) {
            EncryptionManager* encryption = app->graph->encryption.get();
            QObject::connect(client, &OscarClient::messageReceived, encryption,
                             [encryption](const QString& from, const QString& text) {
                                 QString plain;
                                 bool decrypted = false;
                                 // The decrypted text and the flag are thrown away here. The call
                                 // is made only for what processIncoming does with the incoming
                                 // message.
                                 encryption->processIncoming(from, text, plain, decrypted);
                             });
        }

        bob = app->signOnPeer(bobName);
        QVERIFY(bob);
        EncryptionManager* bobEncryption = bob->encryption.get();
        // Bob has no routing of his own, so his messages are always passed straight to his
        // encryption manager.
        QObject::connect(bob->client.get(), &OscarClient::messageReceived, bobEncryption,
                         [bobEncryption](const QString& from, const QString& text) {
                             QString plain;
                             bool decrypted = false;
                             bobEncryption->processIncoming(from, text, plain, decrypted);
                         });
        bobTransfers = std::make_unique<FileTransferManager>(bob->client.get(), bobEncryption);
        bobTransfers->setAnnounceAddress(QStringLiteral("127.0.0.1"));
    }

    void cleanup()
    {
        // Reset in the opposite order of creation: bob's manager before the fixture that owns his
        // client, and the folder last, after anything that might still write to it.
        bobTransfers.reset();
        app.reset();
        dir.reset();
    }

    void acceptedOfferIsSavedAndListedOnlyInPeerWindow_data()
    {
        QTest::addColumn<bool>("secure");
        QTest::addColumn<QString>("label");
        // The label is the wording expected both in the offer question and in the shared-file
        // entry, for a plain and a secure transfer.
        QTest::newRow("plain") << false << QStringLiteral("OCFT1 plaintext");
        QTest::newRow("secure") << true << QStringLiteral("OCFT2 encrypted");
    }

    void acceptedOfferIsSavedAndListedOnlyInPeerWindow()
    {
        QFETCH(bool, secure);
        QFETCH(QString, label);
        if (secure)
            QVERIFY(makeSecure());
        // Another conversation is open: it must not hear of bob's file.
        ChatWindow* carol = openConversation(*app->graph, app->state, carolName);
        QVERIFY(carol);

        // That is 3145745 bytes, or 3.0000162 MiB, which the question is expected to show as "3.0
        // MB". The extra 17 bytes keep the size from being a whole number of blocks.
        const QByteArray bytes = payload(3 * 1024 * 1024 + 17);
        const QString offeredName = QStringLiteral("holiday photos.tar");
        const QString source = writeFile(offeredName, bytes);
        const QString saved = path(QStringLiteral("received.tar"));
        // Two answers are queued in order: yes to "Incoming file", then the save path for the file
        // dialog.
        app->dialogs->answerConfirm(true);
        app->dialogs->answerFile(saved);
        ProgressSeen seen;
        watchProgress(seen, bobName);
        QSignalSpy finished(app->graph->transfers.get(), &FileTransferManager::transferFinished);
        QVERIFY(bobTransfers->sendFile(app->screenName, source));

        // Waits on the receiving side's finished signal, since the app is the one saving the file
        // here.
        QVERIFY(finished.wait(kTimeoutMs));
        QCOMPARE(readFile(saved), bytes);

        QCOMPARE(app->dialogs->titles(), QStringList({QStringLiteral("Incoming file"), QStringLiteral("Save file")}));
        const QString question = app->dialogs->questions.at(0).text;
        QVERIFY2(question.startsWith(QStringLiteral("%1 wants to send %2 (3.0 MB)").arg(bobName, offeredName)),
                 qPrintable(question));
        QVERIFY2(question.contains(QStringLiteral("\n%1\n\nAccept?").arg(label)), qPrintable(question));
        // The save dialog suggests the offered name run through safeTransferFileName, not the raw
        // name, which contains a space.
        QCOMPARE(app->dialogs->questions.at(1).initial, safeTransferFileName(offeredName));

        ChatWindow* chat = window(bobName);
        QVERIFY(chat);
        // Entries read as "path • label". For a received file, the path is where it was saved.
        QCOMPARE(chat->sharedFiles(), QStringList(QStringLiteral("%1 • %2").arg(saved, label)));
        QVERIFY(carol->sharedFiles().isEmpty());
        QCOMPARE(chat->findChild<QLabel*>(QStringLiteral("sendStatus"))->text(),
                 QStringLiteral("File transfer complete"));

        // A bar from the start, with name, amounts and rate, gone at the end.
        QCOMPARE(seen.rowsAtStart, 1);
        QVERIFY(!seen.texts.isEmpty());
        // The first text must show the name, then 0 bytes of the total, and end in a rate per
        // second. This means a bar appears before any data has moved.
        QVERIFY2(seen.texts.first().startsWith(QStringLiteral("%1 — 0 bytes of 3.0 MB — ").arg(offeredName)),
                 qPrintable(seen.texts.first()));
        QVERIFY(seen.texts.first().endsWith(QStringLiteral("/s")));
        QVERIFY(chat->transfersInProgress().isEmpty());
        const QWidget* area = chat->findChild<QWidget*>(QStringLiteral("transferArea"));
        QVERIFY(area && area->isHidden());
    }

    void sentFileIsListedWithItsSecurity()
    {
        ChatWindow* chat = openConversation(*app->graph, app->state, bobName);
        const QByteArray bytes = payload(200 * 1024);
        const QString source = writeFile(QStringLiteral("notes.txt"), bytes);
        QList<FileTransferOfferInfo> offers;
        connect(bobTransfers.get(), &FileTransferManager::incomingOffer, this,
                [&](const FileTransferOfferInfo& offer) { offers << offer; });
        QSignalSpy finished(app->graph->transfers.get(), &FileTransferManager::transferFinished);

        // The queued path answers the "Send file" open dialog that sendFileRequested brings up.
        app->dialogs->answerFile(source);
        emit chat->sendFileRequested(bobName);
        QCOMPARE(app->dialogs->questions.last().kind, QStringLiteral("open"));
        QCOMPARE(app->dialogs->questions.last().title, QStringLiteral("Send file"));
        QCOMPARE(chat->findChild<QLabel*>(QStringLiteral("sendStatus"))->text(),
                 QStringLiteral("Sending file transfer: notes.txt"));
        // The status line and the progress entry are set synchronously, before bob has even seen
        // the offer.
        QCOMPARE(chat->transfersInProgress().size(), 1);

        QTRY_COMPARE_WITH_TIMEOUT(offers.size(), 1, kTimeoutMs);
        const QString saved = path(QStringLiteral("bob-notes.txt"));
        QVERIFY(bobTransfers->acceptOffer(offers.first(), saved));
        QVERIFY(finished.wait(kTimeoutMs));
        // Polled because finished is the sender's signal, and bob may still be writing his copy
        // when it arrives.
        QTRY_COMPARE_WITH_TIMEOUT(readFile(saved), bytes, kTimeoutMs);
        // A sent file is listed under its source path, with the plaintext label because no secure
        // session was set up.
        QCOMPARE(chat->sharedFiles(), QStringList(QStringLiteral("%1 • OCFT1 plaintext").arg(source)));
        QVERIFY(chat->transfersInProgress().isEmpty());

        // A file that cannot be read starts nothing.
        app->dialogs->answerFile(path(QStringLiteral("missing.bin")));
        emit chat->sendFileRequested(bobName);
        QCOMPARE(chat->findChild<QLabel*>(QStringLiteral("sendStatus"))->text(),
                 QStringLiteral("Could not start file transfer"));
    }

    // Files dropped on the conversation go out as a chosen file does; a
    // folder among them is named and skipped.
    void droppedFilesAreSent()
    {
        ChatWindow* chat = openConversation(*app->graph, app->state, bobName);
        const QByteArray bytes = payload(64 * 1024);
        const QString source = writeFile(QStringLiteral("dropped.txt"), bytes);
        const QString folder = path(QStringLiteral("a folder"));
        QVERIFY(QDir().mkpath(folder));
        QList<FileTransferOfferInfo> offers;
        connect(bobTransfers.get(), &FileTransferManager::incomingOffer, this,
                [&](const FileTransferOfferInfo& offer) { offers << offer; });
        QSignalSpy finished(app->graph->transfers.get(), &FileTransferManager::transferFinished);

        QMimeData data;
        // A folder, a real file and a web address: only the file should be sent. The folder is
        // reported, and the web address is passed over.
        data.setUrls({QUrl::fromLocalFile(folder), QUrl::fromLocalFile(source),
                      QUrl(QStringLiteral("https://example.org/not-a-file"))});
        const QPointF centre = QRectF(chat->rect()).center();
        const qsizetype asked = app->dialogs->questions.size();
        // The drag enter must be accepted before the drop is delivered. sendEvent handles each
        // event synchronously.
        QDragEnterEvent enter(centre.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(chat, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(centre, Qt::CopyAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(chat, &drop);
        QVERIFY(drop.isAccepted());
        // No question count grew: a dropped file is sent without the open dialog.
        QCOMPARE(app->dialogs->questions.size(), asked);
        QCOMPARE(chat->transfersInProgress().size(), 1);
        QCOMPARE(chat->findChild<QLabel*>(QStringLiteral("sendStatus"))->text(),
                 QStringLiteral("Only files can be sent, not a folder"));

        QTRY_COMPARE_WITH_TIMEOUT(offers.size(), 1, kTimeoutMs);
        QCOMPARE(offers.first().fileName, QStringLiteral("dropped.txt"));
        const QString saved = path(QStringLiteral("bob-dropped.txt"));
        QVERIFY(bobTransfers->acceptOffer(offers.first(), saved));
        QVERIFY(finished.wait(kTimeoutMs));
        QTRY_COMPARE_WITH_TIMEOUT(readFile(saved), bytes, kTimeoutMs);

        // Nothing local among the dragged addresses: the drop is not taken.
        QMimeData web;
        // With no local file among the addresses, the drag is refused at the enter stage.
        web.setUrls({QUrl(QStringLiteral("https://example.org/x"))});
        QDragEnterEvent webEnter(centre.toPoint(), Qt::CopyAction, &web, Qt::LeftButton, {});
        QCoreApplication::sendEvent(chat, &webEnter);
        QVERIFY(!webEnter.isAccepted());
    }

    void refusedOfferIsDeclined_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QStringList>("titles");
        // The first row answers no, so only the offer is asked. The second answers yes but queues
        // no save path, so the save question is the one that ends the transfer.
        QTest::newRow("answered no") << false << QStringList{QStringLiteral("Incoming file")};
        QTest::newRow("save dialog cancelled")
            << true << QStringList{QStringLiteral("Incoming file"), QStringLiteral("Save file")};
    }

    void refusedOfferIsDeclined()
    {
        QFETCH(bool, accept);
        QFETCH(QStringList, titles);
        const QString source = writeFile(QStringLiteral("unwanted.bin"), payload(1000));
        app->dialogs->answerConfirm(accept);
        QSignalSpy cancelled(bobTransfers.get(), &FileTransferManager::transferCancelled);
        QSignalSpy started(app->graph->transfers.get(), &FileTransferManager::transferStarted);
        QVERIFY(bobTransfers->sendFile(app->screenName, source));

        // The refusal reaches bob as a cancellation. On the app's side no transfer starts, no
        // window opens, and only the source file exists in the folder.
        QVERIFY(cancelled.wait(kTimeoutMs));
        QCOMPARE(app->dialogs->titles(), titles);
        QVERIFY(started.isEmpty());
        QVERIFY(!window(bobName));
        QCOMPARE(QDir(dir->path()).entryList(QDir::Files), QStringList(QStringLiteral("unwanted.bin")));
    }

    // A peer gets one question on screen at a time: its offers while the
    // first is open are declined without asking; another peer is still
    // asked, and once the question is answered the peer may ask again.
    void offersWhileAQuestionIsOpenAreDeclinedUnasked()
    {
        AppGraphFixture::Peer* carol = app->signOnPeer(carolName);
        QVERIFY(carol);
        FileTransferManager carolTransfers(carol->client.get(), carol->encryption.get());
        carolTransfers.setAnnounceAddress(QStringLiteral("127.0.0.1"));
        const QString first = writeFile(QStringLiteral("first.bin"), payload(1000));
        const QString more = writeFile(QStringLiteral("more.bin"), payload(1000));
        QSignalSpy bobCancelled(bobTransfers.get(), &FileTransferManager::transferCancelled);
        QSignalSpy carolCancelled(&carolTransfers, &FileTransferManager::transferCancelled);
        QSignalSpy offered(app->graph->transfers.get(), &FileTransferManager::incomingOffer);

        bool asking = false;
        // Runs while a question is on screen. The asking flag limits the nested offers to the
        // first "Incoming file" question, so the questions raised inside do not start the loop
        // again.
        app->dialogs->whileAsking = [&](const ScriptedDialogs::Question& question) {
            if (asking || question.title != QLatin1String("Incoming file"))
                return;
            asking = true;
            // Bob's first question is open: three more from him, one from Carol.
            for (int i = 0; i < 3; ++i) {
                // Apart: offers of one client in the same few milliseconds
                // may share a cookie.
                QTest::qWait(200);
                QVERIFY(bobTransfers->sendFile(app->screenName, more));
                // Each extra offer from bob is declined without a question, so bob's cancellations
                // rise by one every time.
                QTRY_COMPARE_WITH_TIMEOUT(bobCancelled.size(), i + 1, kTimeoutMs);
            }
            QVERIFY(carolTransfers.sendFile(app->screenName, more));
            QTRY_COMPARE_WITH_TIMEOUT(carolCancelled.size(), 1, kTimeoutMs);
            // 1 + 3 + 1 = 5: each offer, asked or not, reached the app's incomingOffer.
            QCOMPARE(offered.size(), 5);
        };
        QVERIFY(bobTransfers->sendFile(app->screenName, first));
        QTRY_VERIFY_WITH_TIMEOUT(asking, kTimeoutMs);
        // Every question declined: Bob's first and Carol's one were asked, no more.
        QTRY_COMPARE_WITH_TIMEOUT(bobCancelled.size(), 4, kTimeoutMs);
        QCOMPARE(app->dialogs->count(QStringLiteral("confirm")), 2);
        const QStringList asked{app->dialogs->questions.at(0).text, app->dialogs->questions.at(1).text};
        QVERIFY2(asked.at(0).startsWith(QStringLiteral("%1 wants to send first.bin").arg(bobName)), qPrintable(asked.at(0)));
        QVERIFY2(asked.at(1).startsWith(QStringLiteral("%1 wants to send more.bin").arg(carolName)), qPrintable(asked.at(1)));
        // Once both questions are answered, none is recorded as still open for any peer.
        QVERIFY(app->state.openQuestions.isEmpty());

        // Answered, the question is closed: Bob may ask again.
        QTest::qWait(200);
        QVERIFY(bobTransfers->sendFile(app->screenName, more));
        QTRY_COMPARE_WITH_TIMEOUT(bobCancelled.size(), 5, kTimeoutMs);
        // A third confirm shows bob was asked again once his question had closed. Its declined
        // answer is the fifth cancellation above.
        QCOMPARE(app->dialogs->count(QStringLiteral("confirm")), 3);
        // Only the two source files exist: no declined offer wrote anything into the folder.
        QCOMPARE(QDir(dir->path()).entryList(QDir::Files), QStringList({QStringLiteral("first.bin"), QStringLiteral("more.bin")}));
    }

    void failureShowsItsTextAndClearsProgress()
    {
        // The 300 ms limit makes the send fail, because bob's manager never accepts the offer.
        app->graph->transfers->setListenTimeout(300);
        ChatWindow* chat = openConversation(*app->graph, app->state, bobName);
        const QString source = writeFile(QStringLiteral("late.bin"), payload(1000));
        QSignalSpy failed(app->graph->transfers.get(), &FileTransferManager::transferFailed);
        app->dialogs->answerFile(source);
        emit chat->sendFileRequested(bobName);
        QCOMPARE(chat->transfersInProgress().size(), 1);

        QVERIFY(failed.wait(kTimeoutMs));
        const ScriptedDialogs::Question warning = app->dialogs->questions.last();
        QCOMPARE(warning.kind, QStringLiteral("warning"));
        QCOMPARE(warning.title, QStringLiteral("File transfer failed"));
        // The warning shown is the text carried as the second argument of transferFailed, and it
        // must not be empty.
        QCOMPARE(warning.text, failed.first().at(1).toString());
        QVERIFY(!warning.text.isEmpty());
        QVERIFY(chat->transfersInProgress().isEmpty());
        QVERIFY(chat->sharedFiles().isEmpty());
    }

    void cancelButtonAndSignOutEndTransfers()
    {
        ChatWindow* chat = openConversation(*app->graph, app->state, bobName);
        // Bob has not accepted yet: his client hears the cancellation.
        QSignalSpy bobCancelled(bob->client.get(), &OscarClient::fileTransferCancelled);
        QList<FileTransferOfferInfo> offers;
        connect(bobTransfers.get(), &FileTransferManager::incomingOffer, this,
                [&](const FileTransferOfferInfo& offer) { offers << offer; });

        app->dialogs->answerFile(writeFile(QStringLiteral("first.bin"), payload(1000)));
        emit chat->sendFileRequested(bobName);
        QCOMPARE(chat->transfersInProgress().size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(offers.size(), 1, kTimeoutMs);
        auto* cancel = chat->findChild<QPushButton*>(QStringLiteral("transferCancel"));
        QVERIFY(cancel);
        QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
        cancel->click();
        QVERIFY(chat->transfersInProgress().isEmpty());
        QVERIFY(bobCancelled.wait(kTimeoutMs));

        app->dialogs->answerFile(writeFile(QStringLiteral("second.bin"), payload(1000)));
        emit chat->sendFileRequested(bobName);
        // Reads the id of the transfer just started. value(0) gives an empty string if none
        // started, and the isActive check below then fails.
        const QString id = chat->transfersInProgress().value(0);
        QVERIFY(app->graph->transfers->isActive(id));
        emit app->graph->mainWindow->settingsPage->logoutRequested();
        // Signing out ends the transfer synchronously and clears the window's list, with no wait
        // needed.
        QVERIFY(!app->graph->transfers->isActive(id));
        QVERIFY(chat->transfersInProgress().isEmpty());
    }
};

ORVEL_TEST_MAIN(TransferRoutingTest)
#include "tst_transferrouting.moc"
