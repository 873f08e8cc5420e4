// The module's side: libcurl's reading of the configured URL, the
// transport built on it, HTTPS fetches and the keyring.
#include "tools/outbox/delivery/https_fetch.h"
#include "tools/outbox/delivery/smtp_module.h"
#include "tools/outbox/delivery/smtp_transport.h"

#include <curl/curl.h>

#include <cstring>

namespace {

std::string Take(char* text)
{
    std::string copy = text ? text : "";
    curl_free(text);
    return copy;
}

// Whether the URL holds `part`; a part that is not there reads as an error.
bool Holds(CURLU* url, CURLUPart part, const char* absent = nullptr)
{
    char* value = nullptr;
    const bool present = curl_url_get(url, part, &value, 0) == CURLUE_OK && value && *value &&
        !(absent && std::strcmp(value, absent) == 0);
    curl_free(value);
    return present;
}

std::optional<SmtpUrl> ReadUrl(const std::string& url)
{
    CURLU* parsed = curl_url();
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    const bool readable = parsed && curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK;
    SmtpUrl result;
    if (readable) {
        curl_url_get(parsed, CURLUPART_PORT, &port, 0);
        result.hasUser =
            Holds(parsed, CURLUPART_USER) || Holds(parsed, CURLUPART_PASSWORD) || Holds(parsed, CURLUPART_OPTIONS);
        // libcurl reads a URL without a path as the path "/".
        if (Holds(parsed, CURLUPART_PATH, "/"))
            result.extra = "a path";
        else if (Holds(parsed, CURLUPART_QUERY))
            result.extra = "a query";
        else if (Holds(parsed, CURLUPART_FRAGMENT))
            result.extra = "a fragment";
    }
    if (port)
        result.port = Take(port);
    result.scheme = Take(scheme);
    result.host = Take(host);
    curl_url_cleanup(parsed);
    if (!readable)
        return std::nullopt;
    return result;
}

std::unique_ptr<Transport> NewTransport(const SmtpSettings& settings, std::string& secret)
{
    return std::make_unique<SmtpTransport>(settings, secret);
}

const SmtpModule kModule{ReadUrl, NewTransport, FetchHttps, KeyringLookUp, KeyringStore};

}  // namespace

extern "C" __attribute__((visibility("default"))) const SmtpModule* sendwick_smtp_module()
{
    static const CURLcode ready = curl_global_init(CURL_GLOBAL_DEFAULT);
    return ready == CURLE_OK ? &kModule : nullptr;
}
