// One mail rendered for the wire into an unlinked temporary file beside the
// store, filled as the peer takes it. The header fields and the MIME frame
// are rendered at once, so the mail's exact size is known before the first
// byte goes (for SMTP SIZE); each attachment's body is read from the store
// and encoded only when the transport asks for bytes that far in, so the
// first bytes reach the peer while the rest is still to be rendered. Every
// byte handed out is in the file first, so a second attempt in the run
// reads the same bytes back. The mail's last bytes are rendered only after
// every attachment has been read whole and found to match its recorded
// digest, so a mail whose rendering fails never reaches its end at the
// peer. The file is never synced: nobody reads it after a crash, and a
// killed sender leaves no file behind.
#pragma once

#include "platform/messaging/outbox/outbox_failure.h"
#include "platform/messaging/outbox/store_reader.h"
#include "tools/outbox/delivery/transport.h"
#include "tools/outbox/render/attachment_part.h"

#include <gmime/gmime.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

// Renders the mail's frame into the stream, calling the BodyLeftOut where
// each attachment's body belongs (RenderOptions::bodyLeftOut).
using FrameWriter = std::function<messaging::OutboxStatus(GMimeStream*, const BodyLeftOut&)>;

class Spool {
public:
    // Fails with the render's own error when the frame cannot be rendered.
    // The reader must outlive the spool.
    static messaging::OutboxResult<Spool> Open(const std::filesystem::path& dir, messaging::StoreReader& reader,
                                               const FrameWriter& frame);

    Spool(Spool&&) noexcept;
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;
    ~Spool();

    const SpoolFile& file() const { return file_; }
    // Why the mail could not be rendered to its end, once a read has failed.
    const std::optional<messaging::OutboxError>& failure() const;

private:
    class Filling;
    explicit Spool(std::unique_ptr<Filling> filling);

    std::unique_ptr<Filling> filling_;
    SpoolFile file_;
};
