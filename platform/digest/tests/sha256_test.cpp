// SHA-256 against published vectors and inputs that end on and just past the
// padding boundaries, the data handed over whole and in pieces that straddle
// its 64-byte blocks.
#include "platform/digest/background_sha256.h"
#include "platform/digest/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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

// Hashed on a second thread, data handed in blocks of any size, with or
// without a tail, has the digest it has hashed at once, also when asked for
// part-way and fed on; each block comes back unchanged, to be filled again.
TEST(BackgroundSha256Test, DigestIsTheSameAsHashingAtOnce)
{
    constexpr std::size_t kBlock = 256 * 1024;
    std::vector<BYTE> data(3 * kBlock + 4099);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<BYTE>(i * 131 + (i >> 9));
    const auto once = [&](std::size_t length) {
        Sha256 hash;
        hash.Update(data.data(), length);
        return hash.Finish();
    };
    for (std::size_t length :
         {std::size_t{0}, std::size_t{1}, kBlock - 1, kBlock, kBlock + 1, 2 * kBlock, data.size()}) {
        for (std::size_t block : {std::size_t{4096}, kBlock - 1, kBlock, std::size_t{1000003}}) {
            SCOPED_TRACE(std::to_string(length) + " bytes in blocks of " + std::to_string(block));
            BackgroundSha256 hash;
            std::vector<BYTE> filling;
            std::vector<BYTE> handedBefore;
            std::size_t at = 0;
            // Whole blocks up to end; what is left over is the tail.
            const auto handUntil = [&](std::size_t end) {
                for (; end - at >= block; at += block) {
                    filling.assign(data.data() + at, data.data() + at + block);
                    std::vector<BYTE> handed = filling;
                    filling = hash.Hash(std::move(filling));
                    // This one hashed on the spot, or the one before it.
                    EXPECT_TRUE(filling == handed || filling == handedBefore);
                    handedBefore = std::move(handed);
                }
                return hash.Finish(data.data() + at, end - at);
            };
            EXPECT_EQ(handUntil(length / 2), once(length / 2));
            EXPECT_EQ(handUntil(length), once(length));
            EXPECT_EQ(hash.Finish(data.data() + at, length - at), once(length));
        }
    }
}

}  // namespace
}  // namespace digest
