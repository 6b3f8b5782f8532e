#include "ui/ProblemList.h"

#include "core/ExportReport.h"
#include "ui/ProblemRow.h"
#include "ui/Style.h"

#include <QAbstractListModel>
#include <QPainter>
#include <QResizeEvent>
#include <QStyledItemDelegate>

namespace quillmere {

namespace {

QString fromStd(const std::string& text) {
    return QString::fromStdString(text);
}

constexpr int headerTopPadding = 10;
constexpr int headerBottomPadding = 4;

QFont headerFont() {
    return Style::font(Style::TextStyle::callout, QFont::DemiBold);
}

ProblemRow::Texts textsOf(const QModelIndex& index) {
    return {index.data(ProblemList::folderRole).toString(), index.data(Qt::DisplayRole).toString(),
            index.data(ProblemList::reasonRole).toString()};
}

} // namespace

class ProblemList::Model final : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    void setEntries(std::vector<Entry> entries) {
        beginResetModel();
        entries_ = std::move(entries);
        endResetModel();
    }
    const std::vector<Entry>& entries() const { return entries_; }

    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(entries_.size());
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= static_cast<int>(entries_.size())) {
            return {};
        }
        const Entry& entry = entries_[static_cast<std::size_t>(index.row())];
        switch (role) {
        case Qt::DisplayRole:
            return entry.text;
        case Qt::AccessibleTextRole:
            return entry.isHeader ? entry.text : entry.text + QStringLiteral(", ") + entry.folder;
        case Qt::AccessibleDescriptionRole:
            return entry.reason;
        case isHeaderRole:
            return entry.isHeader;
        case folderRole:
            return entry.folder;
        case reasonRole:
            return entry.reason;
        case rowInSectionRole:
            return entry.rowInSection;
        default:
            return {};
        }
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
    }

private:
    std::vector<Entry> entries_;
};

// Draws the headers and the rows; a row is a ProblemRow, padded, every
// second one of a section on a faint tint.
class ProblemList::Delegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const int width = rowWidth(option);
        if (index.data(isHeaderRole).toBool()) {
            const int top = index.row() == 0 ? 2 : headerTopPadding;
            return {width, top + QFontMetrics(headerFont()).height() + headerBottomPadding};
        }
        const int inner = std::max(1, width - 2 * rowHorizontalPadding);
        return {width, ProblemRow::heightFor(textsOf(index), inner) + 2 * rowVerticalPadding};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QPalette& palette = option.palette;
        const QRect area = option.rect;
        if (index.data(isHeaderRole).toBool()) {
            const int top = index.row() == 0 ? 2 : headerTopPadding;
            painter->save();
            painter->setFont(headerFont());
            painter->setPen(Style::color(Style::Tone::secondary, palette));
            painter->drawText(area.adjusted(rowHorizontalPadding, top, -rowHorizontalPadding, 0),
                              Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, index.data().toString());
            painter->restore();
            return;
        }
        if (index.data(rowInSectionRole).toInt() % 2 == 1) {
            QColor tint = Style::color(Style::Tone::primary, palette);
            tint.setAlphaF(alternateOpacity);
            Style::fillContinuousRoundedRect(*painter, QRectF(area), 4, tint);
        }
        ProblemRow::paint(
            *painter,
            area.adjusted(rowHorizontalPadding, rowVerticalPadding, -rowHorizontalPadding, -rowVerticalPadding),
            textsOf(index), palette);
    }

private:
    static int rowWidth(const QStyleOptionViewItem& option) {
        if (const auto* view = qobject_cast<const QListView*>(option.widget)) {
            return std::max(1, view->viewport()->width() - 2 * view->spacing());
        }
        return std::max(1, option.rect.width());
    }
};

ProblemList::ProblemList(QWidget* parent) : QListView(parent), model_(new Model(this)) {
    setObjectName(QStringLiteral("problemList"));
    setAccessibleName(QStringLiteral("Problems"));
    setModel(model_);
    setItemDelegate(new Delegate(this));
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setUniformItemSizes(false);
    setWordWrap(true);
    setResizeMode(QListView::Adjust);
    // Rows are measured in batches while the event loop is idle, so the first
    // ones show at once however long the report is.
    setLayoutMode(QListView::Batched);
    setBatchSize(200);
    setViewportMargins(insetMargin, 0, insetMargin, 0);
    // No background of its own: the backdrop shows through.
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    QPalette transparent = palette();
    transparent.setColor(QPalette::Base, Qt::transparent);
    setPalette(transparent);
}

bool ProblemList::hasProblems(const ExportReport& report) {
    return !report.partial.empty() || !report.locked.empty() || !report.errors.empty() || !report.notReached.empty();
}

bool ProblemList::hasRows(const ExportReport& report) {
    return hasProblems(report) || !report.editedEarlier.empty() || !report.goneFromNotes.empty();
}

std::vector<ProblemList::Entry> ProblemList::entries(const ExportReport& report) {
    std::vector<Entry> result;
    result.reserve(report.partial.size() + report.locked.size() + report.errors.size() + report.notReached.size() +
                   report.editedEarlier.size() + report.goneFromNotes.size() + 6);
    const auto header = [&](const char* text) { result.push_back({true, QString::fromUtf8(text), {}, {}, 0}); };
    if (!report.partial.empty()) {
        header("Extracted with something missing");
        int row = 0;
        for (const auto& note : report.partial) {
            QString missing;
            for (std::size_t i = 0; i < note.missing.size(); ++i) {
                if (i > 0) {
                    missing += QStringLiteral("; ");
                }
                missing += fromStd(note.missing[i]);
            }
            result.push_back({false, fromStd(note.title), fromStd(note.folder), missing, row++});
        }
    }
    if (!report.locked.empty()) {
        header("Locked, not extracted");
        int row = 0;
        for (const auto& note : report.locked) {
            result.push_back({false, fromStd(note.title), fromStd(note.folder),
                              QStringLiteral("Unlock it in Notes and run Quillmere again."), row++});
        }
    }
    if (!report.errors.empty()) {
        header("Errors");
        int row = 0;
        for (const auto& problem : report.errors) {
            result.push_back({false, problem.title ? fromStd(*problem.title) : QStringLiteral("(whole folder)"),
                              fromStd(problem.folder), fromStd(problem.reason), row++});
        }
    }
    // A run that stopped early lists the notes it never reached, as the
    // report's file does, so the user knows what to export again.
    if (!report.notReached.empty()) {
        header("Not reached");
        int row = 0;
        for (const auto& problem : report.notReached) {
            result.push_back({false, fromStd(problem.title.value_or(std::string())), fromStd(problem.folder),
                              fromStd(problem.reason), row++});
        }
    }
    // An update's own rows, as the report's file lists them.
    if (!report.editedEarlier.empty()) {
        header("Edited in the earlier export");
        int row = 0;
        for (const auto& problem : report.editedEarlier) {
            result.push_back({false, fromStd(problem.title.value_or(std::string())), fromStd(problem.folder),
                              QStringLiteral("Changed there after that export: ") + fromStd(problem.reason) +
                                  QStringLiteral(". Exported again from Notes."),
                              row++});
        }
    }
    if (!report.goneFromNotes.empty()) {
        header("No longer in Notes");
        int row = 0;
        for (const auto& problem : report.goneFromNotes) {
            result.push_back({false, fromStd(problem.title.value_or(std::string())), fromStd(problem.folder),
                              problem.reason.empty()
                                  ? QStringLiteral("Kept in the earlier export.")
                                  : QStringLiteral("Kept in the earlier export: ") + fromStd(problem.reason),
                              row++});
        }
    }
    return result;
}

void ProblemList::setReport(const ExportReport& report) {
    model_->setEntries(entries(report));
    scrollToTop();
}

const std::vector<ProblemList::Entry>& ProblemList::allEntries() const {
    return model_->entries();
}

QStringList ProblemList::headers() const {
    QStringList result;
    for (const Entry& entry : model_->entries()) {
        if (entry.isHeader) {
            result.push_back(entry.text);
        }
    }
    return result;
}

void ProblemList::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    // The rows' heights depend on the width they wrap in.
    if (event->oldSize().width() != event->size().width()) {
        scheduleDelayedItemsLayout();
    }
}

} // namespace quillmere
