// The file layers the store's connections use: SQLite's own, except that
// - a write-ahead log that already exists is opened without asking to
//   create it. SQLite syncs the folder after the first sync of every log it
//   opened with "create", whether or not it made the file; a log that
//   exists needs no such sync, and a small send is spared one of its few
//   syncs;
// - a file that is there but is not a regular file (a FIFO, a device, a
//   link) is refused rather than opened, since opening it could block or
//   lead outside the folder;
// - the reader's layer creates and deletes nothing: a reader that finds a
//   file missing fails rather than make it, and one that would delete a
//   log (SQLite deletes the log of a store it takes for empty) fails too;
// - the own-index reader's layer is the reader's, with the log's index kept
//   in the connection's own memory instead of the shared -shm file: it
//   creates nothing, and no other process can hold it up or be held up by
//   it while SQLite builds that index from the log.
#pragma once

namespace messaging {

enum class StoreVfs { Writer, Reader, OwnIndexReader };

// The name to open the store's connections with.
const char* StoreVfsName(StoreVfs which);

}  // namespace messaging
