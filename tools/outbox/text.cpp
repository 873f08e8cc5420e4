// UTF-16 to UTF-8 through GLib, which the MIME library already brings.
#include "tools/outbox/text.h"

#include <glib.h>

// Text is converted one code point at a time, joining surrogate pairs before GLib encodes them.
// The ASCII form works on the UTF-8 result.
std::string Utf8Of(const std::u16string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        gunichar code = text[i];
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 10000 + F400 + 200 = 1F600 in hex.
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;
        }
        char bytes[6];
        out.append(bytes, static_cast<std::size_t>(g_unichar_to_utf8(code, bytes)));
    }
    return out;
}

// Needs valid UTF-8; each replaced character becomes one '_', however many bytes it had.
std::string AsciiFallback(const std::string& utf8)
{
    std::string out;
    for (const char* p = utf8.c_str(); *p; p = g_utf8_next_char(p)) {
        const gunichar code = g_utf8_get_char(p);
        out += code >= 0x20 && code < 0x7F && code != '"' && code != '\\' ? static_cast<char>(code) : '_';
    }
    return out;
}
