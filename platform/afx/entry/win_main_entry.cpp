// The process entry of framework programs: main hands over to WinMain, and
// WinMain to the framework's AfxWinMain, with the executable as instance.
#include "platform/afx/win_main.h"
#include "platform/core/resources.h"

int WinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int showCommand)
{
    return AfxWinMain(instance, previous, commandLine, showCommand);
}

int main()
{
    static WCHAR noCommandLine[] = u"";
    // SW_SHOW: the program has no command line or show state of its own.
    return WinMain(GetModuleHandleW(nullptr), nullptr, noCommandLine, 5);
}
