// The secret that carries the disk-image password: what it holds after each
// operation. That no unwiped copy is ever freed is checked by the test that
// watches every freed block (tests/secret).
#include "tools/Secret.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/UnicodeText.h"

namespace quillmere {
namespace {

TEST(Secret, MovesItsStorageAndLeavesTheSourceEmpty) {
    Secret secret("p\xC3\xA4ssword");
    const char* storage = secret.view().data();
    Secret moved(std::move(secret));
    EXPECT_TRUE(secret.empty());
    EXPECT_EQ(secret.view(), "");
    EXPECT_EQ(moved.view().data(), storage);
    Secret assigned("other");
    assigned = std::move(moved);
    EXPECT_EQ(assigned.view(), "p\xC3\xA4ssword");
    EXPECT_EQ(assigned.view().data(), storage);
    EXPECT_TRUE(moved.empty());
}

TEST(Secret, AssignAppendAndClear) {
    Secret secret("longer password");
    secret.assign("short");
    EXPECT_EQ(secret.view(), "short");
    // From its own storage, shrinking and growing.
    secret.assign(secret.view().substr(1, 3));
    EXPECT_EQ(secret.view(), "hor");
    secret.assign(std::string(100, 'x'));
    EXPECT_EQ(secret.view(), std::string(100, 'x'));
    secret.append('\0');
    EXPECT_EQ(secret.size(), 101u);
    EXPECT_EQ(secret.view().back(), '\0');
    secret.clear();
    EXPECT_TRUE(secret.empty());
    secret.append('a');
    EXPECT_EQ(secret.view(), "a");
    secret.assign("");
    EXPECT_TRUE(secret.empty());
}

TEST(Secret, FromTheUTF16OfATextField) {
    const std::vector<std::pair<std::u16string, std::string>> cases{
        {u"", ""},
        {u"password", "password"},
        {u"p\u00e4ssw\u00f6rd", "p\xC3\xA4ssw\xC3\xB6rd"},
        {u"\u65e5\u672c", "\xE6\x97\xA5\xE6\x9C\xAC"},
        {u"key \U0001F511", "key \xF0\x9F\x94\x91"},
        // Unpaired surrogates, wherever they are, become U+FFFD.
        {std::u16string(u"a") + char16_t(0xD83D) + u"b", "a\xEF\xBF\xBD"
                                                         "b"},
        {std::u16string(u"a") + char16_t(0xDD11), "a\xEF\xBF\xBD"},
        {std::u16string(u"a") + char16_t(0xD83D), "a\xEF\xBF\xBD"},
        {std::u16string(1, char16_t(0xDD11)) + char16_t(0xD83D), "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& [utf16, utf8] : cases) {
        EXPECT_EQ(Secret::fromUTF16(utf16).view(), utf8) << utf8;
    }
}

TEST(Secret, NormalisedToNFCInItsOwnStorage) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", ""},
        {"plain ASCII", "plain ASCII"},
        {"cafe\xCC\x81", "caf\xC3\xA9"},                                          // e + combining acute
        {"caf\xC3\xA9", "caf\xC3\xA9"},                                           // already composed
        {"\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB", "\xED\x95\x9C"},                 // Hangul jamo
        {"\xE2\x84\xAB", "\xC3\x85"},                                             // ANGSTROM SIGN, a singleton
        {"\xEF\xAC\xAC", "\xD7\xA9\xD6\xBC\xD7\x81"},                             // U+FB2C: one becomes three
        {"\xF0\x9D\x85\xA0", "\xF0\x9D\x85\x98\xF0\x9D\x85\xA5\xF0\x9D\x85\xAE"}, // U+1D160: three times the bytes
        {"a\xCC\xA3\xCC\x87", "\xE1\xBA\xA1\xCC\x87"},                            // marks reordered, then composed
        {"bad \xFF byte \xC3", "bad \xEF\xBF\xBD byte \xEF\xBF\xBD"},             // ill-formed bytes as U+FFFD
    };
    for (const auto& [text, nfc] : cases) {
        const Secret normal = Secret(text).toNFC();
        EXPECT_EQ(normal.view(), nfc) << text;
        // The same as the text's NFC everywhere else in the program.
        EXPECT_EQ(normal.view(), UnicodeText::toNFC(text)) << text;
    }
}

TEST(Secret, CanonicallyEqualCompareNFCForms) {
    const std::vector<std::tuple<std::string, std::string, bool>> cases{
        {"", "", true},
        {"password", "password", true},
        {"password", "Password", false},
        {"cafe\xCC\x81", "caf\xC3\xA9", true},
        {"caf\xC3\xA9", "cafe", false},
        {"\xE2\x84\xAB", "\xC3\x85", true},
        {"caf\xC3\xA9", "", false},
    };
    for (const auto& [a, b, equal] : cases) {
        EXPECT_EQ(canonicallyEqual(Secret(a), Secret(b)), equal) << a << " / " << b;
        EXPECT_EQ(canonicallyEqual(Secret(b), Secret(a)), equal) << b << " / " << a;
    }
}

TEST(UnicodeTextForSecrets, RefusesBuffersTooSmall) {
    std::u16string scratch(UnicodeText::nfcScratchUnits(3), u'\0');
    std::string out(UnicodeText::nfcOutputBytes(3), '\0');
    EXPECT_EQ(UnicodeText::toNFC("e\xCC\x81", scratch, out), 2u);
    EXPECT_EQ(out.substr(0, 2), "\xC3\xA9");
    EXPECT_EQ(UnicodeText::toNFC("e\xCC\x81", std::span(scratch).first(scratch.size() - 1), out), std::nullopt);
    EXPECT_EQ(UnicodeText::toNFC("e\xCC\x81", scratch, std::span(out).first(out.size() - 1)), std::nullopt);
}

} // namespace
} // namespace quillmere
