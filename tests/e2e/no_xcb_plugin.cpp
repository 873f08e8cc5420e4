// A preloaded library that keeps Qt from loading its X11 platform plugin,
// as on a machine where that plugin, or a library it needs, is missing:
// Qt finds the plugin's file but cannot open it.
#include <dlfcn.h>

#include <cstring>

extern "C" void* dlopen(const char* file, int mode)
{
    if (file && std::strstr(file, "libqxcb.so"))
        return nullptr;
    static const auto real = reinterpret_cast<void* (*)(const char*, int)>(dlsym(RTLD_NEXT, "dlopen"));
    return real(file, mode);
}
