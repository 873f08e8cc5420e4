// The program on a Wayland desktop, through XWayland: a headless weston
// with its X server, where the dialog shows at the device's size and a
// second start hands over to the running one, both started as many
// Wayland guides advise, with QT_QPA_PLATFORM=wayland.
//
// No key or click is driven here: injecting input into Debian's Xwayland 22
// under a headless compositor can crash the X server, so the presses are
// left to the tests under Xvfb and the window managers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "tests/e2e/harness/sendwick.h"

namespace e2e {
namespace {

// weston says in its log which X display it listens on; Xwayland itself
// starts with the first X client.
std::optional<std::string> XwaylandDisplay(const fs::path& log)
{
    std::ifstream file(log);
    std::stringstream text;
    text << file.rdbuf();
    constexpr std::string_view kListening = "xserver listening on display ";
    const std::string all = text.str();
    const auto at = all.find(kListening);
    if (at == std::string::npos)
        return std::nullopt;
    const auto end = all.find_first_of("\r\n", at);
    if (end == std::string::npos)
        return std::nullopt;
    return all.substr(at + kListening.size(), end - at - kListening.size());
}

TEST(Wayland, DialogShowsThroughXwaylandAndASecondStartHandsOver)
{
    Device device;
    const fs::path runtime = device.scratch() / "wayland";
    fs::create_directories(runtime);
    ASSERT_EQ(chmod(runtime.c_str(), 0700), 0);
    const fs::path log = device.scratch() / "weston.log";
    ChildProcess weston(
        {"weston", "--backend=headless-backend.so", "--xwayland", "--socket=sendwick-test", "--width=1024",
         "--height=768", "--idle-time=0", "--log=" + log.string()},
        {{"XDG_RUNTIME_DIR", runtime.string()}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    std::optional<std::string> name;
    ASSERT_TRUE(WaitUntil([&] { return (name = XwaylandDisplay(log)).has_value() || !weston.Running(); }, kPatience) &&
                name)
        << "weston did not start its X server";

    XDisplay display(*name);
    Launch launch;
    launch.display = *name;
    launch.environment = {{"WAYLAND_DISPLAY", (runtime / "sendwick-test").string()}, {"QT_QPA_PLATFORM", "wayland"}};
    Sendwick first(device, display, launch);
    const TopLevel dialog = first.WaitForDialog();
    EXPECT_EQ(dialog.width, 240);
    EXPECT_EQ(dialog.height, 320);

    Sendwick second(device, display, launch);
    EXPECT_EQ(second.WaitForExit(), 255) << "the second start did not hand over";
    EXPECT_TRUE(first.Running());
    EXPECT_TRUE(weston.Running()) << "the compositor went away";
}

}  // namespace
}  // namespace e2e
