#pragma once

#include "app/appidentity.h"

#include <QApplication>
#include <QTest>

// Keeps a test away from the real user's settings, data and caches: HOME and the
// XDG locations point into a fresh temporary folder that lives as long as the
// process, and Qt's standard paths switch to their test-mode locations.
namespace TestEnvironment {
// Must run before the application object is constructed.
void isolate();
// The temporary folder that stands in for HOME.
QString home();
}

// QTEST_MAIN with isolation first and the application identity set, so the
// settings store and data location are the program's own. Use the widget application in every test so
// one macro fits all; the offscreen platform keeps it headless.
#define ORVEL_TEST_MAIN(TestObject)                                          \
    int main(int argc, char** argv)                                          \
    {                                                                        \
        TestEnvironment::isolate();                                          \
        QApplication app(argc, argv);                                        \
        app.setAttribute(Qt::AA_Use96Dpi, true);                             \
        AppIdentity::apply();                                                \
        TestObject tc;                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                           \
        return QTest::qExec(&tc, argc, argv);                                \
    }
