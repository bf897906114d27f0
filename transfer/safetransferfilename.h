#pragma once

#include <QString>

// The name under which an offered file may be saved. The offered name is the
// peer's text: only its last path component survives, without path
// separators, drive or stream colons and control characters, never "." or
// "..", at most 255 UTF-8 bytes (the extension kept where it fits), and
// "received-file" when nothing usable is left.
QString safeTransferFileName(const QString& offeredName);
