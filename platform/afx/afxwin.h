// The application framework in one include: what a framework program
// derives from and calls.
#pragma once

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
