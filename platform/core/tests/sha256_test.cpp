// SHA-256 against the published test vectors, including inputs that end on
// and just past the padding boundaries.
#include <gtest/gtest.h>

#include <string>

#include "platform/core/sha256.h"

namespace {

// Hashes each message in one Sha256Hex call and compares the hex text with the known digest. The
// lengths matter: 56 bytes leave no room for the padding byte and 8-byte length in a 64-byte
// block, so a second block is needed.
TEST(Sha256, PublishedVectors)
{
    const struct {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        // Names the failing case by length, since printing the last input would dump a million
        // characters.
        SCOPED_TRACE(c.input.size());
        EXPECT_EQ(core::Sha256Hex(c.input.data(), c.input.size()), c.digest);
    }
}

}  // namespace
