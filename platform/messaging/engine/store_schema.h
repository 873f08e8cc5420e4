// The store's tables, as each layout creates them, and the check that a
// store's tables still have that shape: a table rebuilt without its key or
// a uniqueness rule would let a writer make rows that nothing can tell apart.
#pragma once

#include "platform/messaging/base/store_result.h"
#include "platform/messaging/engine/database.h"

#include <cstdint>
#include <filesystem>

namespace messaging {

// 1: every attachment's data in chunk rows, rollback journal.
// 2: attachment_content and deliveries added; the write-ahead log.
inline constexpr std::int64_t kFirstLayout = 1;
inline constexpr std::int64_t kSchemaVersion = 2;

extern const char* const kFirstSchema;
extern const char* const kSecondSchema;

// Which of the columns that came after second-layout stores were first made
// a store has: each is its table's last column, and a writer adds the ones
// missing.
struct StoreShape {
    // attachment_content.sha256: each attachment's data digest.
    bool digests = false;
    // deliveries.held_told: whether the desktop heard of a held mail.
    bool heldTold = false;
    // messages.attachment_digests: the attachments each mail was composed
    // with, as (number, digest) pairs.
    bool composedAttachments = false;

    bool complete() const { return digests && heldTold && composedAttachments; }
};

// What the tables of kSecondSchema have; a new store adds the rest at once.
inline constexpr StoreShape kSecondSchemaShape{true, true, false};

// The shape of the tables a store of this layout must have, or the error
// naming the first table that differs.
Result<StoreShape> CheckShape(Database& db, std::int64_t version);

// Adds the later columns that shape lacks; for the caller's transaction.
Status AddLaterColumns(Database& db, const StoreShape& shape);

}  // namespace messaging
