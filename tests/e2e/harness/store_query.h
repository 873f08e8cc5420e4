// Reading the device's message store from outside the program, with the
// sqlite3 shell opened read-only, so that what the tests see is what lies in
// the file and not what the program's own code makes of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

struct StoredAttachment {
    std::optional<std::int64_t> method;
    std::optional<std::int64_t> size;
    std::string fileName;
    std::string data;
};

struct StoredRecipient {
    std::optional<std::int64_t> type;
    std::string addressType;
    std::string address;
};

struct StoredMail {
    std::int64_t id = 0;
    std::optional<std::int64_t> flags;
    std::string subject;
    std::vector<StoredRecipient> recipients;
    std::vector<StoredAttachment> attachments;
};

class StoreQuery {
public:
    explicit StoreQuery(std::filesystem::path store) : store_(std::move(store)) {}

    // Rows of a query, each a list of columns; throws when the shell fails.
    std::vector<std::vector<std::string>> Rows(const std::string& sql) const;
    std::string Single(const std::string& sql) const;

    std::int64_t MessageCount() const;
    std::vector<StoredMail> MailIn(const std::string& folder) const;
    std::string IntegrityCheck() const;

private:
    std::filesystem::path store_;
};

// Another writer holding the store: a sqlite3 shell inside BEGIN EXCLUSIVE
// from construction until destruction, when it ends without committing.
class StoreLock {
public:
    explicit StoreLock(const std::filesystem::path& store);
    ~StoreLock();
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

private:
    int input_ = -1;
    int pid_ = -1;
};

// Runs SQL on the store with write access, as another program on the device might.
void ModifyStore(const std::filesystem::path& store, const std::string& sql);

}  // namespace e2e
