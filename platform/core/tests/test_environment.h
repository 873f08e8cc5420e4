// The core tests' fixture: a fresh device root for one test, and the host
// files under it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/testing/temporary_device.h"

// A test whose device root is a fresh temporary folder.
class DeviceTest : public testing::Test {
protected:
    const std::filesystem::path& root() const { return root_.path(); }

    void WriteHostFile(const std::filesystem::path& path, const std::string& bytes)
    {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    std::string ReadHostFile(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    TemporaryDeviceRoot root_;
};
