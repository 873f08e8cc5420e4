// What a failed delivery records, peer behaviour by peer behaviour: each
// reason names what was awaited and what happened, and the state follows
// whether the whole mail went out. The waits are shortened through the
// tool's own SENDWICK_SMTP_LONGEST_WAIT so a stall costs seconds.
#include "tools/outbox/tests/delivery_fixture.h"

#include <gmock/gmock.h>

#include <cstdlib>

namespace messaging::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs the real tool against a peer scripted to fail, or against URLs it must refuse, and compares
// the wording and exit status with what is expected. The usual path is to queue a mail, start the
// peer for its port, write a configuration with that port, run the tool, then read the stored
// reason back through its status command. The fixture exports a five second limit that the tool
// inherits, and the expected texts repeat it as "5 s", so the two must change together. TearDown
// removes the variable again, so later tests in the process do not inherit it.
class FailureReasonTest : public DeliveryTest {
protected:
    void SetUp() override
    {
        DeliveryTest::SetUp();
        // Long enough that no answering peer is ever cut short on a loaded machine.
        setenv("SENDWICK_SMTP_LONGEST_WAIT", "5", 1);
    }
    void TearDown() override
    {
        unsetenv("SENDWICK_SMTP_LONGEST_WAIT");
        DeliveryTest::TearDown();
    }
};

TEST_F(FailureReasonTest, EachStallOrCloseIsRecordedByTheStageItHappenedAt)
{
    struct Row {
        const char* script;
        const char* state;
        const char* reason;
        bool raw = false;  // a plain-text peer, without TLS
        // Handed to SendScoreMail. The cut and hold rows raise it to 24 << 20 = 25165824, while
        // 2000 does for failures that do not depend on filling buffers.
        std::uint64_t size = 2000;
    };
    // The rows follow the order of an SMTP session. Everything up to a break within the data is
    // deferred, because the server cannot have the whole mail; only the last two, which fail after
    // its end was sent, are uncertain.
    const Row rows[] = {
        {"silent", "deferred", "no greeting from 127.0.0.1 within 5 s"},
        {"tarpit", "deferred", "the greeting from 127.0.0.1 began but did not end within 5 s"},
        {"tlsstall", "deferred", "the TLS handshake with 127.0.0.1 stalled: not done within 5 s"},
        {"close:ehlo", "deferred", "the server closed the connection after EHLO"},
        {"close:auth", "deferred", "the server closed the connection after AUTH"},
        {"close:mail", "deferred", "the server closed the connection after MAIL FROM"},
        {"close:rcpt", "deferred", "the server closed the connection after RCPT TO"},
        {"close:data", "deferred", "the server closed the connection after DATA"},
        {"stalldata", "deferred", "no reply to DATA within 5 s"},
        // More than the socket buffers hold, so the cut comes before the end goes out.
        {"cut:20000", "deferred", "the server closed the connection during the mail's data", true,
         std::uint64_t{24} << 20},
        {"hold:20000", "deferred", "the server took none of the mail's data for 5 s", true, std::uint64_t{24} << 20},
        {"drop", "uncertain", "the server closed the connection after the end of the mail (it may have arrived)"},
        {"stall", "uncertain", "no reply to the end of the mail within 5 s (it may have arrived)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.script);
        // The framework has already called SetUp once, so each row closes that world and opens a
        // new one. The new store makes the row's mail number 1 and the only one in the Outbox, as
        // the checks below expect; the framework's own TearDown ends the last row.
        TearDown();
        SetUp();
        ASSERT_EQ(SendScoreMail(row.size), S_OK);
        const int port = StartPeer(row.script, row.raw);
        // The raw peer speaks no TLS, so its configuration turns TLS off and gives no login; the
        // other rows use the usual settings.
        const auto config = row.raw
            ? WriteConfig("[delivery]\nmethod = smtp\nfrom = player@example.org\n[smtp]\nurl = smtp://127.0.0.1:" +
                          std::to_string(port) + "\ntls = none\n")
            : SmtpConfig(port);
        const ProgramRun run = Tool({"send", "--config", config.string()});
        // Uncertain and deferred mails end the run with the same status, so only the status table
        // tells them apart.
        EXPECT_EQ(run.exitCode, kTemporary) << run.out << run.err;
        EXPECT_THAT(run.out, HasSubstr(row.reason));
        const std::string line = StatusLine(Tool({"status"}).out, 1);
        // The spaces around the state match it as a whole word in the table.
        EXPECT_THAT(line, HasSubstr(std::string(" ") + row.state + " "));
        EXPECT_THAT(line, HasSubstr(row.reason)) << "the reason recorded in the store";
        // The reason has to read in plain words and seconds, without system error numbers or a
        // library's units.
        EXPECT_THAT(line, Not(HasSubstr("errno")));
        EXPECT_THAT(line, Not(HasSubstr("milliseconds")));
        // The mail stays in the Outbox after an uncertain result too.
        EXPECT_EQ(MessagesIn(kOutbox).size(), 1u);
    }
}

// A failure about the server (before any mail) is every due mail's.
TEST_F(FailureReasonTest, AStallBeforeAnyMailIsEveryMailsReason)
{
    ASSERT_EQ(SendScoreMail(100), S_OK);
    ASSERT_EQ(SendScoreMail(100), S_OK);
    const ProgramRun run = Tool({"send", "--config", SmtpConfig(StartPeer("silent")).string()});
    EXPECT_EQ(run.exitCode, kTemporary) << run.out << run.err;
    // One connection serves as the answer for both mails; trying again for the second would cost
    // another five seconds of waiting.
    EXPECT_EQ(Events("new connection").size(), 1u);
    const std::string status = Tool({"status"}).out;
    // The store is new for this test, so the two mails have the numbers 1 and 2.
    for (const int mail : {1, 2}) {
        const std::string line = StatusLine(status, mail);
        ASSERT_FALSE(line.empty()) << status;
        EXPECT_THAT(line, HasSubstr("deferred"));
        EXPECT_THAT(line, HasSubstr("no greeting from 127.0.0.1 within 5 s"));
    }
}

TEST_F(FailureReasonTest, NoServerListeningIsNamedWithoutNumbers)
{
    ASSERT_EQ(SendScoreMail(100), S_OK);
    // Started and stopped: nothing listens on its port now.
    const int port = StartPeer("ok");
    // Taking the port from a peer that really ran avoids guessing a number that another program
    // might be listening on.
    StopPeer();
    const ProgramRun run = Tool({"send", "--config", SmtpConfig(port).string()});
    EXPECT_EQ(run.exitCode, kTemporary) << run.out << run.err;
    EXPECT_THAT(StatusLine(Tool({"status"}).out, 1), HasSubstr("cannot connect to 127.0.0.1: Connection refused"));
}

// The connection kept for a next mail ends with QUIT when the run does; a
// server that never answers it costs QUIT's own limit, not libcurl's wait
// for the end of a mail (35 s here, which the shorter patience catches).
TEST_F(FailureReasonTest, AnUnansweredQuitAtTheEndCostsOnlyItsOwnLimit)
{
    ASSERT_EQ(SendScoreMail(100), S_OK);
    ASSERT_EQ(SendScoreMail(100), S_OK);
    std::size_t quits = 0;
    for (const char* command : {"check", "send"}) {
        SCOPED_TRACE(command);
        const ProgramRun run = Tool({command, "--config", SmtpConfig(StartPeer("quitsilent")).string()}, 30);
        EXPECT_EQ(run.exitCode, kSent) << run.out << run.err;
        EXPECT_EQ(Events("quit withheld").size(), ++quits) << "one connection, one QUIT";
        StopPeer();
    }
    EXPECT_TRUE(MessagesIn(kOutbox).empty());
    EXPECT_EQ(MessagesIn(kSentItems).size(), 2u);
}

// [smtp] url holds a scheme, a host and a port, nothing else.
TEST_F(FailureReasonTest, UrlWithMoreThanHostAndPortIsRefused)
{
    ASSERT_EQ(SendScoreMail(100), S_OK);
    const int port = StartPeer("ok");
    const std::string base = "smtp://127.0.0.1:" + std::to_string(port);
    struct Row {
        std::string url;
        const char* says;  // nullptr: accepted
    };
    // A lone slash counts as no path. When several parts are present only the first is reported,
    // so a URL with path, query and fragment says "holds a path". A login option such as
    // ;AUTH=PLAIN before the @ is refused like a user name.
    const Row rows[] = {
        {base, nullptr},
        {base + "/", nullptr},
        {base + "/some/path", "holds a path"},
        {base + "/some/path?q=1#frag", "holds a path"},
        {base + "?q=1", "holds a query"},
        {base + "#frag", "holds a fragment"},
        {"smtp://player@127.0.0.1:" + std::to_string(port), "holds a user or password"},
        {"smtp://:pw@127.0.0.1:" + std::to_string(port), "holds a user or password"},
        {"smtp://;AUTH=PLAIN@127.0.0.1:" + std::to_string(port), "holds a user or password"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        const auto config = WriteConfig(
            "[delivery]\nmethod = smtp\nfrom = player@example.org\n[smtp]\nurl = " + row.url +
            "\nuser = player@example.org\npassword-command = printf secret\nca-file = " + Certificate() + "\n");
        const ProgramRun run = Tool({"check", "--config", config.string()});
        // An accepted URL must pass the whole check, so the login and certificate settings above
        // have to be right as well.
        if (!row.says) {
            EXPECT_EQ(run.exitCode, kSent) << run.out << run.err;
            continue;
        }
        EXPECT_EQ(run.exitCode, kConfig) << run.out << run.err;
        // The whole of standard error is compared, so any extra output fails the row. The ending
        // depends on the complaint: one that mentions "user" points to the keys for a login, while
        // path, query and fragment get the sentence about host and port.
        EXPECT_EQ(run.err,
                  "sendwick-outbox: " + config.string() + ": [smtp] url: " + row.says +
                      (std::string(row.says).find("user") == std::string::npos
                           ? "; nothing may follow the host and port\n"
                           : "; use the keys user and password-command\n"));
    }
    // The peer ran through all the rows, so its log covers each check: the plain URL and the one
    // with a slash make two connections, and a refused URL must fail before any is opened.
    EXPECT_EQ(Events("new connection").size(), 2u) << "only the accepted URLs connected";
}

}  // namespace
}  // namespace messaging::testing
