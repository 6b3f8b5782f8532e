#include "ui/ScanView.h"

#include "core/CountFormat.h"
#include "core/ExportPlan.h"
#include "model/ExportModel.h"
#include "ui/Spinner.h"
#include "ui/Style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillmere {

std::string planSummary(const ExportPlan& plan) {
    std::string text = countPhrase(static_cast<std::int64_t>(plan.accountCount), "account");
    text += ", ";
    text += countPhrase(static_cast<std::int64_t>(plan.folderCount()), "folder");
    text += ", ";
    text += countPhrase(static_cast<std::int64_t>(plan.noteCount()), "note");
    if (plan.lockedCount() > 0) {
        text += ", ";
        text += formatCount(static_cast<std::int64_t>(plan.lockedCount()));
        text += " locked";
    }
    text += ".";
    return text;
}

std::string earlierSummary(const EarlierExport::Counts& counts) {
    std::string text = countPhrase(counts.changed, "note");
    text += " changed since the earlier export; ";
    text += formatCount(counts.taken);
    text += " will be taken from it.";
    return text;
}

namespace {

QLabel* makeText(QWidget* parent, const QString& name, const QString& text = {}) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

} // namespace

ScanView::ScanView(ExportModel& model, QWidget* parent)
    : ScreenView(model, parent), progress_(new QWidget(this)), spinner_(new Spinner(progress_)),
      progressText_(makeText(progress_, QStringLiteral("progressText"),
                             QStringLiteral("Reading your accounts and folders in Notes\u2026"))),
      permissionNote_(makeText(this, QStringLiteral("permissionNote"),
                               QStringLiteral("The first time, macOS asks whether Quillmere may control Notes. Click "
                                              "OK: that's how it reads your notes."))),
      summary_(makeText(this, QStringLiteral("summary"))),
      lockedNote_(makeText(this, QStringLiteral("lockedNote"),
                           QStringLiteral("Locked notes are exported only if you've unlocked them in Notes. The "
                                          "others are listed in the report."))),
      earlierLine_(makeText(this, QStringLiteral("earlierLine"))), skipped_(new QWidget(this)),
      skippedTitle_(makeText(skipped_, QStringLiteral("skippedTitle"), QStringLiteral("Skipped:"))),
      skippedColumn_(new QVBoxLayout(skipped_)),
      nothingWritten_(
          makeText(this, QStringLiteral("nothingWritten"), QStringLiteral("Nothing has been written yet."))),
      back_(makeButton(QStringLiteral("Back"))), tryAgain_(makeButton(QStringLiteral("Try Again"))),
      extract_(makeButton(QStringLiteral("Extract"))) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);

    column->addWidget(makeHeading(QStringLiteral("Scan")));

    progress_->setObjectName(QStringLiteral("progress"));
    auto* progressRow = new QHBoxLayout(progress_);
    progressRow->setContentsMargins(0, 0, 0, 0);
    progressRow->setSpacing(progressSpacing);
    progressRow->addWidget(spinner_, 0, Qt::AlignVCenter);
    progressRow->addWidget(progressText_, 1, Qt::AlignVCenter);
    column->addWidget(progress_);
    column->addWidget(permissionNote_);

    column->addWidget(summary_);
    column->addWidget(earlierLine_);
    column->addWidget(lockedNote_);
    skipped_->setObjectName(QStringLiteral("skipped"));
    skippedColumn_->setContentsMargins(0, 0, 0, 0);
    skippedColumn_->setSpacing(skippedSpacing);
    skippedColumn_->addWidget(skippedTitle_);
    column->addWidget(skipped_);
    column->addWidget(nothingWritten_);

    column->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(back_);
    buttons->addStretch(1);
    markDefault(tryAgain_);
    markDefault(extract_);
    buttons->addWidget(tryAgain_);
    buttons->addWidget(extract_);
    column->addLayout(buttons);
    connect(back_, &QPushButton::clicked, this, [this] { this->model().back(); });
    connect(tryAgain_, &QPushButton::clicked, this, [this] { this->model().scanNotes(); });
    connect(extract_, &QPushButton::clicked, this, [this] { this->model().startExtract(); });

    follow();
}

QPushButton* ScanView::defaultButton() const {
    return tryAgain_->isVisibleTo(this) ? tryAgain_ : extract_;
}

void ScanView::restyle() {
    const QPalette base = palette();
    Style::applyTone(progressText_, Style::Tone::primary, base);
    Style::apply(permissionNote_, Style::TextStyle::callout, QFont::Normal, Style::Tone::secondary, base);
    Style::apply(summary_, Style::TextStyle::title3, QFont::Normal, Style::Tone::primary, base);
    Style::applyTone(lockedNote_, Style::Tone::secondary, base);
    Style::applyTone(nothingWritten_, Style::Tone::secondary, base);
    for (QLabel* label : skipped_->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
        Style::apply(label, Style::TextStyle::callout, QFont::Normal, Style::Tone::secondary, base);
    }
}

void ScanView::render() {
    const ExportModel& m = model();
    const bool scanning = m.scanning();
    const bool hasPlan = !scanning && m.plan().has_value();

    progress_->setVisible(scanning);
    permissionNote_->setVisible(scanning);

    summary_->setVisible(hasPlan);
    lockedNote_->setVisible(hasPlan && m.plan()->lockedCount() >= 1);
    nothingWritten_->setVisible(hasPlan);
    if (hasPlan) {
        summary_->setText(QString::fromStdString(planSummary(*m.plan())));
    }
    const bool earlier = hasPlan && m.earlierExport() && (m.earlierCounts() || m.earlierProblem());
    earlierLine_->setVisible(earlier);
    if (earlier) {
        const QPalette base = palette();
        if (m.earlierCounts()) {
            earlierLine_->setText(QString::fromStdString(earlierSummary(*m.earlierCounts())));
            Style::applyTone(earlierLine_, Style::Tone::primary, base);
        } else {
            earlierLine_->setText(QString::fromStdString(*m.earlierProblem()));
            Style::applyTone(earlierLine_, Style::Tone::orange, base);
        }
    }
    renderSkipped();
    skipped_->setVisible(hasPlan && !m.plan()->skipped.empty());

    back_->setEnabled(!scanning);
    const bool failed = !scanning && !m.plan();
    tryAgain_->setVisible(failed);
    extract_->setVisible(!failed);
    extract_->setEnabled(!scanning && m.plan() && m.plan()->noteCount() > 0);
}

void ScanView::renderSkipped() {
    static const std::vector<std::string> none;
    const std::vector<std::string>& entries = model().plan() ? model().plan()->skipped : none;
    const QList<QLabel*> shown =
        skipped_->findChildren<QLabel*>(QStringLiteral("skippedEntry"), Qt::FindDirectChildrenOnly);
    bool same = static_cast<std::size_t>(shown.size()) == entries.size();
    for (std::size_t i = 0; same && i < entries.size(); ++i) {
        same =
            shown[static_cast<qsizetype>(i)]->text() == QStringLiteral("\u2022 ") + QString::fromStdString(entries[i]);
    }
    if (same) {
        return;
    }
    qDeleteAll(shown);
    const QPalette base = palette();
    for (const std::string& entry : entries) {
        QLabel* line = makeText(skipped_, QStringLiteral("skippedEntry"),
                                QStringLiteral("\u2022 ") + QString::fromStdString(entry));
        Style::apply(line, Style::TextStyle::callout, QFont::Normal, Style::Tone::secondary, base);
        skippedColumn_->addWidget(line);
    }
}

} // namespace quillmere
