#include "ui/FileDialogOpenPanel.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QWidget>

namespace quillmere {

namespace {

QString fromStd(const std::string& text) {
    return QString::fromStdString(text);
}

// Qt's own dialog chooses either folders or files; this one takes both. In
// its "any file" mode a folder's button opens the folder: here it chooses it,
// as it does a file that exists. A name where nothing is chooses nothing.
// Going into a folder is a double click. (The system's panel on macOS never
// comes here: for this mode it lets folders and files be chosen itself.)
class FolderOrFileDialog final : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    void accept() override {
        const QStringList files = selectedFiles();
        if (files.isEmpty() || !QFileInfo::exists(files.first())) {
            return;
        }
        done(QDialog::Accepted);
    }
};

} // namespace

QFileDialog* FileDialogOpenPanel::makeDialog(const OpenPanelRequest& request, QWidget* parent, Dialog kind) {
    const bool native = FileDialogSavePanel::isNative(kind);
    FileDialogSavePanel::keepNoDialogHistory();
    auto* dialog = new FolderOrFileDialog(parent, fromStd(request.title));
    dialog->setObjectName(QStringLiteral("openPanel"));
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // The one mode in which both dialogs offer folders and files alike.
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setOption(QFileDialog::DontUseNativeDialog, !native);
    dialog->setOption(QFileDialog::ReadOnly, true);
    dialog->setDirectory(QString::fromStdString(request.directory.string()));
    if (!request.prompt.empty()) {
        dialog->setLabelText(QFileDialog::Accept, fromStd(request.prompt));
    }
    if (!request.fileExtension.empty()) {
        dialog->setNameFilter(
            QStringLiteral("%1 (*.%2)").arg(fromStd(request.fileDescription), fromStd(request.fileExtension)));
    }
    if (!native && !request.message.empty()) {
        FileDialogSavePanel::addMessageLabel(dialog, fromStd(request.message));
    }
    return dialog;
}

void FileDialogOpenPanel::present(const OpenPanelRequest& request, QObject* window, Completion completion) {
    QWidget* parent = window && window->isWidgetType() ? static_cast<QWidget*>(window) : nullptr;
    QFileDialog* dialog = makeDialog(request, parent, dialog_);
    FileDialogSavePanel::completeWith(dialog, std::move(completion));
    FileDialogSavePanel::show(dialog, parent, dialog_, fromStd(request.message), false);
}

} // namespace quillmere
