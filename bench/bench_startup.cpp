// Cold start to the login window, offscreen: every run is a fresh process that
// builds what the program builds at start (application, object graph, routing,
// login window, as with --no-splash) and ends once the window is exposed. A bare
// window with two fields and a button is measured the same way, alternately,
// as the yardstick.
//   bench_startup [runs]   (default 7)
// Prints, for each, the median and best wall time from process start to the
// exposed window, and the median peak resident memory.
#include "app/appgraph.h"
#include "app/appidentity.h"
#include "app/routing.h"
#include "app/routingstate.h"
#include "support/testenvironment.h"
#include "ui/loginwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QIcon>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cstdio>

namespace {

long peakResidentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// Reports once the window is on screen, then ends the run.
int untilExposed(QApplication& app, QWidget* window)
{
    QTimer poll;
    poll.setInterval(0);
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (!window->windowHandle() || !window->windowHandle()->isExposed())
            return;
        poll.stop();
        std::printf("shown peak=%ld\n", peakResidentKb());
        std::fflush(stdout);
        app.quit();
    });
    poll.start();
    return app.exec();
}

int runProgram(int argc, char** argv)
{
    TestEnvironment::isolate();
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(argc, argv);
    AppIdentity::apply();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/orvel_chat_app_icon.png")));
    RoutingState state;
    AppGraph graph;
    connectAllRouting(graph, state);
    presentLoginWindow(graph, state);
    return untilExposed(app, graph.loginWindow.get());
}

int runBare(int argc, char** argv)
{
    TestEnvironment::isolate();
    QApplication app(argc, argv);
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    column->addWidget(new QLineEdit);
    column->addWidget(new QLineEdit);
    column->addWidget(new QPushButton(QStringLiteral("Sign In")));
    window.show();
    return untilExposed(app, &window);
}

struct Run
{
    double wallMs = -1;
    long peakKb = -1;
};

Run measure(const QString& self, const QString& mode)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    child.start(self, {QStringLiteral("--child"), mode});
    Run run;
    QByteArray output;
    while (child.waitForReadyRead(30000)) {
        output += child.readAllStandardOutput();
        if (output.contains('\n')) {
            run.wallMs = clock.nsecsElapsed() / 1e6;
            break;
        }
    }
    child.waitForFinished(30000);
    const qsizetype at = output.indexOf("peak=");
    if (at >= 0)
        run.peakKb = output.mid(at + 5).trimmed().toLong();
    return run;
}

template<typename T>
T median(QList<T> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? T() : values.at(values.size() / 2);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && qstrcmp(argv[1], "--child") == 0)
        return qstrcmp(argv[2], "bare") == 0 ? runBare(argc, argv) : runProgram(argc, argv);

    QCoreApplication app(argc, argv);
    const int runs = argc >= 2 ? std::max(1, QByteArray(argv[1]).toInt()) : 7;
    const QString self = QCoreApplication::applicationFilePath();
    QList<double> programMs, bareMs;
    QList<long> programKb, bareKb;
    measure(self, QStringLiteral("bare")); // warm the file cache for both
    measure(self, QStringLiteral("program"));
    for (int i = 0; i < runs; ++i) {
        const Run bare = measure(self, QStringLiteral("bare"));
        const Run program = measure(self, QStringLiteral("program"));
        if (bare.wallMs < 0 || program.wallMs < 0) {
            std::fprintf(stderr, "a child did not reach its window\n");
            return 1;
        }
        bareMs << bare.wallMs;
        bareKb << bare.peakKb;
        programMs << program.wallMs;
        programKb << program.peakKb;
    }
    const double programMedian = median(programMs);
    const double bareMedian = median(bareMs);
    std::printf("cold start to an exposed window, offscreen, %d runs each\n", runs);
    std::printf("  bare window (2 fields, 1 button): median %.1f ms, best %.1f ms, peak RSS %ld kB\n", bareMedian,
                *std::min_element(bareMs.cbegin(), bareMs.cend()), median(bareKb));
    std::printf("  login window (--no-splash):       median %.1f ms, best %.1f ms, peak RSS %ld kB\n",
                programMedian, *std::min_element(programMs.cbegin(), programMs.cend()), median(programKb));
    std::printf("  ratio (median): %.2f  (goal: at most 2.00)\n", programMedian / bareMedian);
    return 0;
}
