// The checks follow RFC 5322's grammar for msg-id and addr-spec, which
// share one shape: dot-atom-text "@" (dot-atom-text / "[" dtext "]").
#include "tools/outbox/render/mail_fields.h"

#include "platform/messaging/base/file_time.h"
#include "platform/messaging/base/mapi_props.h"
#include "tools/outbox/render/text.h"

#include <algorithm>
#include <cstring>

using namespace messaging;

namespace {

// A Message-ID header line must stay within the 998 characters of a line.
constexpr std::size_t kMaxMessageId = 900;
// RFC 5321's limit on a path, which is an address plus its angle brackets.
constexpr std::size_t kMaxAddress = 254;
// 1900-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
constexpr std::int64_t kEarliestDate = -2208988800;
constexpr std::int64_t kLatestDate = 253402300799;

bool IsAtext(char c)
{
    // strchr also finds the string's terminating NUL, so without the test before it a NUL byte
    // would count as an allowed character.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        (c != '\0' && std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr);
}

// Dots may only stand between other characters: "a.b" passes, while ".a", "a.", "a..b" and the
// empty text do not.
bool IsDotAtomText(std::string_view text)
{
    if (text.empty() || text.front() == '.' || text.back() == '.' || text.find("..") != std::string_view::npos)
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return c == '.' || IsAtext(c); });
}

bool IsDomainLiteral(std::string_view text)
{
    if (text.size() < 2 || text.front() != '[' || text.back() != ']')
        return false;
    // The gap between the ranges, 91 to 93, is '[', '\' and ']', so no bracket can appear inside.
    // Spaces, control characters and non-ASCII bytes fail too; "[]" passes.
    return std::all_of(text.begin() + 1, text.end() - 1,
                       [](char c) { return (c >= 33 && c <= 90) || (c >= 94 && c <= 126); });
}

// Splits at the first '@'. A second one lands in the right part, where dot-atom text does not
// allow it, so "a@b@c" fails.
bool IsLocalAtDomain(std::string_view text)
{
    const std::size_t at = text.find('@');
    if (at == std::string_view::npos)
        return false;
    const std::string_view right = text.substr(at + 1);
    return IsDotAtomText(text.substr(0, at)) && (IsDotAtomText(right) || IsDomainLiteral(right));
}

OutboxError Refused(const std::string& what)
{
    return OutboxError{OutboxFailure::MailDamaged, what};
}

}  // namespace

OutboxResult<std::string> MessageIdOf(const StoredMessage& message)
{
    const auto stored = message.messageId();
    if (!stored)
        return Refused("it has no Message-ID");
    std::string id = Utf8Of(*stored);
    // Brackets are removed only as a pair; a lone '<' or '>' stays and is then refused by the form
    // check, as neither is allowed in the left part or in a dot-atom domain.
    if (id.size() >= 2 && id.front() == '<' && id.back() == '>')
        id = id.substr(1, id.size() - 2);
    if (id.size() > kMaxMessageId)
        return Refused("its Message-ID is longer than " + std::to_string(kMaxMessageId) + " characters");
    if (!IsLocalAtDomain(id))
        return Refused("its Message-ID is not of the form <left@right>");
    return id;
}

bool IsPlainAddress(std::string_view address)
{
    return address.size() <= kMaxAddress && IsLocalAtDomain(address);
}

// A recipient without an address is skipped, but one with a malformed address refuses the whole
// mail, so it never goes on with that recipient silently dropped. The list may come back empty.
OutboxResult<std::vector<Recipient>> RecipientsOf(const StoredMessage& message)
{
    std::vector<Recipient> recipients;
    for (const Properties& stored : message.recipients) {
        const auto address = TextOf(stored, PR_EMAIL_ADDRESS_W);
        if (!address)
            continue;
        Recipient recipient{RecipientField::To, HeaderText(TextOf(stored, PR_DISPLAY_NAME_W).value_or(u"")),
                            Utf8Of(*address)};
        if (!IsPlainAddress(recipient.address))
            return Refused("a recipient's address is not a plain address (name@domain)");
        // A missing type and any value other than MAPI_CC or MAPI_BCC both count as To.
        const auto type = IntegerOf(stored, PR_RECIPIENT_TYPE).value_or(MAPI_TO);
        recipient.field = type == MAPI_CC ? RecipientField::Cc
            : type == MAPI_BCC            ? RecipientField::Bcc
                                          : RecipientField::To;
        recipients.push_back(std::move(recipient));
    }
    return recipients;
}

std::int64_t DateOf(const StoredMessage& message)
{
    const auto submitted = message.submitTime();
    if (!submitted)
        return 0;
    // An out-of-range time moves to the nearest limit and is not refused: a submit time in 1601
    // becomes the first second of 1900.
    return std::clamp(UnixSecondsOfFileTime(*submitted), kEarliestDate, kLatestDate);
}

std::string AttachmentFileName(const StoredAttachment& attachment)
{
    const std::string stored = HeaderText(TextOf(attachment.properties, PR_ATTACH_FILENAME_W).value_or(u""));
    // Both separators count on every platform: "C:\docs\a.pdf" and "docs/a.pdf" both give "a.pdf".
    const std::size_t slash = stored.find_last_of("/\\");
    std::string name = slash == std::string::npos ? stored : stored.substr(slash + 1);
    // A stored name ending in a separator, such as "docs/", leaves nothing after the cut; "." and
    // ".." name folders, not files. All of these get the fixed name, as does a missing one.
    if (name.empty() || name == "." || name == "..")
        return "attachment.bin";
    return name;
}
