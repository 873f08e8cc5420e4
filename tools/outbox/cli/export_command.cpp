// The export loop: name each mail, render it into its file, and carry on
// past a mail that fails.
#include "tools/outbox/cli/export_command.h"

#include "tools/outbox/cli/messages.h"
#include "tools/outbox/render/eml_file_names.h"
#include "tools/outbox/render/export_folder.h"
#include "tools/outbox/render/mail_fields.h"
#include "tools/outbox/render/render_message.h"
#include "tools/outbox/render/text.h"

using namespace messaging;

namespace {

OutboxStatus ExportOne(StoreReader& reader, const StoredMessage& message, ExportFolder& folder, EmlFileNames& names,
                       std::FILE* out)
{
    auto messageId = MessageIdOf(message);
    if (!messageId)
        return messageId.error();
    const std::string name = names.NameFor(*messageId, message.id);
    OutboxStatus written =
        folder.Write(name, [&](GMimeStream* stream) { return RenderMessage(reader, message, {}, stream); });
    if (written)
        std::fprintf(out, "%s\n", TerminalText((folder.path() / name).string()).c_str());
    return written;
}

}  // namespace

OutboxResult<std::size_t> ExportOutbox(StoreReader& reader, const std::filesystem::path& dir, std::FILE* out)
{
    auto ids = reader.MessageIds(kOutbox);
    if (!ids)
        return ids.error();
    auto folder = ExportFolder::Open(dir);
    if (!folder)
        return folder.error();
    EmlFileNames names;
    std::size_t failed = 0;
    // One mail at a time: only its data (and its content files' descriptors)
    // is held while it is written.
    for (const std::int64_t id : *ids) {
        auto message = reader.Message(kOutbox, id);
        if (!message)
            return message.error();
        if (!*message || (*message)->state != MessageState::Submitted)
            continue;
        if (OutboxStatus exported = ExportOne(reader, **message, *folder, names, out); !exported) {
            ++failed;
            PrintError("message " + std::to_string(id) + " not exported: " + exported.error().message);
        }
    }
    return failed;
}
