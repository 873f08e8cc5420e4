// The file layer the store's connections use: SQLite's own, except that a
// write-ahead log that already exists is opened without asking to create
// it. SQLite syncs the folder after the first sync of every log it opened
// with "create", whether or not it made the file; a log that exists needs no
// such sync, and a small send is spared one of its few syncs.
#pragma once

namespace messaging {

// The name to open the store's connections with.
const char* StoreVfsName();

}  // namespace messaging
