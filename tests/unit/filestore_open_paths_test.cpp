// filestore_open_paths_test.cpp - the file store's reads and writes under
// roots of every shape: a plain root, a root reached through a symbolic
// link (allowed: the root is taken as configured), a root with a link below
// it (refused, nothing read or written through it), missing directories,
// names that climb out, and a test hook failing the open step.  The same
// statuses and bytes whichever way the path was opened.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/providers/storage/filestorage/fileio.h"
#include "quiblumo/quiblumo.h"
#include "support/test_context.h"

namespace {

namespace sfs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

class Scratch {
public:
    Scratch() {
        std::string pattern = sfs::temp_directory_path().string() + "/qbr-openpaths-XXXXXX";
        if (::mkdtemp(&pattern[0]) != nullptr)
            path_ = pattern;
    }
    ~Scratch() {
        std::error_code ec;
        sfs::remove_all(path_, ec);
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

Bytes fileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

struct Io {
    CorxFileIo io;
    Io(ZkLibCtx *ctx, const std::string &root) : io{ctx, root, nullptr, nullptr, nullptr, nullptr} {}
    int write(const std::string &path, const Bytes &data) {
        return CorxFileIoWrite(io, path.c_str(), data.data(), static_cast<std::uint32_t>(data.size()));
    }
    int read(const std::string &path, Bytes *out) {
        std::uint8_t *data = nullptr;
        std::uint32_t length = 0;
        const int status = CorxFileIoRead(io, path.c_str(), &data, &length);
        if (status == 0)
            out->assign(data, data + length);
        else
            EXPECT_EQ(data, nullptr);
        qbr::tableFree(io.ctx->memory, data);
        return status;
    }
};

const Bytes kRecord = {0x30, 0x03, 0x02, 0x01, 0x07, 0xAA, 0x55};

TEST(FileStoreOpenPaths, RootsOfEveryShape) {
    qbr::test::TestContext tc;
    Scratch scratch;
    ASSERT_FALSE(scratch.path().empty());
    const std::string real = scratch.path() + "/real";
    sfs::create_directories(real);
    const std::string linked = scratch.path() + "/linked";
    sfs::create_directory_symlink(real, linked);
    struct Case {
        const char *name;
        std::string root;
    };
    const Case cases[] = {
        {"plain root", real},
        {"root through a link", linked},
        {"relative root", sfs::relative(real, sfs::current_path()).string()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Io io(tc.ctx(), c.root);
        const std::string path = c.root + "/symkeys/sub/entry";
        Bytes got;
        // Nothing there yet: not found, whatever is missing.
        EXPECT_EQ(io.read(path, &got), ZK_ERROR_FILE_DOES_NOT_EXIST);
        // Missing directories are made; then written again in place.
        ASSERT_EQ(io.write(path, kRecord), 0);
        ASSERT_EQ(io.read(path, &got), 0);
        EXPECT_EQ(got, kRecord);
        const Bytes second = {0x30, 0x00};
        ASSERT_EQ(io.write(path, second), 0);
        ASSERT_EQ(io.read(path, &got), 0);
        EXPECT_EQ(got, second);
        EXPECT_EQ(fileBytes(real + "/symkeys/sub/entry"), second);
        EXPECT_EQ(io.read(c.root + "/symkeys/sub/other", &got), ZK_ERROR_FILE_DOES_NOT_EXIST);
        EXPECT_EQ(io.read(c.root + "/symkeys/none/other", &got), ZK_ERROR_FILE_DOES_NOT_EXIST);
        // Names that leave the root, or are no names.
        for (const std::string &bad : {c.root + "/symkeys/../../x", c.root + "/./x", c.root + "//x", c.root + "/x/",
                                      c.root + "/", c.root + "x", std::string("/elsewhere/x")}) {
            SCOPED_TRACE(bad);
            EXPECT_EQ(io.read(bad, &got), ZK_ERROR_INVALID_FILE_NAME);
            EXPECT_EQ(io.write(bad, kRecord), ZK_ERROR_INVALID_FILE_NAME);
        }
        sfs::remove_all(real + "/symkeys");
    }
}

TEST(FileStoreOpenPaths, LinksBelowTheRootAreNeverFollowed) {
    qbr::test::TestContext tc;
    Scratch scratch;
    const std::string root = scratch.path() + "/root";
    const std::string outside = scratch.path() + "/outside";
    sfs::create_directories(root + "/dir");
    sfs::create_directories(outside);
    std::ofstream(outside + "/secret", std::ios::binary) << "secret";
    sfs::create_directory_symlink(outside, root + "/dirlink");
    sfs::create_symlink(outside + "/secret", root + "/dir/filelink");
    // The root itself through a link, with links below it as well.
    sfs::create_directory_symlink(root, scratch.path() + "/rootlink");
    for (const std::string &base : {root, scratch.path() + "/rootlink"}) {
        SCOPED_TRACE(base);
        Io io(tc.ctx(), base);
        Bytes got;
        EXPECT_EQ(io.read(base + "/dirlink/secret", &got), ZK_ERROR_FILE_ATTRIBUTES);
        EXPECT_EQ(io.write(base + "/dirlink/new", kRecord), ZK_ERROR_FILE_ATTRIBUTES);
        EXPECT_EQ(io.write(base + "/dirlink/deeper/new", kRecord), ZK_ERROR_FILE_ATTRIBUTES);
        EXPECT_EQ(io.read(base + "/dir/filelink", &got), ZK_ERROR_FILE_ATTRIBUTES);
        EXPECT_TRUE(got.empty());
    }
    EXPECT_FALSE(sfs::exists(outside + "/new"));
    EXPECT_FALSE(sfs::exists(outside + "/deeper"));
    EXPECT_EQ(fileBytes(outside + "/secret"), Bytes({'s', 'e', 'c', 'r', 'e', 't'}));
}

// Fails the open step of a read with the errno in arg.
int failOpen(void *arg, int step) { return step == qbr::filestore::kStepOpenRead ? *static_cast<int *>(arg) : 0; }

TEST(FileStoreOpenPaths, HookedOpenFailuresKeepTheirStatuses) {
    qbr::test::TestContext tc;
    Scratch scratch;
    const std::string root = scratch.path() + "/root";
    Io io(tc.ctx(), root);
    const std::string path = root + "/a/entry";
    ASSERT_EQ(io.write(path, kRecord), 0);
    struct Case {
        int injected;
        int status;
    };
    const Case cases[] = {
        {EIO, ZK_ERROR_FILE_OPEN},
        {EMFILE, ZK_ERROR_FILE_OPEN},
        {ENOENT, ZK_ERROR_FILE_DOES_NOT_EXIST},
        {ELOOP, ZK_ERROR_FILE_ATTRIBUTES},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.injected);
        int injected = c.injected;
        io.io.hook = failOpen;
        io.io.hookArg = &injected;
        Bytes got;
        EXPECT_EQ(io.read(path, &got), c.status);
        // The file stays, and reads once the hook lets it.
        io.io.hook = nullptr;
        ASSERT_EQ(io.read(path, &got), 0);
        EXPECT_EQ(got, kRecord);
    }
    // A missing directory is found missing before the open step.
    int injected = EIO;
    io.io.hook = failOpen;
    io.io.hookArg = &injected;
    Bytes got;
    EXPECT_EQ(io.read(root + "/missing/entry", &got), ZK_ERROR_FILE_DOES_NOT_EXIST);
}

} // namespace
