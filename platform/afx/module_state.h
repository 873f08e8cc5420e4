// The module handles the framework loads resources from and hands to the
// program. Until start-up records them they are the executable's own.
#pragma once

#include "platform/afx/string.h"
#include "platform/core/types.h"

HINSTANCE AfxGetInstanceHandle();
void AfxSetInstanceHandle(HINSTANCE instance);
HINSTANCE AfxGetResourceHandle();
void AfxSetResourceHandle(HINSTANCE resources);
// The path of the module (the executable for none), whole: paths here have
// no MAX_PATH limit.
void AfxGetModuleFileName(HINSTANCE instance, CString& fileName);
