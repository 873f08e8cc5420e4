// Starting the program and working its windows.
#include "tests/e2e/harness/sendwick.h"

#include "platform/display/window_bands.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace e2e {

namespace {

using display::kCaptionHeight;
using display::kCaptionOkFromRight;
using display::kMenuBarHeight;
// A message box's OK button is centred at its bottom: 24 pixels high, 10 above the edge.
constexpr int kBoxOkFromBottom = 22;
// The send button starts 5 dialog units in and is 130 wide, so for any
// plausible font this column crosses it, and this one, left of the picture
// and the label, crosses nothing else.
constexpr int kSendButtonClickX = 60;
constexpr int kSendButtonScanX = 10;

EnvironmentChanges EnvironmentFor(const Device& device, const Launch& launch)
{
    EnvironmentChanges changes = {
        {"SENDWICK_DEVICE_ROOT", device.root().string()},
        {"XDG_RUNTIME_DIR", device.runtimeDir().string()},
        {"QT_QPA_PLATFORM", "xcb"},
    };
    if (launch.display)
        changes["DISPLAY"] = *launch.display;
    for (const auto& [name, value] : launch.environment)
        changes[name] = value;
    return changes;
}

}  // namespace

std::filesystem::path BuiltExecutable()
{
    return SENDWICK_EXECUTABLE;
}

Sendwick::Sendwick(const Device& device, XDisplay& display, const Launch& launch)
    : display_(display),
      process_({launch.executable.string()}, EnvironmentFor(device, launch),
               launch.standardError ? std::optional<std::string>(launch.standardError->string()) : std::nullopt)
{}

TopLevel Sendwick::WaitForDialog()
{
    std::optional<TopLevel> dialog;
    WaitUntil([&] { return (dialog = display_.ShownWindowOf(pid(), kDialogTitle)).has_value() || !Running(); },
              kPatience);
    if (dialog)
        return *dialog;
    // What the display held instead, so that a failure says where it stopped.
    std::string seen;
    for (const TopLevel& w : display_.TopLevels())
        seen += "\n  " + std::to_string(w.id) + (w.viewable ? " viewable" : " unmapped") + " pid " +
            (w.pid ? std::to_string(*w.pid) : "-") + " \"" + w.title + "\"";
    throw std::runtime_error("the dialog did not appear (the program " +
                             std::string(Running() ? "runs as " + std::to_string(pid()) : "has ended") +
                             "); top-level windows:" + seen);
}

std::optional<TopLevel> Sendwick::BoxNow(const std::string& title)
{
    for (auto& w : display_.ShownWindowsOf(pid()))
        if (w.title == title && (title != kDialogTitle || w.transientFor))
            return w;
    return std::nullopt;
}

TopLevel Sendwick::WaitForBox(const std::string& title)
{
    std::optional<TopLevel> box;
    WaitUntil([&] { return (box = BoxNow(title)).has_value() || !Running(); }, kPatience);
    if (!box)
        throw std::runtime_error("no box titled \"" + title + "\" appeared");
    return *box;
}

namespace {

// The send button's first and last rows below the caption, found in a
// column that only it crosses: everything there that differs from the
// background just below the caption.
std::optional<std::pair<int, int>> SendButtonRows(XDisplay& display, const TopLevel& dialog)
{
    const int top = kCaptionHeight + 1;
    const auto column = display.Column(dialog, kSendButtonScanX, top, dialog.height - kMenuBarHeight - top);
    int first = -1, last = -1;
    for (int i = 0; i < static_cast<int>(column.size()); ++i) {
        if (column[static_cast<std::size_t>(i)] != column[0]) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    if (first < 0)
        return std::nullopt;
    return std::pair{top + first, top + last};
}

// A point of the caption's plain background, near its top left corner.
constexpr int kCaptionSampleX = 2, kCaptionSampleY = 2;

}  // namespace

void Sendwick::WaitUntilPainted(const TopLevel& dialog)
{
    if (!WaitUntil([&] { return SendButtonRows(display_, dialog).has_value(); }, kPatience))
        throw std::runtime_error("the dialog was not painted");
}

void Sendwick::WaitUntilPainted(const TopLevel& box, const TopLevel& dialog)
{
    WaitUntilPainted(dialog);
    const auto caption = display_.Column(dialog, kCaptionSampleX, kCaptionSampleY, 1);
    if (!WaitUntil([&] { return display_.Column(box, kCaptionSampleX, kCaptionSampleY, 1) == caption; }, kPatience))
        throw std::runtime_error("the box \"" + box.title + "\" was not painted");
}

void Sendwick::PressSend(const TopLevel& dialog)
{
    // A dialog just mapped may not be painted yet, so look until it is.
    std::optional<std::pair<int, int>> rows;
    WaitUntil([&] { return (rows = SendButtonRows(display_, dialog)).has_value(); }, kPatience);
    if (!rows)
        throw std::runtime_error("the send button is not to be seen");
    display_.Click(dialog, kSendButtonClickX, (rows->first + rows->second) / 2);
}

void Sendwick::PressCaptionOk(const TopLevel& dialog)
{
    display_.Click(dialog, dialog.width - kCaptionOkFromRight, kCaptionHeight / 2);
}

void Sendwick::PressBoxOk(const TopLevel& box)
{
    display_.Click(box, box.width / 2, box.height - kBoxOkFromBottom);
}

Outcome Sendwick::SendAndFinish()
{
    const TopLevel dialog = WaitForDialog();
    PressSend(dialog);
    return AnswerBoxesUntilExit(dialog);
}

Outcome Sendwick::AnswerBoxesUntilExit(const TopLevel& dialog)
{
    Outcome outcome;
    std::vector<xcb_window_t> answered;
    for (;;) {
        // A box stays until it is answered, so none can come and go unseen.
        std::optional<TopLevel> box;
        const auto other = [&] {
            for (auto& w : display_.ShownWindowsOf(pid()))
                if (w.id != dialog.id)
                    return std::optional<TopLevel>(w);
            return std::optional<TopLevel>();
        };
        WaitUntil([&] { return !Running() || (box = other()).has_value(); }, kPatience);
        if (!box)
            break;
        if (std::find(answered.begin(), answered.end(), box->id) != answered.end())
            throw std::runtime_error("the box \"" + box->title + "\" did not close on OK");
        answered.push_back(box->id);
        outcome.boxes.push_back({box->title, box->transientFor == dialog.id});
        PressBoxOk(*box);
        WaitUntil(
            [&] {
                if (!Running())
                    return true;
                for (const auto& w : display_.ShownWindowsOf(pid()))
                    if (w.id == box->id)
                        return false;
                return true;
            },
            kPatience);
    }
    outcome.exitStatus = WaitForExit(std::chrono::seconds(5));
    return outcome;
}

std::optional<int> Sendwick::WaitForExit(Clock::duration timeout)
{
    return process_.WaitForExit(timeout);
}

}  // namespace e2e
