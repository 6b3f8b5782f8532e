#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class QObject;

namespace quillmere {

// What the open panel for an earlier export shows. It chooses one existing
// item: a folder, or a file with `fileExtension`.
struct OpenPanelRequest {
    std::string title;
    std::string message;
    // The text of the default button.
    std::string prompt;
    // The directory the panel opens in.
    std::filesystem::path directory;
    // The extension (without the dot) of the files it offers besides folders.
    std::string fileExtension;
    // How the panel names those files in its filter.
    std::string fileDescription;
};

// The seam to the platform's open panel. The interface layer implements it
// with a file dialog; tests answer it directly.
class OpenPanel {
public:
    // The chosen item, or none when the panel was cancelled.
    using Completion = std::function<void(std::optional<std::filesystem::path>)>;

    virtual ~OpenPanel() = default;

    // Shows the panel, as a sheet of `window` when one is given (a QWidget),
    // else as a modal window, and calls `completion` exactly once on the main
    // thread when it closes. The completion may run before present returns.
    virtual void present(const OpenPanelRequest& request, QObject* window, Completion completion) = 0;
};

} // namespace quillmere
