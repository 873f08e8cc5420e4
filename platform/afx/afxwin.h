// The application framework in one include: what a framework program
// derives from and calls. As on the device, that includes the core's
// resource functions (LoadIcon and its kin), so a program reaches the core
// only through the framework's header.
#pragma once

#include "platform/core/resources.h"

#include "platform/afx/dialog.h"
#include "platform/afx/exceptions.h"
#include "platform/afx/file.h"
#include "platform/afx/message_box.h"
#include "platform/afx/message_map.h"
#include "platform/afx/module_state.h"
#include "platform/afx/sockets.h"
#include "platform/afx/string.h"
#include "platform/afx/win_app.h"
#include "platform/afx/win_main.h"
#include "platform/afx/wnd.h"
