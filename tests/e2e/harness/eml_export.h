// The Outbox as the outside world gets it: exported with sendwick-outbox
// and read back with Python's standard e-mail parser, independent of the
// MIME library that wrote it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

struct ExportedMail {
    std::string to;  // the first recipient's bare address
    std::string subject;
    std::vector<std::pair<std::string, std::string>> attachments;  // file name, bytes
};

// Exports the device's Outbox into dir and parses every .eml there, in
// name order; throws when the tool or the parser fails.
std::vector<ExportedMail> ExportOutbox(const std::filesystem::path& deviceRoot, const std::filesystem::path& dir);

}  // namespace e2e
