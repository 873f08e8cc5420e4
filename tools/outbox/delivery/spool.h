// One mail rendered once into an unlinked temporary file beside the store:
// its size is known before it goes out (for SMTP SIZE), every retry in the
// run sends the same bytes, and no store lock is held while the network is
// slow. A killed sender leaves no file behind.
#pragma once

#include "platform/messaging/store_result.h"
#include "tools/outbox/render/buffered_write.h"
#include "tools/outbox/delivery/transport.h"

#include <filesystem>
#include <functional>
#include <string>

class Spool {
public:
    // Fails with the render's own error when the mail cannot be rendered.
    static messaging::Result<Spool> Render(const std::filesystem::path& dir, const MailWriter& write);

    Spool(Spool&& other) noexcept : file_(other.file_) { other.file_.fd = -1; }
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;
    ~Spool();

    const SpoolFile& file() const { return file_; }

private:
    explicit Spool(SpoolFile file) : file_(file) {}

    SpoolFile file_;
};
