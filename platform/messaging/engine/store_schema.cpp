// The store's schema and the comparison of a store's tables with it: every
// column's name, type, NOT NULL, default and key position, and every
// uniqueness rule, against the same tables made afresh in memory.
#include "platform/messaging/engine/store_schema.h"

#include "platform/messaging/base/mapi_status.h"

#include <set>
#include <string>
#include <vector>

namespace messaging {

const char* const kFirstSchema = R"sql(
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

// An attachment's data is its chunk rows when file is NULL, else the named
// content file; either way length bytes, whose SHA-256 is sha256 when the
// writer recorded one.
const char* const kSecondSchema = R"sql(
CREATE TABLE attachment_content(attachment INTEGER PRIMARY KEY REFERENCES attachments(id), length INTEGER NOT NULL, file TEXT, sha256 BLOB);
CREATE TABLE deliveries(message INTEGER PRIMARY KEY REFERENCES messages(id), state INTEGER NOT NULL,
 attempts INTEGER NOT NULL DEFAULT 0, uncertain_attempts INTEGER NOT NULL DEFAULT 0, first_failure INTEGER,
 next_attempt INTEGER, last_reply TEXT, held_told INTEGER NOT NULL DEFAULT 1) WITHOUT ROWID;
)sql";

namespace {

// The later columns: the table, how a writer adds the column (with the
// default older rows take), and where the shape records it.
struct LaterColumn {
    const char* table;
    const char* add;
    bool StoreShape::*present;
};
const LaterColumn kLaterColumns[] = {
    {"attachment_content", "ALTER TABLE attachment_content ADD COLUMN sha256 BLOB", &StoreShape::digests},
    // Mails held before senders told the desktop count as told.
    {"deliveries", "ALTER TABLE deliveries ADD COLUMN held_told INTEGER NOT NULL DEFAULT 1", &StoreShape::heldTold},
    // Mails composed before have no record: they are read as they are.
    {"messages", "ALTER TABLE messages ADD COLUMN attachment_digests BLOB", &StoreShape::composedAttachments},
};

const LaterColumn* LaterColumnOf(const std::string& table)
{
    for (const LaterColumn& later : kLaterColumns)
        if (table == later.table)
            return &later;
    return nullptr;
}

const char* const kFirstTables[] = {"store_props",   "folders",          "messages",
                                    "message_props", "recipients",       "recipient_props",
                                    "attachments",   "attachment_props", "attachment_data"};
const char* const kSecondTables[] = {"attachment_content", "deliveries"};

struct TableShape {
    std::vector<std::string> columns;
    std::set<std::string> uniqueKeys;
};

// Table names are ours, never the store's, so they can go in the text.
Result<TableShape> ShapeOf(Database& db, const std::string& table)
{
    TableShape shape;
    {
        STORE_TRY_ASSIGN(
            query,
            db.Prepare("SELECT name, upper(type), \"notnull\", coalesce(dflt_value, ''), pk FROM pragma_table_info(?) "
                       "ORDER BY cid"));
        query.Bind(1, table);
        STORE_TRY(ForEachRow(query, [&](const Query& row) {
            shape.columns.push_back(row.Text(0) + " " + row.Text(1) + " " + row.Text(2) + " " + row.Text(3) + " " +
                                    row.Text(4));
        }));
    }
    STORE_TRY_ASSIGN(
        query,
        db.Prepare(
            "SELECT list.name, info.name FROM pragma_index_list(?) AS list, pragma_index_info(list.name) AS info "
            "WHERE list.\"unique\" = 1 ORDER BY list.name, info.seqno"));
    query.Bind(1, table);
    std::string index, columns;
    const auto flush = [&] {
        if (!columns.empty())
            shape.uniqueKeys.insert(columns);
        columns.clear();
    };
    STORE_TRY(ForEachRow(query, [&](const Query& row) {
        if (row.Text(0) != index) {
            flush();
            index = row.Text(0);
        }
        columns += row.Text(1) + ",";
    }));
    flush();
    return shape;
}

Result<std::unique_ptr<Database>> ReferenceStore()
{
    STORE_TRY_ASSIGN(db, Database::Open(":memory:", Database::Mode::Create));
    STORE_TRY(db->Execute(kFirstSchema));
    STORE_TRY(db->Execute(kSecondSchema));
    STORE_TRY(AddLaterColumns(*db, kSecondSchemaShape));
    return std::move(db);
}

StoreError Differs(const std::string& table)
{
    return StoreError{MAPI_E_CORRUPT_STORE, "table " + table + " is missing or not as this program made it"};
}

}  // namespace

Result<StoreShape> CheckShape(Database& db, std::int64_t version)
{
    STORE_TRY_ASSIGN(reference, ReferenceStore());
    std::vector<std::string> tables(std::begin(kFirstTables), std::end(kFirstTables));
    if (version >= 2)
        tables.insert(tables.end(), std::begin(kSecondTables), std::end(kSecondTables));
    StoreShape result;
    for (const auto& table : tables) {
        STORE_TRY_ASSIGN(expected, ShapeOf(*reference, table));
        STORE_TRY_ASSIGN(actual, ShapeOf(db, table));
        if (const LaterColumn* later = LaterColumnOf(table)) {
            const bool lacking = actual.columns.size() + 1 == expected.columns.size();
            if (lacking)
                expected.columns.pop_back();
            result.*later->present = !lacking;
        }
        if (actual.columns != expected.columns || actual.uniqueKeys != expected.uniqueKeys)
            return Differs(table);
    }
    return result;
}

Status AddLaterColumns(Database& db, const StoreShape& shape)
{
    for (const LaterColumn& later : kLaterColumns)
        if (!(shape.*later.present))
            STORE_TRY(db.Execute(later.add));
    return Ok();
}

}  // namespace messaging
