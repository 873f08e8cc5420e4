// Creating, checking and loading the device's store file.
#include "platform/messaging/engine/store_file.h"

#include "platform/messaging/base/mapi_props.h"
#include "platform/messaging/base/mapi_status.h"
#include "platform/messaging/base/unique_id.h"
#include "platform/messaging/engine/content_file.h"
#include "platform/messaging/engine/store_directory.h"
#include "platform/messaging/engine/store_schema.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <system_error>
#include <unordered_set>

namespace messaging {

namespace {

constexpr std::int64_t kApplicationId = 0x53574D53;  // "SWMS"
constexpr ULONG PR_STORE_RECORD_KEY = 0x0FFA0102;
// Small pages keep a small mail's commit small; large data goes to content
// files, not pages. Set when a store is created.
constexpr const char* kPageSize = "PRAGMA page_size = 4096";
// A commit is durable when it returns.
constexpr const char* kWriterSettings = "PRAGMA synchronous = FULL";
// Log pages after which a writer folds the log back into the store. A
// process that opens a log it did not write must treat every page in it as
// not yet folded, so a log that is never emptied is folded again in full by
// each send; emptied at this size, a small send writes its pages about
// twice, and folds in at most every other send.
constexpr int kFoldFrames = 32;

// Attachments of the first layout keep their chunks; their length is what
// the chunks add up to.
constexpr const char* kRecordFirstLayoutLengths = R"sql(
INSERT INTO attachment_content(attachment, length, file)
  SELECT a.id, (SELECT coalesce(sum(length(d.bytes)), 0) FROM attachment_data d WHERE d.attachment = a.id), NULL
  FROM attachments a;
)sql";

std::string LayoutStamp(std::int64_t version)
{
    return "PRAGMA application_id = " + std::to_string(kApplicationId) +
        "; PRAGMA user_version = " + std::to_string(version);
}

const char* const kFolderNames[] = {kInbox, kOutbox, kDrafts, kSentItems, kDeletedItems};

std::vector<BYTE> FolderEntryId(const UniqueId& store, std::int64_t folder)
{
    // MAPI entry identifiers open with four flag bytes; then whose store, then which folder.
    std::vector<BYTE> entry(4, 0);
    entry.insert(entry.end(), store.begin(), store.end());
    for (int shift = 0; shift < 32; shift += 8)
        entry.push_back(static_cast<BYTE>(folder >> shift));
    return entry;
}

Status WriteNewStore(Database& db)
{
    STORE_TRY(db.Execute(kPageSize));
    STORE_TRY(db.Execute("BEGIN"));
    STORE_TRY(db.Execute(kFirstSchema));
    STORE_TRY(db.Execute(kSecondSchema));
    STORE_TRY(AddLaterColumns(db, kSecondSchemaShape));
    STORE_TRY(db.Execute(LayoutStamp(kSchemaVersion)));
    const UniqueId storeId = NewUniqueId();
    std::vector<BYTE> draftsEntry;
    std::int64_t id = 0;
    for (const char* name : kFolderNames) {
        ++id;
        const auto entry = FolderEntryId(storeId, id);
        if (std::strcmp(name, kDrafts) == 0)
            draftsEntry = entry;
        STORE_TRY_ASSIGN(insert, db.Prepare("INSERT INTO folders(id, name, entry_id) VALUES(?, ?, ?)"));
        STORE_TRY(insert.Bind(1, id).Bind(2, std::string(name)).BindBytes(3, entry.data(), entry.size()).Run());
    }
    const std::pair<ULONG, PropValue> props[] = {
        {PR_STORE_RECORD_KEY, std::vector<BYTE>(storeId.begin(), storeId.end())},
        {PR_DISPLAY_NAME_W, std::u16string(u"Device")},
        {PR_CE_IPM_DRAFTS_ENTRYID, draftsEntry},
    };
    for (const auto& [tag, value] : props) {
        STORE_TRY_ASSIGN(insert, db.Prepare("INSERT INTO store_props(tag, value) VALUES(?, ?)"));
        insert.Bind(1, std::int64_t{tag});
        BindPropValue(insert, 2, value);
        STORE_TRY(insert.Run());
    }
    return db.Execute("COMMIT");
}

void SyncDirectory(const std::filesystem::path& dir)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Builds a complete store under a private name and puts it in place;
// whoever does so first wins, and the loser's copy is dropped. The store's
// files are the user's alone, as mail spools are: the log and its index
// take the store's own mode.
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
    STORE_TRY_ASSIGN(temporary, NewStoreFile::Create(path));
    Status built = [&]() -> Status {
        auto db = Database::Open(temporary.path(), Database::Mode::Create);
        if (!db)
            return db.error();
        return WriteNewStore(**db);
    }();
    if (built)
        if (auto published = PublishNewStore(temporary.path(), path); !published)
            built = published.error();
    if (built)
        SyncDirectory(dir);
    return built;
}

StoreError Damaged(const std::filesystem::path& path, const std::string& why)
{
    return StoreError{MAPI_E_CORRUPT_STORE, path.string() + " is not a usable message store: " + why};
}

template <class T> Result<T> SingleValue(Database& db, const char* sql)
{
    STORE_TRY_ASSIGN(query, db.Prepare(sql));
    STORE_TRY_ASSIGN(row, query.Next());
    if (!row)
        return StoreError{MAPI_E_CORRUPT_STORE, std::string("no result from ") + sql};
    if constexpr (std::is_same_v<T, std::int64_t>)
        return query.Integer(0);
    else
        return query.Text(0);
}

}  // namespace

Result<std::shared_ptr<StoreFile>> StoreFile::OpenDefault(Database::Mode mode)
{
    const auto path = DefaultStorePath();
    STORE_TRY_ASSIGN(files, InspectStoreFiles(path));
    if (!files.exists) {
        if (mode == Database::Mode::ReadOnly)
            return StoreError{MAPI_E_NOT_FOUND, "no message store at " + path.string()};
        STORE_TRY(CreateStore(path));
    }
    const bool writing = mode != Database::Mode::ReadOnly;
    STORE_TRY_ASSIGN(db,
                     Database::Open(path, writing ? Database::Mode::ReadWrite : Database::Mode::ReadOnly,
                                    writing ? Database::ReadForm::Shared : files.readForm));
    if (writing && db->IsReadOnly())
        return StoreError{MAPI_E_NO_ACCESS, path.string() + " cannot be written"};
    std::shared_ptr<StoreFile> store(new StoreFile(std::move(db)));
    // What is loaded is of one moment.
    STORE_TRY(store->db().InReadTransaction([&] { return store->Load(); }));
    if (writing)
        STORE_TRY(store->PrepareForWriting());
    return store;
}

StoreFile::~StoreFile()
{
    spare_.reset();
    if (tookContentFile_)
        Database::Upkeep([folder = contentFolder()] { MakeSpareContentFile(folder); });
}

Result<std::unique_ptr<ContentFile>> StoreFile::TakeContentFile()
{
    tookContentFile_ = true;
    if (spare_)
        return ContentFile::FromSpare(std::move(spare_));
    return ContentFile::Create(contentFolder());
}

std::filesystem::path StoreFile::contentFolder() const
{
    return ContentFolder(db_->path());
}

Status StoreFile::Load()
{
    STORE_TRY(CheckIdentity());
    STORE_TRY(CheckTables());
    STORE_TRY(LoadFolders());
    return LoadProperties();
}

Status StoreFile::CheckIdentity()
{
    STORE_TRY_ASSIGN(application, SingleValue<std::int64_t>(*db_, "PRAGMA application_id"));
    if (application != kApplicationId)
        return Damaged(db_->path(), "it belongs to another application");
    STORE_TRY_ASSIGN(version, SingleValue<std::int64_t>(*db_, "PRAGMA user_version"));
    if (version < kFirstLayout || version > kSchemaVersion)
        return Damaged(db_->path(), "unknown layout version " + std::to_string(version));
    version_ = version;
    return Ok();
}

Status StoreFile::CheckTables()
{
    auto shape = CheckShape(*db_, version_);
    if (!shape)
        return Damaged(db_->path(), shape.error().message);
    shape_ = *shape;
    return Ok();
}

Status StoreFile::LoadFolders()
{
    STORE_TRY_ASSIGN(query, db_->Prepare("SELECT id, name, entry_id FROM folders ORDER BY id"));
    STORE_TRY(ForEachRow(query, [&](const Query& row) {
        const BYTE* entry = row.BytesData(2);
        folders_.push_back(
            FolderRecord{row.Integer(0), row.Text(1), std::vector<BYTE>(entry, entry + row.BytesSize(2))});
    }));
    for (const char* name : kFolderNames)
        if (!FolderByName(name))
            return Damaged(db_->path(), std::string("folder ") + name + " is missing");
    return Ok();
}

Status StoreFile::LoadProperties()
{
    STORE_TRY_ASSIGN(query, db_->Prepare("SELECT tag, value FROM store_props"));
    bool unknownType = false;
    STORE_TRY(ForEachRow(query, [&](const Query& row) {
        const auto tag = static_cast<ULONG>(row.Integer(0));
        if (IsStorableType(PROP_TYPE(tag)))
            properties_[tag] = ReadPropValue(row, 1, tag);
        else
            unknownType = true;
    }));
    if (unknownType)
        return Damaged(db_->path(), "a store property has an unknown type");
    return Ok();
}

// Brings a store of the first layout to the current one in one
// transaction: a crash leaves it wholly old or wholly new.
Status StoreFile::Migrate()
{
    STORE_TRY(db_->Execute("BEGIN IMMEDIATE"));
    Status migrated = [&]() -> Status {
        // Another writer may have migrated it since this one looked.
        STORE_TRY_ASSIGN(version, SingleValue<std::int64_t>(*db_, "PRAGMA user_version"));
        if (version != kSchemaVersion) {
            STORE_TRY(db_->Execute(kSecondSchema));
            STORE_TRY(db_->Execute(kRecordFirstLayoutLengths));
            STORE_TRY(db_->Execute(LayoutStamp(kSchemaVersion)));
        }
        return db_->Execute("COMMIT");
    }();
    if (!migrated) {
        db_->RollBack();
        return migrated;
    }
    version_ = kSchemaVersion;
    return Ok();
}

// SQLite's quick check reads every page of the store, against a write that
// would spread damage; a store that still looks as a writer that knew it
// sound left it is not read again (sound_mark.h), since with a year of
// mail that read costs more than the press.
Status StoreFile::CheckSound()
{
    const std::optional<FileLook> look = LookOf(db_->path());
    if (!look || !NotedSoundAsItLooks(db_->path(), *look)) {
        STORE_TRY_ASSIGN(verdict, SingleValue<std::string>(*db_, "PRAGMA quick_check(1)"));
        if (verdict != "ok")
            return Damaged(db_->path(), "SQLite's check finds it damaged");
    }
    if (look)
        db_->KnownSound(*look);
    return Ok();
}

Status StoreFile::AddLaterColumns()
{
    STORE_TRY(db_->Execute("BEGIN IMMEDIATE"));
    Status added = [&]() -> Status {
        // Another writer may have added them since this one looked.
        STORE_TRY_ASSIGN(shape, CheckShape(*db_, kSchemaVersion));
        STORE_TRY(messaging::AddLaterColumns(*db_, shape));
        return db_->Execute("COMMIT");
    }();
    if (!added) {
        db_->RollBack();
        return added;
    }
    shape_ = StoreShape{true, true, true};
    return Ok();
}

// The names of the content files the store names, in one pass: the sweep
// asks about every file of the folder, and a query of its own for each
// would read the whole table once per file.
// Both questions are put to SQLite whole, so that a long-waiting Outbox
// costs one step per named file, not calls per row of both tables: whether
// an attachment has lost its record is one probe by key per attachment
// inside SQLite, and only the rows that name a file come back.
Result<StoreFile::ContentNames> StoreFile::NamedContentFiles()
{
    return db_->InReadTransaction([this] { return ReadContentNames(); });
}

Result<StoreFile::ContentNames> StoreFile::ReadContentNames()
{
    ContentNames names;
    STORE_TRY_ASSIGN(version, SingleValue<std::int64_t>(*db_, "PRAGMA data_version"));
    names.dataVersion = version;
    STORE_TRY_ASSIGN(lost,
                     SingleValue<std::int64_t>(*db_,
                                               "SELECT EXISTS(SELECT 1 FROM attachments WHERE id NOT IN "
                                               "(SELECT attachment FROM attachment_content))"));
    names.attachmentWithoutRecord = lost != 0;
    STORE_TRY_ASSIGN(files, db_->Prepare("SELECT file FROM attachment_content WHERE file IS NOT NULL"));
    STORE_TRY(ForEachRow(files, [&](const Query& row) {
        // Any spelling names the file: the folder's names are lower case.
        // Lowered here by the rule of SQLite's lower() (ASCII only), which
        // the sweep's own question below uses; lower() in the query cost a
        // press into 10,000 mails about 4 ms more.
        std::string name = row.Text(0);
        for (char& c : name)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        names.files.insert(std::move(name));
    }));
    return names;
}

Status StoreFile::PrepareForWriting()
{
    STORE_TRY(CheckSound());
    // Before anything else is written: from here on writes go to the log,
    // so readers never hold a lock a press waits on. A store of the first
    // layout keeps a rollback journal until now; a reader stopped in it
    // holds a shared lock this switch waits on for the busy timeout only.
    STORE_TRY_ASSIGN(mode, SingleValue<std::string>(*db_, "PRAGMA journal_mode = WAL"));
    if (mode != "wal")
        return StoreError{MAPI_E_NO_ACCESS, db_->path().string() + " cannot keep a write-ahead log"};
    if (version_ < kSchemaVersion) {
        STORE_TRY(Migrate());
        STORE_TRY(CheckTables());
    }
    if (!shape_.complete())
        STORE_TRY(AddLaterColumns());
    STORE_TRY(db_->Execute(kWriterSettings));
    db_->FoldLogAfter(kFoldFrames);
    RemoveAbandonedNewStores(db_->path());
    STORE_TRY_ASSIGN(named, NamedContentFiles());
    // A file is named when any row names it in any spelling, and may be
    // named when an attachment has lost its row: then nothing is swept.
    // The names read once answer for the files they hold; a file they lack
    // is asked about on its own, again after its lock is taken, since a
    // writer commits before it lets go. While no other connection has
    // committed since (data_version, pragma.html), the names read are the
    // store's own and answer for the file too: so it goes for the spare a
    // writer left, at every open.
    spare_ = SweepOrphanContent(contentFolder(), [this, &named](const std::string& name) -> Result<bool> {
        if (named.attachmentWithoutRecord || named.files.count(name))
            return true;
        STORE_TRY_ASSIGN(version, SingleValue<std::int64_t>(*db_, "PRAGMA data_version"));
        if (version == named.dataVersion)
            return false;
        STORE_TRY_ASSIGN(query,
                         db_->Prepare("SELECT 1 FROM attachment_content WHERE lower(CAST(file AS TEXT)) = ? LIMIT 1"));
        query.Bind(1, name);
        return query.Next();
    });
    return Ok();
}

const FolderRecord* StoreFile::FolderByName(std::string_view name) const
{
    for (const auto& folder : folders_)
        if (folder.name == name)
            return &folder;
    return nullptr;
}

const FolderRecord* StoreFile::FolderByEntryId(const BYTE* entryId, std::size_t size) const
{
    for (const auto& folder : folders_)
        if (folder.entryId.size() == size && size && std::memcmp(folder.entryId.data(), entryId, size) == 0)
            return &folder;
    return nullptr;
}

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
