#!/usr/bin/python3
"""Draws the program's icon (res/sendwick.ico), title picture (res/title.bmp)
and the installed icons (dist/icons/hicolor/NxN/apps/*.png).

Run by a developer after changing the artwork; the outputs are committed, so
the build never needs PIL or the fonts. Pillow only rasterises: both files are
written field by field with struct, because the resource compiler and the
device's loader expect exact header values (8 bpp icons with a 256-entry
palette and colour count 0, a 24 bpp BI_RGB bitmap at 2834 pixels per metre).
"""

import math
import pathlib
import struct

from PIL import Image, ImageDraw, ImageFilter, ImageFont

ROOT = pathlib.Path(__file__).resolve().parent.parent
RES = ROOT / "res"
HICOLOR = ROOT / "dist" / "icons" / "hicolor"
APP_ID = "example.korvane_zarq.Sendwick"
HICOLOR_SIZES = [16, 22, 24, 32, 48, 64, 128, 256]
FONT_DIR = pathlib.Path("/usr/share/fonts/truetype/dejavu")
BOLD = FONT_DIR / "DejaVuSans-Bold.ttf"

SUPERSAMPLE = 8
LETTER_GREY = 0xC8
TITLE_SIZE = (200, 96)
PIXELS_PER_METRE = 2834


def badge(size):
    """A black disc with a light-grey "S", as (grey, coverage) images of size x size."""
    big = size * SUPERSAMPLE
    coverage = Image.new("L", (big, big), 0)
    ImageDraw.Draw(coverage).ellipse((0, 0, big - 1, big - 1), fill=255)

    letter = Image.new("L", (big, big), 0)
    font = ImageFont.truetype(str(BOLD), int(big * 0.78))
    draw = ImageDraw.Draw(letter)
    left, top, right, bottom = draw.textbbox((0, 0), "S", font=font)
    origin = ((big - (right - left)) / 2 - left, (big - (bottom - top)) / 2 - top)
    draw.text(origin, "S", font=font, fill=255)

    grey = Image.new("L", (big, big), 0)
    grey.paste(LETTER_GREY, mask=letter)
    return (grey.resize((size, size), Image.LANCZOS),
            coverage.resize((size, size), Image.BOX))


def icon_image(size):
    """One RT_ICON body: BITMAPINFOHEADER (doubled height), palette, XOR rows, AND rows."""
    grey, coverage = badge(size)
    palette = b"".join(struct.pack("<4B", i, i, i, 0) for i in range(256))
    xor_stride = (size + 3) & ~3
    and_stride = ((size + 31) // 32) * 4
    xor_rows, and_rows = [], []
    for y in reversed(range(size)):  # DIB rows run bottom-up
        xor_row = bytearray(xor_stride)
        and_row = bytearray(and_stride)
        for x in range(size):
            if coverage.getpixel((x, y)) >= 128:
                xor_row[x] = grey.getpixel((x, y))
            else:
                and_row[x // 8] |= 0x80 >> (x % 8)
        xor_rows.append(bytes(xor_row))
        and_rows.append(bytes(and_row))
    pixels = b"".join(xor_rows) + b"".join(and_rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 8, 0,
                         len(pixels), 0, 0, 256, 0)
    return header + palette + pixels


def write_icon(path, sizes):
    images = [icon_image(size) for size in sizes]
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, body in zip(sizes, images):
        # Colour count 0 means "256 or more"; planes 1, 8 bits per pixel.
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 8,
                           len(body), offset)
        offset += len(body)
    for body in images:
        out += body
    path.write_bytes(bytes(out))


def burst(size):
    """Dark rays from the centre that fade into the white ground."""
    width, height = size
    big_w, big_h = width * SUPERSAMPLE, height * SUPERSAMPLE
    rays = Image.new("L", (big_w, big_h), 255)
    draw = ImageDraw.Draw(rays)
    cx, cy = big_w / 2, big_h / 2
    reach = math.hypot(cx, cy) * 1.1
    count = 28
    for i in range(count):
        a0 = 2 * math.pi * i / count
        a1 = a0 + math.pi / count
        draw.polygon([(cx, cy),
                      (cx + reach * math.cos(a0), cy + reach * math.sin(a0)),
                      (cx + reach * math.cos(a1), cy + reach * math.sin(a1))],
                     fill=40)
    rays = rays.resize(size, Image.LANCZOS)

    # Strongest at the middle, gone by the edges, so the picture ends in white.
    fade = Image.new("L", size, 0)
    for y in range(height):
        for x in range(width):
            d = math.hypot((x + 0.5 - width / 2) / (width / 2),
                           (y + 0.5 - height / 2) / (height / 2))
            fade.putpixel((x, y), int(255 * max(0.0, 1.0 - d) ** 0.8))
    return Image.composite(rays, Image.new("L", size, 255), fade)


def wordmark(size):
    """The name in near-black with a white rim, and the trademark sign."""
    width, height = size
    big = (width * SUPERSAMPLE, height * SUPERSAMPLE)
    font = ImageFont.truetype(str(BOLD), 23 * SUPERSAMPLE)
    small = ImageFont.truetype(str(BOLD), 16 * SUPERSAMPLE)
    lines = ["KORVANE", "ZARQ"]
    line_gap = 2 * SUPERSAMPLE
    probe = ImageDraw.Draw(Image.new("L", big))
    boxes = [probe.textbbox((0, 0), line, font=font) for line in lines]
    heights = [b[3] - b[1] for b in boxes]
    total = sum(heights) + line_gap
    y = (big[1] - total) / 2

    ink = Image.new("L", big, 0)
    draw = ImageDraw.Draw(ink)
    tm_anchor = (0, 0)
    for line, box, line_height in zip(lines, boxes, heights):
        x = (big[0] - (box[2] - box[0])) / 2 - box[0]
        draw.text((x, y - box[1]), line, font=font, fill=255)
        tm_anchor = (x + box[2] + SUPERSAMPLE, y)
        y += line_height + line_gap
    draw.text(tm_anchor, "\u2122", font=small, fill=255)

    rim = ink.filter(ImageFilter.MaxFilter(2 * SUPERSAMPLE + 1))
    return ink.resize(size, Image.LANCZOS), rim.resize(size, Image.LANCZOS)


def write_theme_icons(folder, sizes):
    """The same badge for desktops' icon themes: grey on a smooth alpha edge."""
    for size in sizes:
        grey, coverage = badge(size)
        picture = Image.merge("RGBA", (grey, grey, grey, coverage))
        path = folder / f"{size}x{size}" / "apps" / f"{APP_ID}.png"
        path.parent.mkdir(parents=True, exist_ok=True)
        picture.save(path, optimize=True)


def write_title(path):
    picture = burst(TITLE_SIZE)
    ink, rim = wordmark(TITLE_SIZE)
    picture = Image.composite(Image.new("L", TITLE_SIZE, 255), picture, rim)
    picture = Image.composite(Image.new("L", TITLE_SIZE, 24), picture, ink)

    width, height = TITLE_SIZE
    stride = (width * 3 + 3) & ~3
    rows = []
    for y in reversed(range(height)):  # DIB rows run bottom-up
        row = bytearray()
        for x in range(width):
            g = picture.getpixel((x, y))
            row += bytes((g, g, g))
        row += bytes(stride - len(row))
        rows.append(bytes(row))
    pixels = b"".join(rows)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels),
                       PIXELS_PER_METRE, PIXELS_PER_METRE, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0,
                         14 + len(info))
    path.write_bytes(header + info + pixels)


if __name__ == "__main__":
    write_icon(RES / "sendwick.ico", HICOLOR_SIZES)
    write_title(RES / "title.bmp")
    write_theme_icons(HICOLOR, HICOLOR_SIZES)
