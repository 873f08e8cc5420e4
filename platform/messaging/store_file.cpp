// Creating, checking and loading the device's store file.
#include "platform/messaging/store_file.h"

#include "platform/device_root.h"
#include "platform/messaging/mapi.h"
#include "platform/messaging/unique_id.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <system_error>

namespace messaging {

namespace {

// Creates the message store when it is missing, opens it and checks it before anyone can use it.
// OpenDefault drives this: CreateStore has WriteNewStore fill a temporary database and links it
// into place, and Load then checks the application id, layout version, file length, tables and
// folders, and caches the folders and store properties in memory. A newly created store goes
// through the same checks as an old one. ReadPropValue and BindPropValue define how property
// values look in the database, and each has to undo what the other does.
constexpr std::int64_t kApplicationId = 0x53574D53;  // "SWMS"
constexpr std::int64_t kSchemaVersion = 1;
constexpr ULONG PR_STORE_RECORD_KEY = 0x0FFA0102;
// Attachment data is written a page per system call, which bounds a large
// send: SQLite's largest page (64 KiB) makes that a sixteenth of the calls
// of its default 4 KiB. Set when a store is created; an empty store is then
// about 700 KiB.
constexpr const char* kPageSize = "PRAGMA page_size = 65536";

// The value columns have no declared type, so SQLite keeps what is bound, whether integer, real or
// blob, without converting it. The state column holds the numbers of MessageState.
constexpr const char* kSchema = R"sql(
CREATE TABLE store_props(tag INTEGER PRIMARY KEY, value);
CREATE TABLE folders(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, entry_id BLOB NOT NULL UNIQUE);
CREATE TABLE messages(id INTEGER PRIMARY KEY, folder INTEGER NOT NULL REFERENCES folders(id), state INTEGER NOT NULL);
CREATE INDEX messages_by_folder ON messages(folder, id);
CREATE TABLE message_props(message INTEGER NOT NULL, tag INTEGER NOT NULL, value, PRIMARY KEY(message, tag)) WITHOUT ROWID;
CREATE TABLE recipients(id INTEGER PRIMARY KEY, message INTEGER NOT NULL, row INTEGER NOT NULL, UNIQUE(message, row));
CREATE TABLE recipient_props(recipient INTEGER NOT NULL, tag INTEGER NOT NULL, value, PRIMARY KEY(recipient, tag)) WITHOUT ROWID;
CREATE TABLE attachments(id INTEGER PRIMARY KEY, message INTEGER NOT NULL, num INTEGER NOT NULL, UNIQUE(message, num));
CREATE TABLE attachment_props(attachment INTEGER NOT NULL, tag INTEGER NOT NULL, value, PRIMARY KEY(attachment, tag)) WITHOUT ROWID;
CREATE TABLE attachment_data(id INTEGER PRIMARY KEY, attachment INTEGER NOT NULL, seq INTEGER NOT NULL, bytes BLOB NOT NULL, UNIQUE(attachment, seq));
)sql";

// Load requires each of these names, so the list has to follow the tables in kSchema.
const std::set<std::string> kTables = {"store_props", "folders", "messages", "message_props", "recipients",
                                       "recipient_props", "attachments", "attachment_props", "attachment_data"};

// The order fixes the folder ids of a new store, from Inbox as 1 to Deleted Items as 5. Load
// refuses a store that lacks one of these names.
const char* const kFolderNames[] = {kInbox, kOutbox, kDrafts, kSentItems, kDeletedItems};

// The folder id goes in as its low 32 bits, least significant byte first, so folder 3 ends in 03
// 00 00 00.
std::vector<BYTE> FolderEntryId(const UniqueId& store, std::int64_t folder)
{
    // MAPI entry identifiers open with four flag bytes; then whose store, then which folder.
    std::vector<BYTE> entry(4, 0);
    entry.insert(entry.end(), store.begin(), store.end());
    for (int shift = 0; shift < 32; shift += 8)
        entry.push_back(static_cast<BYTE>(folder >> shift));
    return entry;
}

// An early return leaves the transaction uncommitted; CreateStore then deletes the whole temporary
// file, so nothing is rolled back here.
Status WriteNewStore(Database& db)
{
    // SQLite fixes the page size when it first writes the database, so this has to run before the
    // transaction that creates the tables.
    if (auto s = db.Execute(kPageSize); !s)
        return s;
    if (auto s = db.Execute("BEGIN"); !s)
        return s;
    if (auto s = db.Execute(kSchema); !s)
        return s;
    // These are kApplicationId in decimal and kSchemaVersion, written out because they sit inside
    // SQL text. Load compares against the constants, so both places have to change together.
    if (auto s = db.Execute("PRAGMA application_id = 1398230355; PRAGMA user_version = 1"); !s)
        return s;
    const UniqueId storeId = NewUniqueId();
    std::vector<BYTE> draftsEntry;
    std::int64_t id = 0;
    for (const char* name : kFolderNames) {
        ++id;
        const auto entry = FolderEntryId(storeId, id);
        // The Drafts entry id is kept because it is also published below as a store property.
        if (std::strcmp(name, kDrafts) == 0)
            draftsEntry = entry;
        auto insert = db.Prepare("INSERT INTO folders(id, name, entry_id) VALUES(?, ?, ?)");
        if (!insert)
            return insert.error();
        if (auto s = insert->Bind(1, id).Bind(2, std::string(name)).BindBytes(3, entry.data(), entry.size()).Run(); !s)
            return s;
    }
    const std::pair<ULONG, PropValue> props[] = {
        {PR_STORE_RECORD_KEY, std::vector<BYTE>(storeId.begin(), storeId.end())},
        {PR_DISPLAY_NAME_W, std::u16string(u"Device")},
        {PR_CE_IPM_DRAFTS_ENTRYID, draftsEntry},
    };
    for (const auto& [tag, value] : props) {
        auto insert = db.Prepare("INSERT INTO store_props(tag, value) VALUES(?, ?)");
        if (!insert)
            return insert.error();
        insert->Bind(1, std::int64_t{tag});
        BindPropValue(*insert, 2, value);
        if (auto s = insert->Run(); !s)
            return s;
    }
    return db.Execute("COMMIT");
}

// Flushes the directory itself, since a new name in it may otherwise be lost in a power failure
// even when the file's data is on disk. This is best effort, and failures are ignored.
void SyncDirectory(const std::filesystem::path& dir)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Builds a complete store under a private name and links it into place;
// whoever links first wins, and the loser's copy is dropped.
Status CreateStore(const std::filesystem::path& path)
{
    std::error_code ec;
    const auto dir = path.parent_path();
    if (!std::filesystem::is_directory(dir, ec)) {
        std::filesystem::create_directories(dir, ec);
        if (ec)
            return StoreError{MAPI_E_NO_ACCESS, "cannot create " + dir.string() + ": " + ec.message()};
        ::chmod(dir.c_str(), 0700);
    }
    // The temporary file sits in the store's own folder because a hard link cannot cross file
    // systems. The unique id keeps concurrent creators from sharing a name.
    const auto temporary = dir / (path.filename().string() + ".new-" + HexOf(NewUniqueId()));
    // The lambda's scope ends the use of the database object before the file is linked and its
    // temporary name removed.
    Status built = [&]() -> Status {
        auto db = Database::Open(temporary, Database::Mode::Create);
        if (!db)
            return db.error();
        return WriteNewStore(**db);
    }();
    // Unlike rename, link never replaces an existing file. EEXIST therefore means another process
    // finished first, which counts as success because its store is then at the path.
    if (built && ::link(temporary.c_str(), path.c_str()) != 0 && errno != EEXIST)
        built = StoreError{MAPI_E_NO_ACCESS, "cannot create " + path.string() + ": " + std::strerror(errno)};
    // This runs on success and failure alike. After a successful link the data lives on under the
    // store's real name.
    std::filesystem::remove(temporary, ec);
    std::filesystem::remove(temporary.string() + "-journal", ec);
    if (built)
        SyncDirectory(dir);
    return built;
}

StoreError Damaged(const std::filesystem::path& path, const std::string& why)
{
    return StoreError{MAPI_E_CORRUPT_STORE, path.string() + " is not a usable message store: " + why};
}

// Returns the first column of the first row, as an integer for std::int64_t and as text for any
// other T. A query without rows is an error.
template <class T>
Result<T> SingleValue(Database& db, const char* sql)
{
    auto query = db.Prepare(sql);
    if (!query)
        return query.error();
    auto row = query->Next();
    if (!row)
        return row.error();
    if (!*row)
        return StoreError{MAPI_E_CORRUPT_STORE, std::string("no result from ") + sql};
    if constexpr (std::is_same_v<T, std::int64_t>)
        return query->Integer(0);
    else
        return query->Text(0);
}

}  // namespace

std::filesystem::path DefaultStorePath()
{
    return device::DeviceRoot() / "Messaging" / "store.db";
}

Result<std::shared_ptr<StoreFile>> StoreFile::OpenDefault(Database::Mode mode)
{
    const auto path = DefaultStorePath();
    std::error_code ec;
    // The link itself is examined, not its target, so a dangling symbolic link counts as existing
    // and no store is created over it.
    const bool exists = std::filesystem::exists(std::filesystem::symlink_status(path, ec));
    if (!exists) {
        if (mode == Database::Mode::ReadOnly)
            return StoreError{MAPI_E_NOT_FOUND, "no message store at " + path.string()};
        if (auto created = CreateStore(path); !created)
            return created.error();
    }
    // Create is turned into ReadWrite here, because a missing file has already been made by
    // CreateStore.
    auto db = Database::Open(path, mode == Database::Mode::ReadOnly ? Database::Mode::ReadOnly : Database::Mode::ReadWrite);
    if (!db)
        return db.error();
    // SQLite may open a write-protected file read-only even when asked for write access, so the
    // connection is asked what it really got.
    if (mode != Database::Mode::ReadOnly && (*db)->IsReadOnly())
        return StoreError{MAPI_E_NO_ACCESS, path.string() + " cannot be written"};
    std::shared_ptr<StoreFile> store(new StoreFile(std::move(*db)));
    // The object is handed out only once Load succeeds; on failure it is dropped with whatever it
    // had cached.
    if (auto loaded = store->Load(); !loaded)
        return loaded.error();
    return store;
}

// The application id and version are checked first, since the later queries make sense only for
// this layout. The caches are appended to, so this is meant to run once per object.
Status StoreFile::Load()
{
    const auto& path = db_->path();
    auto application = SingleValue<std::int64_t>(*db_, "PRAGMA application_id");
    if (!application)
        return application.error();
    if (*application != kApplicationId)
        return Damaged(path, "it belongs to another application");
    auto version = SingleValue<std::int64_t>(*db_, "PRAGMA user_version");
    if (!version)
        return version.error();
    if (*version != kSchemaVersion)
        return Damaged(path, "unknown layout version " + std::to_string(*version));

    // A truncated file still opens; its header tells how long it should be.
    auto pages = SingleValue<std::int64_t>(*db_, "PRAGMA page_count");
    auto pageSize = SingleValue<std::int64_t>(*db_, "PRAGMA page_size");
    if (!pages || !pageSize)
        return !pages ? pages.error() : pageSize.error();
    std::error_code ec;
    const auto fileSize = std::filesystem::file_size(path, ec);
    // With 65536-byte pages, a count of 11 needs at least 720896 bytes. A longer file passes,
    // while one whose size cannot be read is reported as damaged.
    if (ec || static_cast<std::uintmax_t>(*pages * *pageSize) > fileSize)
        return Damaged(path, "the file is shorter than its contents");

    std::set<std::string> tables;
    {
        auto query = db_->Prepare("SELECT name FROM sqlite_schema WHERE type = 'table'");
        if (!query)
            return query.error();
        for (;;) {
            auto row = query->Next();
            if (!row)
                return row.error();
            if (!*row)
                break;
            tables.insert(query->Text(0));
        }
    }
    // Only missing tables matter; additional ones are accepted.
    for (const auto& table : kTables)
        if (!tables.count(table))
            return Damaged(path, "table " + table + " is missing");

    {
        auto query = db_->Prepare("SELECT id, name, entry_id FROM folders ORDER BY id");
        if (!query)
            return query.error();
        for (;;) {
            auto row = query->Next();
            if (!row)
                return row.error();
            if (!*row)
                break;
            const BYTE* entry = query->BytesData(2);
            // The entry id is copied out now because SQLite's column data is valid only until the
            // query moves to its next row.
            folders_.push_back(FolderRecord{query->Integer(0), query->Text(1),
                                            std::vector<BYTE>(entry, entry + query->BytesSize(2))});
        }
    }
    for (const char* name : kFolderNames)
        if (!FolderByName(name))
            return Damaged(path, std::string("folder ") + name + " is missing");

    auto query = db_->Prepare("SELECT tag, value FROM store_props");
    if (!query)
        return query.error();
    for (;;) {
        auto row = query->Next();
        if (!row)
            return row.error();
        if (!*row)
            break;
        const auto tag = static_cast<ULONG>(query->Integer(0));
        // ReadPropValue reads types it does not know as integers, so a tag with such a type has to
        // be stopped before it gets there.
        if (!IsStorableType(PROP_TYPE(tag)))
            return Damaged(path, "a store property has an unknown type");
        properties_[tag] = ReadPropValue(*query, 1, tag);
    }
    return Ok();
}

// The pointer refers into folders_, which is filled during Load, so it must not outlive the
// StoreFile.
const FolderRecord* StoreFile::FolderByName(std::string_view name) const
{
    for (const auto& folder : folders_)
        if (folder.name == name)
            return &folder;
    return nullptr;
}

const FolderRecord* StoreFile::FolderByEntryId(const BYTE* entryId, std::size_t size) const
{
    // Sizes are compared first so that memcmp stays within both buffers, and an empty id matches
    // no folder.
    for (const auto& folder : folders_)
        if (folder.entryId.size() == size && size && std::memcmp(folder.entryId.data(), entryId, size) == 0)
            return &folder;
    return nullptr;
}

// The tag's type decides how the column is read, because text, PT_STRING8 and PT_BINARY are all
// stored as blobs and look alike in the database.
PropValue ReadPropValue(const Query& query, int column, ULONG tag)
{
    switch (PROP_TYPE(tag)) {
    case PT_DOUBLE:
        return query.Real(column);
    case PT_UNICODE: {
        // Stored as the caller's UTF-16 code units, little-endian, so any
        // sequence, even an unpaired surrogate, reads back unchanged.
        const BYTE* bytes = query.BytesData(column);
        const std::size_t size = query.BytesSize(column);
        // Two bytes make one code unit, so the division leaves out an odd last byte.
        std::u16string text(size / 2, u'\0');
        for (std::size_t i = 0; i < text.size(); ++i)
            text[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        return text;
    }
    case PT_STRING8:
    case PT_BINARY: {
        const BYTE* bytes = query.BytesData(column);
        return std::vector<BYTE>(bytes, bytes + query.BytesSize(column));
    }
    default:
        return query.Integer(column);
    }
}

// The variant's alternative alone picks the column form. The property type is not written with the
// value, so the tag has to be stored in the same row for ReadPropValue.
void BindPropValue(Query& query, int index, const PropValue& value)
{
    if (const auto* integer = std::get_if<std::int64_t>(&value)) {
        query.Bind(index, *integer);
    } else if (const auto* real = std::get_if<double>(&value)) {
        query.Bind(index, *real);
    } else if (const auto* text = std::get_if<std::u16string>(&value)) {
        // Encoded into the query's own transient copy below.
        std::vector<BYTE> bytes;
        bytes.reserve(text->size() * 2);
        for (char16_t unit : *text) {
            // The low byte goes first: U+20AC is stored as AC 20, and ReadPropValue joins the
            // bytes again as 0xAC | 0x20 << 8.
            bytes.push_back(static_cast<BYTE>(unit & 0xFF));
            bytes.push_back(static_cast<BYTE>(unit >> 8));
        }
        query.BindCopy(index, bytes.data(), bytes.size());
    } else {
        const auto& bytes = std::get<std::vector<BYTE>>(value);
        query.BindCopy(index, bytes.data(), bytes.size());
    }
}

}  // namespace messaging
