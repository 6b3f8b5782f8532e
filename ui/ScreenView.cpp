#include "ui/ScreenView.h"

#include "model/ExportModel.h"
#include "ui/Style.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>

namespace quillmere {

ScreenView::ScreenView(ExportModel& model, QWidget* parent) : QWidget(parent), model_(model) {}

void ScreenView::follow() {
    connect(&model_, &ExportModel::changed, this, [this] { render(); });
    following_ = true;
    restyle();
    render();
}

QLabel* ScreenView::makeHeading(const QString& text) {
    auto* heading = new QLabel(text, this);
    heading->setObjectName(QStringLiteral("heading"));
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(Style::font(Style::TextStyle::title2, QFont::DemiBold));
    return heading;
}

QPushButton* ScreenView::makeButton(const QString& text) {
    auto* button = new QPushButton(text, this);
    button->setAccessibleName(text);
    button->setAutoDefault(false);
    return button;
}

void ScreenView::markDefault(QPushButton* button) {
    button->setDefault(true);
}

void ScreenView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && following_) {
        restyle();
        render();
    }
}

} // namespace quillmere
