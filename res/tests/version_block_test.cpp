// The version block of the built program, as any tool sees it: the resource
// section is copied out of the executable with objcopy and decompiled with
// the resource compiler, and every field is checked in the text it prints.
// The decompiler leaves out fields that are zero (flags, subtype, date), so
// the header lines must be exactly the non-zero ones.
//
// Usage: res_version_block_test <objcopy> <windres> <program>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

std::string program, objcopy, windres;

std::string Quote(const std::string& text)
{
    return "'" + text + "'";
}

class VersionBlock : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(program.empty()) << "the Sendwick program target does not exist";
        char pattern[] = "/tmp/sendwick-version-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        std::string section = (dir_ / "rsrc.res").string();
        std::string script = (dir_ / "rsrc.rc").string();
        ASSERT_EQ(
            std::system(
                (Quote(objcopy) + " -O binary --only-section=.rsrc " + Quote(program) + " " + Quote(section)).c_str()),
            0);
        ASSERT_EQ(std::system((Quote(windres) + " -J res -O rc -i " + Quote(section) + " -o " + Quote(script)).c_str()),
                  0);
        std::ifstream in(script);
        std::string line;
        bool inside = false;
        while (std::getline(in, line)) {
            if (line.find(" VERSIONINFO") != std::string::npos)
                inside = true;
            else if (inside && line == "END")
                break;
            else if (inside)
                block_.push_back(line);
        }
    }

    void TearDown() override
    {
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
    }

    // The fixed part: the lines between VERSIONINFO and the first BEGIN.
    std::vector<std::string> FixedFields() const
    {
        std::vector<std::string> fields;
        for (const std::string& line : block_) {
            if (line == "BEGIN")
                break;
            fields.push_back(line);
        }
        return fields;
    }

    // VALUE lines with a text value, by key, inside the named BLOCK.
    std::map<std::string, std::string> StringValues(const std::string& blockName) const
    {
        static const std::regex value(R"re(^\s*VALUE "([^"]*)", "([^"]*)"$)re");
        std::map<std::string, std::string> values;
        bool inside = false;
        for (const std::string& line : block_) {
            if (line.find("BLOCK ") != std::string::npos)
                inside = line.find('"' + blockName + '"') != std::string::npos;
            std::smatch match;
            if (inside && std::regex_match(line, match, value))
                values[match[1]] = match[2];
        }
        return values;
    }

    std::vector<std::string> Lines(const std::string& containing) const
    {
        std::vector<std::string> found;
        for (const std::string& line : block_) {
            if (line.find(containing) != std::string::npos)
                found.push_back(line);
        }
        return found;
    }

    std::filesystem::path dir_;
    std::vector<std::string> block_;
};

TEST_F(VersionBlock, FixedPartHasExactlyTheNonZeroFields)
{
    ASSERT_FALSE(block_.empty()) << "no version block in the program";
    EXPECT_EQ(FixedFields(),
              (std::vector<std::string>{
                  " FILEVERSION 1, 0, 0, 1",
                  " PRODUCTVERSION 1, 0, 0, 1",
                  " FILEFLAGSMASK 0x3f",
                  " FILEOS 0x4",
                  " FILETYPE 0x1",
              }));
}

TEST_F(VersionBlock, EnglishUnicodeStringTableHasEveryField)
{
    std::map<std::string, std::string> values = StringValues("040904B0");
    ASSERT_TRUE(values.count("LegalCopyright"));
    std::string copyright = values["LegalCopyright"];
    EXPECT_EQ(copyright.rfind("Copyright", 0), 0u) << copyright;
    EXPECT_EQ(copyright.find('\n'), std::string::npos);
    values.erase("LegalCopyright");

    EXPECT_EQ(values,
              (std::map<std::string, std::string>{
                  {"CompanyName", ""},
                  {"FileDescription", "Sendwick WCE MFC Application"},
                  {"FileVersion", "1, 0, 0, 1"},
                  {"InternalName", "Sendwick"},
                  {"LegalTrademarks", ""},
                  {"OriginalFilename", "Sendwick.EXE"},
                  {"ProductName", "Sendwick Application"},
                  {"ProductVersion", "1, 0, 0, 1"},
              }));
}

TEST_F(VersionBlock, TranslationIsUsEnglishInUnicode)
{
    EXPECT_EQ(Lines("\"Translation\""), std::vector<std::string>{"    VALUE \"Translation\", 0x409, 1200"});
    EXPECT_EQ(
        Lines("BLOCK \""),
        (std::vector<std::string>{"  BLOCK \"StringFileInfo\"", "    BLOCK \"040904B0\"", "  BLOCK \"VarFileInfo\""}));
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // The program is last: it is missing, not empty, while its target does not exist.
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s <objcopy> <windres> <program>\n", argv[0]);
        return 2;
    }
    objcopy = argv[1];
    windres = argv[2];
    if (argc == 4)
        program = argv[3];
    return RUN_ALL_TESTS();
}
