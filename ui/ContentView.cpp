#include "ui/ContentView.h"

#include "ui/Backdrop.h"
#include "ui/DestinationView.h"
#include "ui/ErrorBanner.h"
#include "ui/ExtractView.h"
#include "ui/ReportView.h"
#include "ui/ScanView.h"
#include "ui/WelcomeView.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace quillmere {

std::vector<StepBar::Entry> ContentView::steps() {
    using Step = ExportModel::Step;
    return {{Step::welcome, QStringLiteral("Welcome")},
            {Step::destination, QStringLiteral("Choose Folder")},
            {Step::scan, QStringLiteral("Scan")},
            {Step::extract, QStringLiteral("Extract")},
            {Step::report, QStringLiteral("Report")}};
}

ContentView::ContentView(ExportModel& model, std::shared_ptr<PlatformServices> platform, std::function<void()> quit,
                         QWidget* parent)
    : QWidget(parent), model_(model), platform_(std::move(platform)), quit_(std::move(quit)),
      stepBar_(new StepBar(steps(), this)), screenArea_(new QWidget(this)), backdrop_(new Backdrop(screenArea_)),
      screenHolder_(new QWidget(screenArea_)), banner_(new ErrorBanner(model, this)) {
    if (!quit_) {
        // Quit once the click that asked for it has been handled.
        quit_ = [] { QTimer::singleShot(0, qApp, &QCoreApplication::quit); };
    }
    setObjectName(QStringLiteral("contentView"));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QVBoxLayout;
    bar->setContentsMargins(stepBarPadding);
    bar->addWidget(stepBar_);
    column->addLayout(bar);

    auto* divider = new QFrame(this);
    divider->setObjectName(QStringLiteral("divider"));
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    column->addWidget(divider);

    // The backdrop and the screen share one cell; the screen lies on top. The
    // backdrop is not the screen's parent, so it can hide itself from
    // accessibility without hiding the screen.
    screenArea_->setObjectName(QStringLiteral("screenArea"));
    auto* stack = new QGridLayout(screenArea_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(backdrop_, 0, 0);
    stack->addWidget(screenHolder_, 0, 0);
    screenHolder_->raise();
    auto* holder = new QVBoxLayout(screenHolder_);
    holder->setContentsMargins(screenPadding, screenPadding, screenPadding, screenPadding);
    holder->setSpacing(0);
    column->addWidget(screenArea_, 1);

    column->addWidget(banner_);

    connect(&model_, &ExportModel::changed, this, [this] { render(); });
    showScreen();
    render();
}

void ContentView::showScreen() {
    if (screen_) {
        // The old screen may be in the middle of handling the click that
        // changed the step, so it goes once that is done.
        ScreenView* old = screen_;
        disconnect(&model_, nullptr, old, nullptr);
        old->hide();
        old->deleteLater();
    }
    shownStep_ = model_.step();
    ScreenView* screen = nullptr;
    switch (shownStep_) {
    case ExportModel::Step::welcome:
        screen = new WelcomeView(model_, screenHolder_);
        break;
    case ExportModel::Step::destination:
        screen = new DestinationView(model_, screenHolder_);
        break;
    case ExportModel::Step::scan:
        screen = new ScanView(model_, screenHolder_);
        break;
    case ExportModel::Step::extract:
        screen = new ExtractView(model_, screenHolder_);
        break;
    case ExportModel::Step::report:
        screen = new ReportView(model_, platform_, quit_, screenHolder_);
        break;
    }
    screen_ = screen;
    screenHolder_->layout()->addWidget(screen);
    screen->show();
}

void ContentView::render() {
    if (!screen_ || model_.step() != shownStep_) {
        showScreen();
    }
    stepBar_->setStep(model_.step());
    backdrop_->setShowsNotepad(model_.step() != ExportModel::Step::welcome);
    const auto& message = model_.errorMessage();
    banner_->setContent(message ? QString::fromStdString(*message) : QString(), model_.errorIsPermission());
    banner_->setVisible(message.has_value());
}

void ContentView::closeEvent(QCloseEvent* event) {
    if (!model_.quitWaits()) {
        QWidget::closeEvent(event);
        return;
    }
    // The window stays until a run under way has saved its report and the
    // image is ejected, then closes; if the eject fails it stays, with the
    // banner saying so, and the next close closes. The application's Quit
    // asks the window to close first, so it takes this road too.
    event->ignore();
    model_.quit([window = QPointer<ContentView>(this)] {
        if (window) {
            window->close();
        }
    });
}

void ContentView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (event->modifiers() & ~(Qt::KeypadModifier)) {
            break;
        }
        if (QPushButton* button = screen_ ? screen_->defaultButton() : nullptr;
            button && button->isVisible() && button->isEnabled()) {
            button->click();
        }
        event->accept();
        return;
    case Qt::Key_Escape:
        // Escape never cancels, closes or clears anything.
        event->accept();
        return;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

} // namespace quillmere
