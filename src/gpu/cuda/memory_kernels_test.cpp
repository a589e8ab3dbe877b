// The device kernels: the embedded text is the .ptx file, and when the CUDA
// toolkit is on this machine its ptxas assembles every .ptx file for the
// architectures of current cards.
#include "gpu/cuda/memory_kernels.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdlib.h>  // mkdtemp; this test is built on Linux only
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string find_ptxas()
{
    std::vector<fs::path> candidates;
    if (const char* root = std::getenv("CUDA_PATH")) candidates.push_back(fs::path(root) / "bin" / "ptxas");
    candidates.push_back("/usr/local/cuda/bin/ptxas");
    if (const char* path = std::getenv("PATH")) {
        std::stringstream folders(path);
        for (std::string folder; std::getline(folders, folder, ':');)
            if (!folder.empty()) candidates.push_back(fs::path(folder) / "ptxas");
    }
    for (const fs::path& candidate : candidates) {
        std::error_code ignored;
        if (fs::is_regular_file(candidate, ignored)) return candidate.string();
    }
    return {};
}

TEST(MemoryKernels, EmbeddedTextIsTheSourceFile)
{
    const std::string source = read_file(fs::path(GPU_SOURCE_DIR) / "memory_kernels.ptx");
    ASSERT_FALSE(source.empty());
    EXPECT_EQ(std::string(memory_kernels_ptx, memory_kernels_ptx_size), source);
    EXPECT_EQ(memory_kernels_ptx[memory_kernels_ptx_size], '\0');
    // The old instruction set is what lets every recent driver load them.
    for (const char* line : {".version 6.0\n", ".target sm_50\n", ".address_size 64\n"})
        EXPECT_NE(source.find(line), std::string::npos) << line;
    for (const char* name : {verify_kernel_name, fill_kernel_name})
        EXPECT_NE(source.find(std::string(".entry ") + name + "("), std::string::npos) << name;
}

TEST(MemoryKernels, PtxasAssemblesEveryFileForCurrentCards)
{
    const std::string ptxas = find_ptxas();
    if (ptxas.empty()) GTEST_SKIP() << "no CUDA toolkit (ptxas) on this machine";

    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(GPU_SOURCE_DIR))
        if (entry.path().extension() == ".ptx") files.push_back(entry.path());
    ASSERT_FALSE(files.empty());

    std::string folder = (fs::temp_directory_path() / "orvalen_ptxas_XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const fs::path scratch = folder;
    for (const fs::path& file : files) {
        for (const char* architecture : {"sm_75", "sm_86", "sm_90"}) {
            const fs::path log = scratch / "ptxas.log";
            const std::string command = "\"" + ptxas + "\" -arch=" + architecture + " \"" + file.string() + "\" -o \"" +
                                        (scratch / "out.cubin").string() + "\" >\"" + log.string() + "\" 2>&1";
            EXPECT_EQ(std::system(command.c_str()), 0)
                << file.filename() << " for " << architecture << ":\n" << read_file(log);
        }
    }
    fs::remove_all(scratch);
}

}  // namespace
