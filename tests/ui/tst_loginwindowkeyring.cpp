/*
 * Checks that a remembered password outlives its SecretStore by going through the real keyring.
 * initTestCase skips everything unless ORVEL_PRIVATE_KEYRING is set. The first block signs in with
 * remember on and waits for secretWritten. A second store, whose cache starts empty, must then
 * fill the password field both at start-up and when the saved account is picked in the chooser.
 */
#include "storage/secretstore.h"
#include "support/testenvironment.h"
#include "ui/loginwindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>

// Remembered passwords survive a restart through the keyring. Runs only inside
// the test command's private keyring.
class TestLoginWindowKeyring : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("ORVEL_PRIVATE_KEYRING"))
            QSKIP("needs the private keyring of tools/orvel.sh test");
    }

    void restoresRememberedPasswordsFromTheKeyring()
    {
        {
            SecretStore secrets;
            QSignalSpy written(&secrets, &SecretStore::secretWritten);
            LoginWindow w(&secrets);
            w.findChild<QLineEdit*>(QStringLiteral("screenName"))->setText(QStringLiteral("Dana Lee"));
            w.findChild<QLineEdit*>(QStringLiteral("password"))->setText(QStringLiteral("s3cret pass"));
            w.findChild<QCheckBox*>(QStringLiteral("remember"))->setChecked(true);
            w.findChild<QPushButton*>(QStringLiteral("signIn"))->click();
            // The write can take up to ten seconds to be reported. Each report's second argument
            // must be true, and its third argument is printed when it is not.
            QTRY_COMPARE_WITH_TIMEOUT(written.size(), 1, 10000);
            for (const QVariantList& args : std::as_const(written))
                QVERIFY2(args.at(1).toBool(), qPrintable(args.at(2).toString()));
        }
        // A new store has nothing cached: the passwords come from the keyring.
        SecretStore fresh;
        LoginWindow w(&fresh);
        auto* password = w.findChild<QLineEdit*>(QStringLiteral("password"));
        auto* savedAccounts = w.findChild<QComboBox*>(QStringLiteral("savedAccounts"));
        QVERIFY(password && savedAccounts);
        // The password loads asynchronously from the keyring, so the field is polled rather than
        // read once.
        QTRY_COMPARE_WITH_TIMEOUT(password->text(), QStringLiteral("s3cret pass"), 10000);
        password->clear();
        // The field is cleared first, so text appearing after the chooser pick must come from a
        // second lookup.
        savedAccounts->setCurrentIndex(1);
        QTRY_COMPARE_WITH_TIMEOUT(password->text(), QStringLiteral("s3cret pass"), 10000);
        // This settings key is the account key the test expects for "Dana Lee", and the password
        // must not be stored under it.
        QVERIFY(!QSettings().contains(QStringLiteral("accounts/danalee/password")));
    }
};

ORVEL_TEST_MAIN(TestLoginWindowKeyring)
#include "tst_loginwindowkeyring.moc"
