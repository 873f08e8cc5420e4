// The file layers the store's connections use: SQLite's own, except that
// - a write-ahead log that already exists is opened without asking to
//   create it. SQLite syncs the folder after the first sync of every log it
//   opened with "create", whether or not it made the file; a log that
//   exists needs no such sync, and a small send is spared one of its few
//   syncs;
// - a file that is there but is not a regular file (a FIFO, a device, a
//   link) is refused rather than opened, since opening it could block or
//   lead outside the folder;
// - the reader's layer deletes nothing: SQLite deletes the log of a store
//   it takes for empty, and that log may hold the store's latest mails.
// Locking, the log and its shared index are SQLite's, untouched.
#pragma once

namespace messaging {

enum class StoreVfs { Writer, Reader };

// The name to open the store's connections with; call it before each open,
// since it sizes the layers for the default layer of that moment.
const char* StoreVfsName(StoreVfs which);

}  // namespace messaging
