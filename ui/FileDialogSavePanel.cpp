#include "ui/FileDialogSavePanel.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QSettings>
#include <QWidget>

#include <mutex>
#include <tuple>
#include <vector>

#ifdef Q_OS_MACOS
#include "ui/macos/SavePanelMessage.h"
#endif

namespace quillmere {

namespace {

QString fromStd(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

// Qt's file dialog reads its history when it is made and writes it back when
// it goes, with the folders and names it was given, through the user's
// settings of the organization "QtProject" (QtProject.conf in the
// configuration folder); no option turns that off. Quillmere keeps no
// settings of its own, so Qt's user settings are pointed at a folder that can
// never exist ("/dev/null" is not a directory): every dialog starts without
// history and leaves none, and nothing is written outside the export.
// On macOS the native format is the system's preferences, which this path
// does not reach: there forgetDialogHistory takes the entries out again.
void FileDialogSavePanel::keepNoDialogHistory() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
            QSettings::setPath(format, QSettings::UserScope,
                               QString::fromLatin1(FileDialogSavePanel::noSettingsFolder));
        }
    });
}

// Removes what a dialog saved as it went, once it has gone. Where the
// settings above are redirected there is nothing to remove; where they can't
// be (the system's preferences on macOS) no chosen folder or name stays.
void FileDialogSavePanel::forgetDialogHistory() {
    QSettings settings(QSettings::UserScope, QStringLiteral("QtProject"));
    settings.remove(QStringLiteral("FileDialog"));
    settings.sync();
}

// Whether this kind of dialog is the system's own panel rather than Qt's.
bool FileDialogSavePanel::isNative(Dialog dialog) {
#ifdef Q_OS_MACOS
    return dialog == FileDialogSavePanel::Dialog::system;
#else
    (void)dialog;
    return false;
#endif
}

// Qt's own dialog has no place for a message: put a label above its grid.
void FileDialogSavePanel::addMessageLabel(QFileDialog* dialog, const QString& message) {
    auto* grid = qobject_cast<QGridLayout*>(dialog->layout());
    auto* label = new QLabel(message, dialog);
    label->setObjectName(QString::fromLatin1(FileDialogSavePanel::messageLabelName));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (!grid) {
        if (dialog->layout()) {
            dialog->layout()->addWidget(label);
        }
        return;
    }
    std::vector<std::tuple<QLayoutItem*, int, int, int, int>> items;
    while (grid->count() > 0) {
        int row = 0;
        int column = 0;
        int rowSpan = 0;
        int columnSpan = 0;
        grid->getItemPosition(0, &row, &column, &rowSpan, &columnSpan);
        items.emplace_back(grid->takeAt(0), row, column, rowSpan, columnSpan);
    }
    const int columns = std::max(1, grid->columnCount());
    grid->addWidget(label, 0, 0, 1, columns);
    for (const auto& [item, row, column, rowSpan, columnSpan] : items) {
        grid->addItem(item, row + 1, column, rowSpan, columnSpan);
    }
}

QFileDialog* FileDialogSavePanel::makeDialog(const SavePanelRequest& request, QWidget* parent, Dialog kind) {
    const bool native = isNative(kind);
    keepNoDialogHistory();
    auto* dialog = new QFileDialog(parent, fromStd(request.title));
    dialog->setObjectName(QStringLiteral("savePanel"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setOption(QFileDialog::DontUseNativeDialog, !native);
    dialog->setOption(QFileDialog::ReadOnly, !request.canCreateDirectories);
    // The chosen item is never replaced (the model picks a fresh name beside
    // it), so there is nothing to confirm.
    dialog->setOption(QFileDialog::DontConfirmOverwrite, true);
    dialog->setDirectory(QString::fromStdString(request.directory.string()));
    if (!request.prompt.empty()) {
        dialog->setLabelText(QFileDialog::Accept, fromStd(request.prompt));
    }
    if (request.allowedExtension) {
        const QString extension = fromStd(*request.allowedExtension);
        dialog->setNameFilter(QStringLiteral("Encrypted disk image (*.%1)").arg(extension));
        dialog->setDefaultSuffix(extension);
    }
    dialog->selectFile(fromStd(request.proposedName));
    if (!native && !request.message.empty()) {
        addMessageLabel(dialog, fromStd(request.message));
    }
    return dialog;
}

void FileDialogSavePanel::completeWith(QFileDialog* dialog,
                                       std::function<void(std::optional<std::filesystem::path>)> completion) {
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // QFileDialog saves its history in its destructor, before QObject's
    // destroyed() is sent.
    QObject::connect(dialog, &QObject::destroyed, [] { FileDialogSavePanel::forgetDialogHistory(); });
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, completion = std::move(completion)](int result) {
        std::optional<std::filesystem::path> chosen;
        if (result == QDialog::Accepted) {
            const QStringList files = dialog->selectedFiles();
            if (!files.isEmpty() && !files.first().isEmpty()) {
                chosen = std::filesystem::path(files.first().toStdString());
            }
        }
        completion(std::move(chosen));
    });
}

void FileDialogSavePanel::present(const SavePanelRequest& request, QObject* window, Completion completion) {
    QWidget* parent = window && window->isWidgetType() ? static_cast<QWidget*>(window) : nullptr;
    QFileDialog* dialog = makeDialog(request, parent, dialog_);
    completeWith(dialog, std::move(completion));
    show(dialog, parent, dialog_, fromStd(request.message), request.extensionHidden);
}

void FileDialogSavePanel::show(QFileDialog* dialog, QWidget* parent, Dialog kind, const QString& message,
                               bool extensionHidden) {
#ifdef Q_OS_MACOS
    if (isNative(kind)) {
        // A sheet of the window when there is one. The system's panel without a
        // window runs on its own (an application-modal one would only run inside
        // a nested event loop).
        dialog->open();
        macos::configureOpenSavePanel(message, extensionHidden);
        return;
    }
#else
    (void)kind;
    (void)message;
    (void)extensionHidden;
#endif
    // Qt's dialog: a sheet-like dialog of the window when there is one, an
    // application-modal window otherwise. Either way this returns at once; the
    // completion runs when the dialog closes.
    if (parent) {
        dialog->open();
    } else {
        dialog->setWindowModality(Qt::ApplicationModal);
        dialog->show();
    }
}

} // namespace quillmere
