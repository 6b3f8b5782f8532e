#include "ui/ProblemRow.h"

#include "ui/Style.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace quillmere {

ProblemRow::ProblemRow(const QString& folder, const QString& title, const QString& reason, QWidget* parent)
    : QWidget(parent), title_(new QLabel(title, this)), folder_(new QLabel(folder, this)),
      reason_(new QLabel(reason, this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, verticalPadding, 0, verticalPadding);
    column->setSpacing(spacing);
    for (QLabel* label : {title_, folder_, reason_}) {
        label->setTextFormat(Qt::PlainText);
        column->addWidget(label, 0, Qt::AlignLeft);
    }
    title_->setWordWrap(true);
    folder_->setWordWrap(true);
    reason_->setWordWrap(true);
    render();
}

QString ProblemRow::folder() const {
    return folder_->text();
}

QString ProblemRow::title() const {
    return title_->text();
}

QString ProblemRow::reason() const {
    return reason_->text();
}

void ProblemRow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        render();
    }
}

void ProblemRow::render() {
    const QPalette base = palette();
    Style::apply(title_, Style::TextStyle::body, QFont::Medium, Style::Tone::primary, base);
    Style::apply(folder_, Style::TextStyle::caption, QFont::Normal, Style::Tone::secondary, base);
    Style::apply(reason_, Style::TextStyle::caption, QFont::Normal, Style::Tone::secondary, base);
}

} // namespace quillmere
