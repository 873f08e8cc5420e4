// The delivery settings of sendwick.conf (a GLib key file), read and checked
// as a whole before anything is sent: a wrong or missing setting is one
// sentence naming the file and the key.
#pragma once

#include "platform/messaging/outbox/outbox_failure.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct SmtpSettings {
    // How the login proves itself: a password, or an OAuth 2.0 access token
    // sent with the SASL mechanism XOAUTH2 or OAUTHBEARER.
    enum class Auth { Password, XOAuth2, OAuthBearer };

    std::string url;  // scheme://host:port, nothing else
    std::string host;
    bool tlsRequired = true;
    std::optional<std::string> user;
    Auth auth = Auth::Password;
    std::vector<std::string> passwordCommand;  // empty when there is none
    bool passwordInKeyring = false;  // password-store = keyring (keyring.h)
    std::vector<std::string> tokenCommand;  // given exactly when auth is a token
    std::optional<std::string> caFile;
};

struct DeliveryConfig {
    enum class Method { Smtp, Sendmail };
    Method method = Method::Smtp;
    std::string fromName;  // may be empty
    std::string fromAddress;
    SmtpSettings smtp;
    std::vector<std::string> sendmailProgram;
    long sendmailSeconds = 600;  // how long the program may take for one mail
};

// The configuration's word for a login (auth = password, xoauth2 or
// oauthbearer), and the login a word names; nothing for any other word.
const char* AuthWord(SmtpSettings::Auth auth);
std::optional<SmtpSettings::Auth> AuthOfWord(const std::string& word);

// $XDG_CONFIG_HOME/sendwick/sendwick.conf, ~/.config when that is unset or
// not absolute.
std::filesystem::path DefaultConfigPath();

// Needs GMime initialised (the From line is parsed as a mail header is).
// A wrong configuration fails with BadConfig. An SMTP
// configuration loads the SMTP module (smtp_module.h), as libcurl reads
// its URL.
messaging::OutboxResult<DeliveryConfig> LoadDeliveryConfig(const std::filesystem::path& file);

// True for the names and literal addresses of this machine's loopback.
bool IsLoopbackHost(const std::string& host);
