// A fresh device for one test: a temporary directory whose path has spaces
// and non-ASCII letters, with helpers for the game's two files and a
// snapshot of every file under it, to tell what a run touched.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/testing/temporary_device.h"

namespace e2e {

namespace fs = std::filesystem;

using Bytes = std::string;

// Every regular file, directory and other entry under a directory: relative
// path to its contents (files) or to a marker (everything else).
using Snapshot = std::map<std::string, std::string>;

class Device {
public:
    Device();

    fs::path root() const;
    fs::path gameFolder() const;
    fs::path bestRunPath() const;
    fs::path previousCopyPath() const;
    fs::path storePath() const;
    fs::path runtimeDir() const;
    // A place beside the device for whatever else a test needs on disk.
    fs::path scratch() const;

    Snapshot TakeSnapshot() const;

private:
    TemporaryFolder directory_{"sendwick-e2e"};
};

Bytes BytesFromHex(const std::string& hex);
Bytes PatternBytes(std::size_t size, unsigned seed);
void WriteFile(const fs::path& path, const Bytes& bytes);
std::optional<Bytes> ReadFile(const fs::path& path);

}  // namespace e2e
