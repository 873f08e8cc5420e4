// Reading the Outbox and its delivery records together.
#include "tools/outbox/outbox_state.h"

#include "platform/messaging/mapi.h"

#include <sysexits.h>

#include <cstdio>

using namespace messaging;

// Joins the submitted Outbox mails with their delivery records, which are matched by mail id.
// ReadOutboxState fills the state and RecordOf looks a mail up in it, giving a default record when
// there is none.
DeliveryRecord OutboxState::RecordOf(std::int64_t mail) const
{
    const auto found = records.find(mail);
    return found == records.end() ? DeliveryRecord{} : found->second;
}

Result<OutboxState> ReadOutboxState(StoreReader& reader, OutboxDelivery& delivery)
{
    auto messages = reader.Messages(kOutbox);
    if (!messages)
        return messages.error();
    auto records = delivery.Records();
    if (!records)
        return records.error();
    OutboxState state;
    // Only the mails are filtered; the records are taken whole, so some may belong to no mail in
    // the list.
    for (StoredMessage& message : *messages)
        if (message.state == MessageState::Submitted)
            state.mails.push_back(std::move(message));
    state.records = std::move(*records);
    return state;
}

int StoreFailure(const StoreError& error)
{
    std::fflush(stdout);
    std::fprintf(stderr, "sendwick-outbox: %s\n", error.message.c_str());
    return error.code == MAPI_E_NOT_FOUND ? EX_NOINPUT : EX_IOERR;
}
