#include "ui/ErrorBanner.h"

#include "model/ExportModel.h"
#include "ui/Style.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>

namespace quillmere {

namespace {
constexpr int iconSize = 16;
constexpr int dismissIconSize = 12;
} // namespace

ErrorBanner::ErrorBanner(ExportModel& model, QWidget* parent)
    : QWidget(parent), model_(model), icon_(new QLabel(this)), message_(new QLabel(this)),
      privacyButton_(new QPushButton(QStringLiteral("Open Privacy Settings"), this)),
      dismissButton_(new QToolButton(this)) {
    setObjectName(QStringLiteral("errorBanner"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(padding, padding, padding, padding);
    row->setSpacing(spacing);

    icon_->setObjectName(QStringLiteral("errorIcon"));
    icon_->setAccessibleName(QStringLiteral("Error"));
    row->addWidget(icon_, 0, Qt::AlignTop);

    message_->setObjectName(QStringLiteral("errorMessage"));
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    message_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(message_, 1, Qt::AlignTop);

    privacyButton_->setAccessibleName(privacyButton_->text());
    row->addWidget(privacyButton_, 0, Qt::AlignTop);
    connect(privacyButton_, &QPushButton::clicked, this, [this] { model_.openPrivacySettings(); });

    dismissButton_->setObjectName(QStringLiteral("dismissButton"));
    dismissButton_->setAutoRaise(true);
    dismissButton_->setToolTip(QStringLiteral("Dismiss"));
    dismissButton_->setAccessibleName(QStringLiteral("Dismiss"));
    dismissButton_->setFocusPolicy(Qt::TabFocus);
    row->addWidget(dismissButton_, 0, Qt::AlignTop);
    connect(dismissButton_, &QToolButton::clicked, this, [this] { model_.setErrorMessage(std::nullopt); });

    render();
}

void ErrorBanner::setContent(const QString& message, bool isPermission) {
    message_->setText(message);
    isPermission_ = isPermission;
    privacyButton_->setVisible(isPermission);
}

QString ErrorBanner::message() const {
    return message_->text();
}

QColor ErrorBanner::backgroundColor() const {
    QColor colour = Style::color(Style::Tone::orange, palette());
    colour.setAlphaF(backgroundOpacity);
    return colour;
}

void ErrorBanner::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        render();
    }
}

void ErrorBanner::render() {
    const QPalette base = palette();
    icon_->setPixmap(Style::symbol(QStringLiteral("exclamationmark.triangle.fill"),
                                   Style::color(Style::Tone::orange, base), iconSize, devicePixelRatioF()));
    const QPixmap xmark = Style::symbol(QStringLiteral("xmark"), Style::color(Style::Tone::secondary, base),
                                        dismissIconSize, devicePixelRatioF());
    dismissButton_->setIcon(QIcon(xmark));
    dismissButton_->setIconSize(QSize(dismissIconSize, dismissIconSize));
}

void ErrorBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), backgroundColor());
}

} // namespace quillmere
