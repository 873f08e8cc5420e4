// The framework's record of its module handles: one pair per process, set by
// start-up on the one UI thread; and the module's path.
#include "platform/afx/module_state.h"

#include <vector>

#include "platform/core/module.h"
#include "platform/core/resources.h"

namespace {

HINSTANCE instanceHandle = nullptr;
HINSTANCE resourceHandle = nullptr;

}  // namespace

HINSTANCE AfxGetInstanceHandle()
{
    return instanceHandle ? instanceHandle : GetModuleHandleW(nullptr);
}

void AfxSetInstanceHandle(HINSTANCE instance)
{
    instanceHandle = instance;
}

HINSTANCE AfxGetResourceHandle()
{
    return resourceHandle ? resourceHandle : GetModuleHandleW(nullptr);
}

void AfxSetResourceHandle(HINSTANCE resources)
{
    resourceHandle = resources;
}

void AfxGetModuleFileName(HINSTANCE instance, CString& fileName)
{
    // A path that fills the buffer may have been cut: try a larger one.
    std::vector<WCHAR> path(MAX_PATH);
    DWORD length;
    while ((length = GetModuleFileNameW(instance, path.data(), static_cast<DWORD>(path.size()))) >= path.size())
        path.resize(path.size() * 2);
    path[length] = 0;
    fileName = CString(path.data());
}
