// The module's resources: lookup by type and name, the string table, icons,
// bitmaps, dialog templates and menu-bar descriptions.
//
// Holds: RT_* resource types; GetModuleHandleW; FindResourceW, LoadResource,
// LockResource, SizeofResource; LoadStringW; LoadIconW, LoadBitmapW and their
// decoded pictures; LoadDialogTemplate; LoadMenuBarTemplate.
//
// The executable's resources are the compiled resource script the build
// links into it. A module handle of NULL means the executable, as it does for
// FindResource on the device. Failures answer NULL, 0 or no value and set the
// last error; damaged data counts as absent.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/core/types.h"
#include "platform/display/image.h"

inline const LPCWSTR RT_CURSOR = MAKEINTRESOURCEW(1);
inline const LPCWSTR RT_BITMAP = MAKEINTRESOURCEW(2);
inline const LPCWSTR RT_ICON = MAKEINTRESOURCEW(3);
inline const LPCWSTR RT_MENU = MAKEINTRESOURCEW(4);
inline const LPCWSTR RT_DIALOG = MAKEINTRESOURCEW(5);
inline const LPCWSTR RT_STRING = MAKEINTRESOURCEW(6);
inline const LPCWSTR RT_RCDATA = MAKEINTRESOURCEW(10);
inline const LPCWSTR RT_GROUP_CURSOR = MAKEINTRESOURCEW(12);
inline const LPCWSTR RT_GROUP_ICON = MAKEINTRESOURCEW(14);
inline const LPCWSTR RT_VERSION = MAKEINTRESOURCEW(16);

// Only the executable is a module here: NULL names it; any other name
// answers NULL.
HMODULE GetModuleHandleW(LPCWSTR moduleName);

// Names and types are numbers (MAKEINTRESOURCEW) or text, compared without
// regard to case. The first resource of any language matches.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL loaded);
DWORD SizeofResource(HMODULE module, HRSRC resource);

// Copies string `id` into `buffer`, at most bufferMax - 1 units and a
// terminator, and returns the units copied. With bufferMax 0, stores a
// read-only pointer to the string in *(LPCWSTR*)buffer instead (not
// terminated: the result is its length). An absent or empty string
// answers 0 with ERROR_RESOURCE_NAME_NOT_FOUND.
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax);

// Handles are shared for the life of the process: loading the same icon or
// bitmap twice gives the same handle, and none is ever destroyed.
HICON LoadIconW(HINSTANCE instance, LPCWSTR name);
HBITMAP LoadBitmapW(HINSTANCE instance, LPCWSTR name);

// The images of an icon group, in the group's order; empty for a handle that
// LoadIconW did not give out. They live as long as the icon (the process).
const std::vector<display::Image>& IconImages(HICON icon);
// nullptr for a handle that LoadBitmapW did not give out.
const display::Image* BitmapImage(HBITMAP bitmap);

// A template field that names something by number or by text; both empty
// when the field is absent.
struct TemplateName {
    WORD ordinal = 0;
    std::u16string text;
};

struct DialogItemTemplate {
    DWORD style = 0;
    DWORD exStyle = 0;
    short x = 0;
    short y = 0;
    short cx = 0;
    short cy = 0;
    WORD id = 0;  // 0xFFFF for a control without an id (-1)
    std::u16string className;  // predefined classes by name: "Button", "Static"...
    std::u16string text;
    WORD textResourceId = 0;  // when the text names a resource, e.g. a picture's bitmap
    std::vector<BYTE> creationData;
};

struct DialogTemplate {
    DWORD style = 0;
    DWORD exStyle = 0;
    short x = 0;
    short y = 0;
    short cx = 0;
    short cy = 0;
    TemplateName menu;
    TemplateName windowClass;
    std::u16string caption;
    WORD pointSize = 0;  // with faceName, present only when the style has DS_SETFONT
    std::u16string faceName;
    std::vector<DialogItemTemplate> items;
};

std::optional<DialogTemplate> LoadDialogTemplate(HINSTANCE instance, UINT id);

struct MenuBarButton {
    WORD image = 0;  // 0xFFFE: no image
    WORD command = 0;
    WORD state = 0;
    WORD style = 0;
    WORD stringId = 0;
    WORD submenu = 0;  // 0xFFFF: no submenu
};

// A menu bar's description (an RCDATA resource): the menu it is made from
// and its buttons.
struct MenuBarTemplate {
    WORD menuId = 0;
    std::vector<MenuBarButton> buttons;
};

std::optional<MenuBarTemplate> LoadMenuBarTemplate(HINSTANCE instance, UINT id);
