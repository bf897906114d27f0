/*
 * Exercises the update check from end to end: the checker reads its base address from settings,
 * fetches a JSON manifest from a local HTTP server, and reports through the settings page's status
 * label, a scripted confirm dialog and a recorded list of opened URLs. Each test sets the server's
 * reply and settings first, then builds and starts a fresh app graph. It then drives a check,
 * either by clicking the button or by letting the automatic timer fire, and inspects the label,
 * the dialog log and the request count. init and cleanup give every test its own settings, server
 * and graph, so no row sees another's state.
 */
#include "app/routing.h"
#include "storage/updatechecker.h"
#include "support/appgraphfixture.h"
#include "support/localhttpserver.h"
#include "support/testenvironment.h"
#include "ui/mainwindow.h"
#include "ui/settingspage.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// One shared wait limit, so every QTRY wait and the fixture give up after the same time.
constexpr int kTimeoutMs = AppGraphFixture::TimeoutMs;
const QString manifestPath = QStringLiteral("/software/Windows/windows_update.json");
const QString downloadPage = QStringLiteral("https://downloads.orveldora.org/0.13.6/");

// Builds the manifest body the checker parses, a JSON object with "version" and "url" keys, so
// rows only vary those two values.
QByteArray manifest(const QString& version, const QString& url)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("version"), version}, {QStringLiteral("url"), url}}).toJson();
}

} // namespace

// The update check through the whole program: the checker of the graph
// pointed at a local HTTP server through the settings, the settings page's
// button pressed, the question answered by the script. Nothing is fetched
// from the download page: it is only handed to the (recorded) browser.
class UpdateRoutingTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<LocalHttpServer> server;
    std::unique_ptr<AppGraphFixture> app;

    // Reaches the settings page through the graph's main window; valid only after build() has
    // created app.
    SettingsPage* settingsPage() const { return app->graph->mainWindow->settingsPage; }
    // Reads the visible status text, the main observable result of a check.
    QString updateStatus() const
    {
        auto* label = settingsPage()->findChild<QLabel*>(QStringLiteral("updateStatus"));
        // A missing label yields a marker string, so comparisons fail with a readable value
        // instead of dereferencing null.
        return label ? label->text() : QStringLiteral("<missing>");
    }

    // Clicks by visible text rather than object name. If no button matches, nothing is clicked and
    // the status checks that follow fail.
    void pressCheck()
    {
        for (QPushButton* button : settingsPage()->findChildren<QPushButton*>())
            if (button->text() == QStringLiteral("Check for Updates"))
                button->click();
    }

    // A graph whose checker asks the local server; started with the
    // automatic check after delayMs (negative: none).
    void build(int delayMs)
    {
        // A new fixture each call, so the checker is built after the test has written its
        // settings.
        app = std::make_unique<AppGraphFixture>();
        // The delay is assigned before start(), the call that starts the graph; build(-1) is used
        // where only manual checks should hit the server.
        app->graph->automaticUpdateCheckDelayMs = delayMs;
        app->start();
    }

private slots:
    void init()
    {
        // Wipes values a previous test left behind, such as a stored base address or the
        // automatic-check switch.
        QSettings().clear();
        server = std::make_unique<LocalHttpServer>();
        QVERIFY(server->isListening());
        // By default every checker asks the local server; tests that probe address validation
        // overwrite this key before build().
        QSettings().setValue(UpdateChecker::baseUrlKey(), server->url(QStringLiteral("/")).toString());
    }

    void cleanup()
    {
        // The graph is destroyed before the server it may still be talking to.
        app.reset();
        server.reset();
    }

    void checkerFollowsTheStoredBaseAddressOnlyWhenSafe_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("used");
        QTest::newRow("https") << QStringLiteral("https://mirror.example.net/updates/") << true;
        QTest::newRow("http on loopback") << QStringLiteral("http://127.0.0.1:8080/") << true;
        QTest::newRow("http elsewhere") << QStringLiteral("http://mirror.example.net/") << false;
        QTest::newRow("file") << QStringLiteral("file:///tmp/") << false;
        QTest::newRow("garbage") << QStringLiteral("not a url") << false;
    }

    void checkerFollowsTheStoredBaseAddressOnlyWhenSafe()
    {
        QFETCH(QString, stored);
        QFETCH(bool, used);
        QSettings().setValue(UpdateChecker::baseUrlKey(), stored);
        build(-1);
        const QUrl url = app->graph->updateChecker->manifestUrl();
        // A used address shows as the prefix of the manifest URL; a refused one must not.
        QCOMPARE(url.toString().startsWith(stored), used);
        // The manifest path is appended to whichever base wins.
        QVERIFY(url.toString().endsWith(QStringLiteral("software/Windows/windows_update.json")));
        // Even when the stored value is refused, the resulting address is still https or loopback.
        QCOMPARE(url.scheme() == QStringLiteral("https") || url.host() == QStringLiteral("127.0.0.1"), true);
    }

    void manualCheckShowsItsResult_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("answerYes");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("question"); // empty: none asked
        QTest::addColumn<QString>("opened");   // empty: nothing opened

        // The question text is shared by the rows that expect a confirm dialog.
        const QString asked = QStringLiteral("Version 0.13.6 is available. Open download page?");
        // 0.13.5 is reported as up to date while 0.13.6 counts as newer, which fixes where the
        // running version sits for all these rows.
        QTest::newRow("up to date") << 200 << manifest(QStringLiteral("0.13.5"), downloadPage) << true
                                    << QStringLiteral("Up to date") << QString() << QString();
        QTest::newRow("available, opened") << 200 << manifest(QStringLiteral("0.13.6"), downloadPage) << true
                                           << QStringLiteral("Update available: 0.13.6") << asked << downloadPage;
        QTest::newRow("available, declined") << 200 << manifest(QStringLiteral("0.13.6"), downloadPage) << false
                                             << QStringLiteral("Update available: 0.13.6") << asked << QString();
        // Only an HTTPS page is offered: a plain one could be swapped on the way.
        QTest::newRow("available over http") << 200
                                             << manifest(QStringLiteral("0.13.6"), QStringLiteral("http://downloads.orveldora.org/"))
                                             << true << QStringLiteral("Update available: 0.13.6") << QString() << QString();
        // The expected text drops '<', '>', ' ' and '=' from the version, so "0.13.6<img src=x>"
        // is shown as "0.13.6imgsrcx" in both label and question; answering no keeps anything from
        // being opened.
        QTest::newRow("markup in the version") << 200
                                               << manifest(QStringLiteral("0.13.6<img src=x>"), downloadPage) << false
                                               << QStringLiteral("Update available: 0.13.6imgsrcx")
                                               << QStringLiteral("Version 0.13.6imgsrcx is available. Open download page?")
                                               << QString();
        // A non-JSON body gives an exact failure message.
        QTest::newRow("not json") << 200 << QByteArray("<html>") << true
                                  << QStringLiteral("Update check failed: The update manifest is not valid JSON.")
                                  << QString() << QString();
        // For an HTTP error only the prefix is fixed; the reason after it comes from the network
        // layer and is checked only for being present.
        QTest::newRow("http error") << 404 << QByteArray("missing") << true
                                    << QStringLiteral("Update check failed: ") << QString() << QString();
    }

    void manualCheckShowsItsResult()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, answerYes);
        QFETCH(QString, shown);
        QFETCH(QString, question);
        QFETCH(QString, opened);
        // The reply is registered before the graph exists, so the first request already gets it.
        server->setReply(manifestPath, {status, body});
        build(-1);
        // The answer is scripted before the click, because the confirm dialog opens during the
        // check.
        app->dialogs->answerConfirm(answerYes);
        // Counting starts here; with build(-1) there is no automatic request to count.
        QSignalSpy requested(server.get(), &LocalHttpServer::requested);

        pressCheck();
        // The label changes synchronously on the click, before any reply is processed by the event
        // loop.
        QCOMPARE(updateStatus(), QStringLiteral("Checking…"));
        QTRY_VERIFY_WITH_TIMEOUT(updateStatus() != QStringLiteral("Checking…"), kTimeoutMs);
        // Exactly one manifest request per press; a retry or duplicate click would show here.
        QCOMPARE(requested.count(), 1);
        // QVERIFY2 prints the actual status when the prefix does not match.
        QVERIFY2(updateStatus().startsWith(shown), qPrintable(updateStatus()));
        // Non-200 rows must show something after the prefix, so an empty reason fails.
        if (status != 200)
            QVERIFY(updateStatus().size() > shown.size());

        QCOMPARE(app->dialogs->count(QStringLiteral("confirm")), question.isEmpty() ? 0 : 1);
        // No row, failures included, may raise a warning or information box; results go only to
        // the label and the confirm question.
        QCOMPARE(app->dialogs->count(QStringLiteral("warning")) + app->dialogs->count(QStringLiteral("information")), 0);
        if (!question.isEmpty()) {
            // The title is compared only when a question was expected, so first() never runs on an
            // empty list.
            QCOMPARE(app->dialogs->questions.first().title, QStringLiteral("Orvel Dora Update"));
            QCOMPARE(app->dialogs->questions.first().text, question);
        }
        // The URL is opened only when a question was answered yes and the page is https.
        QCOMPARE(app->dialogs->openedUrls.size(), opened.isEmpty() ? 0 : 1);
        if (!opened.isEmpty())
            QCOMPARE(app->dialogs->openedUrls.first(), QUrl(opened));
    }

    // A while after start-up the program checks by itself and speaks only
    // when there is something new.
    void automaticCheckReportsOnlyAnAvailableUpdate_data()
    {
        // Rows for the automatic check: newer version, same or older version, and a server error.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("available");
        QTest::newRow("available") << 200 << manifest(QStringLiteral("0.14.0"), downloadPage) << true;
        QTest::newRow("up to date") << 200 << manifest(QStringLiteral("0.13.5"), downloadPage) << false;
        QTest::newRow("failure") << 500 << QByteArray("broken") << false;
    }

    void automaticCheckReportsOnlyAnAvailableUpdate()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, available);
        // The reply is set before build() because the automatic check can fire once the event loop
        // runs.
        server->setReply(manifestPath, {status, body});
        // Created before build() so the automatic request cannot be missed.
        QSignalSpy requested(server.get(), &LocalHttpServer::requested);
        // A 50 ms delay; the timer cannot fire before the event loop turns inside QTRY below, so
        // the spies and scripted answer set up next are in place first.
        build(50);
        UpdateChecker* checker = app->graph->updateChecker.get();
        QSignalSpy results(checker, &UpdateChecker::upToDate);
        QSignalSpy found(checker, &UpdateChecker::updateAvailable);
        QSignalSpy failed(checker, &UpdateChecker::checkFailed);
        app->dialogs->answerConfirm(true);

        // Waits for exactly one outcome signal of any kind, proving the check ran once and
        // settled.
        QTRY_COMPARE_WITH_TIMEOUT(results.count() + found.count() + failed.count(), 1, kTimeoutMs);
        QCOMPARE(requested.count(), 1);
        if (available) {
            QCOMPARE(updateStatus(), QStringLiteral("Update available: 0.14.0"));
            QCOMPARE(app->dialogs->count(QStringLiteral("confirm")), 1);
            QCOMPARE(app->dialogs->questions.first().text,
                     QStringLiteral("Version 0.14.0 is available. Open download page?"));
            QCOMPARE(app->dialogs->openedUrls, QList<QUrl>{QUrl(downloadPage)});
        } else {
            // Without an update the automatic check leaves the label untouched and asks nothing,
            // even on failure.
            QCOMPARE(updateStatus(), QStringLiteral("Not checked"));
            QVERIFY(app->dialogs->questions.isEmpty());
        }
    }

    // Turning off the automatic setting stops the timed check but not the manual button.
    void automaticCheckHonoursThePreference()
    {
        server->setReply(manifestPath, {200, manifest(QStringLiteral("0.14.0"), downloadPage)});
        // Written before build() so the graph sees it when it starts.
        QSettings().setValue(QStringLiteral("updates/automatic"), false);
        QSignalSpy requested(server.get(), &LocalHttpServer::requested);
        // A zero delay would fire almost at once if the setting were ignored.
        build(0);
        // Long past the delay, and a manual check still works.
        QTest::qWait(300);
        // No request after 300 ms, well past the zero delay.
        QCOMPARE(requested.count(), 0);
        QVERIFY(app->dialogs->questions.isEmpty());
        pressCheck();
        QTRY_COMPARE_WITH_TIMEOUT(updateStatus(), QStringLiteral("Update available: 0.14.0"), kTimeoutMs);
    }
};

ORVEL_TEST_MAIN(UpdateRoutingTest)

#include "tst_updaterouting.moc"
