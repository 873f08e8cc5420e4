// The framework's start-up and shut-down: AfxWinMain runs the application
// object from process start to its exit code.
#pragma once

#include "platform/core/types.h"

BOOL AfxWinInit(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int showCommand);
void AfxWinTerm();
int AfxWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int showCommand);

// Hands over to a running instance of the same executable: TRUE when one
// was found and brought to the front (this process then ends).
BOOL AfxHandOverToRunningInstance();
