#pragma once

#include <QString>

namespace quillmere::macos {

// QFileDialog has no message and no say over the extension's visibility, but
// the system's save panel behind it has both: sets them on the save panel
// that is open now.
void configureOpenSavePanel(const QString& message, bool extensionHidden);

} // namespace quillmere::macos
