// Drawing the progress line: redrawn in place at most ten times a second,
// and only for mails big enough to take a while.
#include "tools/outbox/delivery/send_report.h"

#include "tools/outbox/render/text.h"

#include <unistd.h>

namespace {

constexpr std::uint64_t kBarFrom = 1 << 20;
constexpr std::size_t kBarWidth = 30;

}  // namespace

// Each unit starts at its exact power of 1024: 1023 gives "1023 B", 1536 gives "1.5 KiB". Rounding
// comes after that choice, so 1048575 shows as "1024.0 KiB".
std::string SizeText(std::uint64_t bytes)
{
    char text[32];
    if (bytes < 1024)
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    else if (bytes < (1 << 20))
        std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
    else if (bytes < (1ull << 30))
        std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / 1048576.0);
    else
        std::snprintf(text, sizeof text, "%.2f GiB", static_cast<double>(bytes) / 1073741824.0);
    return text;
}

SendReport::SendReport(std::FILE* out) : out_(out), terminal_(isatty(fileno(out)) == 1) {}

void SendReport::Starting(std::int64_t message, std::uint64_t size, const std::string& recipients)
{
    size_ = size;
    barShown_ = false;
    // Counting from the start as if just drawn holds the first bar back for 100 ms.
    started_ = lastDrawn_ = std::chrono::steady_clock::now();
    if (terminal_) {
        std::fprintf(out_, "mail %lld to %s (%s)\n", static_cast<long long>(message), TerminalText(recipients).c_str(),
                     SizeText(size).c_str());
        std::fflush(out_);
    }
}

void SendReport::Progress(std::uint64_t sent)
{
    if (!terminal_ || size_ < kBarFrom)
        return;
    const auto now = std::chrono::steady_clock::now();
    // The last call, with sent at size_, is drawn however soon it comes, so the bar ends full.
    if (now - lastDrawn_ < std::chrono::milliseconds(100) && sent < size_)
        return;
    lastDrawn_ = now;
    const double seconds = std::chrono::duration<double>(now - started_).count();
    // The cap at 1.0 keeps filled within kBarWidth; beyond it the unsigned subtraction below would
    // wrap to a huge length. With 1 MiB of 4 sent, 7.5 is cut to 7 marks and 23 dots. size_ cannot
    // be zero here, as small mails returned above.
    const auto filled = static_cast<std::size_t>(static_cast<double>(kBarWidth) *
                                                 std::min(1.0, static_cast<double>(sent) / static_cast<double>(size_)));
    const std::string bar = std::string(filled, '#') + std::string(kBarWidth - filled, '.');
    const std::string rate =
        seconds > 0 ? SizeText(static_cast<std::uint64_t>(static_cast<double>(sent) / seconds)) + "/s" : "";
    // The carriage return goes back over the old bar, and the closing escape clears what a longer
    // earlier line left behind.
    std::fprintf(out_, "\r  [%s] %s of %s  %s\033[K", bar.c_str(), SizeText(sent).c_str(), SizeText(size_).c_str(),
                 rate.c_str());
    std::fflush(out_);
    barShown_ = true;
}

void SendReport::Finished(std::int64_t message, const std::string& outcome)
{
    // The bar ends without a line break, so one is needed before the outcome.
    if (barShown_)
        std::fputs("\n", out_);
    // On a terminal Starting has already named the mail; elsewhere this line is the mail's only
    // one and must carry its number.
    if (terminal_)
        std::fprintf(out_, "  %s\n", TerminalText(outcome).c_str());
    else
        std::fprintf(out_, "mail %lld: %s\n", static_cast<long long>(message), TerminalText(outcome).c_str());
    std::fflush(out_);
}

void SendReport::Note(const std::string& line)
{
    std::fprintf(out_, "%s\n", TerminalText(line).c_str());
    std::fflush(out_);
}
