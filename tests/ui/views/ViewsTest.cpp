// The window frame and the shared views: the step bar, the backdrop, the error
// banner, bullets, problem rows, the Holvane box, and the style they share.

#include "support/FakeTools.h"
#include "support/TestSandbox.h"
#include "support/UiTesting.h"

#include "ui/Backdrop.h"
#include "ui/Bullet.h"
#include "ui/ContentView.h"
#include "ui/ElidedLabel.h"
#include "ui/ErrorBanner.h"
#include "ui/HolvaneBox.h"
#include "ui/ProblemRow.h"
#include "ui/StepBar.h"
#include "ui/Style.h"

#include <QAccessible>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QSvgRenderer>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

using namespace quillmere;
using namespace quillmere::testing;
using Step = ExportModel::Step;

// Receives the URLs that QDesktopServices is asked to open.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls.push_back(url); }
};

class ViewsTest : public QObject {
    Q_OBJECT

public:
    // Before Qt starts: a home and a temporary folder of this program's own.
    static void initMain() { quillmere::testing::TestSandbox::install(); }

private slots:
    void initTestCase() {
        Style::install(*qApp);
        useAppearance(Style::ColorScheme::light);
    }
    void cleanup() { useAppearance(Style::ColorScheme::light); }

    void styleSizesAreTheMacOSOnes_data() {
        QTest::addColumn<int>("style");
        QTest::addColumn<int>("pixels");
        QTest::newRow("large title") << int(Style::TextStyle::largeTitle) << 26;
        QTest::newRow("title 2") << int(Style::TextStyle::title2) << 17;
        QTest::newRow("title 3") << int(Style::TextStyle::title3) << 15;
        QTest::newRow("body") << int(Style::TextStyle::body) << 13;
        QTest::newRow("callout") << int(Style::TextStyle::callout) << 12;
        QTest::newRow("caption") << int(Style::TextStyle::caption) << 10;
        QTest::newRow("caption 2") << int(Style::TextStyle::caption2) << 10;
    }
    void styleSizesAreTheMacOSOnes() {
        QFETCH(int, style);
        QFETCH(int, pixels);
        QCOMPARE(Style::font(Style::TextStyle(style)).pixelSize(), pixels);
        QCOMPARE(Style::font(Style::TextStyle(style), QFont::DemiBold).weight(), QFont::DemiBold);
    }

    void labelColoursAreDimmerVersionsOfThePrimary() {
        for (const auto scheme : {Style::ColorScheme::light, Style::ColorScheme::dark}) {
            useAppearance(scheme);
            const QPalette palette = QApplication::palette();
            QCOMPARE(Style::colorScheme(palette), scheme);
            const QColor primary = Style::color(Style::Tone::primary, palette);
            const QColor secondary = Style::color(Style::Tone::secondary, palette);
            const QColor tertiary = Style::color(Style::Tone::tertiary, palette);
            QCOMPARE(secondary.rgb(), primary.rgb());
            QVERIFY(secondary.alphaF() < primary.alphaF());
            QVERIFY(tertiary.alphaF() < secondary.alphaF());
            QCOMPARE(Style::color(Style::Tone::orange, palette), Style::systemOrange(scheme));
        }
        QVERIFY(Style::systemOrange(Style::ColorScheme::light) != Style::systemOrange(Style::ColorScheme::dark));
    }

    void tabularDigitsHaveOneWidth() {
        const QFontMetricsF metrics(Style::tabularDigits(Style::font(Style::TextStyle::body)));
        for (char digit = '1'; digit <= '9'; ++digit) {
            QCOMPARE(metrics.horizontalAdvance(QLatin1Char(digit)), metrics.horizontalAdvance(QLatin1Char('0')));
        }
    }

    void resourcesAreCompiledIn() {
        for (const char* name : {"chevron.right", "exclamationmark.triangle.fill", "exclamationmark.triangle", "xmark",
                                 "externaldrive.badge.checkmark", "folder"}) {
            QVERIFY2(QSvgRenderer(Style::symbolPath(QString::fromLatin1(name))).isValid(), name);
            const QImage image = Style::symbol(QString::fromLatin1(name), Qt::red, 32).toImage();
            QCOMPARE(image.height(), 32);
            // The icon is drawn in the colour asked for.
            bool red = false;
            for (int y = 0; y < image.height() && !red; ++y) {
                for (int x = 0; x < image.width() && !red; ++x) {
                    const QColor pixel = image.pixelColor(x, y);
                    red = pixel.alpha() == 255 && pixel.red() == 255 && pixel.green() == 0;
                }
            }
            QVERIFY2(red, name);
        }
        const QColor light = Style::namedColor(QStringLiteral("HolvaneBackground"), Style::ColorScheme::light);
        const QColor dark = Style::namedColor(QStringLiteral("HolvaneBackground"), Style::ColorScheme::dark);
        QVERIFY(light.isValid() && dark.isValid());
        QVERIFY(light.lightnessF() > 0.5);
        QVERIFY(dark.lightnessF() < 0.5);
        QVERIFY(!Style::notepadSize().isEmpty());
        QVERIFY(!Style::applicationIcon().isNull());
    }

    // On welcome "Welcome" is the current step and the rest are to come; on
    // scan the first two are passed, the last two to come.
    void stepBarMarksPassedCurrentAndComingSteps_data() {
        QTest::addColumn<int>("step");
        QTest::newRow("welcome") << int(Step::welcome);
        QTest::newRow("destination") << int(Step::destination);
        QTest::newRow("scan") << int(Step::scan);
        QTest::newRow("extract") << int(Step::extract);
        QTest::newRow("report") << int(Step::report);
    }
    void stepBarMarksPassedCurrentAndComingSteps() {
        QFETCH(int, step);
        StepBar bar(ContentView::steps());
        bar.setStep(Step(step));
        QCOMPARE(bar.labels().size(), std::size_t(5));
        QCOMPARE(bar.chevrons().size(), std::size_t(4));
        const QStringList expected{"Welcome", "Choose Folder", "Scan", "Extract", "Report"};
        for (int i = 0; i < 5; ++i) {
            const QLabel* label = bar.labels()[std::size_t(i)];
            QCOMPARE(label->text(), expected[i]);
            QCOMPARE(label->font().pixelSize(), Style::pixelSize(Style::TextStyle::callout));
            if (i == step) {
                QCOMPARE(label->font().weight(), QFont::DemiBold);
                QVERIFY(sameColor(textColor(label), toneColor(Style::Tone::primary)));
            } else {
                QCOMPARE(label->font().weight(), QFont::Normal);
                const qreal opacity = i > step ? StepBar::upcomingOpacity : 1.0;
                QVERIFY2(sameColor(textColor(label), toneColor(Style::Tone::secondary, opacity)),
                         qPrintable(label->text()));
            }
        }
        for (const QLabel* chevron : bar.chevrons()) {
            QVERIFY(!chevron->pixmap().isNull());
        }
    }

    void backdropShowsTheNotepadExceptOnWelcome() {
        FakeTools fakes;
        auto model = fakes.makeModel();
        ContentView view(*model, fakes.platform, [] {});
        view.resize(620, 520);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        Backdrop* backdrop = view.backdrop();
        QVERIFY(!backdrop->showsNotepad());
        const QImage without = backdrop->grab().toImage();
        for (const Step step : {Step::destination, Step::scan, Step::extract, Step::report}) {
            model->setStep(step);
            QVERIFY(backdrop->showsNotepad());
        }
        const QImage with = backdrop->grab().toImage();
        const QPoint centre = backdrop->notepadRect().center().toPoint();
        QVERIFY(centre.x() < with.width() && centre.y() < with.height());
        QVERIFY(with != without);
        QCOMPARE(backdrop->notepadRect().center(), QPointF(465, 300));
        model->setStep(Step::welcome);
        QVERIFY(!backdrop->showsNotepad());
    }

    void notepadOpacityFollowsTheAppearance() {
        Backdrop backdrop;
        backdrop.setShowsNotepad(true);
        QCOMPARE(backdrop.colorScheme(), Style::ColorScheme::light);
        QCOMPARE(backdrop.notepadOpacity(), 0.12);
        const QColor light = backdrop.backgroundColor();
        useAppearance(Style::ColorScheme::dark);
        QCOMPARE(backdrop.colorScheme(), Style::ColorScheme::dark);
        QCOMPARE(backdrop.notepadOpacity(), 0.07);
        QVERIFY(backdrop.backgroundColor() != light);
    }

    void backdropIsHiddenFromAccessibilityButTheScreenIsNot() {
        FakeTools fakes;
        auto model = fakes.makeModel();
        ContentView view(*model, fakes.platform, [] {});
        view.show();
        QAccessibleInterface* backdrop = QAccessible::queryAccessibleInterface(view.backdrop());
        QVERIFY(backdrop);
        QVERIFY(backdrop->state().invisible);
        QCOMPARE(backdrop->childCount(), 0);
        QAccessibleInterface* screen = QAccessible::queryAccessibleInterface(view.screen());
        QVERIFY(screen);
        QVERIFY(!screen->state().invisible);
        QAccessibleInterface* button = QAccessible::queryAccessibleInterface(findButton(&view, "Continue"));
        QVERIFY(button && !button->state().invisible);
    }

    void bannerShowsWhileThereIsAnErrorWithPrivacyButtonOnlyForPermission() {
        FakeTools fakes;
        auto model = fakes.makeModel();
        ContentView view(*model, fakes.platform, [] {});
        view.resize(620, 520);
        view.show();
        ErrorBanner* banner = view.errorBanner();
        QVERIFY(!banner->isVisible());

        model->setErrorMessage(std::string("Notes isn't open."));
        QVERIFY(banner->isVisible());
        QCOMPARE(banner->message(), QStringLiteral("Notes isn't open."));
        QVERIFY(!showsButton(banner, "Open Privacy Settings"));

        model->setErrorIsPermission(true);
        QAbstractButton* privacy = findButton(banner, "Open Privacy Settings");
        QVERIFY(privacy);
        QTest::mouseClick(privacy, Qt::LeftButton);
        QCOMPARE(fakes.platform->openedURLs.size(), std::size_t(1));
        QCOMPARE(model->errorMessage(), std::optional<std::string>("Notes isn't open."));

        // The banner stays whatever the step.
        model->setStep(Step::scan);
        QVERIFY(banner->isVisible());

        auto* dismiss = banner->findChild<QToolButton*>(QStringLiteral("dismissButton"));
        QVERIFY(dismiss);
        QCOMPARE(dismiss->toolTip(), QStringLiteral("Dismiss"));
        QVERIFY(dismiss->autoRaise());
        QTest::mouseClick(dismiss, Qt::LeftButton);
        QVERIFY(!model->errorMessage());
        QVERIFY(model->errorIsPermission());
        QVERIFY(!banner->isVisible());

        // A later error of another kind replaces both fields.
        model->showError(std::runtime_error("No space left on device"));
        QVERIFY(banner->isVisible());
        QCOMPARE(banner->message(), QStringLiteral("No space left on device"));
        QVERIFY(!model->errorIsPermission());
        QVERIFY(!showsButton(banner, "Open Privacy Settings"));
    }

    void bannerMessageIsSelectableAndWrapsInsteadOfBeingCut() {
        FakeTools fakes;
        auto model = fakes.makeModel();
        ContentView view(*model, fakes.platform, [] {});
        view.setFixedSize(620, 520);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QString message;
        for (int i = 0; i < 12; ++i) {
            message += QStringLiteral("Notes reported an error while reading folder number %1. ").arg(i);
        }
        model->setErrorMessage(message.toStdString());
        auto* label = view.errorBanner()->findChild<QLabel*>(QStringLiteral("errorMessage"));
        QVERIFY(label);
        QCOMPARE(label->text(), message);
        QVERIFY(label->wordWrap());
        QVERIFY(label->textInteractionFlags() & Qt::TextSelectableByMouse);
        QVERIFY(label->textInteractionFlags() & Qt::TextSelectableByKeyboard);
        QTRY_VERIFY(label->height() >= label->heightForWidth(label->width()));
        QVERIFY(label->height() > 3 * label->fontMetrics().lineSpacing());
        // A message that looks like markup is shown as it is.
        model->setErrorMessage(std::string("<b>not bold</b>"));
        QCOMPARE(label->textFormat(), Qt::PlainText);
    }

    void bulletPutsTheDotOnTheFirstLinesBaseline() {
        Bullet bullet(QStringLiteral("A long text that goes on and on so that it has to wrap onto a second line "
                                     "at this width, and maybe a third."),
                      Style::TextStyle::callout, Style::Tone::secondary);
        bullet.setFixedWidth(240);
        bullet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bullet));
        QCOMPARE(bullet.bulletLabel()->text(), QStringLiteral("\u2022"));
        QCOMPARE(bullet.bulletLabel()->font(), bullet.textLabel()->font());
        QCOMPARE(bullet.bulletLabel()->y(), bullet.textLabel()->y());
        QCOMPARE(bullet.textLabel()->x() - bullet.bulletLabel()->geometry().right() - 1, Bullet::spacing);
        QVERIFY(bullet.textLabel()->wordWrap());
        QVERIFY(bullet.textLabel()->height() > bullet.textLabel()->fontMetrics().lineSpacing());
        QCOMPARE(bullet.textLabel()->font().pixelSize(), Style::pixelSize(Style::TextStyle::callout));
        QVERIFY(sameColor(textColor(bullet.textLabel()), toneColor(Style::Tone::secondary)));
    }

    void problemRowShowsTitleFolderAndReason() {
        const QString reason = QStringLiteral("an image (photo.heic); a file that is much too long to fit on one "
                                              "line of this narrow row, so it wraps");
        ProblemRow row(QStringLiteral("iCloud / Work"), QStringLiteral("Plan"), reason);
        row.setFixedWidth(220);
        row.setFixedHeight(row.heightForWidth(220));
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        QCOMPARE(row.title(), QStringLiteral("Plan"));
        QCOMPARE(row.folder(), QStringLiteral("iCloud / Work"));
        QCOMPARE(row.reason(), reason);
        QCOMPARE(ProblemRow::titleFont().weight(), QFont::Medium);
        QCOMPARE(ProblemRow::captionFont().pixelSize(), Style::pixelSize(Style::TextStyle::caption));

        const ProblemRow::Layout parts = ProblemRow::layout({row.folder(), row.title(), row.reason()}, 220);
        QCOMPARE(parts.title.top(), 2);
        QCOMPARE(parts.folder.top(), parts.title.bottom() + 1 + 2);
        QCOMPARE(parts.reason.top(), parts.folder.bottom() + 1 + 2);
        QCOMPARE(parts.height, parts.reason.bottom() + 1 + 2);
        // The reason wraps instead of being cut.
        QVERIFY(parts.reason.height() >= 2 * QFontMetrics(ProblemRow::captionFont()).height());

        // Title in the primary colour, folder and reason dimmer.
        const QImage image = row.grab().toImage();
        const auto darkest = [&](const QRect& rect) {
            int value = 255;
            for (int y = rect.top(); y <= rect.bottom(); ++y) {
                for (int x = rect.left(); x <= rect.right(); ++x) {
                    value = std::min(value, qGray(image.pixel(x, y)));
                }
            }
            return value;
        };
        QVERIFY(inkPixels(image.copy(parts.title)) > 10);
        QVERIFY(inkPixels(image.copy(parts.reason)) > 10);
        QVERIFY(darkest(parts.title) < 80);
        QVERIFY(darkest(parts.folder) > darkest(parts.title) + 40);
        QVERIFY(darkest(parts.reason) > darkest(parts.title) + 40);
    }

    void holvaneBoxLinksToTheSite() {
        QCOMPARE(QString::fromLatin1(holvaneWebAddress.data(), qsizetype(holvaneWebAddress.size())),
                 QStringLiteral("https://holvane.example"));
        QCOMPARE(HolvaneBox::domain(), QStringLiteral("holvane.example"));
        HolvaneBox box;
        box.setFixedWidth(560);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QCOMPARE(box.label()->textFormat(), Qt::MarkdownText);
        QCOMPARE(box.label()->text(), QStringLiteral("Quillmere is a Holvane app. Discover more at "
                                                     "[holvane.example](https://holvane.example)."));
        QCOMPARE(box.content()->contentsMargins(), QMargins(14, 14, 14, 14));
        QVERIFY(box.fillColor().alphaF() < 0.1);

        // Clicking the link opens the address in the browser.
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
        QLabel* label = box.label();
        const QFontMetrics metrics = label->fontMetrics();
        const QPoint onLink(metrics.horizontalAdvance(QStringLiteral("Quillmere is a Holvane app. Discover more at ")) +
                                metrics.horizontalAdvance(HolvaneBox::domain()) / 2,
                            metrics.height() / 2);
        QTest::mouseClick(label, Qt::LeftButton, {}, onLink);
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCOMPARE(catcher.urls.size(), 1);
        QCOMPARE(catcher.urls.first(), QUrl(QStringLiteral("https://holvane.example")));
    }

    void longPathIsShortenedInTheMiddle() {
        ElidedLabel label;
        label.setFixedWidth(260);
        const QString path = QStringLiteral("/Users/someone/Documents/Archives/Year 2024/Quarter One/Projects/"
                                            "Notes Export 2024-03-07 0915.sparseimage");
        label.setText(path);
        label.show();
        const QString shown = label.displayedText();
        QVERIFY(shown != path);
        QVERIFY(shown.contains(QStringLiteral("\u2026")));
        QVERIFY(shown.startsWith(QStringLiteral("/Users/")));
        QVERIFY(shown.endsWith(QStringLiteral(".sparseimage")));
        QCOMPARE(label.text(), path);
        QVERIFY(label.fontMetrics().horizontalAdvance(shown) <= label.contentsRect().width());
    }
};

QTEST_MAIN(ViewsTest)
#include "ViewsTest.moc"
