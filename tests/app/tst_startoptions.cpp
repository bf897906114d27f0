/*
 * Checks how the start-up options are read from the command line, and when the program decides to
 * start its local test server. Each `_data` function fills a table, and QtTest runs the test of
 * the same name once for each row. The command-line test compares every field of the parsed result
 * with its row. It also checks the quick help-or-version test against the same arguments. The
 * server tests write login settings before asking for the decision, and run a start with no server
 * program present.
 */
#include "app/localtestserver.h"
#include "app/startoptions.h"
#include "support/testenvironment.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTest>

// The command line and the first-run decision to start the local server.
class StartOptionsTest : public QObject
{
    Q_OBJECT

private slots:
    void parsesCommandLine_data()
    {
        // Columns: the arguments after the program name, then the expected splash, exitNow,
        // exitCode, and a piece of text the output must contain. An empty text skips the output
        // check. Help and version exit with 0, while an unknown option or a stray argument exits
        // with 2.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("splash");
        QTest::addColumn<bool>("exitNow");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("outputContains");
        QTest::newRow("nothing") << QStringList{} << true << false << 0 << QString();
        QTest::newRow("no splash") << QStringList{"--no-splash"} << false << false << 0 << QString();
        QTest::newRow("help") << QStringList{"--help"} << true << true << 0 << "--no-splash";
        QTest::newRow("short help") << QStringList{"-h"} << true << true << 0 << "--version";
        QTest::newRow("version") << QStringList{"--version"} << true << true << 0 << "Orvel Dora 0.13.5";
        QTest::newRow("unknown option") << QStringList{"--frobnicate"} << true << true << 2 << "frobnicate";
        QTest::newRow("stray argument") << QStringList{"file.txt"} << true << true << 2 << "file.txt";
    }

    void parsesCommandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, splash);
        QFETCH(bool, exitNow);
        QFETCH(int, exitCode);
        QFETCH(QString, outputContains);
        // The program name is put first because parse takes a whole argument list, including
        // argument zero, as main receives it.
        const StartOptions options = StartOptions::parse(QStringList{"orvel-dora"} + arguments);
        QCOMPARE(options.splash, splash);
        QCOMPARE(options.exitNow, exitNow);
        QCOMPARE(options.exitCode, exitCode);
        // Output counts as an error exactly when the exit code is not zero: the unknown-option and
        // stray-argument rows have code 2 and so expect an error.
        QCOMPARE(options.outputIsError, exitCode != 0);
        if (!outputContains.isEmpty())
            QVERIFY2(options.output.contains(outputContains), qPrintable(options.output));
        // The quick check must say yes only when parse would stop with code 0. For example, "help"
        // has exitNow true and code 0, so it gives true. "unknown option" has exitNow true but
        // code 2, so it gives false. "nothing" has exitNow false, so it gives false.
        QCOMPARE(StartOptions::asksHelpOrVersion(QStringList{"orvel-dora"} + arguments),
                 exitNow && exitCode == 0);
    }

    void startsLocalServerOnlyForTheDefaultLocalLogin_data()
    {
        QTest::addColumn<QVariant>("host");
        QTest::addColumn<QVariant>("port");
        QTest::addColumn<bool>("local");
        QTest::newRow("fresh settings") << QVariant() << QVariant() << true;
        QTest::newRow("host left blank") << QVariant(QString()) << QVariant(5190) << true;
        QTest::newRow("another host") << QVariant("oscar.example.net") << QVariant(5190) << false;
        QTest::newRow("another port") << QVariant("127.0.0.1") << QVariant(5191) << false;
    }

    void startsLocalServerOnlyForTheDefaultLocalLogin()
    {
        QFETCH(QVariant, host);
        QFETCH(QVariant, port);
        QFETCH(bool, local);
        QSettings settings;
        // Clearing first keeps keys from an earlier row out of this one. The sync below writes the
        // values out before usesDefaultLocalServer reads them.
        settings.clear();
        if (host.isValid())
            settings.setValue(QStringLiteral("server/host"), host);
        if (port.isValid())
            settings.setValue(QStringLiteral("server/port"), port);
        settings.sync();
        QCOMPARE(LocalTestServer::usesDefaultLocalServer(), local);
    }

    void settlesAtOnceWithoutTheServerProgram()
    {
        // Tests run from their own folder, where no server program lies.
        QVERIFY(LocalTestServer::serverProgram().isEmpty());
        LocalTestServer server;
        QSignalSpy settled(&server, &LocalTestServer::settled);
        // With no program to start, settled is emitted during startIfNeeded itself, so the spy
        // already holds one call without waiting. Its single argument is false.
        server.startIfNeeded();
        QCOMPARE(settled.count(), 1);
        QCOMPARE(settled.first().first().toBool(), false);
        QVERIFY(server.isSettled());
        QVERIFY(!server.isRunning());
    }
};

ORVEL_TEST_MAIN(StartOptionsTest)
#include "tst_startoptions.moc"
