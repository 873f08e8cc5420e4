// The device's store file, <device root>/Messaging/store.db, opened and
// checked. Design note:
// - The file is created whole or not at all: it is built under a temporary
//   name and linked into place, so a second process racing to create it
//   finds either nothing or a complete store.
// - A file that exists is only ever opened, never created over: one that is
//   not a store of ours, damaged, truncated, read-only where writing is
//   needed or held by another writer past the busy timeout fails the open
//   and stays as it was.
// - Writers use the rollback journal: an attachment is appended as new pages,
//   which that journal does not copy, and nothing lingers beside the file.
#pragma once

#include "platform/messaging/database.h"
#include "platform/messaging/prop_value.h"
#include "platform/messaging/store_result.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace messaging {

inline constexpr const char* kInbox = "Inbox";
inline constexpr const char* kOutbox = "Outbox";
inline constexpr const char* kDrafts = "Drafts";
inline constexpr const char* kSentItems = "Sent Items";
inline constexpr const char* kDeletedItems = "Deleted Items";

// Where a message stands; the numbers are stored.
enum class MessageState : std::int64_t {
    Composing = 0,  // only ever seen inside its own write transaction
    Saved = 1,
    Submitted = 2,
};

struct FolderRecord {
    std::int64_t id;
    std::string name;
    std::vector<BYTE> entryId;
};

std::filesystem::path DefaultStorePath();

class StoreFile {
public:
    // Opens the default store. ReadWrite creates it when the file is
    // missing; ReadOnly never creates anything.
    static Result<std::shared_ptr<StoreFile>> OpenDefault(Database::Mode mode);

    Database& db() { return *db_; }
    const std::vector<FolderRecord>& folders() const { return folders_; }
    const FolderRecord* FolderByName(std::string_view name) const;
    const FolderRecord* FolderByEntryId(const BYTE* entryId, std::size_t size) const;
    const Properties& properties() const { return properties_; }

    // The one composer that holds this connection's write transaction.
    const void* writer = nullptr;

private:
    explicit StoreFile(std::unique_ptr<Database> db) : db_(std::move(db)) {}
    Status Load();

    std::unique_ptr<Database> db_;
    std::vector<FolderRecord> folders_;
    Properties properties_;
};

// Reads one stored value of the given property type from a query column.
PropValue ReadPropValue(const Query& query, int column, ULONG tag);
// Binds a stored value as a query parameter.
void BindPropValue(Query& query, int index, const PropValue& value);

}  // namespace messaging
