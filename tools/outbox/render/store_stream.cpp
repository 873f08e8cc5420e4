// The attachment's data read through the store reader, reopened from its
// start whenever GMime starts over.
#include "tools/outbox/render/store_stream.h"

#include "tools/outbox/render/function_stream.h"

#include <memory>

GMimeStream* NewStoreStream(messaging::StoreReader& reader, const messaging::StoredAttachment& attachment,
                            std::optional<messaging::StoreError>& failure)
{
    auto data = std::make_shared<std::optional<messaging::AttachmentData>>(reader.OpenData(attachment));
    StreamFunctions functions;
    functions.read = [data, &failure](char* buffer, std::size_t size) -> ssize_t {
        auto got = (*data)->Read(reinterpret_cast<BYTE*>(buffer), size);
        if (!got) {
            failure = got.error();
            return -1;
        }
        return static_cast<ssize_t>(*got);
    };
    functions.reset = [data, &reader, attachment] {
        data->emplace(reader.OpenData(attachment));
        return true;
    };
    functions.length = static_cast<gint64>(attachment.dataLength);
    return NewFunctionStream(std::move(functions));
}
