// The streaming SHA-256 against known digests, the data handed over whole
// and in pieces that straddle its 64-byte blocks and the padding boundary.
#include "platform/messaging/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace messaging {
namespace {

// Hashes each test input in pieces of several sizes and compares the digest, written as lowercase
// hex by Hex, with a known one. The result must not depend on how Update was fed.
std::string Hex(const Digest& digest)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (BYTE byte : digest) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0xF];
    }
    return hex;
}

TEST(Sha256Test, MatchesKnownDigestsWhateverThePieces)
{
    // The product is cut to a byte, so it wraps: index 36 gives 252 and index 37 gives 259 - 256 =
    // 3.
    std::vector<BYTE> counting(1000);
    for (std::size_t i = 0; i < counting.size(); ++i)
        counting[i] = static_cast<BYTE>(i * 7);
    const std::string abc = "abc";
    struct Case {
        const char* name;
        std::vector<BYTE> data;
        const char* digest;
    };
    // Padding adds one byte and an 8-byte length: 55 + 9 = 64 just fills a block, while 56 + 9 =
    // 65 needs another.
    const Case cases[] = {
        {"empty", {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", {abc.begin(), abc.end()}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"55 bytes, padding in one block", std::vector<BYTE>(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {"56 bytes, padding into a second block", std::vector<BYTE>(56, 'a'),
         "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {"1000 bytes", counting, "89f4ff56a25dd1db06a4ce6033603775d705fb96f30f8693733fef602a1ca532"},
    };
    for (const Case& c : cases) {
        // Pieces of 63 cross a block edge from the second one on, and size + 1 hands everything
        // over in one call. Empty data makes no call to Update at all.
        for (std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{100}, c.data.size() + 1}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            Sha256 hash;
            // The last piece is cut to what remains: 1000 bytes in pieces of 63 end with one of
            // 55.
            for (std::size_t at = 0; at < c.data.size(); at += piece)
                hash.Update(c.data.data() + at, std::min(piece, c.data.size() - at));
            EXPECT_EQ(Hex(hash.Finish()), c.digest);
            // Finishing leaves the hasher as it was.
            EXPECT_EQ(Hex(hash.Finish()), c.digest);
        }
    }
}

}  // namespace
}  // namespace messaging
