// SQLite connection and statement handling for the store.
#include "platform/messaging/engine/database.h"

#include "platform/messaging/base/mapi_status.h"
#include "platform/messaging/engine/sound_mark.h"
#include "platform/messaging/engine/store_vfs.h"

#include <sqlite3.h>

#include <atomic>
#include <cctype>
#include <mutex>
#include <vector>

namespace messaging {

namespace {

// Long enough for another process to finish sending a small mail, short
// enough that a store held by a stuck writer fails the open promptly.
constexpr int kBusyTimeoutMs = 5000;

std::atomic<bool> g_foldAtExit{false};

HRESULT StatusOf(int rc)
{
    switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    // What a WAL reader answers after its retries when another connection
    // holds the log's index (rescode.html): busy, to be tried again.
    case SQLITE_PROTOCOL:
        return MAPI_E_BUSY;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_SCHEMA:
        return MAPI_E_CORRUPT_STORE;
    case SQLITE_FULL:
        return MAPI_E_NOT_ENOUGH_DISK;
    case SQLITE_IOERR:
        return MAPI_E_DISK_ERROR;
    case SQLITE_NOMEM:
        return MAPI_E_NOT_ENOUGH_MEMORY;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_CANTOPEN:
        return MAPI_E_NO_ACCESS;
    default:
        return MAPI_E_CALL_FAILED;
    }
}

// A URI for the path, every byte outside the unreserved set escaped.
std::string UriOf(const std::filesystem::path& path, const char* query)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (const char byte : path.string()) {
        const auto c = static_cast<unsigned char>(byte);
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += kDigits[c >> 4];
            uri += kDigits[c & 0xF];
        }
    }
    return uri + "?" + query;
}

// Emptying the log lets the next writer start it afresh rather than fold
// the same pages again; a busy reader must not stall it. The store file is
// still known sound after the fold only if it looked as known before it.
void FoldLog(sqlite3* db, const std::filesystem::path& path, std::optional<FileLook>& knownSound)
{
    if (knownSound && LookOf(path) != knownSound)
        knownSound.reset();
    sqlite3_busy_timeout(db, 0);
    sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    if (knownSound) {
        knownSound = LookOf(path);
        if (knownSound)
            NoteSound(path, *knownSound);
    }
}

// Writers' connections closed after FoldLogsAtExit, still open until the
// process ends, when their logs are folded.
class PendingFolds {
public:
    void Add(sqlite3* db, std::filesystem::path path, std::optional<FileLook> knownSound)
    {
        const std::lock_guard lock(mutex_);
        pending_.push_back(Pending{db, std::move(path), knownSound});
    }
    void AddChore(std::function<void()> chore)
    {
        const std::lock_guard lock(mutex_);
        chores_.push_back(std::move(chore));
    }
    ~PendingFolds()
    {
        for (Pending& pending : pending_) {
            FoldLog(pending.db, pending.path, pending.knownSound);
            sqlite3_close_v2(pending.db);
        }
        for (const auto& chore : chores_)
            chore();
    }

private:
    struct Pending {
        sqlite3* db;
        std::filesystem::path path;
        std::optional<FileLook> knownSound;
    };
    std::mutex mutex_;
    std::vector<Pending> pending_;
    std::vector<std::function<void()>> chores_;
};

PendingFolds& Pending()
{
    static PendingFolds folds;
    return folds;
}

}  // namespace

StoreError SqliteError(int rc, const std::string& what, sqlite3* db)
{
    std::string detail = db && sqlite3_errcode(db) == rc ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    return StoreError{StatusOf(rc), what + ": " + detail};
}

Query::~Query()
{
    if (statement_) {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
        *lent_ = false;
    }
}

Query& Query::Bind(int index, std::int64_t value)
{
    sqlite3_bind_int64(statement_, index, value);
    return *this;
}

Query& Query::Bind(int index, double value)
{
    sqlite3_bind_double(statement_, index, value);
    return *this;
}

Query& Query::Bind(int index, const std::string& text)
{
    sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
}

Query& Query::BindBytes(int index, const void* data, std::size_t size)
{
    // A zero-length blob, not NULL, for empty values.
    static const BYTE empty = 0;
    sqlite3_bind_blob64(statement_, index, size ? data : &empty, size, SQLITE_STATIC);
    return *this;
}

Query& Query::BindCopy(int index, const void* data, std::size_t size)
{
    static const BYTE empty = 0;
    sqlite3_bind_blob64(statement_, index, size ? data : &empty, size, SQLITE_TRANSIENT);
    return *this;
}

Result<bool> Query::Next()
{
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    return SqliteError(rc, sqlite3_sql(statement_), db_);
}

Status Query::Run()
{
    STORE_TRY(Next());
    return Ok();
}

ColumnKind Query::ColumnType(int column) const
{
    switch (sqlite3_column_type(statement_, column)) {
    case SQLITE_INTEGER:
        return ColumnKind::kInteger;
    case SQLITE_FLOAT:
        return ColumnKind::kReal;
    case SQLITE_TEXT:
        return ColumnKind::kText;
    case SQLITE_BLOB:
        return ColumnKind::kBlob;
    default:
        return ColumnKind::kNull;
    }
}

std::int64_t Query::Integer(int column) const
{
    return sqlite3_column_int64(statement_, column);
}

double Query::Real(int column) const
{
    return sqlite3_column_double(statement_, column);
}

std::string Query::Text(int column) const
{
    const auto* text = sqlite3_column_text(statement_, column);
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                : std::string();
}

const BYTE* Query::BytesData(int column) const
{
    return static_cast<const BYTE*>(sqlite3_column_blob(statement_, column));
}

std::size_t Query::BytesSize(int column) const
{
    return static_cast<std::size_t>(sqlite3_column_bytes(statement_, column));
}

Result<std::unique_ptr<Database>> Database::Open(const std::filesystem::path& path, Mode mode, ReadForm form)
{
    // A connection is used by one thread at a time, so SQLite's own mutex
    // around every call only costs (threadsafe.html, multi-thread mode).
    int flags = SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX;
    switch (mode) {
    case Mode::ReadOnly:
        flags |= SQLITE_OPEN_READONLY;
        break;
    case Mode::ReadWrite:
        flags |= SQLITE_OPEN_READWRITE;
        break;
    case Mode::Create:
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        break;
    }
    const bool reading = mode == Mode::ReadOnly;
    std::string name = path.string();
    if (reading && form == ReadForm::Unchanging) {
        flags |= SQLITE_OPEN_URI;
        name = UriOf(path, "immutable=1");
    }
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(name.c_str(), &db, flags, StoreVfsName(reading ? StoreVfs::Reader : StoreVfs::Writer));
    if (rc != SQLITE_OK) {
        StoreError error = SqliteError(rc, "cannot open " + path.string(), db);
        sqlite3_close(db);
        return error;
    }
    sqlite3_extended_result_codes(db, 0);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // The log and its index stay when a connection closes (a writer folds
    // the log back and empties it first, see the destructor), so readers
    // of a store between runs find them and need create nothing.
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    // Readers stream attachments from content files, not pages: a small
    // cache is enough, and keeps their memory flat whatever they read.
    if (reading)
        sqlite3_exec(db, "PRAGMA cache_size = -256", nullptr, nullptr, nullptr);
    // Every fold goes through Fold, which never waits on a reader.
    if (!reading)
        sqlite3_wal_autocheckpoint(db, 0);
    return std::unique_ptr<Database>(new Database(db, path, !reading));
}

Database::~Database()
{
    for (auto& [sql, cached] : statements_)
        sqlite3_finalize(cached.statement);
    // A transaction still open here was never committed: it leaves no trace.
    if (writer_ && InTransaction())
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    if (writer_ && g_foldAtExit) {
        sqlite3_wal_hook(db_, nullptr, nullptr);
        Pending().Add(db_, path_, knownSound_);
        return;
    }
    // The store file is whole between runs, so a copy of it alone loses
    // nothing. Without waiting: a reader still in the log only shortens the
    // fold, and the next writer's close finishes it.
    if (writer_)
        Fold();
    sqlite3_close_v2(db_);
}

void Database::FoldLogsAtExit()
{
    // Constructed now, so that it is destroyed before anything it uses.
    Pending();
    g_foldAtExit = true;
}

void Database::Upkeep(std::function<void()> chore)
{
    if (g_foldAtExit)
        Pending().AddChore(std::move(chore));
    else
        chore();
}

Result<Query> Database::Prepare(const std::string& sql)
{
    auto it = statements_.find(sql);
    if (it == statements_.end()) {
        sqlite3_stmt* statement = nullptr;
        const int rc = sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
        if (rc != SQLITE_OK)
            return SqliteError(rc, "cannot prepare " + sql, db_);
        it = statements_.emplace(sql, Cached{statement, false}).first;
    }
    if (it->second.lent)
        return StoreError{MAPI_E_BUSY, "statement already in use: " + sql};
    it->second.lent = true;
    return Query(it->second.statement, db_, &it->second.lent);
}

Status Database::Execute(const std::string& sql)
{
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        return SqliteError(rc, sql, db_);
    return Ok();
}

std::int64_t Database::LastInsertRowId() const
{
    return sqlite3_last_insert_rowid(db_);
}

bool Database::InTransaction() const
{
    return sqlite3_get_autocommit(db_) == 0;
}

bool Database::IsReadOnly() const
{
    return sqlite3_db_readonly(db_, "main") == 1;
}

void Database::Disown()
{
    RollBack();
    sqlite3_stmt* read = nullptr;
    std::int64_t version = 0;
    if (sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &read, nullptr) == SQLITE_OK &&
        sqlite3_step(read) == SQLITE_ROW)
        version = sqlite3_column_int64(read, 0);
    sqlite3_finalize(read);
    if (!Execute("BEGIN IMMEDIATE; PRAGMA user_version = " + std::to_string(version)) || !Execute("COMMIT"))
        RollBack();
}

void Database::FoldLogAfter(int frames)
{
    foldFrames_ = frames;
    sqlite3_wal_hook(db_, FoldHook, this);
}

int Database::FoldHook(void* database, sqlite3*, const char*, int frames)
{
    auto* self = static_cast<Database*>(database);
    if (frames >= self->foldFrames_)
        self->Fold();
    return SQLITE_OK;
}

void Database::Fold()
{
    FoldLog(db_, path_, knownSound_);
}

// A deferred BEGIN takes its read mark at the first read, so one is made
// here: a store that is busy fails now, before the caller has read a row.
Status Database::BeginRead()
{
    STORE_TRY(Execute("BEGIN"));
    if (Status read = Execute("SELECT 1 FROM sqlite_schema LIMIT 1"); !read) {
        RollBack();
        if (read.code() == MAPI_E_BUSY)
            return StoreError{MAPI_E_BUSY,
                              path_.string() +
                                  " is busy: another program is writing it or rebuilding its log's "
                                  "index; try again later"};
        return read;
    }
    return Ok();
}

void Database::EndRead()
{
    if (InTransaction())
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
}

void Database::RollBack()
{
    if (InTransaction())
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    // After a write fault SQLite may leave the rollback to the journal;
    // the next read plays it back, so do one now rather than leave the
    // journal for read-only openers to trip over.
    sqlite3_exec(db_, "PRAGMA user_version", nullptr, nullptr, nullptr);
}

}  // namespace messaging
