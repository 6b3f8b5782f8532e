#include "ui/ExtractView.h"

#include "core/CountFormat.h"
#include "model/ExportModel.h"
#include "ui/ElidedLabel.h"
#include "ui/Style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace quillmere {

QString ExtractView::counterText(const ExportModel& model) {
    return QString::fromStdString(formatCount(model.done()) + " of " + formatCount(model.total()));
}

ExtractView::ExtractView(ExportModel& model, QWidget* parent)
    : ScreenView(model, parent), progress_(new QProgressBar(this)), counter_(new QLabel(this)),
      timeLeft_(new QLabel(this)), folder_(new ElidedLabel(this)),
      keepOpen_(new QLabel(QStringLiteral("Keep Notes open until this finishes."), this)),
      stop_(makeButton(QStringLiteral("Stop"))) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);

    column->addWidget(makeHeading(QStringLiteral("Extract")));

    progress_->setObjectName(QStringLiteral("progressBar"));
    progress_->setTextVisible(false);
    progress_->setAccessibleName(QStringLiteral("Notes exported"));
    column->addWidget(progress_);

    // The counter, and at the end of its line the time left once there is
    // an estimate: showing it moves nothing else.
    auto* counterRow = new QHBoxLayout;
    counter_->setObjectName(QStringLiteral("counter"));
    counter_->setTextFormat(Qt::PlainText);
    counterRow->addWidget(counter_);
    counterRow->addStretch(1);
    timeLeft_->setObjectName(QStringLiteral("timeLeft"));
    timeLeft_->setTextFormat(Qt::PlainText);
    counterRow->addWidget(timeLeft_);
    column->addLayout(counterRow);

    folder_->setObjectName(QStringLiteral("currentFolder"));
    column->addWidget(folder_);

    keepOpen_->setObjectName(QStringLiteral("keepOpen"));
    keepOpen_->setTextFormat(Qt::PlainText);
    keepOpen_->setWordWrap(true);
    column->addWidget(keepOpen_);

    column->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(stop_);
    column->addLayout(buttons);
    connect(stop_, &QPushButton::clicked, this, [this] { this->model().setStopRequested(true); });

    follow();
}

void ExtractView::restyle() {
    const QPalette base = palette();
    counter_->setFont(Style::tabularDigits(Style::font(Style::TextStyle::body)));
    Style::applyTone(timeLeft_, Style::Tone::secondary, base);
    Style::applyTone(folder_, Style::Tone::secondary, base);
    Style::apply(keepOpen_, Style::TextStyle::callout, QFont::Normal, Style::Tone::secondary, base);
}

void ExtractView::render() {
    const ExportModel& m = model();
    // The bar counts to the larger of total and 1, so an empty run shows an
    // empty bar. QProgressBar counts in int: very large totals are scaled.
    const std::int64_t maximum = std::max<std::int64_t>(m.total(), 1);
    const std::int64_t value = std::clamp<std::int64_t>(m.done(), 0, maximum);
    constexpr std::int64_t intLimit = std::numeric_limits<int>::max();
    if (maximum <= intLimit) {
        progress_->setRange(0, static_cast<int>(maximum));
        progress_->setValue(static_cast<int>(value));
    } else {
        progress_->setRange(0, static_cast<int>(intLimit));
        progress_->setValue(static_cast<int>(static_cast<double>(value) / static_cast<double>(maximum) * intLimit));
    }
    counter_->setText(counterText(m));
    timeLeft_->setVisible(m.timeLeft().has_value());
    timeLeft_->setText(m.timeLeft() ? QString::fromStdString(*m.timeLeft()) : QString());
    folder_->setText(QString::fromStdString(m.currentFolder()));

    const bool stopping = m.stopRequested();
    stop_->setText(stopping ? QStringLiteral("Stopping\u2026") : QStringLiteral("Stop"));
    stop_->setAccessibleName(stop_->text());
    stop_->setEnabled(!stopping);
}

} // namespace quillmere
