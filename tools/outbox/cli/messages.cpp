// Printing the tool's own messages.
#include "tools/outbox/cli/messages.h"

#include "tools/outbox/render/text.h"

#include <cstdio>

// Prints an escaped error line, flushing standard output first so that the two streams keep their
// order on a terminal.
void PrintError(const std::string& text)
{
    std::fflush(stdout);
    std::fprintf(stderr, "sendwick-outbox: %s\n", TerminalText(text).c_str());
}

ExitStatus Fail(const messaging::OutboxError& error)
{
    PrintError(error.message);
    return ExitStatusOf(error.failure);
}
