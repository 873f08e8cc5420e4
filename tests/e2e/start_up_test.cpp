// Starting the program: the answers that open no dialog (--help and
// --version, and the refusals when there is no X11 display, with a status
// of their own), and starts that survive an X server resetting under them.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/e2e/harness/sendwick.h"

namespace e2e {
namespace {

constexpr int kCannotStart = 1;

struct CommandCase {
    const char* name;
    std::vector<std::string> arguments;
    EnvironmentChanges environment;
    int status;
    const char* said;  // a part of what the program writes
};

TEST(StartUp, AnswersWithoutADialogWhereItShouldNotOrCannotOpenOne)
{
    VirtualDisplay screen;
    Device device;
    const CommandCase cases[] = {
        {"help", {"--help"}, {{"DISPLAY", screen.name()}}, 0, "Usage: Sendwick [--help | --version]"},
        {"version", {"--version"}, {{"DISPLAY", screen.name()}}, 0, "Sendwick 1.0.0.1\n"},
        {"no display", {}, {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}}, kCannotStart,
         "DISPLAY is not set"},
        {"Wayland without XWayland", {}, {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", "wayland-0"}}, kCannotStart,
         "needs an X11 display (XWayland)"},
        {"display that is not there", {}, {{"DISPLAY", ":" + std::to_string(screen.name().size() + 900)}},
         kCannotStart, "cannot open display :"},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        EnvironmentChanges environment = c.environment;
        environment["SENDWICK_DEVICE_ROOT"] = device.root().string();
        environment["XDG_RUNTIME_DIR"] = device.runtimeDir().string();
        // Both streams, and a bound: a dialog that opened would wait for the user.
        std::vector<std::string> command = {"timeout", "20", "sh", "-c", "exec \"$0\" \"$@\" 2>&1",
                                            BuiltExecutable().string()};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        const CommandResult result = RunCommand(command, environment);
        EXPECT_EQ(result.status, c.status) << result.output;
        EXPECT_NE(result.output.find(c.said), std::string::npos) << result.output;
    }
}

// A server that has lost its last client resets, and a start that lands in
// the reset must neither abort nor give up: each start here is killed at a
// different moment, so the next one meets the server in a different state.
TEST(StartUp, SurvivesBeingKilledAndRestartedOnAServerThatResets)
{
    VirtualDisplay screen;
    Device device;
    const EnvironmentChanges environment = {{"DISPLAY", screen.name()},
                                            {"SENDWICK_DEVICE_ROOT", device.root().string()},
                                            {"XDG_RUNTIME_DIR", device.runtimeDir().string()},
                                            {"QT_QPA_PLATFORM", "xcb"}};
    constexpr int kRestarts = 40;
    for (int restart = 0; restart < kRestarts; ++restart) {
        ChildProcess program({BuiltExecutable().string()}, environment);
        const auto lifetime = std::chrono::milliseconds(restart * 37 % 400);
        const std::optional<int> ended = program.WaitForExit(lifetime);
        ASSERT_FALSE(ended.has_value()) << "start " << restart << " ended by itself with status " << *ended;
    }
    // And after all that, the dialog shows.
    XDisplay display(screen.name());
    Launch launch;
    launch.display = screen.name();
    Sendwick program(device, display, launch);
    EXPECT_EQ(program.WaitForDialog().width, 240);
}

}  // namespace
}  // namespace e2e
