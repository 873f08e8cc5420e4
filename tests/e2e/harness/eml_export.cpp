// Export through the tool, parsing through /usr/bin/python3.
#include "tests/e2e/harness/eml_export.h"

#include <sstream>
#include <stdexcept>

#include "tests/e2e/harness/device.h"
#include "tests/e2e/harness/process.h"

namespace e2e {

namespace {

// One line per item: the mail count, then for each mail its address,
// subject and attachment count, then per attachment its name and hex bytes.
constexpr const char* kParser = R"py(
import email, email.policy, glob, os, sys
paths = sorted(glob.glob(os.path.join(sys.argv[1], '*.eml')))
print(len(paths))
for path in paths:
    with open(path, 'rb') as f:
        m = email.message_from_binary_file(f, policy=email.policy.default)
    print(m['To'].addresses[0].addr_spec)
    print(m['Subject'])
    parts = list(m.iter_attachments())
    print(len(parts))
    for p in parts:
        print(p.get_filename())
        print(p.get_payload(decode=True).hex())
)py";

}  // namespace

// Two child processes run in turn, the export tool and then the parser, and either one ending with
// a status other than 0, which includes the -1 of a signal, throws. Nothing here empties dir, so
// .eml files already in it are counted too.
std::vector<ExportedMail> ExportOutbox(const std::filesystem::path& deviceRoot, const std::filesystem::path& dir)
{
    std::filesystem::create_directories(dir);
    const auto exported =
        RunCommand({SENDWICK_OUTBOX_TOOL, "export", dir.string()}, {{"SENDWICK_DEVICE_ROOT", deviceRoot.string()}});
    if (exported.status != 0)
        throw std::runtime_error("sendwick-outbox export failed");
    const auto parsed = RunCommand({"/usr/bin/python3", "-c", kParser, dir.string()});
    if (parsed.status != 0)
        throw std::runtime_error("python could not parse the exported mail");
    std::istringstream lines(parsed.output);
    // Reads the parser's output strictly in the order it was printed. An empty line is a valid
    // value, such as the hex of an empty attachment, so only the end of the output throws.
    const auto next = [&] {
        std::string line;
        if (!std::getline(lines, line))
            throw std::runtime_error("the parser's output ended early");
        return line;
    };
    std::vector<ExportedMail> mails(std::stoul(next()));
    for (auto& mail : mails) {
        mail.to = next();
        mail.subject = next();
        const auto count = std::stoul(next());
        for (std::size_t i = 0; i < count; ++i) {
            // The name is read in a statement of its own because the order in which function
            // arguments are evaluated is unspecified: with two next() calls in one argument list,
            // name and bytes could swap.
            std::string name = next();
            mail.attachments.emplace_back(std::move(name), BytesFromHex(next()));
        }
    }
    return mails;
}

}  // namespace e2e
