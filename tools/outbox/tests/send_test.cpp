// sendwick-outbox send, status and check against a real SMTP server
// (aiosmtpd), a raw peer that hangs up mid-data, msmtp and small sendmail
// stand-ins: what arrives, where each mail ends up, and the exit codes.
#include "tools/outbox/tests/delivery_fixture.h"

#include "platform/messaging/mapi/mapi.h"

#include <gmock/gmock.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace messaging::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Polls until `done` holds, for at most a minute.
template <class Predicate> bool WaitFor(Predicate done)
{
    for (int i = 0; i < 600; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

// The Message-ID of a received mail, without angle brackets.
std::string MessageIdIn(const std::string& eml)
{
    const auto start = eml.find("Message-Id: <");
    return start == std::string::npos ? "" : eml.substr(start + 13, eml.find(">\r", start) - start - 13);
}

std::string StoredMessageId(const StoredMessage& message)
{
    const std::u16string stored = message.messageId().value_or(u"");
    std::string id(stored.begin(), stored.end());
    return id.size() > 2 && id.front() == '<' ? id.substr(1, id.size() - 2) : id;
}

TEST_F(DeliveryTest, ThreeMailsArriveWholeOverOneLoginAndMoveToSentItems)
{
    const std::uint64_t sizes[] = {0, 5000, 300000};
    for (std::uint64_t size : sizes)
        ASSERT_EQ(SendScoreMail(size), S_OK);
    const auto config = SmtpConfig(StartPeer("ok"));

    const ProgramRun run = Tool({"send", "--config", config.string()});
    EXPECT_EQ(run.exitCode, kSent) << run.out << run.err;
    const auto received = Received();
    ASSERT_EQ(received.size(), 3u);
    for (std::size_t i = 0; i < received.size(); ++i) {
        const auto payload = root() / "payload.bin";
        const std::string parsed = Parse(received[i], payload);
        EXPECT_THAT(parsed, HasSubstr("\"to\": [\"scores@korvane-zarq.example\"]"));
        EXPECT_THAT(parsed, HasSubstr("\"defects\": 0"));
        EXPECT_EQ(FileBytes(payload), Pattern(sizes[i])) << received[i];
        EXPECT_THAT(ReadText(received[i]), HasSubstr("From: Player <player@example.org>\r\n"));
    }
    EXPECT_EQ(Events("new connection").size(), 1u);
    EXPECT_EQ(Events("login accepted").size(), 1u);
    EXPECT_EQ(Events("from player@example.org to scores@korvane-zarq.example").size(), 3u);
    EXPECT_TRUE(MessagesIn(kOutbox).empty());
    const auto sent = MessagesIn(kSentItems);
    ASSERT_EQ(sent.size(), 3u);
    for (const StoredMessage& message : sent)
        EXPECT_EQ(IntegerOf(message.properties, PR_MESSAGE_FLAGS), MSGFLAG_FROMME);

    const ProgramRun again = Tool({"send", "--config", config.string()});
    EXPECT_EQ(again.exitCode, kSent) << again.err;
    EXPECT_EQ(Received().size(), 3u);
    EXPECT_EQ(Events("new connection").size(), 1u);
}

// One mail against a peer scripted per connection; each row runs `send`
// (with the options given) in turn, counting what has arrived after each
// run, then looks at where the mail ended and what the status says.
TEST_F(DeliveryTest, PeerAnswersDecideTheMailsState)
{
    struct Run {
        std::vector<std::string> options;
        int exit;
        std::size_t arrived;  // messages the peer has received by then
    };
    struct Row {
        const char* script;
        std::vector<Run> runs;
        const char* status;  // in the status table afterwards
        bool inSentItems;
    };
    const Row rows[] = {
        {"451,ok", {{{}, kTemporary, 1}, {{}, kSent, 2}}, nullptr, true},
        {"554", {{{}, kHeld, 1}, {{}, kHeld, 1}}, "held", false},
        {"535", {{{}, kHeld, 0}}, "held", false},
        {"notls", {{{}, kHeld, 0}}, "held", false},
        {"drop,drop,drop",
         {{{}, kTemporary, 1}, {{}, kTemporary, 2}, {{}, kHeld, 3}},
         "may already have arrived",
         false},
        {"drop,drop,ok", {{{}, kTemporary, 1}, {{}, kTemporary, 2}, {{}, kSent, 3}}, nullptr, true},
        // Deferred a moment ago: the timer's run leaves it, a run by hand tries it at once.
        {"451,ok", {{{}, kTemporary, 1}, {{"--due"}, kTemporary, 1}, {{}, kSent, 2}}, nullptr, true},
        // Held: neither the timer nor a run by hand tries it again; --retry-held does.
        {"554,ok",
         {{{}, kHeld, 1}, {{"--due"}, kHeld, 1}, {{}, kHeld, 1}, {{"--retry-held"}, kSent, 2}},
         nullptr,
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.script);
        TearDown();
        SetUp();
        ASSERT_EQ(SendScoreMail(2000), S_OK);
        const auto config = SmtpConfig(StartPeer(row.script));
        for (const Run& step : row.runs) {
            SCOPED_TRACE(step.options.empty() ? "send" : step.options.front());
            std::vector<std::string> args = {"send", "--config", config.string()};
            args.insert(args.end(), step.options.begin(), step.options.end());
            const ProgramRun run = Tool(args);
            EXPECT_EQ(run.exitCode, step.exit) << run.out << run.err;
            EXPECT_EQ(Received().size(), step.arrived);
        }
        const auto received = Received();
        for (const auto& copy : received)
            EXPECT_EQ(FileBytes(copy), FileBytes(received.front())) << "every copy is the same bytes";
        EXPECT_EQ(Events("answer ok").size(), row.inSentItems ? 1u : 0u);
        EXPECT_EQ(MessagesIn(kSentItems).size(), row.inSentItems ? 1u : 0u);
        EXPECT_EQ(MessagesIn(kOutbox).size(), row.inSentItems ? 0u : 1u);
        EXPECT_TRUE(Events("auth over tls False").empty());
        if (row.status) {
            EXPECT_THAT(Tool({"status"}).out, HasSubstr(row.status));
        }
    }
}

// Three due mails against a peer that refuses at one stage of the dialogue
// on every connection. A refusal of the greeting, the hello or the login is
// about the account: every mail shares it. Of a mail: a temporary one ends
// the run; after a permanent one the next mail is tried, and a second
// failure ends the run. The reply line itself is what status shows.
TEST_F(DeliveryTest, RefusalAtEachStageDecidesTheRunAndIsRecorded)
{
    struct Row {
        const char* script;
        int exit;
        std::vector<const char*> states;  // of mails 1 to 3 afterwards
        std::size_t connections;
    };
    const Row rows[] = {
        {"greeting:554", kHeld, {"held", "held", "held"}, 1},
        {"greeting:421", kTemporary, {"deferred", "deferred", "deferred"}, 1},
        {"ehlo:550", kHeld, {"held", "held", "held"}, 1},
        {"ehlo:421", kTemporary, {"deferred", "deferred", "deferred"}, 1},
        {"auth:535", kHeld, {"held", "held", "held"}, 1},
        {"auth:454", kTemporary, {"deferred", "deferred", "deferred"}, 1},
        {"mail:552", kHeld, {"held", "held", "waiting"}, 2},
        {"mail:451", kTemporary, {"deferred", "waiting", "waiting"}, 1},
        {"rcpt:550", kHeld, {"held", "held", "waiting"}, 2},
        {"rcpt:450", kTemporary, {"deferred", "waiting", "waiting"}, 1},
        {"data:554", kHeld, {"held", "held", "waiting"}, 2},
        {"data:451", kTemporary, {"deferred", "waiting", "waiting"}, 1},
        {"end:554", kHeld, {"held", "held", "waiting"}, 1},
        {"end:451", kTemporary, {"deferred", "waiting", "waiting"}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.script);
        TearDown();
        SetUp();
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(SendScoreMail(2000), S_OK);
        const ProgramRun run = Tool({"send", "--config", SmtpConfig(StartPeer(row.script)).string()});
        EXPECT_EQ(run.exitCode, row.exit) << run.out << run.err;
        const std::string code = std::string(row.script).substr(std::string(row.script).find(':') + 1);
        const std::string line = code + " " + code[0] + "." + code[1] + "." + code[2];
        EXPECT_THAT(run.out, HasSubstr(line)) << "send prints the reply line";
        EXPECT_EQ(Events("new connection").size(), row.connections) << "connections in the run";
        EXPECT_TRUE(Events("answer ok").empty());
        EXPECT_EQ(MessagesIn(kOutbox).size(), 3u);
        const std::string status = Tool({"status"}).out;
        std::istringstream table(status);
        std::string header;
        std::getline(table, header);
        for (const char* state : row.states) {
            std::string entry;
            ASSERT_TRUE(std::getline(table, entry)) << status;
            EXPECT_THAT(entry, HasSubstr(std::string(" ") + state + " "));
            if (std::string(state) != "waiting") {
                EXPECT_THAT(entry, HasSubstr(line)) << "the refusal's own reply is recorded";
            }
        }
    }
}

TEST_F(DeliveryTest, OnATerminalEachMailIsNamedAndALargeOneShowsItsProgress)
{
    ASSERT_EQ(SendScoreMail(3 << 20), S_OK);
    ASSERT_EQ(SendScoreMail(100), S_OK);
    const auto config = SmtpConfig(StartPeer("ok,ok"));
    // script(1) gives the run a terminal and copies what it drew.
    const std::string command = "'" OUTBOX_TOOL "' send --config '" + config.string() + "'";
    const ProgramRun run = RunProgram({"script", "-qec", command, "/dev/null"});
    ASSERT_EQ(run.exitCode, kSent) << run.out << run.err;

    const auto sent = MessagesIn(kSentItems);
    ASSERT_EQ(sent.size(), 2u);
    for (const StoredMessage& mail : sent)
        EXPECT_THAT(run.out, HasSubstr("mail " + std::to_string(mail.id) + " to scores@korvane-zarq.example ("));
    // The large mail's bar is redrawn in place and ends full; the small one has none.
    EXPECT_THAT(run.out, HasSubstr("\r  [" + std::string(30, '#') + "] "));
    EXPECT_THAT(run.out, HasSubstr("/s"));
    const std::size_t small = run.out.find("mail " + std::to_string(sent[1].id) + " to");
    ASSERT_NE(small, std::string::npos);
    EXPECT_EQ(run.out.find("\r  [", small), std::string::npos) << "a small mail shows no bar";
}

TEST_F(DeliveryTest, NoStartTlsMeansNoLoginAndNoMail)
{
    ASSERT_EQ(SendScoreMail(100), S_OK);
    const ProgramRun run = Tool({"send", "--config", SmtpConfig(StartPeer("notls")).string()});
    EXPECT_EQ(run.exitCode, kHeld);
    EXPECT_TRUE(Events("auth").empty());
    EXPECT_TRUE(Events("login").empty());
    EXPECT_TRUE(Received().empty());
}

// The certificate is about the server: every due mail is held with the
// reason, which says what is wrong with it.
TEST_F(DeliveryTest, UnknownCertificateHoldsEveryMailWithoutSending)
{
    ASSERT_EQ(SendScoreMail(100), S_OK);
    ASSERT_EQ(SendScoreMail(100), S_OK);
    const ProgramRun run = Tool({"send", "--config", SmtpConfig(StartPeer("ok"), false).string()});
    EXPECT_EQ(run.exitCode, kHeld) << run.out << run.err;
    EXPECT_TRUE(Events("login").empty());
    EXPECT_TRUE(Received().empty());
    const std::string status = Tool({"status"}).out;
    for (const int mail : {1, 2}) {
        const std::string line = StatusLine(status, mail);
        ASSERT_FALSE(line.empty()) << status;
        EXPECT_THAT(line, HasSubstr("held"));
        EXPECT_THAT(line, HasSubstr("certificate is refused: SSL certificate problem: self-signed certificate"));
    }
    EXPECT_EQ(Tool({"check", "--config", SmtpConfig(StartPeer("ok"), false).string()}).exitCode, kHeld);
}

TEST_F(DeliveryTest, HeldMailIsTriedAgainOnlyWhenAsked)
{
    ASSERT_EQ(SendScoreMail(100), S_OK);
    const auto config = SmtpConfig(StartPeer("554,ok"));
    EXPECT_EQ(Tool({"send", "--config", config.string()}).exitCode, kHeld);
    EXPECT_EQ(Tool({"send", "--config", config.string()}).exitCode, kHeld);
    EXPECT_EQ(Events("new connection").size(), 1u);
    EXPECT_EQ(Tool({"send", "--retry-held", "--config", config.string()}).exitCode, kSent);
    EXPECT_EQ(MessagesIn(kSentItems).size(), 1u);
}

TEST_F(DeliveryTest, OneBadMailAmongThreeIsHeldAndTheOthersGo)
{
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(SendScoreMail(1000), S_OK);
    // A recipient address that tries to add a recipient of its own.
    Sql("UPDATE recipient_props SET value = " + TextLiteral(u"x@y.example>\r\nRCPT TO:<evil@z.example") +
        " WHERE tag = " + TagText(PR_EMAIL_ADDRESS_W) +
        " AND recipient = (SELECT id FROM recipients WHERE message = 2)");
    const ProgramRun run = Tool({"send", "--config", SmtpConfig(StartPeer("ok")).string()});
    EXPECT_EQ(run.exitCode, kHeld) << run.out << run.err;
    EXPECT_EQ(Received().size(), 2u);
    EXPECT_TRUE(Events("evil").empty());
    EXPECT_EQ(MessagesIn(kSentItems).size(), 2u);
    const auto outbox = MessagesIn(kOutbox);
    ASSERT_EQ(outbox.size(), 1u);
    EXPECT_EQ(outbox[0].id, 2);
    EXPECT_THAT(Tool({"status"}).out, HasSubstr("held"));
}

// What a damaged or crafted store says about a mail never decides alone:
// the Outbox is the truth, records are range-checked before any arithmetic
// (the asan preset runs this under UBSan), and a mail that can never be
// rendered is held, not tried for days.
TEST_F(DeliveryTest, DamagedRecordsAndMailsAreAnsweredByTheOutbox)
{
    constexpr const char* kHuge = "9223372036854775807";
    constexpr const char* kLeast = "(-9223372036854775807 - 1)";
    struct Row {
        const char* name;
        std::string sql;
        int exit;
        std::size_t arrived;
    };
    const std::string record = "INSERT OR REPLACE INTO deliveries(message, state, attempts, uncertain_attempts, "
                               "first_failure, next_attempt, last_reply) VALUES(1, ";
    const Row rows[] = {
        {"sent, yet still in the Outbox", record + "5, 1, 0, NULL, NULL, '250 ok')", kSent, 1},
        {"a state no sender writes", record + "77, 1, 0, NULL, NULL, '')", kSent, 1},
        {"extreme counts and times", record + "2, " + kHuge + ", " + kHuge + ", " + kLeast + ", " + kLeast + ", '')",
         kSent, 1},
        {"left sending with extreme counts", record + "1, " + kHuge + ", " + kLeast + ", " + kHuge + ", NULL, NULL)",
         kSent, 1},
        {"text where numbers belong", record + "'x', 'y', 'z', 'w', 'v', 1)", kSent, 1},
        {"a malformed Message-ID",
         "UPDATE message_props SET value = " + TextLiteral(u"no at sign") +
             " WHERE tag = " + TagText(PR_INTERNET_MESSAGE_ID_W) + " AND message = 1",
         kHeld, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        ASSERT_EQ(SendScoreMail(100), S_OK);
        ASSERT_NO_FATAL_FAILURE(Sql(row.sql));
        const auto config = SmtpConfig(StartPeer("ok"));
        const ProgramRun run = Tool({"send", "--config", config.string()});
        EXPECT_EQ(run.exitCode, row.exit) << run.out << run.err;
        EXPECT_EQ(Received().size(), row.arrived);
        const ProgramRun again = Tool({"send", "--config", config.string()});
        EXPECT_EQ(again.exitCode, row.exit) << again.out << again.err;
        EXPECT_EQ(Received().size(), row.arrived) << "a held mail waits to be asked for";
    }
}

TEST_F(DeliveryTest, CutInTheMiddleOfTheDataDefers)
{
    // Larger than the socket buffers can hold, so the cut comes before the
    // sender has handed over the end.
    ASSERT_EQ(SendScoreMail(std::uint64_t{24} << 20), S_OK);
    const int port = StartPeer("cut:20000", true);
    const auto config = WriteConfig(
        "[delivery]\nmethod = smtp\nfrom = player@example.org\n[smtp]\nurl = smtp://127.0.0.1:" + std::to_string(port) +
        "\ntls = none\n");
    const ProgramRun run = Tool({"send", "--config", config.string()});
    EXPECT_EQ(run.exitCode, kTemporary) << run.out << run.err;
    EXPECT_EQ(Events("cut after").size(), 1u);
    EXPECT_THAT(Tool({"status"}).out, HasSubstr("deferred"));
    EXPECT_EQ(MessagesIn(kOutbox).size(), 1u);
}

// The sendmail method: msmtp against the peer, and stand-ins that show how
// the program's exit and what it read decide the outcome.
TEST_F(DeliveryTest, SendmailProgramMustExitZeroAfterReadingEverything)
{
    enum class Program { Msmtp, Recorder, Other };
    struct Row {
        Program kind;
        std::string program;
        int exit;
        const char* state;
        const char* more = "";
    };
    const Row rows[] = {
        {Program::Msmtp, "", kSent, nullptr},
        {Program::Recorder, "", kSent, nullptr},
        {Program::Other, "/bin/sh -c 'exit 0'", kHeld, "held"},
        {Program::Other, "/bin/sh -c 'head -c 100 > /dev/null; exit 0'", kHeld, "held"},
        {Program::Other, "/bin/sh -c 'cat > /dev/null; exit 75'", kTemporary, "deferred"},
        {Program::Other, "/bin/sh -c 'cat > /dev/null; exit 1'", kHeld, "held"},
        {Program::Other, "/bin/sh -c 'kill -9 $$'", kTemporary, "deferred"},
        {Program::Other, "/bin/sh -c 'cat > /dev/null; kill -9 $$'", kTemporary, "uncertain"},
        {Program::Other, "/nonexistent/sendmail", kTemporary, "deferred"},
        // Out of time, its whole process group ends: before reading it all, nothing went.
        {Program::Other, "/bin/sh -c 'sleep 600 & wait'", kTemporary, "deferred", "timeout = 2\n"},
        {Program::Other, "/bin/sh -c 'cat > /dev/null; sleep 600 & wait'", kTemporary, "uncertain", "timeout = 2\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.program);
        TearDown();
        SetUp();
        ASSERT_EQ(SendScoreMail(200000), S_OK);
        const std::string stdinCopy = (root() / "stdin.eml").string();
        const std::string argsCopy = (root() / "args.txt").string();
        std::string program = row.program;
        if (row.kind == Program::Msmtp)
            program = "msmtp -C /dev/null --host=127.0.0.1 --port=" + std::to_string(StartPeer("ok")) +
                " --tls=on --tls-starttls=on --tls-trust-file='" + Certificate() +
                "' --auth=on --user=player@example.org --passwordeval='printf secret'";
        if (row.kind == Program::Recorder)
            program =
                "/bin/sh -c 'printf \"%s\\n\" \"$@\" > \"" + argsCopy + "\"; cat > \"" + stdinCopy + "\"' sendmail";
        const ProgramRun run = Tool({"send", "--config", SendmailConfig(program, row.more).string()}, 60);
        EXPECT_EQ(run.exitCode, row.exit) << run.out << run.err;
        EXPECT_EQ(MessagesIn(kSentItems).size(), row.exit == kSent ? 1u : 0u);
        if (row.state) {
            EXPECT_THAT(Tool({"status"}).out, HasSubstr(row.state));
        }
        if (row.kind == Program::Msmtp) {
            EXPECT_EQ(Events("from player@example.org to scores@korvane-zarq.example").size(), 1u);
        }
        if (row.kind == Program::Recorder) {
            EXPECT_EQ(ReadText(argsCopy), "-i\n-f\nplayer@example.org\n--\nscores@korvane-zarq.example\n");
            const auto payload = root() / "payload.bin";
            EXPECT_THAT(Parse(stdinCopy, payload), HasSubstr("\"defects\": 0"));
            EXPECT_EQ(FileBytes(payload), Pattern(200000));
        }
    }
}

// Each mail is read for its turn: one that another program moved out of
// the Outbox meanwhile (here the sqlite3 shell, while the first mail is
// handed over) is not sent, and the run still ends as done.
TEST_F(DeliveryTest, MailMovedOutOfTheOutboxBeforeItsTurnIsNotSent)
{
    for (std::uint64_t i = 0; i < 3; ++i)
        ASSERT_EQ(SendScoreMail(70000 + i), S_OK);
    const auto outbox = MessagesIn(kOutbox);
    ASSERT_EQ(outbox.size(), 3u);
    const std::int64_t moved = outbox[1].id;
    const auto script = root() / "sendmail.sh";
    const auto runs = root() / "runs.txt";
    {
        std::ofstream out(script);
        out << "if [ ! -e '" << runs.string() << "' ]; then\n"
            << "  sqlite3 -cmd '.timeout 5000' '" << StorePath().string()
            << "' \"UPDATE messages SET folder = (SELECT id FROM folders WHERE name = 'Deleted Items') WHERE id = "
            << moved << "\" || exit 1\n"
            << "fi\n"
            << "cat > /dev/null && echo run >> '" << runs.string() << "'\n";
    }
    const ProgramRun run = Tool({"send", "--config", SendmailConfig("/bin/sh '" + script.string() + "'").string()}, 60);
    EXPECT_EQ(run.exitCode, kSent) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr("left the Outbox before its turn"));
    EXPECT_EQ(ReadText(runs), "run\nrun\n");
    const auto sent = MessagesIn(kSentItems);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].id, outbox[0].id);
    EXPECT_EQ(sent[1].id, outbox[2].id);
    ASSERT_EQ(MessagesIn(kDeletedItems).size(), 1u);
    EXPECT_EQ(MessagesIn(kDeletedItems)[0].id, moved);
}

// A mail another program moves out of the Outbox while the peer takes it
// went out: the run records it and ends as done, with the store right
// there, never as "no store".
TEST_F(DeliveryTest, MailMovedOutOfTheOutboxWhileHandedOverEndsTheRunAsDone)
{
    ASSERT_EQ(SendScoreMail(1000), S_OK);
    const auto outbox = MessagesIn(kOutbox);
    ASSERT_EQ(outbox.size(), 1u);
    const auto script = root() / "sendmail.sh";
    {
        std::ofstream out(script);
        out << "sqlite3 -cmd '.timeout 5000' '" << StorePath().string()
            << "' \"UPDATE messages SET folder = (SELECT id FROM folders WHERE name = 'Deleted Items') WHERE id = "
            << outbox[0].id << "\" || exit 1\n"
            << "cat > /dev/null\n";
    }
    const ProgramRun run = Tool({"send", "--config", SendmailConfig("/bin/sh '" + script.string() + "'").string()}, 60);
    EXPECT_EQ(run.exitCode, kSent) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr("it had left the Outbox meanwhile"));
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(MessagesIn(kSentItems).empty());
    ASSERT_EQ(MessagesIn(kDeletedItems).size(), 1u);
    EXPECT_EQ(MessagesIn(kDeletedItems)[0].id, outbox[0].id);
}

TEST_F(DeliveryTest, SecondSenderLeavesAtOnceAndAKilledOnesMailIsUncertain)
{
    ASSERT_EQ(SendScoreMail(1000), S_OK);
    const pid_t first = StartTool({"send", "--config", SmtpConfig(StartPeer("stall")).string()});
    ASSERT_TRUE(WaitFor([&] { return !Events("answer stall").empty(); }));
    const ProgramRun second = Tool({"send", "--config", SmtpConfig(1).string()});
    EXPECT_EQ(second.exitCode, kTemporary);
    EXPECT_THAT(second.err, HasSubstr("another send is running"));
    EXPECT_THAT(Tool({"status"}).out, HasSubstr("uncertain")) << "the whole mail is out: it may have arrived";

    ::kill(first, SIGKILL);
    Finish(first);
    const ProgramRun third = Tool({"send", "--config", SmtpConfig(StartPeer("ok")).string()});
    EXPECT_EQ(third.exitCode, kSent) << third.out << third.err;
    const auto received = Received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(FileBytes(received[0]), FileBytes(received[1]));
    EXPECT_EQ(MessagesIn(kSentItems).size(), 1u);
}

// A sender killed before the end of the data cannot have delivered a copy:
// however often that happens, the mail is never held as "may already have
// arrived", and goes once the peer takes it.
TEST_F(DeliveryTest, KillsBeforeTheEndOfTheDataDoNotCountAsUncertain)
{
    ASSERT_EQ(SendScoreMail(1000), S_OK);
    for (std::size_t kill = 1; kill <= 3; ++kill) {
        SCOPED_TRACE(kill);
        const pid_t sender = StartTool({"send", "--config", SmtpConfig(StartPeer("stalldata")).string()});
        ASSERT_TRUE(WaitFor([&] { return Events("stalled at data").size() == kill; }));
        ::kill(sender, SIGKILL);
        Finish(sender);
    }
    const ProgramRun last = Tool({"send", "--config", SmtpConfig(StartPeer("ok")).string()});
    EXPECT_EQ(last.exitCode, kSent) << last.out << last.err;
    EXPECT_EQ(Received().size(), 1u);
    EXPECT_EQ(MessagesIn(kSentItems).size(), 1u);
}

// Kills of the sender spread over a run of three mails: after each, no mail
// is lost and Sent Items holds only mails the peer accepted; a later run
// sends the rest, each mail at most 1 + 3 times, every copy the same.
TEST_F(DeliveryTest, KilledSenderNeverLosesOrFalselySendsAMail)
{
    const auto makeMails = [] {
        for (std::uint64_t size : {std::uint64_t{4} << 20, std::uint64_t{2000}, std::uint64_t{4} << 20})
            ASSERT_EQ(SendScoreMail(size), S_OK);
    };
    makeMails();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(Tool({"send", "--config", SmtpConfig(StartPeer("ok")).string()}).exitCode, kSent);
    const auto whole = std::chrono::steady_clock::now() - started;

    constexpr int kTrials = 8;
    for (int trial = 0; trial < kTrials; ++trial) {
        SCOPED_TRACE("kill at " + std::to_string(trial + 1) + "/" + std::to_string(kTrials + 1) + " of a run");
        TearDown();
        SetUp();
        makeMails();
        const auto config = SmtpConfig(StartPeer("ok"));
        const pid_t sender = StartTool({"send", "--config", config.string()});
        std::this_thread::sleep_for(whole * (trial + 1) / (kTrials + 1));
        ::kill(sender, SIGKILL);
        Finish(sender);

        std::map<std::string, std::vector<std::string>> copies;
        for (const auto& eml : Received())
            copies[MessageIdIn(ReadText(eml))].push_back(ReadText(eml));
        std::set<std::string> accepted;
        for (const std::string& line : Events("answer ok"))
            accepted.insert(MessageIdIn(ReadText(peerDir_ / line.substr(8, line.find(' ', 8) - 8))));
        const auto sent = MessagesIn(kSentItems);
        EXPECT_EQ(sent.size() + MessagesIn(kOutbox).size(), 3u);
        for (const StoredMessage& message : sent)
            EXPECT_TRUE(accepted.count(StoredMessageId(message))) << "in Sent Items but never accepted";

        const ProgramRun rest = Tool({"send", "--config", config.string()});
        EXPECT_EQ(rest.exitCode, kSent) << rest.out << rest.err;
        EXPECT_EQ(MessagesIn(kSentItems).size(), 3u);
        copies.clear();
        for (const auto& eml : Received())
            copies[MessageIdIn(ReadText(eml))].push_back(ReadText(eml));
        EXPECT_EQ(copies.size(), 3u);
        for (const auto& [id, texts] : copies) {
            EXPECT_LE(texts.size(), 4u) << id;
            for (const std::string& text : texts)
                EXPECT_TRUE(text == texts.front()) << id << " copies differ";
        }
    }
}

// A read of the store failing part-way through rendering the mail (each
// kind of read the store makes, failed from the middle of a clean render on):
// nothing of the mail reaches the peer, it stays in the Outbox, and a run
// without the fault sends it whole.
TEST_F(DeliveryTest, ReadFaultWhileRenderingSendsNothingTruncated)
{
    // Enough that the render's 256 KiB reads outnumber those of the opening.
    constexpr std::uint64_t kSize = std::uint64_t{32} << 20;
    const auto log = root() / "calls.log";
    setenv("LD_PRELOAD", FAULT_INJECTOR, 1);
    setenv("SENDWICK_FAULT_SCOPE", root().c_str(), 1);
    setenv("SENDWICK_FAULT_LOG", log.c_str(), 1);
    ASSERT_EQ(SendScoreMail(kSize), S_OK);
    ASSERT_EQ(Tool({"export", ExportDir().string()}).exitCode, 0);
    const std::string calls = ReadText(log);
    unsetenv("SENDWICK_FAULT_LOG");
    int kindsTried = 0;
    for (const std::string kind : {"read", "pread"}) {
        std::size_t count = 0;
        for (std::size_t at = calls.find(kind + " "); at != std::string::npos;
             at = calls.find("\n" + kind + " ", at + 1))
            ++count;
        // A kind the render barely uses would fail the store's opening instead.
        if (count < 100)
            continue;
        SCOPED_TRACE(kind + " from call " + std::to_string(count / 2));
        ++kindsTried;
        const auto config = SmtpConfig(StartPeer("ok"));
        setenv("SENDWICK_FAULT_KIND", kind.c_str(), 1);
        setenv("SENDWICK_FAULT_NTH", std::to_string(count / 2).c_str(), 1);
        setenv("SENDWICK_FAULT_ERRNO", "5", 1);
        const ProgramRun faulted = Tool({"send", "--config", config.string()});
        unsetenv("SENDWICK_FAULT_KIND");
        EXPECT_EQ(faulted.exitCode, kTemporary) << faulted.out << faulted.err;
        EXPECT_TRUE(Events("answer ok").empty());
        EXPECT_EQ(MessagesIn(kOutbox).size(), 1u);
    }
    unsetenv("LD_PRELOAD");
    EXPECT_GT(kindsTried, 0) << "the render made no reads to fail";
    const ProgramRun clean = Tool({"send", "--config", SmtpConfig(StartPeer("ok")).string()});
    EXPECT_EQ(clean.exitCode, kSent) << clean.err;
    const auto received = Received();
    ASSERT_EQ(received.size(), 1u);
    const auto payload = root() / "payload.bin";
    Parse(received[0], payload);
    EXPECT_EQ(FileBytes(payload), Pattern(kSize));
}

TEST_F(DeliveryTest, WrongConfigurationIsOneLineNamingFileAndKey)
{
    ASSERT_EQ(SendScoreMail(10), S_OK);
    struct Row {
        std::string text;
        const char* says;
    };
    const std::string delivery = "[delivery]\nmethod = smtp\nfrom = player@example.org\n";
    const Row rows[] = {
        {"", "[delivery] method: missing"},
        {"[delivery]\nmethod = pigeon\n", "[delivery] method: must be smtp or sendmail"},
        {"[delivery]\nmethod = smtp\nfrom = a@b.example, c@d.example\n", "[delivery] from:"},
        {"[delivery]\nmethod = smtp\nfrom = -oQ/tmp\n", "[delivery] from:"},
        {delivery + "[smtp]\nurl = http://example.org\n", "[smtp] url:"},
        {delivery + "[smtp]\nurl = smtp://user:pw@example.org\n", "[smtp] url:"},
        {delivery + "[smtp]\nurl = smtp://mail.example.org\ntls = none\n", "[smtp] tls:"},
        {delivery + "[smtp]\nurl = smtp://127.0.0.1\ntls = none\nuser = a\n", "[smtp] user:"},
        {delivery + "[smtp]\nurl = smtp://127.0.0.1\npassword = x\n", "[smtp] password: unknown key"},
        {delivery + "[smtp]\nurl = smtp://127.0.0.1\nca-file = /nonexistent\n", "[smtp] ca-file:"},
        {"[delivery]\nmethod = sendmail\nfrom = player@example.org\n[sendmail]\nprogram = 'unclosed\n",
         "[sendmail] program:"},
        {"[delivery]\nmethod = sendmail\nfrom = player@example.org\n[sendmail]\nprogram = true\ntimeout = 0\n",
         "[sendmail] timeout:"},
        {"[delivery]\nmethod = smtp\nfrom = Pl\xe4yer <player@example.org>\n", "[delivery] from: not UTF-8"},
        {delivery + "[smtp]\nurl = smtp://127.0.0.1\nuser = \xff\n", "[smtp] user: not UTF-8"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const auto config = WriteConfig(row.text);
        for (const char* command : {"send", "check"}) {
            const ProgramRun run = Tool({command, "--config", config.string()});
            EXPECT_EQ(run.exitCode, kConfig);
            EXPECT_THAT(run.err, StartsWith("sendwick-outbox: " + config.string() + ": " + row.says));
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
        }
    }
    const ProgramRun missing = Tool({"send", "--config", (root() / "absent.conf").string()});
    EXPECT_EQ(missing.exitCode, kConfig);
    EXPECT_THAT(missing.err, HasSubstr("absent.conf"));
    EXPECT_EQ(Received().size(), 0u);
}

// A password command that gives no password is a temporary failure (a
// keyring still locked at log-in): nothing reaches the server, the reason
// is named, the command's time is bounded and whatever it left running ends
// with it.
TEST_F(DeliveryTest, PasswordCommandWithoutAPasswordSendsNothingAndSaysWhy)
{
    ASSERT_EQ(SendScoreMail(100), S_OK);
    const std::string leftover = (root() / "leftover.pid").string();
    struct Row {
        std::string command;
        int exit;
        const char* says;
    };
    const Row rows[] = {
        {"sh -c 'exit 3'", kTemporary, "password-command exited 3"},
        {"sh -c 'kill -9 $$'", kTemporary, "password-command was killed by signal 9"},
        {"/nonexistent/keyring", kTemporary, "password-command cannot run /nonexistent/keyring"},
        {"true", kTemporary, "password-command printed no password"},
        {"printf '\\nsecret\\n'", kTemporary, "password-command printed no password"},
        {"sleep 600", kTemporary, "password-command gave no answer within 30 seconds"},
        // Exits at once, its child still holding the output.
        {"sh -c 'sleep 600 & echo $! > " + leftover + "'", kTemporary, "password-command printed no password"},
        {"sh -c 'printf \"secret\\n\"; sleep 600 & echo $! > " + leftover + "'", kSent, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        std::filesystem::remove(leftover);
        std::filesystem::remove(peerDir_ / "events.txt");
        const int port = StartPeer("ok");
        const ProgramRun run = Tool({"send", "--config", SmtpConfig(port, true, row.command).string()}, 60);
        EXPECT_EQ(run.exitCode, row.exit) << run.out << run.err;
        if (row.says) {
            EXPECT_THAT(run.err, HasSubstr(row.says));
            EXPECT_TRUE(Events("new connection").empty()) << "nothing reaches the server";
        }
        if (std::filesystem::exists(leftover)) {
            const pid_t child = std::stoi(ReadText(leftover));
            EXPECT_TRUE(WaitFor([&] { return ::kill(child, 0) != 0; })) << "the command's child outlived it";
        }
    }
    std::filesystem::remove(peerDir_ / "events.txt");
    const ProgramRun check = Tool({"check", "--config", SmtpConfig(StartPeer("ok"), true, "false").string()});
    EXPECT_EQ(check.exitCode, kTemporary);
    EXPECT_THAT(check.err, HasSubstr("password-command exited 1"));
    EXPECT_TRUE(Events("new connection").empty());
}

// The command runs in a process group of its own, yet a prompt on the
// user's terminal can still be answered: it gets the terminal while it runs.
TEST_F(DeliveryTest, PasswordCommandCanAskOnTheTerminal)
{
    ASSERT_EQ(SendScoreMail(100), S_OK);
    const auto config = SmtpConfig(StartPeer("ok"), true, "sh -c 'read answer; echo \"$answer\"'");
    // script(1) gives the run a terminal and types what it reads.
    const std::string command = "(sleep 1; printf 'secret\\n') | script -qec \"'" OUTBOX_TOOL "' send --config='" +
        config.string() + "'\" /dev/null";
    const ProgramRun run = RunProgram({"sh", "-c", command}, 60);
    EXPECT_EQ(run.exitCode, kSent) << run.out << run.err;
    EXPECT_EQ(Events("login accepted").size(), 1u);
    EXPECT_EQ(MessagesIn(kSentItems).size(), 1u);
}

TEST_F(DeliveryTest, CheckLogsInAndSendsNothing)
{
    const int port = StartPeer("ok,535");
    const ProgramRun good = Tool({"check", "--config", SmtpConfig(port).string()});
    EXPECT_EQ(good.exitCode, kSent) << good.err;
    EXPECT_EQ(Events("login accepted").size(), 1u);
    const ProgramRun refused = Tool({"check", "--config", SmtpConfig(port).string()});
    EXPECT_EQ(refused.exitCode, kHeld);
    EXPECT_THAT(refused.err, HasSubstr("535"));
    EXPECT_TRUE(Received().empty());
    EXPECT_EQ(Tool({"send", "--config", SmtpConfig(port).string()}).exitCode, 66) << "no store yet";
}

}  // namespace
}  // namespace messaging::testing
