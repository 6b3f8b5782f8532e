#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class QObject;

namespace quillmere {

// What the save panel for the export location shows.
struct SavePanelRequest {
    std::string title;
    std::string message;
    // The text of the default button.
    std::string prompt;
    // The directory the panel opens in.
    std::filesystem::path directory;
    // The text the name field starts with.
    std::string proposedName;
    bool canCreateDirectories = true;
    bool extensionHidden = false;
    // When set, the only file extension the panel accepts (without the dot);
    // when none, any name is allowed.
    std::optional<std::string> allowedExtension;
};

// The seam to the platform's save panel. The interface layer implements it
// with a file dialog; tests answer it directly.
class SavePanel {
public:
    // The chosen location, or none when the panel was cancelled.
    using Completion = std::function<void(std::optional<std::filesystem::path>)>;

    virtual ~SavePanel() = default;

    // Shows the panel, as a sheet of `window` when one is given (a QWidget),
    // else as a modal window, and calls `completion` exactly once on the main
    // thread when it closes. The completion may run before present returns.
    virtual void present(const SavePanelRequest& request, QObject* window, Completion completion) = 0;
};

} // namespace quillmere
