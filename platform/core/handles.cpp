// The handle table and CloseHandle, shared by every kind of core object.
#include "platform/core/handles.h"

#include <map>
#include <mutex>

#include "platform/core/error.h"
#include "platform/core/files.h"

namespace core {

namespace {

struct Table {
    std::mutex lock;
    std::map<UINT_PTR, std::shared_ptr<KernelObject>> objects;
    // Multiples of 4 as on the device; the counter only grows, so a value is
    // never handed out twice.
    UINT_PTR next = 4;
};

Table& TheTable()
{
    static Table table;
    return table;
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object)
{
    Table& table = TheTable();
    std::lock_guard guard(table.lock);
    const UINT_PTR value = table.next;
    table.next += 4;
    table.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookUpHandle(HANDLE handle)
{
    Table& table = TheTable();
    std::lock_guard guard(table.lock);
    const auto found = table.objects.find(reinterpret_cast<UINT_PTR>(handle));
    return found == table.objects.end() ? nullptr : found->second;
}

namespace {

std::shared_ptr<KernelObject> RemoveHandle(HANDLE handle)
{
    Table& table = TheTable();
    std::lock_guard guard(table.lock);
    const auto found = table.objects.find(reinterpret_cast<UINT_PTR>(handle));
    if (found == table.objects.end())
        return nullptr;
    auto object = std::move(found->second);
    table.objects.erase(found);
    return object;
}

}  // namespace

}  // namespace core

BOOL CloseHandle(HANDLE handle)
{
    const auto object = core::RemoveHandle(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The handle is gone even when the release reports an error, as with close().
    if (const DWORD error = object->Close()) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}
