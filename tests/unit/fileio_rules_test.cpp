// The path rule the file work of both platforms shares (isStorePath):
// what lies below a store root, with either platform's separators, over the
// table tests/data/filestore/store_paths.txt.
#include <gtest/gtest.h>

#include <string>

#include "qbr-core/providers/storage/filestorage/fileio.h"
#include "support/data_file.h"

namespace fileio_rules_test {
namespace {

namespace fs = qbr::filestore;

bool slashOnly(char c) { return c == '/'; }
bool eitherSlash(char c) { return c == '/' || c == '\\'; }

TEST(StorePaths, TableOfCases) {
    CorxFileIo io{};
    io.root = "/srv/store";
    int cases = 0;
    for (const auto &line : qbr::test::readDataFile("filestore/store_paths.txt")) {
        ASSERT_EQ(line.fields.size(), 4u) << "line " << line.lineNumber;
        const std::string &seps = line.fields[0];
        ASSERT_TRUE(seps == "slash" || seps == "both") << "line " << line.lineNumber;
        std::string path = line.fields[2];
        if (!path.empty() && path[0] == 'R')
            path = io.root + path.substr(1);
        const std::string &expected = line.fields[3];
        SCOPED_TRACE("line " + std::to_string(line.lineNumber) + ": " + path);
        std::size_t lastStart = 0;
        const bool below = fs::isStorePath(io, path.c_str(), path.size(), line.fields[1] == "1",
                                           seps == "slash" ? slashOnly : eitherSlash, fs::isStoreComponent,
                                           &lastStart);
        if (expected == "no") {
            EXPECT_FALSE(below);
        } else if (expected == "root") {
            EXPECT_TRUE(below);
            EXPECT_EQ(lastStart, path.size() + 1);
        } else {
            ASSERT_TRUE(below);
            ASSERT_LE(lastStart, path.size());
            EXPECT_EQ(path.substr(lastStart), expected);
        }
        ++cases;
    }
    EXPECT_GT(cases, 20);
}

} // namespace
} // namespace fileio_rules_test
