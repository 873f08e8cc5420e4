// Stores changed behind the program's back with the sqlite3 shell, one row
// per way a stored mail can be damaged or hostile: what is stored, and what
// the export must make of it. Every row exports three mails, changing the
// first two, so each row also shows that a bad mail stops nothing else.
#include "platform/messaging/base/file_time.h"
#include "tools/outbox/tests/tool_fixture.h"

#include <climits>
#include <functional>
#include <set>

namespace messaging::testing {
namespace {

// Runs the export tool over stores edited with SQL and judges the files it writes. For one row,
// ExportRow sends fresh mails, hands their ids to the row's craft, applies the SQL that comes
// back, exports, and turns each file into an Export through the Python parser. Conditions common
// to the whole table are checked there, and the row's own check then sees the list of exports. The
// rows share one fixture, so each starts by deleting the store and export folder left by the one
// before. A separate test shortens a content file on disk instead of editing the database.
constexpr std::uint64_t kAttachmentSize = 3000;

// The two mails a row changes; the third stays as sent.
struct Targets {
    // Index i of both arrays belongs to the same mail: attachment[i] is the first attachment of
    // message[i].
    std::int64_t message[2];
    std::int64_t attachment[2];
};

struct Export {
    std::filesystem::path path;
    std::string parsed;  // parse_eml.py's JSON
    // Stays empty when the parser wrote no payload file, as for a mail without an attachment.
    std::vector<BYTE> payload;

    // A plain text search, not a JSON lookup, so the text must match the parser's spacing, quotes
    // and key order exactly.
    bool Has(const std::string& text) const { return parsed.find(text) != std::string::npos; }
};

struct Row {
    const char* what;
    // Returns the SQL to run; several statements may be joined, since each ends in a semicolon.
    std::function<std::string(const Targets&)> craft;
    // Which of the two changed mails the export must refuse, and part of
    // the reason it must give.
    std::vector<int> refused;
    // An empty reason matches any wording, so such a row checks only that the mail is refused.
    const char* reason;
    // May be null when the checks common to all rows are enough.
    std::function<void(const std::vector<Export>&)> check;
};

// The literal is pasted in as it is, so the caller must pass finished SQL: a number, or text
// already quoted by TextLiteral.
std::string SetProp(const char* table, const char* owner, std::int64_t id, ULONG tag, const std::string& literal)
{
    return std::string("INSERT OR REPLACE INTO ") + table + "(" + owner + ", tag, value) VALUES(" + std::to_string(id) +
        ", " + TagText(tag) + ", " + literal + ");";
}

std::string SetMessageText(std::int64_t message, ULONG tag, const std::u16string& text)
{
    return SetProp("message_props", "message", message, tag, TextLiteral(text));
}

std::string SetAttachmentName(std::int64_t attachment, const std::u16string& name)
{
    return SetProp("attachment_props", "attachment", attachment, PR_ATTACH_FILENAME_W, TextLiteral(name));
}

// Targets holds no recipient ids, so the SELECT finds them through the message. Every recipient of
// that mail gets the same value.
std::string SetRecipientProp(std::int64_t message, ULONG tag, const std::string& literal)
{
    return "INSERT OR REPLACE INTO recipient_props(recipient, tag, value) SELECT id, " + TagText(tag) + ", " + literal +
        " FROM recipients WHERE message = " + std::to_string(message) + ";";
}

std::string SetSubmitTime(std::int64_t message, std::int64_t fileTime)
{
    return SetProp("message_props", "message", message, PR_CLIENT_SUBMIT_TIME, std::to_string(fileTime));
}

// The quotes around the id make the match cover the whole value, and case counts. The result
// points into the vector and is valid only while that is unchanged; null means no export has the
// id.
const Export* WithId(const std::vector<Export>& exports, const std::string& messageId)
{
    for (const Export& exported : exports)
        if (exported.Has("\"message_id\": \"" + messageId + "\""))
            return &exported;
    return nullptr;
}

// The complete set of headers an exported mail may carry. As bcc is not in it, a Bcc line smuggled
// in through a property fails the row even when the row has no check for it.
const std::set<std::string> kHeaderNames = {"date",
                                            "from",
                                            "to",
                                            "cc",
                                            "subject",
                                            "message-id",
                                            "mime-version",
                                            "content-type",
                                            "content-disposition",
                                            "content-transfer-encoding"};

// The header names parse_eml.py found, from its "headers" list.
std::set<std::string> HeaderNames(const std::string& parsed)
{
    std::set<std::string> names;
    const std::size_t start = parsed.find("\"headers\": [");
    const std::size_t end = parsed.find(']', start);
    // The 12 skips the search text itself, up to and including the bracket. Each round takes one
    // quoted name and moves to its closing quote, so the next search finds the following opening
    // quote. An empty list gives an empty set, because the next quote lies past the closing
    // bracket.
    for (std::size_t at = parsed.find('"', start + 12); at < end; at = parsed.find('"', at + 1)) {
        const std::size_t close = parsed.find('"', at + 1);
        names.insert(parsed.substr(at + 1, close - at - 1));
        at = close;
    }
    return names;
}

// 1 + 290 + 11 = 302 characters, more than the 255 bytes a file name can usually have, yet short
// enough for a header line.
const std::string kLongId = "<" + std::string(290, 'a') + "@x.example>";
// 1012 characters, over the 998 that the mail standard allows in one line.
const std::string kHeaderLineId = "<" + std::string(1000, 'b') + "@x.example>";
// 92 characters, over the 70 that MIME allows in a boundary, so a boundary that copied the id
// whole would be too long.
const std::string kBoundaryId = "<" + std::string(80, 'c') + "@x.example>";
// 15 times 6 characters plus 5 makes 95, more than the 75 an encoded word may have, so the name
// cannot fit in a single one.
const std::u16string kLongName = [] {
    std::u16string name;
    for (int i = 0; i < 15; ++i)
        name += u"\u00c4rger-";
    return name + u"\u6570.bin";
}();
// The same name as kLongName in UTF-8, to compare with the parser's output. The two must be
// changed together.
const std::string kLongNameUtf8 = [] {
    std::string name;
    for (int i = 0; i < 15; ++i)
        name += "\u00c4rger-";
    return name + "\u6570.bin";
}();

// Widens byte by byte, which is right for ASCII only.
std::u16string Wide(const std::string& ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

const Row kRows[] = {
    {"chunks that do not start at 0",
     [](const Targets& t) {
         // The bytes stay as they were and only the numbering moves, so chunk 0 becomes 1. A check
         // of the total size alone would not notice.
         return "UPDATE attachment_data SET seq = seq + 1 WHERE attachment = " + std::to_string(t.attachment[0]) + ";";
     },
     {0},
     "attachment data is incomplete",
     nullptr},
    {"a gap in the chunks",
     [](const Targets& t) {
         // Copies each chunk two places on: a lone chunk 0 gets a twin numbered 2, and 1 is
         // missing.
         return "INSERT INTO attachment_data(attachment, seq, bytes) SELECT attachment, seq + 2, bytes FROM "
                "attachment_data "
                "WHERE attachment = " +
             std::to_string(t.attachment[0]) + ";";
     },
     {0},
     "attachment data is incomplete",
     nullptr},
    {"attachment data the store cannot read",
     [](const Targets& t) {
         // Puts an integer where the chunk's bytes belong.
         return "UPDATE attachment_data SET bytes = 5 WHERE attachment = " + std::to_string(t.attachment[0]) + ";";
     },
     {0},
     "",
     nullptr},
    {"a line break in the attachment name",
     [](const Targets& t) {
         // Written out raw, this name would add a header of its own, and its blank line would end
         // the headers and make hello the start of the content.
         return SetAttachmentName(t.attachment[0], u"x.bin\r\nContent-Transfer-Encoding: 7bit\r\n\r\nhello");
     },
     {},
     "",
     [](const std::vector<Export>& exports) {
         for (const Export& exported : exports) {
             EXPECT_TRUE(exported.Has("\"part_type\": \"application/octet-stream\"")) << exported.parsed;
             EXPECT_EQ(exported.payload, Pattern(kAttachmentSize));
         }
         EXPECT_EQ(std::count_if(exports.begin(), exports.end(),
                                 [](const Export& e) {
                                     // Each CR and each LF becomes one space: two after x.bin, and
                                     // four before hello, where two line breaks stood.
                                     return e.Has(
                                         "\"filenames\": [\"x.bin  Content-Transfer-Encoding: 7bit    hello\"]");
                                 }),
                   1);
     }},
    {"a line break in the Message-ID",
     [](const Targets& t) {
         return SetMessageText(t.message[0], PR_INTERNET_MESSAGE_ID_W, u"<a@b.example>\r\nBcc: evil@example.org");
     },
     {0},
     "Message-ID",
     nullptr},
    {"two Message-IDs that map to one file name",
     [](const Targets& t) {
         // A slash cannot stand in a file name. If it is replaced by an underscore, both ids give
         // the same name, and the second file must not overwrite the first.
         return SetMessageText(t.message[0], PR_INTERNET_MESSAGE_ID_W, u"<a/b@x.example>") +
             SetMessageText(t.message[1], PR_INTERNET_MESSAGE_ID_W, u"<a_b@x.example>");
     },
     {},
     "",
     [](const std::vector<Export>& exports) {
         EXPECT_NE(WithId(exports, "<a/b@x.example>"), nullptr);
         EXPECT_NE(WithId(exports, "<a_b@x.example>"), nullptr);
     }},
    {"two equal Message-IDs",
     [](const Targets& t) {
         return SetMessageText(t.message[0], PR_INTERNET_MESSAGE_ID_W, u"<same@x.example>") +
             SetMessageText(t.message[1], PR_INTERNET_MESSAGE_ID_W, u"<same@x.example>");
     },
     {},
     "",
     [](const std::vector<Export>& exports) {
         // Counted rather than looked up with WithId, which would stop at the first match and not
         // show that the second mail is there.
         EXPECT_EQ(std::count_if(exports.begin(), exports.end(),
                                 [](const Export& e) { return e.Has("\"message_id\": \"<same@x.example>\""); }),
                   2);
     }},
    {"Message-IDs equal but for case",
     [](const Targets& t) {
         // File names made from these ids differ only in case, which matters on a file system that
         // ignores it.
         return SetMessageText(t.message[0], PR_INTERNET_MESSAGE_ID_W, u"<Case@x.example>") +
             SetMessageText(t.message[1], PR_INTERNET_MESSAGE_ID_W, u"<case@x.example>");
     },
     {},
     "",
     [](const std::vector<Export>& exports) {
         EXPECT_NE(WithId(exports, "<Case@x.example>"), nullptr);
         EXPECT_NE(WithId(exports, "<case@x.example>"), nullptr);
     }},
    {"no Message-ID",
     [](const Targets& t) {
         return "DELETE FROM message_props WHERE message = " + std::to_string(t.message[0]) +
             " AND tag = " + TagText(PR_INTERNET_MESSAGE_ID_W) + ";";
     },
     {0},
     "no Message-ID",
     nullptr},
    {"a 300-character Message-ID",
     [](const Targets& t) { return SetMessageText(t.message[0], PR_INTERNET_MESSAGE_ID_W, Wide(kLongId)); },
     {},
     "",
     [](const std::vector<Export>& exports) {
         // The assertion must come first, as the next line dereferences the result. On failure it
         // leaves only this lambda.
         ASSERT_NE(WithId(exports, kLongId), nullptr);
         EXPECT_LE(WithId(exports, kLongId)->path.filename().string().size(), 255u);
     }},
    {"a Message-ID longer than a header line",
     [](const Targets& t) { return SetMessageText(t.message[0], PR_INTERNET_MESSAGE_ID_W, Wide(kHeaderLineId)); },
     {0},
     "Message-ID is longer",
     nullptr},
    {"a Message-ID long enough to stretch a boundary made from it",
     [](const Targets& t) { return SetMessageText(t.message[0], PR_INTERNET_MESSAGE_ID_W, Wide(kBoundaryId)); },
     {},
     "",
     [](const std::vector<Export>& exports) { EXPECT_NE(WithId(exports, kBoundaryId), nullptr); }},
    {"a non-ASCII attachment name of over 75 characters",
     [](const Targets& t) { return SetAttachmentName(t.attachment[0], kLongName); },
     {},
     "",
     [](const std::vector<Export>& exports) {
         EXPECT_EQ(std::count_if(exports.begin(), exports.end(),
                                 [](const Export& e) { return e.Has("\"filenames\": [\"" + kLongNameUtf8 + "\"]"); }),
                   1);
     }},
    {"submit times outside the years a Date can hold",
     [](const Targets& t) { return SetSubmitTime(t.message[0], LLONG_MIN) + SetSubmitTime(t.message[1], LLONG_MAX); },
     {},
     "",
     [](const std::vector<Export>& exports) {
         // Both extremes lie some 29,000 years from 1601, where file times start. They are
         // expected to be clamped to the first second of 1900 and the last of 9999, not refused.
         EXPECT_EQ(std::count_if(exports.begin(), exports.end(),
                                 [](const Export& e) { return e.Has("\"date\": \"1900-01-01T00:00:00+00:00\""); }),
                   1);
         EXPECT_EQ(std::count_if(exports.begin(), exports.end(),
                                 [](const Export& e) { return e.Has("\"date\": \"9999-12-31T23:59:59+00:00\""); }),
                   1);
     }},
    {"a submit time just before the Unix epoch",
     [](const Targets& t) { return SetSubmitTime(t.message[0], kFileTimeUnixEpoch - 1); },
     {},
     "",
     [](const std::vector<Export>& exports) {
         // One tick is 100 ns, so the time must round down to 23:59:59. Division that truncates
         // toward zero would give 1970-01-01T00:00:00 instead.
         EXPECT_EQ(std::count_if(exports.begin(), exports.end(),
                                 [](const Export& e) { return e.Has("\"date\": \"1969-12-31T23:59:59+00:00\""); }),
                   1);
     }},
    {"a submitted mail that lost its attachment",
     [](const Targets& t) {
         const std::string id = std::to_string(t.attachment[0]);
         // The row in messages stays, and with it the record of what the mail was composed with,
         // so the loss can be noticed. The next row makes the same deletions but clears
         // attachment_digests too, and there the mail must be exported.
         return "DELETE FROM attachment_data WHERE attachment = " + id +
             "; DELETE FROM attachment_props WHERE attachment = " + id + "; DELETE FROM attachments WHERE id = " + id +
             ";";
     },
     {0},
     "it was composed with 1 attachment and the store holds none",
     [](const std::vector<Export>& exports) {
         // The refused mail must not appear as a file that merely lacks its attachment.
         EXPECT_EQ(
             std::count_if(exports.begin(), exports.end(), [](const Export& e) { return e.Has("\"attachments\": 0"); }),
             0);
     }},
    {"a mail composed without attachments, as older stores record none",
     [](const Targets& t) {
         const std::string id = std::to_string(t.attachment[0]);
         return "DELETE FROM attachment_data WHERE attachment = " + id +
             "; DELETE FROM attachment_props WHERE attachment = " + id + "; DELETE FROM attachments WHERE id = " + id +
             "; UPDATE messages SET attachment_digests = NULL WHERE id = " + std::to_string(t.message[0]) + ";";
     },
     {},
     "",
     [](const std::vector<Export>& exports) {
         EXPECT_EQ(std::count_if(exports.begin(), exports.end(),
                                 [](const Export& e) {
                                     // With no attachment left, the mail is expected to be plain
                                     // text itself, not a multipart around a single part.
                                     return e.Has("\"content_type\": \"text/plain\"") && e.Has("\"attachments\": 0");
                                 }),
                   1);
     }},
    {"folder parts in attachment names",
     [](const Targets& t) {
         // One name uses slashes, the other a drive and backslashes; only the last component of
         // either may remain.
         return SetAttachmentName(t.attachment[0], u"../../etc/x.bin") +
             SetAttachmentName(t.attachment[1], u"C:\\Windows\\y.bin");
     },
     {},
     "",
     [](const std::vector<Export>& exports) {
         for (const char* name : {"x.bin", "y.bin"})
             EXPECT_EQ(std::count_if(
                           exports.begin(), exports.end(),
                           [&](const Export& e) { return e.Has(std::string("\"filenames\": [\"") + name + "\"]"); }),
                       1)
                 << name;
     }},
    {"line breaks in the subject and a recipient's name",
     [](const Targets& t) {
         return SetMessageText(t.message[0], PR_SUBJECT_W, u"Hi\r\nBcc: evil@example.org") +
             SetRecipientProp(t.message[1], PR_DISPLAY_NAME_W, TextLiteral(u"Eve\r\nBcc: evil@example.org"));
     },
     {},
     "",
     [](const std::vector<Export>& exports) {
         // The added Bcc text must not alter the recipients. Had it become a header, the check of
         // header names in ExportRow would fail.
         for (const Export& exported : exports)
             EXPECT_TRUE(exported.Has("\"to\": [\"scores@korvane-zarq.example\"]")) << exported.parsed;
     }},
    {"a line break in a recipient's address",
     [](const Targets& t) {
         // Unlike a subject or display name, an address with a line break is not cleaned up: the
         // whole mail is refused.
         return SetRecipientProp(t.message[0], PR_EMAIL_ADDRESS_W,
                                 TextLiteral(u"a@b.example\r\nBcc: evil@example.org"));
     },
     {0},
     "address",
     nullptr},
    {"Cc and Bcc recipients",
     [](const Targets& t) {
         return SetRecipientProp(t.message[0], PR_RECIPIENT_TYPE, std::to_string(MAPI_CC)) +
             SetRecipientProp(t.message[1], PR_RECIPIENT_TYPE, std::to_string(MAPI_BCC));
     },
     {},
     "",
     [](const std::vector<Export>& exports) {
         EXPECT_EQ(std::count_if(
                       exports.begin(), exports.end(),
                       [](const Export& e) { return e.Has("\"to\": [], \"cc\": [\"scores@korvane-zarq.example\"]"); }),
                   1);
         // The recipient is in neither To nor Cc, and no Bcc header gives the address away.
         EXPECT_EQ(std::count_if(exports.begin(), exports.end(),
                                 [](const Export& e) { return e.Has("\"to\": [], \"cc\": [], \"bcc\": false"); }),
                   1)
             << "a Bcc recipient is not shown to the others";
     }},
};

class CraftedStoreTest : public OutboxToolTest {
protected:
    // A fatal failure ends the row, not the table.
    void ExportRow(const Row& row);
};

// Builds a new store with three mails, applies the row's SQL, exports, and checks the exit status,
// the error lines and each file. The third mail serves as the control.
void CraftedStoreTest::ExportRow(const Row& row)
{
    // Without this, mails from the previous row would still be in the Outbox and the count of
    // three below would fail.
    std::filesystem::remove_all(root() / "Messaging");
    std::filesystem::remove_all(root() / "export");
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(SendScoreMail(kAttachmentSize), S_OK);
    const auto sent = MessagesIn(kOutbox);
    ASSERT_EQ(sent.size(), 3u);
    const Targets targets{{sent[0].id, sent[1].id}, {sent[0].attachments.at(0).id, sent[1].attachments.at(0).id}};
    ASSERT_NO_FATAL_FAILURE(Sql(row.craft(targets)));

    const ProgramRun run = Tool({"export", ExportDir().string()});
    // One refused mail is enough for status 1, even though the others are still exported.
    EXPECT_EQ(run.exitCode, row.refused.empty() ? 0 : 1) << run.err;
    // Exactly one line for each refused mail, so a warning about any other mail fails the row.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), static_cast<long>(row.refused.size())) << run.err;
    for (int index : row.refused) {
        const std::string line = "message " + std::to_string(targets.message[index]) + " not exported: ";
        const std::size_t at = run.err.find(line);
        ASSERT_NE(at, std::string::npos) << run.err;
        // The search starts at this mail's own line, so a reason printed for an earlier mail does
        // not count.
        EXPECT_NE(run.err.find(row.reason, at), std::string::npos) << run.err;
    }
    EXPECT_EQ(run.err.find("No such file"), std::string::npos) << run.err;

    std::vector<Export> exports;
    for (const auto& file : Exported()) {
        const auto payload = root() / "payload.bin";
        // The same path serves every file. A payload left by the previous mail would otherwise be
        // taken for that of a mail without one.
        std::filesystem::remove(payload);
        Export exported{file, Parse(file, payload), {}};
        if (std::filesystem::exists(payload))
            exported.payload = FileBytes(payload);
        EXPECT_TRUE(exported.Has("\"defects\": 0")) << exported.parsed;
        EXPECT_FALSE(exported.Has("\"date\": null")) << exported.parsed;
        for (const std::string& name : HeaderNames(exported.parsed))
            EXPECT_EQ(kHeaderNames.count(name), 1u) << name << " in " << file;
        const std::size_t boundary = exported.parsed.find("\"longest_boundary\": ");
        // The 20 skips the key, colon and space; stoi then reads the digits and stops at whatever
        // follows. 70 is MIME's limit for a boundary.
        EXPECT_LE(std::stoi(exported.parsed.substr(boundary + 20)), 70) << exported.parsed;
        exports.push_back(std::move(exported));
    }
    // With one mail refused, two files must remain. This also catches two mails written to the
    // same file name.
    EXPECT_EQ(exports.size(), 3 - row.refused.size());
    // The sent mail's own id is used to find the control, as the order of the exported files is
    // not relied on. Narrowing it this way is right for ASCII only.
    const std::u16string controlId = *sent[2].messageId();
    const Export* control = WithId(exports, std::string(controlId.begin(), controlId.end()));
    ASSERT_NE(control, nullptr) << "the unchanged mail is exported";
    EXPECT_EQ(control->payload, Pattern(kAttachmentSize));
    if (row.check)
        row.check(exports);
}

TEST_F(CraftedStoreTest, ExportsWhatIsSafeAndNamesWhatIsNot)
{
    // ExportRow is called plainly, so a fatal failure inside it returns here and the loop goes on.
    // The trace adds the row's description to each failure.
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        ExportRow(row);
    }
}

TEST_F(CraftedStoreTest, ContentFileCutShortIsNotExported)
{
    constexpr std::uint64_t kLarge = 256 * 1024;  // kept in a content file beside the store
    ASSERT_EQ(SendScoreMail(kLarge), S_OK);
    ASSERT_EQ(SendScoreMail(kLarge), S_OK);
    const auto sent = MessagesIn(kOutbox);
    ASSERT_EQ(sent.size(), 2u);
    const auto& content = sent[0].attachments.at(0).contentFile;
    // Makes sure the data really went to a content file; otherwise the path below would name no
    // such file.
    ASSERT_FALSE(content.empty());
    // Leaves 128 KiB of the 256 KiB. The database is untouched, so only the file's length
    // disagrees with it.
    std::filesystem::resize_file(StorePath().string() + ".content/" + content, kLarge / 2);

    const ProgramRun run = Tool({"export", ExportDir().string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("message " + std::to_string(sent[0].id) + " not exported: "), std::string::npos) << run.err;
    const auto files = Exported();
    ASSERT_EQ(files.size(), 1u);
    // Parse must run before the next line, since it writes the payload file read there. The one
    // export left must be the second mail, with its attachment whole.
    EXPECT_NE(Parse(files[0], root() / "payload.bin").find("\"defects\": 0"), std::string::npos);
    EXPECT_EQ(FileBytes(root() / "payload.bin"), Pattern(kLarge));
}

}  // namespace
}  // namespace messaging::testing
