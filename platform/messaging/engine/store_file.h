// The device's store file, <device root>/Messaging/store.db, opened and
// checked. Design note:
// - The file is created whole or not at all: it is built under a temporary
//   name and linked into place, so a second process racing to create it
//   finds either nothing or a complete store.
// - A file that exists is only ever opened, never created over: one that is
//   not a store of ours, damaged, truncated, read-only where writing is
//   needed or held by another writer past the busy timeout fails the open
//   and stays as it was. Every open checks the tables' shape; a writer's
//   open also runs SQLite's quick check, so damage is never written over,
//   unless the file still looks as a writer that knew it sound left it
//   (sound_mark.h).
// - New stores have 4 KiB pages. Writers switch the store to the write-ahead
//   log (a store of the first layout is migrated first, in one transaction)
//   with full syncs, so a commit is durable when it returns; readers then
//   never block a writer, and a store a crash left behind reads at once.
// - Small attachment data lives in the store as chunk rows; large data in
//   content files beside it (content_file.h). Each attachment's row in
//   attachment_content records its length, for a file its name, and the
//   SHA-256 of its data. A writer's open removes content files that no row
//   can name.
// - The store's files are created 0600; store_directory.h says what is
//   checked before any of them is opened.
#pragma once

#include "platform/messaging/base/prop_value.h"
#include "platform/messaging/base/store_location.h"
#include "platform/messaging/base/store_result.h"
#include "platform/messaging/engine/content_file.h"
#include "platform/messaging/engine/database.h"
#include "platform/messaging/engine/store_schema.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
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

class StoreFile {
public:
    // Opens the default store. ReadWrite creates it when the file is
    // missing and brings it to the current layout; ReadOnly never creates
    // or changes anything.
    static Result<std::shared_ptr<StoreFile>> OpenDefault(Database::Mode mode);

    Database& db() { return *db_; }
    // The layout version the store had when it was opened.
    std::int64_t version() const { return version_; }
    // Which later columns the store has; a writer's store has them all.
    const StoreShape& shape() const { return shape_; }
    std::filesystem::path contentFolder() const;
    // A content file for this writer's data: the spare its sweep kept, else
    // a new one. A store that took one leaves a spare when it closes.
    Result<std::unique_ptr<ContentFile>> TakeContentFile();
    ~StoreFile();
    StoreFile(const StoreFile&) = delete;
    StoreFile& operator=(const StoreFile&) = delete;
    const std::vector<FolderRecord>& folders() const { return folders_; }
    const FolderRecord* FolderByName(std::string_view name) const;
    const FolderRecord* FolderByEntryId(const BYTE* entryId, std::size_t size) const;
    const Properties& properties() const { return properties_; }

private:
    explicit StoreFile(std::unique_ptr<Database> db) : db_(std::move(db)) {}
    Status Load();
    Status CheckIdentity();
    Status CheckTables();
    Status LoadFolders();
    Status LoadProperties();
    Status Migrate();
    Status CheckSound();
    Status AddLaterColumns();
    Status PrepareForWriting();
    // The content files the rows name, and whether an attachment has lost
    // the row that would name its file, as of one moment: the store's
    // data_version then.
    struct ContentNames {
        std::unordered_set<std::string> files;
        bool attachmentWithoutRecord = false;
        std::int64_t dataVersion = 0;
    };
    Result<ContentNames> NamedContentFiles();
    Result<ContentNames> ReadContentNames();

    std::unique_ptr<Database> db_;
    std::unique_ptr<ContentFile> spare_;
    bool tookContentFile_ = false;
    std::int64_t version_ = 0;
    StoreShape shape_;
    std::vector<FolderRecord> folders_;
    Properties properties_;
};

// Reads one stored value of the given property type from a query column.
PropValue ReadPropValue(const Query& query, int column, ULONG tag);
// Binds a stored value as a query parameter.
void BindPropValue(Query& query, int index, const PropValue& value);

}  // namespace messaging
