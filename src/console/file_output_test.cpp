#include "console/file_output.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "console/scratch_folder_fixture.h"

namespace fs = std::filesystem;

namespace {


// Judges only the last character. For D0 BA the loop steps back over BA, finds the lead byte D0,
// expects 2 bytes and counts 2. Had the text been cut after D0 it would count 1 and fail.
bool valid_utf8_end(const std::string& text)
{
    // The last lead byte must have all its continuation bytes.
    std::size_t lead = text.size();
    while (lead > 0 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) --lead;
    // Nothing but continuation bytes was found, so there is no lead byte to measure; only an empty
    // text passes.
    if (lead == 0) return text.empty();
    const unsigned char first = static_cast<unsigned char>(text[lead - 1]);
    const std::size_t expected = first < 0x80 ? 1 : first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : 2;
    return text.size() - (lead - 1) == expected;
}

}  // namespace

TEST(TemporaryName, StaysBesideTheTargetAndWithinANamesLength)
{
    const std::string long_ascii(253, 'r');
    std::string long_cyrillic;
    for (int i = 0; i < 126; ++i) long_cyrillic += "\xD0\xBA";  // 252 bytes of 'к'
    struct Case {
        std::string path;
        std::string folder;  // expected part before the name
        std::string name_start;
    };
    const Case cases[] = {
        {"r.json", "", "r.json"},
        {"out/sub/r.json", "out/sub/", "r.json"},
        {"C:\\reports\\r.json", "C:\\reports\\", "r.json"},
        {"out/" + long_ascii, "out/", long_ascii.substr(0, 200)},
        {long_cyrillic + ".json", "", long_cyrillic.substr(0, 200)},
    };
    for (const Case& c : cases) {
        const std::string temporary = temporary_name(c.path, "0123456789abcdef");
        SCOPED_TRACE(c.path);
        ASSERT_EQ(temporary.compare(0, c.folder.size(), c.folder), 0);
        const std::string name = temporary.substr(c.folder.size());
        EXPECT_LE(name.size(), 255u);
        EXPECT_EQ(name.compare(0, c.name_start.size(), c.name_start), 0);
        EXPECT_EQ(name.substr(name.size() - 21), ".0123456789abcdef.tmp") << "the token in the name";
        EXPECT_TRUE(valid_utf8_end(name.substr(0, name.size() - 21))) << "a character cut in two";
    }
}

TEST(WriteFileAtomically, ReplacesTheTargetAndLeavesNothingElse)
{
    ScratchFolder folder;
    const std::string long_name = std::string(249, 'n') + ".json";  // 254 bytes: no room for any suffix
    for (const std::string& name : {std::string("r.json"), long_name}) {
        std::string error;
        ASSERT_TRUE(write_file_atomically(folder.file(name), "first", error)) << error;
        ASSERT_TRUE(write_file_atomically(folder.file(name), "second, longer", error)) << error;
        EXPECT_EQ(folder.read(name), "second, longer");
    }
    EXPECT_EQ(folder.names(), (std::set<std::string>{"r.json", long_name}));
}

TEST(WriteFileAtomically, LeavesAnotherProgramsTemporaryFileAlone)
{
    ScratchFolder folder;
    std::ofstream(folder.path / "r.json.tmp") << "someone's";
    std::string error;
    ASSERT_TRUE(write_file_atomically(folder.file("r.json"), "report", error)) << error;
    EXPECT_EQ(folder.read("r.json.tmp"), "someone's");
    EXPECT_EQ(folder.names(), (std::set<std::string>{"r.json", "r.json.tmp"}));
}

TEST(WriteFileAtomically, WaitsForAReaderThatHoldsTheTargetAMoment)
{
    // Windows refuses to replace a file another program has open (a viewer,
    // a virus scanner); POSIX does not care. Either way the report arrives.
    ScratchFolder folder;
    std::ofstream(folder.path / "r.json") << "old";
    auto reader = std::make_unique<std::ifstream>(folder.path / "r.json");
    ASSERT_TRUE(reader->is_open());
    std::thread closer([&reader] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        reader.reset();
    });
    std::string error;
    const bool written = write_file_atomically(folder.file("r.json"), "new", error);
    closer.join();
    EXPECT_TRUE(written) << error;
    EXPECT_EQ(folder.read("r.json"), "new");
    EXPECT_EQ(folder.names(), (std::set<std::string>{"r.json"}));
}

TEST(WriteFileAtomically, FailuresSayWhyAndLeaveNoTemporaryFile)
{
    ScratchFolder folder;
    fs::create_directory(folder.path / "taken");
    struct Case {
        std::string name;
        std::string message_start;
    };
    const Case cases[] = {
        {"taken", "cannot replace " + folder.file("taken") + ": it is a folder"},
        {"missing/r.json", "cannot create " + folder.file("missing/r.json")},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(write_file_atomically(folder.file(c.name), "report", error));
        EXPECT_EQ(error.compare(0, c.message_start.size(), c.message_start), 0) << error;
        const std::size_t reason = error.rfind(": ");
        ASSERT_NE(reason, std::string::npos) << error;
        EXPECT_GT(error.size(), reason + 4) << "the system's reason follows: " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
    EXPECT_EQ(folder.names(), (std::set<std::string>{"taken"}));
}

TEST(WriteOutputFile, ReplacesAFileAndRefusesAFolder)
{
    ScratchFolder folder;
    fs::create_directory(folder.path / "taken");
    std::ofstream(folder.path / "r.json") << "an older run's";
    std::string error;
    ASSERT_TRUE(write_output_file(folder.file("r.json"), "this run's", error)) << error;
    EXPECT_EQ(folder.read("r.json"), "this run's");
    EXPECT_FALSE(write_output_file(folder.file("taken"), "report", error));
    EXPECT_EQ(error, "cannot write to " + folder.file("taken") + ": it is a folder");
    EXPECT_EQ(folder.names(), (std::set<std::string>{"r.json", "taken"}));
}

TEST(CheckOutputPath, FindsAMissingFolderBeforeAnyWork)
{
    ScratchFolder folder;
    fs::create_directory(folder.path / "taken");
    struct Case {
        std::string path;
        bool writable;
        std::string reason_start;
    };
    const Case cases[] = {
        {folder.file("new.json"), true, ""},
        {folder.file("missing/r.json"), false, "its folder '" + folder.file("missing") + "': "},
        {folder.file("taken"), false, "it is a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string error;
        EXPECT_EQ(check_output_path(c.path, error), c.writable) << error;
        EXPECT_EQ(error.compare(0, c.reason_start.size(), c.reason_start), 0) << error;
    }
    EXPECT_EQ(folder.names(), (std::set<std::string>{"taken"})) << "a check writes nothing";
}
