// Shared by the store's tests: a fresh device root per test, and the
// program's own send, so that every test exercises the store's calls in the
// order they are made for real.
#pragma once

#include "platform/messaging/mapi/mapi.h"
#include "platform/messaging/outbox/store_reader.h"
#include "platform/testing/temporary_device.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace messaging::testing {

class DeviceRootTest : public ::testing::Test {
protected:
    // A table's rows may each start afresh with TearDown() and SetUp().
    void SetUp() override { root_.emplace(); }
    void TearDown() override { root_.reset(); }

    std::filesystem::path StorePath() const { return root() / "Messaging" / "store.db"; }
    const std::filesystem::path& root() const { return root_->path(); }

private:
    std::optional<TemporaryDeviceRoot> root_;
};

inline constexpr char16_t kMailbox[] = u"scores@korvane-zarq.example";
inline constexpr char16_t kSubject[] = u"Korvane Zarq score data";
inline constexpr char16_t kFileName[] = u"Korvane_Zarq_gamepos_best.bin";

// Sends one mail through the program's own send, as the send button does:
// a staged file of `length` bytes made by PatternByte, attached under
// fileName. The answer is the send's: S_OK once the mail is submitted,
// else the status that stopped it.
HRESULT SendScoreMail(std::uint64_t length, const char16_t* fileName = kFileName);

BYTE PatternByte(std::uint64_t offset);

// Every byte of the attachment's data, read back through the store reader.
std::vector<BYTE> ReadAll(StoreReader& reader, const StoredAttachment& attachment);

// The folder's messages, failing the test when the store cannot be read.
std::vector<StoredMessage> MessagesIn(const std::string& folder);

std::vector<BYTE> FileBytes(const std::filesystem::path& path);

// The first column of the first row sql answers on the store, opened
// read-only with SQLite's own file layer.
std::string SqlAnswer(const std::filesystem::path& store, const char* sql);
// Runs sql on the store as any SQLite user could, failing the test on error.
void RunSql(const std::filesystem::path& store, const std::string& sql);

// Reads the attachment to its end; answers the bytes, or the error.
Result<std::vector<BYTE>> ReadToEnd(StoreReader& reader, const StoredAttachment& attachment);

// size bytes made by PatternByte.
std::vector<BYTE> PatternBytes(std::uint64_t size);

}  // namespace messaging::testing
