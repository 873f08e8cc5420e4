// Base64 in the layout GMime writes for a part: lines of 76 characters
// (57 input bytes), each ended by the message's line end (LF in a file,
// CRLF on the wire), the last one shorter and padded. Done here in one
// pass over large blocks, line ends included, because it is the one cost
// of an export or a send that grows with the attachment.
#pragma once

#include <cstddef>

// Output bytes for `size` input bytes, line ends included.
constexpr std::size_t Base64LinesLength(std::size_t size, bool crlf)
{
    const std::size_t characters = (size + 2) / 3 * 4;
    return characters + (characters + 75) / 76 * (crlf ? 2 : 1);
}

// The bytes per full line; a block whose size is a multiple of it encodes
// to whole lines, so blocks can be encoded one after the other.
constexpr std::size_t kBase64LineInput = 57;

// Encodes `size` bytes into `out`, which holds Base64LinesLength(size,
// crlf); answers the bytes written.
std::size_t EncodeBase64Lines(const unsigned char* in, std::size_t size, bool crlf, char* out);
