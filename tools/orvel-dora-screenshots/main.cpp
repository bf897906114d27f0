// Renders every window and page with sample data to PNG files, offscreen, so the
// look can be reviewed without a display:
//   orvel-dora-screenshots [output folder]   (default: ./screenshots)
#include "screenshots.h"
#include "support/testenvironment.h"

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QWidget>

#include <cstdio>

namespace Screenshot {

std::vector<Shot>& registry()
{
    static std::vector<Shot> shots;
    return shots;
}

bool save(QWidget* widget, const QString& outputDir, const QString& name)
{
    widget->show();
    QApplication::processEvents();
    QTest::qWait(50);
    const QString path = outputDir + QLatin1Char('/') + name + QStringLiteral(".png");
    const bool ok = widget->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

} // namespace Screenshot

int main(int argc, char** argv)
{
    // Sample data only: never the real user's settings or files.
    TestEnvironment::isolate();
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(out);
    for (const auto& shot : Screenshot::registry())
        shot.render(out);
    return 0;
}
