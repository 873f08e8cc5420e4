// The send button's staging of the game's data file, for each combination
// of a best-run file and a previous copy on the device.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/core/message_box.h"
#include "tests/inprocess/modal_driver.h"
#include "tests/inprocess/program_fixture.h"
#include "ui/score_sender_dlg.h"

namespace {

// The explicit length keeps the bytes after the embedded zero, which a plain literal would lose: 4
// + 1 + 3 + 1 = 9. A staging that treated the data as text would be caught.
const std::string kBestRun("best\0run\xFF", 9);
const std::string kOldCopy("older copy");

struct Files {
    const char* name;
    // No value means the file is not created before the click.
    std::optional<std::string> bestRun;
    std::optional<std::string> previousCopy;
    // What lies where after the click.
    std::optional<std::string> bestRunAfter;
    std::optional<std::string> previousCopyAfter;
    // The caption of the one box the click must bring up. It also selects the checks at the end of
    // the test.
    const char16_t* box;
};

namespace fs = std::filesystem;

class StagingTest : public ProgramTest, public testing::WithParamInterface<Files> {
protected:
    // Everything under `folder`, by relative path, in order.
    static std::vector<std::string> PathsUnder(const fs::path& folder)
    {
        // A folder that does not exist gives an empty list, the same as an empty one. That suits
        // the "NeitherFile" row, where the game's folder is never made.
        std::vector<std::string> paths;
        if (fs::exists(folder))
            for (const auto& entry : fs::recursive_directory_iterator(folder))
                paths.push_back(fs::relative(entry.path(), folder).string());
        // Directory iteration has no fixed order, so lists can only be compared once sorted.
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    // The game's folder lies two levels below the device root, under "My Documents".
    fs::path DeviceRoot() const { return GameFolder().parent_path().parent_path(); }
};

TEST_P(StagingTest, SendButtonStagesTheBestRun)
{
    const Files& files = GetParam();
    if (files.bestRun)
        WriteFile(BestRunFile(), *files.bestRun);
    if (files.previousCopy)
        WriteFile(PreviousCopyFile(), *files.previousCopy);
    // Taken after the files are written, so any later difference comes from the click.
    const std::vector<std::string> deviceBefore = PathsUnder(DeviceRoot());

    CScoreSenderDlg dialog;
    HWND window = nullptr;
    INT_PTR result = 0;
    std::vector<WindowSnapshot> seen;
    {
        // The last step waits for the expected caption only; a different box would stay open until
        // the driver gives up and fails the test.
        ModalDriver driver({WaitForDialog(kDialogCaption, &window), Click(&window, kSendButton), AnswerBox(files.box)});
        result = dialog.DoModal();
        seen = driver.seen();
    }
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(ReadFile(BestRunFile()), files.bestRunAfter);
    EXPECT_EQ(ReadFile(PreviousCopyFile()), files.previousCopyAfter);
    // The game's folder holds nothing else.
    std::vector<std::string> gameFilesAfter;
    if (files.bestRunAfter)
        gameFilesAfter.push_back(BestRunFile().filename());
    if (files.previousCopyAfter)
        gameFilesAfter.push_back(PreviousCopyFile().filename());
    EXPECT_EQ(PathsUnder(GameFolder()), gameFilesAfter);
    // The main dialog is seen[0] and the box seen[1]; a further box of any kind fails here.
    ASSERT_EQ(seen.size(), 2u);
    const WindowSnapshot& box = seen[1];
    EXPECT_EQ(box.caption, files.box);
    EXPECT_EQ(box.owner, window);
    EXPECT_FALSE(box.ownerEnabled) << "the dialog took input while its box was up";
    EXPECT_LE(box.width, kDeviceScreenWidth) << "the box is wider than the device's screen";
    if (box.caption == u"Warning.") {
        EXPECT_EQ(box.text, u"I can't find the file that needs emailing.\n\nNo mail has been composed.");
        ASSERT_NE(box.icon, nullptr);
        EXPECT_EQ(box.iconStyle & SS_TYPEMASK, SS_ICON);
        // Not even the message store is created.
        EXPECT_EQ(PathsUnder(DeviceRoot()), deviceBefore);
    }
}

// A best run is moved, not copied, and replaces an older copy: "BothFiles" ends with kBestRun as
// the previous copy and no best-run file. A previous copy alone is not sent again and brings the
// warning.
INSTANTIATE_TEST_SUITE_P(
    Files, StagingTest,
    testing::Values(Files{"NeitherFile", std::nullopt, std::nullopt, std::nullopt, std::nullopt, u"Warning."},
                    Files{"OnlyPreviousCopy", std::nullopt, kOldCopy, std::nullopt, kOldCopy, u"Warning."},
                    Files{"OnlyBestRun", kBestRun, std::nullopt, std::nullopt, kBestRun, u"Success."},
                    Files{"BothFiles", kBestRun, kOldCopy, std::nullopt, kBestRun, u"Success."}),
    [](const testing::TestParamInfo<Files>& test) { return test.param.name; });

}  // namespace
