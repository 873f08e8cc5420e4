// Read-side queries over the store. Each query runs on its own, so a long
// export holds no lock between chunks and senders are not kept waiting.
#include "platform/messaging/store_reader.h"

#include "platform/messaging/mapi_status.h"

#include <algorithm>
#include <cstring>

namespace messaging {

namespace {

Status ReadProps(Database& db, const char* sql, std::int64_t owner, Properties& props)
{
    auto query = db.Prepare(sql);
    if (!query)
        return query.error();
    query->Bind(1, owner);
    for (;;) {
        auto row = query->Next();
        if (!row)
            return row.error();
        if (!*row)
            return Ok();
        const auto tag = static_cast<ULONG>(query->Integer(0));
        props[tag] = ReadPropValue(*query, 1, tag);
    }
}

}  // namespace

Result<StoreReader> StoreReader::OpenDefault()
{
    auto store = StoreFile::OpenDefault(Database::Mode::ReadOnly);
    if (!store)
        return store.error();
    return StoreReader(std::move(*store));
}

Result<std::vector<StoredMessage>> StoreReader::Messages(const std::string& folderName)
{
    const FolderRecord* folder = store_->FolderByName(folderName);
    if (!folder)
        return StoreError{MAPI_E_NOT_FOUND, "no folder named \"" + folderName + "\""};
    Database& db = store_->db();
    std::vector<StoredMessage> messages;
    {
        auto query = db.Prepare("SELECT id, state FROM messages WHERE folder = ? AND state != 0 ORDER BY id");
        if (!query)
            return query.error();
        query->Bind(1, folder->id);
        for (;;) {
            auto row = query->Next();
            if (!row)
                return row.error();
            if (!*row)
                break;
            messages.push_back(StoredMessage{query->Integer(0), folder->name, static_cast<MessageState>(query->Integer(1)), {}, {}, {}});
        }
    }
    for (auto& message : messages) {
        if (auto read = ReadProps(db, "SELECT tag, value FROM message_props WHERE message = ?", message.id, message.properties); !read)
            return read.error();

        std::vector<std::int64_t> recipientIds;
        {
            auto query = db.Prepare("SELECT id FROM recipients WHERE message = ? ORDER BY row");
            if (!query)
                return query.error();
            query->Bind(1, message.id);
            for (;;) {
                auto row = query->Next();
                if (!row)
                    return row.error();
                if (!*row)
                    break;
                recipientIds.push_back(query->Integer(0));
            }
        }
        for (std::int64_t id : recipientIds) {
            Properties props;
            if (auto read = ReadProps(db, "SELECT tag, value FROM recipient_props WHERE recipient = ?", id, props); !read)
                return read.error();
            message.recipients.push_back(std::move(props));
        }

        {
            auto query = db.Prepare(
                "SELECT a.id, a.num, (SELECT coalesce(sum(length(bytes)), 0) FROM attachment_data d WHERE d.attachment = a.id) "
                "FROM attachments a WHERE a.message = ? ORDER BY a.num");
            if (!query)
                return query.error();
            query->Bind(1, message.id);
            for (;;) {
                auto row = query->Next();
                if (!row)
                    return row.error();
                if (!*row)
                    break;
                message.attachments.push_back(StoredAttachment{query->Integer(0), static_cast<ULONG>(query->Integer(1)), {},
                                                               static_cast<std::uint64_t>(query->Integer(2))});
            }
        }
        for (auto& attachment : message.attachments)
            if (auto read = ReadProps(db, "SELECT tag, value FROM attachment_props WHERE attachment = ?", attachment.id, attachment.properties); !read)
                return read.error();
    }
    return messages;
}

Result<std::size_t> AttachmentData::Read(BYTE* buffer, std::size_t size)
{
    std::size_t copied = 0;
    while (copied < size && !finished_) {
        if (!chunk_) {
            std::int64_t row = 0;
            {
                auto query = store_->db().Prepare("SELECT id FROM attachment_data WHERE attachment = ? AND seq = ?");
                if (!query)
                    return query.error();
                query->Bind(1, attachment_).Bind(2, nextChunk_);
                auto found = query->Next();
                if (!found)
                    return found.error();
                if (!*found) {
                    finished_ = true;
                    break;
                }
                row = query->Integer(0);
            }
            auto opened = store_->db().OpenBlob("attachment_data", "bytes", row);
            if (!opened)
                return opened.error();
            chunk_ = std::move(*opened);
            offset_ = 0;
            ++nextChunk_;
        }
        const std::size_t take = std::min(size - copied, chunk_->Size() - offset_);
        if (auto read = chunk_->Read(offset_, buffer + copied, take); !read)
            return read.error();
        offset_ += take;
        copied += take;
        if (offset_ == chunk_->Size())
            chunk_.reset();
    }
    return copied;
}

}  // namespace messaging
