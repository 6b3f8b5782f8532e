#include "ui/HolvaneBox.h"

#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

namespace quillmere {

HolvaneBox::HolvaneBox(QWidget* parent) : RoundedBox(parent), label_(new QLabel(this)) {
    setObjectName(QStringLiteral("holvaneBox"));
    label_->setTextFormat(Qt::MarkdownText);
    label_->setText(markdown());
    label_->setWordWrap(true);
    label_->setOpenExternalLinks(true);
    label_->setTextInteractionFlags(Qt::TextBrowserInteraction);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label_->setAccessibleName(QStringLiteral("Quillmere is a Holvane app. Discover more at %1.").arg(domain()));
    content()->addWidget(label_);
}

QString HolvaneBox::domain() {
    return QUrl(QString::fromUtf8(holvaneWebAddress.data(), static_cast<qsizetype>(holvaneWebAddress.size()))).host();
}

QString HolvaneBox::markdown() {
    const QString address =
        QString::fromUtf8(holvaneWebAddress.data(), static_cast<qsizetype>(holvaneWebAddress.size()));
    return QStringLiteral("Quillmere is a Holvane app. Discover more at [%1](%2).").arg(domain(), address);
}

} // namespace quillmere
