// Dialog templates and menu-bar descriptions from the resources, parsed into
// plain structures.
//
// A dialog template (DLGTEMPLATE) is a fixed header, then the menu, class
// and caption fields, the font when DS_SETFONT is set, and one item per
// control, each starting on a DWORD boundary. The extended form of the
// template is not used by our resource scripts and answers absent.
#include "platform/core/error.h"
#include "platform/core/resource_data.h"
#include "platform/core/resources.h"
#include "platform/core/windows.h"

namespace {

void SetDamaged()
{
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
}

// A menu, class or text field: 0 for none, 0xFFFF and a number, or text.
std::optional<TemplateName> ReadName(core::ByteReader& in)
{
    TemplateName name;
    WORD first = in.u16();
    if (first == 0xFFFF) {
        name.ordinal = in.u16();
    } else if (first != 0) {
        name.text.push_back(first);
        name.text += in.text();
    }
    if (!in.ok())
        return std::nullopt;
    return name;
}

// Controls of the predefined classes name their class by atom.
std::optional<std::u16string> PredefinedClass(WORD atom)
{
    switch (atom) {
    case 0x80:
        return u"Button";
    case 0x81:
        return u"Edit";
    case 0x82:
        return u"Static";
    case 0x83:
        return u"ListBox";
    case 0x84:
        return u"ScrollBar";
    case 0x85:
        return u"ComboBox";
    default:
        return std::nullopt;
    }
}

std::optional<DialogItemTemplate> ReadItem(core::ByteReader& in)
{
    DialogItemTemplate item;
    in.alignTo(4);
    item.style = in.u32();
    item.exStyle = in.u32();
    item.x = in.i16();
    item.y = in.i16();
    item.cx = in.i16();
    item.cy = in.i16();
    item.id = in.u16();

    std::optional<TemplateName> windowClass = ReadName(in);
    if (!windowClass)
        return std::nullopt;
    if (windowClass->text.empty()) {
        std::optional<std::u16string> name = PredefinedClass(windowClass->ordinal);
        if (!name)
            return std::nullopt;
        item.className = std::move(*name);
    } else {
        item.className = std::move(windowClass->text);
    }

    std::optional<TemplateName> text = ReadName(in);
    if (!text)
        return std::nullopt;
    item.text = std::move(text->text);
    item.textResourceId = text->ordinal;

    // The size of the creation data counts its own WORD.
    WORD dataSize = in.u16();
    if (dataSize == 1)
        return std::nullopt;
    if (dataSize > 1) {
        core::ResourceBytes data = in.take(dataSize - 2);
        item.creationData.assign(data.begin(), data.end());
    }
    if (!in.ok())
        return std::nullopt;
    return item;
}

std::optional<DialogTemplate> ParseDialog(core::ResourceBytes bytes)
{
    core::ByteReader in(bytes);
    DialogTemplate dialog;
    dialog.style = in.u32();
    if (in.ok() && (dialog.style >> 16) == 0xFFFF && (dialog.style & 0xFFFF) == 1)
        return std::nullopt;  // extended form
    dialog.exStyle = in.u32();
    WORD itemCount = in.u16();
    dialog.x = in.i16();
    dialog.y = in.i16();
    dialog.cx = in.i16();
    dialog.cy = in.i16();

    std::optional<TemplateName> menu = ReadName(in);
    std::optional<TemplateName> windowClass = menu ? ReadName(in) : std::nullopt;
    if (!windowClass)
        return std::nullopt;
    dialog.menu = std::move(*menu);
    dialog.windowClass = std::move(*windowClass);
    dialog.caption = in.text();
    if (dialog.style & DS_SETFONT) {
        dialog.pointSize = in.u16();
        dialog.faceName = in.text();
    }
    if (!in.ok())
        return std::nullopt;

    for (WORD i = 0; i < itemCount; ++i) {
        std::optional<DialogItemTemplate> item = ReadItem(in);
        if (!item)
            return std::nullopt;
        dialog.items.push_back(std::move(*item));
    }
    return dialog;
}

// Menu id, button count, then seven WORDs per button: image, command, state,
// style, string id, a reserved word, submenu index.
std::optional<MenuBarTemplate> ParseMenuBar(core::ResourceBytes bytes)
{
    core::ByteReader in(bytes);
    MenuBarTemplate bar;
    bar.menuId = in.u16();
    WORD buttonCount = in.u16();
    for (WORD i = 0; in.ok() && i < buttonCount; ++i) {
        MenuBarButton button;
        button.image = in.u16();
        button.command = in.u16();
        button.state = in.u16();
        button.style = in.u16();
        button.stringId = in.u16();
        in.skip(2);
        button.submenu = in.u16();
        bar.buttons.push_back(button);
    }
    if (!in.ok())
        return std::nullopt;
    return bar;
}

}  // namespace

std::optional<DialogTemplate> LoadDialogTemplate(HINSTANCE instance, UINT id)
{
    std::optional<core::ResourceBytes> bytes = core::FindResourceBytes(instance, MAKEINTRESOURCEW(id), RT_DIALOG);
    if (!bytes)
        return std::nullopt;
    std::optional<DialogTemplate> dialog = ParseDialog(*bytes);
    if (!dialog)
        SetDamaged();
    return dialog;
}

std::optional<MenuBarTemplate> LoadMenuBarTemplate(HINSTANCE instance, UINT id)
{
    std::optional<core::ResourceBytes> bytes = core::FindResourceBytes(instance, MAKEINTRESOURCEW(id), RT_RCDATA);
    if (!bytes)
        return std::nullopt;
    std::optional<MenuBarTemplate> bar = ParseMenuBar(*bytes);
    if (!bar)
        SetDamaged();
    return bar;
}
