#include "tools/outbox/render/base64_lines.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12-bit value: full lines are encoded two
// characters per lookup, half the lookups of one per character.
constexpr std::array<std::array<char, 2>, 4096> kPairs = [] {
    std::array<std::array<char, 2>, 4096> pairs{};
    for (std::size_t value = 0; value < pairs.size(); ++value)
        pairs[value] = {kAlphabet[value >> 6], kAlphabet[value & 63]};
    return pairs;
}();

// Six bytes into eight characters. Loads eight bytes at once, as one
// big-endian number: the caller makes sure two more may be read.
char* EncodeSix(const unsigned char* in, char* out)
{
    std::uint64_t bits;
    std::memcpy(&bits, in, sizeof bits);
    if constexpr (std::endian::native == std::endian::little)
        bits = __builtin_bswap64(bits);
    for (int shift : {52, 40, 28, 16}) {
        std::memcpy(out, kPairs[(bits >> shift) & 0xFFF].data(), 2);
        out += 2;
    }
    return out;
}

char* EncodeTriple(const unsigned char* in, char* out)
{
    const unsigned triple = (unsigned(in[0]) << 16) | (unsigned(in[1]) << 8) | unsigned(in[2]);
    out[0] = kAlphabet[triple >> 18];
    out[1] = kAlphabet[(triple >> 12) & 63];
    out[2] = kAlphabet[(triple >> 6) & 63];
    out[3] = kAlphabet[triple & 63];
    return out + 4;
}

char* EndLine(bool crlf, char* out)
{
    if (crlf)
        *out++ = '\r';
    *out++ = '\n';
    return out;
}

}  // namespace

std::size_t EncodeBase64Lines(const unsigned char* in, std::size_t size, bool crlf, char* out)
{
    char* const start = out;
    // A line is nine groups of six bytes and one of three; the last group of
    // six is read eight bytes wide, still within the line.
    static_assert(kBase64LineInput == 9 * 6 + 3);
    while (size >= kBase64LineInput) {
        for (std::size_t i = 0; i < 54; i += 6)
            out = EncodeSix(in + i, out);
        out = EncodeTriple(in + 54, out);
        out = EndLine(crlf, out);
        in += kBase64LineInput;
        size -= kBase64LineInput;
    }
    if (size == 0)
        return static_cast<std::size_t>(out - start);
    while (size >= 3) {
        out = EncodeTriple(in, out);
        in += 3;
        size -= 3;
    }
    if (size > 0) {
        const unsigned char last[3] = {in[0], size == 2 ? in[1] : static_cast<unsigned char>(0), 0};
        EncodeTriple(last, out);
        if (size == 1)
            out[2] = '=';
        out[3] = '=';
        out += 4;
    }
    out = EndLine(crlf, out);
    return static_cast<std::size_t>(out - start);
}
