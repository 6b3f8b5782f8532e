#pragma once

#include "model/OpenPanel.h"
#include "ui/FileDialogSavePanel.h"

class QFileDialog;
class QWidget;

namespace quillmere {

// The open panel behind the model's seam: a QFileDialog that chooses one
// existing folder, or a file of the request's extension, with the request's
// title, message, start directory and default button text. On macOS it is
// the system's own open panel, which can choose folders and files alike;
// elsewhere Qt's dialog, which shows the message as a label above its
// controls. Neither keeps a history of the places it was given.
class FileDialogOpenPanel final : public OpenPanel {
public:
    // Which dialog it shows, as for the save panel.
    using Dialog = FileDialogSavePanel::Dialog;

    explicit FileDialogOpenPanel(Dialog dialog = Dialog::system) : dialog_(dialog) {}

    void present(const OpenPanelRequest& request, QObject* window, Completion completion) override;

    // Builds the dialog for a request without showing it.
    static QFileDialog* makeDialog(const OpenPanelRequest& request, QWidget* parent, Dialog dialog = Dialog::system);

private:
    Dialog dialog_;
};

} // namespace quillmere
