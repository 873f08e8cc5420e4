// The framework's record of its module handles: one pair per process, set by
// start-up on the one UI thread.
#include "platform/afx/module_state.h"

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
