// Builds the Debian package from the finished build, unpacks it into a
// temporary root with dpkg-deb and checks that the desktop finds the program,
// its launcher, its icons and its AppStream data there.
#include "app/appidentity.h"
#include "support/testenvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>

namespace {

// Outcome of one child process. finished is true only for a normal exit within the timeout. output
// holds stdout and stderr together, so a failing check can print both.
struct ProcessResult
{
    bool finished = false;
    int exitCode = -1;
    QString output;
};

// Waits up to timeoutMs, one minute by default. A crash, a timeout or a failure to start all leave
// finished false, so callers test finished and exitCode together rather than trusting exitCode
// alone.
ProcessResult run(const QString& program, const QStringList& arguments, int timeoutMs = 60'000)
{
    QProcess process;
    // With the channels merged, the readAll below also collects the error text, which callers pass
    // to QVERIFY2 as the failure message.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ProcessResult result;
    // waitForFinished also returns false when the program never started, for example with an empty
    // path because cpack was not found on PATH, so that case counts as not finished too.
    result.finished = process.waitForFinished(timeoutMs) && process.exitStatus() == QProcess::NormalExit;
    // A program that outlives the timeout is killed so it does not keep running after the test.
    // Whatever it had written so far is still read below.
    if (!result.finished)
        process.kill();
    result.exitCode = process.exitCode();
    result.output = QString::fromLocal8Bit(process.readAll());
    return result;
}

// The keys of the [Desktop Entry] group, as the desktop reads them.
QHash<QString, QString> desktopEntry(const QString& path)
{
    QFile file(path);
    QHash<QString, QString> keys;
    // An unreadable file gives an empty hash, which the caller reports as a missing desktop entry.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return keys;
    bool inEntry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Any other group header, such as a desktop action group, switches collection off
            // again, so only keys of [Desktop Entry] are kept.
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // equals > 0 drops lines with no '=' (index -1) and lines that start with '=' (index 0).
        // insert replaces existing values, so a key given twice keeps its last value. Localised
        // keys such as Name[de] stay separate from Name.
        if (inEntry && equals > 0 && !line.startsWith(QLatin1Char('#')))
            keys.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return keys;
}

} // namespace

// initTestCase builds and unpacks the package once. Every later slot reads m_package, m_root or
// m_appId, so each of them depends on initTestCase having passed.
class TestDebPackage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void packageNamesItselfAndItsLibraries();
    void installsBothPrograms_data();
    void installsBothPrograms();
    void installsThemeIconAtEverySize_data();
    void installsThemeIconAtEverySize();
    void desktopEntryMatchesTheRunningProgram();
    void metainfoDescribesTheDesktopEntry();
    void desktopFileValidatorAccepts();
    void appstreamValidatorAcceptsInstalledTree();

private:
    // Maps a path inside the package onto the unpacked tree, e.g. "usr/bin/orvel-dora" becomes
    // m_root + "/usr/bin/orvel-dora".
    QString root(const QString& path) const { return m_root + QLatin1Char('/') + path; }
    // Both file names come from m_appId, so they point at the files whose name the running program
    // announces.
    QString desktopFile() const { return root(QStringLiteral("usr/share/applications/%1.desktop").arg(m_appId)); }
    QString metainfoFile() const { return root(QStringLiteral("usr/share/metainfo/%1.metainfo.xml").arg(m_appId)); }

    // Owns the temporary directory, which holds both out/ and root/ and is removed when the test
    // object is destroyed.
    QTemporaryDir m_scratch;
    QString m_package;
    QString m_root;
    QString m_appId;
};

void TestDebPackage::initTestCase()
{
    QVERIFY(m_scratch.isValid());
    const QString buildDir = qEnvironmentVariable("ORVEL_TEST_BUILD_DIR");
    // The message prints the directory, which is empty when ORVEL_TEST_BUILD_DIR is not set.
    QVERIFY2(QFileInfo::exists(buildDir + QStringLiteral("/CPackConfig.cmake")), qPrintable(buildDir));
    // ORVEL_CPACK picks a specific cpack; without it, the first cpack on PATH is used.
    QString cpack = qEnvironmentVariable("ORVEL_CPACK");
    if (cpack.isEmpty())
        cpack = QStandardPaths::findExecutable(QStringLiteral("cpack"));
    const QString dpkgDeb = QStandardPaths::findExecutable(QStringLiteral("dpkg-deb"));
    // A skip in initTestCase skips every test in this class.
    if (dpkgDeb.isEmpty())
        QSKIP("dpkg-deb is not installed");

    // The package is made afresh from this build, never taken from an earlier run.
    const QString out = m_scratch.filePath(QStringLiteral("out"));
    // Packaging gets four minutes instead of run's one-minute default.
    const ProcessResult packed = run(cpack, {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
                                             buildDir + QStringLiteral("/CPackConfig.cmake"), QStringLiteral("-B"), out},
                                     240'000);
    QVERIFY2(packed.finished && packed.exitCode == 0, qPrintable(packed.output));
    const QStringList debs = QDir(out).entryList({QStringLiteral("*.deb")}, QDir::Files);
    // out is a fresh folder inside m_scratch, so it should hold exactly the one .deb this run
    // produced.
    QCOMPARE(debs.size(), 1);
    m_package = out + QLatin1Char('/') + debs.first();

    m_root = m_scratch.filePath(QStringLiteral("root"));
    // dpkg-deb -x unpacks only the file tree, without running maintainer scripts, so the files can
    // be checked in place under m_root.
    const ProcessResult extracted = run(dpkgDeb, {QStringLiteral("-x"), m_package, m_root});
    QVERIFY2(extracted.finished && extracted.exitCode == 0, qPrintable(extracted.output));

    // The running program announces the desktop entry by this name.
    QGuiApplication::setDesktopFileName(QString());
    // desktopFileName was cleared just above, so the value read on the next line was set by
    // AppIdentity::apply alone. An empty result means apply set none.
    AppIdentity::apply();
    m_appId = QGuiApplication::desktopFileName();
    QVERIFY(!m_appId.isEmpty());
}

void TestDebPackage::packageNamesItselfAndItsLibraries()
{
    // dpkg-deb -f prints only the named control fields, one "Field: value" line each.
    const ProcessResult fields = run(QStringLiteral("dpkg-deb"),
                                     {QStringLiteral("-f"), m_package, QStringLiteral("Package"),
                                      QStringLiteral("Version"), QStringLiteral("Depends")});
    QVERIFY2(fields.finished && fields.exitCode == 0, qPrintable(fields.output));
    // The trailing line feed makes the match exact: a package named "orvel-dora-testserver" would
    // not match "Package: orvel-dora\n".
    QVERIFY2(fields.output.contains(QStringLiteral("Package: orvel-dora\n")), qPrintable(fields.output));
    // The package version must equal the one the program reports at run time.
    QVERIFY2(fields.output.contains(QStringLiteral("Version: %1\n").arg(AppIdentity::applicationVersion())),
             qPrintable(fields.output));
    // Found by dpkg-shlibdeps from what the binaries link, so installing the
    // package brings the Qt libraries along.
    for (const char* library : {"libqt6core6", "libqt6gui6", "libqt6widgets6", "libqt6network6", "libgumbo1"})
        QVERIFY2(fields.output.contains(QLatin1String(library)), qPrintable(fields.output));
}

void TestDebPackage::installsBothPrograms_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("client") << QStringLiteral("orvel-dora");
    // Both binaries are expected under usr/bin.
    QTest::newRow("test server") << QStringLiteral("orvel-dora-testserver");
}

void TestDebPackage::installsBothPrograms()
{
    QFETCH(QString, program);
    const QFileInfo info(root(QStringLiteral("usr/bin/") + program));
    QVERIFY2(info.isFile(), qPrintable(info.filePath()));
    // isExecutable tests the current user only. The ExeOther check below also requires that users
    // other than the owner can run it.
    QVERIFY(info.isExecutable());
    QVERIFY(info.permissions().testFlag(QFile::ExeOther));
}

void TestDebPackage::installsThemeIconAtEverySize_data()
{
    QTest::addColumn<int>("size");
    // Row names read "16x16", "48x48" and so on, matching the hicolor folder names.
    for (int size : {16, 32, 48, 64, 128, 256})
        QTest::addRow("%dx%d", size, size) << size;
}

void TestDebPackage::installsThemeIconAtEverySize()
{
    QFETCH(int, size);
    // arg(size) fills both %1 slots, so 48 gives ".../hicolor/48x48/apps/<appId>.png".
    const QString path = root(QStringLiteral("usr/share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(m_appId));
    const QImage icon(path);
    QVERIFY2(!icon.isNull(), qPrintable(path));
    // The image's pixel size must match the folder it sits in.
    QCOMPARE(icon.size(), QSize(size, size));
    QVERIFY(icon.hasAlphaChannel());
    // Rounded corners stay transparent, the middle of the tile does not.
    QCOMPARE(qAlpha(icon.pixel(0, 0)), 0);
    // The centre pixel, e.g. (8, 8) for the 16-pixel icon, must be fully opaque.
    QCOMPARE(qAlpha(icon.pixel(size / 2, size / 2)), 255);
}

void TestDebPackage::desktopEntryMatchesTheRunningProgram()
{
    const QHash<QString, QString> entry = desktopEntry(desktopFile());
    QVERIFY2(!entry.isEmpty(), qPrintable(desktopFile()));
    QCOMPARE(entry.value(QStringLiteral("Type")), QStringLiteral("Application"));
    QCOMPARE(entry.value(QStringLiteral("Name")), AppIdentity::applicationName());

    // Keeps the first space-separated word, so "orvel-dora %U" gives "orvel-dora". The field codes
    // after it are dropped before the binary is looked up.
    const QString exec = entry.value(QStringLiteral("Exec")).section(QLatin1Char(' '), 0, 0);
    QVERIFY2(QFileInfo(root(QStringLiteral("usr/bin/") + exec)).isExecutable(), qPrintable(exec));

    const QString icon = entry.value(QStringLiteral("Icon"));
    QCOMPARE(icon, m_appId);
    // Only the 48x48 file is checked here; installsThemeIconAtEverySize checks every size.
    QVERIFY(QFileInfo::exists(root(QStringLiteral("usr/share/icons/hicolor/48x48/apps/%1.png").arg(icon))));

    // SkipEmptyParts drops the empty piece after the trailing semicolon, as in
    // "Network;InstantMessaging;".
    const QStringList categories = entry.value(QStringLiteral("Categories")).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    QVERIFY2(categories.contains(QStringLiteral("Network")), qPrintable(categories.join(u';')));
    QVERIFY2(categories.contains(QStringLiteral("InstantMessaging")), qPrintable(categories.join(u';')));

    // Qt's X11 back end sets the class part of WM_CLASS to the application
    // name; the desktop groups the program's windows under this entry by it.
    QCOMPARE(entry.value(QStringLiteral("StartupWMClass")), QCoreApplication::applicationName());
}

void TestDebPackage::metainfoDescribesTheDesktopEntry()
{
    QFile file(metainfoFile());
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(metainfoFile()));
    QXmlStreamReader xml(&file);
    QString id;
    QString launchable;
    QStringList releases;
    while (!xml.atEnd()) {
        // Only start elements are inspected. readElementText reads up to the matching end element.
        // Any element named id or launchable is taken wherever it sits, and the last one found
        // wins.
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("id"))
            id = xml.readElementText();
        else if (xml.name() == QLatin1String("launchable"))
            launchable = xml.readElementText();
        else if (xml.name() == QLatin1String("release"))
            releases.append(xml.attributes().value(QLatin1String("version")).toString());
    }
    // Checked after the loop, so malformed XML fails here instead of passing with half-read
    // values.
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(id, m_appId);
    // The launchable must be the desktop file's plain name, e.g. "<appId>.desktop", with no
    // directory.
    QCOMPARE(launchable, QFileInfo(desktopFile()).fileName());
    // The current version must appear among the release entries. Other releases may be listed too.
    QVERIFY2(releases.contains(AppIdentity::applicationVersion()), qPrintable(releases.join(u',')));
}

void TestDebPackage::desktopFileValidatorAccepts()
{
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (validator.isEmpty())
        QSKIP("desktop-file-validate (desktop-file-utils) is not installed");
    const ProcessResult result = run(validator, {desktopFile()});
    // A process that timed out or crashed fails here, before its exit code is looked at.
    QVERIFY(result.finished);
    // It reports warnings with a zero exit code; a clean entry prints nothing.
    QVERIFY2(result.exitCode == 0 && result.output.trimmed().isEmpty(), qPrintable(result.output));
}

void TestDebPackage::appstreamValidatorAcceptsInstalledTree()
{
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("appstreamcli"));
    if (validator.isEmpty())
        QSKIP("appstreamcli (appstream) is not installed");
    // --no-net keeps the validator off the network. validate checks the metainfo file on its own.
    const ProcessResult file = run(validator, {QStringLiteral("validate"), QStringLiteral("--no-net"), metainfoFile()});
    QVERIFY(file.finished);
    QVERIFY2(file.exitCode == 0, qPrintable(file.output));
    // The tree check also finds the desktop entry and icon the metainfo names.
    const ProcessResult tree = run(validator, {QStringLiteral("validate-tree"), QStringLiteral("--no-net"), m_root});
    QVERIFY(tree.finished);
    // The output goes into the failure message, so the validator's complaints show up in the test
    // log.
    QVERIFY2(tree.exitCode == 0, qPrintable(tree.output));
}

ORVEL_TEST_MAIN(TestDebPackage)
#include "tst_debpackage.moc"
