// UTF-16 to UTF-8 through GLib, which the MIME library already brings.
#include "tools/outbox/render/text.h"

#include <glib.h>

#include <cstdio>

namespace {

// Converts text one code point at a time and rebuilds it for its destination. Utf8Of makes valid
// UTF-8 from any UTF-16, which HeaderText relies on when it walks the result with ForEachCode.
// AsciiFallback and TerminalText walk their argument directly, so their callers must pass valid
// UTF-8.
bool IsControl(gunichar code)
{
    return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

void Append(std::string& out, gunichar code)
{
    // Six bytes are the most g_unichar_to_utf8 writes, and it adds no NUL, so the returned length
    // is needed.
    char bytes[6];
    out.append(bytes, static_cast<std::size_t>(g_unichar_to_utf8(code, bytes)));
}

// Every code point of valid UTF-8, a NUL included.
template <class Visit> void ForEachCode(const std::string& utf8, Visit visit)
{
    // The end comes from the string's size, so a NUL inside does not stop the walk.
    const char* end = utf8.data() + utf8.size();
    for (const char* p = utf8.data(); p < end; p = g_utf8_next_char(p))
        visit(g_utf8_get_char(p));
}

}  // namespace

std::string Utf8Of(const std::u16string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        gunichar code = text[i];
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            // The extra step of `i` then skips the second unit.
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;
        }
        Append(out, code);
    }
    return out;
}

std::string AsciiFallback(const std::string& utf8)
{
    std::string out;
    ForEachCode(utf8, [&](gunichar code) {
        out += code >= 0x20 && code < 0x7F && code != '"' && code != '\\' ? static_cast<char>(code) : '_';
    });
    return out;
}

std::string HeaderText(const std::u16string& text)
{
    std::string out;
    ForEachCode(Utf8Of(text), [&](gunichar code) { Append(out, IsControl(code) ? ' ' : code); });
    return out;
}

std::string TerminalText(const std::string& utf8)
{
    std::string out;
    ForEachCode(utf8, [&](gunichar code) {
        // Doubled so that a backslash followed by 'n' in the text differs from an escaped line
        // break.
        if (code == '\\') {
            out += "\\\\";
        } else if (code == '\n') {
            out += "\\n";
        } else if (code == '\r') {
            out += "\\r";
        } else if (code == '\t') {
            out += "\\t";
        } else if (IsControl(code)) {
            char escape[8];
            std::snprintf(escape, sizeof escape, code < 0x80 ? "\\x%02x" : "\\u%04x", code);
            out += escape;
        } else {
            Append(out, code);
        }
    });
    return out;
}
