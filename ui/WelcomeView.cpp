#include "ui/WelcomeView.h"

#include "model/ExportModel.h"
#include "ui/Bullet.h"
#include "ui/RoundedBox.h"
#include "ui/Style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillmere {

WelcomeView::WelcomeView(ExportModel& model, QWidget* parent)
    : ScreenView(model, parent), icon_(new QLabel(this)),
      description_(new QLabel(QStringLiteral("Copies every note in Apple Notes into Markdown files, in folders that "
                                             "mirror your Notes folders."),
                              this)),
      strandedNotice_(new QLabel(this)), continue_(makeButton(QStringLiteral("Continue"))) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);

    icon_->setObjectName(QStringLiteral("appIcon"));
    icon_->setFixedSize(iconSide, iconSide);
    icon_->setAccessibleName(QStringLiteral("Quillmere"));
    column->addWidget(icon_, 0, Qt::AlignHCenter);

    auto* name = new QLabel(QStringLiteral("Quillmere"), this);
    name->setObjectName(QStringLiteral("appName"));
    name->setTextFormat(Qt::PlainText);
    name->setFont(Style::font(Style::TextStyle::largeTitle, QFont::DemiBold));
    column->addWidget(name, 0, Qt::AlignHCenter);

    description_->setObjectName(QStringLiteral("description"));
    description_->setTextFormat(Qt::PlainText);
    description_->setWordWrap(true);
    description_->setAlignment(Qt::AlignHCenter);
    column->addWidget(description_);

    auto* box = new RoundedBox(this);
    box->setObjectName(QStringLiteral("notesBox"));
    box->content()->setSpacing(bulletSpacing);
    for (const char* text :
         {"Notes isn't changed. Quillmere only reads your notes.", "Keep Notes open while Quillmere works.",
          "Locked notes are exported only if you unlock them in Notes first. Otherwise they're "
          "listed in the report.",
          "Each run makes a new export. Nothing is ever overwritten."}) {
        box->content()->addWidget(
            new Bullet(QString::fromUtf8(text), Style::TextStyle::body, Style::Tone::primary, box));
    }
    column->addWidget(box);

    // A disk image that an earlier Quillmere left open, and what became of it.
    strandedNotice_->setObjectName(QStringLiteral("strandedImageNotice"));
    strandedNotice_->setTextFormat(Qt::PlainText);
    strandedNotice_->setWordWrap(true);
    strandedNotice_->setFont(Style::font(Style::TextStyle::callout));
    strandedNotice_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(strandedNotice_);

    column->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(spacing);
    buttons->addStretch(1);
    markDefault(continue_);
    buttons->addWidget(continue_);
    column->addLayout(buttons);
    connect(continue_, &QPushButton::clicked, this, [this] { this->model().setStep(ExportModel::Step::destination); });

    follow();
}

void WelcomeView::render() {
    icon_->setPixmap(Style::applicationIcon().pixmap(QSize(iconSide, iconSide), devicePixelRatioF()));
    const auto& notice = model().strandedImageNotice();
    strandedNotice_->setText(notice ? QString::fromStdString(*notice) : QString());
    strandedNotice_->setVisible(notice.has_value());
}

} // namespace quillmere
