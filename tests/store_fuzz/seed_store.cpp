// Makes the store the mutation fuzzer starts from, through the program's
// own send: three mails in the Outbox of the device at SENDWICK_DEVICE_ROOT,
// one whose data lives in the store and two in content files.
#include "platform/messaging/engine/draft_content.h"
#include "platform/messaging/tests/store_fixture.h"

#include <cstdio>

int main()
{
    using messaging::kInlineLimit;
    for (const std::uint64_t length : {std::uint64_t{3000}, kInlineLimit + 3000, std::uint64_t{3} * kInlineLimit}) {
        if (messaging::testing::SendScoreMail(length) != S_OK) {
            std::fprintf(stderr, "cannot send a mail of %llu bytes\n", static_cast<unsigned long long>(length));
            return 1;
        }
    }
    return 0;
}
