// The process entry of framework programs: main hands over to WinMain, and
// WinMain to the framework's AfxWinMain, with the executable as instance.
// The two options every Linux command answers, --help and --version, are
// answered here, before anything connects to a display or takes a lock.
#include <cstdio>
#include <cstring>

#include "platform/afx/win_main.h"
#include "platform/core/resources.h"

int WinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int showCommand)
{
    return AfxWinMain(instance, previous, commandLine, showCommand);
}

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::printf("Usage: %s [--help | --version]\n"
                    "Opens the dialog that sends your best Korvane Zarq run to the score collection.\n"
                    "It needs an X11 display. See the manual page for details.\n",
                    PROGRAM_NAME);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s %s\n", PROGRAM_NAME, PROGRAM_VERSION);
        return 0;
    }
    static WCHAR noCommandLine[] = u"";
    // SW_SHOW: the program has no command line or show state of its own.
    return WinMain(GetModuleHandleW(nullptr), nullptr, noCommandLine, 5);
}
