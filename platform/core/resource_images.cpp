// Icons and bitmaps from the resources, decoded once into pictures the
// display takes.
//
// An icon group lists its images (RT_ICON resources by number); each image
// and each bitmap is a device-independent bitmap: a BITMAPINFOHEADER, a
// palette for 1, 4 and 8 bits per pixel, then rows padded to four bytes,
// bottom-up unless the height is negative. An icon's header counts its
// height twice, because a one-bit transparency mask follows the colours.
//
// Loaded pictures are kept for the life of the process and their handles
// point at them, so loading the same name again gives the same handle.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "platform/core/error.h"
#include "platform/core/resource_data.h"
#include "platform/core/resources.h"

struct HICON__ {
    std::vector<display::Image> images;
};

struct HBITMAP__ {
    display::Image image;
};

namespace {

constexpr DWORD kBiRgb = 0;
constexpr std::uint32_t kOpaque = 0xFF000000;

struct Dib {
    int width = 0;
    int height = 0;
    bool topDown = false;
    int bitCount = 0;
    std::vector<std::uint32_t> palette;
    core::ResourceBytes pixels;  // everything after the palette
};

std::size_t RowBytes(int width, int bitCount)
{
    return (static_cast<std::size_t>(width) * static_cast<std::size_t>(bitCount) + 31) / 32 * 4;
}

// Header and palette; `isIcon` halves the height, which includes the mask.
std::optional<Dib> ReadDib(core::ResourceBytes bytes, bool isIcon)
{
    core::ByteReader in(bytes);
    DWORD headerSize = in.u32();
    std::int32_t width = in.i32();
    std::int32_t height = in.i32();
    WORD planes = in.u16();
    WORD bitCount = in.u16();
    DWORD compression = in.u32();
    in.skip(12);  // image size, resolution
    DWORD coloursUsed = in.u32();
    if (!in.ok() || headerSize < 40 || planes != 1 || compression != kBiRgb)
        return std::nullopt;
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24)
        return std::nullopt;

    Dib dib;
    dib.bitCount = bitCount;
    dib.topDown = height < 0 && !isIcon;
    std::int64_t rows = isIcon ? height / 2 : std::abs(std::int64_t{height});
    if (isIcon && height % 2 != 0)
        return std::nullopt;
    // Bounded so that row arithmetic cannot overflow; far beyond any real picture.
    if (width <= 0 || rows <= 0 || width > 4096 || rows > 4096)
        return std::nullopt;
    dib.width = width;
    dib.height = static_cast<int>(rows);

    in.seek(headerSize);
    if (bitCount <= 8) {
        DWORD capacity = DWORD{1} << bitCount;
        DWORD count = coloursUsed == 0 ? capacity : coloursUsed;
        if (count > capacity)
            return std::nullopt;
        for (DWORD i = 0; i < count; ++i) {
            BYTE blue = in.u8(), green = in.u8(), red = in.u8();
            in.skip(1);
            dib.palette.push_back(kOpaque | std::uint32_t{red} << 16 | std::uint32_t{green} << 8 | blue);
        }
    }
    dib.pixels = in.take(in.remaining());
    if (!in.ok())
        return std::nullopt;
    return dib;
}

// The colour rows (and for an icon the mask rows after them) as ARGB, top
// row first.
std::optional<display::Image> DecodeDib(const Dib& dib, bool withMask)
{
    // ReadDib bounded both sides to 1..4096.
    const auto width = static_cast<std::size_t>(dib.width), height = static_cast<std::size_t>(dib.height);
    std::size_t colourRow = RowBytes(dib.width, dib.bitCount);
    std::size_t maskRow = RowBytes(dib.width, 1);
    std::size_t needed = colourRow * height + (withMask ? maskRow * height : 0);
    if (dib.pixels.size() < needed)
        return std::nullopt;

    // Every pixel of the window's icon passes through here at start-up: rows
    // are read and written through pointers, and the mask in a pass of its own.
    const auto bits = static_cast<unsigned>(dib.bitCount);
    const unsigned perByte = bits < 8 ? 8 / bits : 1;
    const unsigned indexMask = (1u << std::min(bits, 8u)) - 1;
    display::Image image{dib.width, dib.height, std::vector<std::uint32_t>(width * height)};
    for (std::size_t y = 0; y < height; ++y) {
        const std::size_t stored = dib.topDown ? y : height - 1 - y;
        const std::uint8_t* row = dib.pixels.data() + colourRow * stored;
        const std::uint8_t* mask = dib.pixels.data() + colourRow * height + maskRow * stored;
        std::uint32_t* out = image.argb.data() + y * width;
        if (bits == 24) {
            for (std::size_t x = 0; x < width; ++x) {
                const std::uint8_t* p = row + 3 * x;
                out[x] = kOpaque | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | std::uint32_t{p[0]};
            }
        } else {
            for (std::size_t x = 0; x < width; ++x) {
                const unsigned shift = 8 - bits * (1 + static_cast<unsigned>(x % perByte));
                const unsigned index = bits == 8 ? unsigned{row[x]} : (unsigned{row[x / perByte]} >> shift) & indexMask;
                if (index >= dib.palette.size())
                    return std::nullopt;
                out[x] = dib.palette[index];
            }
        }
        if (withMask) {
            for (std::size_t x = 0; x < width; ++x)
                if (unsigned{mask[x / 8]} & (0x80u >> (x % 8)))
                    out[x] = 0;
        }
    }
    return image;
}

std::optional<display::Image> DecodeImage(core::ResourceBytes bytes, bool isIcon)
{
    std::optional<Dib> dib = ReadDib(bytes, isIcon);
    if (!dib)
        return std::nullopt;
    return DecodeDib(*dib, isIcon);
}

// Group header (reserved 0, type 1, count), then 14-byte entries whose
// last field is the number of the RT_ICON resource.
std::optional<std::vector<display::Image>> DecodeIconGroup(HINSTANCE instance, core::ResourceBytes group)
{
    core::ByteReader in(group);
    WORD reserved = in.u16();
    WORD type = in.u16();
    WORD count = in.u16();
    if (!in.ok() || reserved != 0 || type != 1 || count == 0)
        return std::nullopt;
    std::vector<display::Image> images;
    for (WORD i = 0; i < count; ++i) {
        in.skip(12);  // width, height, colours, reserved, planes, bits, bytes
        WORD iconId = in.u16();
        if (!in.ok())
            return std::nullopt;
        std::optional<core::ResourceBytes> bytes = core::FindResourceBytes(instance, MAKEINTRESOURCEW(iconId), RT_ICON);
        std::optional<display::Image> image = bytes ? DecodeImage(*bytes, true) : std::nullopt;
        if (!image)
            return std::nullopt;
        images.push_back(std::move(*image));
    }
    return images;
}

// One cache per kind, keyed by the resource's data (unique per resource).
template <typename Handle> struct Cache {
    std::mutex lock;
    std::map<const std::uint8_t*, std::unique_ptr<Handle>> loaded;

    bool Holds(const Handle* handle)
    {
        std::lock_guard guard(lock);
        for (const auto& [key, value] : loaded) {
            if (value.get() == handle)
                return true;
        }
        return false;
    }
};

Cache<HICON__>& Icons()
{
    static Cache<HICON__> cache;
    return cache;
}

Cache<HBITMAP__>& Bitmaps()
{
    static Cache<HBITMAP__> cache;
    return cache;
}

}  // namespace

HICON LoadIconW(HINSTANCE instance, LPCWSTR name)
{
    std::optional<core::ResourceBytes> group = core::FindResourceBytes(instance, name, RT_GROUP_ICON);
    if (!group)
        return nullptr;
    Cache<HICON__>& cache = Icons();
    std::lock_guard guard(cache.lock);
    std::unique_ptr<HICON__>& icon = cache.loaded[group->data()];
    if (!icon) {
        std::optional<std::vector<display::Image>> images = DecodeIconGroup(instance, *group);
        if (!images) {
            cache.loaded.erase(group->data());
            SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
            return nullptr;
        }
        icon = std::make_unique<HICON__>(HICON__{std::move(*images)});
    }
    return icon.get();
}

HBITMAP LoadBitmapW(HINSTANCE instance, LPCWSTR name)
{
    std::optional<core::ResourceBytes> bytes = core::FindResourceBytes(instance, name, RT_BITMAP);
    if (!bytes)
        return nullptr;
    Cache<HBITMAP__>& cache = Bitmaps();
    std::lock_guard guard(cache.lock);
    std::unique_ptr<HBITMAP__>& bitmap = cache.loaded[bytes->data()];
    if (!bitmap) {
        std::optional<display::Image> image = DecodeImage(*bytes, false);
        if (!image) {
            cache.loaded.erase(bytes->data());
            SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
            return nullptr;
        }
        bitmap = std::make_unique<HBITMAP__>(HBITMAP__{std::move(*image)});
    }
    return bitmap.get();
}

const std::vector<display::Image>& IconImages(HICON icon)
{
    static const std::vector<display::Image> none;
    if (icon == nullptr || !Icons().Holds(icon))
        return none;
    return icon->images;
}

const display::Image* BitmapImage(HBITMAP bitmap)
{
    if (bitmap == nullptr || !Bitmaps().Holds(bitmap))
        return nullptr;
    return &bitmap->image;
}
