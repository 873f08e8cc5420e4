// A GMime stream whose reading and writing are functions: how the tool
// streams attachment data out of the store, and takes rendered bytes
// somewhere other than a file (comparing them with one), without holding
// them in memory. Not seekable.
#pragma once

#include <gmime/gmime.h>

#include <functional>
#include <string_view>

struct StreamFunctions {
    // Fills up to `size` bytes and answers how many: 0 at the end, -1 on
    // failure. Without it the stream cannot be read.
    std::function<ssize_t(char* buffer, std::size_t size)> read;
    // Takes the bytes; false fails the write. Without it the stream
    // cannot be written.
    std::function<bool(std::string_view bytes)> write;
    // Starts the reading over; false when it cannot.
    std::function<bool()> reset;
    // The length in bytes when known, -1 when not.
    gint64 length = -1;
};

GMimeStream* NewFunctionStream(StreamFunctions functions);
