#include "ui/ProblemList.h"

#include "core/ExportReport.h"
#include "ui/ProblemRow.h"
#include "ui/Style.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

namespace quillmere {

namespace {

constexpr int rowHorizontalPadding = 8;
constexpr int rowVerticalPadding = 3;
constexpr int insetMargin = 6;
constexpr qreal alternateOpacity = 0.045;

QString fromStd(const std::string& text) {
    return QString::fromStdString(text);
}

// One row of the list with its background: every second row of a section is
// tinted.
class RowFrame final : public QWidget {
public:
    RowFrame(bool tinted, QWidget* parent) : QWidget(parent), tinted_(tinted) {}

protected:
    void paintEvent(QPaintEvent*) override {
        if (!tinted_) {
            return;
        }
        QPainter painter(this);
        QColor colour = Style::color(Style::Tone::primary, palette());
        colour.setAlphaF(alternateOpacity);
        Style::fillContinuousRoundedRect(painter, QRectF(rect()), 4, colour);
    }

private:
    bool tinted_;
};

} // namespace

ProblemList::ProblemList(QWidget* parent)
    : QScrollArea(parent), content_(new QWidget), column_(new QVBoxLayout(content_)) {
    setObjectName(QStringLiteral("problemList"));
    setAccessibleName(QStringLiteral("Problems"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // No background of its own: the backdrop shows through.
    viewport()->setAutoFillBackground(false);
    content_->setAutoFillBackground(false);
    column_->setContentsMargins(insetMargin, 0, insetMargin, 0);
    column_->setSpacing(0);
    column_->addStretch(1);
    setWidget(content_);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { maybeShowMore(); });
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { maybeShowMore(); });
}

bool ProblemList::hasProblems(const ExportReport& report) {
    return !report.partial.empty() || !report.locked.empty() || !report.errors.empty();
}

std::vector<ProblemList::Entry> ProblemList::entries(const ExportReport& report) {
    std::vector<Entry> result;
    result.reserve(report.partial.size() + report.locked.size() + report.errors.size() + 3);
    if (!report.partial.empty()) {
        result.push_back({true, QStringLiteral("Extracted with something missing"), {}, {}});
        for (const auto& note : report.partial) {
            QString missing;
            for (std::size_t i = 0; i < note.missing.size(); ++i) {
                if (i > 0) {
                    missing += QStringLiteral("; ");
                }
                missing += fromStd(note.missing[i]);
            }
            result.push_back({false, fromStd(note.folder), fromStd(note.title), missing});
        }
    }
    if (!report.locked.empty()) {
        result.push_back({true, QStringLiteral("Locked, not extracted"), {}, {}});
        for (const auto& note : report.locked) {
            result.push_back({false, fromStd(note.folder), fromStd(note.title),
                              QStringLiteral("Unlock it in Notes and run Quillmere again.")});
        }
    }
    if (!report.errors.empty()) {
        result.push_back({true, QStringLiteral("Errors"), {}, {}});
        for (const auto& problem : report.errors) {
            result.push_back({false, fromStd(problem.folder),
                              problem.title ? fromStd(*problem.title) : QStringLiteral("(whole folder)"),
                              fromStd(problem.reason)});
        }
    }
    return result;
}

void ProblemList::setReport(const ExportReport& report) {
    // Take away what an earlier report showed (everything but the stretch at the end).
    while (column_->count() > 1) {
        QLayoutItem* item = column_->takeAt(0);
        delete item->widget();
        delete item;
    }
    entries_ = entries(report);
    shown_ = 0;
    rowInSection_ = 0;
    showMore();
}

void ProblemList::showMore() {
    const std::size_t end = std::min(entries_.size(), shown_ + chunkSize);
    const QPalette base = palette();
    for (; shown_ < end; ++shown_) {
        const Entry& entry = entries_[shown_];
        const int at = column_->count() - 1;
        if (entry.isHeader) {
            auto* header = new QLabel(entry.folder, content_);
            header->setObjectName(QStringLiteral("sectionHeader"));
            header->setTextFormat(Qt::PlainText);
            header->setContentsMargins(rowHorizontalPadding, shown_ == 0 ? 2 : 10, rowHorizontalPadding, 4);
            Style::apply(header, Style::TextStyle::callout, QFont::DemiBold, Style::Tone::secondary, base);
            column_->insertWidget(at, header);
            rowInSection_ = 0;
            continue;
        }
        auto* frame = new RowFrame(rowInSection_ % 2 == 1, content_);
        auto* layout = new QVBoxLayout(frame);
        layout->setContentsMargins(rowHorizontalPadding, rowVerticalPadding, rowHorizontalPadding, rowVerticalPadding);
        layout->addWidget(new ProblemRow(entry.folder, entry.title, entry.reason, frame));
        column_->insertWidget(at, frame);
        ++rowInSection_;
    }
}

void ProblemList::maybeShowMore() {
    const QScrollBar* bar = verticalScrollBar();
    if (shown_ < entries_.size() && bar->value() >= bar->maximum() - bar->pageStep()) {
        showMore();
    }
}

QList<QLabel*> ProblemList::headers() const {
    return content_->findChildren<QLabel*>(QStringLiteral("sectionHeader"), Qt::FindDirectChildrenOnly);
}

QList<ProblemRow*> ProblemList::rows() const {
    return content_->findChildren<ProblemRow*>();
}

void ProblemList::restyle() {
    const QPalette base = palette();
    for (QLabel* header : headers()) {
        Style::apply(header, Style::TextStyle::callout, QFont::DemiBold, Style::Tone::secondary, base);
    }
}

void ProblemList::changeEvent(QEvent* event) {
    QScrollArea::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        restyle();
    }
}

} // namespace quillmere
