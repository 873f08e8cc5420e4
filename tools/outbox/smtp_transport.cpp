// The outcome of a transfer is decided from libcurl's code together with
// what the callbacks saw: whether the end of the message had been handed
// over and whether the server answered after it. The server's reply code
// alone is stale after a dropped connection, so it counts only when it
// answered the last command sent.
#include "tools/outbox/smtp_transport.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cstring>

namespace {

// RFC 5321 asks a client to wait 10 minutes for the reply to the final dot;
// every reply gets that long. A transfer that moves no byte for a minute
// while the message goes out is stalled.
constexpr long kReplyTimeoutSeconds = 600;
constexpr long kConnectTimeoutSeconds = 30;
constexpr long kStallSeconds = 60;
constexpr std::size_t kReplyLimit = 400;

CURL* Handle(void* curl)
{
    return static_cast<CURL*>(curl);
}

std::size_t ReadMessage(char* buffer, std::size_t size, std::size_t count, void* user)
{
    auto& exchange = *static_cast<SmtpTransport::Exchange*>(user);
    const ssize_t got = ::read(exchange.fd, buffer, size * count);
    if (got < 0)
        return CURL_READFUNC_ABORT;
    if (got == 0) {
        // A spool file that ends early must not be taken for a whole message.
        if (exchange.handedOver != exchange.size)
            return CURL_READFUNC_ABORT;
        exchange.endHandedOver = true;
        return 0;
    }
    exchange.handedOver += static_cast<std::uint64_t>(got);
    // libcurl stops asking once it has the declared size, so the last bytes
    // are the end of the message; the final dot follows them.
    exchange.endHandedOver = exchange.handedOver == exchange.size;
    return static_cast<std::size_t>(got);
}

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded)
{
    auto& exchange = *static_cast<SmtpTransport::Exchange*>(user);
    if (exchange.progress && *exchange.progress)
        (*exchange.progress)(static_cast<std::uint64_t>(uploaded));
    return 0;
}

// Watches the dialogue: replies are kept, commands only noted by their verb
// (an AUTH line holds the credentials and is never kept).
int Watch(CURL*, curl_infotype type, char* data, std::size_t size, void* user)
{
    auto& exchange = *static_cast<SmtpTransport::Exchange*>(user);
    if (type == CURLINFO_HEADER_OUT) {
        exchange.replySinceCommand = false;
        if (size >= 10 && strncasecmp(data, "MAIL FROM:", 10) == 0)
            exchange.mailStarted = true;
    } else if (type == CURLINFO_HEADER_IN) {
        std::string line(data, std::min(size, kReplyLimit));
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        exchange.reply = line;
        exchange.replySinceCommand = true;
        if (exchange.endHandedOver)
            exchange.replyAfterEnd = true;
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

bool RefusedTrust(CURLcode code)
{
    return code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_USE_SSL_FAILED || code == CURLE_SSL_CACERT_BADFILE ||
           code == CURLE_SSL_CERTPROBLEM;
}

}  // namespace

SmtpTransport::SmtpTransport(const SmtpSettings& settings, std::string& password)
    : curl_(curl_easy_init())
{
    CURL* curl = Handle(curl_);
    curl_easy_setopt(curl, CURLOPT_URL, settings.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(curl, CURLOPT_USE_SSL, settings.tlsRequired ? static_cast<long>(CURLUSESSL_ALL) : static_cast<long>(CURLUSESSL_NONE));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (settings.caFile)
        curl_easy_setopt(curl, CURLOPT_CAINFO, settings.caFile->c_str());
    if (settings.user) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, settings.user->c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
    }
    explicit_bzero(password.data(), password.size());
    password.clear();
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, kReplyTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, Watch);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &exchange_);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadMessage);
    curl_easy_setopt(curl, CURLOPT_READDATA, &exchange_);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &exchange_);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
}

SmtpTransport::~SmtpTransport()
{
    curl_easy_cleanup(Handle(curl_));
}

Outcome SmtpTransport::Send(const SpoolFile& spool, const Envelope& envelope, const ProgressFunction& progress)
{
    CURL* curl = Handle(curl_);
    exchange_ = Exchange{};
    exchange_.fd = spool.fd;
    exchange_.size = spool.size;
    exchange_.progress = &progress;
    if (::lseek(spool.fd, 0, SEEK_SET) != 0)
        return Outcome{Verdict::Deferred, std::string("cannot read the spool file: ") + std::strerror(errno)};

    const std::string from = "<" + envelope.from + ">";
    curl_slist* recipients = nullptr;
    for (const std::string& recipient : envelope.recipients)
        recipients = curl_slist_append(recipients, ("<" + recipient + ">").c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(spool.size));
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, nullptr);
    curl_slist_free_all(recipients);
    return Classify(code);
}

Outcome SmtpTransport::Check()
{
    CURL* curl = Handle(curl_);
    exchange_ = Exchange{};
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "NOOP");
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
    if (code == CURLE_OK)
        return Outcome{Verdict::Sent, exchange_.reply};
    Outcome outcome = Classify(code);
    outcome.endsRun = true;
    return outcome;
}

Outcome SmtpTransport::Classify(int result)
{
    const auto code = static_cast<CURLcode>(result);
    const std::string reply = exchange_.reply;
    if (code == CURLE_OK)
        return Outcome{Verdict::Sent, reply};
    const std::string why = curl_easy_strerror(code);
    const int replyCode = ReplyCode(reply);
    if (exchange_.endHandedOver) {
        if (exchange_.replyAfterEnd && replyCode >= 400 && replyCode < 500)
            return Outcome{Verdict::Deferred, reply};
        if (exchange_.replyAfterEnd && replyCode >= 500)
            return Outcome{Verdict::Held, reply};
        return Outcome{Verdict::Uncertain, "no answer after the whole message was sent (" + why + ")"};
    }
    const bool endsRun = !exchange_.mailStarted;
    if (RefusedTrust(code))
        return Outcome{Verdict::Held, why, true};
    if (exchange_.replySinceCommand && replyCode >= 400 && replyCode < 500)
        return Outcome{Verdict::Deferred, reply, endsRun};
    if (exchange_.replySinceCommand && replyCode >= 500)
        return Outcome{Verdict::Held, reply, endsRun};
    return Outcome{Verdict::Deferred, why, endsRun};
}
