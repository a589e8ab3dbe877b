// What only Windows names: its null device.
#include "console/file_output.h"

#include <gtest/gtest.h>

TEST(WriteOutputFile, WritesIntoTheNullDevice)
{
    std::string error;
    EXPECT_TRUE(check_output_path("NUL", error)) << error;
    EXPECT_TRUE(write_output_file("NUL", "report", error)) << error;
}
