// The outcome of a transfer follows the reply to the command that failed.
// After a failed command libcurl sends QUIT, so the reply kept is the last
// one before QUIT, together with the command it answered: a 5xx holds and
// a 4xx defers, whatever the stage; a refusal of the greeting, the hello
// or the login is about the account, not the mail. With no refusal to go
// by, what decides is whether the end of the message had been handed over:
// after it, silence leaves the mail uncertain.
#include "tools/outbox/delivery/smtp_transport.h"

#include "tools/outbox/render/owned.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// RFC 5321 asks a client to wait 10 minutes for the reply to the final dot;
// every reply gets that long. A transfer that moves no byte for a minute
// while the message goes out is stalled.
constexpr long kReplyTimeoutSeconds = 600;
constexpr long kConnectTimeoutSeconds = 30;
constexpr long kStallSeconds = 60;
constexpr std::size_t kReplyLimit = 400;
// Four times libcurl's default: a quarter of the calls to read and send.
constexpr long kUploadBuffer = 256 * 1024;

using Stage = SmtpTransport::Stage;

std::size_t ReadMessage(char* buffer, std::size_t size, std::size_t count, void* user)
{
    auto& exchange = *static_cast<SmtpTransport::Exchange*>(user);
    const ssize_t got = exchange.spool->read(exchange.handedOver, buffer, size * count);
    if (got < 0)
        return CURL_READFUNC_ABORT;
    // A spool file that ends early must not be taken for a whole message.
    if (got == 0)
        return exchange.endHandedOver ? 0 : CURL_READFUNC_ABORT;
    exchange.handedOver += static_cast<std::uint64_t>(got);
    // libcurl stops asking once it has the declared size and sends the
    // final dot, so the mail may arrive from the moment these bytes go.
    if (exchange.handedOver >= exchange.size) {
        if (exchange.watch && exchange.watch->mayArrive && !exchange.watch->mayArrive()) {
            exchange.stopped = true;
            return CURL_READFUNC_ABORT;
        }
        exchange.endHandedOver = true;
    }
    return static_cast<std::size_t>(got);
}

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded)
{
    auto& exchange = *static_cast<SmtpTransport::Exchange*>(user);
    if (exchange.watch && exchange.watch->progress)
        exchange.watch->progress(static_cast<std::uint64_t>(uploaded));
    return 0;
}

bool StartsWith(const char* data, std::size_t size, const char* verb)
{
    const std::size_t length = std::strlen(verb);
    return size >= length && strncasecmp(data, verb, length) == 0;
}

// The SASL mechanism's name at the start of an AUTH command's argument.
std::string MechanismOf(const char* data, std::size_t size)
{
    std::string name;
    for (std::size_t i = 0; i < size && name.size() < 20; ++i) {
        const char c = data[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
            break;
        name += c;
    }
    return name;
}

// Watches the dialogue: replies are kept, commands only noted by their verb
// (an AUTH line holds the credentials and is never kept, only the name of
// its mechanism; its continuation lines have no verb and leave the stage as
// it is).
int Watch(CURL*, curl_infotype type, char* data, std::size_t size, void* user)
{
    auto& exchange = *static_cast<SmtpTransport::Exchange*>(user);
    if (type == CURLINFO_HEADER_OUT) {
        if (StartsWith(data, size, "QUIT")) {
            exchange.quitSent = true;
            return 0;
        }
        exchange.answered = false;
        if (StartsWith(data, size, "EHLO") || StartsWith(data, size, "HELO") || StartsWith(data, size, "STARTTLS") ||
            StartsWith(data, size, "NOOP"))
            exchange.stage = Stage::Hello;
        else if (StartsWith(data, size, "AUTH ")) {
            exchange.stage = Stage::Login;
            exchange.mechanism = MechanismOf(data + 5, size - 5);
        } else if (StartsWith(data, size, "MAIL FROM:"))
            exchange.stage = Stage::Mail;
        else if (StartsWith(data, size, "RCPT TO:"))
            exchange.stage = Stage::Recipient;
        else if (StartsWith(data, size, "DATA"))
            exchange.stage = Stage::Data;
    } else if (type == CURLINFO_HEADER_IN && !exchange.quitSent) {
        std::string line(data, std::min(size, kReplyLimit));
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        exchange.reply = line;
        exchange.replyStage = exchange.endHandedOver ? Stage::EndOfData : exchange.stage;
        exchange.answered = true;
        if (exchange.stage == Stage::Login && StartsWith(data, size, "235"))
            exchange.loggedIn = true;
    }
    return 0;
}

// The answer to a command of ours is seen through Watch; nothing else goes to the terminal.
std::size_t Discard(char*, std::size_t size, std::size_t count, void*)
{
    return size * count;
}

int ReplyCode(const std::string& reply)
{
    if (reply.size() < 3 || !std::isdigit(static_cast<unsigned char>(reply[0])) ||
        !std::isdigit(static_cast<unsigned char>(reply[1])) || !std::isdigit(static_cast<unsigned char>(reply[2])))
        return 0;
    return std::stoi(reply.substr(0, 3));
}

const char* StageName(Stage stage)
{
    switch (stage) {
    case Stage::Greeting:
        return "the greeting";
    case Stage::Hello:
        return "EHLO";
    case Stage::Login:
        return "AUTH";
    case Stage::Mail:
        return "MAIL FROM";
    case Stage::Recipient:
        return "RCPT TO";
    case Stage::Data:
        return "DATA";
    case Stage::EndOfData:
        return "the end of the data";
    }
    return "";
}

bool AboutTheServer(Stage stage)
{
    return stage == Stage::Greeting || stage == Stage::Hello || stage == Stage::Login;
}

bool RefusedTrust(CURLcode code)
{
    return code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE || code == CURLE_SSL_CERTPROBLEM;
}

// A 334 reply with its base64 challenge decoded, when that is printable
// text (a provider's JSON error); otherwise the reply as it came.
std::string ChallengeText(const std::string& reply)
{
    gsize length = 0;
    const GCharPtr decoded(reinterpret_cast<gchar*>(g_base64_decode(reply.substr(std::min<std::size_t>(reply.size(), 4)).c_str(), &length)));
    const std::string text(decoded.get() ? decoded.get() : "", length);
    const bool printable = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
    return printable ? "334 " + text : reply;
}

const char* LoginOptions(SmtpSettings::Auth auth)
{
    switch (auth) {
    case SmtpSettings::Auth::XOAuth2:
        return "AUTH=XOAUTH2";
    case SmtpSettings::Auth::OAuthBearer:
        return "AUTH=OAUTHBEARER";
    case SmtpSettings::Auth::Password:
        break;
    }
    return nullptr;
}

}  // namespace

SmtpTransport::SmtpTransport(const SmtpSettings& settings, std::string& secret)
    : tokenLogin_(settings.auth != SmtpSettings::Auth::Password), curl_(curl_easy_init())
{
    curl_easy_setopt(curl_, CURLOPT_URL, settings.url.c_str());
    curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(curl_, CURLOPT_USE_SSL,
                     settings.tlsRequired ? static_cast<long>(CURLUSESSL_ALL) : static_cast<long>(CURLUSESSL_NONE));
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 2L);
    if (settings.caFile)
        curl_easy_setopt(curl_, CURLOPT_CAINFO, settings.caFile->c_str());
    if (settings.user) {
        curl_easy_setopt(curl_, CURLOPT_USERNAME, settings.user->c_str());
        // The token login names its one mechanism: libcurl must never fall
        // back to sending the token as a password.
        if (tokenLogin_) {
            curl_easy_setopt(curl_, CURLOPT_XOAUTH2_BEARER, secret.c_str());
            curl_easy_setopt(curl_, CURLOPT_LOGIN_OPTIONS, LoginOptions(settings.auth));
        } else {
            curl_easy_setopt(curl_, CURLOPT_PASSWORD, secret.c_str());
        }
    }
    explicit_bzero(secret.data(), secret.size());
    secret.clear();
    curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, error_);
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(curl_, CURLOPT_SERVER_RESPONSE_TIMEOUT, kReplyTimeoutSeconds);
    curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    curl_easy_setopt(curl_, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(curl_, CURLOPT_DEBUGFUNCTION, Watch);
    curl_easy_setopt(curl_, CURLOPT_DEBUGDATA, &exchange_);
    curl_easy_setopt(curl_, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBuffer);
    curl_easy_setopt(curl_, CURLOPT_READFUNCTION, ReadMessage);
    curl_easy_setopt(curl_, CURLOPT_READDATA, &exchange_);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, Discard);
    curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, &exchange_);
    curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
}

SmtpTransport::~SmtpTransport()
{
    curl_easy_cleanup(curl_);
}

Outcome SmtpTransport::Send(const SpoolFile& spool, const Envelope& envelope, const SendWatch& watch, long seconds)
{
    exchange_ = Exchange{};
    exchange_.spool = &spool;
    exchange_.size = spool.size;
    exchange_.watch = &watch;
    error_[0] = '\0';

    const std::string from = "<" + envelope.from + ">";
    curl_slist* recipients = nullptr;
    for (const std::string& recipient : envelope.recipients)
        recipients = curl_slist_append(recipients, ("<" + recipient + ">").c_str());
    curl_easy_setopt(curl_, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(curl_, CURLOPT_MAIL_RCPT, recipients);
    curl_easy_setopt(curl_, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl_, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(spool.size));
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT, std::max(seconds, 1L));
    const CURLcode code = curl_easy_perform(curl_);
    curl_easy_setopt(curl_, CURLOPT_MAIL_RCPT, nullptr);
    curl_slist_free_all(recipients);
    return Classify(code);
}

Outcome SmtpTransport::Check()
{
    exchange_ = Exchange{};
    error_[0] = '\0';
    curl_easy_setopt(curl_, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, "NOOP");
    const CURLcode code = curl_easy_perform(curl_);
    curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, nullptr);
    Outcome outcome = Classify(code);
    outcome.concern = Concern::EveryMail;
    if (exchange_.loggedIn)
        outcome.login = exchange_.mechanism;
    return outcome;
}

Outcome SmtpTransport::Classify(CURLcode code) const
{
    const std::string& reply = exchange_.reply;
    if (code == CURLE_OK)
        return Outcome{Verdict::Sent, reply};
    const int replyCode = exchange_.answered ? ReplyCode(reply) : 0;
    const std::string why = error_[0] ? error_ : curl_easy_strerror(code);
    if (exchange_.stopped)
        return Outcome{Verdict::Deferred, "stopped before the end of the data: the store cannot record the attempt"};
    // XOAUTH2 refuses a token with a 334 challenge holding the error, which
    // libcurl takes as the end of the login.
    if (tokenLogin_ && code == CURLE_LOGIN_DENIED && exchange_.replyStage == Stage::Login && replyCode == 334)
        return Outcome{Verdict::Held, "the token was refused: " + ChallengeText(reply) + " (answer to AUTH)", Concern::EveryMail};
    if (replyCode >= 400) {
        const Stage stage = exchange_.replyStage;
        const bool tokenRefused = tokenLogin_ && stage == Stage::Login && replyCode >= 500;
        return Outcome{replyCode < 500 ? Verdict::Deferred : Verdict::Held,
                       (tokenRefused ? "the token was refused: " : "") + reply + " (answer to " + StageName(stage) + ")",
                       AboutTheServer(stage) ? Concern::EveryMail : Concern::ThisMail};
    }
    if (exchange_.endHandedOver)
        return Outcome{Verdict::Uncertain, "no answer after the whole message was sent (" + why + ")"};
    if (RefusedTrust(code))
        return Outcome{Verdict::Held, "the server's certificate is refused: " + why, Concern::EveryMail};
    if (code == CURLE_LOGIN_DENIED)
        return Outcome{Verdict::Held, "the server offers no login this configuration can use: " + why, Concern::EveryMail};
    if (code == CURLE_USE_SSL_FAILED)
        return Outcome{Verdict::Held, "the server offers no TLS: " + why, Concern::EveryMail};
    return Outcome{Verdict::Deferred, why, AboutTheServer(exchange_.stage) ? Concern::EveryMail : Concern::ThisMail};
}
