// Internal to the resource functions: the bytes of one resource, and a
// bounded little-endian reader the parsers share. Every read checks the
// bounds first, so damaged data can end a parse but never read past it.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "platform/core/types.h"

namespace core {

using ResourceBytes = std::span<const std::uint8_t>;

// The data of the first resource of any language with that name and type;
// no value (and the last error set) when there is none.
std::optional<ResourceBytes> FindResourceBytes(HMODULE module, LPCWSTR name, LPCWSTR type);

class ByteReader {
public:
    explicit ByteReader(ResourceBytes bytes) : bytes_(bytes) {}

    bool ok() const { return ok_; }
    std::size_t offset() const { return offset_; }
    std::size_t remaining() const { return ok_ ? bytes_.size() - offset_ : 0; }

    std::uint8_t u8() { return read<std::uint8_t>(); }
    std::uint16_t u16() { return read<std::uint16_t>(); }
    std::uint32_t u32() { return read<std::uint32_t>(); }
    std::int16_t i16() { return static_cast<std::int16_t>(read<std::uint16_t>()); }
    std::int32_t i32() { return static_cast<std::int32_t>(read<std::uint32_t>()); }

    // A NUL-terminated UTF-16 string; the terminator is consumed.
    std::u16string text()
    {
        std::u16string out;
        for (char16_t c = u16(); ok_ && c != 0; c = u16())
            out.push_back(c);
        return out;
    }

    ResourceBytes take(std::size_t count)
    {
        if (!ok_ || count > remaining())
            return fail<ResourceBytes>();
        ResourceBytes out = bytes_.subspan(offset_, count);
        offset_ += count;
        return out;
    }

    void skip(std::size_t count) { take(count); }
    void seek(std::size_t offset)
    {
        if (offset > bytes_.size())
            ok_ = false;
        else
            offset_ = offset;
    }
    void alignTo(std::size_t boundary)
    {
        std::size_t over = offset_ % boundary;
        if (over != 0)
            skip(boundary - over);
    }

private:
    template <typename T> T read()
    {
        if (!ok_ || sizeof(T) > remaining())
            return fail<T>();
        T value;
        std::memcpy(&value, bytes_.data() + offset_, sizeof(T));  // the host is little-endian, as the format
        offset_ += sizeof(T);
        return value;
    }

    template <typename T> T fail()
    {
        ok_ = false;
        return T{};
    }

    ResourceBytes bytes_;
    std::size_t offset_ = 0;
    bool ok_ = true;
};

}  // namespace core
