// Store text (UTF-16) as the UTF-8 that terminals and GMime take, and the
// forms it must take before it reaches a header or a terminal.
#pragma once

#include <string>

// Unpaired surrogates become U+FFFD rather than failing the whole text.
std::string Utf8Of(const std::u16string& text);

// The text with everything outside printable ASCII replaced by '_', for
// places that accept nothing else.
std::string AsciiFallback(const std::string& utf8);

// Text for a header field's words: control characters (line breaks
// included) become spaces, so the text can never end its header line.
std::string HeaderText(const std::u16string& text);

// Text safe to print on a terminal: control characters and the backslash
// shown as escapes (\n, \x1b, \u009b, \\), everything else as it is.
std::string TerminalText(const std::string& utf8);
