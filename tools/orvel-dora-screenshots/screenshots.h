#pragma once

#include <QString>

#include <functional>
#include <vector>

// Each source file of this tool registers the windows it renders with a static
// Screenshot::Registration; main() renders them all into one folder.
namespace Screenshot {

struct Shot
{
    QString name;                                     // file name without ".png"
    std::function<void(const QString& outputDir)> render; // writes outputDir/<name>.png
};

std::vector<Shot>& registry();

struct Registration
{
    Registration(const QString& name, std::function<void(const QString&)> render)
    {
        registry().push_back({name, std::move(render)});
    }
};

// Renders a widget (shown offscreen, events processed) to outputDir/name.png.
}

class QWidget;
namespace Screenshot {
// Shows the widget offscreen, lets it lay out and paint, and saves it as
// outputDir/name.png. Returns false when the file could not be written.
bool save(QWidget* widget, const QString& outputDir, const QString& name);
}
