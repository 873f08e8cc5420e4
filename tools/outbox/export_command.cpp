// Building each mail with GMime and writing it atomically: a temporary file
// in the target folder, flushed to disk, then renamed over the final name.
#include "tools/outbox/export_command.h"

#include "tools/outbox/store_stream.h"
#include "tools/outbox/text.h"

#include <gmime/gmime.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

using namespace messaging;

namespace {

constexpr char kSenderName[] = "Sendwick";
constexpr char kSenderAddress[] = "device@sendwick.invalid";
// 100-nanosecond intervals from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kFileTimeUnixEpoch = 116444736000000000;

template <class T>
struct Unref {
    void operator()(T* object) const { g_object_unref(object); }
};
template <class T>
using GPtr = std::unique_ptr<T, Unref<T>>;

StoreError Failure(const std::string& message)
{
    return StoreError{E_FAIL, message};
}

// The Message-ID without its angle brackets.
std::string BareMessageId(const StoredMessage& message)
{
    std::string id = Utf8Of(message.messageId().value_or(u""));
    if (id.size() >= 2 && id.front() == '<' && id.back() == '>')
        id = id.substr(1, id.size() - 2);
    return id;
}

std::string FileNameFor(const std::string& messageId)
{
    std::string name;
    for (char c : messageId)
        name += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '@' ? c : '_';
    return name + ".eml";
}

// filename* (RFC 2231) for names that need it, and always a plain
// filename that older readers take; GMime encodes both.
GMimeContentDisposition* AttachmentDisposition(const std::string& fileName)
{
    GString* params = g_string_new("attachment");
    GMimeParamList* encoded = g_mime_param_list_new();
    g_mime_param_list_set_parameter(encoded, "filename", fileName.c_str());
    GMimeParam* param = g_mime_param_list_get_parameter(encoded, "filename");
    g_mime_param_set_encoding_method(param, GMIME_PARAM_ENCODING_METHOD_RFC2231);
    g_mime_param_set_charset(param, "utf-8");
    g_mime_param_list_encode(encoded, nullptr, FALSE, params);
    g_object_unref(encoded);
    if (AsciiFallback(fileName) != fileName) {
        GMimeParamList* plain = g_mime_param_list_new();
        g_mime_param_list_set_parameter(plain, "filename", AsciiFallback(fileName).c_str());
        g_mime_param_list_encode(plain, nullptr, FALSE, params);
        g_object_unref(plain);
    }
    GMimeContentDisposition* disposition = g_mime_content_disposition_parse(nullptr, params->str);
    g_string_free(params, TRUE);
    return disposition;
}

GMimeMessage* BuildMessage(StoreReader& reader, const StoredMessage& stored, const std::string& messageId)
{
    GMimeMessage* message = g_mime_message_new(TRUE);
    g_mime_message_add_mailbox(message, GMIME_ADDRESS_TYPE_FROM, kSenderName, kSenderAddress);
    for (const Properties& recipient : stored.recipients) {
        const auto address = TextOf(recipient, PR_EMAIL_ADDRESS_W);
        if (!address)
            continue;
        const auto type = IntegerOf(recipient, PR_RECIPIENT_TYPE).value_or(MAPI_TO);
        const GMimeAddressType field = type == MAPI_CC ? GMIME_ADDRESS_TYPE_CC : type == MAPI_BCC ? GMIME_ADDRESS_TYPE_BCC : GMIME_ADDRESS_TYPE_TO;
        const auto name = TextOf(recipient, PR_DISPLAY_NAME_W);
        g_mime_message_add_mailbox(message, field, name ? Utf8Of(*name).c_str() : "", Utf8Of(*address).c_str());
    }
    g_mime_message_set_subject(message, Utf8Of(TextOf(stored.properties, PR_SUBJECT_W).value_or(u"")).c_str(), "utf-8");
    const std::int64_t submitted = stored.submitTime().value_or(kFileTimeUnixEpoch);
    GDateTime* date = g_date_time_new_from_unix_utc((submitted - kFileTimeUnixEpoch) / 10000000);
    g_mime_message_set_date(message, date);
    g_date_time_unref(date);
    g_mime_message_set_message_id(message, messageId.c_str());

    GMimeMultipart* mixed = g_mime_multipart_new_with_subtype("mixed");
    // Derived from the Message-ID so that the same mail encodes the same way.
    std::string boundary = "=-sendwick-" + FileNameFor(messageId);
    boundary.resize(boundary.size() - 4);
    g_mime_multipart_set_boundary(mixed, boundary.c_str());
    for (const StoredAttachment& attachment : stored.attachments) {
        const std::string fileName = Utf8Of(TextOf(attachment.properties, PR_ATTACH_FILENAME_W).value_or(u"attachment.bin"));
        GMimePart* part = g_mime_part_new_with_type("application", "octet-stream");
        g_mime_object_set_content_type_parameter(GMIME_OBJECT(part), "name", AsciiFallback(fileName).c_str());
        GMimeContentDisposition* disposition = AttachmentDisposition(fileName);
        g_mime_object_set_content_disposition(GMIME_OBJECT(part), disposition);
        g_object_unref(disposition);
        g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
        GMimeStream* data = NewStoreStream(reader, attachment);
        GMimeDataWrapper* content = g_mime_data_wrapper_new_with_stream(data, GMIME_CONTENT_ENCODING_DEFAULT);
        g_object_unref(data);
        g_mime_part_set_content(part, content);
        g_object_unref(content);
        g_mime_multipart_add(mixed, GMIME_OBJECT(part));
        g_object_unref(part);
    }
    g_mime_message_set_mime_part(message, GMIME_OBJECT(mixed));
    g_object_unref(mixed);
    return message;
}

bool SameContents(const std::filesystem::path& a, const std::filesystem::path& b)
{
    std::error_code ec;
    if (std::filesystem::file_size(a, ec) != std::filesystem::file_size(b, ec) || ec)
        return false;
    std::FILE* left = std::fopen(a.c_str(), "rb");
    std::FILE* right = std::fopen(b.c_str(), "rb");
    bool same = left && right;
    std::vector<char> x(1 << 16), y(1 << 16);
    while (same) {
        const std::size_t got = std::fread(x.data(), 1, x.size(), left);
        same = std::fread(y.data(), 1, y.size(), right) == got && std::memcmp(x.data(), y.data(), got) == 0 &&
               !std::ferror(left) && !std::ferror(right);
        if (got < x.size())
            break;
    }
    if (left)
        std::fclose(left);
    if (right)
        std::fclose(right);
    return same;
}

std::optional<StoreError> WriteAtomically(GMimeMessage* message, const std::filesystem::path& dir, const std::string& name)
{
    const std::filesystem::path target = dir / name;
    std::string temporary = (dir / ("." + name + ".XXXXXX")).string();
    const int fd = mkstemp(temporary.data());
    if (fd < 0)
        return Failure("cannot create a file in " + dir.string() + ": " + std::strerror(errno));
    GMimeStream* file = g_mime_stream_fs_new(fd);
    g_mime_stream_fs_set_owner(GMIME_STREAM_FS(file), FALSE);
    GMimeStream* buffered = g_mime_stream_buffer_new(file, GMIME_STREAM_BUFFER_BLOCK_WRITE);
    const bool written = g_mime_object_write_to_stream(GMIME_OBJECT(message), nullptr, buffered) >= 0 &&
                         g_mime_stream_flush(buffered) == 0;
    const int writeError = errno;
    g_object_unref(buffered);
    g_object_unref(file);
    const bool synced = written && fsync(fd) == 0;
    const int syncError = errno;
    close(fd);
    if (!synced) {
        unlink(temporary.c_str());
        return Failure("cannot write " + target.string() + ": " + std::strerror(written ? syncError : writeError));
    }
    // An identical file from an earlier export stays as it is.
    if (SameContents(temporary, target)) {
        unlink(temporary.c_str());
        return std::nullopt;
    }
    if (rename(temporary.c_str(), target.c_str()) != 0) {
        const int renameError = errno;
        unlink(temporary.c_str());
        return Failure("cannot write " + target.string() + ": " + std::strerror(renameError));
    }
    const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return std::nullopt;
}

}  // namespace

std::optional<StoreError> ExportOutbox(StoreReader& reader, const std::filesystem::path& dir, std::FILE* out)
{
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec))
        return Failure(dir.string() + " is not a folder");
    auto messages = reader.Messages(kOutbox);
    if (!messages)
        return messages.error();
    for (const StoredMessage& stored : *messages) {
        if (stored.state != MessageState::Submitted)
            continue;
        const std::string messageId = BareMessageId(stored);
        if (messageId.empty())
            return Failure("message " + std::to_string(stored.id) + " has no Message-ID");
        GPtr<GMimeMessage> message(BuildMessage(reader, stored, messageId));
        const std::string name = FileNameFor(messageId);
        if (auto failed = WriteAtomically(message.get(), dir, name))
            return failed;
        std::fprintf(out, "%s\n", (dir / name).c_str());
    }
    return std::nullopt;
}
