// A small tmpfs mounted over a folder for the length of a test, so a test
// can fill a disk without filling the machine's. Mounting needs root; a
// test asks mounted() and skips without it.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

class SmallDisk {
public:
    // size as tmpfs takes it: "2m".
    SmallDisk(const std::filesystem::path& folder, const std::string& size) : folder_(folder)
    {
        std::filesystem::create_directories(folder);
        mounted_ =
            geteuid() == 0 && mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size + ",mode=0700").c_str()) == 0;
    }
    ~SmallDisk()
    {
        if (mounted_)
            umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }

    // Fills the disk until no more than about `left` bytes are free.
    void FillLeaving(std::uintmax_t left)
    {
        std::ofstream filler(folder_ / "filler", std::ios::binary);
        const std::string block(1024, '\xAA');
        while (std::filesystem::space(folder_).available > left &&
               filler.write(block.data(), static_cast<std::streamsize>(block.size())))
            filler.flush();
    }

private:
    std::filesystem::path folder_;
    bool mounted_ = false;
};
