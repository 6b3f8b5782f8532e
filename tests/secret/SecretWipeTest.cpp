// The disk-image password is never freed unwiped: a whole image export
// through the window (typed into the fields, the real model, the stand-in
// tools) while every block freed by operator delete is searched for the
// password, as typed and in the NFC form the disk-image tool gets.
//
// Qt keeps the text of a field in a QString, which it allocates with malloc
// and never through operator delete; those copies are not looked at here.
#include "FreedBlockWatch.h"

#include "e2e/app/AppSession.h"
#include "tools/Secret.h"

#include <QTest>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace quillmere::secrettest {

using e2e::AppSession;
using Step = ExportModel::Step;

// The UTF-8 of text in a buffer of its own, outside the heap.
struct StaticUTF8 {
    char bytes[maximumLength];
    std::size_t length = 0;
    explicit StaticUTF8(const QString& text) {
        const QByteArray utf8 = text.toUtf8();
        length = std::min<std::size_t>(static_cast<std::size_t>(utf8.size()), sizeof bytes);
        std::memcpy(bytes, utf8.constData(), length);
    }
    std::string_view view() const { return {bytes, length}; }
};

class SecretWipeTest : public QObject {
    Q_OBJECT

private slots:
    // The watch itself: a copy freed as it is counts, a secret does not.
    void theWatchSeesACopyFreedUnwiped() {
        static constexpr std::string_view password = "watch me: s3cr3t-w0rd";
        watchFreedBlocks({password});
        {
            auto secret = std::make_unique<Secret>(password);
            QCOMPARE(secret->view(), password);
        }
        QCOMPARE(unwipedBlocks(), std::size_t{0});
        {
            auto copy = std::make_unique<std::string>(password);
            QCOMPARE(copy->size(), password.size());
        }
        stopWatching();
        QCOMPARE(unwipedBlocks(), std::size_t{1});
    }

    void imageExport_data() {
        QTest::addColumn<QString>("password");
        QTest::newRow("ASCII") << QStringLiteral("correct horse battery staple");
        // Typed decomposed: the model holds this form, the tool gets its NFC form.
        QTest::newRow("not ASCII, decomposed") << QStringLiteral("ne\u0301e pa\u0308ssw\u00f6rd \u65e5\u672c");
    }

    void imageExport() {
        QFETCH(QString, password);
        const StaticUTF8 typed(password);
        const StaticUTF8 normal(password.normalized(QString::NormalizationForm_C));
        QVERIFY(typed.length >= 8 && normal.length >= 8);

        AppSession app;
        app.open();
        app.click(QStringLiteral("Continue"));
        QVERIFY(app.waitForStep(Step::destination));
        watchFreedBlocks({typed.view(), normal.view()});
        app.type(QStringLiteral("Password"), password);
        app.type(QStringLiteral("Again"), password);
        // What was typed is what the model holds.
        QVERIFY(app.model().password().view() == typed.view());
        QVERIFY(app.model().passwordAgain().view() == typed.view());
        const QString image = app.desktop() + QStringLiteral("/Vault.sparseimage");
        QVERIFY(app.chooseInPanel(image));
        QTRY_VERIFY(app.model().location().has_value());
        app.click(QStringLiteral("Scan Notes"));
        QVERIFY(app.waitForStep(Step::scan));
        QVERIFY(app.waitForIdle());
        app.click(QStringLiteral("Extract"));
        QVERIFY(app.waitForStep(Step::extract, 10000));
        QVERIFY2(app.waitForStep(Step::report, 300000), qPrintable(app.shownText()));
        QVERIFY(app.waitForIdle());
        QVERIFY(app.model().mountPoint().has_value());
        app.click(QStringLiteral("Eject Disk Image"));
        QTRY_VERIFY_WITH_TIMEOUT(app.model().ejected(), 60000);
        stopWatching();
        QVERIFY2(unwipedBlocks() == 0, qPrintable(QStringLiteral("%1 freed blocks held the password; the first "
                                                                 "had %2 bytes")
                                                      .arg(unwipedBlocks())
                                                      .arg(firstUnwipedBlockSize())));
        // Nor is one left anywhere else in memory, in the stack frames of the
        // threads that ran the tools too (the UTF-8 forms; Qt's own UTF-16
        // copies are not ours to wipe).
        if (memoryMapReadable()) {
            for (const StaticUTF8* form : {&typed, &normal}) {
                const void* first = nullptr;
                const std::size_t copies = copiesInMemory(form->view(), {typed.view(), normal.view()}, &first);
                QVERIFY2(copies == 0, qPrintable(QStringLiteral("%1 copies of the password are in memory, the first "
                                                                "at %2")
                                                     .arg(copies)
                                                     .arg(reinterpret_cast<quintptr>(first), 0, 16)));
            }
        } else {
            qInfo("The scan of the whole memory is left out here: it needs the map of the program's own memory "
                  "(Linux) and a build without the address sanitizer.");
        }
    }
};

} // namespace quillmere::secrettest

QTEST_MAIN(quillmere::secrettest::SecretWipeTest)
#include "SecretWipeTest.moc"
