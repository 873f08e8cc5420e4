// The outcome of a transfer follows the reply to the command that failed.
// After a failed command libcurl sends QUIT, so the reply kept is the last
// one before QUIT, together with the command it answered: a 5xx holds and
// a 4xx defers, whatever the stage; a refusal of the greeting, the hello
// or the login is about the account, not the mail. With no refusal to go
// by, what decides is whether the whole message had gone out: after it,
// silence or a closed connection leaves the mail uncertain. Such a failure
// is told by what was awaited (the connection, the TLS handshake, the
// greeting, the reply to a command, the data, the reply to the end of the
// mail) and what happened to it; every wait has its own limit, kept by us
// rather than by libcurl, whose one reply timeout cannot tell them apart.
#include "tools/outbox/delivery/smtp_transport.h"

#include "tools/outbox/render/owned.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

// How long each wait of the dialogue may last, indexed by Wait; the manual
// page gives the same table and why. RFC 5321 4.5.3.2 sizes a relay's waits
// for the slowest mail exchanger; a submission server answers its own user
// at once, so only the reply to the end of the mail, where giving up early
// makes a duplicate, keeps the RFC's 10 minutes.
constexpr long kWaitSeconds[] = {
    30,  // Connect: the TCP connection (the RFC sets none)
    30,  // Tls: the handshake, from the start (smtps) or after STARTTLS's 220
    30,  // Greeting: a greet-delay tarpit is a relay's defence (RFC: 5 minutes)
    60,  // Reply: to each command (RFC: 5 minutes for MAIL and RCPT, 2 for DATA)
    10,  // Quit: the reply to QUIT, on which nothing depends
    60,  // DataBlock: the server taking none of the mail's data (RFC: 3 minutes)
    600,  // FinalReply: to the end of the mail (RFC: 10 minutes)
};
static_assert(std::size(kWaitSeconds) == static_cast<std::size_t>(SmtpTransport::Wait::FinalReply) + 1);
// libcurl's own limits only back ours up: they lie beyond them, so a wait
// that runs out is always one of ours, named as such.
constexpr long kBackstopSeconds = 30;
constexpr std::size_t kReplyLimit = 400;
// Four times libcurl's default: a quarter of the calls to read and send.
constexpr long kUploadBuffer = 256 * 1024;

using Stage = SmtpTransport::Stage;
using Wait = SmtpTransport::Wait;
using Clock = std::chrono::steady_clock;

// Every wait shortened to at most this many seconds, for trying the
// dialogue against a local server.
long LongestWait()
{
    const long longest = kWaitSeconds[static_cast<std::size_t>(Wait::FinalReply)];
    const char* text = std::getenv("SENDWICK_SMTP_LONGEST_WAIT");
    if (!text || !*text)
        return longest;
    char* end = nullptr;
    errno = 0;
    const long seconds = std::strtol(text, &end, 10);
    const bool valid = *end == '\0' && errno == 0 && seconds >= 1 && seconds <= longest;
    return valid ? seconds : longest;
}

std::string Duration(long seconds)
{
    if (seconds < 60 || seconds % 60 != 0)
        return std::to_string(seconds) + " s";
    return seconds == 60 ? "1 minute" : std::to_string(seconds / 60) + " minutes";
}

void Await(SmtpTransport::Exchange& exchange, Wait wait)
{
    exchange.wait = wait;
    exchange.since = Clock::now();
}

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

// libcurl reports lines, not the connection's progress: the progress
// callback, called at least once a second, follows the rest (connected,
// TLS up, data taken) and ends any wait that has lasted its limit. Once one
// has, it ends every later wait too, so no QUIT is waited for after a stall.
void Follow(SmtpTransport::Exchange& exchange, std::uint64_t uploaded)
{
    curl_off_t done = 0;
    if (exchange.wait == Wait::Connect &&
        curl_easy_getinfo(exchange.curl, CURLINFO_CONNECT_TIME_T, &done) == CURLE_OK && done > 0)
        Await(exchange, exchange.implicitTls ? Wait::Tls : Wait::Greeting);
    if (exchange.wait == Wait::Tls && exchange.implicitTls &&
        curl_easy_getinfo(exchange.curl, CURLINFO_APPCONNECT_TIME_T, &done) == CURLE_OK && done > 0)
        Await(exchange, Wait::Greeting);
    if (exchange.wait == Wait::DataBlock && uploaded > exchange.uploaded) {
        exchange.uploaded = uploaded;
        Await(exchange, uploaded >= exchange.size ? Wait::FinalReply : Wait::DataBlock);
    }
}

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded)
{
    auto& exchange = *static_cast<SmtpTransport::Exchange*>(user);
    if (exchange.watch && exchange.watch->progress)
        exchange.watch->progress(static_cast<std::uint64_t>(uploaded));
    if (exchange.gaveUp)
        return 1;
    if (!exchange.quitSent)
        Follow(exchange, static_cast<std::uint64_t>(uploaded));
    const auto now = Clock::now();
    const Wait wait = exchange.quitSent ? Wait::Quit : exchange.wait;
    exchange.ranOut = now >= exchange.end;
    exchange.gaveUp = exchange.ranOut ||
        now - exchange.since >= std::chrono::seconds(exchange.waitSeconds[static_cast<std::size_t>(wait)]);
    return exchange.gaveUp ? 1 : 0;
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

// The commands libcurl sends, by how their line starts: the stage their
// reply answers and the verb a failure names.
struct Command {
    const char* line;
    Stage stage;
    const char* verb;
};
constexpr Command kCommands[] = {
    {"EHLO", Stage::Hello, "EHLO"},
    {"HELO", Stage::Hello, "HELO"},
    {"STARTTLS", Stage::Hello, "STARTTLS"},
    {"NOOP", Stage::Hello, "NOOP"},
    {"AUTH ", Stage::Login, "AUTH"},
    {"MAIL FROM:", Stage::Mail, "MAIL FROM"},
    {"RCPT TO:", Stage::Recipient, "RCPT TO"},
    {"DATA", Stage::Data, "DATA"},
};

// Watches the dialogue: replies are kept, commands only noted by their verb
// (an AUTH line holds the credentials and is never kept, only the name of
// its mechanism; its continuation lines have no verb and leave the stage as
// it is).
int Watch(CURL*, curl_infotype type, char* data, std::size_t size, void* user)
{
    auto& exchange = *static_cast<SmtpTransport::Exchange*>(user);
    if (type == CURLINFO_HEADER_OUT) {
        // What was awaited when QUIT went is what failed; only the QUIT's
        // own limit applies from here.
        if (StartsWith(data, size, "QUIT")) {
            exchange.quitSent = true;
            exchange.since = Clock::now();
            return 0;
        }
        exchange.answered = false;
        exchange.partial = false;
        Await(exchange, Wait::Reply);
        // A line without a verb goes on with the login: its stage and
        // command stay the AUTH's.
        for (const Command& command : kCommands) {
            if (!StartsWith(data, size, command.line))
                continue;
            exchange.stage = command.stage;
            exchange.command = command.verb;
            const std::size_t length = std::strlen(command.line);
            if (command.stage == Stage::Login)
                exchange.mechanism = MechanismOf(data + length, size - length);
            break;
        }
    } else if (type == CURLINFO_HEADER_IN && !exchange.quitSent) {
        std::string line(data, std::min(size, kReplyLimit));
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        exchange.reply = line;
        exchange.replyStage = exchange.endHandedOver ? Stage::EndOfData : exchange.stage;
        // "250-" goes on, "250 " ends the reply (RFC 5321 4.2.1).
        const bool last = !(size > 3 && data[3] == '-');
        exchange.answered = last;
        exchange.partial = !last;
        if (exchange.stage == Stage::Login && StartsWith(data, size, "235"))
            exchange.loggedIn = true;
        if (last && exchange.command == "STARTTLS" && StartsWith(data, size, "220"))
            Await(exchange, Wait::Tls);
        else if (last && exchange.command == "DATA" && StartsWith(data, size, "354"))
            Await(exchange, Wait::DataBlock);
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
    const GCharPtr decoded(reinterpret_cast<gchar*>(
        g_base64_decode(reply.substr(std::min<std::size_t>(reply.size(), 4)).c_str(), &length)));
    const std::string text(decoded.get() ? decoded.get() : "", length);
    const bool printable =
        !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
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
    : tokenLogin_(settings.auth != SmtpSettings::Auth::Password),
      host_(settings.host),
      curl_(curl_easy_init())
{
    const long longest = LongestWait();
    for (std::size_t i = 0; i < std::size(kWaitSeconds); ++i)
        waitSeconds_[i] = std::min(kWaitSeconds[i], longest);
    implicitTls_ = settings.url.rfind("smtps:", 0) == 0;
    sockets_.Attach(curl_);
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
    curl_easy_setopt(curl_, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                     waitSeconds_[static_cast<std::size_t>(Wait::FinalReply)] + kBackstopSeconds);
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
    // The connection kept for a next mail ends here, with QUIT.
    sockets_.CleanupWithin(curl_, std::chrono::seconds(waitSeconds_[static_cast<std::size_t>(Wait::Quit)]));
}

void SmtpTransport::Begin(long seconds)
{
    exchange_ = Exchange{};
    exchange_.curl = curl_;
    exchange_.implicitTls = implicitTls_;
    exchange_.waitSeconds = waitSeconds_;
    exchange_.since = Clock::now();
    exchange_.end = exchange_.since + std::chrono::seconds(std::max(seconds, 1L));
    error_[0] = '\0';
    // The whole connection phase (greeting, TLS, login) is one of libcurl's
    // connect timeouts: it must not end before our waits do.
    curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT, std::max(seconds, 1L) + kBackstopSeconds);
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT, std::max(seconds, 1L) + kBackstopSeconds);
}

Outcome SmtpTransport::Send(const SpoolFile& spool, const Envelope& envelope, const SendWatch& watch, long seconds)
{
    Begin(seconds);
    exchange_.spool = &spool;
    exchange_.size = spool.size;
    exchange_.watch = &watch;

    const std::string from = "<" + envelope.from + ">";
    curl_slist* recipients = nullptr;
    for (const std::string& recipient : envelope.recipients)
        recipients = curl_slist_append(recipients, ("<" + recipient + ">").c_str());
    curl_easy_setopt(curl_, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(curl_, CURLOPT_MAIL_RCPT, recipients);
    curl_easy_setopt(curl_, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl_, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(spool.size));
    const CURLcode code = curl_easy_perform(curl_);
    curl_easy_setopt(curl_, CURLOPT_MAIL_RCPT, nullptr);
    curl_slist_free_all(recipients);
    return Classify(code);
}

Outcome SmtpTransport::Check()
{
    // Each wait is bounded; together they are far below a run's hour.
    Begin(60 * 60);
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

// The failure in words: what was awaited and what happened to it. libcurl's
// own message is used only where it is the TLS library's or the system's
// word on the case.
std::string SmtpTransport::Failure(CURLcode code, const std::string& why) const
{
    const Exchange& e = exchange_;
    const std::string limit = Duration(waitSeconds_[static_cast<std::size_t>(e.wait)]);
    const std::string command = e.command.empty() ? "the last command" : e.command;
    const bool closed = code == CURLE_RECV_ERROR || code == CURLE_SEND_ERROR || code == CURLE_GOT_NOTHING;
    if (e.ranOut) {
        const std::string awaited[] = {"the connection",
                                       "the TLS handshake",
                                       "the greeting",
                                       "the reply to " + command,
                                       "the reply to " + command,
                                       "the mail's data",
                                       "the reply to the end of the mail"};
        return "the run reached its limit of an hour while awaiting " + awaited[static_cast<std::size_t>(e.wait)] +
            (e.wait == Wait::FinalReply ? " (it may have arrived)" : "");
    }
    switch (e.wait) {
    case Wait::Connect:
        if (e.gaveUp)
            return "no connection to " + host_ + " within " + limit;
        if (code == CURLE_COULDNT_RESOLVE_HOST)
            return "cannot find the address of " + host_;
        if (code == CURLE_COULDNT_CONNECT) {
            long error = 0;
            curl_easy_getinfo(curl_, CURLINFO_OS_ERRNO, &error);
            return "cannot connect to " + host_ +
                (error ? std::string(": ") + std::strerror(static_cast<int>(error)) : "");
        }
        break;
    case Wait::Tls:
        if (e.gaveUp)
            return "the TLS handshake with " + host_ + " stalled: not done within " + limit;
        if (closed)
            return "the server closed the connection during the TLS handshake";
        return "the TLS handshake with " + host_ + " failed: " + why;
    case Wait::Greeting:
        if (e.gaveUp)
            return e.partial ? "the greeting from " + host_ + " began but did not end within " + limit
                             : "no greeting from " + host_ + " within " + limit;
        if (closed)
            return std::string("the server closed the connection ") + (e.partial ? "during" : "before") +
                " its greeting";
        break;
    case Wait::Reply:
    case Wait::Quit:
        if (e.gaveUp)
            return e.partial ? "the reply to " + command + " began but did not end within " + limit
                             : "no reply to " + command + " within " + limit;
        if (closed)
            return "the server closed the connection after " + command;
        break;
    case Wait::DataBlock:
        if (e.gaveUp)
            return "the server took none of the mail's data for " + limit;
        if (closed)
            return "the server closed the connection during the mail's data";
        break;
    case Wait::FinalReply:
        if (e.gaveUp)
            return "no reply to the end of the mail within " + limit + " (it may have arrived)";
        if (closed)
            return "the server closed the connection after the end of the mail (it may have arrived)";
        return why + " after the end of the mail (it may have arrived)";
    }
    return why;
}

Outcome SmtpTransport::Classify(CURLcode code)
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
        return Outcome{Verdict::Held, "the token was refused: " + ChallengeText(reply) + " (answer to AUTH)",
                       Concern::EveryMail};
    if (replyCode >= 400) {
        const Stage stage = exchange_.replyStage;
        const bool tokenRefused = tokenLogin_ && stage == Stage::Login && replyCode >= 500;
        return Outcome{replyCode < 500 ? Verdict::Deferred : Verdict::Held,
                       (tokenRefused ? "the token was refused: " : "") + reply + " (answer to " + StageName(stage) +
                           ")",
                       AboutTheServer(stage) ? Concern::EveryMail : Concern::ThisMail};
    }
    // The last bytes may have gone out after the last progress call.
    curl_off_t uploaded = 0;
    if (exchange_.wait == Wait::DataBlock && curl_easy_getinfo(curl_, CURLINFO_SIZE_UPLOAD_T, &uploaded) == CURLE_OK &&
        static_cast<std::uint64_t>(uploaded) >= exchange_.size)
        exchange_.wait = Wait::FinalReply;
    if (exchange_.wait == Wait::FinalReply)
        return Outcome{Verdict::Uncertain, Failure(code, why)};
    if (RefusedTrust(code))
        return Outcome{Verdict::Held, "the server's certificate is refused: " + why, Concern::EveryMail};
    if (code == CURLE_LOGIN_DENIED)
        return Outcome{Verdict::Held, "the server offers no login this configuration can use: " + why,
                       Concern::EveryMail};
    if (code == CURLE_USE_SSL_FAILED)
        return Outcome{Verdict::Held, "the server offers no TLS: " + why, Concern::EveryMail};
    return Outcome{Verdict::Deferred, Failure(code, why),
                   AboutTheServer(exchange_.stage) ? Concern::EveryMail : Concern::ThisMail};
}
