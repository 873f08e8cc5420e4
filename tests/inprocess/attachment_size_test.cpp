// A staged file whose size does not fit the attachment's 32-bit size
// property (with the 16 bytes it counts beyond the data) fails the send
// the way every other failure there does: silently. The files are sparse.
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/inprocess/modal_driver.h"
#include "tests/inprocess/program_fixture.h"
#include "ui/score_sender_dlg.h"

namespace {

class AttachmentSizeTest : public ProgramTest, public testing::WithParamInterface<off_t> {};

TEST_P(AttachmentSizeTest, TooLargeForThePropertyFailsSilently)
{
    WriteFile(BestRunFile(), "");
    ASSERT_EQ(truncate(BestRunFile().c_str(), GetParam()), 0);

    CScoreSenderDlg dialog;
    HWND window = nullptr;
    INT_PTR result = 0;
    std::vector<WindowSnapshot> seen;
    {
        ModalDriver driver({WaitForDialog(kDialogCaption, &window), Click(&window, kSendButton)});
        result = dialog.DoModal();
        seen = driver.seen();
    }
    EXPECT_EQ(result, IDOK);
    ASSERT_EQ(seen.size(), 1u) << "a box was shown";
    EXPECT_EQ(std::filesystem::file_size(PreviousCopyFile()), static_cast<std::uintmax_t>(GetParam()))
        << "the file was staged as usual";
}

// The first size whose property would not fit, and one that would wrap to
// a small positive value.
INSTANTIATE_TEST_SUITE_P(Sizes, AttachmentSizeTest, testing::Values(off_t{0x7FFFFFF0}, off_t{0x100000005}),
                         [](const auto& test) { return std::to_string(test.param); });

}  // namespace
