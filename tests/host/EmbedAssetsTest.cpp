/*
 * Checks the assets testWebPage() returns against the folder they come from. One test walks the
 * folder on disk and looks up each file's asset by path to compare the bytes; the other checks the
 * content types of four known paths.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "TestWebPage.h"

namespace corvane::test {
namespace {

std::string readFile(const std::filesystem::path& path) {
    // Binary mode stops newline translation, which would spoil the byte comparison on some
    // platforms.
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

const WebAsset* findAsset(std::string_view path) {
    const auto assets = testWebPage();
    const auto found = std::ranges::find(assets, path, &WebAsset::path);
    // The pointer is used after `assets` is gone, so testWebPage() must return a view of
    // longer-lived storage.
    return found == assets.end() ? nullptr : &*found;
}

TEST(EmbedAssets, EveryFileOfTheFolderIsEmbeddedByteForByte) {
    const std::filesystem::path folder = CORVANE_TEST_WEB_PAGE_DIR;
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        ++files;
        // For example, images/dot.png under the folder becomes "/images/dot.png".
        const std::string path = "/" + entry.path().lexically_relative(folder).generic_string();
        const WebAsset* asset = findAsset(path);
        ASSERT_NE(asset, nullptr) << path;
        EXPECT_EQ(asset->bytes, readFile(entry.path())) << path;
    }
    // The loop finds missing files only; equal counts also rule out extra assets.
    EXPECT_EQ(testWebPage().size(), files);
    // The binary file holds NUL and 0xff bytes, which a text-only embedding would lose.
    const WebAsset* image = findAsset("/images/dot.png");
    ASSERT_NE(image, nullptr);
    EXPECT_NE(image->bytes.find('\0'), std::string_view::npos);
}

TEST(EmbedAssets, ContentTypeFollowsTheExtension) {
    const struct {
        std::string_view path;
        std::string_view contentType;
    } cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/app.js", "text/javascript; charset=utf-8"},
        {"/style.css", "text/css; charset=utf-8"},
        {"/images/dot.png", "image/png"},
    };
    for (const auto& expected : cases) {
        const WebAsset* asset = findAsset(expected.path);
        ASSERT_NE(asset, nullptr) << expected.path;
        EXPECT_EQ(asset->contentType, expected.contentType) << expected.path;
    }
}

}  // namespace
}  // namespace corvane::test
