// What the tests share for their file-system set-up: an environment
// variable set for one scope, a fresh temporary folder removed with all it
// holds, and a temporary device root named by SENDWICK_DEVICE_ROOT. Device
// roots have a space and letters outside ASCII in their path, so that paths
// must reach the code under test intact.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

class ScopedEnv {
public:
    // value nullptr unsets the variable for the scope.
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

class TemporaryFolder {
public:
    explicit TemporaryFolder(const std::string& label = "sendwick-test")
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (label + "-XXXXXX")).string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot create a temporary folder");
        path_ = pattern;
    }
    ~TemporaryFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Where a device root goes inside a test's temporary folder.
inline std::filesystem::path DeviceRootIn(const TemporaryFolder& folder)
{
    return folder.path() / "Gerät mit Leerzeichen ✓";
}

// A fresh device root for the code running in this process.
class TemporaryDeviceRoot {
public:
    TemporaryDeviceRoot() { std::filesystem::create_directories(root_); }

    const std::filesystem::path& path() const { return root_; }

private:
    TemporaryFolder folder_{"sendwick-device"};
    std::filesystem::path root_ = DeviceRootIn(folder_);
    ScopedEnv env_{"SENDWICK_DEVICE_ROOT", root_.c_str()};
};
