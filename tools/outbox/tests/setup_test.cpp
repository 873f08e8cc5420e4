// `setup` against a small real Internet of its own, started by the test
// inside private mount and network namespaces: dnsmasq as the resolver
// (/etc/resolv.conf bind-mounted to name it), lighttpd serving autoconfig
// files over HTTPS with a certificate authority made for the run, the SMTP
// peer of the delivery tests with TLS from the start and with STARTTLS,
// and gnome-keyring-daemon on a private session bus. The namespaces need
// root (CI runs as root); without them every test skips, saying why.
#include "tools/outbox/tests/delivery_fixture.h"

#include "platform/messaging/mapi/mapi.h"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>

// The environment of this process, handed to posix_spawn in Background::Start so the keyring
// daemon sees the XDG variables set just before it starts.
extern char** environ;

namespace messaging::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Why the tests cannot run here, or "" once the namespaces are ours.
std::string g_noNamespaces = "not started";

// Tries each step in turn and leaves its outcome in g_noNamespaces instead of failing, so the run
// goes on and SetupTest::SetUp turns a non-empty reason into a skip. Processes started later
// inherit both namespaces, which is how the servers and the tool share one loopback and one
// resolv.conf.
void EnterNamespaces()
{
    if (::geteuid() != 0) {
        g_noNamespaces = "needs root for private network and mount namespaces (unshare -mn)";
        return;
    }
    // A new mount namespace can still share mount events with the one it was copied from. Marking
    // the whole tree private keeps the later bind mount over /etc/resolv.conf from showing up on
    // the host.
    if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        g_noNamespaces = std::string("unshare -mn failed: ") + std::strerror(errno);
        return;
    }
    // The new namespace's loopback starts down.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    // The flags are read first and IFF_UP is added to them, so the interface keeps its other
    // flags. The comma expression changes them between the two ioctl calls, and && stops at the
    // first failure, including a socket that could not be opened.
    const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
        (request.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    if (fd >= 0)
        ::close(fd);
    g_noNamespaces = up ? "" : "cannot bring up the loopback";
}

// Read in two places: Certificates() puts each name into the server certificate and StartDns()
// gives each an address record. A new host in a test has to be added here, or it neither resolves
// nor matches the certificate.
const char* const kNames[] = {"mail.srv.test",   "autoconfig.ac.test",    "mail.ac.test",    "mail.both.test",
                              "smtp.both.test",  "autoconfig.both.test",  "mail.dot.test",   "autoconfig.plain.test",
                              "mail.plain.test", "autoconfig.nossl.test", "mail.nossl.test", "mail.elsewhere.test"};

// A certificate authority and one server certificate for every name above.
std::filesystem::path Certificates()
{
    // The lambda runs once per process, so the keys are made for the first test and reused by the
    // rest. A failure is kept as well: the empty path makes the assertion in SetUp fail for each
    // later test.
    static const std::filesystem::path dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "sendwick-ca-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            return std::filesystem::path();
        const std::filesystem::path made = pattern;
        // Builds the comma-separated list openssl expects, beginning
        // DNS:mail.srv.test,DNS:autoconfig.ac.test. The empty check leaves out the comma before
        // the first entry.
        std::string names;
        for (const char* name : kNames)
            names += std::string(names.empty() ? "" : ",") + "DNS:" + name;
        std::ofstream(made / "ext") << "subjectAltName=" << names << "\n";
        const std::string in = "cd '" + made.string() + "' && ";
        // Three steps joined by &&, each needing the files of the one before: a self-signed
        // authority, a server key with its signing request, then the certificate signed by that
        // authority. The ext file is what adds the alternative names; the request itself names
        // only mail.srv.test.
        const std::string command = in +
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=Sendwick-Test-CA -keyout ca.key -out ca.pem "
            "&& " +
            "openssl req -newkey rsa:2048 -nodes -subj /CN=mail.srv.test -keyout key.pem -out leaf.csr && " +
            "openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext -out "
            "cert.pem";
        return std::system((command + " 2>/dev/null").c_str()) == 0 ? made : std::filesystem::path();
    }();
    return dir;
}

// A process with its standard input from a file, stopped with the test.
class Background {
public:
    ~Background() { Stop(); }
    // Returns once the process is spawned, not once it is ready, so a caller that needs the
    // service must wait for it. args[0] must be a full path, because posix_spawn does not search
    // PATH. The argv pointers borrow the strings in args, which outlive the call.
    bool Start(const std::vector<std::string>& args, const std::filesystem::path& input)
    {
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const bool started = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        // After a failed spawn the value of pid_ is unspecified, so it is put back to -1 to keep
        // Stop() from signalling some unrelated process.
        if (!started)
            pid_ = -1;
        return started;
    }
    // Kills and then reaps, so the process is gone when this returns. Resetting pid_ makes a
    // repeated call do nothing, as happens when a test stops the keyring itself and TearDown and
    // the destructor follow.
    void Stop()
    {
        // The guard matters: kill with -1 would signal every process this user may signal, and
        // these tests run as root.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

std::string Replaced(std::string text, const std::map<std::string, std::string>& values)
{
    for (const auto& [key, value] : values)
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
            text.replace(at, key.size(), value);
    return text;
}

// The incoming IMAP server comes first, so a reader that took the first server it met would end up
// with the wrong one. The port may be a placeholder such as {TLS}, which StartWeb fills in when it
// writes the file; %EMAILADDRESS% is served as it stands, for setup to expand.
std::string ClientConfig(const std::string& host, const std::string& port, const std::string& socket,
                         const std::string& user = "%EMAILADDRESS%")
{
    return "<?xml version=\"1.0\"?>\n<clientConfig version=\"1.1\"><emailProvider id=\"example\">"
           "<incomingServer type=\"imap\"><hostname>imap.example</hostname><port>993</port><socketType>SSL</socketType>"
           "</incomingServer><outgoingServer type=\"smtp\"><hostname>" +
        host + "</hostname><port>" + port + "</port><socketType>" + socket + "</socketType><username>" + user +
        "</username><authentication>password-cleartext</authentication></outgoingServer></emailProvider></"
        "clientConfig>\n";
}

class SetupTest : public DeliveryTest {
protected:
    // The skip comes before anything is created. After that the order counts: the certificates and
    // the resolver file are in place before a test starts its servers, and the session bus runs
    // before the keyring daemon that must claim a name on it.
    void SetUp() override
    {
        if (!g_noNamespaces.empty())
            GTEST_SKIP() << g_noNamespaces;
        DeliveryTest::SetUp();
        ASSERT_FALSE(Certificates().empty()) << "openssl could not make the test authority";
        std::ofstream(root() / "resolv.conf") << "nameserver 127.0.0.1\n";
        ASSERT_EQ(::mount((root() / "resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0)
            << std::strerror(errno);
        // Set only after the mount succeeded. A failed assertion above leaves SetUp early, yet
        // TearDown still runs and must not unmount a file that was never mounted over.
        mounted_ = true;
        ::setenv("XDG_STATE_HOME", (root() / "state").c_str(), 1);
        StartBus();
        StartKeyring();
    }

    void TearDown() override
    {
        keyring_.Stop();
        dns_.Stop();
        web_.Stop();
        tlsPeer_.Stop();
        if (mounted_)
            ::umount("/etc/resolv.conf");
        // GoogleTest calls TearDown for a skipped test too. In that case the base SetUp never ran,
        // so its counterpart is left out.
        if (g_noNamespaces.empty())
            DeliveryTest::TearDown();
    }

    // The keyring's login collection, made and unlocked with a password of
    // its own, as a desktop session does at log-in.
    void StartKeyring()
    {
        std::filesystem::create_directories(root() / "runtime");
        // The XDG base directory specification asks for a runtime directory that only its owner
        // can access.
        std::filesystem::permissions(root() / "runtime", std::filesystem::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", (root() / "runtime").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root() / "data").c_str(), 1);
        std::ofstream(root() / "keyring-password") << "keyring-password";
        // The daemon takes the unlock password from its standard input, which is why Background
        // redirects that from a file. With --foreground it stays the very process that was
        // spawned, so Stop() reaches the daemon itself.
        ASSERT_TRUE(
            keyring_.Start({"/usr/bin/gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                           root() / "keyring-password"));
        // Start() returns before the daemon has claimed its bus name. This blocks until the name
        // appears, for at most 30 seconds; without it an early setup could find no Secret Service.
        const ProgramRun wait =
            RunProgram({"/usr/bin/gdbus", "wait", "--session", "--timeout", "30", "org.freedesktop.secrets"});
        ASSERT_EQ(wait.exitCode, 0) << wait.err;
    }

    // The peers for one run, logging in `user`: one with TLS from the start,
    // one with STARTTLS; the names in `values` ({TLS}, {STARTTLS}) are their ports.
    void StartPeers(const std::string& user)
    {
        // Both peers share these options, so the same certificate, user and password hold on
        // either port and only the kind of TLS differs.
        const std::vector<std::string> common = {"/usr/bin/python3",
                                                 SMTP_PEER,
                                                 "--out",
                                                 peerDir_.string(),
                                                 "--cert",
                                                 (Certificates() / "cert.pem").string(),
                                                 "--key",
                                                 (Certificates() / "key.pem").string(),
                                                 "--password",
                                                 "secret",
                                                 "--user",
                                                 user};
        auto tls = common;
        tls.push_back("--implicit-tls");
        // The ports are known only now. StartDns, StartWeb and the expected texts read them from
        // values_, so StartPeers must come first; otherwise the placeholders would stay in the
        // records as literal text.
        values_["{TLS}"] = tlsPeer_.Start(tls, false);
        values_["{STARTTLS}"] = startTlsPeer_.Start(common, false);
        ASSERT_FALSE(values_["{TLS}"].empty());
        ASSERT_FALSE(values_["{STARTTLS}"].empty());
    }

    // dnsmasq answering for .test only, from these records.
    void StartDns(const std::vector<std::string>& records)
    {
        // The machine's own dnsmasq configuration, hosts file and upstream servers are all shut
        // out, so answers depend on this command line alone. exec replaces the shell, which leaves
        // dnsmasq itself as the process to be stopped.
        std::string command =
            "exec /usr/sbin/dnsmasq --conf-file=/dev/null --no-daemon --no-resolv --no-hosts --no-poll "
            "--listen-address=127.0.0.1 --bind-interfaces --local=/test/ --user=root --pid-file=";
        for (const char* name : kNames)
            command += std::string(" --host-record=") + name + ",127.0.0.1";
        // Each record is single-quoted for the shell, so it must not contain a single quote
        // itself.
        for (const std::string& record : records)
            command += " '" + Replaced(record, values_) + "'";
        // The log goes to stderr and is merged into stdout, where the start message is looked for.
        // If dnsmasq cannot start, its own words appear in the failed assertion.
        ASSERT_THAT(dns_.Start({"/bin/sh", "-c", command + " 2>&1"}, false), HasSubstr("started"));
    }

    // lighttpd on port 443 (TLS) and 80 (plain), one folder per host name.
    void StartWeb(const std::map<std::string, std::string>& files, const std::string& more = "")
    {
        const auto www = root() / "www";
        for (const auto& [path, text] : files) {
            std::filesystem::create_directories((www / path).parent_path());
            std::ofstream(www / path) << Replaced(text, values_);
        }
        // With no files the loop creates nothing, but the configuration below still names this
        // folder as its document root.
        std::filesystem::create_directories(www);
        const auto config = root() / "lighttpd.conf";
        // The text in more lands inside the block for port 443, so a redirect given there applies
        // to HTTPS requests and leaves port 80 serving files.
        std::ofstream(config) << "server.modules = (\"mod_openssl\", \"mod_simple_vhost\", \"mod_redirect\")\n"
                              << "server.document-root = \"" << www.string() << "\"\nserver.bind = \"127.0.0.1\"\n"
                              << "server.port = 80\nsimple-vhost.server-root = \"" << www.string() << "/\"\n"
                              << "simple-vhost.document-root = \"/\"\n$SERVER[\"socket\"] == \"127.0.0.1:443\" {\n"
                              << "  ssl.engine = \"enable\"\n  ssl.pemfile = \""
                              << (Certificates() / "cert.pem").string() << "\"\n  ssl.privkey = \""
                              << (Certificates() / "key.pem").string() << "\"\n"
                              << more << "}\n";
        ASSERT_THAT(
            web_.Start({"/bin/sh", "-c", "exec /usr/sbin/lighttpd -D -f '" + config.string() + "' 2>&1"}, false),
            HasSubstr("server started"));
    }

    // The tool with `input` as its standard input.
    ProgramRun Setup(std::vector<std::string> args, const std::string& input)
    {
        const auto file = root() / "input.txt";
        std::ofstream(file) << input;
        // The shell only adds the redirection: $0 is the tool and $@ its arguments, passed on
        // without being parsed again. exec makes the exit code the tool's own. Empty input means
        // end of file at the first read.
        std::vector<std::string> command = {"/bin/sh", "-c", "exec \"$0\" \"$@\" < '" + file.string() + "'",
                                            OUTBOX_TOOL};
        command.insert(command.end(), args.begin(), args.end());
        return RunProgram(command);
    }

    // SetUp does not create the parent folder, which lets a test check that a refused setup left
    // nothing behind in it.
    std::filesystem::path ConfigFile() const { return root() / "config" / "sendwick.conf"; }
    std::string Ca() const { return (Certificates() / "ca.pem").string(); }

    std::map<std::string, std::string> values_;
    Daemon dns_;
    Daemon web_;
    Daemon tlsPeer_;
    Daemon startTlsPeer_;
    Background keyring_;
    bool mounted_ = false;
};

// One row of the table. The dns, web, said and url texts may hold {TLS} or {STARTTLS}, because the
// table is built before any peer has a port; the test body fills them in.
struct SetupCase {
    const char* name;
    const char* address;
    std::vector<std::string> dns;  // dnsmasq options
    std::map<std::string, std::string> web;  // files under the web root, HOST/PATH
    std::vector<std::string> options;  // more options for setup
    // Must not occur in the text expected in said, since the test also demands that the output
    // never shows the password.
    const char* password;
    int exit;
    const char* said;  // in what setup printed
    const char* url;  // the written url, or nullptr when nothing may be written
};

// GoogleTest finds this by argument-dependent lookup and uses it when it prints a parameter;
// otherwise it would dump the bytes of the struct.
void PrintTo(const SetupCase& c, std::ostream* out)
{
    *out << c.name;
}

// Rows that belong together differ in one thing, so a failure points to its cause: the two for
// outside.test differ in --yes, and the wrong password row has the same DNS record as SrvOnly. In
// the both.test row the sources name different hosts and ports, so the written url shows which one
// won. The dot.test record gives no target, which dnsmasq answers with a bare dot.
const SetupCase kCases[] = {
    {"SrvOnly",
     "player@srv.test",
     {"--srv-host=_submissions._tcp.srv.test,mail.srv.test,{TLS},0,0"},
     {},
     {},
     "secret",
     0,
     "from: DNS SRV _submissions._tcp.srv.test",
     "smtps://mail.srv.test:{TLS}"},
    {"AutoconfigOnly",
     "player@ac.test",
     {},
     {{"autoconfig.ac.test/mail/config-v1.1.xml", ClientConfig("mail.ac.test", "{STARTTLS}", "STARTTLS")}},
     {},
     "secret",
     0,
     "from: autoconfig https://autoconfig.ac.test/mail/config-v1.1.xml?emailaddress=player%40ac.test",
     "smtp://mail.ac.test:{STARTTLS}"},
    {"SrvWinsOverAutoconfig",
     "player@both.test",
     {"--srv-host=_submission._tcp.both.test,mail.both.test,{STARTTLS},0,0"},
     {{"autoconfig.both.test/mail/config-v1.1.xml", ClientConfig("smtp.both.test", "{TLS}", "SSL")}},
     {},
     "secret",
     0,
     "from: DNS SRV _submission._tcp.both.test",
     "smtp://mail.both.test:{STARTTLS}"},
    {"SrvTargetDotMeansNoService",
     "player@dot.test",
     {"--srv-host=_submissions._tcp.dot.test"},
     {},
     {},
     "secret",
     78,
     "DNS SRV _submissions._tcp.dot.test: target \".\", no service there",
     nullptr},
    {"AutoconfigOverPlainHttpIsRefused",
     "player@plain.test",
     {},
     {{"autoconfig.plain.test/mail/config-v1.1.xml", ClientConfig("mail.plain.test", "{TLS}", "SSL")}},
     {},
     "secret",
     78,
     "autoconfig https://autoconfig.plain.test/mail/config-v1.1.xml?emailaddress=player%40plain.test: Protocol "
     "\"http\" not "
     "supported",
     nullptr},
    {"SocketTypePlainIsRefused",
     "player@nossl.test",
     {},
     {{"autoconfig.nossl.test/mail/config-v1.1.xml", ClientConfig("mail.nossl.test", "{STARTTLS}", "plain")}},
     {},
     "secret",
     78,
     "socketType plain",
     nullptr},
    {"ServerOutsideTheDomainIsRefusedWithoutYes",
     "player@outside.test",
     {"--srv-host=_submissions._tcp.outside.test,mail.elsewhere.test,{TLS},0,0"},
     {},
     {},
     "secret",
     78,
     "the server mail.elsewhere.test is outside outside.test",
     nullptr},
    {"ServerOutsideTheDomainIsTakenWithYes",
     "player@outside.test",
     {"--srv-host=_submissions._tcp.outside.test,mail.elsewhere.test,{TLS},0,0"},
     {},
     {"--yes"},
     "secret",
     0,
     "the server mail.elsewhere.test is outside outside.test",
     "smtps://mail.elsewhere.test:{TLS}"},
    {"WrongPasswordWritesNothing",
     "player@srv.test",
     {"--srv-host=_submissions._tcp.srv.test,mail.srv.test,{TLS},0,0"},
     {},
     {},
     "not-the-password",
     69,
     "Found: mail.srv.test",
     nullptr},
};

// Adds the table parameter in a class of its own, so the plain TEST_F tests can use SetupTest
// without one.
class SetupCases : public SetupTest, public ::testing::WithParamInterface<SetupCase> {};

TEST_P(SetupCases, FindsTheServerAndWritesOnlyWhatLoggedIn)
{
    const SetupCase& c = GetParam();
    StartPeers(c.address);
    StartDns(c.dns);
    // The plain-HTTP case's HTTPS side only points to plain HTTP.
    StartWeb(c.web,
             "  $HTTP[\"host\"] == \"autoconfig.plain.test\" { url.redirect = (\"^/(.*)\" => "
             "\"http://autoconfig.plain.test/$1\") }\n");
    // The test authority is in no system store, so setup has to be told to trust it for both HTTPS
    // and SMTP.
    std::vector<std::string> args = {"setup", c.address, "--config", ConfigFile().string(), "--ca-file", Ca()};
    args.insert(args.end(), c.options.begin(), c.options.end());

    const ProgramRun run = Setup(args, std::string(c.password) + "\n");
    EXPECT_EQ(run.exitCode, c.exit) << run.out << run.err;
    EXPECT_THAT(run.out + run.err, HasSubstr(Replaced(c.said, values_))) << run.out << run.err;
    EXPECT_THAT(run.out + run.err, Not(HasSubstr(c.password)));
    if (!c.url) {
        EXPECT_FALSE(std::filesystem::exists(ConfigFile()));
        // Looks at the folder as well as the file, so a partial or temporary file left beside the
        // configuration would also fail the test.
        EXPECT_TRUE(!std::filesystem::exists(ConfigFile().parent_path()) ||
                    std::filesystem::is_empty(ConfigFile().parent_path()));
        return;
    }
    const std::string url = Replaced(c.url, values_);
    // The closing newline pins the whole value: without it, port 4650 would also match a written
    // 46501.
    EXPECT_THAT(ReadText(ConfigFile()), HasSubstr("url=" + url + "\n"));
    EXPECT_THAT(ReadText(ConfigFile()), HasSubstr("password-store=keyring\n"));
    EXPECT_THAT(ReadText(ConfigFile()), Not(HasSubstr("secret")));
    // Masking with perms::all compares the nine permission bits exactly, so the file must be 0600,
    // neither wider nor narrower.
    EXPECT_EQ(std::filesystem::status(ConfigFile()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The lookup goes by attributes, and the url with its port is one of them, so a password
    // stored under another server or user would not be found. secret-tool adds a newline only on a
    // terminal, hence the exact comparison below.
    const ProgramRun stored =
        RunProgram({"/usr/bin/secret-tool", "lookup", "application", "Sendwick", "server", url, "user", c.address});
    EXPECT_EQ(stored.out, "secret");
    EXPECT_THAT(run.out, HasSubstr("systemctl --user enable --now sendwick-send.timer sendwick-send.path"));
}

// The row name becomes part of the test name, so it must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, SetupCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SetupCase>& row) { return std::string(row.param.name); });

TEST_F(SetupTest, AnExistingConfigurationIsKeptWithoutForce)
{
    // The peers and DNS are up before the first run, so the refusal can only come from the
    // existing file and not from a failed search. The second run differs by --force alone.
    StartPeers("player@srv.test");
    StartDns({"--srv-host=_submissions._tcp.srv.test,mail.srv.test,{TLS},0,0"});
    std::filesystem::create_directories(ConfigFile().parent_path());
    std::ofstream(ConfigFile()) << "# the player's own\n";
    const std::vector<std::string> args = {"setup", "player@srv.test", "--config", ConfigFile().string(), "--ca-file",
                                           Ca()};

    const ProgramRun kept = Setup(args, "secret\n");
    EXPECT_EQ(kept.exitCode, kConfig) << kept.out << kept.err;
    EXPECT_THAT(kept.err, HasSubstr("exists; setup keeps it (--force replaces it)"));
    EXPECT_EQ(ReadText(ConfigFile()), "# the player's own\n");

    auto forced = args;
    forced.push_back("--force");
    const ProgramRun replaced = Setup(forced, "secret\n");
    EXPECT_EQ(replaced.exitCode, kSent) << replaced.out << replaced.err;
    EXPECT_THAT(ReadText(ConfigFile()), HasSubstr("url=smtps://mail.srv.test:" + values_["{TLS}"]));
}

TEST_F(SetupTest, SendDeliversAGuiMadeMailWithTheKeyringPassword)
{
    StartPeers("player@srv.test");
    StartDns({"--srv-host=_submissions._tcp.srv.test,mail.srv.test,{TLS},0,0"});
    const ProgramRun setup =
        Setup({"setup", "player@srv.test", "--config", ConfigFile().string(), "--ca-file", Ca()}, "secret\n");
    ASSERT_EQ(setup.exitCode, kSent) << setup.out << setup.err;
    ASSERT_EQ(SendScoreMail(5000), S_OK);

    const ProgramRun sent = Tool({"send", "--config", ConfigFile().string()});
    EXPECT_EQ(sent.exitCode, kSent) << sent.out << sent.err;
    const auto received = Received();
    // Asserted, not merely expected, because received[0] is read below.
    ASSERT_EQ(received.size(), 1u);
    const auto payload = root() / "payload.bin";
    EXPECT_THAT(Parse(received[0], payload), HasSubstr("\"defects\": 0"));
    EXPECT_EQ(FileBytes(payload), Pattern(5000));
    EXPECT_THAT(ReadText(received[0]), HasSubstr("From: player@srv.test\r\n"));
    EXPECT_EQ(Events("login accepted").size(), 2u);  // setup's and send's
}

TEST_F(SetupTest, ALockedOrMissingKeyringHoldsTheMailForALaterRun)
{
    StartPeers("player@srv.test");
    StartDns({"--srv-host=_submissions._tcp.srv.test,mail.srv.test,{TLS},0,0"});
    const std::vector<std::string> args = {"setup", "player@srv.test", "--config", ConfigFile().string(), "--ca-file",
                                           Ca()};
    // Setup runs while the keyring is still open, so the configuration and the stored password
    // both exist before the keyring is locked and later removed.
    ASSERT_EQ(Setup(args, "secret\n").exitCode, kSent);
    ASSERT_EQ(SendScoreMail(100), S_OK);

    // Locks only the login collection, given as an array of object paths. The service stays on the
    // bus, so send meets a locked keyring here and an absent one after Stop().
    const ProgramRun lock =
        RunProgram({"/usr/bin/gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                    "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
                    "['/org/freedesktop/secrets/collection/login']"});
    ASSERT_EQ(lock.exitCode, 0) << lock.err;
    const ProgramRun locked = Tool({"send", "--config", ConfigFile().string()});
    EXPECT_EQ(locked.exitCode, kTemporary) << locked.out << locked.err;
    EXPECT_THAT(locked.err, HasSubstr("the desktop keyring (Secret Service): the keyring holding the password"));
    EXPECT_THAT(locked.err, HasSubstr("is locked"));

    keyring_.Stop();
    const ProgramRun missing = Tool({"send", "--config", ConfigFile().string()});
    EXPECT_EQ(missing.exitCode, kTemporary) << missing.out << missing.err;
    EXPECT_THAT(missing.err, HasSubstr("the desktop keyring (Secret Service): not available"));
    // Checked after both failed runs: neither sent anything, and the one mail is still in the
    // outbox for a later try.
    EXPECT_TRUE(Received().empty());
    EXPECT_EQ(MessagesIn(messaging::kOutbox).size(), 1u);

    // Setup itself without a keyring: said, nothing written, the other way offered.
    const auto other = root() / "other.conf";
    // Uses a path of its own, because ConfigFile() already exists from the first setup and would
    // be refused for that reason instead.
    const ProgramRun unkept =
        Setup({"setup", "player@srv.test", "--config", other.string(), "--ca-file", Ca()}, "secret\n");
    EXPECT_EQ(unkept.exitCode, kTemporary) << unkept.out << unkept.err;
    EXPECT_THAT(unkept.err, HasSubstr("not available"));
    EXPECT_THAT(unkept.err, HasSubstr("--password-command"));
    EXPECT_FALSE(std::filesystem::exists(other));
}

TEST_F(SetupTest, APasswordCommandIsWrittenAsGivenAndNeedsNoKeyring)
{
    StartPeers("player@srv.test");
    StartDns({"--srv-host=_submissions._tcp.srv.test,mail.srv.test,{TLS},0,0"});
    // Stopped before setup runs, so a success shows that this way of logging in does not depend on
    // the keyring. The input is empty as well, which leaves the command as the only source of the
    // password.
    keyring_.Stop();
    const std::string command = "printf secret";
    const ProgramRun run = Setup({"setup", "player@srv.test", "--config", ConfigFile().string(), "--ca-file", Ca(),
                                  "--password-command=" + command},
                                 "");
    EXPECT_EQ(run.exitCode, kSent) << run.out << run.err;
    const std::string written = ReadText(ConfigFile());
    EXPECT_THAT(written, HasSubstr("password-command=" + command + "\n"));
    EXPECT_THAT(written, Not(HasSubstr("password-store")));
    // The single login is setup's own: it ran the command and tried the password it printed
    // against the server.
    EXPECT_EQ(Events("login accepted").size(), 1u);
}

}  // namespace
}  // namespace messaging::testing

int main(int argc, char** argv)
{
    // Before any thread: unshare refuses a mount namespace to a threaded process.
    messaging::testing::EnterNamespaces();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
