#include "ui/ReportView.h"

#include "core/CountFormat.h"
#include "core/ExportReport.h"
#include "model/ExportModel.h"
#include "tools/PlatformServices.h"
#include "ui/HolvaneBox.h"
#include "ui/ProblemList.h"
#include "ui/Style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace quillmere {

namespace {

constexpr int stoppedIconSize = 14;

QLabel* makeText(QWidget* parent, const QString& name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

} // namespace

ReportView::ReportView(ExportModel& model, std::shared_ptr<PlatformServices> platform, std::function<void()> quit,
                       QWidget* parent)
    : ScreenView(model, parent), platform_(std::move(platform)), quitApplication_(std::move(quit)),
      reportPart_(new QWidget(this)), summary_(makeText(reportPart_, QStringLiteral("summary"))),
      counts_(makeText(reportPart_, QStringLiteral("counts"))), stopped_(new QWidget(reportPart_)),
      stoppedIcon_(new QLabel(stopped_)), stoppedText_(makeText(stopped_, QStringLiteral("stoppedEarly"))),
      list_(new ProblemList(reportPart_)), allInFull_(makeText(reportPart_, QStringLiteral("allInFull"))),
      boxGap_(new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Fixed)), box_(new HolvaneBox(reportPart_)),
      filler_(new QWidget(reportPart_)), savedAs_(makeText(reportPart_, QStringLiteral("savedAs"))),
      showInFinder_(makeButton(QStringLiteral("Show in Finder"))),
      openReport_(makeButton(QStringLiteral("Open Report"))), eject_(makeButton(QStringLiteral("Eject Disk Image"))),
      startOver_(makeButton(QStringLiteral("Start Over"))), quit_(makeButton(QStringLiteral("Quit"))) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    column->addWidget(makeHeading(QStringLiteral("Report")));

    // Everything shown about the report, in one column of the same spacing.
    reportPart_->setObjectName(QStringLiteral("reportPart"));
    auto* part = new QVBoxLayout(reportPart_);
    part->setContentsMargins(0, 0, 0, 0);
    part->setSpacing(spacing);
    part->addWidget(summary_);
    part->addWidget(counts_);

    auto* stoppedRow = new QHBoxLayout(stopped_);
    stoppedRow->setContentsMargins(0, 0, 0, 0);
    stoppedRow->setSpacing(6);
    stoppedIcon_->setObjectName(QStringLiteral("stoppedIcon"));
    stoppedIcon_->setAccessibleName(QStringLiteral("Warning"));
    stoppedRow->addWidget(stoppedIcon_, 0, Qt::AlignTop);
    stoppedRow->addWidget(stoppedText_, 1, Qt::AlignTop);
    part->addWidget(stopped_);

    part->addWidget(list_, 1);
    allInFull_->setText(QStringLiteral("Every note was exported in full."));
    part->addWidget(allInFull_);

    // The extra space above the box is an item of the same column, so a new
    // report lays out in one pass.
    part->addItem(boxGap_);
    part->addWidget(box_);

    // The flexible space that keeps the buttons at the bottom when there is no list.
    filler_->setObjectName(QStringLiteral("filler"));
    filler_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    part->addWidget(filler_, 1);

    part->addWidget(savedAs_);
    reportPart_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    column->addWidget(reportPart_, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(showInFinder_);
    buttons->addWidget(openReport_);
    buttons->addWidget(eject_);
    buttons->addStretch(1);
    buttons->addWidget(startOver_);
    markDefault(quit_);
    buttons->addWidget(quit_);
    column->addLayout(buttons);

    connect(showInFinder_, &QPushButton::clicked, this, [this] {
        if (const auto url = this->model().reportURL(); url && platform_) {
            platform_->revealFile(url->string());
        }
    });
    connect(openReport_, &QPushButton::clicked, this, [this] {
        if (const auto url = this->model().reportURL(); url && platform_) {
            // What the opener answers is of no further use.
            (void)platform_->openFile(url->string());
        }
    });
    connect(eject_, &QPushButton::clicked, this, [this] { this->model().ejectImage(); });
    connect(startOver_, &QPushButton::clicked, this, [this] { this->model().startOver(); });
    // A disk image this run mounted is ejected before the application quits.
    connect(quit_, &QPushButton::clicked, this,
            [this] { this->model().quit(quitApplication_ ? quitApplication_ : [] {}); });
    connect(&model, &ExportModel::reportChanged, this, [this] { renderReport(); });

    renderReport();
    follow();
}

void ReportView::restyle() {
    const QPalette base = palette();
    Style::apply(summary_, Style::TextStyle::title3, QFont::Medium, Style::Tone::primary, base);
    Style::applyTone(counts_, Style::Tone::secondary, base);
    Style::applyTone(stoppedText_, Style::Tone::orange, base);
    stoppedIcon_->setPixmap(Style::symbol(QStringLiteral("exclamationmark.triangle"),
                                          Style::color(Style::Tone::orange, base), stoppedIconSize,
                                          devicePixelRatioF()));
    Style::applyTone(allInFull_, Style::Tone::secondary, base);
    Style::apply(savedAs_, Style::TextStyle::caption, QFont::Normal, Style::Tone::secondary, base);
}

void ReportView::renderReport() {
    const auto& report = model().report();
    const bool hasReport = report.has_value();
    for (QWidget* part :
         {static_cast<QWidget*>(summary_), static_cast<QWidget*>(counts_), stopped_, static_cast<QWidget*>(list_),
          static_cast<QWidget*>(allInFull_), static_cast<QWidget*>(box_), static_cast<QWidget*>(savedAs_)}) {
        part->setVisible(hasReport);
    }
    if (!hasReport) {
        setBoxGap(0);
        filler_->setVisible(true);
        return;
    }
    const ExportReport& r = *report;
    summary_->setText(QString::fromStdString(r.summary()));

    counts_->setVisible(!r.partial.empty());
    counts_->setText(QString::fromStdString(formatCount(static_cast<std::int64_t>(r.complete.size())) + " complete, " +
                                            formatCount(static_cast<std::int64_t>(r.partial.size())) +
                                            " with something missing."));

    stopped_->setVisible(r.stoppedEarly.has_value());
    stoppedText_->setText(r.stoppedEarly ? QString::fromStdString(*r.stoppedEarly) : QString());

    const bool listed = ProblemList::hasRows(r);
    list_->setVisible(listed);
    if (listed) {
        list_->setReport(r);
    }
    // A run that stopped early never claims that every note was exported.
    allInFull_->setVisible(!ProblemList::hasProblems(r) && !r.stoppedEarly);
    setBoxGap(listed ? 0 : extraSpaceAboveBox);
    // With a list, the list takes the free space; without one, the filler does.
    filler_->setVisible(!listed);

    savedAs_->setText(
        QStringLiteral("The same report is saved as \u201c") +
        QString::fromUtf8(ExportReport::fileName.data(), static_cast<qsizetype>(ExportReport::fileName.size())) +
        QStringLiteral("\u201d at the top of the export."));
}

void ReportView::setBoxGap(int height) {
    if (boxGap_->sizeHint().height() != height) {
        boxGap_->changeSize(0, height, QSizePolicy::Fixed, QSizePolicy::Fixed);
        reportPart_->layout()->invalidate();
    }
}

void ReportView::render() {
    const ExportModel& m = model();
    // The line about the saved report shows only when the report was saved.
    savedAs_->setVisible(m.report().has_value() && m.reportURL().has_value());

    const bool ejected = m.ejected();
    showInFinder_->setEnabled(!ejected);
    openReport_->setEnabled(!ejected);
    eject_->setVisible(m.mountPoint().has_value());
    eject_->setText(ejected ? QStringLiteral("Ejected") : QStringLiteral("Eject Disk Image"));
    eject_->setAccessibleName(eject_->text());
    // No second eject while a detach is under way.
    eject_->setEnabled(!ejected && !m.ejecting());
}

} // namespace quillmere
