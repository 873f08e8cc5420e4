// The configuration is written to a temporary file beside its place and
// read back with the same reader `send` uses, so what is checked by the
// login is exactly what will be used; it is renamed into place last, never
// over an existing file unless --force (renameat2 RENAME_NOREPLACE makes
// that check and the rename one step).
#include "tools/outbox/cli/setup_command.h"

#include "tools/outbox/cli/messages.h"
#include "tools/outbox/delivery/desktop_notifications.h"
#include "tools/outbox/delivery/make_transport.h"
#include "tools/outbox/delivery/server_discovery.h"
#include "tools/outbox/delivery/setup_notice.h"
#include "tools/outbox/delivery/smtp_module.h"
#include "tools/outbox/render/mail_fields.h"
#include "tools/outbox/render/owned.h"
#include "tools/outbox/render/text.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

using messaging::OutboxFailure;

namespace {

// ReadLine stops here even without a line end and returns the 4096 bytes read so far, so endless
// input cannot grow the string without limit.
constexpr std::size_t kLongestAnswer = 4096;
// poll is called before every byte, so these 30 seconds limit each wait for the next byte, not the
// whole line.
constexpr int kPasswordInputMs = 30 * 1000;

// The terminal's settings while echo is off, put back on every way out.
termios savedTerminal;
// Set by ReadPassword and read by RestoreEcho; volatile sig_atomic_t is the type a signal handler
// may share with the code it interrupts.
volatile sig_atomic_t echoOff = 0;

// After the terminal is put back, the default action is restored and the same signal raised again,
// so the process still ends by that signal and its parent sees the true cause.
void RestoreEcho(int signal)
{
    if (echoOff)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Only standard input is looked at: with output redirected, a person can still answer the
// questions.
bool Interactive()
{
    return isatty(STDIN_FILENO) == 1;
}

// One line from standard input, without its line end. A pipe gets a time
// limit; a person at a terminal takes the time they need.
std::optional<std::string> ReadLine(bool bounded)
{
    // Nullopt means the input ended, failed or timed out before a byte came. A bare line end gives
    // an empty string instead, which is why callers that need text test for both.
    std::string line;
    char c = 0;
    while (line.size() < kLongestAnswer) {
        if (bounded) {
            pollfd wait{STDIN_FILENO, POLLIN, 0};
            if (::poll(&wait, 1, kPasswordInputMs) != 1)
                return std::nullopt;
        }
        // Reading one byte at a time takes nothing past the line end, so later input stays there
        // for the next ReadLine.
        const ssize_t got = ::read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        // A last line that ends without '\n' still counts: "abc" followed by end of input returns
        // "abc".
        if (got <= 0)
            return line.empty() ? std::nullopt : std::optional<std::string>(line);
        if (c == '\n')
            break;
        line += c;
    }
    // Input with CR LF line ends would otherwise leave a '\r' at the end of a password or URL.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// Prompts go to stderr, so they stay visible when stdout is redirected. Flushing stdout first
// makes the lines about the server appear before the question on it.
void Prompt(const std::string& text)
{
    std::fflush(stdout);
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

// Anything but these three words is a no, including an empty line, the end of input and "Yes".
bool AskYes(const std::string& question)
{
    Prompt(question + " [y/N] ");
    const auto answer = ReadLine(false);
    return answer && (*answer == "y" || *answer == "Y" || *answer == "yes");
}

// The password: typed without echo at a terminal, else the first line of
// standard input.
std::optional<std::string> ReadPassword(const std::string& user, const std::string& server)
{
    // Without a terminal there is no echo to turn off, and the bounded read keeps a silent pipe
    // from hanging the run.
    if (!Interactive())
        return ReadLine(true);
    Prompt("Password of " + TerminalText(user) + " at " + TerminalText(server) + ": ");
    if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0)
        return std::nullopt;
    // Only ECHO is cleared. The terminal goes on editing the line, so backspace works, and still
    // turns Ctrl-C into SIGINT, which RestoreEcho handles.
    termios quiet = savedTerminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // The order matters: settings saved, flag set, handlers installed, and only then echo off. A
    // signal at any point after echo goes off therefore finds a handler with valid settings to put
    // back.
    echoOff = 1;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        ::signal(signal, RestoreEcho);
    // TCSAFLUSH drops input not yet read, so keys pressed before the prompt do not become part of
    // the password.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    auto password = ReadLine(false);
    // Undone in reverse: echo is back before the flag is cleared and the handlers go, so there is
    // no gap in which a signal could leave the terminal silent.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    echoOff = 0;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        ::signal(signal, SIG_DFL);
    // The Enter that ended the password was not echoed, so the next output would start on the
    // prompt's line.
    std::fputc('\n', stderr);
    return password;
}

std::string TlsKind(const FoundServer& server)
{
    return server.implicitTls ? "TLS from the start" : "STARTTLS";
}

// The server named on the command line or typed at the prompt.
messaging::OutboxResult<FoundServer> ServerFromUrl(const SmtpModule& module, const std::string& url,
                                                   const std::string& source)
{
    const auto parts = module.readUrl(url);
    const auto Wrong = [&] {
        return messaging::OutboxError{messaging::OutboxFailure::BadConfig,
                                      source + ": not an smtp:// or smtps:// URL with a host name"};
    };
    // A URL that carries a user is refused too; the login name comes from --user, the discovered
    // server or the address, as Choose decides.
    if (!parts || (parts->scheme != "smtp" && parts->scheme != "smtps") || parts->hasUser || !IsHostName(parts->host))
        return Wrong();
    FoundServer server;
    server.implicitTls = parts->scheme == "smtps";
    server.host = parts->host;
    server.port = server.implicitTls ? 465 : 587;
    if (parts->port) {
        const long port = std::strtol(parts->port->c_str(), nullptr, 10);
        // The range is checked while the value is still a long; cast first, 65561 would wrap to 25
        // and pass.
        if (port < 1 || port > 65535)
            return Wrong();
        server.port = static_cast<std::uint16_t>(port);
    }
    server.source = source;
    return server;
}

// A temporary file beside the configuration's place, removed unless kept.
class PendingFile {
public:
    ~PendingFile()
    {
        if (!path_.empty())
            ::unlink(path_.c_str());
    }

    messaging::OutboxStatus Write(const std::filesystem::path& target, const std::string& text)
    {
        // Reads errno, so it must be called straight after the call that failed, before anything
        // else can change it.
        const auto Failed = [&](const std::string& what) {
            return messaging::OutboxError{messaging::OutboxFailure::CannotReadOrWrite,
                                          target.parent_path().string() + ": " + what + ": " + std::strerror(errno)};
        };
        std::error_code error;
        std::filesystem::create_directories(target.parent_path(), error);
        if (error)
            return messaging::OutboxError{messaging::OutboxFailure::CannotReadOrWrite,
                                          target.parent_path().string() + ": " + error.message()};
        // The file is made in the target's own folder because a rename cannot cross file systems.
        // mkostemp replaces the six X's in place, so pattern holds the real name afterwards.
        std::string pattern = (target.parent_path() / ".sendwick.conf.XXXXXX").string();
        const UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
        if (!fd)
            return Failed("cannot create a file");
        // Set as soon as the file exists, so the destructor removes it even when a later step in
        // Write fails.
        path_ = pattern;
        if (::fchmod(fd.get(), 0600) != 0)
            return Failed("cannot set its mode");
        std::size_t written = 0;
        // write may take only part of the text; each round goes on from the first byte not yet
        // written.
        while (written < text.size()) {
            const ssize_t n = ::write(fd.get(), text.data() + written, text.size() - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return Failed("cannot write");
            written += static_cast<std::size_t>(n);
        }
        // The contents must be on disk before Commit renames the file, or a crash could leave the
        // final name on an empty or partial file.
        if (::fsync(fd.get()) != 0)
            return Failed("cannot write");
        return messaging::Ok();
    }

    const std::filesystem::path& path() const { return path_; }

    // Moves the file into place: never over an existing file unless `replace`.
    messaging::OutboxStatus Commit(const std::filesystem::path& target, bool replace)
    {
        // Both calls switch the name in one step, so a reader of the target sees the old file or
        // the complete new one. With RENAME_NOREPLACE an existing target makes the call fail with
        // EEXIST.
        const int renamed = replace ? ::rename(path_.c_str(), target.c_str())
                                    : ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
        if (renamed != 0) {
            const bool exists = errno == EEXIST;
            return messaging::OutboxError{exists ? messaging::OutboxFailure::BadConfig
                                                 : messaging::OutboxFailure::CannotReadOrWrite,
                                          target.string() +
                                              (exists ? ": exists; setup keeps it (--force replaces it)"
                                                      : ": cannot be written: " + std::string(std::strerror(errno)))};
        }
        // The temporary name is gone after the rename; clearing it leaves the destructor nothing
        // to remove.
        path_.clear();
        // The rename lasts only once its folder is on disk.
        const UniqueFd folder(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // A failure here is not reported: the configuration is already in place under its final
        // name.
        if (folder)
            ::fsync(folder.get());
        return messaging::Ok();
    }

private:
    std::filesystem::path path_;
};

// The configuration's text; GKeyFile escapes every value.
std::string ConfigText(const std::string& address, const FoundServer& server, const std::string& user,
                       SmtpSettings::Auth auth, const SetupOptions& options)
{
    const GKeyFilePtr keys(g_key_file_new());
    g_key_file_set_string(keys.get(), "delivery", "method", "smtp");
    g_key_file_set_string(keys.get(), "delivery", "from", address.c_str());
    g_key_file_set_string(keys.get(), "smtp", "url", server.Url().c_str());
    g_key_file_set_string(keys.get(), "smtp", "user", user.c_str());
    g_key_file_set_string(keys.get(), "smtp", "auth", AuthWord(auth));
    // Exactly one source of the secret is written. Choose has made sure that a token login has a
    // token command and a password login has none, so the keyring is named in the same case in
    // which RunSetup stores a password there.
    if (options.tokenCommand)
        g_key_file_set_string(keys.get(), "smtp", "token-command", options.tokenCommand->c_str());
    else if (options.passwordCommand)
        g_key_file_set_string(keys.get(), "smtp", "password-command", options.passwordCommand->c_str());
    else
        g_key_file_set_string(keys.get(), "smtp", "password-store", "keyring");
    if (options.caFile)
        g_key_file_set_string(keys.get(), "smtp", "ca-file", options.caFile->c_str());
    // GKeyFile puts a '#' before each line of the comment; the leading spaces separate the text
    // from it. With neither group nor key given, the comment goes to the top of the file.
    const std::string comment = " Written by sendwick-outbox setup; the server came from " +
        TerminalText(server.source) + ".\n See sendwick-outbox(1) for every key.";
    g_key_file_set_comment(keys.get(), nullptr, nullptr, comment.c_str(), nullptr);
    gsize length = 0;
    const GCharPtr text(g_key_file_to_data(keys.get(), &length, nullptr));
    return std::string(text.get(), length);
}

// Filled in by Choose. auth has no initial value, so the plan may be read only after Choose has
// returned nullopt.
struct Plan {
    FoundServer server;
    std::string user;
    SmtpSettings::Auth auth;
};

// Steps 1 and 2: the server, its login, and the player's yes.
std::optional<ExitStatus> Choose(const SmtpModule& module, const std::string& address, const SetupOptions& options,
                                 Plan& plan)
{
    std::optional<FoundServer> server;
    // A server named with --server skips discovery altogether, and a bad URL there is a usage
    // error. The same mistake typed at the prompt below is reported as BadConfig.
    if (options.server) {
        auto named = ServerFromUrl(module, *options.server, "--server");
        if (!named)
            return Fail({OutboxFailure::Usage, named.error().message});
        server = *named;
    } else {
        Discovery discovery = DiscoverServer(address, module, options.caFile);
        if (!discovery.found) {
            std::printf("No SMTP server found for %s; tried:\n", TerminalText(address).c_str());
            for (const std::string& tried : discovery.tried)
                std::printf("  %s\n", TerminalText(tried).c_str());
            // The list of places tried is printed first, so a run without a terminal shows it too
            // before it fails.
            if (!Interactive())
                return Fail({OutboxFailure::BadConfig, "no SMTP server found; name one with --server=smtps://HOST"});
            Prompt("SMTP server (smtps://HOST for TLS from the start, smtp://HOST for STARTTLS): ");
            const auto typed = ReadLine(false);
            if (!typed || typed->empty())
                return Fail({OutboxFailure::BadConfig, "no SMTP server given; nothing was written"});
            auto named = ServerFromUrl(module, *typed, "the server typed");
            if (!named)
                return Fail({OutboxFailure::BadConfig, named.error().message});
            server = *named;
        } else {
            server = *discovery.found;
        }
    }
    plan.server = *server;
    // What the command line says wins, then what discovery learned, then a default: the full
    // address as login name and a password login.
    plan.user = options.user.value_or(server->user.value_or(address));
    // The command line has taken only the words AuthOfWord knows.
    plan.auth = options.auth ? *AuthOfWord(*options.auth) : server->auth.value_or(SmtpSettings::Auth::Password);
    // Every auth other than Password counts as a token login. The checks below refuse a secret
    // option of the wrong kind before anything is asked or written.
    const bool token = plan.auth != SmtpSettings::Auth::Password;
    if (token && !options.tokenCommand)
        return Fail({OutboxFailure::Usage,
                     "the server wants an OAuth 2.0 token login (auth " + std::string(AuthWord(plan.auth)) +
                         "); give --token-command=CMD, a program that prints a fresh access token"});
    if (!token && options.tokenCommand)
        return Fail(
            {OutboxFailure::Usage, "--token-command is for a token login; give --auth=xoauth2 or --auth=oauthbearer"});
    if (token && options.passwordCommand)
        return Fail({OutboxFailure::Usage, "--password-command is not used with a token login"});

    std::printf("Found: %s (%s, port %u)\n  login: %s (%s)\n  from: %s\n", TerminalText(server->host).c_str(),
                TlsKind(*server).c_str(), server->port, TerminalText(plan.user).c_str(), AuthWord(plan.auth),
                TerminalText(server->source).c_str());
    const std::string domain = DomainOf(address);
    const bool outside = !IsInDomain(server->host, domain);
    if (outside)
        std::printf("Note: the server %s is outside %s, the domain of your address. Go on only if %s is your mail "
                    "provider's server: it will get your password.\n",
                    TerminalText(server->host).c_str(), TerminalText(domain).c_str(),
                    TerminalText(server->host).c_str());
    // --yes skips the question but not the lines above, so the server and any note about its
    // domain are still shown.
    if (options.yes)
        return std::nullopt;
    // Without a terminal or --yes, a server inside the address's domain is accepted unasked, while
    // one outside it ends the run.
    if (Interactive()) {
        if (!AskYes("Use this server?"))
            return Fail({OutboxFailure::BadConfig, "not confirmed; nothing was written"});
    } else if (outside) {
        return Fail({OutboxFailure::BadConfig,
                     "the server is outside the address's domain; without a terminal to ask, only --yes accepts it"});
    }
    return std::nullopt;
}

}  // namespace

// Runs the steps in order; every failure returns at once through Fail. Nothing touches configFile
// itself before Commit at the end.
ExitStatus RunSetup(const std::string& address, const SetupOptions& options, const std::filesystem::path& configFile)
{
    // Writing to a closed pipe or connection now fails with EPIPE instead of killing the process,
    // which would leave the temporary file behind.
    signal(SIGPIPE, SIG_IGN);
    if (!IsPlainAddress(address) || !IsHostName(DomainOf(address)))
        return Fail({OutboxFailure::Usage, "not a plain mail address: " + address});
    struct stat existing {};
    // Checked early so that nobody types a password for nothing; Commit decides finally, should a
    // file appear meanwhile. lstat also counts a symbolic link whose target is gone as existing.
    if (!options.force && ::lstat(configFile.c_str(), &existing) == 0)
        return Fail({OutboxFailure::BadConfig, configFile.string() + ": exists; setup keeps it (--force replaces it)"});
    if (options.caFile && access(options.caFile->c_str(), R_OK) != 0)
        return Fail({OutboxFailure::Usage, "--ca-file " + *options.caFile + " cannot be read"});
    auto module = LoadSmtpModule();
    if (!module)
        return Fail(module.error());

    Plan plan;
    if (auto stopped = Choose(**module, address, options, plan))
        return *stopped;

    // Step 3: the secret, kept in memory until the login has worked.
    const bool keyring = plan.auth == SmtpSettings::Auth::Password && !options.passwordCommand;
    std::string password;
    if (keyring) {
        auto typed = ReadPassword(plan.user, plan.server.host);
        if (!typed || typed->empty())
            return Fail({OutboxFailure::Usage,
                         Interactive() ? "no password typed; nothing was written"
                                       : "no password on the first line of standard input; nothing was written"});
        password = std::move(*typed);
    }

    // Declared outside the steps that follow, so every early return from here on deletes the
    // temporary file.
    PendingFile pending;
    if (auto written = pending.Write(configFile, ConfigText(address, plan.server, plan.user, plan.auth, options));
        !written)
        return Fail(written.error());
    auto config = LoadDeliveryConfig(pending.path());
    if (!config)
        return Fail(config.error());

    // Step 4: the login, as `check` makes it.
    if (!options.noCheck) {
        std::string secret = password;
        // The configuration already names the keyring, but the password is not stored there yet,
        // so the typed one is passed in directly. With a command as the source, MakeTransport
        // works from the configuration alone.
        auto transport = keyring
            ? messaging::OutboxResult<std::unique_ptr<Transport>>((*module)->newTransport(config->smtp, secret))
            : MakeTransport(*config);
        if (!transport)
            return Fail(transport.error());
        const Outcome outcome = (*transport)->Check();
        // Check answers with the same verdicts as a delivery, so Sent here means the login worked.
        // Held keeps its own exit status; any other verdict becomes TryLater.
        if (outcome.verdict != Verdict::Sent)
            return Fail({outcome.verdict == Verdict::Held ? OutboxFailure::Held : OutboxFailure::TryLater,
                         "the login check failed: " + outcome.reply + "; nothing was written"});
        std::printf("Logged in%s.\n", outcome.login.empty() ? "" : (" with " + TerminalText(outcome.login)).c_str());
    }

    // Step 5: the password in the keyring, then the configuration in place.
    if (keyring) {
        // The URL is the one read back from the written configuration, not the one in plan.server,
        // so the keyring entry matches what the file says.
        const KeyringItem item{config->smtp.url, plan.user};
        // Storing comes before Commit, so a configuration that names the keyring is not put in
        // place when its password could not be stored.
        if (auto stored = (*module)->storePassword(SessionBusAddress(), item, password); !stored) {
            PrintError(stored.error().message + "; nothing was written");
            return Fail({OutboxFailure::TryLater,
                         "without a keyring, give --password-command=CMD: a program that prints the password"});
        }
        std::printf("The password is in the desktop keyring as \"%s\".\n", TerminalText(KeyringLabel(item)).c_str());
    }
    explicit_bzero(password.data(), password.size());
    if (auto committed = pending.Commit(configFile, options.force); !committed)
        return Fail(committed.error());
    // Reached only once the configuration is in place; a failed setup leaves the notice alone.
    ForgetNotSetUpNotice();
    std::printf("Wrote %s.\nTo send on a timer and whenever a new mail waits:\n  %s\n",
                TerminalText(configFile.string()).c_str(), kStartSendingCommand);
    return kDone;
}
