// What `send` and `status` both start from: the submitted Outbox mails with
// their delivery records, and how a store failure ends the command.
#pragma once

#include "platform/messaging/outbox_delivery.h"
#include "platform/messaging/store_reader.h"

#include <map>
#include <vector>

struct OutboxState {
    std::vector<messaging::StoredMessage> mails;  // submitted ones, oldest first
    std::map<std::int64_t, messaging::DeliveryRecord> records;

    // A mail without a record is waiting.
    messaging::DeliveryRecord RecordOf(std::int64_t mail) const;
};

messaging::Result<OutboxState> ReadOutboxState(messaging::StoreReader& reader, messaging::OutboxDelivery& delivery);

// Prints the error; answers 66 for a missing store, 74 otherwise (sysexits).
int StoreFailure(const messaging::StoreError& error);
