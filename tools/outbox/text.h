// Store text (UTF-16) as the UTF-8 that terminals and GMime take.
#pragma once

#include <string>

// Unpaired surrogates become U+FFFD rather than failing the whole text.
std::string Utf8Of(const std::u16string& text);

// The text with everything outside printable ASCII replaced by '_', for
// places that accept nothing else.
std::string AsciiFallback(const std::string& utf8);
