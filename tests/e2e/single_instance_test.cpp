// One instance per executable path: a second start of the same file hands
// over to the running one and ends; a copy elsewhere is a program of its
// own; an instance on another display is run beside at once, and a lock
// holder whose window cannot be found is waited for, then run beside.
#include <gtest/gtest.h>

#include <unistd.h>

#include "tests/e2e/harness/sendwick.h"

namespace e2e {
namespace {

// Watches a starting program until its dialog shows: whether its thread
// went below the priority it started with, as it does while it waits for
// another instance's window.
bool LowersItsPriorityBeforeItsDialog(Sendwick& program, XDisplay& display)
{
    const std::optional<Scheduling> normal = SchedulingOf(getpid());
    bool lowered = false;
    WaitUntil(
        [&] {
            if (const auto now = SchedulingOf(program.pid()); now && now != normal)
                lowered = true;
            return display.ShownWindowOf(program.pid(), kDialogTitle).has_value() || !program.Running();
        },
        kPatience);
    return lowered;
}

TEST(SingleInstance, SecondStartRaisesTheRunningDialogAndEndsWithMinusOneShowingNothing)
{
    Device device;
    XDisplay display;
    Sendwick first(device, display);
    const TopLevel dialog = first.WaitForDialog();
    // Shown, the dialog is raised, as a window that SW_SHOW activates; on a
    // busy machine that comes after the map, and would lift it over a cover
    // put there meanwhile.
    ASSERT_TRUE(WaitUntil([&] { return display.TopLevels().back().id == dialog.id; }, kPatience))
        << "the dialog did not come to the top";
    const xcb_window_t cover =
        display.CreateCoveringWindow(dialog.x - 10, dialog.y - 10, dialog.width + 20, dialog.height + 20);
    ASSERT_TRUE(display.Above(cover, dialog.id)) << "the dialog could not be covered";

    Sendwick second(device, display);
    std::vector<TopLevel> shownBySecond;
    const bool ended = WaitUntil(
        [&] {
            for (auto& w : display.ShownWindowsOf(second.pid()))
                shownBySecond.push_back(w);
            return !second.Running();
        },
        kPatience);

    ASSERT_TRUE(ended) << "the second start did not end";
    EXPECT_EQ(second.WaitForExit(), 255);
    EXPECT_TRUE(shownBySecond.empty()) << "the second start showed \"" << shownBySecond.front().title << "\"";
    EXPECT_TRUE(display.Above(dialog.id, cover)) << "the running dialog is still covered";
    EXPECT_TRUE(first.Running());
}

// Paths the device's 260-character limit would cut, and an executable
// rebuilt while it runs (its process then names it "... (deleted)"): the
// second start still finds the running dialog and hands over.
TEST(SingleInstance, SecondStartFindsTheRunningDialogAtALongOrReplacedPath)
{
    const struct {
        const char* name;
        std::string path;
        bool replacedWhileRunning;
    } cases[] = {
        {"long path", LongFolders() + "Sendwick", false},
        {"replaced while running", "Sendwick", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Device device;
        Launch launch;
        launch.executable = device.scratch() / c.path;
        fs::create_directories(launch.executable.parent_path());
        fs::copy_file(BuiltExecutable(), launch.executable);
        XDisplay display;
        Sendwick first(device, display, launch);
        first.WaitForDialog();
        if (c.replacedWhileRunning) {
            const fs::path rebuilt = launch.executable.string() + ".new";
            fs::copy_file(BuiltExecutable(), rebuilt);
            fs::rename(rebuilt, launch.executable);
        }

        Sendwick second(device, display, launch);
        bool showedSomething = false;
        WaitUntil(
            [&] {
                showedSomething = showedSomething || !display.ShownWindowsOf(second.pid()).empty();
                return !second.Running();
            },
            kPatience);
        EXPECT_EQ(second.WaitForExit(), 255);
        EXPECT_FALSE(showedSomething) << "the second start opened a window of its own";
        EXPECT_TRUE(first.Running());
    }
}

TEST(SingleInstance, CopyAtAnotherPathRunsAsItsOwnInstance)
{
    Device device;
    const fs::path copy = device.scratch() / "zweite Kopie" / "Sendwick";
    fs::create_directories(copy.parent_path());
    fs::copy_file(BuiltExecutable(), copy);
    XDisplay display;
    Sendwick original(device, display);
    const TopLevel originalDialog = original.WaitForDialog();

    Launch launch;
    launch.executable = copy;
    Sendwick other(device, display, launch);
    const bool waited = LowersItsPriorityBeforeItsDialog(other, display);
    const TopLevel otherDialog = other.WaitForDialog();

    // A start that took the copy for the running program would wait for
    // its window at idle priority before running anyway.
    EXPECT_FALSE(waited) << "the copy waited for another instance";
    EXPECT_NE(otherDialog.id, originalDialog.id);
    EXPECT_TRUE(original.Running());
    EXPECT_TRUE(other.Running());
}

// The same user's instance on another display: its window cannot be
// raised here, so the second start opens its own dialog at once (no wait at
// idle priority) and says why on standard error. An instance here that
// keeps its lock in another runtime folder is no part of that verdict.
TEST(SingleInstance, RunningInstanceOnAnotherDisplayIsNotWaitedForAndTheStartSaysSo)
{
    Device device;
    VirtualDisplay elsewhere;
    XDisplay there(elsewhere.name());
    Launch away;
    away.display = elsewhere.name();
    Sendwick first(device, there, away);
    first.WaitForDialog();
    XDisplay display;
    Device otherSession;
    Sendwick bystander(otherSession, display);
    bystander.WaitForDialog();

    Launch here;
    here.standardError = device.scratch() / "standard error";
    Sendwick second(device, display, here);
    const bool waited = LowersItsPriorityBeforeItsDialog(second, display);
    second.WaitForDialog();

    EXPECT_FALSE(waited) << "the second start waited for a window it cannot find here";
    EXPECT_TRUE(first.Running());
    EXPECT_EQ(ReadFile(*here.standardError),
              "Sendwick: already running on display " + elsewhere.name() + "; opening here as well\n");
}

// Something holds the executable's lock but shows no window and is no
// running instance that can be told apart (one starting, or ending): the
// second start waits for a window quietly, then runs beside it.
TEST(SingleInstance, LockHeldWithoutAWindowIsWaitedForThenRunAlongside)
{
    Device device;
    const fs::path lockFolder = device.runtimeDir() / "sendwick";
    fs::create_directories(lockFolder);
    fs::permissions(lockFolder, fs::perms::owner_all, fs::perm_options::replace);
    // The lock file's name is the digest of the executable's path in UTF-16.
    const char* holder = R"(
import fcntl, hashlib, os, sys, time
name = hashlib.sha256(sys.argv[2].encode("utf-16-le")).hexdigest()
fd = os.open(os.path.join(sys.argv[1], "mutex-" + name), os.O_RDWR | os.O_CREAT, 0o600)
fcntl.lockf(fd, fcntl.LOCK_SH)
open(os.path.join(sys.argv[1], "held"), "w").close()
time.sleep(120)
)";
    ChildProcess lock({"/usr/bin/python3", "-c", holder, lockFolder.string(), BuiltExecutable().string()}, {});
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(lockFolder / "held"); }, kPatience)) << "the lock was not taken";
    XDisplay display;

    Sendwick second(device, display);
    const bool waited = LowersItsPriorityBeforeItsDialog(second, display);
    second.WaitForDialog();

    EXPECT_TRUE(waited) << "the second start did not wait for the first instance's window";
    EXPECT_EQ(SchedulingOf(second.pid()), SchedulingOf(getpid())) << "the priority was not restored";
}

}  // namespace
}  // namespace e2e
