/*
 * Drives LoginWindow through its child widgets, found by object name, and checks what it leaves
 * behind: the signInRequested arguments, QSettings values and SecretStore keys. One SecretStore is
 * created in initTestCase, after the session bus address has been pointed at a path that does not
 * exist, and every window shares it. init clears the settings and blanks the cached password of
 * each account and host the tests use, so no test inherits a password. Windows built in an inner
 * block stand for a session that ends, and a second window built on the same store stands for the
 * next start.
 */
#include "storage/secretstore.h"
#include "support/testenvironment.h"
#include "ui/loginwindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QToolButton>

// The secret store is unreachable in this program (no session bus), so every
// password write fails the way it does on a desktop without a keyring.
class TestLoginWindow : public QObject
{
    Q_OBJECT

    static QLineEdit* field(LoginWindow& w, const char* name) { return w.findChild<QLineEdit*>(QLatin1String(name)); }
    static QCheckBox* box(LoginWindow& w, const char* name) { return w.findChild<QCheckBox*>(QLatin1String(name)); }
    static QPushButton* signIn(LoginWindow& w) { return w.findChild<QPushButton*>(QStringLiteral("signIn")); }
    static QLabel* serverLine(LoginWindow& w)
    {
        // Two labels share the object name smallMuted. The first holds the full "Server:
        // host:port" line and the last holds the short form, which fallsBackForHostAndPort
        // compares against mid(8) of the full line.
        return w.findChildren<QLabel*>(QStringLiteral("smallMuted")).first();
    }
    static QLabel* serverShort(LoginWindow& w)
    {
        return w.findChildren<QLabel*>(QStringLiteral("smallMuted")).last();
    }
    static QLabel* errorLine(LoginWindow& w) { return w.findChild<QLabel*>(QStringLiteral("error")); }

    // Signs in through the window and returns the signal's arguments.
    static QVariantList signInWith(LoginWindow& w, const QString& name, const QString& password, bool remember)
    {
        // The spy is created just before the click so that only this sign-in is counted. An empty
        // list comes back when the signal did not fire exactly once, and callers then see a size
        // of 0.
        field(w, "screenName")->setText(name);
        field(w, "password")->setText(password);
        box(w, "remember")->setChecked(remember);
        QSignalSpy spy(&w, &LoginWindow::signInRequested);
        signIn(w)->click();
        return spy.size() == 1 ? spy.first() : QVariantList();
    }

    // One store outlives every window: a store destroyed while a keychain job
    // is still running can be called back after it is gone.
    SecretStore* secrets = nullptr;

private slots:
    void initTestCase()
    {
        // The bus address is set before the store is built, so every keychain job the store starts
        // fails, as the class comment describes.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvel-dora-test/bus");
        secrets = new SecretStore(this);
    }

    void init()
    {
        // Clearing the application's settings makes each test start as a first run. The blanked
        // cache entries cover every account and host pair used below.
        QSettings().clear();
        // Nothing remembered from an earlier test.
        for (const QString& account : {QStringLiteral("bob"), QStringLiteral("carolann")})
            for (const QString& host : {LoginWindow::defaultLoginHost(), QStringLiteral("oscar.test"),
                                        QStringLiteral("first.test"), QStringLiteral("second.test"),
                                        QStringLiteral("third.test"), QStringLiteral("elsewhere.test")})
                secrets->cacheOnly(SecretStore::loginPasswordKey(account, host), QString());
    }

    void cleanup()
    {
        QTest::qWait(100); // let the failing keychain jobs answer
    }

    void enablesSignInOnlyWithNameAndPassword_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("enabled");
        // Rows trace how each field is judged. The name is trimmed before the check, so "   "
        // counts as empty. The password is not trimmed, so "   " counts as a password and the
        // button is enabled.
        QTest::newRow("both empty") << "" << "" << false;
        QTest::newRow("name of spaces") << "   " << "secret" << false;
        QTest::newRow("no password") << "bob" << "" << false;
        QTest::newRow("password of spaces") << "bob" << "   " << true;
        QTest::newRow("complete") << " bob " << "x" << true;
    }
    void enablesSignInOnlyWithNameAndPassword()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(bool, enabled);
        LoginWindow w(secrets);
        field(w, "screenName")->setText(name);
        field(w, "password")->setText(password);
        QCOMPARE(signIn(w)->isEnabled(), enabled);
    }

    void fallsBackForHostAndPort_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("signalHost");
        QTest::addColumn<int>("signalPort");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("storedPort");
        const QString def = LoginWindow::defaultLoginHost();
        // Empty fields fall back to defaultLoginHost and 5190 in the signal, and the line shows
        // the default host with 5190. Ports 0 and 70000 are shown as typed but signal 5190, and
        // 65535 is the largest passed through. storedPort shows that settings keep the typed value
        // (0 and 70000), and an empty field reads back as 0.
        QTest::newRow("empty fields") << "" << "" << def << 5190 << "Server: " + def + ":5190" << 0;
        QTest::newRow("trimmed host") << "  oscar.test  " << "6000" << "oscar.test" << 6000 << "Server: oscar.test:6000" << 6000;
        QTest::newRow("port zero") << "h" << "0" << "h" << 5190 << "Server: h:0" << 0;
        QTest::newRow("port too large") << "h" << "70000" << "h" << 5190 << "Server: h:70000" << 70000;
        QTest::newRow("highest port") << "h" << "65535" << "h" << 65535 << "Server: h:65535" << 65535;
    }
    void fallsBackForHostAndPort()
    {
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(QString, signalHost);
        QFETCH(int, signalPort);
        QFETCH(QString, line);
        QFETCH(int, storedPort);
        LoginWindow w(secrets);
        field(w, "host")->setText(host);
        field(w, "port")->setText(port);
        QCOMPARE(serverLine(w)->text(), line);
        // mid(8) drops the eight characters of "Server: ", which leaves the short label's text.
        QCOMPARE(serverShort(w)->text(), line.mid(8));
        // " Bob " arrives trimmed, but " pw " keeps its spaces. The fifth argument matches the
        // false passed as the remember flag.
        const QVariantList args = signInWith(w, QStringLiteral(" Bob "), QStringLiteral(" pw "), false);
        QCOMPARE(args.size(), 5);
        QCOMPARE(args.at(0).toString(), QStringLiteral("Bob"));
        QCOMPARE(args.at(1).toString(), QStringLiteral(" pw "));
        QCOMPARE(args.at(2).toString(), signalHost);
        QCOMPARE(args.at(3).value<quint16>(), quint16(signalPort));
        QCOMPARE(args.at(4).toBool(), false);
        QCOMPARE(QSettings().value(QStringLiteral("server/port")).toInt(), storedPort);
        // Settings keep the trimmed host as typed, so an empty field stores an empty host rather
        // than the default.
        QCOMPARE(QSettings().value(QStringLiteral("server/host")).toString(), host.trimmed());
    }

    void nextStartShowsStoredServerAndFallsBackAgain()
    {
        {
            // The first session signs in with both server fields empty. The next window shows the
            // empty host, shows port "0" read back from settings, and still signs in with the
            // default host and 5190.
            LoginWindow w(secrets);
            field(w, "host")->setText(QString());
            field(w, "port")->setText(QString());
            signInWith(w, QStringLiteral("bob"), QStringLiteral("pw"), false);
        }
        LoginWindow next(secrets);
        QCOMPARE(field(next, "host")->text(), QString());
        QCOMPARE(field(next, "port")->text(), QStringLiteral("0"));
        QCOMPARE(serverLine(next)->text(), QStringLiteral("Server: %1:0").arg(LoginWindow::defaultLoginHost()));
        const QVariantList args = signInWith(next, QStringLiteral("bob"), QStringLiteral("pw"), false);
        QCOMPARE(args.at(2).toString(), LoginWindow::defaultLoginHost());
        QCOMPARE(args.at(3).value<quint16>(), quint16(5190));
    }

    void couplesRememberAndAutoLogin()
    {
        LoginWindow w(secrets);
        QCheckBox* remember = box(w, "remember");
        QCheckBox* autoLogin = box(w, "autoLogin");
        QVERIFY(!remember->isChecked());
        // The two boxes are coupled both ways. Checking auto-login checks remember, and unchecking
        // remember clears auto-login. Each change reaches QSettings immediately.
        autoLogin->setChecked(true);
        QVERIFY(remember->isChecked());
        // Written at once, before any sign-in.
        QCOMPARE(QSettings().value(QStringLiteral("login/autoLogin")).toBool(), true);
        remember->setChecked(false);
        QVERIFY(!autoLogin->isChecked());
        QCOMPARE(QSettings().value(QStringLiteral("login/autoLogin")).toBool(), false);
    }

    void remembersScreenNameButNeverStoresPasswordsInSettings()
    {
        {
            LoginWindow w(secrets);
            box(w, "autoLogin")->setChecked(true);
            field(w, "host")->setText(QStringLiteral("oscar.test"));
            // Remember is on but the keyring is unreachable. Settings get the trimmed name, an
            // account list entry and a host under the lowercase account key "bob", but no
            // password. The error comes from the failed keyring write, which can take a while,
            // hence the ten second wait.
            signInWith(w, QStringLiteral(" Bob "), QStringLiteral("hunter2"), true);
            // Without a keyring the user is told the password was not kept.
            QLabel* error = errorLine(w);
            QVERIFY(error);
            QTRY_VERIFY_WITH_TIMEOUT(error->isVisibleTo(&w), 10000);
            QVERIFY(error->text().contains(QStringLiteral("could not be saved")));
        }
        QSettings settings;
        // sync flushes the settings to disk before the raw file is searched for the password text.
        settings.sync();
        QCOMPARE(settings.value(QStringLiteral("login/screenName")).toString(), QStringLiteral("Bob"));
        QCOMPARE(settings.value(QStringLiteral("accounts/names")).toStringList(), QStringList{QStringLiteral("Bob")});
        QCOMPARE(settings.value(QStringLiteral("accounts/bob/host")).toString(), QStringLiteral("oscar.test"));
        QVERIFY(!settings.contains(QStringLiteral("login/password")));
        QVERIFY(!settings.contains(QStringLiteral("accounts/bob/password")));
        QFile file(settings.fileName());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains("hunter2"));

        // The same run still knows the password; the screen name comes back anyway.
        LoginWindow next(secrets);
        QCOMPARE(field(next, "screenName")->text(), QStringLiteral("Bob"));
        // The keyring write failed, so the password can only come from the shared store's
        // in-memory cache.
        QCOMPARE(field(next, "password")->text(), QStringLiteral("hunter2"));
        QVERIFY(box(next, "remember")->isChecked());
        QVERIFY(box(next, "autoLogin")->isChecked());
    }

    void forgetsNameAndPasswordButKeepsServerWhenNotRemembered()
    {
        {
            LoginWindow w(secrets);
            // The second sign-in has remember off. It drops the screen name and password on the
            // next start, but the port typed just before it is kept, and so is the account saved
            // by the first sign-in.
            signInWith(w, QStringLiteral("Bob"), QStringLiteral("pw"), true);
            field(w, "port")->setText(QStringLiteral("5191"));
            signInWith(w, QStringLiteral("Bob"), QStringLiteral("pw"), false);
        }
        LoginWindow next(secrets);
        QCOMPARE(field(next, "screenName")->text(), QString());
        QCOMPARE(field(next, "password")->text(), QString());
        QCOMPARE(field(next, "port")->text(), QStringLiteral("5191"));
        QVERIFY(!QSettings().contains(QStringLiteral("login/screenName")));
        // The saved account stays.
        QCOMPARE(QSettings().value(QStringLiteral("accounts/names")).toStringList(), QStringList{QStringLiteral("Bob")});
    }

    void signOutForgetsOnlyAPasswordNotRemembered_data()
    {
        QTest::addColumn<bool>("remember");
        QTest::newRow("remembered") << true;
        QTest::newRow("not remembered") << false;
    }

    // After a sign-out the window is there for whoever sits down next.
    void signOutForgetsOnlyAPasswordNotRemembered()
    {
        QFETCH(bool, remember);
        LoginWindow w(secrets);
        signInWith(w, QStringLiteral("Bob"), QStringLiteral("hunter2"), remember);
        // Only a password that was not remembered is cleared. The screen name stays in both rows.
        w.forgetUnsavedPassword();
        QCOMPARE(field(w, "password")->text(), remember ? QStringLiteral("hunter2") : QString());
        QCOMPARE(field(w, "screenName")->text(), QStringLiteral("Bob"));
    }

    void offersSavedAccounts()
    {
        {
            LoginWindow w(secrets);
            field(w, "host")->setText(QStringLiteral("first.test"));
            // "Bob" and "bob" map to the same account key "bob". The second sign-in therefore
            // replaces the stored screen name, host and password, while the list keeps its single
            // entry "Bob". "Carol Ann" signs in without remember and adds no account.
            signInWith(w, QStringLiteral("Bob"), QStringLiteral("pw1"), true);
            field(w, "host")->setText(QStringLiteral("second.test"));
            signInWith(w, QStringLiteral("bob"), QStringLiteral("pw2"), true);
            field(w, "host")->setText(QStringLiteral("third.test"));
            field(w, "port")->setText(QStringLiteral("5200"));
            signInWith(w, QStringLiteral("Carol Ann"), QStringLiteral("pw3"), false);
        }
        QCOMPARE(QSettings().value(QStringLiteral("accounts/names")).toStringList(), QStringList{QStringLiteral("Bob")});
        QCOMPARE(QSettings().value(QStringLiteral("accounts/bob/screenName")).toString(), QStringLiteral("bob"));

        LoginWindow w(secrets);
        auto* chooser = w.findChild<QComboBox*>(QStringLiteral("savedAccounts"));
        QVERIFY(chooser->isVisibleTo(&w));
        // Index 0 is a heading that counts the saved accounts and index 1 is the account. Picking
        // it overwrites what was typed: the password from the store, host second.test, and port
        // 5190 rather than the 5200 typed for the unremembered third sign-in.
        QCOMPARE(chooser->count(), 2);
        QCOMPARE(chooser->itemText(0), QStringLiteral("Saved accounts (1)"));
        QCOMPARE(chooser->currentIndex(), 0);
        field(w, "screenName")->setText(QStringLiteral("typed"));
        chooser->setCurrentIndex(1);
        QCOMPARE(field(w, "screenName")->text(), QStringLiteral("bob"));
        QCOMPARE(field(w, "password")->text(), QStringLiteral("pw2"));
        QCOMPARE(field(w, "host")->text(), QStringLiteral("second.test"));
        QCOMPARE(field(w, "port")->text(), QStringLiteral("5190"));
        QVERIFY(box(w, "remember")->isChecked());
        // The heading changes nothing.
        field(w, "screenName")->setText(QStringLiteral("typed"));
        chooser->setCurrentIndex(0);
        QCOMPARE(field(w, "screenName")->text(), QStringLiteral("typed"));
    }

    // A remembered password belongs to its account on its server: pointed
    // at another server (by hand, or by the settings), the window offers no
    // password and signing in waits for the user to type one.
    void storedPasswordStaysWithItsServer()
    {
        {
            LoginWindow w(secrets);
            field(w, "host")->setText(QStringLiteral("first.test"));
            signInWith(w, QStringLiteral("Bob"), QStringLiteral("pw1"), true);
        }
        LoginWindow w(secrets);
        QLineEdit* password = field(w, "password");
        QCOMPARE(password->text(), QStringLiteral("pw1"));
        QVERIFY(signIn(w)->isEnabled());

        // Moving to another host blanks the stored password and disables the button. Calling
        // requestSignIn directly still emits nothing, so the guard is not just the button state.
        field(w, "host")->setText(QStringLiteral("second.test"));
        QCOMPARE(password->text(), QString());
        QVERIFY(!signIn(w)->isEnabled());
        QSignalSpy requested(&w, &LoginWindow::signInRequested);
        w.requestSignIn();
        QCOMPARE(requested.size(), 0);
        // Back on its own server (host names compare without case), and the
        // port does not matter.
        field(w, "host")->setText(QStringLiteral(" First.TEST "));
        QCOMPARE(password->text(), QStringLiteral("pw1"));
        field(w, "port")->setText(QStringLiteral("5191"));
        QCOMPARE(password->text(), QStringLiteral("pw1"));
        // Another account on the same server has a password of its own.
        field(w, "screenName")->setText(QStringLiteral("Carol Ann"));
        QCOMPARE(password->text(), QString());
        field(w, "screenName")->setText(QStringLiteral("bob"));
        QCOMPARE(password->text(), QStringLiteral("pw1"));

        // What the user types stays theirs wherever they point the account.
        password->clear();
        // keyClicks sends key events, so the text arrives as a user's typing would, unlike the
        // setText calls above.
        QTest::keyClicks(password, QStringLiteral("typed"));
        field(w, "host")->setText(QStringLiteral("second.test"));
        QCOMPARE(password->text(), QStringLiteral("typed"));
        const QVariantList args = signInWith(w, QStringLiteral("bob"), QStringLiteral("typed"), false);
        // value() is used rather than at(), so an empty list gives an empty QVariant and a failed
        // comparison instead of an out-of-range access.
        QCOMPARE(args.value(2).toString(), QStringLiteral("second.test"));
        QCOMPARE(args.value(1).toString(), QStringLiteral("typed"));
    }

    void storedPasswordNotOfferedWhereSettingsNowPoint_data()
    {
        QTest::addColumn<bool>("viaChooser");
        QTest::newRow("last sign-in") << false;
        QTest::newRow("saved account") << true;
    }

    void storedPasswordNotOfferedWhereSettingsNowPoint()
    {
        QFETCH(bool, viaChooser);
        {
            LoginWindow w(secrets);
            field(w, "host")->setText(QStringLiteral("first.test"));
            signInWith(w, QStringLiteral("Bob"), QStringLiteral("pw1"), true);
        }
        // A changed setting (or one an imported backup brought) names another server.
        QSettings().setValue(QStringLiteral("server/host"), QStringLiteral("elsewhere.test"));
        QSettings().setValue(QStringLiteral("accounts/bob/host"), QStringLiteral("elsewhere.test"));
        LoginWindow w(secrets);
        // Whether the window starts from the last sign-in or the account is picked in the chooser,
        // the host comes from the edited settings. No password is stored for that host, so none is
        // offered.
        if (viaChooser)
            w.findChild<QComboBox*>(QStringLiteral("savedAccounts"))->setCurrentIndex(1);
        QCOMPARE(field(w, "screenName")->text(), QStringLiteral("Bob"));
        QCOMPARE(field(w, "host")->text(), QStringLiteral("elsewhere.test"));
        QCOMPARE(field(w, "password")->text(), QString());
        QVERIFY(!signIn(w)->isEnabled());
        // The key is built from "bob" even though the field shows "Bob", so keys do not depend on
        // how the name is capitalised.
        QCOMPARE(w.storedPasswordKey(), SecretStore::loginPasswordKey(QStringLiteral("bob"), QStringLiteral("elsewhere.test")));
    }

    void hidesChooserWithoutSavedAccounts()
    {
        LoginWindow w(secrets);
        QVERIFY(!w.findChild<QComboBox*>(QStringLiteral("savedAccounts"))->isVisibleTo(&w));
    }

    void turnsIntoCancelWhileBusy()
    {
        LoginWindow w(secrets);
        field(w, "screenName")->setText(QStringLiteral("bob"));
        field(w, "password")->setText(QStringLiteral("pw"));
        // While busy, the button reads Cancel and stays enabled, the inputs and the server toggle
        // are disabled, and a click still emits signInRequested. Once busy ends, the button again
        // needs a password to be enabled.
        w.setBusy(true);
        QCOMPARE(signIn(w)->text(), QStringLiteral("Cancel"));
        QVERIFY(signIn(w)->isEnabled());
        QVERIFY(!field(w, "screenName")->isEnabled());
        QVERIFY(!field(w, "port")->isEnabled());
        QVERIFY(!box(w, "remember")->isEnabled());
        QVERIFY(!w.findChild<QToolButton*>(QStringLiteral("serverButton"))->isEnabled());
        QSignalSpy spy(&w, &LoginWindow::signInRequested);
        signIn(w)->click();
        QCOMPARE(spy.size(), 1);
        w.setBusy(false);
        QCOMPARE(signIn(w)->text(), QStringLiteral("↪   Sign In"));
        QVERIFY(field(w, "screenName")->isEnabled());
        field(w, "password")->clear();
        QVERIFY(!signIn(w)->isEnabled());
    }

    void signsInWithReturnOnlyFromPassword()
    {
        LoginWindow w(secrets);
        QSignalSpy spy(&w, &LoginWindow::signInRequested);
        field(w, "screenName")->setText(QStringLiteral("bob"));
        // Return in the password field emits only while sign-in is enabled. Return in the screen
        // name field emits nothing, even with both fields filled.
        QTest::keyClick(field(w, "password"), Qt::Key_Return);
        QCOMPARE(spy.size(), 0); // not enabled yet
        field(w, "password")->setText(QStringLiteral("pw"));
        QTest::keyClick(field(w, "screenName"), Qt::Key_Return);
        QCOMPARE(spy.size(), 0);
        QTest::keyClick(field(w, "password"), Qt::Key_Return);
        QCOMPARE(spy.size(), 1);
    }

    void showsAndClearsErrors()
    {
        LoginWindow w(secrets);
        auto* toggle = w.findChild<QToolButton*>(QStringLiteral("serverButton"));
        QCOMPARE(toggle->text(), QStringLiteral("▣   Server settings"));
        // The toggle changes its own text and shows serverPanel.
        toggle->click();
        QCOMPARE(toggle->text(), QStringLiteral("▣   Hide server settings"));
        QVERIFY(w.findChild<QWidget*>(QStringLiteral("serverPanel"))->isVisibleTo(&w));
        // A message made only of spaces counts as no message and leaves the error line hidden.
        w.setLoginError(QStringLiteral("   "));
        QVERIFY(!errorLine(w)->isVisibleTo(&w));
        w.setLoginError(QStringLiteral("Incorrect password"));
        QVERIFY(errorLine(w)->isVisibleTo(&w));
        QCOMPARE(errorLine(w)->text(), QStringLiteral("Incorrect password"));
        // Clearing both hides the line and empties its text, so a hidden stale message cannot
        // reappear later.
        w.clearLoginError();
        QVERIFY(!errorLine(w)->isVisibleTo(&w));
        QCOMPARE(errorLine(w)->text(), QString());
    }

    void focusesScreenNameOnNextTurn()
    {
        LoginWindow w(secrets);
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QLineEdit* screenName = field(w, "screenName");
        QLineEdit* password = field(w, "password");
        QVERIFY(screenName && password);
        screenName->setText(QStringLiteral("bob"));
        password->setFocus();
        // The focus change is deferred. Right after the call, focus is still in the password
        // field, and the QTRY wait sees it arrive with the whole name selected.
        w.focusScreenName();
        QVERIFY(!screenName->hasFocus());
        QTRY_VERIFY(screenName->hasFocus());
        QCOMPARE(screenName->selectedText(), QStringLiteral("bob"));
    }
};

ORVEL_TEST_MAIN(TestLoginWindow)
#include "tst_loginwindow.moc"
