// Resource lookup in the executable and the string table.
//
// The build links the compiled resource script (the standard .res format: a
// run of entries, each a header naming type, name and language, then the
// data, all DWORD-aligned) between two symbols. On first use it is indexed
// once; the index and the blob never change afterwards, so an HRSRC is a
// pointer to an index entry and loaded data points into the blob itself.
#include "platform/core/resources.h"

#include <algorithm>
#include <bit>
#include <variant>

#include "platform/core/error.h"
#include "platform/core/resource_data.h"

// Weak, so that an executable built without resources links and has none.
extern "C" {
extern const unsigned char sendwick_resources_begin[] __attribute__((weak));
extern const unsigned char sendwick_resources_end[] __attribute__((weak));
// Set by the linker: the first byte of the executable's image, which serves
// as its module handle as a load address does on the device.
extern const char __executable_start[];
}

static_assert(std::endian::native == std::endian::little, "resource data is little-endian and read in place");

namespace {

// A resource type or name: a number or upper-cased text.
using ResourceId = std::variant<WORD, std::u16string>;

struct Entry {
    ResourceId type;
    ResourceId name;
    WORD language = 0;
    core::ResourceBytes data;
};

char16_t UpperAscii(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? c - (u'a' - u'A') : c;
}

std::u16string Upper(std::u16string text)
{
    std::transform(text.begin(), text.end(), text.begin(), UpperAscii);
    return text;
}

ResourceId IdFromName(LPCWSTR name)
{
    if (IS_INTRESOURCE(name))
        return LOWORD(reinterpret_cast<UINT_PTR>(name));
    return Upper(name);
}

// A type or name field of an entry header: 0xFFFF and a number, or text.
std::optional<ResourceId> ReadId(core::ByteReader& in)
{
    WORD first = in.u16();
    if (first == 0xFFFF) {
        WORD ordinal = in.u16();
        if (!in.ok())
            return std::nullopt;
        return ordinal;
    }
    std::u16string text;
    for (char16_t c = first; in.ok() && c != 0; c = in.u16())
        text.push_back(c);
    if (!in.ok())
        return std::nullopt;
    return Upper(std::move(text));
}

// Indexes entries up to the end or to the first damaged one.
std::vector<Entry> IndexResources()
{
    std::vector<Entry> entries;
    if (sendwick_resources_begin == nullptr || sendwick_resources_end == nullptr)
        return entries;
    core::ByteReader in({sendwick_resources_begin, sendwick_resources_end});
    while (in.remaining() > 0) {
        std::size_t start = in.offset();
        DWORD dataSize = in.u32();
        DWORD headerSize = in.u32();
        std::optional<ResourceId> type = ReadId(in);
        std::optional<ResourceId> name = type ? ReadId(in) : std::nullopt;
        in.alignTo(4);
        in.skip(4 + 2);  // data version, memory flags
        WORD language = in.u16();
        // Data starts DWORD-aligned; strings are read in place as UTF-16.
        if (!in.ok() || !name || headerSize < in.offset() - start || headerSize % 4 != 0)
            break;
        in.seek(start + headerSize);
        core::ResourceBytes data = in.take(dataSize);
        in.alignTo(4);
        if (!in.ok())
            break;
        // The compiler opens the file with an empty entry of type 0.
        bool empty = std::holds_alternative<WORD>(*type) && std::get<WORD>(*type) == 0;
        if (!empty)
            entries.push_back({std::move(*type), std::move(*name), language, data});
    }
    return entries;
}

const std::vector<Entry>& Resources()
{
    static const std::vector<Entry> entries = IndexResources();
    return entries;
}

HMODULE ExecutableModule()
{
    return reinterpret_cast<HMODULE>(const_cast<char*>(__executable_start));
}

bool IsExecutable(HMODULE module)
{
    return module == nullptr || module == ExecutableModule();
}

const Entry* EntryOf(HRSRC resource)
{
    const std::vector<Entry>& entries = Resources();
    auto* entry = reinterpret_cast<const Entry*>(resource);
    if (entries.empty() || entry < entries.data() || entry >= entries.data() + entries.size()) {
        return nullptr;
    }
    return entry;
}

}  // namespace

HMODULE GetModuleHandleW(LPCWSTR moduleName)
{
    if (moduleName != nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return ExecutableModule();
}

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type)
{
    if (!IsExecutable(module)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const std::vector<Entry>& entries = Resources();
    if (entries.empty()) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    ResourceId wantedType = IdFromName(type);
    ResourceId wantedName = IdFromName(name);
    bool typeSeen = false;
    for (const Entry& entry : entries) {
        if (entry.type != wantedType)
            continue;
        typeSeen = true;
        if (entry.name == wantedName)
            return reinterpret_cast<HRSRC>(const_cast<Entry*>(&entry));
    }
    SetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource)
{
    const Entry* entry = EntryOf(resource);
    if (!IsExecutable(module) || entry == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Read-only, as resources are on the device: callers must not write.
    return const_cast<std::uint8_t*>(entry->data.data());
}

LPVOID LockResource(HGLOBAL loaded)
{
    return loaded;
}

DWORD SizeofResource(HMODULE module, HRSRC resource)
{
    const Entry* entry = EntryOf(resource);
    if (!IsExecutable(module) || entry == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return static_cast<DWORD>(entry->data.size());
}

std::optional<core::ResourceBytes> core::FindResourceBytes(HMODULE module, LPCWSTR name, LPCWSTR type)
{
    HRSRC found = FindResourceW(module, name, type);
    if (found == nullptr)
        return std::nullopt;
    return EntryOf(found)->data;
}

int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax)
{
    if (buffer == nullptr || bufferMax < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!IsExecutable(instance)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // Strings come in blocks of 16, each a count of units and the units.
    std::u16string_view text;
    if (std::optional<core::ResourceBytes> block =
            core::FindResourceBytes(instance, MAKEINTRESOURCEW((id >> 4) + 1), RT_STRING)) {
        core::ByteReader in(*block);
        for (UINT i = 0; i < (id & 0xF); ++i)
            in.skip(in.u16() * sizeof(char16_t));
        WORD length = in.u16();
        core::ResourceBytes units = in.take(length * sizeof(char16_t));
        if (in.ok())
            text = {reinterpret_cast<const char16_t*>(units.data()), length};
    }
    if (text.empty())
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);

    if (bufferMax == 0) {
        *reinterpret_cast<LPCWSTR*>(buffer) = text.empty() ? nullptr : text.data();
        return static_cast<int>(text.size());
    }
    std::size_t count = std::min(text.size(), static_cast<std::size_t>(bufferMax - 1));
    std::copy_n(text.data(), count, buffer);
    buffer[count] = 0;
    return static_cast<int>(count);
}
