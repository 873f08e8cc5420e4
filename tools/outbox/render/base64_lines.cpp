#include "tools/outbox/render/base64_lines.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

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
    while (size >= kBase64LineInput) {
        for (std::size_t i = 0; i < kBase64LineInput; i += 3)
            out = EncodeTriple(in + i, out);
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
