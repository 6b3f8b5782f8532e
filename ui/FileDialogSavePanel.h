#pragma once

#include "model/SavePanel.h"

class QFileDialog;
class QString;
class QWidget;

namespace quillmere {

// The save panel behind the model's seam: a QFileDialog with the request's
// title, message, proposed name, start directory, default button text and
// extension filter. On macOS it is the system's own panel; elsewhere Qt's
// dialog, which shows the message as a label above its controls. The dialog
// keeps no history of the places it was given.
class FileDialogSavePanel final : public SavePanel {
public:
    // Which dialog it shows: the system's (on macOS its own save panel,
    // elsewhere Qt's dialog), or Qt's dialog on every system, the one the
    // window tests can drive (a native panel has no widgets to click).
    enum class Dialog { system, qt };

    explicit FileDialogSavePanel(Dialog dialog = Dialog::system) : dialog_(dialog) {}

    void present(const SavePanelRequest& request, QObject* window, Completion completion) override;

    // Builds the dialog for a request without showing it.
    static QFileDialog* makeDialog(const SavePanelRequest& request, QWidget* parent, Dialog dialog = Dialog::system);

    // What the open panel shares with this one.
    // Whether this kind of dialog is the system's own panel rather than Qt's.
    static bool isNative(Dialog dialog);
    // Points Qt's user settings where no dialog can save its history.
    static void keepNoDialogHistory();
    // Removes what a dialog saved as it went, once it has gone.
    static void forgetDialogHistory();
    // Makes the dialog delete itself once closed, leaving no history, and
    // call `completion` with the chosen path, or nothing when it was cancelled.
    static void completeWith(QFileDialog* dialog, std::function<void(std::optional<std::filesystem::path>)> completion);
    // Shows the dialog without waiting for it: the system's panel as a sheet
    // (with `message`, and the extension hidden or not), Qt's as a dialog of
    // `parent`, or application-modal without one.
    static void show(QFileDialog* dialog, QWidget* parent, Dialog kind, const QString& message, bool extensionHidden);
    // Qt's own dialog has no place for a message: puts a label above its grid.
    static void addMessageLabel(QFileDialog* dialog, const QString& message);

    // The object name of the message label in Qt's dialog.
    static constexpr const char* messageLabelName = "savePanelMessage";
    // Where Qt's user settings go once a dialog has been made: a folder that
    // can't exist, so that the dialog keeps no history (see keepNoDialogHistory).
    static constexpr const char* noSettingsFolder = "/dev/null";

private:
    Dialog dialog_;
};

} // namespace quillmere
