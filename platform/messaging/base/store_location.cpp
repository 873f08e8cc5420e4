/*
 * Joins the path afresh on each call and creates no folder itself.
 */
#include "platform/messaging/base/store_location.h"

#include "platform/device_root.h"

namespace messaging {

std::filesystem::path DefaultStorePath()
{
    return device::DeviceRoot() / "Messaging" / "store.db";
}

}  // namespace messaging
