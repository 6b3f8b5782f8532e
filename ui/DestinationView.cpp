#include "ui/DestinationView.h"

#include "model/ExportModel.h"
#include "tools/Secret.h"
#include "ui/Bullet.h"
#include "ui/ElidedLabel.h"
#include "ui/Style.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quillmere {

namespace {

constexpr int locationIconSize = 16;

const char* const imageExplanation =
    "The notes go inside a password-protected disk image. When it's ejected it's one unreadable file, safe to copy "
    "or back up. Open it with its password and it's an ordinary folder in Finder.";
const char* const folderExplanation = "The notes go into a new folder of plain files, readable by any app you let "
                                      "into it.";

QString fromView(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The field's text as the model holds it, in the secret's own storage:
// read from the field's UTF-16 in place, so no UTF-8 copy is left behind.
Secret typedSecret(const QString& text) {
    return Secret::fromUTF16(
        std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())));
}

// Shows the model's password in a field unless the field already holds it
// (so typing never moves the cursor).
void showSecret(QLineEdit* field, const Secret& value) {
    if (typedSecret(field->text()).view() != value.view()) {
        field->setText(fromView(value.view()));
    }
}

QLineEdit* makeSecureField(QWidget* parent, const QString& name) {
    auto* field = new QLineEdit(parent);
    field->setEchoMode(QLineEdit::Password);
    field->setFixedWidth(DestinationView::fieldWidth);
    field->setAccessibleName(name);
    return field;
}

} // namespace

QString DestinationView::passwordHint(const ExportModel& model) {
    const QString base = QStringLiteral("At least %1 characters. If you forget this password, the export can't be "
                                        "opened. Your notes stay in Notes either way.")
                             .arg(ExportModel::minimumPasswordLength);
    // The mismatch shows only once the first password is long enough and both
    // fields hold something; the model's password rule decides the rest.
    const auto problem = model.passwordProblem();
    if (!model.password().empty() && !model.passwordAgain().empty() && problem &&
        *problem == ExportModel::passwordsDontMatchText) {
        return QStringLiteral("The passwords don't match. ") + base;
    }
    return base;
}

DestinationView::DestinationView(ExportModel& model, QWidget* parent)
    : ScreenView(model, parent),
      imageChoice_(new QRadioButton(QStringLiteral("An encrypted disk image (recommended)"), this)),
      folderChoice_(new QRadioButton(QStringLiteral("A plain folder"), this)), explanation_(new QLabel(this)),
      passwordBlock_(new QWidget(this)), password_(makeSecureField(passwordBlock_, QStringLiteral("Password"))),
      passwordAgain_(makeSecureField(passwordBlock_, QStringLiteral("Again"))), hint_(new QLabel(passwordBlock_)),
      locationIcon_(new QLabel(this)), locationText_(new ElidedLabel(this)),
      choose_(makeButton(QStringLiteral("Choose\u2026"))),
      recentlyDeleted_(new QCheckBox(QStringLiteral("Also export Recently Deleted"), this)),
      warnings_(new QWidget(this)), warningsColumn_(new QVBoxLayout(warnings_)), earlierBlock_(new QWidget(this)),
      earlierTitle_(new QLabel(QStringLiteral("Take unchanged notes from an earlier export"), earlierBlock_)),
      chooseEarlier_(makeButton(QStringLiteral("Choose Earlier Export\u2026"))), earlierText_(new ElidedLabel(this)),
      clearEarlier_(makeButton(QStringLiteral("Clear"))), earlierPasswordRow_(new QWidget(earlierBlock_)),
      earlierPassword_(makeSecureField(earlierPasswordRow_, QStringLiteral("Earlier export's password"))),
      earlierProblem_(new QLabel(earlierBlock_)), back_(makeButton(QStringLiteral("Back"))),
      scan_(makeButton(QStringLiteral("Scan Notes"))) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(spacing);
    // Everything above the buttons. It fits the window, unless both warnings,
    // an earlier export and the sentence about it are all shown: then it
    // scrolls, and the buttons stay where they are.
    scroll_ = new QScrollArea(this);
    QScrollArea* scroll = scroll_;
    scroll->setObjectName(QStringLiteral("destinationScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    content_ = new QWidget(scroll);
    scroll->setWidget(content_);
    // The screen's backdrop shows through, as on every other screen.
    content_->setAutoFillBackground(false);
    outer->addWidget(scroll, 1);
    auto* column = new QVBoxLayout(content_);
    contentColumn_ = column;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    scroll->viewport()->installEventFilter(this);

    column->addWidget(makeHeading(QStringLiteral("Choose Folder")));

    // The choice's own label, "Export to", is not shown; it names the group
    // for assistive technology.
    auto* choice = new QWidget(this);
    choice->setObjectName(QStringLiteral("destinationChoice"));
    choice->setAccessibleName(QStringLiteral("Export to"));
    auto* choiceColumn = new QVBoxLayout(choice);
    choiceColumn->setContentsMargins(0, 0, 0, 0);
    choiceColumn->setSpacing(6);
    for (QRadioButton* radio : {imageChoice_, folderChoice_}) {
        radio->setAccessibleName(radio->text());
        choiceColumn->addWidget(radio, 0, Qt::AlignLeft);
    }
    auto* group = new QButtonGroup(choice);
    group->addButton(imageChoice_);
    group->addButton(folderChoice_);
    group->setExclusive(true);
    column->addWidget(choice);
    connect(imageChoice_, &QRadioButton::clicked, this,
            [this] { this->model().setDestination(ExportModel::Destination::encryptedImage); });
    connect(folderChoice_, &QRadioButton::clicked, this,
            [this] { this->model().setDestination(ExportModel::Destination::folder); });

    explanation_->setObjectName(QStringLiteral("explanation"));
    explanation_->setTextFormat(Qt::PlainText);
    explanation_->setWordWrap(true);
    column->addWidget(explanation_);

    // The password block.
    passwordBlock_->setObjectName(QStringLiteral("passwordBlock"));
    auto* block = new QVBoxLayout(passwordBlock_);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(gridRowSpacing);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(gridColumnSpacing);
    grid->setVerticalSpacing(gridRowSpacing);
    auto* passwordLabel = new QLabel(QStringLiteral("Password:"), passwordBlock_);
    auto* againLabel = new QLabel(QStringLiteral("Again:"), passwordBlock_);
    passwordLabel->setBuddy(password_);
    againLabel->setBuddy(passwordAgain_);
    grid->addWidget(passwordLabel, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(password_, 0, 1, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(againLabel, 1, 0, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(passwordAgain_, 1, 1, Qt::AlignLeft | Qt::AlignVCenter);
    grid->setColumnStretch(2, 1);
    block->addLayout(grid);
    hint_->setObjectName(QStringLiteral("passwordHint"));
    hint_->setTextFormat(Qt::PlainText);
    hint_->setWordWrap(true);
    block->addWidget(hint_);
    column->addWidget(passwordBlock_);
    connect(password_, &QLineEdit::textEdited, this,
            [this](const QString& text) { this->model().setPassword(typedSecret(text)); });
    connect(passwordAgain_, &QLineEdit::textEdited, this,
            [this](const QString& text) { this->model().setPasswordAgain(typedSecret(text)); });

    // The location row.
    auto* locationRow = new QHBoxLayout;
    locationRow->setSpacing(8);
    locationIcon_->setObjectName(QStringLiteral("locationIcon"));
    locationIcon_->setFixedSize(locationIconSize, locationIconSize);
    locationRow->addWidget(locationIcon_, 0, Qt::AlignVCenter);
    locationText_->setObjectName(QStringLiteral("locationText"));
    locationRow->addWidget(locationText_, 1, Qt::AlignVCenter);
    locationRow->addWidget(choose_, 0, Qt::AlignVCenter);
    column->addLayout(locationRow);
    connect(choose_, &QPushButton::clicked, this,
            [this] { this->model().chooseLocation(QApplication::activeWindow()); });

    recentlyDeleted_->setAccessibleName(recentlyDeleted_->text());
    column->addWidget(recentlyDeleted_, 0, Qt::AlignLeft);
    connect(recentlyDeleted_, &QCheckBox::toggled, this,
            [this](bool checked) { this->model().setIncludeRecentlyDeleted(checked); });

    warnings_->setObjectName(QStringLiteral("warnings"));
    warningsColumn_->setContentsMargins(0, 0, 0, 0);
    warningsColumn_->setSpacing(warningSpacing);
    column->addWidget(warnings_);

    // The earlier export: its own block, below everything the destination needs.
    earlierBlock_->setObjectName(QStringLiteral("earlierBlock"));
    auto* earlier = new QVBoxLayout(earlierBlock_);
    earlier->setContentsMargins(0, 0, 0, 0);
    earlier->setSpacing(earlierSpacing);
    auto* earlierTitleRow = new QHBoxLayout;
    earlierTitleRow->setSpacing(8);
    earlierTitle_->setObjectName(QStringLiteral("earlierTitle"));
    earlierTitle_->setTextFormat(Qt::PlainText);
    earlierTitleRow->addWidget(earlierTitle_, 1, Qt::AlignVCenter);
    chooseEarlier_->setParent(earlierBlock_);
    earlierTitleRow->addWidget(chooseEarlier_, 0, Qt::AlignVCenter);
    earlier->addLayout(earlierTitleRow);
    // The chosen path, an image's password beside it, and the way back to a full export.
    earlierRow_ = new QWidget(earlierBlock_);
    earlierRow_->setObjectName(QStringLiteral("earlierRow"));
    auto* earlierRow = new QHBoxLayout(earlierRow_);
    earlierRow->setContentsMargins(0, 0, 0, 0);
    earlierRow->setSpacing(8);
    earlierText_->setParent(earlierBlock_);
    earlierText_->setObjectName(QStringLiteral("earlierText"));
    earlierRow->addWidget(earlierText_, 1, Qt::AlignVCenter);
    earlierPasswordRow_->setObjectName(QStringLiteral("earlierPasswordRow"));
    auto* earlierPasswordLine = new QHBoxLayout(earlierPasswordRow_);
    earlierPasswordLine->setContentsMargins(0, 0, 0, 0);
    earlierPasswordLine->setSpacing(gridColumnSpacing);
    auto* earlierPasswordLabel = new QLabel(QStringLiteral("Password:"), earlierPasswordRow_);
    earlierPasswordLabel->setBuddy(earlierPassword_);
    earlierPassword_->setFixedWidth(earlierFieldWidth);
    earlierPasswordLine->addWidget(earlierPasswordLabel, 0, Qt::AlignVCenter);
    earlierPasswordLine->addWidget(earlierPassword_, 0, Qt::AlignVCenter);
    earlierRow->addWidget(earlierPasswordRow_, 0, Qt::AlignVCenter);
    clearEarlier_->setParent(earlierBlock_);
    earlierRow->addWidget(clearEarlier_, 0, Qt::AlignVCenter);
    earlier->addWidget(earlierRow_);
    earlierProblem_->setObjectName(QStringLiteral("earlierProblem"));
    earlierProblem_->setTextFormat(Qt::PlainText);
    earlierProblem_->setWordWrap(true);
    earlier->addWidget(earlierProblem_);
    column->addWidget(earlierBlock_);
    connect(chooseEarlier_, &QPushButton::clicked, this,
            [this] { this->model().chooseEarlierExport(QApplication::activeWindow()); });
    connect(clearEarlier_, &QPushButton::clicked, this, [this] { this->model().clearEarlierExport(); });
    connect(earlierPassword_, &QLineEdit::textEdited, this,
            [this](const QString& text) { this->model().setEarlierPassword(typedSecret(text)); });
    // What was just chosen, and what is said of it, is scrolled into view
    // once the screen has been laid out again.
    for (auto signal : {&ExportModel::earlierExportChanged, &ExportModel::earlierProblemChanged}) {
        connect(
            &model, signal, this, [this] { scroll_->ensureWidgetVisible(earlierBlock_, 0, 0); }, Qt::QueuedConnection);
    }

    column->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(back_);
    buttons->addStretch(1);
    markDefault(scan_);
    buttons->addWidget(scan_);
    outer->addLayout(buttons);
    connect(back_, &QPushButton::clicked, this, [this] { this->model().back(); });
    connect(scan_, &QPushButton::clicked, this, [this] { this->model().scanNotes(); });

    follow();
}

void DestinationView::restyle() {
    const QPalette base = palette();
    Style::apply(explanation_, Style::TextStyle::callout, QFont::Normal, Style::Tone::secondary, base);
    Style::apply(hint_, Style::TextStyle::callout, QFont::Normal, Style::Tone::primary, base);
    Style::apply(earlierProblem_, Style::TextStyle::callout, QFont::Normal, Style::Tone::orange, base);
    // The warnings are drawn again in the new appearance by their bullets.
}

void DestinationView::render() {
    const ExportModel& m = model();
    const QPalette base = palette();
    const bool image = m.destination() == ExportModel::Destination::encryptedImage;

    imageChoice_->setChecked(image);
    folderChoice_->setChecked(!image);

    explanation_->setText(QString::fromUtf8(image ? imageExplanation : folderExplanation));

    passwordBlock_->setVisible(image);
    if (image) {
        showSecret(password_, m.password());
        showSecret(passwordAgain_, m.passwordAgain());
        hint_->setText(passwordHint(m));
    } else {
        // Nothing of a password stays in a hidden field.
        password_->clear();
        passwordAgain_->clear();
    }

    locationIcon_->setPixmap(
        Style::symbol(image ? QStringLiteral("externaldrive.badge.checkmark") : QStringLiteral("folder"),
                      Style::color(Style::Tone::secondary, base), locationIconSize, devicePixelRatioF()));
    locationIcon_->setAccessibleName(image ? QStringLiteral("Disk image") : QStringLiteral("Folder"));
    if (m.location()) {
        locationText_->setText(QString::fromStdString(m.location()->string()));
        Style::applyTone(locationText_, Style::Tone::primary, base);
    } else {
        locationText_->setText(QStringLiteral("No location chosen yet"));
        Style::applyTone(locationText_, Style::Tone::secondary, base);
    }

    if (recentlyDeleted_->isChecked() != m.includeRecentlyDeleted()) {
        recentlyDeleted_->setChecked(m.includeRecentlyDeleted());
    }

    renderWarnings();
    renderEarlier();
    fitContent();

    scan_->setEnabled(m.canScan());
}

void DestinationView::renderEarlier() {
    const ExportModel& m = model();
    const QPalette base = palette();
    // Nothing chosen: the title row alone, so the screen is as it was.
    const bool chosen = m.earlierExport().has_value();
    earlierRow_->setVisible(chosen);
    earlierText_->setText(chosen ? QString::fromStdString(m.earlierExport()->string()) : QString());
    Style::applyTone(earlierText_, Style::Tone::primary, base);
    const bool image = m.earlierIsImage();
    earlierPasswordRow_->setVisible(image);
    if (image) {
        showSecret(earlierPassword_, m.earlierPassword());
    } else {
        earlierPassword_->clear();
    }
    std::optional<std::string> problem = m.earlierProblem();
    if (m.locationInEarlier()) {
        problem = std::string(ExportModel::locationInEarlierText);
    }
    earlierProblem_->setVisible(problem.has_value());
    earlierProblem_->setText(problem ? QString::fromStdString(*problem) : QString());
}

bool DestinationView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == scroll_->viewport() && event->type() == QEvent::Resize) {
        fitContent();
    }
    return ScreenView::eventFilter(watched, event);
}

void DestinationView::fitContent() {
    // A scroll area sizes its content by the minimum size alone, which knows
    // nothing of wrapped text: it would squeeze a long sentence into one line.
    contentColumn_->invalidate();
    const int width = scroll_->viewport()->width();
    content_->setMinimumHeight(contentColumn_->hasHeightForWidth() ? contentColumn_->heightForWidth(width)
                                                                   : contentColumn_->minimumSize().height());
}

void DestinationView::renderWarnings() {
    const std::vector<std::string>& warnings = model().warnings();
    const QList<Bullet*> shown = warnings_->findChildren<Bullet*>(QString(), Qt::FindDirectChildrenOnly);
    bool same = static_cast<std::size_t>(shown.size()) == warnings.size();
    for (std::size_t i = 0; same && i < warnings.size(); ++i) {
        same = shown[static_cast<qsizetype>(i)]->text() == QString::fromStdString(warnings[i]);
    }
    if (!same) {
        for (Bullet* bullet : shown) {
            delete bullet;
        }
        for (const std::string& warning : warnings) {
            warningsColumn_->addWidget(new Bullet(QString::fromStdString(warning), Style::TextStyle::callout,
                                                  Style::Tone::secondary, warnings_));
        }
    }
    warnings_->setVisible(!warnings.empty());
}

} // namespace quillmere
