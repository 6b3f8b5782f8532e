#pragma once

#include <QString>

namespace quillmere::macos {

// QFileDialog has no message of its own, but the system's save panel behind
// it has: sets the message of the save panel that is open now.
void setOpenSavePanelMessage(const QString& message);

} // namespace quillmere::macos
