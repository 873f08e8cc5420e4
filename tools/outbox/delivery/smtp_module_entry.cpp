// The module's side: libcurl's reading of the configured URL, the
// transport built on it, HTTPS fetches and the keyring.
#include "tools/outbox/delivery/https_fetch.h"
#include "tools/outbox/delivery/smtp_module.h"
#include "tools/outbox/delivery/smtp_transport.h"

#include <curl/curl.h>

namespace {

std::string Take(char* text)
{
    std::string copy = text ? text : "";
    curl_free(text);
    return copy;
}

std::optional<SmtpUrl> ReadUrl(const std::string& url)
{
    CURLU* parsed = curl_url();
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    char* user = nullptr;
    const bool readable = parsed && curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK;
    if (readable) {
        curl_url_get(parsed, CURLUPART_PORT, &port, 0);
        curl_url_get(parsed, CURLUPART_USER, &user, 0);
    }
    SmtpUrl result;
    result.hasUser = user != nullptr;
    if (port)
        result.port = Take(port);
    result.scheme = Take(scheme);
    result.host = Take(host);
    curl_free(user);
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
