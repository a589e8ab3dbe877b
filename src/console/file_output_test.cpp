#include "console/file_output.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <chrono>

namespace fs = std::filesystem;

namespace {

// A fresh, empty folder, gone after the test.
struct Folder {
    fs::path path = fs::temp_directory_path() / ("orvalen_files_" + std::to_string(std::random_device{}()));
    Folder() { fs::create_directories(path); }
    ~Folder() { fs::remove_all(path); }
    std::string file(const std::string& name) const { return (path / name).string(); }
    std::set<std::string> names() const
    {
        std::set<std::string> result;
        for (const auto& entry : fs::directory_iterator(path)) result.insert(entry.path().filename().string());
        return result;
    }
    std::string read(const std::string& name) const
    {
        std::ifstream in(path / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

bool valid_utf8_end(const std::string& text)
{
    // The last lead byte must have all its continuation bytes.
    std::size_t lead = text.size();
    while (lead > 0 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) --lead;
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
    Folder folder;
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
    Folder folder;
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
    Folder folder;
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
    Folder folder;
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
    Folder folder;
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
    Folder folder;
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

#ifdef _WIN32

TEST(WriteOutputFile, WritesIntoTheNullDevice)
{
    std::string error;
    EXPECT_TRUE(check_output_path("NUL", error)) << error;
    EXPECT_TRUE(write_output_file("NUL", "report", error)) << error;
}

#else

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

mode_t kind_at(const std::string& path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & S_IFMT : 0;
}

}  // namespace

TEST(WriteOutputFile, AFifoGetsTheWholeTextAndStaysAFifo)
{
    Folder folder;
    const std::string fifo = folder.file("report.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string text(1 << 20, 'j');  // more than a pipe holds at once
    std::string received;
    std::thread reader([&] {
        std::ifstream in(fifo, std::ios::binary);
        received.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    });
    std::string error;
    // The reader opens its end when it gets to it; the writer does not wait.
    bool written = false;
    for (int tries = 0; tries < 200 && !written; ++tries) {
        written = write_output_file(fifo, text, error);
        if (!written) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!written) std::ofstream{fifo};  // lets the reader go
    reader.join();
    EXPECT_TRUE(written) << error;
    EXPECT_EQ(received.size(), text.size());
    EXPECT_EQ(kind_at(fifo), static_cast<mode_t>(S_IFIFO));
    EXPECT_EQ(folder.names(), (std::set<std::string>{"report.fifo"}));
}

TEST(WriteOutputFile, AFifoNobodyReadsIsRefusedAtOnce)
{
    Folder folder;
    const std::string fifo = folder.file("report.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string error;
    EXPECT_FALSE(write_output_file(fifo, "report", error));
    EXPECT_EQ(error, "cannot write to " + fifo + ": no program reads it");
    EXPECT_EQ(kind_at(fifo), static_cast<mode_t>(S_IFIFO));
}

TEST(WriteOutputFile, ALinkIsFollowedToTheFileItNamesAndStays)
{
    Folder folder;
    std::ofstream(folder.path / "real.json") << "old";
    fs::create_symlink(folder.path / "real.json", folder.path / "link.json");
    fs::create_symlink(folder.path / "gone.json", folder.path / "dangling.json");
    std::string error;
    ASSERT_TRUE(write_output_file(folder.file("link.json"), "new", error)) << error;
    EXPECT_EQ(kind_at(folder.file("link.json")), static_cast<mode_t>(S_IFLNK));
    EXPECT_EQ(folder.read("real.json"), "new");
    EXPECT_FALSE(write_output_file(folder.file("dangling.json"), "new", error));
    EXPECT_EQ(error, "cannot write to " + folder.file("dangling.json") + ": it is a link to a missing file");
    EXPECT_EQ(folder.names(), (std::set<std::string>{"real.json", "link.json", "dangling.json"}));
}

// Root alone may make device nodes and links owned by another user.
TEST(WriteOutputFile, ADeviceStaysADeviceAndAnotherUsersSharedLinkIsRefused)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root: mknod and lchown";
    Folder folder;
    const std::string device = folder.file("null");
    ASSERT_EQ(mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    std::string error;
    EXPECT_TRUE(check_output_path(device, error)) << error;
    EXPECT_TRUE(write_output_file(device, "report", error)) << error;
    EXPECT_EQ(kind_at(device), static_cast<mode_t>(S_IFCHR));

    // /tmp's kind of folder: anyone may write in it, the sticky bit on.
    const fs::path shared = folder.path / "shared";
    fs::create_directory(shared);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    std::ofstream(folder.path / "victim") << "root's own";
    const std::string link = (shared / "r.json").string();
    fs::create_symlink(folder.path / "victim", link);
    ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(check_output_path(link, error));
    EXPECT_FALSE(write_output_file(link, "report", error));
    EXPECT_EQ(error, "cannot write to " + link + ": it is a link another user made in a shared folder");
    EXPECT_EQ(folder.read("victim"), "root's own");
    // The same link made by the folder's owner is followed.
    ASSERT_EQ(lchown(link.c_str(), 0, 0), 0);
    EXPECT_TRUE(write_output_file(link, "report", error)) << error;
    EXPECT_EQ(folder.read("victim"), "report");
}

#endif
