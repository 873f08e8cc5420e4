// Temporary device directories and file helpers.
#include "tests/e2e/harness/device.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace e2e {

Device::Device()
{
    fs::create_directories(gameFolder());
    // The program keeps its single-instance lock there; a private one keeps
    // tests apart from any other run of the same executable.
    fs::create_directory(runtimeDir());
    fs::permissions(runtimeDir(), fs::perms::owner_all);
}

fs::path Device::root() const
{
    return DeviceRootIn(directory_);
}

fs::path Device::gameFolder() const
{
    return root() / "My Documents" / "Korvane Zarq Gamefiles";
}

fs::path Device::bestRunPath() const
{
    return gameFolder() / "Korvane_Zarq_gamepos_best.bin";
}

fs::path Device::previousCopyPath() const
{
    return gameFolder() / "Korvane_Zarq_gamepos_best_prev.bin";
}

fs::path Device::storePath() const
{
    return root() / "Messaging" / "store.db";
}

fs::path Device::runtimeDir() const
{
    return directory_.path() / "runtime";
}

fs::path Device::scratch() const
{
    return directory_.path();
}

Snapshot Device::TakeSnapshot() const
{
    Snapshot snapshot;
    for (const auto& entry : fs::recursive_directory_iterator(root())) {
        const std::string name = fs::relative(entry.path(), root()).string();
        if (entry.is_regular_file())
            snapshot[name] = ReadFile(entry.path()).value_or("<unreadable>");
        else
            snapshot[name] = entry.is_directory() ? "<directory>" : "<other>";
    }
    return snapshot;
}

Bytes BytesFromHex(const std::string& hex)
{
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

Bytes PatternBytes(std::size_t size, unsigned seed)
{
    // Every byte value occurs, and no two positions a chunk apart agree, so
    // a chunk dropped, repeated or reordered shows.
    Bytes bytes(size, '\0');
    unsigned state = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        state = state * 1103515245u + 12345u;
        b = static_cast<char>(state >> 16);
    }
    return bytes;
}

void WriteFile(const fs::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::optional<Bytes> ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace e2e
