// SHA-256 against published vectors and inputs that end on and just past the
// padding boundaries, the data handed over whole and in pieces that straddle
// its 64-byte blocks.
#include "platform/digest/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace digest {
namespace {

TEST(Sha256Test, MatchesKnownDigestsWhateverThePieces)
{
    std::string counting(1000, '\0');
    for (std::size_t i = 0; i < counting.size(); ++i)
        counting[i] = static_cast<char>(i * 7);
    const struct {
        const char* name;
        std::string data;
        const char* digest;
    } cases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"55 bytes, padding in one block", std::string(55, 'a'),
         "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {"56 bytes, padding into a second block", std::string(56, 'a'),
         "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {"1000 bytes", counting, "89f4ff56a25dd1db06a4ce6033603775d705fb96f30f8693733fef602a1ca532"},
        {"a million", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Sha256Hex(c.data.data(), c.data.size()), c.digest) << c.name;
        const auto* bytes = reinterpret_cast<const BYTE*>(c.data.data());
        for (std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{100}}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            Sha256 hash;
            for (std::size_t at = 0; at < c.data.size(); at += piece)
                hash.Update(bytes + at, std::min(piece, c.data.size() - at));
            const Digest once = hash.Finish();
            // Finishing leaves the hasher as it was.
            EXPECT_EQ(hash.Finish(), once);
            Sha256 whole;
            whole.Update(bytes, c.data.size());
            EXPECT_EQ(whole.Finish(), once);
        }
    }
}

}  // namespace
}  // namespace digest
