// A dialog template in memory: what the resource loader reads out of a
// dialog resource and what the dialog manager builds windows from. Units
// are dialog units of the template's font.
#pragma once

#include <string>
#include <vector>

#include "platform/core/types.h"

struct DialogItemTemplate {
    DWORD style = 0;
    DWORD exStyle = 0;
    short x = 0;
    short y = 0;
    short cx = 0;
    short cy = 0;
    WORD id = 0;                  // 0xFFFF for the "-1" of unnamed statics
    std::u16string className;     // "Button", "Static", ... (atoms resolved)
    std::u16string text;          // empty when the text is a resource number
    WORD textResourceId = 0;      // e.g. the bitmap a picture static shows
};

struct DialogTemplate {
    DWORD style = 0;
    DWORD exStyle = 0;
    short x = 0;
    short y = 0;
    short cx = 0;
    short cy = 0;
    std::u16string caption;
    WORD pointSize = 0;           // with DS_SETFONT
    std::u16string faceName;
    std::vector<DialogItemTemplate> items;
};
