// Reading sendwick.conf with GKeyFile. Only the keys we know are accepted,
// so a misspelt key is reported instead of silently ignored; the SMTP URL
// is rebuilt from its scheme, host and port so nothing else in it (a
// password, a path) ever reaches the connection.
#include "tools/outbox/delivery_config.h"

#include "tools/outbox/mail_fields.h"
#include "tools/outbox/owned.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gmime/gmime.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <set>

namespace {

// Turns the text of the configuration file into a DeliveryConfig, or into a ConfigError whose
// one-line message starts with the file's path. LoadDeliveryConfig parses the file, checks group
// and key names against the table below, then reads [delivery] and only the group its method calls
// for. Values are looked up through ConfigReader, and the first check that fails ends the load.
// The password command is only split into words here, not run. GMime must be initialised first,
// because the sender is parsed with it.
const std::map<std::string, std::set<std::string>> kKnownKeys = {
    {"delivery", {"method", "from"}},
    {"smtp", {"url", "tls", "user", "password-command", "ca-file"}},
    {"sendmail", {"program"}},
};

// Text from the file shown in a message: escaped, so it cannot drive the terminal.
std::string Shown(const char* text)
{
    return GCharPtr(g_strescape(text, nullptr)).get();
}

// Borrows the key file, which must outlive the reader. The path serves only to open the messages.
class ConfigReader {
public:
    ConfigReader(GKeyFile* file, std::string path) : file_(file), path_(std::move(path)) {}

    // Joins its arguments as they are, so text that came from the file has to go through Shown
    // first.
    ConfigError Wrong(const std::string& group, const std::string& key, const std::string& why) const
    {
        return ConfigError{path_ + ": [" + group + "] " + key + ": " + why};
    }

    // The value, or nothing when the key is absent.
    std::optional<std::string> Optional(const char* group, const char* key) const
    {
        const GCharPtr value(g_key_file_get_string(file_, group, key, nullptr));
        if (!value)
            return std::nullopt;
        return std::string(value.get());
    }

    // An empty value counts as missing here, while Optional hands it on as an empty string:
    // "from=" is answered with "missing".
    std::variant<std::string, ConfigError> Required(const char* group, const char* key) const
    {
        auto value = Optional(group, key);
        if (!value || value->empty())
            return Wrong(group, key, "missing");
        return *value;
    }

    // Checks names only, not whether a group suits the method: a [sendmail] group passes when the
    // method is smtp and is then left unread.
    std::optional<ConfigError> UnknownKey() const
    {
        gsize groups = 0;
        const GStrvPtr groupNames(g_key_file_get_groups(file_, &groups));
        for (gsize g = 0; g < groups; ++g) {
            const char* group = groupNames.get()[g];
            const auto known = kKnownKeys.find(group);
            if (known == kKnownKeys.end())
                return ConfigError{path_ + ": [" + Shown(group) + "]: unknown group"};
            gsize keys = 0;
            const GStrvPtr keyNames(g_key_file_get_keys(file_, group, &keys, nullptr));
            for (gsize k = 0; k < keys; ++k)
                if (!known->second.count(keyNames.get()[k]))
                    return Wrong(group, Shown(keyNames.get()[k]), "unknown key");
        }
        return std::nullopt;
    }

    // A command line split into words as a shell would, without running one.
    std::variant<std::vector<std::string>, ConfigError> Command(const char* group, const char* key, const std::string& line) const
    {
        gint argc = 0;
        gchar** parsed = nullptr;
        GError* failure = nullptr;
        // Quotes and backslashes are honoured, but nothing is expanded: pass show 'my mail' gives
        // three words, and $HOME stays as written. A blank line is a failure too. The error is set
        // only on failure, so its message may be read only when split is false.
        const gboolean split = g_shell_parse_argv(line.c_str(), &argc, &parsed, &failure);
        const GStrvPtr argv(parsed);
        const GErrorPtr error(failure);
        if (!split)
            return Wrong(group, key, Shown(error->message));
        return std::vector<std::string>(argv.get(), argv.get() + argc);
    }

private:
    GKeyFile* file_;
    std::string path_;
};

// Takes the value of a reading, or returns its error.
#define TRY_VALUE(target, expression)                          \
    do {                                                       \
        auto result_ = (expression);                           \
        if (auto* error_ = std::get_if<ConfigError>(&result_)) \
            return *error_;                                    \
        target = std::move(std::get<0>(result_));              \
    } while (0)

std::optional<ConfigError> ReadFrom(const ConfigReader& reader, DeliveryConfig& config)
{
    std::string from;
    TRY_VALUE(from, reader.Required("delivery", "from"));
    const GObjectPtr<InternetAddressList> list(internet_address_list_parse(nullptr, from.c_str()));
    // The order of the terms matters: the first address may be fetched only once the list is known
    // to exist and to hold exactly one.
    const bool single = list && internet_address_list_length(list.get()) == 1 &&
                        INTERNET_ADDRESS_IS_MAILBOX(internet_address_list_get_address(list.get(), 0));
    if (single) {
        InternetAddress* address = internet_address_list_get_address(list.get(), 0);
        const char* name = internet_address_get_name(address);
        // A bare address has no name and gives null, which a std::string must not be built from.
        config.fromName = name ? name : "";
        config.fromAddress = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
    }
    if (!single || !IsPlainAddress(config.fromAddress))
        return reader.Wrong("delivery", "from", "not one plain address such as Player <player@example.org>");
    return std::nullopt;
}

// The checks build on each other, so their order must stay: tls needs the scheme and host from the
// URL, user needs the tls setting, and password-command needs user.
std::optional<ConfigError> ReadSmtp(const ConfigReader& reader, SmtpSettings& smtp)
{
    std::string url;
    TRY_VALUE(url, reader.Required("smtp", "url"));
    CURLU* parsed = curl_url();
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    char* user = nullptr;
    const bool readable = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
                          curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                          curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK;
    if (readable) {
        // The results are ignored because both parts may be absent; the pointer then stays null,
        // which selects the default port or means that the URL names no user.
        curl_url_get(parsed, CURLUPART_PORT, &port, 0);
        curl_url_get(parsed, CURLUPART_USER, &user, 0);
    }
    const std::string schemeText = scheme ? scheme : "";
    smtp.host = host ? host : "";
    const std::string portText = port ? port : (schemeText == "smtps" ? "465" : "587");
    const bool hasUser = user != nullptr;
    // The texts were copied above, so everything libcurl allocated is released before the first
    // return below. curl_free accepts null.
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_free(user);
    curl_url_cleanup(parsed);
    if (!readable || (schemeText != "smtp" && schemeText != "smtps") || smtp.host.empty())
        return reader.Wrong("smtp", "url", "not an smtp:// or smtps:// URL with a host");
    if (hasUser)
        return reader.Wrong("smtp", "url", "holds a user or password; use the keys user and password-command");
    smtp.url = schemeText + "://" + smtp.host + ":" + portText;

    const std::string tls = reader.Optional("smtp", "tls").value_or("required");
    if (tls != "required" && tls != "none")
        return reader.Wrong("smtp", "tls", "must be required or none");
    smtp.tlsRequired = tls == "required";
    if (!smtp.tlsRequired && (schemeText == "smtps" || !IsLoopbackHost(smtp.host)))
        return reader.Wrong("smtp", "tls", "none is accepted only for smtp:// to a loopback host");

    smtp.user = reader.Optional("smtp", "user");
    if (smtp.user && !smtp.tlsRequired)
        return reader.Wrong("smtp", "user", "a login is never sent without TLS");
    if (auto command = reader.Optional("smtp", "password-command")) {
        if (!smtp.user)
            return reader.Wrong("smtp", "password-command", "given without user");
        TRY_VALUE(smtp.passwordCommand, reader.Command("smtp", "password-command", *command));
        if (smtp.passwordCommand.empty())
            return reader.Wrong("smtp", "password-command", "empty");
    }
    smtp.caFile = reader.Optional("smtp", "ca-file");
    if (smtp.caFile && access(smtp.caFile->c_str(), R_OK) != 0)
        return reader.Wrong("smtp", "ca-file", "cannot be read");
    return std::nullopt;
}

}  // namespace

std::filesystem::path DefaultConfigPath()
{
    // A variable that is set but empty counts as unset. With neither variable usable the path is
    // /.config/sendwick/sendwick.conf.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
        return std::filesystem::path(config) / "sendwick" / "sendwick.conf";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "/") / ".config" / "sendwick" / "sendwick.conf";
}

// Judges the text alone and resolves no names, so a host name other than localhost is refused even
// if it points to this machine.
bool IsLoopbackHost(const std::string& host)
{
    if (host == "localhost")
        return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    // A URL writes an IPv6 host as [::1], but inet_pton takes only ::1, so the brackets are
    // removed first.
    const std::string bare = host.size() > 2 && host.front() == '[' && host.back() == ']' ? host.substr(1, host.size() - 2) : host;
    in6_addr v6{};
    return inet_pton(AF_INET6, bare.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

std::variant<DeliveryConfig, ConfigError> LoadDeliveryConfig(const std::filesystem::path& file)
{
    const GKeyFilePtr keys(g_key_file_new());
    GError* failure = nullptr;
    const gboolean loaded = g_key_file_load_from_file(keys.get(), file.c_str(), G_KEY_FILE_NONE, &failure);
    const GErrorPtr error(failure);
    if (!loaded)
        return ConfigError{file.string() + ": " + Shown(error->message)};
    const ConfigReader reader(keys.get(), file.string());
    // Names are checked before values, so a misspelt "methd" is reported as an unknown key and not
    // as a missing method.
    if (auto unknown = reader.UnknownKey())
        return *unknown;

    DeliveryConfig config;
    std::string method;
    TRY_VALUE(method, reader.Required("delivery", "method"));
    if (method != "smtp" && method != "sendmail")
        return reader.Wrong("delivery", "method", "must be smtp or sendmail");
    config.method = method == "smtp" ? DeliveryConfig::Method::Smtp : DeliveryConfig::Method::Sendmail;
    if (auto wrong = ReadFrom(reader, config))
        return *wrong;
    if (config.method == DeliveryConfig::Method::Smtp) {
        if (auto wrong = ReadSmtp(reader, config.smtp))
            return *wrong;
    } else {
        std::string program;
        TRY_VALUE(program, reader.Required("sendmail", "program"));
        TRY_VALUE(config.sendmailProgram, reader.Command("sendmail", "program", program));
        if (config.sendmailProgram.empty())
            return reader.Wrong("sendmail", "program", "empty");
    }
    return config;
}
