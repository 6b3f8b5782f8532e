// The five screens inside the real window frame, driven through their widgets
// (clicks, typing, key presses) over a model wired to substitute tools.

#include "support/FakeTools.h"
#include "support/TestSandbox.h"
#include "support/UiTesting.h"

#include "core/ExportManifest.h"
#include "core/ExportPlan.h"
#include "core/ExportReport.h"
#include "tools/DiskImage.h"
#include "tools/NotesBridge.h"
#include "ui/Bullet.h"
#include "ui/ContentView.h"
#include "ui/DestinationView.h"
#include "ui/ElidedLabel.h"
#include "ui/ErrorBanner.h"
#include "ui/ExtractView.h"
#include "ui/HolvaneBox.h"
#include "ui/ProblemList.h"
#include "ui/ProblemRow.h"
#include "ui/ReportView.h"
#include "ui/ScanView.h"
#include "ui/Spinner.h"
#include "ui/Style.h"
#include "ui/WelcomeView.h"

#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <system_error>

#include <unistd.h>

using namespace quillmere;
using namespace quillmere::testing;
using Step = ExportModel::Step;
using Destination = ExportModel::Destination;

namespace {

ExportReport::Note note(const std::string& folder, const std::string& title, std::vector<std::string> missing = {}) {
    return {folder, title, title + ".md", std::move(missing)};
}

constexpr std::string_view earlierDate = "2024-03-04T09:00:00Z";

// A scan of the folder "Notes" of "iCloud" with these notes, each titled
// "Note <id>", without attachments, dated `modified` (earlierDate when empty).
ScanResult scanOfNotes(const std::vector<std::pair<std::string, std::string>>& idsAndDates) {
    ScanResult scan;
    ScanAccount account{"account", "iCloud", {}};
    ScanFolder folder{"folder", "Notes", std::nullopt, {}, 0, std::nullopt};
    for (const auto& [id, modified] : idsAndDates) {
        ScanNote scanned{id, false, "Note " + id};
        scanned.modified = modified.empty() ? std::string(earlierDate) : modified;
        scanned.attachments = std::vector<ScanAttachment>{};
        folder.notes.push_back(std::move(scanned));
    }
    account.folders.push_back(std::move(folder));
    scan.accounts.push_back(std::move(account));
    return scan;
}

// The manifest of an earlier export of these notes (as scanOfNotes has them, dated earlierDate) in `folder`.
void writeEarlierExport(const std::filesystem::path& folder, const std::vector<std::string>& ids) {
    ExportManifest manifest;
    manifest.writtenBy = "Quillmere 1.0.0";
    for (const std::string& id : ids) {
        ExportManifest::Note entry;
        entry.id = id;
        entry.title = "Note " + id;
        entry.folder = "iCloud/Notes";
        entry.created = entry.modified = std::string(earlierDate);
        entry.listedAs = entry.nameBase = entry.title;
        entry.markdownFile = "iCloud/Notes/" + entry.title + ".md";
        entry.files = {{*entry.markdownFile, std::string(64, '0')}};
        manifest.notes.push_back(std::move(entry));
    }
    std::filesystem::create_directories(folder);
    std::ofstream(folder / std::string(ExportManifest::fileName)) << manifest.json();
}

} // namespace

class ScreensTest : public QObject {
    Q_OBJECT

public:
    // Before Qt starts: a home and a temporary folder of this program's own.
    static void initMain() { quillmere::testing::TestSandbox::install(); }

    std::unique_ptr<FakeTools> fakes;
    std::unique_ptr<ExportModel> model;
    std::unique_ptr<ContentView> view;
    int quits = 0;

    ScreenView* screen() const { return view->screen(); }
    QAbstractButton* button(const QString& text) const { return findButton(view.get(), text); }
    void click(const QString& text) {
        QAbstractButton* target = button(text);
        QVERIFY2(target, qPrintable(text));
        QVERIFY2(target->isEnabled(), qPrintable(text));
        QTest::mouseClick(target, Qt::LeftButton);
    }
    QLineEdit* field(const QString& name) const {
        for (QLineEdit* edit : view->findChildren<QLineEdit*>()) {
            if (edit->accessibleName() == name && edit->isVisibleTo(view.get())) {
                return edit;
            }
        }
        return nullptr;
    }
    // The widget of this name that the window shows (a screen that was just
    // replaced lingers, hidden, until the event loop deletes it).
    template <typename T> T* shown(const QString& name) const {
        for (T* widget : view->findChildren<T*>(name)) {
            if (widget->isVisibleTo(view.get())) {
                return widget;
            }
        }
        return nullptr;
    }
    // Types text as key presses, one character after another (QTest's own
    // keyClicks knows only ASCII).
    static void type(QWidget* target, const QString& text) {
        for (qsizetype i = 0; i < text.size();) {
            const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
            QTest::sendKeyEvent(QTest::Click, target, Qt::Key_unknown, text.mid(i, length), Qt::NoModifier);
            i += length;
        }
    }
    QString hint() const { return shown<QLabel>(QStringLiteral("passwordHint"))->text(); }

    // Presses a key in the widget that has the keyboard focus (the window
    // when nothing inside it has).
    void press(Qt::Key key, QWidget* target = nullptr) { QTest::keyClick(target ? target : view.get(), key); }

    // From welcome to the destination screen with a chosen location.
    void chooseLocation(const std::filesystem::path& path) {
        fakes->savePanel->answer = path;
        click(QStringLiteral("Choose\u2026"));
        QTRY_VERIFY(model->idle());
    }
    void toDestination() {
        click(QStringLiteral("Continue"));
        QCOMPARE(model->step(), Step::destination);
    }
    // A folder export with a location, on the scan step after the scan.
    void toScan(const ScanResult& scan) {
        fakes->notes->scanResult = scan;
        toDestination();
        click(QStringLiteral("A plain folder"));
        chooseLocation(fakes->home() / "Export");
        click(QStringLiteral("Scan Notes"));
        QTRY_VERIFY(model->idle());
        QCOMPARE(model->step(), Step::scan);
    }
    void showReport(const ExportReport& report, std::optional<std::filesystem::path> mountPoint = std::nullopt) {
        model->setMountPoint(std::move(mountPoint));
        model->setReport(report);
        model->setStep(Step::report);
    }
    ProblemList* problemList() const { return shown<ProblemList>(QStringLiteral("problemList")); }

private slots:
    void initTestCase() { Style::install(*qApp); }

    void init() {
        useAppearance(Style::ColorScheme::light);
        fakes = std::make_unique<FakeTools>();
        model = fakes->makeModel();
        quits = 0;
        view = std::make_unique<ContentView>(*model, fakes->platform, [this] { ++quits; });
        view->setFixedSize(620, 520);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    }

    void cleanup() {
        view.reset();
        model.reset();
        fakes.reset();
    }

    // --- welcome ---

    void welcomeShowsWhatQuillmereDoes() {
        auto* welcome = qobject_cast<WelcomeView*>(screen());
        QVERIFY(welcome);
        auto* icon = shown<QLabel>(QStringLiteral("appIcon"));
        QVERIFY(icon && !icon->pixmap().isNull());
        QCOMPARE(icon->size(), QSize(96, 96));
        auto* name = shown<QLabel>(QStringLiteral("appName"));
        QCOMPARE(name->text(), QStringLiteral("Quillmere"));
        QCOMPARE(name->font().pixelSize(), 26);
        QCOMPARE(name->font().weight(), QFont::DemiBold);
        auto* description = shown<QLabel>(QStringLiteral("description"));
        QCOMPARE(description->text(), QStringLiteral("Copies every note in Apple Notes into Markdown files, in "
                                                     "folders that mirror your Notes folders."));
        QVERIFY(description->wordWrap());
        QVERIFY(description->alignment() & Qt::AlignHCenter);
        QStringList bullets;
        for (const Bullet* bullet : view->findChildren<Bullet*>()) {
            bullets << bullet->text();
        }
        QCOMPARE(bullets, QStringList({
                              "Notes isn't changed. Quillmere only reads your notes.",
                              "Keep Notes open while Quillmere works.",
                              "Locked notes are exported only if you unlock them in Notes first. Otherwise they're "
                              "listed in the report.",
                              "Each run makes a new export. Nothing is ever overwritten.",
                          }));
        // The button row sits at the bottom of the screen.
        QAbstractButton* next = button(QStringLiteral("Continue"));
        QVERIFY(next->mapTo(view.get(), QPoint(0, next->height())).y() > 400);
        QCOMPARE(static_cast<QPushButton*>(next), screen()->defaultButton());
        QVERIFY(static_cast<QPushButton*>(next)->isDefault());
    }

    void returnTriggersTheDefaultButton() {
        press(Qt::Key_Return);
        QCOMPARE(model->step(), Step::destination);
        // Return in a password field does nothing of the field's own, but the
        // default button still answers (here it is disabled: nothing happens).
        QLineEdit* password = field(QStringLiteral("Password"));
        QTest::keyClicks(password, QStringLiteral("longenough"));
        press(Qt::Key_Return, password);
        QCOMPARE(model->step(), Step::destination);
        QCOMPARE(model->password().view(), std::string_view("longenough"));
        // Once the default button is enabled, Return in the field scans.
        QTest::keyClicks(field(QStringLiteral("Again")), QStringLiteral("longenough"));
        chooseLocation(fakes->home() / "Export");
        QVERIFY(button(QStringLiteral("Scan Notes"))->isEnabled());
        press(Qt::Key_Enter, field(QStringLiteral("Again")));
        QTRY_COMPARE(model->step(), Step::scan);
        QTRY_VERIFY(model->idle());
        // On the scan screen it extracts.
        QVERIFY(model->plan());
    }

    void escapeNeverDestroysAnything() {
        toDestination();
        QTest::keyClicks(field(QStringLiteral("Password")), QStringLiteral("secret words"));
        chooseLocation(fakes->home() / "Export");
        const auto location = model->location();
        for (QWidget* target :
             {static_cast<QWidget*>(field(QStringLiteral("Password"))), static_cast<QWidget*>(view.get())}) {
            press(Qt::Key_Escape, target);
        }
        QCOMPARE(model->step(), Step::destination);
        QCOMPARE(model->password().view(), std::string_view("secret words"));
        QCOMPARE(field(QStringLiteral("Password"))->text(), QStringLiteral("secret words"));
        QCOMPARE(model->location(), location);
        QVERIFY(view->isVisible());

        model->setStep(Step::extract);
        press(Qt::Key_Escape);
        QVERIFY(!model->stopRequested());

        ExportReport report(std::chrono::system_clock::now(), "a plain folder (/Users/someone/Desktop/Notes Export)");
        report.complete.push_back(note("iCloud / Notes", "One"));
        showReport(report);
        press(Qt::Key_Escape);
        QCOMPARE(model->step(), Step::report);
        QCOMPARE(quits, 0);
        QVERIFY(view->isVisible());
    }

    // --- destination ---

    // A place where the export can't be made is refused when it is chosen,
    // with a sentence that says what is wrong and names the folder.
    void aPlaceWhereNothingCanBeMadeIsRefusedAtOnce_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expected");
        QTest::newRow("missing folder") << QStringLiteral("missing") << QStringLiteral("doesn't exist");
        QTest::newRow("a file for a folder") << QStringLiteral("file") << QStringLiteral("is a file, not a folder");
        QTest::newRow("no permission") << QStringLiteral("locked") << QStringLiteral("can't create anything in");
    }
    void aPlaceWhereNothingCanBeMadeIsRefusedAtOnce() {
        QFETCH(QString, kind);
        QFETCH(QString, expected);
        const std::filesystem::path place = fakes->home() / "Place";
        if (kind == QStringLiteral("file")) {
            std::ofstream(place) << "not a folder";
        } else if (kind == QStringLiteral("locked")) {
            // The administrator passes permission bits: there, only a
            // read-only volume would refuse, and the test can't make one.
            if (::geteuid() == 0) {
                QSKIP("permission bits don't stop the administrator");
            }
            std::filesystem::create_directory(place);
            std::filesystem::permissions(place,
                                         std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        }
        toDestination();
        click(QStringLiteral("A plain folder"));
        chooseLocation(place / "Export");
        QVERIFY(view->errorBanner()->isVisible());
        const QString message = view->errorBanner()->message();
        QVERIFY2(message.contains(expected), qPrintable(message));
        QVERIFY2(message.contains(QString::fromStdString(place.string())), qPrintable(message));
        QVERIFY(message.endsWith(QStringLiteral("Choose another place.")));
        QVERIFY(!model->location());
        QCOMPARE(shown<ElidedLabel>(QStringLiteral("locationText"))->text(), QStringLiteral("No location chosen yet"));
        QVERIFY(!button(QStringLiteral("Scan Notes"))->isEnabled());

        // A good place clears it, and the check left nothing behind there.
        chooseLocation(fakes->home() / "Export");
        QVERIFY(!view->errorBanner()->isVisible());
        QVERIFY(model->location());
        QVERIFY(button(QStringLiteral("Scan Notes"))->isEnabled());
        for (const auto& entry : std::filesystem::directory_iterator(fakes->home())) {
            QVERIFY2(!entry.path().filename().string().starts_with(".Quillmere"), entry.path().c_str());
        }
        std::error_code ignored;
        std::filesystem::permissions(place, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ignored);
    }

    void scanNotesNeedsALocationAndGoodPasswords() {
        toDestination();
        QVERIFY(qobject_cast<DestinationView*>(screen()));
        QAbstractButton* scan = button(QStringLiteral("Scan Notes"));
        QCOMPARE(static_cast<QPushButton*>(scan), screen()->defaultButton());
        QVERIFY(button(QStringLiteral("An encrypted disk image (recommended)"))->isChecked());
        QVERIFY(!scan->isEnabled());

        chooseLocation(fakes->home() / "My Export");
        QVERIFY(model->location());
        QCOMPARE(fakes->savePanel->requests.back().title, std::string("Save the Encrypted Disk Image"));
        QVERIFY(!scan->isEnabled());

        QTest::keyClicks(field(QStringLiteral("Password")), QStringLiteral("12345678"));
        QVERIFY(!scan->isEnabled());
        QTest::keyClicks(field(QStringLiteral("Again")), QStringLiteral("12345678"));
        QVERIFY(scan->isEnabled());
        QTest::keyClick(field(QStringLiteral("Again")), Qt::Key_Backspace);
        QVERIFY(!scan->isEnabled());

        // A folder needs only its location.
        click(QStringLiteral("A plain folder"));
        QCOMPARE(model->destination(), Destination::folder);
        QVERIFY(!scan->isEnabled());
        chooseLocation(fakes->home() / "My Export");
        QCOMPARE(fakes->savePanel->requests.back().title, std::string("Create the Export Folder"));
        QVERIFY(scan->isEnabled());
    }

    void passwordHintWarnsOfAMismatchOnlyWhenItMatters_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("again");
        QTest::addColumn<bool>("mismatch");
        const QString accented = QStringLiteral("e\u0301");
        QTest::newRow("8 and a shorter other text") << "abcdefgh"
                                                    << "abc" << true;
        QTest::newRow("8 and the same") << "abcdefgh"
                                        << "abcdefgh" << false;
        QTest::newRow("7 and another text") << "abcdefg"
                                            << "xyz" << false;
        QTest::newRow("8 and nothing yet") << "abcdefgh"
                                           << "" << false;
        QTest::newRow("nothing and something") << ""
                                               << "abcdefgh" << false;
        QTest::newRow("8 accented letters and another text") << accented.repeated(8) << "x" << true;
        QTest::newRow("7 accented letters (14 code points)") << accented.repeated(7) << "x" << false;
        QTest::newRow("composed and decomposed are the same")
            << QStringLiteral("\u00e9").repeated(8) << accented.repeated(8) << false;
    }
    void passwordHintWarnsOfAMismatchOnlyWhenItMatters() {
        QFETCH(QString, first);
        QFETCH(QString, again);
        QFETCH(bool, mismatch);
        toDestination();
        const QString base = QStringLiteral("At least 8 characters. If you forget this password, the export can't be "
                                            "opened. Your notes stay in Notes either way.");
        QCOMPARE(hint(), base);
        type(field(QStringLiteral("Password")), first);
        type(field(QStringLiteral("Again")), again);
        QCOMPARE(field(QStringLiteral("Password"))->text(), first);
        QCOMPARE(QString::fromUtf8(model->password().view().data(), qsizetype(model->password().size())), first);
        QCOMPARE(hint(), mismatch ? QStringLiteral("The passwords don't match. ") + base : base);
        auto* label = shown<QLabel>(QStringLiteral("passwordHint"));
        QCOMPARE(label->font().pixelSize(), Style::pixelSize(Style::TextStyle::callout));
        QVERIFY(sameColor(textColor(label), toneColor(Style::Tone::primary)));
        QVERIFY(label->wordWrap());
    }

    void passwordFieldsAreMaskedFixedWidthAndShowTheModel() {
        toDestination();
        for (const QString& name : {QStringLiteral("Password"), QStringLiteral("Again")}) {
            QLineEdit* edit = field(name);
            QVERIFY(edit);
            QCOMPARE(edit->echoMode(), QLineEdit::Password);
            QCOMPARE(edit->width(), 240);
            QVERIFY(edit->placeholderText().isEmpty());
        }
        QTest::keyClicks(field(QStringLiteral("Password")), QStringLiteral("abcdefgh"));
        // Back and forth: the fields show what the model holds.
        click(QStringLiteral("Back"));
        QCOMPARE(model->step(), Step::welcome);
        click(QStringLiteral("Continue"));
        QCOMPARE(field(QStringLiteral("Password"))->text(), QStringLiteral("abcdefgh"));
        // When the model clears them, so do the fields.
        model->setPassword(Secret());
        QCOMPARE(field(QStringLiteral("Password"))->text(), QString());
    }

    // The earlier export: chosen with its own button, shown, cleared; a
    // folder that isn't an export says so at once, an image asks for its password.
    void anEarlierExportIsChosenShownAndCleared() {
        toDestination();
        QCOMPARE(shown<QLabel>(QStringLiteral("earlierTitle"))->text(),
                 QStringLiteral("Take unchanged notes from an earlier export"));
        QVERIFY(!shown<ElidedLabel>(QStringLiteral("earlierText")));
        QVERIFY(!showsButton(view.get(), QStringLiteral("Clear")));
        QVERIFY(!shown<QLabel>(QStringLiteral("earlierProblem")));

        std::filesystem::create_directory(fakes->home() / "Photos");
        fakes->openPanel->answer = fakes->home() / "Photos";
        click(QStringLiteral("Choose Earlier Export\u2026"));
        auto* text = shown<ElidedLabel>(QStringLiteral("earlierText"));
        QVERIFY(text);
        QCOMPARE(text->text(), QString::fromStdString((fakes->home() / "Photos").string()));
        auto* problem = shown<QLabel>(QStringLiteral("earlierProblem"));
        QVERIFY(problem);
        QCOMPARE(problem->text(), QString::fromUtf8(ExportModel::earlierNotAnExportText.data()));
        QVERIFY(!field(QStringLiteral("Earlier export's password")));

        const std::filesystem::path image = fakes->home() / "Old.sparseimage";
        std::ofstream(image) << "an image";
        fakes->openPanel->answer = image;
        click(QStringLiteral("Choose Earlier Export\u2026"));
        QVERIFY(!shown<QLabel>(QStringLiteral("earlierProblem")));
        QLineEdit* password = field(QStringLiteral("Earlier export's password"));
        QVERIFY(password);
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QTest::keyClicks(password, QStringLiteral("old secret"));
        QCOMPARE(model->earlierPassword().view(), std::string_view("old secret"));
        QCOMPARE(text->text(), QString::fromStdString(image.string()));
        // The destination's own fields are untouched.
        QVERIFY(model->password().empty());
        QVERIFY(field(QStringLiteral("Password"))->text().isEmpty());

        click(QStringLiteral("Clear"));
        QVERIFY(!model->earlierExport());
        QVERIFY(model->earlierPassword().empty());
        QVERIFY(!shown<ElidedLabel>(QStringLiteral("earlierText")));
        QVERIFY(!field(QStringLiteral("Earlier export's password")));
        QVERIFY(!showsButton(view.get(), QStringLiteral("Clear")));
    }

    // A new export inside the earlier export's folder would change it: the
    // screen says so and won't scan until one of the two moves.
    void aNewExportInsideTheEarlierOneIsRefused() {
        toDestination();
        click(QStringLiteral("A plain folder"));
        const std::filesystem::path earlier = fakes->home() / "Earlier";
        std::filesystem::create_directory(earlier);
        fakes->openPanel->answer = earlier;
        click(QStringLiteral("Choose Earlier Export\u2026"));
        chooseLocation(earlier / "Inside");
        auto* problem = shown<QLabel>(QStringLiteral("earlierProblem"));
        QVERIFY(problem);
        QCOMPARE(problem->text(), QString::fromUtf8(ExportModel::locationInEarlierText.data()));
        QVERIFY(!button(QStringLiteral("Scan Notes"))->isEnabled());

        chooseLocation(fakes->home() / "Beside");
        QCOMPARE(shown<QLabel>(QStringLiteral("earlierProblem"))->text(),
                 QString::fromUtf8(ExportModel::earlierNotAnExportText.data()));
        QVERIFY(button(QStringLiteral("Scan Notes"))->isEnabled());
    }

    // With everything shown at once (both warnings, an image's password,
    // the sentence about it) the screen is taller than the window: it
    // scrolls to the sentence, and the buttons stay at the bottom.
    void withEverythingShownTheEarlierExportsSentenceIsInView() {
        toDestination();
        fakes->location->warnings = {"This place is in iCloud Drive: the notes would be copied to Apple's servers.",
                                     "FileVault is off: anything not encrypted on this Mac can be read from its disk."};
        chooseLocation(fakes->home() / "Export");
        const QAbstractButton* back = button(QStringLiteral("Back"));
        const int buttonsAt = back->mapTo(view.get(), QPoint(0, 0)).y();
        const std::filesystem::path image = fakes->home() / "Old.sparseimage";
        std::ofstream(image) << "an image";
        fakes->openPanel->answer = image;
        click(QStringLiteral("Choose Earlier Export\u2026"));
        model->setEarlierProblem(std::string(ExportModel::earlierImageBusyText));
        auto* problem = shown<QLabel>(QStringLiteral("earlierProblem"));
        auto* scroll = shown<QScrollArea>(QStringLiteral("destinationScroll"));
        QVERIFY(problem && scroll);
        const auto inView = [&](const QWidget* widget) {
            const QRect area(scroll->viewport()->mapTo(view.get(), QPoint(0, 0)), scroll->viewport()->size());
            return area.contains(QRect(widget->mapTo(view.get(), QPoint(0, 0)), widget->size()));
        };
        QTRY_VERIFY(inView(problem));
        QVERIFY(inView(field(QStringLiteral("Earlier export's password"))));
        QCOMPARE(back->mapTo(view.get(), QPoint(0, 0)).y(), buttonsAt);
        // Nothing is squeezed to make room.
        QCOMPARE(problem->height(), problem->heightForWidth(problem->width()));
    }

    void switchingToAPlainFolderHidesThePasswordsAndForgetsTheLocation() {
        toDestination();
        fakes->location->warnings = {"This place is synced to iCloud Drive."};
        chooseLocation(fakes->home() / "Export");
        auto* text = shown<ElidedLabel>(QStringLiteral("locationText"));
        QVERIFY(text->text().endsWith(QStringLiteral("Export.sparseimage")));
        QVERIFY(sameColor(textColor(text), toneColor(Style::Tone::primary)));
        auto* icon = shown<QLabel>(QStringLiteral("locationIcon"));
        QCOMPARE(icon->accessibleName(), QStringLiteral("Disk image"));
        const QImage imageIcon = icon->pixmap().toImage();
        QVERIFY(shown<QWidget>(QStringLiteral("passwordBlock")));
        QVERIFY(shown<QWidget>(QStringLiteral("warnings")));
        QVERIFY(shown<QLabel>(QStringLiteral("explanation"))
                    ->text()
                    .startsWith("The notes go inside a "
                                "password-protected disk image."));

        click(QStringLiteral("A plain folder"));
        QVERIFY(!shown<QWidget>(QStringLiteral("passwordBlock")));
        QVERIFY(!field(QStringLiteral("Password")));
        QCOMPARE(icon->accessibleName(), QStringLiteral("Folder"));
        QVERIFY(icon->pixmap().toImage() != imageIcon);
        QCOMPARE(text->text(), QStringLiteral("No location chosen yet"));
        QVERIFY(sameColor(textColor(text), toneColor(Style::Tone::secondary)));
        QVERIFY(!shown<QWidget>(QStringLiteral("warnings")));
        QCOMPARE(shown<QLabel>(QStringLiteral("explanation"))->text(),
                 QStringLiteral("The notes go into a new folder of plain files, readable by any app you let into it."));

        // Choosing what is already chosen keeps the location.
        chooseLocation(fakes->home() / "Export");
        click(QStringLiteral("A plain folder"));
        QVERIFY(model->location());
    }

    void arrowKeysMoveTheDestinationChoice() {
        toDestination();
        // Arrow keys move between the buttons that have the keyboard focus.
        view->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        QAbstractButton* image = button(QStringLiteral("An encrypted disk image (recommended)"));
        image->setFocus();
        QTRY_VERIFY(image->hasFocus());
        QTest::keyClick(image, Qt::Key_Down);
        QCOMPARE(model->destination(), Destination::folder);
        QVERIFY(button(QStringLiteral("A plain folder"))->isChecked());
        QTest::keyClick(button(QStringLiteral("A plain folder")), Qt::Key_Up);
        QCOMPARE(model->destination(), Destination::encryptedImage);
    }

    void longLocationIsShortenedInTheMiddle() {
        toDestination();
        click(QStringLiteral("A plain folder"));
        std::filesystem::path deep = fakes->home();
        for (const char* part : {"Documents", "Archives of many years", "Year 2024", "Quarter one", "Projects",
                                 "Quillmere exports for safekeeping"}) {
            deep /= part;
        }
        std::filesystem::create_directories(deep);
        chooseLocation(deep / "Notes Export final");
        auto* text = shown<ElidedLabel>(QStringLiteral("locationText"));
        QCOMPARE(text->text(), QString::fromStdString(model->location()->string()));
        const QString displayed = text->displayedText();
        QVERIFY(displayed.contains(QStringLiteral("\u2026")));
        QVERIFY(displayed.startsWith(text->text().left(5)));
        QVERIFY(displayed.endsWith(QStringLiteral("final")));
        // The "Choose…" button stays in the window.
        QAbstractButton* choose = button(QStringLiteral("Choose\u2026"));
        QVERIFY(choose->mapTo(view.get(), QPoint(choose->width(), 0)).x() <= view->width());
    }

    void warningsShowAsBulletsUnderTheCheckbox() {
        toDestination();
        click(QStringLiteral("A plain folder"));
        QVERIFY(!shown<QWidget>(QStringLiteral("warnings")));
        fakes->location->warnings = {"This place is synced to iCloud Drive, so the notes are copied to Apple's "
                                     "servers.",
                                     "FileVault is off: the notes are stored unencrypted on this Mac."};
        chooseLocation(fakes->home() / "Export");
        QWidget* warnings = shown<QWidget>(QStringLiteral("warnings"));
        QVERIFY(warnings);
        const QList<Bullet*> bullets = warnings->findChildren<Bullet*>();
        QCOMPARE(bullets.size(), 2);
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(bullets[i]->text(), QString::fromStdString(fakes->location->warnings[std::size_t(i)]));
            QCOMPARE(bullets[i]->textLabel()->font().pixelSize(), Style::pixelSize(Style::TextStyle::callout));
            QVERIFY(sameColor(textColor(bullets[i]->textLabel()), toneColor(Style::Tone::secondary)));
        }
        QVERIFY(bullets[0]->mapTo(view.get(), QPoint()).y() < bullets[1]->mapTo(view.get(), QPoint()).y());
        QAbstractButton* checkbox = button(QStringLiteral("Also export Recently Deleted"));
        QVERIFY(warnings->mapTo(view.get(), QPoint()).y() > checkbox->mapTo(view.get(), QPoint()).y());
    }

    void recentlyDeletedCheckboxWritesTheModel() {
        toDestination();
        QAbstractButton* checkbox = button(QStringLiteral("Also export Recently Deleted"));
        QVERIFY(!checkbox->isChecked());
        QTest::mouseClick(checkbox, Qt::LeftButton, {}, QPoint(4, checkbox->height() / 2));
        QVERIFY(model->includeRecentlyDeleted());
        model->setIncludeRecentlyDeleted(false);
        QVERIFY(!checkbox->isChecked());
    }

    void backReturnsToWelcome() {
        toDestination();
        click(QStringLiteral("Back"));
        QCOMPARE(model->step(), Step::welcome);
        QVERIFY(qobject_cast<WelcomeView*>(screen()));
    }

    // --- scan ---

    // After a scan with an earlier export: how many notes changed and how
    // many will be taken, or why it can't be used.
    void theScanSaysWhatTheEarlierExportGives() {
        writeEarlierExport(fakes->home() / "Earlier", {"n1", "n2", "n3"});
        toDestination();
        click(QStringLiteral("A plain folder"));
        chooseLocation(fakes->home() / "Export");
        fakes->openPanel->answer = fakes->home() / "Earlier";
        click(QStringLiteral("Choose Earlier Export\u2026"));
        fakes->notes->scanResult = scanOfNotes({{"n1", ""}, {"n2", "2024-03-06T12:00:00Z"}, {"n3", ""}, {"n4", ""}});
        click(QStringLiteral("Scan Notes"));
        QTRY_VERIFY(model->idle());
        auto* line = shown<QLabel>(QStringLiteral("earlierLine"));
        QVERIFY(line);
        QCOMPARE(line->text(), QStringLiteral("2 notes changed since the earlier export; 2 will be taken from it."));
        QVERIFY(sameColor(textColor(line), toneColor(Style::Tone::primary)));
        QCOMPARE(shown<QLabel>(QStringLiteral("summary"))->text(), QStringLiteral("1 account, 1 folder, 4 notes."));

        // An image whose password is wrong: the scan says so, and goes on.
        click(QStringLiteral("Back"));
        const std::filesystem::path image = fakes->home() / "Earlier.sparseimage";
        std::ofstream(image) << "an image";
        fakes->diskImage->readOnlyAttachError =
            std::make_exception_ptr(DiskImage::Failure::failed("open", "attach failed - Authentication error"));
        fakes->openPanel->answer = image;
        click(QStringLiteral("Choose Earlier Export\u2026"));
        QTest::keyClicks(field(QStringLiteral("Earlier export's password")), QStringLiteral("wrong"));
        click(QStringLiteral("Scan Notes"));
        QTRY_VERIFY(model->idle());
        line = shown<QLabel>(QStringLiteral("earlierLine"));
        QVERIFY(line);
        const QString wrongPassword = QStringLiteral("Couldn't open the disk image: attach failed - Authentication "
                                                     "error. The new export will take every note from Notes.");
        QCOMPARE(line->text(), wrongPassword);
        QVERIFY(sameColor(textColor(line), toneColor(Style::Tone::orange)));
        QVERIFY(button(QStringLiteral("Extract"))->isEnabled());
        // Back on the destination screen the same sentence stands under the choice.
        click(QStringLiteral("Back"));
        QCOMPARE(shown<QLabel>(QStringLiteral("earlierProblem"))->text(), wrongPassword);
    }

    void withoutAnEarlierExportTheScanSaysNothingOfOne() {
        toScan(makeScan({2}));
        QVERIFY(!shown<QLabel>(QStringLiteral("earlierLine")));
    }

    void scanningShowsProgressAndHoldsTheButtons() {
        fakes->notes->scanGate.close();
        fakes->notes->scanResult = makeScan({3, 2});
        toDestination();
        click(QStringLiteral("A plain folder"));
        chooseLocation(fakes->home() / "Export");
        click(QStringLiteral("Scan Notes"));
        QCOMPARE(model->step(), Step::scan);
        QVERIFY(model->scanning());
        QVERIFY(qobject_cast<ScanView*>(screen()));
        auto* spinner = shown<Spinner>(QString());
        QVERIFY(spinner && spinner->isVisible() && spinner->isSpinning());
        QCOMPARE(shown<QLabel>(QStringLiteral("progressText"))->text(),
                 QStringLiteral("Reading your accounts and folders in Notes\u2026"));
        auto* note = shown<QLabel>(QStringLiteral("permissionNote"));
        QCOMPARE(note->text(), QStringLiteral("The first time, macOS asks whether Quillmere may control Notes. "
                                              "Click OK: that's how it reads your notes."));
        QVERIFY(sameColor(textColor(note), toneColor(Style::Tone::secondary)));
        QVERIFY(!shown<QLabel>(QStringLiteral("summary")));
        QVERIFY(!button(QStringLiteral("Back"))->isEnabled());
        QVERIFY(button(QStringLiteral("Extract")) && !button(QStringLiteral("Extract"))->isEnabled());
        QVERIFY(!button(QStringLiteral("Try Again")));
        // Return does nothing while the default button is disabled.
        press(Qt::Key_Return);
        QCOMPARE(model->step(), Step::scan);

        fakes->notes->scanGate.open();
        QTRY_VERIFY(!model->scanning());
        QVERIFY(!spinner->isVisible());
        QVERIFY(!spinner->isSpinning());
        QCOMPARE(shown<QLabel>(QStringLiteral("summary"))->text(), QStringLiteral("1 account, 2 folders, 5 notes."));
        QCOMPARE(shown<QLabel>(QStringLiteral("summary"))->font().pixelSize(), 15);
        QVERIFY(!shown<QLabel>(QStringLiteral("lockedNote")));
        QCOMPARE(shown<QLabel>(QStringLiteral("nothingWritten"))->text(),
                 QStringLiteral("Nothing has been written yet."));
        QVERIFY(button(QStringLiteral("Back"))->isEnabled());
        QVERIFY(button(QStringLiteral("Extract"))->isEnabled());
        QCOMPARE(static_cast<QPushButton*>(button(QStringLiteral("Extract"))), screen()->defaultButton());
    }

    void failedScanShowsOnlyTheHeadingAndTryAgain() {
        fakes->notes->scanError = std::make_exception_ptr(NotesBridge::Failure::notAuthorized());
        toScan(makeScan({2}));
        QVERIFY(!model->plan());
        QStringList texts = visibleTexts(screen());
        QCOMPARE(texts, QStringList{QStringLiteral("Scan")});
        QVERIFY(button(QStringLiteral("Try Again")));
        QVERIFY(!button(QStringLiteral("Extract")));
        QVERIFY(button(QStringLiteral("Back"))->isEnabled());
        QVERIFY(view->errorBanner()->isVisible());
        QCOMPARE(view->errorBanner()->message(), QString::fromUtf8(NotesBridge::Failure::notAuthorized().what()));
        QVERIFY(findButton(view->errorBanner(), QStringLiteral("Open Privacy Settings")));

        // Try Again scans again (here with Return, its default action).
        fakes->notes->scanError = nullptr;
        QCOMPARE(static_cast<QPushButton*>(button(QStringLiteral("Try Again"))), screen()->defaultButton());
        press(Qt::Key_Return);
        QTRY_VERIFY(model->idle());
        QCOMPARE(fakes->notes->scanCalls, 2);
        QVERIFY(model->plan());
        QVERIFY(!view->errorBanner()->isVisible());
        QVERIFY(!button(QStringLiteral("Try Again")));
        QVERIFY(button(QStringLiteral("Extract"))->isEnabled());
    }

    void planWithoutNotesCannotBeExtracted() {
        toScan(makeScan({0, 0}));
        QVERIFY(shown<QLabel>(QStringLiteral("summary"))->text().endsWith(QStringLiteral(" 0 notes.")));
        QVERIFY(!button(QStringLiteral("Extract"))->isEnabled());
        QVERIFY(!button(QStringLiteral("Try Again")));
    }

    void lockedNotesAreCountedAndExplained() {
        toScan(makeScan({3, 2}, 2));
        QCOMPARE(shown<QLabel>(QStringLiteral("summary"))->text(),
                 QStringLiteral("1 account, 2 folders, 5 notes, 2 locked."));
        auto* locked = shown<QLabel>(QStringLiteral("lockedNote"));
        QVERIFY(locked);
        QCOMPARE(locked->text(), QStringLiteral("Locked notes are exported only if you've unlocked them in Notes. The "
                                                "others are listed in the report."));
        QVERIFY(sameColor(textColor(locked), toneColor(Style::Tone::secondary)));
    }

    void skippedFoldersAreListed() {
        ScanResult scan = makeScan({2});
        ScanFolder deleted;
        deleted.id = "deleted";
        deleted.name = "Recently Deleted";
        deleted.notes.push_back({"d1", false});
        scan.accounts[0].folders.push_back(deleted);
        toScan(scan);
        QVERIFY(!model->plan()->skipped.empty());
        QWidget* skipped = shown<QWidget>(QStringLiteral("skipped"));
        QVERIFY(skipped);
        QStringList lines;
        for (const QLabel* label : skipped->findChildren<QLabel*>()) {
            lines << label->text();
            QCOMPARE(label->font().pixelSize(), Style::pixelSize(Style::TextStyle::callout));
            QVERIFY(sameColor(textColor(label), toneColor(Style::Tone::secondary)));
        }
        QStringList expected{QStringLiteral("Skipped:")};
        for (const std::string& entry : model->plan()->skipped) {
            expected << QStringLiteral("\u2022 ") + QString::fromStdString(entry);
        }
        QCOMPARE(lines, expected);
    }

    void planSummaryCountsAccountsFoldersNotesAndLocked() {
        ExportPlan plan;
        plan.accountCount = 2;
        for (int f = 0; f < 14; ++f) {
            ExportPlan::Folder folder;
            folder.id = std::to_string(f);
            plan.folders.push_back(folder);
        }
        for (int n = 0; n < 1203; ++n) {
            plan.folders[std::size_t(n % 14)].notes.push_back({std::to_string(n), n < 3});
        }
        QCOMPARE(planSummary(plan), std::string("2 accounts, 14 folders, 1,203 notes, 3 locked."));
        ExportPlan small;
        small.accountCount = 1;
        small.folders.resize(1);
        QCOMPARE(planSummary(small), std::string("1 account, 1 folder, 0 notes."));
    }

    void backFromScanKeepsThePlan() {
        toScan(makeScan({1}));
        click(QStringLiteral("Back"));
        QCOMPARE(model->step(), Step::destination);
        QVERIFY(model->plan());
    }

    // --- extract ---

    void extractShowsProgressAndStops() {
        model->setTotal(0);
        model->setDone(0);
        model->setStep(Step::extract);
        QVERIFY(qobject_cast<ExtractView*>(screen()));
        QVERIFY(!screen()->defaultButton());
        auto* bar = shown<QProgressBar>(QStringLiteral("progressBar"));
        QCOMPARE(bar->value(), 0);
        QCOMPARE(bar->maximum(), 1);
        QCOMPARE(shown<QLabel>(QStringLiteral("counter"))->text(), QStringLiteral("0 of 0"));

        model->setTotal(2400);
        model->setDone(1203);
        model->setCurrentFolder("iCloud / Work / Projects");
        QCOMPARE(bar->maximum(), 2400);
        QCOMPARE(bar->value(), 1203);
        QCOMPARE(shown<QLabel>(QStringLiteral("counter"))->text(), QStringLiteral("1,203 of 2,400"));
        auto* folder = shown<ElidedLabel>(QStringLiteral("currentFolder"));
        QCOMPARE(folder->text(), QStringLiteral("iCloud / Work / Projects"));
        QVERIFY(sameColor(textColor(folder), toneColor(Style::Tone::secondary)));
        QCOMPARE(shown<QLabel>(QStringLiteral("keepOpen"))->text(), QStringLiteral("Keep Notes open until this "
                                                                                   "finishes."));
        // The counter's digits keep their width.
        const QFontMetricsF digits(shown<QLabel>(QStringLiteral("counter"))->font());
        QCOMPARE(digits.horizontalAdvance(QStringLiteral("1111")), digits.horizontalAdvance(QStringLiteral("8888")));

        // Return does not stop the run: Stop is not a default action.
        press(Qt::Key_Return);
        QVERIFY(!model->stopRequested());
        click(QStringLiteral("Stop"));
        QVERIFY(model->stopRequested());
        QAbstractButton* stopping = button(QStringLiteral("Stopping\u2026"));
        QVERIFY(stopping);
        QVERIFY(!stopping->isEnabled());
        QVERIFY(!button(QStringLiteral("Stop")));
    }

    // --- report ---

    // The rows of the report's list, without the headers.
    std::vector<ProblemList::Entry> rows() const {
        std::vector<ProblemList::Entry> result;
        for (const ProblemList::Entry& entry : problemList()->allEntries()) {
            if (!entry.isHeader) {
                result.push_back(entry);
            }
        }
        return result;
    }

    void reportWithPartialNotesShowsOnlyThatSection() {
        ExportReport report(std::chrono::system_clock::now(), "a plain folder (/Users/someone/Desktop/Notes Export)");
        for (const char* title : {"One", "Two", "Three"}) {
            report.complete.push_back(note("iCloud / Notes", title));
        }
        report.partial.push_back(note("iCloud / Notes", "Four", {"an image (photo.heic)", "a drawing"}));
        report.partial.push_back(note("iCloud / Work", "Five", {"an attachment (plan.pdf)"}));
        showReport(report);
        QVERIFY(qobject_cast<ReportView*>(screen()));
        auto* summary = shown<QLabel>(QStringLiteral("summary"));
        QCOMPARE(summary->text(), QString::fromStdString(report.summary()));
        QCOMPARE(summary->font().weight(), QFont::Medium);
        QCOMPARE(summary->font().pixelSize(), 15);
        QCOMPARE(shown<QLabel>(QStringLiteral("counts"))->text(),
                 QStringLiteral("3 complete, 2 with something missing."));
        ProblemList* list = problemList();
        QVERIFY(list);
        QCOMPARE(list->headers(), QStringList{QStringLiteral("Extracted with something missing")});
        const auto entries = rows();
        QCOMPARE(entries.size(), std::size_t(2));
        QCOMPARE(entries[0].text, QStringLiteral("Four"));
        QCOMPARE(entries[0].folder, QStringLiteral("iCloud / Notes"));
        QCOMPARE(entries[0].reason, QStringLiteral("an image (photo.heic); a drawing"));
        QCOMPARE(entries[1].reason, QStringLiteral("an attachment (plan.pdf)"));
        // What the list model holds is what its rows draw.
        const QModelIndex first = list->model()->index(1, 0);
        QCOMPARE(first.data().toString(), QStringLiteral("Four"));
        QCOMPARE(first.data(ProblemList::reasonRole).toString(), QStringLiteral("an image (photo.heic); a drawing"));
        QVERIFY(list->visualRect(first).height() > 3 * QFontMetrics(ProblemRow::captionFont()).height());
        QVERIFY(inkPixels(list->viewport()->grab(list->visualRect(first)).toImage()) > 50);
        QVERIFY(!shown<QLabel>(QStringLiteral("allInFull")));
        // The Holvane box follows the list.
        auto* box = shown<HolvaneBox>(QStringLiteral("holvaneBox"));
        QVERIFY(box && box->isVisible());
        QVERIFY(box->mapTo(view.get(), QPoint()).y() >= list->mapTo(view.get(), QPoint()).y() + list->height());
        // No background of its own.
        QVERIFY(!list->viewport()->autoFillBackground());
    }

    void reportListsPartialLockedErrorsAndNotReachedInThatOrder() {
        ExportReport report(std::chrono::system_clock::now(), "a plain folder (/Users/someone/Desktop/Notes Export)");
        report.notReached.push_back(
            {"iCloud / Later", std::string("Seven"), std::string(ExportReport::notReachedReason)});
        report.errors.push_back({"iCloud / Broken", std::nullopt, "Notes couldn't list this folder's notes: -1728"});
        report.errors.push_back({"iCloud / Notes", std::string("Six"), "Notes didn't return the note's text."});
        report.locked.push_back({"iCloud / Private", "Diary", std::nullopt, {}});
        report.partial.push_back(note("iCloud / Notes", "Four", {"a drawing"}));
        showReport(report);
        ProblemList* list = problemList();
        QCOMPARE(list->headers(),
                 QStringList({"Extracted with something missing", "Locked, not extracted", "Errors", "Not reached"}));
        const auto entries = rows();
        QCOMPARE(entries.size(), std::size_t(5));
        QCOMPARE(entries[4].text, QStringLiteral("Seven"));
        QCOMPARE(entries[4].folder, QStringLiteral("iCloud / Later"));
        QCOMPARE(entries[4].reason, QStringLiteral("The export stopped before this note."));
        QCOMPARE(entries[1].text, QStringLiteral("Diary"));
        QCOMPARE(entries[1].reason, QStringLiteral("Unlock it in Notes and run Quillmere again."));
        QCOMPARE(entries[2].text, QStringLiteral("(whole folder)"));
        QCOMPARE(entries[2].folder, QStringLiteral("iCloud / Broken"));
        QCOMPARE(entries[2].reason, QStringLiteral("Notes couldn't list this folder's notes: -1728"));
        QCOMPARE(entries[3].text, QStringLiteral("Six"));
        // Rows alternate within each section.
        QCOMPARE(entries[2].rowInSection, 0);
        QCOMPARE(entries[3].rowInSection, 1);
        // Without partial notes there is no count line.
        report.partial.clear();
        report.notReached.clear();
        model->setReport(report);
        QVERIFY(!shown<QLabel>(QStringLiteral("counts")));
        QCOMPARE(list->headers(), QStringList({"Locked, not extracted", "Errors"}));
    }

    // An update lists the notes edited in the earlier export and those gone
    // from Notes after the rest, and still says every note came in full.
    void reportOfAnUpdateListsEditedAndGoneNotes() {
        ExportReport report(std::chrono::system_clock::now(), "a plain folder (/Users/someone/Desktop/Notes Export)");
        report.complete.push_back(note("iCloud / Notes", "One"));
        report.complete.push_back(note("iCloud / Notes", "Two"));
        report.taken = 1;
        report.editedEarlier.push_back({"iCloud / Notes", std::string("Two"), "iCloud/Notes/Two.md"});
        report.goneFromNotes.push_back({"iCloud/Old", std::string("Gone"), "iCloud/Old/Gone.md"});
        showReport(report);
        QCOMPARE(shown<QLabel>(QStringLiteral("summary"))->text(),
                 QStringLiteral("2 notes extracted. 1 was taken from the earlier export."));
        ProblemList* list = problemList();
        QVERIFY(list);
        QCOMPARE(list->headers(), QStringList({"Edited in the earlier export", "No longer in Notes"}));
        const auto entries = rows();
        QCOMPARE(entries.size(), std::size_t(2));
        QCOMPARE(entries[0].text, QStringLiteral("Two"));
        QCOMPARE(entries[0].reason,
                 QStringLiteral("Changed there after that export: iCloud/Notes/Two.md. Exported again from Notes."));
        QCOMPARE(entries[1].folder, QStringLiteral("iCloud/Old"));
        QCOMPARE(entries[1].reason, QStringLiteral("Kept in the earlier export: iCloud/Old/Gone.md"));
        QVERIFY(shown<QLabel>(QStringLiteral("allInFull")));
    }

    void aLongReportListScrollsToItsEnd() {
        ExportReport report(std::chrono::system_clock::now(), "a plain folder (/Users/someone/Desktop/Notes Export)");
        for (int i = 0; i < 20000; ++i) {
            report.errors.push_back({"iCloud / Notes", "Note " + std::to_string(i),
                                     "Notes didn't return the note's "
                                     "text."});
        }
        showReport(report);
        ProblemList* list = problemList();
        QCOMPARE(list->allEntries().size(), std::size_t(20001));
        QScrollBar* bar = list->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 0);
        // Dragged to the end, the list shows its last row.
        const auto lastRowShown = [&] {
            bar->setValue(bar->maximum());
            return list->visualRect(list->model()->index(20000, 0)).intersects(list->viewport()->rect());
        };
        QTRY_VERIFY(lastRowShown());
        QCOMPARE(list->model()->index(20000, 0).data().toString(), QStringLiteral("Note 19999"));
    }

    void reportWithoutProblemsSaysSoUnlessItStoppedEarly() {
        ExportReport report(std::chrono::system_clock::now(), "a plain folder (/Users/someone/Desktop/Notes Export)");
        report.complete.push_back(note("iCloud / Notes", "One"));
        showReport(report);
        QVERIFY(!problemList());
        auto* full = shown<QLabel>(QStringLiteral("allInFull"));
        QVERIFY(full);
        QCOMPARE(full->text(), QStringLiteral("Every note was exported in full."));
        QVERIFY(sameColor(textColor(full), toneColor(Style::Tone::secondary)));
        auto* box = shown<HolvaneBox>(QStringLiteral("holvaneBox"));
        QVERIFY(box->isVisible());
        // 12 between the parts and 8 more above the box.
        QCOMPARE(box->mapTo(view.get(), QPoint()).y() - (full->mapTo(view.get(), QPoint()).y() + full->height()), 20);
        QVERIFY(!shown<QWidget>(QStringLiteral("stoppedEarly")));

        // Even an empty report says it.
        model->setReport(
            ExportReport(std::chrono::system_clock::now(), "a plain folder (/Users/someone/Desktop/Notes Export)"));
        QVERIFY(shown<QLabel>(QStringLiteral("allInFull")));

        // A run that stopped never claims that every note was exported.
        report.stoppedEarly = std::string(ExportModel::stoppedByUserText);
        model->setReport(report);
        QVERIFY(!shown<QLabel>(QStringLiteral("allInFull")));
        auto* stopped = shown<QLabel>(QStringLiteral("stoppedEarly"));
        QVERIFY(stopped);
        QCOMPARE(stopped->text(), QString::fromUtf8(ExportModel::stoppedByUserText.data()));
        QVERIFY(sameColor(textColor(stopped), toneColor(Style::Tone::orange)));
        QVERIFY(stopped->wordWrap());
        QVERIFY(!shown<QLabel>(QStringLiteral("stoppedIcon"))->pixmap().isNull());
        QVERIFY(box->isVisible());
    }

    void savedAsLineOnlyForASavedReport() {
        ExportReport report(std::chrono::system_clock::now(), "a plain folder (/Users/someone/Desktop/Notes Export)");
        showReport(report);
        // No run saved this report: reportURL is none, so the line would lie.
        QVERIFY(!model->reportURL());
        QVERIFY(!shown<QLabel>(QStringLiteral("savedAs")));
        // Nor do the buttons do anything.
        click(QStringLiteral("Show in Finder"));
        click(QStringLiteral("Open Report"));
        QVERIFY(fakes->platform->revealed.empty());
        QVERIFY(fakes->platform->openedFiles.empty());
    }

    void ejectButtonFollowsTheDiskImage() {
        ExportReport report(std::chrono::system_clock::now(),
                            "an encrypted disk image (/Users/someone/Desktop/Notes Export.sparseimage)");
        showReport(report);
        QVERIFY(!button(QStringLiteral("Eject Disk Image")));
        QVERIFY(!button(QStringLiteral("Ejected")));

        showReport(report, fakes->home() / "volumes" / "Export");
        QAbstractButton* eject = button(QStringLiteral("Eject Disk Image"));
        QVERIFY(eject && eject->isEnabled());
        QVERIFY(button(QStringLiteral("Show in Finder"))->isEnabled());
        QVERIFY(button(QStringLiteral("Open Report"))->isEnabled());

        // While the detach runs there is no second eject.
        fakes->diskImage->detachGate.close();
        click(QStringLiteral("Eject Disk Image"));
        QVERIFY(model->ejecting());
        QVERIFY(!eject->isEnabled());
        QCOMPARE(eject->text(), QStringLiteral("Eject Disk Image"));
        QTest::mouseClick(eject, Qt::LeftButton);
        QCOMPARE(fakes->diskImage->detached.size(), std::size_t(1));

        fakes->diskImage->detachGate.open();
        QTRY_VERIFY(model->ejected());
        QAbstractButton* ejected = button(QStringLiteral("Ejected"));
        QVERIFY(ejected && !ejected->isEnabled());
        QVERIFY(!button(QStringLiteral("Show in Finder"))->isEnabled());
        QVERIFY(!button(QStringLiteral("Open Report"))->isEnabled());
    }

    void failedEjectCanBeTriedAgain() {
        ExportReport report(std::chrono::system_clock::now(),
                            "an encrypted disk image (/Users/someone/Desktop/Notes Export.sparseimage)");
        showReport(report, fakes->home() / "volumes" / "Export");
        fakes->diskImage->detachError = std::make_exception_ptr(std::runtime_error("hdiutil: detach failed - busy"));
        click(QStringLiteral("Eject Disk Image"));
        QTRY_VERIFY(model->idle());
        QVERIFY(view->errorBanner()->isVisible());
        QVERIFY(button(QStringLiteral("Eject Disk Image"))->isEnabled());
    }

    void quitIsTheDefaultAndStartOverGoesBack() {
        ExportReport report(std::chrono::system_clock::now(), "a plain folder (/Users/someone/Desktop/Notes Export)");
        showReport(report);
        QCOMPARE(static_cast<QPushButton*>(button(QStringLiteral("Quit"))), screen()->defaultButton());
        press(Qt::Key_Return);
        QCOMPARE(quits, 1);
        click(QStringLiteral("Quit"));
        QCOMPARE(quits, 2);
        model->setDestination(Destination::folder);
        click(QStringLiteral("Start Over"));
        QCOMPARE(model->step(), Step::welcome);
        QVERIFY(!model->report());
        QCOMPARE(model->destination(), Destination::folder);
        QVERIFY(qobject_cast<WelcomeView*>(screen()));
    }

    void quitEjectsOnlyAnImageStillMounted_data() {
        QTest::addColumn<bool>("mounted");
        QTest::addColumn<bool>("ejected");
        QTest::addColumn<int>("detaches");
        QTest::newRow("a folder export") << false << false << 0;
        QTest::newRow("an image already ejected") << true << true << 0;
        QTest::newRow("an image still mounted") << true << false << 1;
    }
    void quitEjectsOnlyAnImageStillMounted() {
        QFETCH(bool, mounted);
        QFETCH(bool, ejected);
        QFETCH(int, detaches);
        ExportReport report(std::chrono::system_clock::now(),
                            "an encrypted disk image (/Users/someone/Desktop/Notes Export.sparseimage)");
        showReport(report, mounted ? std::optional(fakes->home() / "volumes" / "Export") : std::nullopt);
        model->setEjected(ejected);
        fakes->diskImage->detachGate.close();
        // Return presses Quit, the default button.
        press(Qt::Key_Return);
        QCOMPARE(fakes->diskImage->detached.size(), std::size_t(detaches));
        if (detaches > 0) {
            // The application waits for the eject, and a second Quit meanwhile
            // starts no second one.
            QCOMPARE(quits, 0);
            QVERIFY(!button(QStringLiteral("Eject Disk Image"))->isEnabled());
            click(QStringLiteral("Quit"));
            QCOMPARE(fakes->diskImage->detached.size(), std::size_t(1));
            QCOMPARE(quits, 0);
            fakes->diskImage->detachGate.open();
        }
        QTRY_COMPARE(quits, 1);
        QVERIFY(!view->errorBanner()->isVisible());
        QCOMPARE(model->ejected(), mounted);
    }

    void quitWaitsForAnEjectAlreadyUnderWay() {
        ExportReport report(std::chrono::system_clock::now(),
                            "an encrypted disk image (/Users/someone/Desktop/Notes Export.sparseimage)");
        showReport(report, fakes->home() / "volumes" / "Export");
        fakes->diskImage->detachGate.close();
        click(QStringLiteral("Eject Disk Image"));
        click(QStringLiteral("Quit"));
        QCOMPARE(fakes->diskImage->detached.size(), std::size_t(1));
        QCOMPARE(quits, 0);
        fakes->diskImage->detachGate.open();
        QTRY_COMPARE(quits, 1);
        QCOMPARE(fakes->diskImage->detached.size(), std::size_t(1));
    }

    void quitWhoseEjectFailsSaysSoAndASecondQuitQuits() {
        ExportReport report(std::chrono::system_clock::now(),
                            "an encrypted disk image (/Users/someone/Desktop/Notes Export.sparseimage)");
        showReport(report, fakes->home() / "volumes" / "Export");
        fakes->diskImage->detachError = std::make_exception_ptr(std::runtime_error("hdiutil: detach failed - busy"));
        click(QStringLiteral("Quit"));
        QTRY_VERIFY(model->idle());
        // The window stays, on the report, and the banner says what it means.
        QCOMPARE(quits, 0);
        QCOMPARE(model->step(), Step::report);
        QVERIFY(view->errorBanner()->isVisible());
        QCOMPARE(view->errorBanner()->message(),
                 QString::fromUtf8(ExportModel::quitEjectFailedText.data(), ExportModel::quitEjectFailedText.size()));
        QVERIFY(!view->errorBanner()->isPermission());
        QVERIFY(button(QStringLiteral("Eject Disk Image"))->isEnabled());
        QTRY_COMPARE(labelsCutShort(view.get()), QStringList());
        // Quit again: it quits, leaving the image as it is.
        click(QStringLiteral("Quit"));
        QCOMPARE(quits, 1);
        QCOMPARE(fakes->diskImage->detached.size(), std::size_t(1));
    }

    void closingTheWindowEjectsAsQuitDoes_data() {
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("shuttingDown");
        QTest::addColumn<bool>("ejects");
        QTest::newRow("on the report screen") << int(Step::report) << false << true;
        // During the run the image is still being written: the run's own end
        // (the work folder removed, the tool ended) is all that happens.
        QTest::newRow("during the run") << int(Step::extract) << false << false;
        // Told to end by a signal: it ends now.
        QTest::newRow("shutting down") << int(Step::report) << true << false;
    }
    void closingTheWindowEjectsAsQuitDoes() {
        QFETCH(int, step);
        QFETCH(bool, shuttingDown);
        QFETCH(bool, ejects);
        ExportReport report(std::chrono::system_clock::now(),
                            "an encrypted disk image (/Users/someone/Desktop/Notes Export.sparseimage)");
        showReport(report, fakes->home() / "volumes" / "Export");
        model->setStep(static_cast<Step>(step));
        if (shuttingDown) {
            model->shutDown();
        }
        fakes->diskImage->detachGate.close();
        QCOMPARE(view->close(), !ejects);
        QCOMPARE(fakes->diskImage->detached.size(), std::size_t(ejects ? 1 : 0));
        if (ejects) {
            // The window waits for the eject, then closes.
            QVERIFY(view->isVisible());
            fakes->diskImage->detachGate.open();
            QTRY_VERIFY(!view->isVisible());
            QVERIFY(model->ejected());
        }
        QVERIFY(!view->isVisible());
    }

    void closingTheWindowWhoseEjectFailsStaysOnce() {
        ExportReport report(std::chrono::system_clock::now(),
                            "an encrypted disk image (/Users/someone/Desktop/Notes Export.sparseimage)");
        showReport(report, fakes->home() / "volumes" / "Export");
        fakes->diskImage->detachError = std::make_exception_ptr(std::runtime_error("hdiutil: detach failed - busy"));
        QVERIFY(!view->close());
        QTRY_VERIFY(model->idle());
        QVERIFY(view->isVisible());
        QCOMPARE(view->errorBanner()->message(),
                 QString::fromUtf8(ExportModel::quitEjectFailedText.data(), ExportModel::quitEjectFailedText.size()));
        // The second close closes, the image left as it is.
        QVERIFY(view->close());
        QCOMPARE(fakes->diskImage->detached.size(), std::size_t(1));
    }

    void startOverForgetsAFailedEjectOfQuit() {
        ExportReport report(std::chrono::system_clock::now(),
                            "an encrypted disk image (/Users/someone/Desktop/Notes Export.sparseimage)");
        showReport(report, fakes->home() / "volumes" / "Export");
        fakes->diskImage->detachError = std::make_exception_ptr(std::runtime_error("hdiutil: detach failed - busy"));
        click(QStringLiteral("Quit"));
        QTRY_VERIFY(model->idle());
        QCOMPARE(quits, 0);
        click(QStringLiteral("Start Over"));
        // The next run's image is ejected on Quit again.
        fakes->diskImage->detachError = nullptr;
        showReport(report, fakes->home() / "volumes" / "Export 2");
        click(QStringLiteral("Quit"));
        QTRY_COMPARE(quits, 1);
        QCOMPARE(fakes->diskImage->detached.size(), std::size_t(2));
        QVERIFY(model->ejected());
    }

    // --- a whole run ---

    void aRunShowsItsProgressThenTheSavedReport() {
        fakes->notes->scanResult = makeScan({45, 0});
        toScan(fakes->notes->scanResult);
        fakes->notes->runGate.close();
        click(QStringLiteral("Extract"));
        QTRY_COMPARE(model->step(), Step::extract);
        QVERIFY(qobject_cast<ExtractView*>(screen()));
        QTRY_COMPARE(fakes->notes->runCalls.size(), std::size_t(1));
        QCOMPARE(shown<QLabel>(QStringLiteral("counter"))->text(), QStringLiteral("0 of 45"));
        QCOMPARE(shown<ElidedLabel>(QStringLiteral("currentFolder"))->text(), QStringLiteral("iCloud / Notes"));
        // Stop holds until the batch under way is done.
        click(QStringLiteral("Stop"));
        QVERIFY(!button(QStringLiteral("Stopping…"))->isEnabled());
        fakes->notes->runGate.open();
        QTRY_COMPARE(model->step(), Step::report);
        QTRY_VERIFY(model->idle());
        QCOMPARE(fakes->notes->runCalls.size(), std::size_t(1));

        QVERIFY(qobject_cast<ReportView*>(screen()));
        QVERIFY(model->reportURL());
        auto* savedAs = shown<QLabel>(QStringLiteral("savedAs"));
        QVERIFY(savedAs);
        QCOMPARE(savedAs->text(), QStringLiteral("The same report is saved as \u201cExport Report.md\u201d at the top "
                                                 "of the export."));
        QCOMPARE(savedAs->font().pixelSize(), Style::pixelSize(Style::TextStyle::caption));
        QVERIFY(sameColor(textColor(savedAs), toneColor(Style::Tone::secondary)));
        // The run stopped: it never claims every note was exported.
        QVERIFY(shown<QLabel>(QStringLiteral("stoppedEarly")));
        QVERIFY(!shown<QLabel>(QStringLiteral("allInFull")));
        // The 25 notes it did not reach are counted too.
        QCOMPARE(shown<QLabel>(QStringLiteral("summary"))->text(),
                 QStringLiteral("20 notes extracted. 25 were not reached."));
        // A folder export has no eject button.
        QVERIFY(!button(QStringLiteral("Eject Disk Image")));

        click(QStringLiteral("Show in Finder"));
        click(QStringLiteral("Open Report"));
        const std::string report = model->reportURL()->string();
        QCOMPARE(fakes->platform->revealed, std::vector<std::string>{report});
        QCOMPARE(fakes->platform->openedFiles, std::vector<std::string>{report});
        QVERIFY(std::filesystem::exists(report));
    }

    void aDiskImageRunCanBeEjected() {
        fakes->notes->scanResult = makeScan({3});
        toDestination();
        QTest::keyClicks(field(QStringLiteral("Password")), QStringLiteral("correct horse"));
        QTest::keyClicks(field(QStringLiteral("Again")), QStringLiteral("correct horse"));
        chooseLocation(fakes->home() / "Export");
        click(QStringLiteral("Scan Notes"));
        QTRY_VERIFY(model->idle());
        click(QStringLiteral("Extract"));
        QTRY_COMPARE(model->step(), Step::report);
        QTRY_VERIFY(model->idle());
        QVERIFY(model->mountPoint());
        QVERIFY(shown<QLabel>(QStringLiteral("allInFull")));
        QVERIFY(shown<QLabel>(QStringLiteral("savedAs")));
        QVERIFY(model->password().view().empty());
        click(QStringLiteral("Eject Disk Image"));
        QTRY_VERIFY(model->ejected());
        QVERIFY(!button(QStringLiteral("Ejected"))->isEnabled());
        QVERIFY(!button(QStringLiteral("Show in Finder"))->isEnabled());
        QVERIFY(!button(QStringLiteral("Open Report"))->isEnabled());
        // Start over keeps the destination and forgets the passwords.
        click(QStringLiteral("Start Over"));
        click(QStringLiteral("Continue"));
        QVERIFY(button(QStringLiteral("An encrypted disk image (recommended)"))->isChecked());
        QCOMPARE(field(QStringLiteral("Password"))->text(), QString());
        QCOMPARE(shown<ElidedLabel>(QStringLiteral("locationText"))->text(), QStringLiteral("No location chosen yet"));
    }

    void aLongRunShowsTheTimeLeftOnceThreeBatchesAreDone() {
        // 200 notes in batches of 20, each batch two minutes on the model's clock.
        fakes->clock->realTime = false;
        fakes->clock->current = std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * 30));
        fakes->notes->onRun = [this](const std::vector<std::string>&) {
            const std::size_t call = fakes->notes->runCalls.size();
            fakes->clock->current += std::chrono::minutes(2);
            if (call == 3 || call == 5) {
                fakes->notes->runGate.close();
            }
        };
        toScan(makeScan({200}));
        click(QStringLiteral("Extract"));
        QTRY_COMPARE(fakes->notes->runCalls.size(), std::size_t(3));
        // Two batches done: no estimate yet, and nothing shown in its place.
        auto* counter = shown<QLabel>(QStringLiteral("counter"));
        QCOMPARE(counter->text(), QStringLiteral("40 of 200"));
        QVERIFY(!shown<QLabel>(QStringLiteral("timeLeft")));

        fakes->notes->runGate.open();
        QTRY_COMPARE(fakes->notes->runCalls.size(), std::size_t(5));
        // Four batches in eight minutes: 120 notes take twelve more.
        QCOMPARE(counter->text(), QStringLiteral("80 of 200"));
        auto* left = shown<QLabel>(QStringLiteral("timeLeft"));
        QVERIFY(left);
        QCOMPARE(left->text(), QStringLiteral("About 12 minutes left"));
        QVERIFY(sameColor(textColor(left), toneColor(Style::Tone::secondary)));
        // At the end of the counter's line, so the lines below stay put.
        const QRect counterBox(counter->mapTo(view.get(), QPoint()), counter->size());
        const QRect leftBox(left->mapTo(view.get(), QPoint()), left->size());
        QCOMPARE(leftBox.center().y(), counterBox.center().y());
        QVERIFY(leftBox.left() > counterBox.right());
        QVERIFY(labelsCutShort(view.get()).isEmpty());

        fakes->notes->runGate.open();
        QTRY_COMPARE(model->step(), Step::report);
        QTRY_VERIFY(model->idle());
        QCOMPARE(fakes->notes->runCalls.size(), std::size_t(10));
        // The next run starts without the old estimate.
        QVERIFY(!model->timeLeft());
    }

    // --- pictures of every step ---

    void screenshotsOfEveryStepShowText_data() {
        QTest::addColumn<int>("scheme");
        QTest::newRow("light") << int(Style::ColorScheme::light);
        QTest::newRow("dark") << int(Style::ColorScheme::dark);
    }
    void screenshotsOfEveryStepShowText() {
        QFETCH(int, scheme);
        useAppearance(Style::ColorScheme(scheme));
        const QString folder = QStringLiteral(QUILLMERE_SCREENSHOT_DIR "/") + QGuiApplication::platformName();
        QVERIFY(QDir().mkpath(folder));
        const QString suffix =
            scheme == int(Style::ColorScheme::dark) ? QStringLiteral("dark") : QStringLiteral("light");
        int pictures = 0;
        const auto take = [&](const QString& name) {
            QCoreApplication::processEvents();
            const QStringList cut = labelsCutShort(view.get());
            QVERIFY2(cut.isEmpty(), qPrintable(name + QStringLiteral(": ") + cut.join(QStringLiteral(" | "))));
            const QImage picture = view->grab().toImage();
            QVERIFY(picture.save(QStringLiteral("%1/%2-%3.png").arg(folder, name, suffix)));
            QCOMPARE(picture.size(), QSize(620, 520) * picture.devicePixelRatio());
            // The heading (or, on welcome, the name) is rendered text.
            QLabel* title = shown<QLabel>(QStringLiteral("heading"));
            if (!title) {
                title = shown<QLabel>(QStringLiteral("appName"));
            }
            QVERIFY(title);
            QVERIFY2(inkPixels(title->grab().toImage()) > 30, qPrintable(name));
            QVERIFY2(inkPixels(picture) > 500, qPrintable(name));
            ++pictures;
        };

        take(QStringLiteral("1-welcome"));

        toDestination();
        fakes->location->warnings = {"This place is in iCloud Drive: the notes would be copied to Apple's servers.",
                                     "FileVault is off: anything not encrypted on this Mac can be read from its disk."};
        chooseLocation(fakes->home() / "Export");
        QTest::keyClicks(field(QStringLiteral("Password")), QStringLiteral("a long password"));
        QTest::keyClicks(field(QStringLiteral("Again")), QStringLiteral("a long"));
        take(QStringLiteral("2-destination"));

        click(QStringLiteral("A plain folder"));
        chooseLocation(fakes->home() / "Export");
        take(QStringLiteral("2-destination-folder"));

        ScanResult scan = makeScan({12, 30, 0}, 3);
        ScanFolder smart;
        smart.id = "smart";
        smart.name = "Today";
        smart.otherCount = 5;
        scan.accounts[0].folders.push_back(smart);
        fakes->notes->scanResult = scan;
        fakes->notes->scanGate.close();
        click(QStringLiteral("Scan Notes"));
        take(QStringLiteral("3-scan-scanning"));
        fakes->notes->scanGate.open();
        QTRY_VERIFY(model->idle());
        take(QStringLiteral("3-scan-plan"));

        click(QStringLiteral("Back"));
        fakes->notes->scanError = std::make_exception_ptr(NotesBridge::Failure::notAuthorized());
        click(QStringLiteral("Scan Notes"));
        QTRY_VERIFY(model->idle());
        QVERIFY(view->errorBanner()->isVisible());
        take(QStringLiteral("3-scan-failed"));
        model->setErrorMessage(std::nullopt);

        model->setStep(Step::extract);
        model->setTotal(2400);
        model->setDone(1203);
        model->setCurrentFolder("iCloud / Work / Projects / 2024");
        take(QStringLiteral("4-extract"));

        ExportReport report(std::chrono::system_clock::now(),
                            "an encrypted disk image (/Users/someone/Desktop/Notes Export.sparseimage)");
        for (int i = 0; i < 40; ++i) {
            report.complete.push_back(note("iCloud / Notes", "Note " + std::to_string(i)));
        }
        report.partial.push_back(note("iCloud / Notes", "Trip", {"an image (IMG_0001.heic)", "a scanned document"}));
        report.locked.push_back({"iCloud / Private", "Diary", std::nullopt, {}});
        report.errors.push_back({"iCloud / Broken", std::nullopt, "Notes couldn't list this folder's notes: -1728"});
        report.errors.push_back({"iCloud / Notes", std::string("Old"), "Notes didn't return the note's text."});
        showReport(report, fakes->home() / "volumes" / "Export");
        take(QStringLiteral("5-report-problems"));

        ExportReport clean(std::chrono::system_clock::now(), "a plain folder (/Users/someone/Desktop/Notes Export)");
        clean.complete.push_back(note("iCloud / Notes", "One"));
        showReport(clean);
        take(QStringLiteral("5-report-clean"));

        clean.stoppedEarly = std::string(ExportModel::notesQuitText);
        model->setReport(clean);
        take(QStringLiteral("5-report-stopped"));

        QCOMPARE(pictures, 10);
    }

    // The empty "Again" field and the unticked checkbox are drawn on the
    // backdrop: in both appearances their fill must stand apart from it.
    void controlsStandOutFromTheBackdrop_data() { screenshotsOfEveryStepShowText_data(); }
    void controlsStandOutFromTheBackdrop() {
        QFETCH(int, scheme);
        useAppearance(Style::ColorScheme(scheme));
        toDestination();
        const QImage window = view->grab().toImage();
        const QColor backdrop =
            Style::namedColor(QStringLiteral("HolvaneBackground"), Style::colorScheme(QApplication::palette()));
        const auto distance = [&](QPoint at) {
            const QColor seen = window.pixelColor(at * window.devicePixelRatio());
            return std::abs(seen.red() - backdrop.red()) + std::abs(seen.green() - backdrop.green()) +
                   std::abs(seen.blue() - backdrop.blue());
        };
        QLineEdit* again = field(QStringLiteral("Again"));
        QVERIFY(again->text().isEmpty());
        const QPoint insideField = again->mapTo(view.get(), QPoint(again->width() - 12, again->height() / 2));
        QVERIFY2(distance(insideField) >= 40, qPrintable(QString::number(distance(insideField))));

        auto* box = qobject_cast<QCheckBox*>(button(QStringLiteral("Also export Recently Deleted")));
        QVERIFY(box && !box->isChecked());
        QStyleOptionButton option;
        option.initFrom(box);
        const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        const QPoint insideBox = box->mapTo(view.get(), indicator.center());
        QVERIFY2(distance(insideBox) >= 40, qPrintable(QString::number(distance(insideBox))));
    }

    // --- the frame ---

    void everyControlHasAnAccessibleName() {
        const auto check = [this](const char* where) {
            for (QWidget* widget : view->findChildren<QWidget*>()) {
                if (!widget->isVisibleTo(view.get())) {
                    continue;
                }
                if (qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLineEdit*>(widget) ||
                    qobject_cast<QProgressBar*>(widget)) {
                    QVERIFY2(!widget->accessibleName().isEmpty(),
                             qPrintable(QStringLiteral("%1: %2").arg(where, widget->metaObject()->className())));
                }
            }
        };
        model->setErrorMessage(std::string("Something failed."));
        model->setErrorIsPermission(true);
        check("welcome");
        toDestination();
        check("destination");
        QCOMPARE(shown<QWidget>(QStringLiteral("destinationChoice"))->accessibleName(), QStringLiteral("Export to"));
        model->setStep(Step::scan);
        check("scan");
        model->setStep(Step::extract);
        check("extract");
        ExportReport report(std::chrono::system_clock::now(), "a plain folder (/Users/someone/Desktop/Notes Export)");
        showReport(report, fakes->home());
        check("report");
    }

    void stepBarFollowsTheStep() {
        QCOMPARE(view->stepBar()->step(), Step::welcome);
        toDestination();
        QCOMPARE(view->stepBar()->step(), Step::destination);
        QCOMPARE(view->stepBar()->labels()[1]->font().weight(), QFont::DemiBold);
    }
};

QTEST_MAIN(ScreensTest)
#include "ScreensTest.moc"
