// Held mail told on the desktop: a private session bus (dbus-daemon with a
// configuration of our own, so nothing is activated) and a stand-in
// notification service (notification_service.py) that records every Notify
// call; the tool finds the bus through DBUS_SESSION_BUS_ADDRESS.
#include "tools/outbox/tests/delivery_fixture.h"

#include "platform/messaging/mapi/mapi.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <sstream>

namespace messaging::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kNotShown = "held mail not shown on the desktop";

std::size_t CountOf(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

class HeldNoticeTest : public DeliveryTest {
protected:
    void TearDown() override
    {
        service_.Stop();
        DeliveryTest::TearDown();
    }

    // The stand-in service; what it is sent goes to `record`.
    void StartService(const std::filesystem::path& record, bool hang = false)
    {
        std::vector<std::string> args = {"/usr/bin/python3", NOTIFICATION_SERVICE, record.string()};
        if (hang)
            args.push_back("--hang");
        ASSERT_EQ(service_.Start(args), "ready");
    }

    std::vector<std::string> Notices(const std::filesystem::path& record) const
    {
        std::vector<std::string> lines;
        std::istringstream text(std::filesystem::exists(record) ? ReadText(record) : "");
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        return lines;
    }

    std::filesystem::path SendConfig(const std::string& script) { return SmtpConfig(StartPeer(script)); }

    Daemon service_;
};

// A mail refused for good, and one whose five days run out, are each told
// once: not again by later runs, nor when a retry holds the mail again.
TEST_F(HeldNoticeTest, HeldOrExpiredMailIsToldExactlyOnceAcrossRuns)
{
    struct Row {
        const char* script;
        bool expired;  // the mail's record says it has been failing for six days
        const char* why;
    };
    const Row rows[] = {
        {"554", false, "is held in the Outbox: 554 5.5.4 refused for good at end"},
        {"451", true, "is held in the Outbox: expired after failing for 5 days (last: 451 4.5.1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.script);
        TearDown();
        SetUp();
        ASSERT_EQ(SendScoreMail(100), S_OK);
        const std::int64_t id = MessagesIn(kOutbox).at(0).id;
        if (row.expired) {
            const std::int64_t sixDaysAgo = static_cast<std::int64_t>(std::time(nullptr)) - 6 * 24 * 60 * 60;
            Sql("INSERT INTO deliveries(message, state, attempts, first_failure, next_attempt, last_reply) VALUES(" +
                std::to_string(id) + ", 2, 9, " + std::to_string(sixDaysAgo) + ", 0, '451 earlier');");
        }
        ASSERT_NO_FATAL_FAILURE(StartBus());
        const auto record = root() / "notices.jsonl";
        ASSERT_NO_FATAL_FAILURE(StartService(record));
        const auto config = SendConfig(row.script);

        for (const std::vector<std::string>& options :
             std::vector<std::vector<std::string>>{{}, {}, {"--retry-held"}, {"--due"}}) {
            std::vector<std::string> args = {"send", "--config", config.string()};
            args.insert(args.end(), options.begin(), options.end());
            const ProgramRun run = Tool(args);
            EXPECT_EQ(run.exitCode, kHeld) << run.out << run.err;
            EXPECT_THAT(run.err, Not(HasSubstr(kNotShown)));
        }
        const auto notices = Notices(record);
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_THAT(notices[0], HasSubstr("\"app\": \"Sendwick\""));
        EXPECT_THAT(notices[0], HasSubstr("\"summary\": \"A score mail was not sent\""));
        EXPECT_THAT(notices[0],
                    HasSubstr("\"body\": \"Mail " + std::to_string(id) + " to scores@korvane-zarq.example " + row.why));
        EXPECT_THAT(notices[0], HasSubstr("\\nTo try it again: sendwick-outbox send --retry-held\""));
        EXPECT_EQ(MessagesIn(kOutbox).size(), 1u);
    }
}

// No bus, a bus without the service, and a service that never answers:
// each run goes on, ends as it would have, says so once on standard error
// and leaves the mails untold, so the first run that reaches a working
// service tells each of them once.
TEST_F(HeldNoticeTest, WithoutAServiceTheRunGoesOnAndAWorkingOneIsToldLater)
{
    ASSERT_EQ(SendScoreMail(100), S_OK);
    ASSERT_EQ(SendScoreMail(100), S_OK);
    const auto config = SendConfig("554");

    const ProgramRun noBus = Tool({"send", "--config", config.string()});
    EXPECT_EQ(noBus.exitCode, kHeld) << noBus.err;
    EXPECT_EQ(CountOf(noBus.err, kNotShown), 1u) << noBus.err;
    EXPECT_EQ(CountOf(noBus.out, "held: 554"), 2u) << noBus.out;

    ASSERT_NO_FATAL_FAILURE(StartBus());
    const ProgramRun noService = Tool({"send", "--config", config.string()});
    EXPECT_EQ(noService.exitCode, kHeld);
    EXPECT_EQ(CountOf(noService.err, kNotShown), 1u) << noService.err;

    const auto hanging = root() / "hanging.jsonl";
    ASSERT_NO_FATAL_FAILURE(StartService(hanging, true));
    const ProgramRun unanswered = Tool({"send", "--config", config.string()}, 60);
    EXPECT_EQ(unanswered.exitCode, kHeld);
    EXPECT_EQ(CountOf(unanswered.err, kNotShown), 1u) << unanswered.err;
    EXPECT_EQ(Notices(hanging).size(), 1u) << "the first unanswered call ends the telling";

    service_.Stop();
    const auto record = root() / "notices.jsonl";
    ASSERT_NO_FATAL_FAILURE(StartService(record));
    for (int run = 0; run < 2; ++run) {
        const ProgramRun told = Tool({"send", "--config", config.string()});
        EXPECT_EQ(told.exitCode, kHeld);
        EXPECT_EQ(told.err, "");
    }
    const auto notices = Notices(record);
    ASSERT_EQ(notices.size(), 2u);
    const auto mails = MessagesIn(kOutbox);
    ASSERT_EQ(mails.size(), 2u);
    for (std::size_t i = 0; i < mails.size(); ++i)
        EXPECT_THAT(notices[i], HasSubstr("\"body\": \"Mail " + std::to_string(mails[i].id) + " to "));
    EXPECT_EQ(Received().size(), 2u) << "telling never sends a mail again";
}

// The timer's send with mail waiting and no configuration tells the
// desktop once how many mails wait and how to set delivery up; without a
// bus it says so on standard error and tells a later run; a configuration
// that appears ends the silence, so a later absence is told again.
TEST_F(HeldNoticeTest, MailWaitingWithoutAConfigurationIsToldOnceUntilOneAppears)
{
    ::setenv("XDG_STATE_HOME", (root() / "state").c_str(), 1);
    const auto missing = root() / "missing.conf";
    const std::vector<std::string> due = {"send", "--due", "--config", missing.string()};
    const ProgramRun empty = Tool(due);
    EXPECT_EQ(empty.exitCode, kConfig);
    EXPECT_THAT(empty.err, Not(HasSubstr("not set up")));
    ASSERT_EQ(SendScoreMail(100), S_OK);
    ASSERT_EQ(SendScoreMail(100), S_OK);

    const ProgramRun noBus = Tool(due);
    EXPECT_EQ(noBus.exitCode, kConfig);
    EXPECT_THAT(noBus.err,
                HasSubstr("not shown on the desktop that delivery is not set up: cannot reach the session bus"));

    ASSERT_NO_FATAL_FAILURE(StartBus());
    const auto record = root() / "notices.jsonl";
    ASSERT_NO_FATAL_FAILURE(StartService(record));
    for (int run = 0; run < 2; ++run)
        EXPECT_EQ(Tool(due).exitCode, kConfig);
    EXPECT_EQ(Tool({"send", "--config", missing.string()}).exitCode, kConfig);
    auto notices = Notices(record);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_THAT(notices[0], HasSubstr("\"summary\": \"Score mail is not sent\""));
    EXPECT_THAT(notices[0],
                HasSubstr("2 score mails wait in the Outbox, but sending is not set up yet.\\n"
                          "To set it up: sendwick-outbox setup YOUR-ADDRESS"));

    const auto config = SendConfig("ok");
    EXPECT_EQ(Tool({"send", "--due", "--config", config.string()}).exitCode, kSent);
    ASSERT_EQ(SendScoreMail(100), S_OK);
    EXPECT_EQ(Tool(due).exitCode, kConfig);
    notices = Notices(record);
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_THAT(notices[1], HasSubstr("One score mail waits in the Outbox"));
}

}  // namespace
}  // namespace messaging::testing
