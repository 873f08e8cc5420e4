// A thin owner of one SQLite connection: cached prepared statements (every
// value goes in through a parameter), plain statements for transaction
// control, and the one place where an SQLite result becomes a status.
#pragma once

#include "platform/messaging/base/store_result.h"
#include "platform/messaging/engine/sound_mark.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace messaging {

// The status and sentence for an SQLite result code, what naming the step
// that failed.
StoreError SqliteError(int rc, const std::string& what, sqlite3* db);

// A cached statement borrowed for one use; reset, unbound and handed back
// on return.
// A column's storage class in the current row, SQLite's five.
enum class ColumnKind { kInteger, kReal, kText, kBlob, kNull };

class Query {
public:
    Query(sqlite3_stmt* statement, sqlite3* db, bool* lent) : statement_(statement), db_(db), lent_(lent) {}
    Query(Query&& other) noexcept : statement_(other.statement_), db_(other.db_), lent_(other.lent_)
    {
        other.statement_ = nullptr;
    }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;
    ~Query();

    Query& Bind(int index, std::int64_t value);
    Query& Bind(int index, double value);
    Query& Bind(int index, const std::string& text);
    // The bytes must stay valid until the query is stepped.
    Query& BindBytes(int index, const void* data, std::size_t size);
    // The query keeps its own copy of the bytes.
    Query& BindCopy(int index, const void* data, std::size_t size);

    // True while a row is available; false at the end; an error otherwise.
    Result<bool> Next();
    // Runs a statement that returns no rows.
    Status Run();

    ColumnKind ColumnType(int column) const;
    std::int64_t Integer(int column) const;
    double Real(int column) const;
    std::string Text(int column) const;
    const BYTE* BytesData(int column) const;
    std::size_t BytesSize(int column) const;

private:
    sqlite3_stmt* statement_;
    sqlite3* db_;
    bool* lent_;
};

// Steps query to its end, handing each row to onRow.
template <class OnRow> Status ForEachRow(Query& query, OnRow&& onRow)
{
    for (;;) {
        STORE_TRY_ASSIGN(row, query.Next());
        if (!row)
            return Ok();
        onRow(query);
    }
}

class Database {
public:
    enum class Mode { ReadOnly, ReadWrite, Create };
    // How a read-only connection opens the file (store_directory.h decides):
    // Shared takes SQLite's locks and the log's shared index as any reader
    // does; Unchanging is SQLite's "immutable" form, no locks and no log,
    // for a file that provably cannot change.
    enum class ReadForm { Shared, Unchanging };

    // A reader's connection deletes nothing; a writer's folds its log back
    // into the store when it closes, so the store file is whole between
    // runs.
    static Result<std::unique_ptr<Database>> Open(const std::filesystem::path& path, Mode mode,
                                                  ReadForm form = ReadForm::Shared);
    ~Database();
    Database(const Database&) = delete;
    // From now on a writer's close leaves its log unfolded until the
    // process ends. A commit is durable in the log when it returns, so the
    // fold is upkeep: a press need not wait for it before telling the user.
    // A process killed before its end leaves the log holding the commits,
    // which the next writer's close folds.
    static void FoldLogsAtExit();
    // Store upkeep no press need wait for: run at the process's end once
    // FoldLogsAtExit was called, after the folds, and at once before that.
    static void Upkeep(std::function<void()> chore);
    Database& operator=(const Database&) = delete;

    // The cached statement for this text; one text is lent to one query at
    // a time, so a second borrower of a text still in use gets an error.
    Result<Query> Prepare(const std::string& sql);
    // For statements without parameters: pragmas and transaction control.
    Status Execute(const std::string& sql);
    std::int64_t LastInsertRowId() const;
    bool InTransaction() const;
    bool IsReadOnly() const;
    // After a commit that leaves the write-ahead log holding at least
    // frames pages, folds it back into the store and empties it, without
    // waiting: a reader still in the log only shortens the fold.
    void FoldLogAfter(int frames);
    // The store file looked so when it was found sound; its folds note how
    // it looks after them for as long as no one else changes it.
    void KnownSound(const FileLook& look) { knownSound_ = look; }
    // Ends an open transaction without a trace, whatever state it is in.
    void RollBack();
    // After a commit that failed: one whose sync failed may still lie whole
    // in the write-ahead log, where the next opener's recovery would find
    // it. A commit of nothing written over its first page breaks the chain
    // that recovery follows, so the failed commit stays failed.
    void Disown();
    // read() inside one read transaction, so that every query it makes sees
    // the store as it stood at one moment; its result handed back. Busy
    // (MAPI_E_BUSY) when SQLite could not take a read mark within the busy
    // timeout.
    template <class Read> auto InReadTransaction(Read&& read) -> decltype(read())
    {
        STORE_TRY(BeginRead());
        auto result = read();
        EndRead();
        return result;
    }

    const std::filesystem::path& path() const { return path_; }

private:
    Status BeginRead();
    void EndRead();

    Database(sqlite3* db, std::filesystem::path path, bool writer) : db_(db), path_(std::move(path)), writer_(writer) {}

    static int FoldHook(void* database, sqlite3* db, const char* name, int frames);
    void Fold();

    sqlite3* db_;
    std::filesystem::path path_;
    bool writer_;
    int foldFrames_ = 0;
    std::optional<FileLook> knownSound_;
    struct Cached {
        sqlite3_stmt* statement;
        bool lent;
    };
    std::map<std::string, Cached, std::less<>> statements_;
};

}  // namespace messaging
