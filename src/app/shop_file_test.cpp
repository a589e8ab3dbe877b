#include "app/shop_file.h"

#include <gtest/gtest.h>

#include "report/logo_image.h"

namespace {

TEST(ShopFile, ReadsKnownKeysAndTellsTheFirstLineItCannot)
{
    struct Case {
        const char* text;
        bool fine;
        const char* shop;
        const char* logo;
        const char* error;
    };
    const Case cases[] = {
        {"# the bench\nshop = Bench & Board\r\naddress = 1 High St\nlogo = logo.png\n", true, "Bench & Board",
         "logo.png", ""},
        {"Shop=  Spaces  \n\n", true, "Spaces", "", ""},
        {"shop = A\ncolour = red\nnonsense\n", false, "A", "",
         "line 2: 'colour' is not a shop setting (shop, address, contact, technician, logo)"},
        {"nonsense\nshop = B = C\n", false, "B = C", "", "line 1: 'nonsense' is not a key = value line"},
        // Control bytes and invalid UTF-8 in a value, or echoed back, are replaced.
        {"shop = A\x1B[2J\x07\xFF\r\n", true, "A\xEF\xBF\xBD[2J\xEF\xBF\xBD\xEF\xBF\xBD", "", ""},
        {"\x1B]0;x\x07\n", false, "", "", "line 1: '\xEF\xBF\xBD]0;x\xEF\xBF\xBD' is not a key = value line"},
    };
    for (const Case& c : cases) {
        ShopSettings settings;
        std::string error;
        EXPECT_EQ(parse_shop_settings(c.text, settings, error), c.fine) << c.text;
        EXPECT_EQ(settings.job.shop, c.shop) << c.text;
        EXPECT_EQ(settings.logo_path, c.logo) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

TEST(ShopFile, LogoIsAPngOrSvgOfBoundedSize)
{
    struct Case {
        std::string bytes;
        bool fine;
        const char* uri_start;
        const char* error;
    };
    const Case cases[] = {
        {std::string("\x89PNG\r\n\x1a\n", 8) + "rest", true, "data:image/png;base64,iVBORw0KGgpyZXN0", ""},
        {"<?xml version=\"1.0\"?>\n<SVG xmlns=\"http://www.w3.org/2000/svg\"/>", true, "data:image/svg+xml;base64,", ""},
        {"GIF89a", false, "", "the logo x is not a PNG or SVG image"},
        {std::string(max_logo_bytes + 1, '<'), false, "", "the logo x is larger than 256 KiB"},
    };
    for (const Case& c : cases) {
        std::string uri;
        std::string error;
        EXPECT_EQ(logo_data_uri("x", c.bytes, uri, error), c.fine) << c.bytes.substr(0, 12);
        EXPECT_EQ(uri.compare(0, std::string(c.uri_start).size(), c.uri_start), 0) << uri.substr(0, 40);
        EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(base64("a"), "YQ==");
    EXPECT_EQ(base64("ab"), "YWI=");
    EXPECT_EQ(base64("abc"), "YWJj");
}

TEST(ShopFile, MissingFileIsOneLine)
{
    JobFacts job;
    std::string error;
    EXPECT_FALSE(read_shop_file("/nonexistent/tamsic-shop.conf", job, error));
    EXPECT_EQ(error, "the shop file /nonexistent/tamsic-shop.conf cannot be read: No such file or directory");
}

}  // namespace
