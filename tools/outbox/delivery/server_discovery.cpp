// DNS through GLib's resolver (its record lookup, so that the order and the
// meaning of "." are ours, as RFC 2782 and RFC 6186 give them), each query
// bounded (bounded_calls.h). The XML is read with GLib's GMarkup parser,
// which refuses what is not well formed.
#include "tools/outbox/delivery/server_discovery.h"

#include "tools/outbox/delivery/bounded_calls.h"
#include "tools/outbox/delivery/smtp_module.h"
#include "tools/outbox/render/owned.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstring>
#include <map>

using messaging::OutboxError;
using messaging::OutboxFailure;
using messaging::OutboxResult;

namespace {

// Finds a submission server for a mail address by asking sources in a fixed order and stopping at
// the first usable answer. DiscoverServer tries two SRV names through FromSrv, then two URLs
// through FromAutoconfig. The SRV path runs from LookUpSrv through OrderSrvRecords to a check of
// port and host. The autoconfig path feeds the fetched document to GMarkup, whose callbacks share
// one ConfigReading, and ServerFrom turns the entries gathered there into a FoundServer. A source
// that fails adds its reason to the shared list of tried sources, and the search goes on.
constexpr std::size_t kLongestUser = 256;

// Every failure made in this file has the kind BadConfig; only the message differs, and FromSrv
// and FromAutoconfig copy it into the tried list.
OutboxError NotFound(const std::string& why)
{
    return OutboxError{OutboxFailure::BadConfig, why};
}

// Changes ASCII letters only, whatever the locale; other bytes stay as they are.
std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](char c) { return g_ascii_tolower(c); });
    return text;
}

// The records of `name`, or why there are none.
OutboxResult<std::vector<SrvRecord>> LookUpSrv(const std::string& name)
{
    BoundedCalls calls;
    const GObjectPtr<GResolver> resolver(g_resolver_get_default());
    struct Answer {
        bool done = false;
        GList* records = nullptr;
        GError* error = nullptr;
    } answer;
    // The callback writes into `answer` on this stack frame, so this function must not return
    // while the callback can still run.
    g_resolver_lookup_records_async(
        resolver.get(), name.c_str(), G_RESOLVER_RECORD_SRV, calls.cancellable(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* into = static_cast<Answer*>(data);
            into->records = g_resolver_lookup_records_finish(G_RESOLVER(source), result, &into->error);
            into->done = true;
        },
        &answer);
    calls.Wait(answer.done, g_get_monotonic_time() + std::chrono::microseconds(kDnsTime).count());

    const GErrorPtr error(answer.error);
    // Cancellation is told as the time limit that ran out, 5 seconds, rather than in GLib's words.
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return NotFound("no answer within " + std::to_string(kDnsTime.count()) + " seconds");
    if (error && error->domain == G_RESOLVER_ERROR && error->code == G_RESOLVER_ERROR_NOT_FOUND)
        return NotFound("no record");
    if (error)
        return NotFound(error->message);
    std::vector<SrvRecord> records;
    for (GList* at = answer.records; at; at = at->next) {
        guint16 priority = 0, weight = 0, port = 0;
        const gchar* target = nullptr;
        // "&s" lends a pointer into the variant, so the target has to be copied into the record
        // before the list is freed below.
        g_variant_get(static_cast<GVariant*>(at->data), "(qqq&s)", &priority, &weight, &port, &target);
        records.push_back(SrvRecord{priority, weight, port, target});
    }
    g_list_free_full(answer.records, reinterpret_cast<GDestroyNotify>(g_variant_unref));
    return records;
}

std::optional<FoundServer> FromSrv(const std::string& name, bool implicitTls, std::vector<std::string>& tried)
{
    const std::string asked = "DNS SRV " + name;
    auto records = LookUpSrv(name);
    if (!records) {
        tried.push_back(asked + ": " + records.error().message);
        return std::nullopt;
    }
    // g_random_int_range leaves out its upper end, hence the + 1: for n = 40 it draws from 0 to
    // 40. The clamp comes first so that adding 1 cannot overflow a gint32.
    const auto ordered = OrderSrvRecords(*records, [](std::uint32_t n) {
        return static_cast<std::uint32_t>(
            g_random_int_range(0, static_cast<gint32>(std::min<std::uint32_t>(n, G_MAXINT32 - 1)) + 1));
    });
    // A successful lookup is emptied by OrderSrvRecords when its lone record has the target "." or
    // none.
    if (ordered.empty()) {
        tried.push_back(asked + ": target \".\", no service there");
        return std::nullopt;
    }
    for (const SrvRecord& record : ordered) {
        std::string host = record.target;
        // DNS names may end in the root's dot, which IsHostName refuses: "mail.example.org." has
        // to become "mail.example.org" first.
        if (!host.empty() && host.back() == '.')
            host.pop_back();
        // A record with port 0 or a bad name is passed over and the next in order is tried. SRV
        // says nothing about logins, so user and auth stay unset.
        if (record.port != 0 && IsHostName(host))
            return FoundServer{implicitTls, Lower(host), record.port, std::nullopt, std::nullopt, asked};
    }
    tried.push_back(asked + ": no usable target");
    return std::nullopt;
}

std::optional<FoundServer> FromAutoconfig(const std::string& url, const std::string& address, const SmtpModule& module,
                                          const std::optional<std::string>& caFile, std::vector<std::string>& tried)
{
    const std::string asked = "autoconfig " + url;
    auto document = module.fetchHttps(url, caFile);
    if (!document) {
        tried.push_back(asked + ": " + document.error().message);
        return std::nullopt;
    }
    auto server = ReadClientConfig(*document, address);
    if (!server) {
        tried.push_back(asked + ": " + server.error().message);
        return std::nullopt;
    }
    // ReadClientConfig sees only the text, so the place it came from is filled in here.
    server->source = asked;
    return *server;
}

// What the parser has seen of clientConfig, outgoing servers only.
struct ConfigReading {
    std::vector<std::string> path;  // open elements
    bool inSmtp = false;
    bool sawRoot = false;
    // One map for each outgoingServer, from element name to untrimmed text. It is added at the
    // start tag and taken away at the end tag if the type was not smtp.
    std::vector<std::map<std::string, std::string>> servers;
    // Character data since the latest start tag; the parser may deliver it in several pieces, so
    // Text appends.
    std::string text;
};

void StartElement(GMarkupParseContext*, const gchar* name, const gchar** attributeNames, const gchar** attributeValues,
                  gpointer data, GError**)
{
    auto* reading = static_cast<ConfigReading*>(data);
    if (reading->path.empty())
        reading->sawRoot = std::strcmp(name, "clientConfig") == 0;
    reading->path.emplace_back(name);
    reading->text.clear();
    // The path already includes this element, so 3 means a grandchild of the root. Elements of
    // that name at another depth open no server.
    if (std::strcmp(name, "outgoingServer") == 0 && reading->path.size() == 3) {
        reading->inSmtp = false;
        for (int i = 0; attributeNames[i]; ++i)
            if (std::strcmp(attributeNames[i], "type") == 0 && std::strcmp(attributeValues[i], "smtp") == 0)
                reading->inSmtp = true;
        reading->servers.emplace_back();
    }
}

void EndElement(GMarkupParseContext*, const gchar* name, gpointer data, GError**)
{
    auto* reading = static_cast<ConfigReading*>(data);
    // Taken before the pop, so the closing element counts itself: outgoingServer is at 3 and its
    // hostname at 4, as in StartElement.
    const std::size_t depth = reading->path.size();
    reading->path.pop_back();
    if (depth == 3 && std::strcmp(name, "outgoingServer") == 0) {
        if (!reading->inSmtp)
            reading->servers.pop_back();
        reading->inSmtp = false;
        return;
    }
    // Only direct children of an smtp server are kept; this also ensures that servers.back() below
    // is the open one.
    if (depth != 4 || !reading->inSmtp)
        return;
    auto& server = reading->servers.back();
    const std::string value = reading->text;
    // A server may list several authentication elements, so the number of entries so far goes into
    // the key: after three other entries they become authentication.3 and authentication.4. For
    // other names try_emplace keeps the first value and ignores repeats.
    if (std::strcmp(name, "authentication") == 0)
        server.try_emplace("authentication." + std::to_string(server.size()), value);
    else
        server.try_emplace(name, value);
}

void Text(GMarkupParseContext*, const gchar* text, gsize length, gpointer data, GError**)
{
    auto* reading = static_cast<ConfigReading*>(data);
    reading->text.append(text, length);
}

std::string Trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The encrypted kinds map to Password too, as the settings have one password login. An unknown
// kind gives nothing, which lets ServerFrom go on to another entry.
std::optional<SmtpSettings::Auth> AuthOf(const std::string& kind)
{
    if (kind == "password-cleartext" || kind == "plain" || kind == "password-encrypted" || kind == "secure")
        return SmtpSettings::Auth::Password;
    if (kind == "OAuth2")
        return SmtpSettings::Auth::XOAuth2;
    return std::nullopt;
}

std::string Replaced(std::string text, const std::string& placeholder, const std::string& value)
{
    // The search resumes behind the inserted value, so a value that itself contains the
    // placeholder is not expanded again and the loop ends.
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
    return text;
}

// Refuses spaces and control characters. The parameter is an unsigned char so that bytes from 0x80
// up, as in UTF-8 names, pass; as negative chars they would fail the first comparison.
bool IsPrintableLogin(const std::string& user)
{
    return !user.empty() && user.size() <= kLongestUser &&
        std::all_of(user.begin(), user.end(), [](unsigned char c) { return c > 0x20 && c != 0x7f; });
}

// One server's entries as a FoundServer, or why it is refused.
OutboxResult<FoundServer> ServerFrom(const std::map<std::string, std::string>& entries, const std::string& address)
{
    // A missing element reads as empty, which the checks below refuse; only the username may be
    // absent.
    const auto Get = [&](const std::string& key) {
        const auto found = entries.find(key);
        return found == entries.end() ? std::string() : Trimmed(found->second);
    };
    FoundServer server;
    const std::string socket = Get("socketType");
    if (socket == "plain")
        return NotFound("its SMTP server takes no TLS (socketType plain): refused");
    if (socket != "SSL" && socket != "STARTTLS")
        return NotFound("its SMTP server has an unknown socketType");
    server.implicitTls = socket == "SSL";
    server.host = Lower(Get("hostname"));
    if (!IsHostName(server.host))
        return NotFound("its SMTP server has no usable hostname");
    const std::string port = Get("port");
    // At most five digits reach the conversion, so it cannot overflow. "99999" converts and then
    // fails the range check; "", "+587" and "587x" become 0 and fail it too.
    const gint64 number = port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos
        ? 0
        : g_ascii_strtoll(port.c_str(), nullptr, 10);
    if (number < 1 || number > 65535)
        return NotFound("its SMTP server has no usable port");
    server.port = static_cast<std::uint16_t>(number);
    const std::string user = Get("username");
    if (!user.empty()) {
        const std::string at = address.substr(0, address.rfind('@'));
        const std::string filled = Replaced(Replaced(Replaced(user, "%EMAILADDRESS%", address), "%EMAILLOCALPART%", at),
                                            "%EMAILDOMAIN%", DomainOf(address));
        if (!IsPrintableLogin(filled))
            return NotFound("its SMTP server names an unusable username");
        server.user = filled;
    }
    // Entries whose kind AuthOf does not know leave auth unset, so the loop goes on until one
    // fits.
    for (const auto& [key, value] : entries)
        if (!server.auth && key.rfind("authentication.", 0) == 0)
            server.auth = AuthOf(Trimmed(value));
    if (!server.auth)
        return NotFound("its SMTP server asks for a login Sendwick does not make");
    return server;
}

}  // namespace

std::string FoundServer::Url() const
{
    return std::string(implicitTls ? "smtps" : "smtp") + "://" + host + ":" + std::to_string(port);
}

std::vector<SrvRecord> OrderSrvRecords(std::vector<SrvRecord> records,
                                       const std::function<std::uint32_t(std::uint32_t)>& draw)
{
    // Only a lone "." means no service. Among several records such a target stays in the list, and
    // FromSrv drops it as no host name.
    if (records.size() == 1 && (records[0].target == "." || records[0].target.empty()))
        return {};
    // Brings equal priorities together, which the grouping below relies on; lower numbers come
    // first.
    std::stable_sort(records.begin(), records.end(),
                     [](const SrvRecord& a, const SrvRecord& b) { return a.priority < b.priority; });
    std::vector<SrvRecord> ordered;
    for (auto group = records.begin(); group != records.end();) {
        const auto groupEnd =
            std::find_if(group, records.end(), [&](const SrvRecord& r) { return r.priority != group->priority; });
        // Weight 0 first, then a running sum drawn against, until none is left.
        std::vector<SrvRecord> left(group, groupEnd);
        // With weight 0 in front, a draw of 0 picks such a record; behind the others it could be
        // reached only as the last one left.
        std::stable_partition(left.begin(), left.end(), [](const SrvRecord& r) { return r.weight == 0; });
        while (!left.empty()) {
            std::uint32_t total = 0;
            for (const SrvRecord& record : left)
                total += record.weight;
            // Weights 0, 10 and 30 make a total of 40: a draw of 0 picks the first, 1 to 10 the
            // second and 11 to 40 the third. The total is summed anew each round because the
            // picked record is gone.
            const std::uint32_t chosen = draw(total);
            std::uint32_t sum = 0;
            auto pick = left.begin();
            for (; pick != left.end(); ++pick) {
                sum += pick->weight;
                if (sum >= chosen)
                    break;
            }
            // Reached only if `draw` answers more than the total; the last record is then taken,
            // so each round still removes one.
            if (pick == left.end())
                pick = std::prev(left.end());
            ordered.push_back(*pick);
            left.erase(pick);
        }
        group = groupEnd;
    }
    return ordered;
}

OutboxResult<FoundServer> ReadClientConfig(const std::string& xml, const std::string& address)
{
    ConfigReading reading;
    const GMarkupParser parser = {StartElement, EndElement, Text, nullptr, nullptr};
    GMarkupParseContext* context =
        g_markup_parse_context_new(&parser, G_MARKUP_PREFIX_ERROR_POSITION, &reading, nullptr);
    GError* failure = nullptr;
    // The end is checked only after a successful parse, and it is what refuses an empty document
    // or one cut off with elements still open.
    const bool parsed = g_markup_parse_context_parse(context, xml.data(), static_cast<gssize>(xml.size()), &failure) &&
        g_markup_parse_context_end_parse(context, &failure);
    g_markup_parse_context_free(context);
    const GErrorPtr error(failure);
    if (!parsed)
        return NotFound("not a clientConfig file: " + std::string(error->message));
    if (!reading.sawRoot)
        return NotFound("not a clientConfig file");
    if (reading.servers.empty())
        return NotFound("no SMTP server in it");
    // The first refusal is kept for the case that no server is usable. The list is not empty here,
    // so after the loop it has been set.
    std::optional<OutboxError> first;
    for (const auto& entries : reading.servers) {
        auto server = ServerFrom(entries, address);
        if (server)
            return server;
        if (!first)
            first = server.error();
    }
    return *first;
}

bool IsHostName(const std::string& name)
{
    if (name.empty() || name.size() > 253 || name.front() == '.' || name.back() == '.' || name.front() == '-')
        return false;
    bool lastDot = false;
    for (const char c : name) {
        // Two dots in a row would be an empty label, as in "a..b"; dots at either end were refused
        // above.
        if (c == '.' && lastDot)
            return false;
        lastDot = c == '.';
        if (!g_ascii_isalnum(c) && c != '-' && c != '.')
            return false;
    }
    return true;
}

// The character before the suffix must be a dot: mail.example.org is in example.org,
// badexample.org is not. Comparing the sizes first keeps the unsigned subtractions from wrapping.
bool IsInDomain(const std::string& host, const std::string& domain)
{
    const std::string h = Lower(host);
    const std::string d = Lower(domain);
    return h == d ||
        (h.size() > d.size() && h.compare(h.size() - d.size(), d.size(), d) == 0 && h[h.size() - d.size() - 1] == '.');
}

std::string DomainOf(const std::string& address)
{
    const auto at = address.rfind('@');
    return at == std::string::npos ? "" : Lower(address.substr(at + 1));
}

Discovery DiscoverServer(const std::string& address, const SmtpModule& module, const std::optional<std::string>& caFile)
{
    Discovery discovery;
    const std::string domain = DomainOf(address);
    // The domain becomes part of DNS names and URLs below, so nothing is asked until it has
    // passed.
    if (!IsHostName(domain)) {
        discovery.tried.push_back("the address's domain is no host name");
        return discovery;
    }
    // The flag goes with the service name: _submissions means TLS from the start, _submission
    // means STARTTLS, so the former is preferred.
    if ((discovery.found = FromSrv("_submissions._tcp." + domain, true, discovery.tried)))
        return discovery;
    if ((discovery.found = FromSrv("_submission._tcp." + domain, false, discovery.tried)))
        return discovery;
    // Escaping turns "@" into "%40" and keeps characters such as "&" from adding to the query.
    const GCharPtr escaped(g_uri_escape_string(address.c_str(), nullptr, FALSE));
    const std::string urls[] = {
        "https://autoconfig." + domain + "/mail/config-v1.1.xml?emailaddress=" + escaped.get(),
        "https://" + domain + "/.well-known/autoconfig/mail/config-v1.1.xml",
    };
    for (const std::string& url : urls)
        if ((discovery.found = FromAutoconfig(url, address, module, caFile, discovery.tried)))
            return discovery;
    return discovery;
}
