/* Resource ids of the framework's own resources, and the constants resource
 * scripts are written with. Read by the resource compiler and the C++
 * compiler alike, so only preprocessor definitions live here. */
#pragma once

/* The application's title string; a module may define it to name the
 * application, otherwise the executable's base name is used. */
#define AFX_IDS_APP_TITLE 0xE000

#define AFX_IDS_MEMORY_EXCEPTION 0xF006
#define AFX_IDS_UNNAMED_FILE     0xF007
#define AFX_IDP_INTERNAL_FAILURE 0xF108
#define AFX_IDP_COMMAND_FAILURE  0xF109

/* One text per file-error cause, in cause order, so that the text of a
 * cause is AFX_IDP_FILE_NONE + cause. Each names the file as %1. */
#define AFX_IDP_FILE_NONE           0xF120
#define AFX_IDP_FILE_GENERIC        0xF121
#define AFX_IDP_FILE_NOT_FOUND      0xF122
#define AFX_IDP_FILE_BAD_PATH       0xF123
#define AFX_IDP_FILE_TOO_MANY_OPEN  0xF124
#define AFX_IDP_FILE_ACCESS_DENIED  0xF125
#define AFX_IDP_FILE_INVALID_FILE   0xF126
#define AFX_IDP_FILE_REMOVE_CURRENT 0xF127
#define AFX_IDP_FILE_DIR_FULL       0xF128
#define AFX_IDP_FILE_BAD_SEEK       0xF129
#define AFX_IDP_FILE_HARD_IO        0xF12A
#define AFX_IDP_FILE_SHARING        0xF12B
#define AFX_IDP_FILE_LOCKING        0xF12C
#define AFX_IDP_FILE_DISKFULL       0xF12D
#define AFX_IDP_FILE_EOF            0xF12E

/* The menu-bar description every modal dialog's empty menu bar is made
 * from; its one button is deleted once the bar exists. */
#define AFX_IDR_MENUBAR_PLACEHOLDER 28700

#ifdef RC_INVOKED
/* Values of the platform that scripts spell by name. The C++ side takes
 * them from the core's headers as typed constants, so they stay out of it. */
#define WS_POPUP           0x80000000L
#define WS_CHILD           0x40000000L
#define WS_VISIBLE         0x10000000L
#define WS_CAPTION         0x00C00000L
#define WS_GROUP           0x00020000L
#define WS_TABSTOP         0x00010000L
#define DS_SETFONT         0x40L
#define WS_EX_CAPTIONOKBTN 0x80000000L
#define WS_EX_APPWINDOW    0x00040000L
#define BS_PUSHBUTTON      0x0L
#define SS_LEFT            0x0L
#define SS_BITMAP          0xEL
#define IDC_STATIC         (-1)
/* The predefined class atom; the compiler would store a quoted "Static"
 * as text, the device's own compiler stores the atom. */
#define STATIC_CLASS 0x82

#define VS_FFI_FILEFLAGSMASK 0x3FL
#define VOS__WINDOWS32       0x4L
#define VFT_APP              0x1L
#define VFT2_UNKNOWN         0x0L

#define LANG_NEUTRAL       0x00
#define LANG_ENGLISH       0x09
#define SUBLANG_NEUTRAL    0x00
#define SUBLANG_ENGLISH_US 0x01
#define SUBLANG_ENGLISH_UK 0x02

/* Menu-bar button fields. */
#define I_IMAGENONE      0xFFFE
#define TBSTATE_ENABLED  0x04
#define TBSTYLE_AUTOSIZE 0x0010
#define NO_SUBMENU       0xFFFF
#endif
