// A redirect to another scheme is refused by libcurl itself (the allowed
// protocols hold for redirects too), so a plain-HTTP answer never counts.
#include "tools/outbox/delivery/https_fetch.h"

#include <curl/curl.h>

namespace {

constexpr long kMostRedirects = 3;

struct Body {
    std::string text;
    bool tooLong = false;
};

// Returning 0 for a chunk that holds bytes makes libcurl abort the transfer with a write error,
// and tooLong records that size was the cause. The check comes before the append, so text never
// grows past kLongestDocument: with 65000 bytes held, a chunk of 1000 is refused whole, as 66000
// is over 65536.
size_t Keep(char* data, size_t size, size_t count, void* user)
{
    auto* body = static_cast<Body*>(user);
    const size_t bytes = size * count;
    if (body->text.size() + bytes > kLongestDocument) {
        body->tooLong = true;
        return 0;
    }
    body->text.append(data, bytes);
    return bytes;
}

}  // namespace

messaging::OutboxResult<std::string> FetchHttps(const std::string& url, const std::optional<std::string>& caFile)
{
    const auto Failed = [](const std::string& why) {
        return messaging::OutboxError{messaging::OutboxFailure::BadConfig, why};
    };
    CURL* curl = curl_easy_init();
    if (!curl)
        return Failed("libcurl cannot be set up");
    Body body;
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMostRedirects);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (caFile)
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile->c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(kFetchTime.count()));
    // Turns away an answer whose announced length is already too big; Keep covers one that
    // announces no length.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kLongestDocument));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Keep);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "sendwick-outbox/" SENDWICK_VERSION);
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    // Tested before code, because the abort from Keep also leaves an error in code, and its
    // write-error text would hide the real reason.
    if (body.tooLong)
        return Failed("longer than " + std::to_string(kLongestDocument / 1024) + " KiB");
    // The buffer stays empty when libcurl has no detail to add, so the general text for the code
    // stands in.
    if (code != CURLE_OK)
        return Failed(*error ? error : curl_easy_strerror(code));
    // To libcurl a 404 is a completed transfer with CURLE_OK, so the status needs a test of its
    // own.
    if (status != 200)
        return Failed("HTTP status " + std::to_string(status));
    return std::move(body.text);
}
