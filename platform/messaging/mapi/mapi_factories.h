// How the MAPI objects create one another: each object's class lives in its
// own source file, and these are the only ways in.
#pragma once

#include "platform/messaging/engine/message_draft.h"
#include "platform/messaging/engine/store_file.h"
#include "platform/messaging/mapi/mapi_objects.h"

#include <memory>

namespace messaging {

IMsgStore* NewMsgStore(std::shared_ptr<StoreFile> store);
IMAPIFolder* NewFolder(std::shared_ptr<StoreFile> store, const FolderRecord& folder);
IMessage* NewMessage(std::shared_ptr<MessageDraft> draft);
IAttach* NewAttach(std::shared_ptr<MessageDraft> draft, std::shared_ptr<AttachmentDraft> attachment);
IStream* NewAttachmentStream(std::shared_ptr<MessageDraft> draft, std::shared_ptr<AttachmentDraft> attachment);

// Accepts the interface requests the objects answer with themselves: none
// (null) or IID_IUnknown.
inline bool IsPlainInterfaceRequest(const IID* iid)
{
    return !iid || *iid == IID_IUnknown;
}

}  // namespace messaging
