// Reading sendwick.conf with GKeyFile. Only the keys we know are accepted,
// so a misspelt key is reported instead of silently ignored; the SMTP URL
// is rebuilt from its scheme, host and port so nothing else in it (a
// password, a path) ever reaches the connection.
#include "tools/outbox/delivery/delivery_config.h"

#include "platform/xdg_dirs.h"
#include "tools/outbox/delivery/smtp_module.h"
#include "tools/outbox/render/mail_fields.h"
#include "tools/outbox/render/owned.h"

#include <arpa/inet.h>
#include <gmime/gmime.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>

using messaging::Ok;
using messaging::OutboxError;
using messaging::OutboxFailure;
using messaging::OutboxResult;
using messaging::OutboxStatus;

namespace {

// Turns the key file into a DeliveryConfig, or into the first error met. LoadDeliveryConfig loads
// the file, lets a ConfigReader refuse unknown groups and keys, then hands that reader to ReadFrom
// and to either ReadSmtp or ReadSendmail, so the group of the method not chosen has only its key
// names checked. The order inside ReadSmtp matters: TLS is settled before the user, and the user
// before ReadLogin, because the later checks read fields the earlier ones stored.
constexpr long kLongestSendmailSeconds = 24 * 60 * 60;

// UnknownKey accepts exactly these names. A new key must be added here as well as where it is
// read, or a file that sets it is refused before its value is looked at.
const std::map<std::string, std::set<std::string>> kKnownKeys = {
    {"delivery", {"method", "from"}},
    {"smtp", {"url", "tls", "user", "auth", "password-command", "password-store", "token-command", "ca-file"}},
    {"sendmail", {"program", "timeout"}},
};

// Borrows the GKeyFile, which must outlive the reader; the path serves only to name the file in
// errors.
class ConfigReader {
public:
    ConfigReader(GKeyFile* file, std::string path) : file_(file), path_(std::move(path)) {}

    // Builds the sentence for one bad key: path a.conf, group smtp and key tls give "a.conf:
    // [smtp] tls: " followed by the reason.
    OutboxError Wrong(const std::string& group, const std::string& key, const std::string& why) const
    {
        return OutboxError{OutboxFailure::BadConfig, path_ + ": [" + group + "] " + key + ": " + why};
    }

    // The value, or nothing when the key is absent.
    OutboxResult<std::optional<std::string>> Optional(const char* group, const char* key) const
    {
        GError* failure = nullptr;
        // GLib hands back a newly allocated copy, freed by the wrapper once the std::string is
        // made. A key written with nothing after the equals sign yields an empty string, which
        // differs from an absent key.
        const GCharPtr value(g_key_file_get_string(file_, group, key, &failure));
        const GErrorPtr error(failure);
        if (value)
            return std::optional<std::string>(value.get());
        // A missing group or key arrives as an error too, but means absent; text in another
        // encoding must not pass for that, or a default would quietly replace it.
        if (error && error->domain == G_KEY_FILE_ERROR && error->code == G_KEY_FILE_ERROR_UNKNOWN_ENCODING)
            return Wrong(group, key, "not UTF-8");
        return std::optional<std::string>();
    }

    // An empty value counts as missing, so callers may rely on a non-empty string.
    OutboxResult<std::string> Required(const char* group, const char* key) const
    {
        STORE_TRY_ASSIGN(value, Optional(group, key));
        if (!value || value->empty())
            return Wrong(group, key, "missing");
        return *value;
    }

    // Stops at the first offender in file order. A file without groups passes here and fails
    // later, when the required method is not found.
    std::optional<OutboxError> UnknownKey() const
    {
        gsize groups = 0;
        const GStrvPtr groupNames(g_key_file_get_groups(file_, &groups));
        for (gsize g = 0; g < groups; ++g) {
            const char* group = groupNames.get()[g];
            const auto known = kKnownKeys.find(group);
            if (known == kKnownKeys.end())
                return OutboxError{OutboxFailure::BadConfig, path_ + ": [" + group + "]: unknown group"};
            gsize keys = 0;
            const GStrvPtr keyNames(g_key_file_get_keys(file_, group, &keys, nullptr));
            for (gsize k = 0; k < keys; ++k)
                if (!known->second.count(keyNames.get()[k]))
                    return Wrong(group, keyNames.get()[k], "unknown key");
        }
        return std::nullopt;
    }

    // A command line split into words as a shell would, without running one.
    OutboxResult<std::vector<std::string>> Command(const char* group, const char* key, const std::string& line) const
    {
        gint argc = 0;
        gchar** parsed = nullptr;
        GError* failure = nullptr;
        // Quotes are honoured but variables and wildcards are not expanded: pass show "my mail"
        // becomes the three words pass, show and my mail.
        const gboolean split = g_shell_parse_argv(line.c_str(), &argc, &parsed, &failure);
        const GStrvPtr argv(parsed);
        const GErrorPtr error(failure);
        // Unbalanced quotes and a line without words both end here with the error set, so its
        // message can be read.
        if (!split)
            return Wrong(group, key, error->message);
        // Copies the words, as the GLib array is freed on return.
        return std::vector<std::string>(argv.get(), argv.get() + argc);
    }

private:
    GKeyFile* file_;
    std::string path_;
};

OutboxStatus ReadFrom(const ConfigReader& reader, DeliveryConfig& config)
{
    STORE_TRY_ASSIGN(from, reader.Required("delivery", "from"));
    const GObjectPtr<InternetAddressList> list(internet_address_list_parse(nullptr, from.c_str()));
    const bool single = list && internet_address_list_length(list.get()) == 1 &&
        INTERNET_ADDRESS_IS_MAILBOX(internet_address_list_get_address(list.get(), 0));
    if (single) {
        InternetAddress* address = internet_address_list_get_address(list.get(), 0);
        const char* name = internet_address_get_name(address);
        // A bare address has no display name and gives null here, which a std::string cannot be
        // built from.
        config.fromName = name ? name : "";
        config.fromAddress = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
    }
    if (!single || !IsPlainAddress(config.fromAddress))
        return reader.Wrong("delivery", "from", "not one plain address such as Player <player@example.org>");
    return Ok();
}

// The command that prints the secret of `key`, when the key is given.
OutboxStatus ReadSecretCommand(const ConfigReader& reader, const SmtpSettings& smtp, const char* key,
                               std::vector<std::string>& command)
{
    STORE_TRY_ASSIGN(line, reader.Optional("smtp", key));
    if (!line)
        return Ok();
    // Relies on ReadSmtp having stored the user before ReadLogin runs; a secret without a user
    // would have no login to serve.
    if (!smtp.user)
        return reader.Wrong("smtp", key, "given without user");
    STORE_TRY_ASSIGN(words, reader.Command("smtp", key, *line));
    if (words.empty())
        return reader.Wrong("smtp", key, "empty");
    command = std::move(words);
    return Ok();
}

// A token login needs its token-command; a password login takes none, so
// a token never goes out where a password was meant, nor the other way.
OutboxStatus ReadLogin(const ConfigReader& reader, SmtpSettings& smtp)
{
    STORE_TRY_ASSIGN(authValue, reader.Optional("smtp", "auth"));
    // Without the key the login is by password, the same default as in SmtpSettings.
    const std::string auth = authValue.value_or("password");
    const auto kind = AuthOfWord(auth);
    if (!kind)
        return reader.Wrong("smtp", "auth", "must be password, xoauth2 or oauthbearer");
    smtp.auth = *kind;
    // Both commands are read whatever the auth is, so that one belonging to the other kind of
    // login is reported below instead of being ignored.
    STORE_TRY(ReadSecretCommand(reader, smtp, "password-command", smtp.passwordCommand));
    STORE_TRY(ReadSecretCommand(reader, smtp, "token-command", smtp.tokenCommand));
    const bool token = smtp.auth != SmtpSettings::Auth::Password;
    if (token && !smtp.passwordCommand.empty())
        return reader.Wrong("smtp", "password-command", "not used with auth = " + auth + "; use token-command");
    if (!token && !smtp.tokenCommand.empty())
        return reader.Wrong("smtp", "token-command", "needs auth = xoauth2 or oauthbearer");
    // Together with the user check in ReadSecretCommand this means a token login that gets past
    // here has both a command and a user.
    if (token && smtp.tokenCommand.empty())
        return reader.Wrong("smtp", "token-command", "missing; auth = " + auth + " logs in with a token");
    STORE_TRY_ASSIGN(store, reader.Optional("smtp", "password-store"));
    if (!store)
        return Ok();
    if (*store != "keyring")
        return reader.Wrong("smtp", "password-store", "must be keyring");
    if (!smtp.user)
        return reader.Wrong("smtp", "password-store", "given without user");
    // Keeps a single source for the password. With auth = password, a password-command and
    // password-store = keyring together are refused. A user with neither key is accepted, leaving
    // passwordCommand empty and passwordInKeyring false.
    if (token || !smtp.passwordCommand.empty())
        return reader.Wrong("smtp", "password-store", "not used with password-command or a token login");
    smtp.passwordInKeyring = true;
    return Ok();
}

// Fills the SMTP settings in dependency order: the URL first, then TLS, which needs scheme and
// host, then the user, which needs TLS, then the login and the CA file.
OutboxStatus ReadSmtp(const ConfigReader& reader, SmtpSettings& smtp)
{
    STORE_TRY_ASSIGN(url, reader.Required("smtp", "url"));
    STORE_TRY_ASSIGN(module, LoadSmtpModule());
    const std::optional<SmtpUrl> parts = module->readUrl(url);
    // The pieces are taken before the URL is known to be good, so each falls back to an empty
    // string when parsing failed; the check below then refuses it.
    const std::string schemeText = parts ? parts->scheme : "";
    smtp.host = parts ? parts->host : "";
    const std::string portText = parts && parts->port ? *parts->port : (schemeText == "smtps" ? "465" : "587");
    if (!parts || (schemeText != "smtp" && schemeText != "smtps") || smtp.host.empty())
        return reader.Wrong("smtp", "url", "not an smtp:// or smtps:// URL with a host");
    if (parts->hasUser)
        return reader.Wrong("smtp", "url", "holds a user or password; use the keys user and password-command");
    if (!parts->extra.empty())
        return reader.Wrong("smtp", "url", "holds " + parts->extra + "; nothing may follow the host and port");
    smtp.url = schemeText + "://" + smtp.host + ":" + portText;

    STORE_TRY_ASSIGN(tlsValue, reader.Optional("smtp", "tls"));
    const std::string tls = tlsValue.value_or("required");
    if (tls != "required" && tls != "none")
        return reader.Wrong("smtp", "tls", "must be required or none");
    smtp.tlsRequired = tls == "required";
    if (!smtp.tlsRequired && (schemeText == "smtps" || !IsLoopbackHost(smtp.host)))
        return reader.Wrong("smtp", "tls", "none is accepted only for smtp:// to a loopback host");

    STORE_TRY_ASSIGN(login, reader.Optional("smtp", "user"));
    smtp.user = login;
    if (smtp.user && !smtp.tlsRequired)
        return reader.Wrong("smtp", "user", "a login is never sent without TLS");
    STORE_TRY(ReadLogin(reader, smtp));
    STORE_TRY_ASSIGN(caFile, reader.Optional("smtp", "ca-file"));
    smtp.caFile = caFile;
    // Tested now so that an unreadable file is reported as a configuration error before any
    // connection is tried.
    if (smtp.caFile && access(smtp.caFile->c_str(), R_OK) != 0)
        return reader.Wrong("smtp", "ca-file", "cannot be read");
    return Ok();
}

// Fills sendmailProgram and, when the key is given, sendmailSeconds; otherwise the default of 600
// stands.
OutboxStatus ReadSendmail(const ConfigReader& reader, DeliveryConfig& config)
{
    STORE_TRY_ASSIGN(program, reader.Required("sendmail", "program"));
    STORE_TRY_ASSIGN(words, reader.Command("sendmail", "program", program));
    if (words.empty())
        return reader.Wrong("sendmail", "program", "empty");
    config.sendmailProgram = std::move(words);
    STORE_TRY_ASSIGN(timeout, reader.Optional("sendmail", "timeout"));
    if (timeout) {
        char* end = nullptr;
        // strtol sets errno on overflow but never clears it, so an older error would otherwise
        // make a good number look wrong.
        errno = 0;
        const long seconds = std::strtol(timeout->c_str(), &end, 10);
        // The empty text needs its own test, because strtol then leaves end at the terminator as
        // after a full parse. "10m" stops at the m and is refused; "86400" is the largest value
        // accepted.
        if (timeout->empty() || *end != '\0' || errno != 0 || seconds < 1 || seconds > kLongestSendmailSeconds)
            return reader.Wrong("sendmail", "timeout",
                                "must be a number of seconds from 1 to " + std::to_string(kLongestSendmailSeconds));
        config.sendmailSeconds = seconds;
    }
    return Ok();
}

}  // namespace

const char* AuthWord(SmtpSettings::Auth auth)
{
    switch (auth) {
    case SmtpSettings::Auth::XOAuth2:
        return "xoauth2";
    case SmtpSettings::Auth::OAuthBearer:
        return "oauthbearer";
    case SmtpSettings::Auth::Password:
        // Password leaves the switch to share the final return, so there is a word for every path.
        break;
    }
    return "password";
}

// Inverts AuthWord by comparing against its words, so the spelling lives in one place; a new login
// kind must join this list to be accepted from the file.
std::optional<SmtpSettings::Auth> AuthOfWord(const std::string& word)
{
    for (const auto auth : {SmtpSettings::Auth::Password, SmtpSettings::Auth::XOAuth2, SmtpSettings::Auth::OAuthBearer})
        if (word == AuthWord(auth))
            return auth;
    return std::nullopt;
}

std::filesystem::path DefaultConfigPath()
{
    return xdg::ConfigHome() / "sendwick" / "sendwick.conf";
}

// Judges the text alone and resolves no names: a host name other than localhost is not loopback,
// wherever it may point.
bool IsLoopbackHost(const std::string& host)
{
    if (host == "localhost")
        return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    // URLs write IPv6 hosts in brackets, which inet_pton does not take: [::1] is tested as ::1.
    const std::string bare =
        host.size() > 2 && host.front() == '[' && host.back() == ']' ? host.substr(1, host.size() - 2) : host;
    in6_addr v6{};
    return inet_pton(AF_INET6, bare.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

OutboxResult<DeliveryConfig> LoadDeliveryConfig(const std::filesystem::path& file)
{
    const GKeyFilePtr keys(g_key_file_new());
    GError* failure = nullptr;
    const gboolean loaded = g_key_file_load_from_file(keys.get(), file.c_str(), G_KEY_FILE_NONE, &failure);
    const GErrorPtr error(failure);
    if (!loaded)
        return OutboxError{OutboxFailure::BadConfig, file.string() + ": " + error->message};
    const ConfigReader reader(keys.get(), file.string());
    // Runs before any value is read, so a misspelt key is named itself rather than showing up as a
    // missing one.
    if (auto unknown = reader.UnknownKey())
        return *unknown;

    DeliveryConfig config;
    STORE_TRY_ASSIGN(method, reader.Required("delivery", "method"));
    if (method != "smtp" && method != "sendmail")
        return reader.Wrong("delivery", "method", "must be smtp or sendmail");
    config.method = method == "smtp" ? DeliveryConfig::Method::Smtp : DeliveryConfig::Method::Sendmail;
    STORE_TRY(ReadFrom(reader, config));
    STORE_TRY(config.method == DeliveryConfig::Method::Smtp ? ReadSmtp(reader, config.smtp)
                                                            : ReadSendmail(reader, config));
    return config;
}
