// Token login (XOAUTH2 and OAUTHBEARER) against the aiosmtpd peer, over
// STARTTLS and implicit TLS: the exact SASL string the server receives, a
// token never sent before TLS, a refused token holding the mail, and the
// settings a token login needs.
#include "tools/outbox/tests/delivery_fixture.h"

#include "platform/messaging/mapi/mapi.h"

#include <gmock/gmock.h>

#include <algorithm>

namespace messaging::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kToken = "ya29.token-from-the-provider";

class TokenLoginTest : public DeliveryTest {
protected:
    std::filesystem::path TokenConfig(int port, const std::string& auth, bool implicitTls,
                                      const std::string& tokenCommand = std::string("printf '") + kToken + "\\n'")
    {
        return WriteConfig("[delivery]\nmethod = smtp\nfrom = Player <player@example.org>\n\n[smtp]\nurl = " +
                           std::string(implicitTls ? "smtps" : "smtp") + "://127.0.0.1:" + std::to_string(port) +
                           "\nuser = player@example.org\nauth = " + auth + "\ntoken-command = " + tokenCommand +
                           "\nca-file = " + Certificate() + "\n");
    }

    int StartTokenPeer(const std::string& script, bool implicitTls,
                       const std::string& offer = "LOGIN,PLAIN,XOAUTH2,OAUTHBEARER")
    {
        std::vector<std::string> options = {"--token", kToken, "--offer", offer};
        if (implicitTls)
            options.push_back("--implicit-tls");
        return StartPeer(script, false, options);
    }

    // What the peer logged of each token login it was sent.
    std::vector<std::string> SaslStrings() const { return Events("sasl "); }
};

std::string ExpectedSasl(const std::string& mechanism, int port)
{
    // Python's repr of the bytes the client sent.
    if (mechanism == "XOAUTH2")
        return "sasl XOAUTH2 b'user=player@example.org\\x01auth=Bearer " + std::string(kToken) + "\\x01\\x01'";
    return "sasl OAUTHBEARER b'n,a=player@example.org,\\x01host=127.0.0.1\\x01port=" + std::to_string(port) +
        "\\x01auth=Bearer " + kToken + "\\x01\\x01'";
}

// Each mechanism over each kind of TLS: check names the mechanism the server
// took, then a mail goes over the same login; the server saw exactly the
// SASL string of the standard, and only ever inside TLS.
TEST_F(TokenLoginTest, EachMechanismLogsInOverEachKindOfTls)
{
    struct Row {
        const char* auth;
        const char* mechanism;
        bool implicitTls;
    };
    const Row rows[] = {
        {"xoauth2", "XOAUTH2", false},
        {"xoauth2", "XOAUTH2", true},
        {"oauthbearer", "OAUTHBEARER", false},
        {"oauthbearer", "OAUTHBEARER", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.auth) + (row.implicitTls ? " smtps" : " starttls"));
        TearDown();
        SetUp();
        ASSERT_EQ(SendScoreMail(3000), S_OK);
        const int port = StartTokenPeer("ok", row.implicitTls);
        const auto config = TokenConfig(port, row.auth, row.implicitTls);

        const ProgramRun check = Tool({"check", "--config", config.string()});
        EXPECT_EQ(check.exitCode, kSent) << check.err;
        EXPECT_THAT(check.out, StartsWith(std::string("ok: logged in with ") + row.mechanism + "; "));
        EXPECT_TRUE(Received().empty());

        const ProgramRun send = Tool({"send", "--config", config.string()});
        EXPECT_EQ(send.exitCode, kSent) << send.out << send.err;
        EXPECT_EQ(Received().size(), 1u);
        EXPECT_EQ(MessagesIn(kSentItems).size(), 1u);

        const auto sasl = SaslStrings();
        ASSERT_EQ(sasl.size(), 2u);
        for (const std::string& line : sasl)
            EXPECT_EQ(line, ExpectedSasl(row.mechanism, port));
        EXPECT_EQ(Events(std::string("auth over tls True ") + row.mechanism).size(), 2u);
        EXPECT_TRUE(Events("auth over tls False").empty());
        EXPECT_TRUE(Events("login accepted").empty()) << "no password login was tried";
        EXPECT_THAT(send.out + send.err, Not(HasSubstr(kToken)));
        EXPECT_THAT(check.out + check.err, Not(HasSubstr(kToken)));
    }
}

// A server that refuses the token (334 with an error, then 535) holds every
// due mail with its reply and says the token was refused; one that offers
// no TLS never sees the token; one that does not offer the mechanism gets
// nothing else instead.
TEST_F(TokenLoginTest, RefusedOrUnsafeLoginHoldsTheMailAndSendsNoToken)
{
    const std::string all = "LOGIN,PLAIN,XOAUTH2,OAUTHBEARER";
    const std::string refusal = "{\"status\": \"invalid_token\", \"schemes\": \"bearer\"}";
    struct Row {
        const char* auth;
        const char* script;
        std::string offer;
        int exit;
        std::string says;  // in the held mail's reply and on stderr of check
        std::size_t saslSent;  // token logins the peer received
    };
    const Row rows[] = {
        // XOAUTH2 ends at the error challenge; OAUTHBEARER answers it and gets the 535.
        {"xoauth2", "535", all, kHeld, "the token was refused: 334 " + refusal + " (answer to AUTH)", 1},
        {"oauthbearer", "535", all, kHeld,
         "the token was refused: 535 5.7.8 Authentication credentials invalid (answer to AUTH)", 1},
        {"xoauth2", "auth:454", all, kTemporary, "454 4.5.4", 0},
        {"oauthbearer", "notls", all, kHeld, "offers no TLS", 0},
        {"xoauth2", "ok", "LOGIN,PLAIN,OAUTHBEARER", kHeld, "offers no login", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.auth) + " " + row.script + " " + row.offer);
        TearDown();
        SetUp();
        ASSERT_EQ(SendScoreMail(100), S_OK);
        ASSERT_EQ(SendScoreMail(100), S_OK);
        const auto config = TokenConfig(StartTokenPeer(row.script, false, row.offer), row.auth, false);

        const ProgramRun send = Tool({"send", "--config", config.string()});
        EXPECT_EQ(send.exitCode, row.exit) << send.out << send.err;
        EXPECT_EQ(std::count(send.out.begin(), send.out.end(), '\n'), 2) << send.out;
        EXPECT_THAT(send.out, HasSubstr(row.says));
        const ProgramRun check = Tool({"check", "--config", config.string()});
        EXPECT_EQ(check.exitCode, row.exit);
        EXPECT_THAT(check.err, HasSubstr(row.says));

        EXPECT_TRUE(Received().empty());
        EXPECT_EQ(MessagesIn(kOutbox).size(), 2u);
        EXPECT_EQ(SaslStrings().size(), 2 * row.saslSent) << "one connection for send and one for check";
        EXPECT_TRUE(Events("auth over tls False").empty());
        EXPECT_TRUE(Events("login accepted").empty()) << "the token never goes as a password";
        EXPECT_THAT(send.out + send.err + check.out + check.err, Not(HasSubstr(kToken)));
    }
}

// The token command is bounded and checked like the password command; its
// failure is named by its own key and nothing reaches the server.
TEST_F(TokenLoginTest, TokenCommandFailureSendsNothingAndSaysWhy)
{
    ASSERT_EQ(SendScoreMail(10), S_OK);
    const int port = StartTokenPeer("ok", false);
    struct Row {
        const char* command;
        const char* says;
    };
    const Row rows[] = {
        {"false", "token-command exited 1"},
        {"printf '\\n'", "token-command printed no token"},
        {"/nonexistent/token-helper", "token-command"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        const ProgramRun run =
            Tool({"send", "--config", TokenConfig(port, "oauthbearer", false, row.command).string()}, 60);
        EXPECT_EQ(run.exitCode, kTemporary) << run.out << run.err;
        EXPECT_THAT(run.err, HasSubstr(row.says));
    }
    EXPECT_TRUE(Events("new connection").empty());
    EXPECT_EQ(MessagesIn(kOutbox).size(), 1u);
}

TEST_F(TokenLoginTest, TokenSettingsThatCannotWorkAreRefused)
{
    const std::string head = "[delivery]\nmethod = smtp\nfrom = player@example.org\n[smtp]\nurl = smtp://127.0.0.1\n";
    struct Row {
        std::string text;
        const char* says;
    };
    const Row rows[] = {
        {head + "user = a\nauth = kerberos\n", "[smtp] auth: must be password, xoauth2 or oauthbearer"},
        {head + "user = a\nauth = xoauth2\n", "[smtp] token-command: missing"},
        {head + "auth = xoauth2\ntoken-command = true\n", "[smtp] token-command: given without user"},
        {head + "user = a\nauth = xoauth2\ntoken-command = true\npassword-command = true\n",
         "[smtp] password-command: not used"},
        {head + "user = a\ntoken-command = true\n", "[smtp] token-command: needs auth = xoauth2 or oauthbearer"},
        {head + "tls = none\nuser = a\nauth = oauthbearer\ntoken-command = true\n",
         "[smtp] user: a login is never sent without TLS"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const auto config = WriteConfig(row.text);
        const ProgramRun run = Tool({"check", "--config", config.string()});
        EXPECT_EQ(run.exitCode, kConfig);
        EXPECT_THAT(run.err, StartsWith("sendwick-outbox: " + config.string() + ": " + row.says));
    }
}

}  // namespace
}  // namespace messaging::testing
