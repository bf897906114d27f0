#pragma once

#include <QString>

// One-line plain form of a message or away text for list rows: messages and
// away texts often arrive as HTML, whose tags must not show in a preview.
// (Stand-in until the shared HTML helper is wired in here.)
QString plainPreview(const QString& text);
