#include "ui/StepBar.h"

#include "ui/Style.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

#include <algorithm>

namespace quillmere {

namespace {
// The chevron is an icon in caption 2 style: as tall as that text's capitals.
constexpr int chevronSize = 9;
} // namespace

StepBar::StepBar(std::vector<Entry> steps, QWidget* parent) : QWidget(parent), steps_(std::move(steps)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    for (std::size_t i = 0; i < steps_.size(); ++i) {
        auto* label = new QLabel(steps_[i].second, this);
        label->setTextFormat(Qt::PlainText);
        label->setObjectName(QStringLiteral("stepLabel%1").arg(i));
        row->addWidget(label, 0, Qt::AlignVCenter);
        labels_.push_back(label);
        if (i + 1 < steps_.size()) {
            auto* chevron = new QLabel(this);
            chevron->setObjectName(QStringLiteral("stepChevron%1").arg(i));
            row->addWidget(chevron, 0, Qt::AlignVCenter);
            chevrons_.push_back(chevron);
        }
    }
    row->addStretch(1);
    render();
}

void StepBar::setStep(ExportModel::Step step) {
    if (step == step_) {
        return;
    }
    step_ = step;
    render();
}

void StepBar::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        render();
    }
}

void StepBar::render() {
    const QPalette base = palette();
    const auto current = std::find_if(steps_.begin(), steps_.end(), [&](const Entry& e) { return e.first == step_; });
    const std::size_t currentIndex = static_cast<std::size_t>(current - steps_.begin());
    for (std::size_t i = 0; i < labels_.size(); ++i) {
        if (i == currentIndex) {
            Style::apply(labels_[i], Style::TextStyle::callout, QFont::DemiBold, Style::Tone::primary, base);
        } else {
            const qreal opacity = i > currentIndex && current != steps_.end() ? upcomingOpacity : 1.0;
            Style::apply(labels_[i], Style::TextStyle::callout, QFont::Normal, Style::Tone::secondary, base, opacity);
        }
    }
    const QPixmap chevron = Style::symbol(QStringLiteral("chevron.right"), Style::color(Style::Tone::tertiary, base),
                                          chevronSize, devicePixelRatioF());
    for (QLabel* label : chevrons_) {
        label->setPixmap(chevron);
    }
}

} // namespace quillmere
