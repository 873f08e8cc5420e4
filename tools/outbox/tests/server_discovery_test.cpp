// Reading what DNS and autoconfig files say, in-process: the order RFC 2782
// gives service records, and which SMTP server of a clientConfig file is
// taken or refused.
#include "tools/outbox/delivery/server_discovery.h"

#include <gtest/gtest.h>

namespace {

// Reduces records to their target names in the same order, so one comparison checks a whole
// ordering and a failure prints readable names.
std::vector<std::string> Targets(const std::vector<SrvRecord>& records)
{
    std::vector<std::string> names;
    for (const SrvRecord& record : records)
        names.push_back(record.target);
    return names;
}

TEST(ServerDiscovery, ServiceRecordsGoByPriorityThenWeight)
{
    // These two stand in for the random draw and pin it to its ends, which makes the weighted
    // order repeatable. The upper end is n itself, not n - 1.
    const auto lowest = [](std::uint32_t) { return 0u; };
    const auto highest = [](std::uint32_t n) { return n; };
    // Deliberately unsorted: priority 20 comes before 10, and within priority 10 the zero weight
    // is listed last.
    const std::vector<SrvRecord> records = {
        {20, 0, 587, "c."}, {10, 1, 587, "a1."}, {10, 9, 587, "a9."}, {10, 0, 587, "a0."}, {30, 5, 587, "d."}};
    // Weight 0 comes first in its priority and is drawn only by a 0.
    EXPECT_EQ(Targets(OrderSrvRecords(records, lowest)), (std::vector<std::string>{"a0.", "a1.", "a9.", "c.", "d."}));
    // Priority 10 has running weights a0 = 0, a1 = 1, a9 = 10. A draw of 10 reaches only a9; among
    // the rest, a draw of 1 passes a0 and takes a1, leaving a0 last.
    EXPECT_EQ(Targets(OrderSrvRecords(records, highest)), (std::vector<std::string>{"a9.", "a1.", "a0.", "c.", "d."}));
    // In RFC 2782 a lone "." target means the domain does not offer the service, so no record may
    // come out. The empty target must give the same result.
    EXPECT_TRUE(OrderSrvRecords({{0, 0, 0, "."}}, lowest).empty());
    EXPECT_TRUE(OrderSrvRecords({{0, 0, 0, ""}}, lowest).empty());
}

std::string Config(const std::string& servers)
{
    return "<?xml version=\"1.0\"?><clientConfig version=\"1.1\"><emailProvider id=\"x\">" + servers +
        "</emailProvider></clientConfig>";
}

// Values are pasted in unescaped, so a row can pass a character reference such as &#10; and have
// the XML parser turn it into a real line break. `auth` is a whole element, not just its text.
std::string Smtp(const std::string& host, const std::string& port, const std::string& socket, const std::string& user,
                 const std::string& auth, const std::string& type = "smtp")
{
    return "<outgoingServer type=\"" + type + "\"><hostname>" + host + "</hostname><port>" + port +
        "</port><socketType>" + socket + "</socketType><username>" + user + "</username>" + auth + "</outgoingServer>";
}

TEST(ServerDiscovery, ClientConfigGivesItsFirstSmtpServerWithTls)
{
    const std::string password = "<authentication>password-cleartext</authentication>";
    // An accepted row must set `user` and a refused one must set `why`, because the loop hands
    // those pointers to string operations that cannot take null.
    struct Row {
        const char* name;
        std::string xml;
        const char* url;  // nullptr: refused, with `why` in the reason
        const char* user;
        const char* why;
    };
    const Row rows[] = {
        {"ssl", Config(Smtp("SMTP.Example.org", "465", "SSL", "%EMAILADDRESS%", password)),
         "smtps://smtp.example.org:465", "ana@example.org", nullptr},
        {"starttls, local part",
         Config(Smtp("smtp.example.org", " 587 ", "STARTTLS", "%EMAILLOCALPART%",
                     "<authentication>OAuth2</authentication>")),
         "smtp://smtp.example.org:587", "ana", nullptr},
        {"plain first, TLS second",
         Config(Smtp("a.example.org", "25", "plain", "x", password) +
                Smtp("b.example.org", "465", "SSL", "x", password)),
         "smtps://b.example.org:465", "x", nullptr},
        {"only plain", Config(Smtp("a.example.org", "25", "plain", "x", password)), nullptr, nullptr,
         "socketType plain"},
        {"not smtp", Config(Smtp("a.example.org", "465", "SSL", "x", password, "exchange")), nullptr, nullptr,
         "no SMTP server"},
        {"host with a space", Config(Smtp("a example", "465", "SSL", "x", password)), nullptr, nullptr, "hostname"},
        {"port out of range", Config(Smtp("a.example.org", "70000", "SSL", "x", password)), nullptr, nullptr, "port"},
        {"login with a line break", Config(Smtp("a.example.org", "465", "SSL", "a&#10;b", password)), nullptr, nullptr,
         "username"},
        {"unknown login kind",
         Config(Smtp("a.example.org", "465", "SSL", "x", "<authentication>NTLM</authentication>")), nullptr, nullptr,
         "login"},
        {"not XML", "<clientConfig><emailProvider>", nullptr, nullptr, "not a clientConfig file"},
        {"another root", "<html><body/></html>", nullptr, nullptr, "not a clientConfig file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto server = ReadClientConfig(row.xml, "ana@example.org");
        if (!row.url) {
            // ASSERT rather than EXPECT, since error() is read next and needs a failed result. It
            // leaves the whole test, so later rows do not run.
            ASSERT_FALSE(server);
            EXPECT_NE(server.error().message.find(row.why), std::string::npos) << server.error().message;
            continue;
        }
        ASSERT_TRUE(server) << server.error().message;
        EXPECT_EQ(server->Url(), row.url);
        // A missing user is compared as an empty string, so this check cannot tell the two apart.
        EXPECT_EQ(server->user.value_or(""), row.user);
    }
}

TEST(ServerDiscovery, DomainsAndHostNames)
{
    EXPECT_TRUE(IsInDomain("smtp.Example.org", "example.org"));
    EXPECT_TRUE(IsInDomain("example.org", "example.org"));
    // A bare suffix match would accept this name; the match has to begin at a label boundary.
    EXPECT_FALSE(IsInDomain("badexample.org", "example.org"));
    EXPECT_FALSE(IsInDomain("example.org.evil.test", "example.org"));
    EXPECT_EQ(DomainOf("a@B.Example"), "b.example");
    EXPECT_TRUE(IsHostName("mail-1.example.org"));
    // Covers empty labels at either end and in the middle, a leading hyphen, and characters
    // outside host names, including a control character.
    for (const char* bad : {"", ".a", "a.", "a..b", "-a", "a b", "a/b", "a\x1b"})
        EXPECT_FALSE(IsHostName(bad)) << bad;
}

}  // namespace
