#include "tools/Sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace quillmere {
namespace {

std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The test vectors of FIPS 180-2 and the empty message.
TEST(Sha256, KnownDigests) {
    const struct {
        std::string message;
        std::string digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Sha256::hex(Sha256::of(bytesOf(c.message))), c.digest) << c.message;
    }
}

// Fed in pieces, and read from a file larger than the reading buffer, the
// digest is that of the whole: a million "a" is the standard's long vector.
TEST(Sha256, PiecesAndFilesGiveTheDigestOfTheWhole) {
    const std::string million(1'000'000, 'a');
    const std::string expected = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
    Sha256 hash;
    for (std::size_t at = 0; at < million.size(); at += 999) {
        hash.update(bytesOf(million.substr(at, 999)));
    }
    EXPECT_EQ(Sha256::hex(hash.finish()), expected);
    // The object starts over after finish.
    hash.update(bytesOf("abc"));
    EXPECT_EQ(Sha256::hex(hash.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const std::string big = million + million + "tail";
    ASSERT_EQ(std::fwrite(big.data(), 1, big.size(), file), big.size());
    std::fflush(file);
    const auto fromFile = Sha256::ofOpenFile(fileno(file));
    ASSERT_TRUE(fromFile);
    EXPECT_EQ(*fromFile, Sha256::of(bytesOf(big)));
    std::fclose(file);
    EXPECT_FALSE(Sha256::ofOpenFile(-1));
}

} // namespace
} // namespace quillmere
