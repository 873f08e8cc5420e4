// Message boxes, built by the dialog manager like any dialog (class
// "#32770", the text in static 0xFFFF, the icon in static 20, the OK
// button IDOK), so they can be found and read like other windows.
#include <algorithm>
#include <optional>

#include "platform/core/message_box.h"
#include "platform/core/window_table.h"

using namespace core;

namespace {

constexpr int kTextId = 0xFFFF;
constexpr int kIconId = 20;
constexpr int kMargin = 10;
constexpr int kGap = 10;
constexpr int kButtonWidth = 64;
constexpr int kButtonHeight = 24;
// Wide enough for a sentence per line on the device's 240-pixel screen,
// which no box may be wider than.
constexpr int kTextWrapWidth = 168;
constexpr int kScreenWidth = 240;

std::optional<display::StandardIcon> IconOf(UINT type)
{
    switch (type & MB_ICONMASK) {
    case MB_ICONINFORMATION:
        return display::StandardIcon::Information;
    case MB_ICONEXCLAMATION:
        return display::StandardIcon::Exclamation;
    case MB_ICONSTOP:
        return display::StandardIcon::Stop;
    case MB_ICONQUESTION:
        return display::StandardIcon::Question;
    default:
        return std::nullopt;
    }
}

INT_PTR MessageBoxProcedure(HWND box, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        return TRUE;
    case WM_COMMAND:
        // A box with only an OK button answers IDOK however it is closed.
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)
            EndDialog(box, IDOK);
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
    const display::Font font{u"System", 8};
    const std::u16string body = text ? text : u"";
    HWND box = CreateDialogWindow(caption ? caption : u"Error", WS_POPUP | WS_CAPTION | DS_SETFONT, 0, font, owner,
                                  MessageBoxProcedure);
    if (!box)
        return 0;
    WindowRecord* record = FindWindowRecord(box);

    const std::optional<display::StandardIcon> icon = IconOf(type);
    const display::Size iconSize = icon ? display::StandardIconSize() : display::Size{};
    const int textX = kMargin + (icon ? iconSize.width + kGap : 0);
    // A measured line can come out wider than the wrap width asked for (a
    // long word, the font's overhang): the text is given no more than fits.
    const int textRoom = kScreenWidth - textX - kMargin;
    display::Size textSize = display::MeasureText(font, body, std::min(kTextWrapWidth, textRoom));
    if (textSize.width > textRoom)
        textSize = display::MeasureText(font, body, std::max(1, 2 * textRoom - textSize.width));
    textSize.width = std::min(textSize.width, textRoom);
    const int contentHeight = std::max(iconSize.height, textSize.height);
    const int width = std::max(textX + textSize.width + kMargin, kButtonWidth + 2 * kMargin);
    const int buttonY = kMargin + contentHeight + kGap;
    const int clientHeight = buttonY + kButtonHeight + kMargin;

    if (icon)
        AddIconControl(box, *icon, kIconId, {kMargin, kMargin, iconSize.width, iconSize.height});
    AddControl(box, u"Static", body, WS_CHILD | WS_VISIBLE | SS_LEFT, 0, kTextId,
               {textX, kMargin, textSize.width, textSize.height}, {});
    AddControl(box, u"Button", u"OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, IDOK,
               {(width - kButtonWidth) / 2, buttonY, kButtonWidth, kButtonHeight}, {});

    // Centred on the owner's window, or on the screen for an unowned box.
    const int height = clientHeight + display::CaptionHeight(record->widget);
    display::Rect area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (WindowRecord* top = owner ? TopLevelOf(owner) : nullptr)
        area = display::Geometry(top->widget);
    display::SetGeometry(record->widget,
                         {area.x + (area.width - width) / 2, area.y + (area.height - height) / 2, width, height});

    if (!FinishDialog(box, WS_VISIBLE, 0))
        return 0;
    if (type & MB_SETFOREGROUND)
        SetForegroundWindow(box);
    return static_cast<int>(RunModalDialog(box, TopLevelHandleOf(owner)));
}
