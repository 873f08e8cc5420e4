// Large attachment data kept as files in a folder beside the store, one file
// per attachment, named by a random hex id that the store's row records.
// Design note:
// - A writer creates its file under an exclusive flock and holds it until
//   the transaction that names the file has committed (or the file is
//   dropped), so the orphan sweep, which removes only files it can lock
//   and the store does not name, never takes a file still being written.
// - Sealing flushes and fsyncs the file and its folder; the commit that
//   names the file comes after, so a named file is always whole on disk.
// - A spare is a file whose folder entry was made durable before it got its
//   one byte, so a file of that shape has an entry that survives a power
//   cut. A writer that took a content file leaves one at exit; the next
//   writer's sweep keeps it locked and writes its file into it, sealing it
//   with the file's sync alone. Only a regular file of ours with one link
//   is taken, so a planted file is never written through.
// - Readers open files by names the store gives; a name that is not one of
//   ours is refused, so a crafted row cannot point outside the folder.
// - The folder is opened once, refusing a link, and every file in it is
//   opened under that descriptor, refusing links and never waiting: a link
//   planted for the folder or a file, or a FIFO named like a file, is
//   never followed, read or swept.
#pragma once

#include "platform/messaging/base/store_result.h"
#include "platform/types.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace messaging {

// The content folder of the store at storePath.
std::filesystem::path ContentFolder(const std::filesystem::path& storePath);

// True for a name this store could have given a content file.
bool IsContentFileName(const std::string& name);

class ContentFile {
public:
    // A new, empty, locked file in folder (created when missing).
    static Result<std::unique_ptr<ContentFile>> Create(const std::filesystem::path& folder);
    // The spare emptied for this writer's data.
    static Result<std::unique_ptr<ContentFile>> FromSpare(std::unique_ptr<ContentFile> spare);
    ~ContentFile();
    ContentFile(const ContentFile&) = delete;
    ContentFile& operator=(const ContentFile&) = delete;

    const std::string& name() const { return name_; }
    std::uint64_t length() const { return length_; }

    Status Write(const BYTE* data, std::size_t size);
    // Makes the bytes written so far durable, folder entry included.
    Status Seal();
    // The store names the file now: keep it when this object goes.
    void Keep() { keep_ = true; }

private:
    ContentFile(int folder, std::string name, int fd, bool entryDurable = false)
        : folder_(folder),
          name_(std::move(name)),
          fd_(fd),
          entryDurable_(entryDurable)
    {}
    friend std::unique_ptr<ContentFile>
    SweepOrphanContent(const std::filesystem::path& folder,
                       const std::function<Result<bool>(const std::string&)>& isNamed);
    friend void MakeSpareContentFile(const std::filesystem::path& folder);

    int folder_;
    std::string name_;
    int fd_;
    // The folder already holds the file's entry durably: a spare.
    bool entryDurable_;
    std::uint64_t length_ = 0;
    // Bytes the disk has been asked to start writing.
    std::uint64_t startedToDisk_ = 0;
    bool keep_ = false;
};

// Where a writer takes its content files from.
using TakeContentFile = std::function<Result<std::unique_ptr<ContentFile>>()>;

// Removes the folder's files that isNamed says the store does not name and
// that no writer holds; isNamed is asked again after the lock is taken, since
// a writer commits before it lets go. One spare it finds is kept, locked,
// and returned (null when there is none).
std::unique_ptr<ContentFile> SweepOrphanContent(const std::filesystem::path& folder,
                                                const std::function<Result<bool>(const std::string&)>& isNamed);

// Leaves a spare in folder for the next writer; a failure leaves none.
void MakeSpareContentFile(const std::filesystem::path& folder);

// A content file opened for reading, checked to hold exactly length bytes.
class ContentReader {
public:
    static Result<std::unique_ptr<ContentReader>> Open(const std::filesystem::path& folder, const std::string& name,
                                                       std::uint64_t length);
    ~ContentReader();
    ContentReader(const ContentReader&) = delete;
    ContentReader& operator=(const ContentReader&) = delete;

    // Up to size bytes from offset; 0 only at the stored length. A file that
    // ends early or runs past that length is an error. Each reader keeps
    // its own offset, so one open file serves any number of them.
    Result<std::size_t> ReadAt(std::uint64_t offset, BYTE* buffer, std::size_t size) const;

private:
    ContentReader(int fd, std::string name, std::uint64_t length) : fd_(fd), name_(std::move(name)), length_(length) {}

    int fd_;
    std::string name_;
    std::uint64_t length_;
};

}  // namespace messaging
