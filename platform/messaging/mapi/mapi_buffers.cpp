// MAPI's buffers: one primary allocation, with further allocations linked to
// it that go when it goes. Property arrays handed out by GetProps keep their
// strings and byte arrays this way, so one MAPIFreeBuffer gives back all.
#include "platform/messaging/mapi/mapi.h"

#include <cstdint>
#include <cstdlib>

namespace {

constexpr std::uint32_t kPrimary = 0x4D415042;  // "MAPB"
constexpr std::uint32_t kLinked = 0x4D41504C;  // "MAPL"

struct alignas(std::max_align_t) BufferHeader {
    BufferHeader* next;
    std::uint32_t kind;
};

BufferHeader* HeaderOf(void* buffer)
{
    return static_cast<BufferHeader*>(buffer) - 1;
}

BufferHeader* NewBlock(ULONG size, std::uint32_t kind)
{
    auto* header = static_cast<BufferHeader*>(std::malloc(sizeof(BufferHeader) + size));
    if (header) {
        header->next = nullptr;
        header->kind = kind;
    }
    return header;
}

}  // namespace

SCODE MAPIAllocateBuffer(ULONG size, void** buffer)
{
    if (!buffer)
        return MAPI_E_INVALID_PARAMETER;
    *buffer = nullptr;
    BufferHeader* header = NewBlock(size, kPrimary);
    if (!header)
        return MAPI_E_NOT_ENOUGH_MEMORY;
    *buffer = header + 1;
    return S_OK;
}

SCODE MAPIAllocateMore(ULONG size, void* link, void** buffer)
{
    if (!buffer || !link || HeaderOf(link)->kind != kPrimary)
        return MAPI_E_INVALID_PARAMETER;
    *buffer = nullptr;
    BufferHeader* header = NewBlock(size, kLinked);
    if (!header)
        return MAPI_E_NOT_ENOUGH_MEMORY;
    BufferHeader* primary = HeaderOf(link);
    header->next = primary->next;
    primary->next = header;
    *buffer = header + 1;
    return S_OK;
}

ULONG MAPIFreeBuffer(void* buffer)
{
    if (!buffer)
        return S_OK;
    BufferHeader* primary = HeaderOf(buffer);
    if (primary->kind != kPrimary)
        return static_cast<ULONG>(MAPI_E_INVALID_PARAMETER);
    for (BufferHeader* linked = primary->next; linked;) {
        BufferHeader* next = linked->next;
        std::free(linked);
        linked = next;
    }
    primary->kind = 0;
    std::free(primary);
    return S_OK;
}
