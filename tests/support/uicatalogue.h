#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

// Every window and page of the user interface, built with a little sample
// content so rows with their own controls exist, for tests that walk the widget
// trees (accessibility, translations). Sample names are digits only, so any
// word on screen comes from the program itself.
namespace UiCatalogue {

struct Entry
{
    QString name;
    std::function<std::unique_ptr<QWidget>()> make;
};

QList<Entry> windows();

// Class names of the widgets and dialogs declared in the ui/ headers, read from
// the sources, so a test can tell when a new page is missing from windows().
QStringList declaredWidgetClasses(const QString& sourceDir);

// True for a control text that is not a word: pictures and single letters.
bool isGlyphOnly(const QString& text);

} // namespace UiCatalogue
