// Store reading through the sqlite3 shell. Text properties are kept as
// UTF-16LE blobs and fetched as hex; the tests' texts are ASCII.
#include "tests/e2e/harness/store_query.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "tests/e2e/harness/device.h"
#include "tests/e2e/harness/process.h"

// Turns the printed output of short-lived sqlite3 processes into typed values for the tests.
// Queries pass through Rows, which cuts the text into strings; Single, OptionalInteger and
// FromUtf16Hex reduce those to one value, and MailIn nests such queries to put together each
// message with its recipients and attachments. StoreLock works differently: it keeps one shell
// alive and talks to it over two pipes.
extern char** environ;

namespace e2e {

namespace {

// The ASCII unit separator. The shell's default, a vertical bar, could occur in a stored name and
// would split a column in two.
constexpr char kSeparator = '\x1f';

// Tags stay text because PropertyQuery pastes them into the SQL, where SQLite reads 0x literals as
// integers. Those ending in _W are fetched as hex and go through FromUtf16Hex; the others are read
// as plain integers.
constexpr const char* PR_MESSAGE_FLAGS = "0x0E070003";
constexpr const char* PR_SUBJECT_W = "0x0037001F";
constexpr const char* PR_RECIPIENT_TYPE = "0x0C150003";
constexpr const char* PR_ADDRTYPE_W = "0x3002001F";
constexpr const char* PR_EMAIL_ADDRESS_W = "0x3003001F";
constexpr const char* PR_ATTACH_METHOD = "0x37050003";
constexpr const char* PR_ATTACH_FILENAME_W = "0x3704001F";
constexpr const char* PR_ATTACH_SIZE = "0x0E200003";

std::string FromUtf16Hex(const std::string& hex)
{
    const std::string bytes = BytesFromHex(hex);
    std::string text;
    // An odd byte at the end is left out, since a unit needs two.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        // The low byte comes first: 4F 00 gives 0x004F, an O. The casts to unsigned char keep a
        // byte of 0x80 or more from being sign-extended into the high bits.
        const unsigned unit =
            unsigned{static_cast<unsigned char>(bytes[i])} | unsigned{static_cast<unsigned char>(bytes[i + 1])} << 8;
        // A unit outside ASCII becomes one question mark, so a surrogate pair becomes two.
        text += unit < 0x80 ? static_cast<char>(unit) : '?';
    }
    return text;
}

std::optional<std::int64_t> OptionalInteger(const std::vector<std::vector<std::string>>& rows)
{
    // The shell prints NULL as empty text, so a missing row and a NULL value both read as nullopt.
    // Text that is not a number makes stoll throw.
    if (rows.empty() || rows[0].empty() || rows[0][0].empty())
        return std::nullopt;
    return std::stoll(rows[0][0]);
}

std::string PropertyQuery(const char* table, const char* owner, std::int64_t id, const char* tag, bool asHex)
{
    // Raw UTF-16 holds zero bytes and perhaps line breaks, which would upset the splitting in
    // Rows; hex() keeps the value on one printable line.
    return std::string("SELECT ") + (asHex ? "hex(value)" : "value") + " FROM " + table + " WHERE " + owner + " = " +
        std::to_string(id) + " AND tag = " + tag;
}

}  // namespace

std::vector<std::vector<std::string>> StoreQuery::Rows(const std::string& sql) const
{
    const auto result = RunCommand({"sqlite3", "-readonly", "-batch", "-noheader", "-list", "-separator",
                                    std::string(1, kSeparator), store_.string(), sql});
    if (result.status != 0)
        throw std::runtime_error("sqlite3 failed on " + store_.string() + ": " + sql);
    std::vector<std::vector<std::string>> rows;
    // One line is one row, so a value that may hold a line break has to be selected through hex().
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> columns;
        std::size_t start = 0;
        for (;;) {
            const auto end = line.find(kSeparator, start);
            // For the last column end is npos, and substr cuts the oversized count down to the
            // rest of the line. An empty line therefore still gives one empty column.
            columns.push_back(line.substr(start, end - start));
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        rows.push_back(std::move(columns));
    }
    return rows;
}

std::string StoreQuery::Single(const std::string& sql) const
{
    const auto rows = Rows(sql);
    // No row and an empty first column look the same to the caller.
    return rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
}

std::int64_t StoreQuery::MessageCount() const
{
    // count(*) gives a row even for an empty table, so stoll has a number to read.
    return std::stoll(Single("SELECT count(*) FROM messages"));
}

std::string StoreQuery::IntegrityCheck() const
{
    // SQLite answers "ok" for a sound database; otherwise this is only the first problem it lists.
    return Single("PRAGMA integrity_check");
}

std::vector<StoredMail> StoreQuery::MailIn(const std::string& folder) const
{
    std::vector<StoredMail> mails;
    for (const auto& row : Rows("SELECT m.id FROM messages m JOIN folders f ON f.id = m.folder WHERE f.name = '" +
                                folder + "' ORDER BY m.id")) {
        StoredMail mail;
        mail.id = std::stoll(row[0]);
        // A message without flags keeps nullopt, whereas one without a subject gets an empty
        // string below.
        mail.flags = OptionalInteger(Rows(PropertyQuery("message_props", "message", mail.id, PR_MESSAGE_FLAGS, false)));
        mail.subject = FromUtf16Hex(Single(PropertyQuery("message_props", "message", mail.id, PR_SUBJECT_W, true)));
        for (const auto& r : Rows("SELECT id FROM recipients WHERE message = " + row[0] + " ORDER BY row")) {
            const std::int64_t id = std::stoll(r[0]);
            StoredRecipient recipient;
            recipient.type =
                OptionalInteger(Rows(PropertyQuery("recipient_props", "recipient", id, PR_RECIPIENT_TYPE, false)));
            recipient.addressType =
                FromUtf16Hex(Single(PropertyQuery("recipient_props", "recipient", id, PR_ADDRTYPE_W, true)));
            recipient.address =
                FromUtf16Hex(Single(PropertyQuery("recipient_props", "recipient", id, PR_EMAIL_ADDRESS_W, true)));
            mail.recipients.push_back(std::move(recipient));
        }
        for (const auto& a : Rows("SELECT id FROM attachments WHERE message = " + row[0] + " ORDER BY num")) {
            const std::int64_t id = std::stoll(a[0]);
            StoredAttachment attachment;
            attachment.method =
                OptionalInteger(Rows(PropertyQuery("attachment_props", "attachment", id, PR_ATTACH_METHOD, false)));
            attachment.size =
                OptionalInteger(Rows(PropertyQuery("attachment_props", "attachment", id, PR_ATTACH_SIZE, false)));
            attachment.fileName =
                FromUtf16Hex(Single(PropertyQuery("attachment_props", "attachment", id, PR_ATTACH_FILENAME_W, true)));
            // Large data lives in a content file beside the store, small data in chunk rows.
            const std::string file = Single("SELECT file FROM attachment_content WHERE attachment = " + a[0]);
            if (!file.empty()) {
                // For a store named mail.db the file is looked up in mail.db.content, in the same
                // folder.
                std::ifstream in(store_.parent_path() / (store_.filename().string() + ".content") / file,
                                 std::ios::binary);
                attachment.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
            // Chunks are joined in seq order, behind whatever the content file gave; an attachment
            // without chunk rows adds nothing.
            for (const auto& chunk :
                 Rows("SELECT hex(bytes) FROM attachment_data WHERE attachment = " + a[0] + " ORDER BY seq"))
                attachment.data += BytesFromHex(chunk[0]);
            mail.attachments.push_back(std::move(attachment));
        }
        mails.push_back(std::move(mail));
    }
    return mails;
}

StoreLock::StoreLock(const std::filesystem::path& store)
{
    int toShell[2], fromShell[2];
    if (pipe(toShell) != 0 || pipe(fromShell) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toShell[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromShell[1], STDOUT_FILENO);
    // The child keeps only its copies on standard input and output. Were toShell[1] left open in
    // it, the shell would hold its own input open and never see it end.
    for (int fd : {toShell[0], toShell[1], fromShell[0], fromShell[1]})
        posix_spawn_file_actions_addclose(&actions, fd);
    // posix_spawnp takes pointers to writable characters, so the arguments are strings that
    // outlive the call.
    std::string argv0 = "sqlite3", argv1 = "-batch", argv2 = store.string();
    char* argv[] = {argv0.data(), argv1.data(), argv2.data(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's copy of fromShell[1] closed, the read below ends if the shell exits
    // instead of waiting forever.
    close(toShell[0]);
    close(fromShell[1]);
    if (rc != 0) {
        close(toShell[1]);
        close(fromShell[0]);
        throw std::runtime_error("cannot start sqlite3");
    }
    pid_ = pid;
    input_ = toShell[1];
    // The shell answers only once the lock is taken.
    const std::string command = "BEGIN EXCLUSIVE;\nSELECT 'locked';\n";
    if (write(input_, command.data(), command.size()) != static_cast<ssize_t>(command.size()))
        throw std::runtime_error("cannot talk to sqlite3");
    std::string answer;
    char c;
    // Read byte by byte up to the expected word: the shell stays alive, so waiting for the end of
    // its output would never return.
    while (answer.find("locked") == std::string::npos && read(fromShell[0], &c, 1) == 1)
        answer += c;
    close(fromShell[0]);
    if (answer.find("locked") == std::string::npos)
        throw std::runtime_error("sqlite3 could not lock " + store.string());
}

StoreLock::~StoreLock()
{
    // End of input: the shell quits and its transaction rolls back.
    close(input_);
    // This must follow the close: the shell runs until its input ends, so waiting first would
    // hang.
    int status = 0;
    waitpid(pid_, &status, 0);
}

void ModifyStore(const std::filesystem::path& store, const std::string& sql)
{
    // Without -readonly, unlike Rows. The shell has finished by the time its status is known, so
    // later queries see the change.
    if (RunCommand({"sqlite3", "-batch", store.string(), sql}).status != 0)
        throw std::runtime_error("sqlite3 could not change " + store.string());
}

}  // namespace e2e
