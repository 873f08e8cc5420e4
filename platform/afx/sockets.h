// The framework's socket support. Programs call AfxSocketInit once before
// they use sockets; here it only prepares the framework's bookkeeping of
// sockets, as the device's framework does when the stack starts lazily.
#pragma once

#include "platform/core/types.h"

struct WSADATA;

BOOL AfxSocketInit(WSADATA* data = nullptr);
void AfxSocketTerm();
