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
        {"no display",
         {},
         {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}},
         kCannotStart,
         "DISPLAY is not set"},
        {"Wayland without XWayland",
         {},
         {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", "wayland-0"}},
         kCannotStart,
         "needs an X11 display (XWayland)"},
        {"display that is not there",
         {},
         {{"DISPLAY", ":" + std::to_string(screen.name().size() + 900)}},
         kCannotStart,
         "cannot open display :"},
        // The display answers, but Qt cannot open it: the reason is Qt's,
        // and the platform the user asked for is named.
        {"Qt's X11 plugin missing",
         {},
         {{"DISPLAY", screen.name()}, {"QT_QPA_PLATFORM", std::nullopt}, {"LD_PRELOAD", NO_XCB_PLUGIN}},
         kCannotStart,
         "answers, but Qt's X11 platform plugin (xcb) could not start (are Qt's platform plugins installed?)"},
        {"Qt's X11 plugin missing, Wayland asked for",
         {},
         {{"DISPLAY", screen.name()}, {"QT_QPA_PLATFORM", "wayland"}, {"LD_PRELOAD", NO_XCB_PLUGIN}},
         kCannotStart,
         "whatever QT_QPA_PLATFORM says (here \"wayland\")"},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        EnvironmentChanges environment = c.environment;
        environment["SENDWICK_DEVICE_ROOT"] = device.root().string();
        environment["XDG_RUNTIME_DIR"] = device.runtimeDir().string();
        // Both streams, and a bound: a dialog that opened would wait for the user.
        std::vector<std::string> command = {
            "timeout", "20", "sh", "-c", "exec \"$0\" \"$@\" 2>&1", BuiltExecutable().string()};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        const CommandResult result = RunCommand(command, environment);
        EXPECT_EQ(result.status, c.status) << result.output;
        EXPECT_NE(result.output.find(c.said), std::string::npos) << result.output;
    }
}

// Wayland guides advise QT_QPA_PLATFORM=wayland, and users set other
// platforms, or lists of them, by hand: the dialog opens through X11 all the
// same while an X display answers.
TEST(StartUp, OpensThroughX11WhateverQtPlatformTheUserChose)
{
    VirtualDisplay screen;
    XDisplay display(screen.name());
    for (const char* platforms : {"wayland", "wayland;xcb", "eglfs:/dev/fb0", "no such platform", ";wayland"}) {
        SCOPED_TRACE(platforms);
        Device device;
        Launch launch;
        launch.display = screen.name();
        launch.environment = {{"QT_QPA_PLATFORM", platforms}, {"WAYLAND_DISPLAY", std::nullopt}};
        Sendwick program(device, display, launch);
        EXPECT_EQ(program.WaitForDialog().width, 240);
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
