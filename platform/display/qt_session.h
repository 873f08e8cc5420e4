// What the Qt files of the display share with each other (never included
// above this folder).
#pragma once

#include <QFont>

#include "platform/display/display.h"

namespace display {

QFont ToQFont(const Font& font);
EventSink* CurrentEventSink();
// Tells screen readers what the device's windows are.
void InstallAccessibility();

}  // namespace display
