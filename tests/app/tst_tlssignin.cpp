/*
 * Tests the TLS part of signing in, running the whole program against the fake server. They cover
 * the security label in the login window, the buddy list and the settings page. They cover asking
 * about and pinning a self-signed certificate, and refusing a certificate that differs from its
 * pin. They also check that each certificate or redirect failure shows its own message and asks
 * nothing. The helpers restart the fake server with a certificate and fill the login form the way
 * a user would. Settings are cleared before each test, so the pins and the TLS choice start empty.
 */
#include "oscar/certificatepins.h"
#include "oscar/oscarclient.h"
#include "oscar/settingskeys.h"
#include "support/appgraphfixture.h"
#include "support/testcertificates.h"
#include "support/testenvironment.h"
#include "ui/buddylistwindow.h"
#include "ui/certificatedialog.h"
#include "ui/connectionsecurity.h"
#include "ui/loginwindow.h"
#include "ui/mainwindow.h"
#include "ui/settingspage.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSslSocket>
#include <QTest>

namespace {
const QString Loopback = QStringLiteral("127.0.0.1");

// The fake server listening again, with TLS and this certificate.
void serveTls(AppGraphFixture& app, const TestCertificate& served)
{
    // The certificate has to be set before listen, because listen starts the server that will
    // present it.
    app.server.setTlsCertificate(served.certificate, served.key);
    if (!app.server.listen())
        qFatal("fake server: %s", qPrintable(app.server.errorString()));
}

// Ticks "Use TLS" in the login window for the fake server, as the user would.
void tickUseTls(AppGraphFixture& app, bool on = true)
{
    LoginWindow* login = app.graph->loginWindow.get();
    // The widgets are found by object name, so renaming "host", "port" or "useTls" in the login
    // window breaks these lookups.
    login->findChild<QLineEdit*>(QStringLiteral("host"))->setText(Loopback);
    login->findChild<QLineEdit*>(QStringLiteral("port"))->setText(QString::number(app.server.loginPort()));
    login->findChild<QCheckBox*>(QStringLiteral("useTls"))->setChecked(on);
}

QLabel* label(QWidget* window, const char* name)
{
    // findChild searches the whole widget tree under the window. It returns null if no QLabel has
    // that name, which is why some tests check the result before using it.
    return window->findChild<QLabel*>(QLatin1String(name));
}

QStringList pinnedEndpoints()
{
    // Returns the endpoint strings of every stored pin, in the order storedPins gives them.
    return ConnectionSecurity::storedPins().endpoints();
}

} // namespace

class TlsSignInTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Every test here needs a TLS backend, so the whole case is skipped rather than failing
        // where Qt has none.
        if (!QSslSocket::supportsSsl())
            QSKIP("Qt has no TLS backend here");
    }

    // Runs before each test. Pins, the TLS choice and login details kept by one test would
    // otherwise change the next one.
    void init() { QSettings().clear(); }

    // Without TLS the login window and the buddy list say so, with the why
    // in their tool tips; ticking "Use TLS" makes the login window say that
    // TLS will be used, as no connection exists yet.
    void plainConnectionSaysNotEncrypted()
    {
        AppGraphFixture app;
        app.start();
        LoginWindow* login = app.graph->loginWindow.get();
        QLabel* shown = label(login, "connectionSecurity");
        QVERIFY(shown);
        QCOMPARE(shown->text(), QStringLiteral("Connection not encrypted"));
        QVERIFY(shown->toolTip().contains(QLatin1String("in clear")));

        tickUseTls(app);
        QCOMPARE(shown->text(), QStringLiteral("TLS will be used"));
        // usesTls follows the tick box at once for the loopback endpoint, before any sign-in
        // happens, and goes back to false when the box is cleared.
        QVERIFY(ConnectionSecurity::usesTls(Loopback, app.server.loginPort()));
        tickUseTls(app, false);
        QCOMPARE(shown->text(), QStringLiteral("Connection not encrypted"));
        QVERIFY(!ConnectionSecurity::usesTls(Loopback, app.server.loginPort()));

        QVERIFY(app.signIn());
        QVERIFY(!app.graph->oscarClient->isEncrypted());
        BuddyListWindow* buddies = app.graph->mainWindow->buddyListPage;
        QLabel* indicator = label(buddies, "connectionSecurity");
        QVERIFY(indicator);
        QCOMPARE(indicator->text(), QStringLiteral("Connection not encrypted"));
        // The buddy list tool tip must be exactly the text ConnectionSecurity gives for an
        // unencrypted connection, not just contain a phrase.
        QCOMPARE(indicator->toolTip(), ConnectionSecurity::toolTip(false));
        QCOMPARE(label(app.graph->mainWindow->settingsPage, "connectionSecurity")->text(),
                 QStringLiteral("Connection not encrypted"));
    }

    // The login window says the connection is encrypted only while an
    // encrypted connection exists: before the sign-in it says TLS will be
    // used, and says so again once the session is over.
    void loginWindowSaysEncryptedOnlyWhileItIs()
    {
        const TestCertificate authority = TestCertificates::authority(QStringLiteral("Orvel Test Authority"));
        AppGraphFixture app;
        serveTls(app, TestCertificates::issuedBy(authority, Loopback));
        // Adding the test authority lets the issued certificate pass verification, so this sign-in
        // asks no certificate question.
        app.graph->oscarClient->setExtraCertificateAuthorities({authority.certificate});
        app.start();
        tickUseTls(app);
        LoginWindow* login = app.graph->loginWindow.get();
        QLabel* shown = label(login, "connectionSecurity");
        QCOMPARE(shown->text(), QStringLiteral("TLS will be used"));
        QVERIFY(!shown->toolTip().contains(QLatin1String("is protected")));

        // At every step of the sign-in, the word matches the connection.
        OscarClient* client = app.graph->oscarClient.get();
        QStringList mismatches;
        QStringList words;
        // The label is the context object, so the lambda is dropped if the label is destroyed. At
        // each stage it records a mismatch when the label's wording and isEncrypted disagree. It
        // also collects each distinct text in the order it first appears.
        QObject::connect(client, &OscarClient::stageChanged, shown, [&](const QString& stage) {
            const bool saysEncrypted = shown->text() == QLatin1String("Connection encrypted (TLS)");
            if (saysEncrypted != client->isEncrypted())
                mismatches << stage;
            if (!words.contains(shown->text()))
                words << shown->text();
        });
        QVERIFY(app.signIn());
        QVERIFY(client->isEncrypted());
        QCOMPARE(shown->text(), QStringLiteral("Connection encrypted (TLS)"));
        QCOMPARE(shown->toolTip(), ConnectionSecurity::toolTip(true));
        QCOMPARE(mismatches, QStringList());
        // Exactly two wordings appear over the whole sign-in, in this order. No other text shows
        // up between them.
        QCOMPARE(words, QStringList({QStringLiteral("TLS will be used"), QStringLiteral("Connection encrypted (TLS)")}));

        emit app.graph->mainWindow->settingsPage->logoutRequested();
        QTRY_VERIFY(login->isVisible());
        // Logging out is asynchronous, so both the window and the label are polled until they
        // change back.
        QTRY_COMPARE_WITH_TIMEOUT(shown->text(), QStringLiteral("TLS will be used"), AppGraphFixture::TimeoutMs);
        QVERIFY(!client->isEncrypted());
    }

    // First use of a self-signed server: the fingerprint is shown for each
    // endpoint (login, then BOS); accepting pins it and signs in. Later a
    // different certificate is refused with a warning and nothing to accept;
    // once the user removes the old pin in the settings, the new one is
    // asked about again.
    void selfSignedCertificateIsAskedPinnedAndHeld()
    {
        AppGraphFixture app;
        const TestCertificate own = TestCertificates::selfSigned(Loopback);
        serveTls(app, own);
        app.start();
        tickUseTls(app);

        QStringList shownFingerprints;
        QStringList shownEndpoints;
        // Every CertificateDialog is accepted, and its fingerprint label and endpoint are
        // recorded. Any other dialog is rejected. Two answers are queued because the login
        // endpoint and then the BOS endpoint each ask once.
        auto acceptShown = [&](QDialog* dialog) {
            auto* asked = qobject_cast<CertificateDialog*>(dialog);
            if (!asked)
                return int(QDialog::Rejected);
            shownFingerprints.append(asked->findChild<QLabel*>(QStringLiteral("fingerprint"))->text());
            shownEndpoints.append(CertificatePins::endpoint(asked->host(), asked->port()));
            return int(QDialog::Accepted);
        };
        app.dialogs->answerExec(acceptShown);
        app.dialogs->answerExec(acceptShown);
        QVERIFY(app.signIn());
        QTRY_VERIFY_WITH_TIMEOUT(app.graph->mainWindow->isVisible(), AppGraphFixture::TimeoutMs);
        const QString fingerprint = CertificatePins::fingerprint(own.certificate);
        // The fake server shows the same certificate on both ports, so both questions show the
        // same fingerprint.
        QCOMPARE(shownFingerprints, QStringList({fingerprint, fingerprint}));
        const QStringList endpoints = {CertificatePins::endpoint(Loopback, app.server.loginPort()),
                                       CertificatePins::endpoint(Loopback, app.server.bosPort())};
        QCOMPARE(shownEndpoints, endpoints);
        QStringList sorted = endpoints;
        sorted.sort();
        // The stored pins come back sorted, not in the order they were asked, so the list is
        // compared with a sorted copy.
        QCOMPARE(pinnedEndpoints(), sorted);
        QVERIFY(app.graph->oscarClient->isEncrypted());
        QCOMPARE(label(app.graph->mainWindow->buddyListPage, "connectionSecurity")->text(),
                 QStringLiteral("Connection encrypted (TLS)"));
        SettingsPage* settings = app.graph->mainWindow->settingsPage;
        // The settings page shows one remove button for each pin: here one for the login port and
        // one for the BOS port.
        QCOMPARE(settings->findChildren<QPushButton*>(QStringLiteral("removePin")).size(), 2);

        // The server now shows another certificate.
        emit settings->logoutRequested();
        QTRY_VERIFY(app.graph->loginWindow->isVisible());
        const TestCertificate replaced = TestCertificates::selfSigned(Loopback);
        // Both old pins are still stored, so the new certificate clashes with the login pin as
        // soon as the connection is made.
        app.server.setTlsCertificate(replaced.certificate, replaced.key);
        QLabel* error = label(app.graph->loginWindow.get(), "error");
        app.requestSignIn(app.screenName, app.password);
        QTRY_VERIFY_WITH_TIMEOUT(!error->isHidden(), AppGraphFixture::TimeoutMs);
        QCOMPARE(error->text(),
                 OscarClient::tlsFailureText(TlsFailure::PinChanged, Loopback, app.server.loginPort(), {}));
        QTRY_COMPARE(app.dialogs->count(QStringLiteral("warning")), 1);
        QCOMPARE(app.dialogs->titles().constLast(), QStringLiteral("Server certificate changed"));
        // The exec count stays at the two earlier certificate questions. A changed certificate is
        // refused with a warning, and the user is given nothing to accept.
        QCOMPARE(app.dialogs->count(QStringLiteral("exec")), 2);
        QCOMPARE(pinnedEndpoints(), sorted);
        QVERIFY(!app.state.signInPending);
        // A refused certificate must leave no sign-in waiting and no reconnect scheduled.
        // Otherwise the program would try again on its own.
        QVERIFY(!app.graph->oscarClient->isReconnectPending());

        // Removing the pin in the settings lets the new certificate be asked about.
        QPushButton* remove = nullptr;
        // Each button's parent row carries its endpoint as a property. The button is picked by
        // that property, so the removed pin is surely the login one.
        for (QPushButton* button : settings->findChildren<QPushButton*>(QStringLiteral("removePin"))) {
            if (button->parentWidget()->property("endpoint").toString() == endpoints.at(0))
                remove = button;
        }
        QVERIFY(remove);
        remove->click();
        // Removing the pin updates the store at once; the button list is redrawn later and so is
        // polled.
        QCOMPARE(pinnedEndpoints(), QStringList{endpoints.at(1)});
        QTRY_COMPARE(settings->findChildren<QPushButton*>(QStringLiteral("removePin")).size(), 1);
        app.dialogs->answerExec([](QDialog*) { return int(QDialog::Rejected); });
        // The error from the refused attempt is cleared and hidden, so the text checked below can
        // only come from the new attempt.
        error->clear();
        error->hide();
        app.requestSignIn(app.screenName, app.password);
        // A third exec is the new certificate being asked about for the login endpoint, whose pin
        // was removed. The answer queued just above rejects it.
        QTRY_COMPARE_WITH_TIMEOUT(app.dialogs->count(QStringLiteral("exec")), 3, AppGraphFixture::TimeoutMs);
        // Declining the question ends in the Untrusted message, not PinChanged, because no pin is
        // left to compare against.
        QCOMPARE(error->text(),
                 OscarClient::tlsFailureText(TlsFailure::Untrusted, Loopback, app.server.loginPort(), {}));
        // Declined: nothing pinned, nothing signs in.
        QTest::qWait(300);
        QCOMPARE(pinnedEndpoints(), QStringList{endpoints.at(1)});
        QVERIFY(!app.graph->oscarClient->isSigningOn());
        QVERIFY(!app.graph->mainWindow->isVisible());
    }

    // Certificates an authority signed but that are wrong for the server,
    // and a redirect in clear: each has its own message in the login window
    // and nothing is asked.
    void refusalsShowTheirOwnMessage_data()
    {
        QTest::addColumn<QString>("served");
        QTest::addColumn<int>("failure");
        // The wrong-host row is issued for a name other than the loopback address the client
        // connects to.
        QTest::newRow("wrong host") << "wrong.example.org" << int(TlsFailure::WrongHost);
        QTest::newRow("expired") << "expired" << int(TlsFailure::Expired);
        QTest::newRow("plain redirect") << "downgrade" << int(TlsFailure::Downgrade);
    }

    void refusalsShowTheirOwnMessage()
    {
        QFETCH(QString, served);
        QFETCH(int, failure);
        const TestCertificate authority = TestCertificates::authority(QStringLiteral("Orvel Test Authority"));
        TestCertificate certificate;
        if (served == QLatin1String("expired"))
            certificate = TestCertificates::issuedBy(authority, Loopback, -60, 30);
        else if (served == QLatin1String("downgrade"))
            certificate = TestCertificates::issuedBy(authority, Loopback);
        else
            certificate = TestCertificates::issuedBy(authority, served);
        AppGraphFixture app;
        serveTls(app, certificate);
        app.server.setTlsDowngrade(served == QLatin1String("downgrade"));
        app.graph->oscarClient->setExtraCertificateAuthorities({authority.certificate});
        app.start();
        tickUseTls(app);
        QLabel* error = label(app.graph->loginWindow.get(), "error");
        app.requestSignIn(app.screenName, app.password);
        QTRY_VERIFY_WITH_TIMEOUT(!error->isHidden(), AppGraphFixture::TimeoutMs);
        // A downgrade is reported against the BOS port the redirect points to, while the
        // certificate failures are reported against the login port.
        const quint16 port = TlsFailure(failure) == TlsFailure::Downgrade ? app.server.bosPort() : app.server.loginPort();
        QCOMPARE(error->text(), OscarClient::tlsFailureText(TlsFailure(failure), Loopback, port, {}));
        QVERIFY(!app.state.signInPending);
        // Waits so that a late dialog or a retry would have time to show up before the counts are
        // taken.
        QTest::qWait(300);
        QCOMPARE(app.dialogs->count(QStringLiteral("exec")), 0);
        QCOMPARE(app.dialogs->count(QStringLiteral("warning")), 0);
        QVERIFY(!app.graph->oscarClient->isSigningOn());
        QVERIFY(!app.graph->oscarClient->isReconnectPending());
        // No session exists on the server for the user, so the refusal happened before any sign-in
        // finished.
        QVERIFY(!app.server.session(app.screenName));
    }
};

ORVEL_TEST_MAIN(TlsSignInTest)
#include "tst_tlssignin.moc"
