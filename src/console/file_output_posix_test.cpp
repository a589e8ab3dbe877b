// The kinds of file POSIX has besides regular ones: FIFOs, links, device
// nodes, and links in folders that anyone may write in.
#include "console/file_output.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "console/scratch_folder_fixture.h"

namespace fs = std::filesystem;

namespace {

mode_t kind_at(const std::string& path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & S_IFMT : 0;
}

}  // namespace

TEST(WriteOutputFile, AFifoGetsTheWholeTextAndStaysAFifo)
{
    ScratchFolder folder;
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
    ScratchFolder folder;
    const std::string fifo = folder.file("report.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string error;
    EXPECT_FALSE(write_output_file(fifo, "report", error));
    EXPECT_EQ(error, "cannot write to " + fifo + ": no program reads it");
    EXPECT_EQ(kind_at(fifo), static_cast<mode_t>(S_IFIFO));
}

TEST(WriteOutputFile, ALinkIsFollowedToTheFileItNamesAndStays)
{
    ScratchFolder folder;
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
    ScratchFolder folder;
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
