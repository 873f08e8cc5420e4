// A write-only GMime stream that hands each piece written to a function,
// for taking rendered bytes somewhere other than a file (comparing them
// with one, counting them) without holding them in memory.
#pragma once

#include <gmime/gmime.h>

#include <functional>
#include <string_view>

// `take` answers false to fail the write, which ends the rendering.
GMimeStream* NewSinkStream(std::function<bool(std::string_view)> take);
