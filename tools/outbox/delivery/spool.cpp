// The spool's file is written with pwrite at its filled length and read
// with pread, so filling and reading never share a file offset. Reads of
// the block just rendered are answered from memory: it is in the file too,
// for a second attempt, but a first one need not read it back.
#include "tools/outbox/delivery/spool.h"

#include "tools/outbox/render/base64_lines.h"
#include "tools/outbox/render/encoded_attachment.h"
#include "tools/outbox/render/function_stream.h"
#include "tools/outbox/render/owned.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

using messaging::Ok;
using messaging::OutboxError;
using messaging::OutboxFailure;
using messaging::OutboxResult;
using messaging::OutboxStatus;

// The mail as pieces in order, each rendered frame text or one
// attachment's body, and how far they are in the file.
class Spool::Filling {
public:
    Filling(int fd, messaging::StoreReader& reader) : fd_(fd), reader_(reader) {}
    ~Filling() { ::close(fd_); }

    OutboxStatus Frame(const FrameWriter& frame)
    {
        pieces_.emplace_back();
        StreamFunctions functions;
        functions.write = [this](std::string_view bytes) {
            pieces_.back().text.append(bytes);
            return true;
        };
        const GObjectPtr<GMimeStream> stream(NewFunctionStream(std::move(functions)));
        STORE_TRY(frame(stream.get(), [this](const messaging::StoredAttachment& attachment) {
            pieces_.push_back(Piece{{}, attachment});
            pieces_.emplace_back();
        }));
        for (const Piece& piece : pieces_) {
            // A body the store has lost the record of is refused before any
            // of the mail goes, as its length cannot be trusted to measure it.
            if (piece.body && !piece.body->recorded) {
                BYTE none = 0;
                if (auto refused = reader_.OpenData(*piece.body).Read(&none, 0); !refused)
                    return refused.error();
            }
            size_ += piece.body ? Base64LinesLength(piece.body->dataLength, true) : piece.text.size();
        }
        return Ok();
    }

    int fd() const { return fd_; }
    std::uint64_t size() const { return size_; }
    const std::optional<OutboxError>& failure() const { return failure_; }

    ssize_t Read(std::uint64_t offset, char* buffer, std::size_t count)
    {
        if (failure_)
            return -1;
        if (offset >= size_ || count == 0)
            return 0;
        if (filled_ <= offset) {
            if (const OutboxStatus filled = FillTo(offset + 1); !filled) {
                failure_ = filled.error();
                return -1;
            }
        }
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(count, filled_ - offset));
        if (offset >= lastAt_ && offset - lastAt_ < last_.size()) {
            const std::string_view from = last_.substr(static_cast<std::size_t>(offset - lastAt_), take);
            std::memcpy(buffer, from.data(), from.size());
            return static_cast<ssize_t>(from.size());
        }
        for (;;) {
            const ssize_t got = ::pread(fd_, buffer, take, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                failure_ =
                    OutboxError{OutboxFailure::CannotReadOrWrite,
                                "cannot read the spool file: " + std::string(std::strerror(got < 0 ? errno : EIO))};
                return -1;
            }
            return got;
        }
    }

    bool Complete()
    {
        if (failure_)
            return false;
        if (const OutboxStatus filled = FillTo(size_); !filled) {
            failure_ = filled.error();
            return false;
        }
        return true;
    }

private:
    struct Piece {
        std::string text;
        std::optional<messaging::StoredAttachment> body;
    };

    // Renders pieces into the file until it holds `end` bytes or the mail
    // ends; at the end the file must hold exactly the measured size.
    OutboxStatus FillTo(std::uint64_t end)
    {
        while (filled_ < end && next_ < pieces_.size()) {
            const Piece& piece = pieces_[next_];
            if (!piece.body) {
                STORE_TRY(Append(piece.text));
                ++next_;
                continue;
            }
            if (!encoding_)
                encoding_.emplace(reader_, *piece.body, true);
            last_ = {};
            STORE_TRY_ASSIGN(block, encoding_->Next());
            if (block.empty()) {
                encoding_.reset();
                ++next_;
                continue;
            }
            STORE_TRY(Append(block));
        }
        if (next_ == pieces_.size() && filled_ != size_)
            return Mismatch();
        return Ok();
    }

    OutboxStatus Append(std::string_view bytes)
    {
        if (bytes.size() > size_ - filled_)
            return Mismatch();
        last_ = bytes;
        lastAt_ = filled_;
        while (!bytes.empty()) {
            const ssize_t done = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(filled_));
            if (done < 0 && errno == EINTR)
                continue;
            if (done <= 0)
                return OutboxError{OutboxFailure::CannotReadOrWrite,
                                   "cannot write the spool file: " +
                                       std::string(std::strerror(done < 0 ? errno : EIO))};
            bytes.remove_prefix(static_cast<std::size_t>(done));
            filled_ += static_cast<std::uint64_t>(done);
        }
        return Ok();
    }

    // Cannot happen while the store answers each attachment's recorded
    // length; checked so that a wrong size never goes out as the mail's.
    OutboxStatus Mismatch() const
    {
        return OutboxError{OutboxFailure::CannotReadOrWrite,
                           "the rendered mail is not the " + std::to_string(size_) + " bytes it was measured at"};
    }

    int fd_;
    messaging::StoreReader& reader_;
    std::vector<Piece> pieces_;
    std::uint64_t size_ = 0;
    std::uint64_t filled_ = 0;
    std::size_t next_ = 0;
    std::optional<EncodedAttachment> encoding_;
    // The bytes last appended, still in memory, and where they start in
    // the file: frame text, or the block encoding_ answered last.
    std::string_view last_;
    std::uint64_t lastAt_ = 0;
    std::optional<OutboxError> failure_;
};

OutboxResult<Spool> Spool::Open(const std::filesystem::path& dir, messaging::StoreReader& reader,
                                const FrameWriter& frame)
{
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        return OutboxError{OutboxFailure::CannotReadOrWrite,
                           "cannot make a spool file in " + dir.string() + ": " + std::strerror(errno)};
    auto filling = std::make_unique<Filling>(fd, reader);
    STORE_TRY(filling->Frame(frame));
    return Spool(std::move(filling));
}

Spool::Spool(std::unique_ptr<Filling> filling) : filling_(std::move(filling))
{
    Filling* state = filling_.get();
    file_.size = state->size();
    file_.read = [state](std::uint64_t offset, char* buffer, std::size_t count) {
        return state->Read(offset, buffer, count);
    };
    file_.complete = [state] { return state->Complete(); };
    file_.fd = state->fd();
}

Spool::Spool(Spool&& other) noexcept = default;
Spool::~Spool() = default;

const std::optional<OutboxError>& Spool::failure() const
{
    return filling_->failure();
}
