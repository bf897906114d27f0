/*
 * Checks that AppIdentity::apply() sets the organisation, application name and version that
 * QSettings and QStandardPaths build on. It also checks that both then point inside the test
 * environment.
 */
#include "app/appidentity.h"
#include "support/testenvironment.h"

#include <QSettings>
#include <QStandardPaths>

class TestAppIdentity : public QObject
{
    Q_OBJECT
private slots:
    void setsIdentityUsedBySettingsAndPaths()
    {
        // The test main already applied it; start from nothing to see apply() work.
        QCoreApplication::setOrganizationName(QString());
        QCoreApplication::setApplicationName(QString());
        QCoreApplication::setApplicationVersion(QString());
        AppIdentity::apply();
        QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("Orvel Dora"));
        QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Orvel Dora"));
        QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral("0.13.5"));
        QVERIFY(!QCoreApplication::organizationDomain().isEmpty());
        // The test never writes to the real user's files.
        const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        // section(..., 0, -2) drops the last path segment, so "/tmp/run/home" gives "/tmp/run";
        // the data folder must lie under the test home's parent.
        QVERIFY2(data.startsWith(TestEnvironment::home().section(QLatin1Char('/'), 0, -2)), qPrintable(data));
        QSettings settings;
        QVERIFY2(settings.fileName().startsWith(TestEnvironment::home().section(QLatin1Char('/'), 0, -2)),
                 qPrintable(settings.fileName()));
    }
};

ORVEL_TEST_MAIN(TestAppIdentity)
#include "tst_appidentity.moc"
