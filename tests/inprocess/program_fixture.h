// The fixture of the in-process program tests: a fresh device root, the
// application object started the way the framework starts it, and the
// game's data files on the host.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "app/score_sender_app.h"
#include "platform/testing/temporary_device.h"

inline constexpr const char16_t* kDialogCaption = u"Korvane Zarq Sendwick";
inline constexpr int kSendButton = 1000;

// Records what the framework asks its message boxes for before showing them.
class RecordingApp : public CScoreSenderApp {
public:
    struct Request {
        std::u16string prompt;
        UINT type;
        UINT promptId;
    };

    int DoMessageBox(LPCWSTR prompt, UINT type, UINT promptId) override
    {
        requests.push_back({prompt, type, promptId});
        return CScoreSenderApp::DoMessageBox(prompt, type, promptId);
    }

    std::vector<Request> requests;
};

class ProgramTest : public testing::Test {
protected:
    ProgramTest();
    ~ProgramTest() override;

    // The executable's base name, which the framework names the application after.
    static std::u16string ExecutableBaseName();

    std::filesystem::path GameFolder() const;
    std::filesystem::path BestRunFile() const { return GameFolder() / "Korvane_Zarq_gamepos_best.bin"; }
    std::filesystem::path PreviousCopyFile() const { return GameFolder() / "Korvane_Zarq_gamepos_best_prev.bin"; }
    void WriteFile(const std::filesystem::path& path, const std::string& bytes);
    // No value when the file does not exist.
    std::optional<std::string> ReadFile(const std::filesystem::path& path);

    RecordingApp app;

private:
    TemporaryDeviceRoot root_;
};
