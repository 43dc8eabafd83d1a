// Hashed file names, paths, the store root and directory listings of the
// key store.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "qbr-core/providers/storage/filestorage/filenames.h"
#include "qbr-core/providers/storage/filestorage/store_labels.h"
#include "support/bytes.h"
#include "support/data_file.h"
#include "support/openssl_cli.h"
#include "support/test_context.h"
#include "quiblumo/quiblumo.h"

namespace {

using qbr::test::fromHex;
using qbr::test::TestContext;
using Bytes = std::vector<unsigned char>;

// Frees a block of the memory table handed out by the store functions.
template <typename T>
void freeBlock(ZkLibCtx *ctx, T *block) {
    void *pointer = const_cast<void *>(static_cast<const void *>(block));
    ZkFree(ctx, &pointer);
}

Bytes field(const std::string &hex) { return hex == "-" ? Bytes{} : fromHex(hex); }

// The name through the library: 0 and the text, or the status.
int libraryName(ZkLibCtx *ctx, const Bytes &first, const Bytes &second, std::string &name) {
    char *out = nullptr;
    std::uint32_t length = 0;
    const int status = CorxGetNameFromStringsAlloc(ctx, first.data(), static_cast<std::uint32_t>(first.size()),
                                                   second.data(), static_cast<std::uint32_t>(second.size()), &out,
                                                   &length);
    if (status == 0) {
        name.assign(out, length);
        EXPECT_EQ(out[length], '\0');
        freeBlock(ctx, out);
    }
    return status;
}

// The name by the command line: openssl dgst -sha1 -binary | openssl base64,
// then '/' -> '^' and the padding '=' -> 'E'.
std::string opensslName(const Bytes &first, const Bytes &second) {
    Bytes input = first;
    if (!second.empty()) {
        input.insert(input.end(), qbr::filestore::kNameLabel,
                     qbr::filestore::kNameLabel + qbr::filestore::kNameLabelLength);
        input.insert(input.end(), second.begin(), second.end());
    }
    qbr::test::TempFile file;
    EXPECT_TRUE(qbr::test::writeFile(file.path(), input));
    std::string text =
        qbr::test::runCommand("openssl dgst -sha1 -binary " + file.path() + " | openssl base64 -A");
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    for (char &c : text)
        if (c == '/')
            c = '^';
    const auto pad = text.find('=');
    if (pad != std::string::npos)
        text[pad] = 'E';
    return text;
}

TEST(FileStoreNames, GoldensMatchOpensslAndPinTheLabel) {
    if (!qbr::test::opensslAvailable())
        GTEST_SKIP() << "no openssl command line";
    TestContext tc;
    for (const auto &line : qbr::test::readDataFile("filestore/names.txt")) {
        ASSERT_EQ(line.fields.size(), 3u) << "line " << line.lineNumber;
        const Bytes first = field(line.fields[0]);
        const Bytes second = field(line.fields[1]);
        std::string name;
        ASSERT_EQ(libraryName(tc.ctx(), first, second, name), 0) << "line " << line.lineNumber;
        EXPECT_EQ(name, line.fields[2]) << "line " << line.lineNumber;
        EXPECT_EQ(name, opensslName(first, second)) << "line " << line.lineNumber;
    }
}

TEST(FileStoreNames, RandomInputsMatchOpensslAndHaveTheNameShape) {
    if (!qbr::test::opensslAvailable())
        GTEST_SKIP() << "no openssl command line";
    TestContext tc;
    std::mt19937 rng(0x5eed);
    std::set<std::string> seen;
    for (int i = 0; i < 24; ++i) {
        const Bytes first = qbr::test::randomBytes(rng, rng() % 80);
        const Bytes second = qbr::test::randomBytes(rng, i % 3 == 0 ? 0 : 32);
        std::string name;
        ASSERT_EQ(libraryName(tc.ctx(), first, second, name), 0);
        ASSERT_EQ(name.size(), 28u);
        EXPECT_EQ(name.find('/'), std::string::npos);
        EXPECT_EQ(name.find('='), std::string::npos);
        EXPECT_EQ(name.back(), 'E');
        EXPECT_EQ(name, opensslName(first, second));
        seen.insert(name);
    }
    EXPECT_EQ(seen.size(), 24u);
}

TEST(FileStoreNames, AuthDataSeparatesNamesOfOneIdentity) {
    TestContext tc;
    const Bytes id = fromHex("300d0201040408746573742e71726f");
    const Bytes credential(32, 0xA5);
    std::string plain, withAuth;
    ASSERT_EQ(libraryName(tc.ctx(), id, {}, plain), 0);
    ASSERT_EQ(libraryName(tc.ctx(), id, credential, withAuth), 0);
    EXPECT_NE(plain, withAuth);
}

TEST(FileStoreNames, NullOutputsAreRefused) {
    TestContext tc;
    const Bytes id = {1, 2, 3};
    std::uint32_t length = 0;
    EXPECT_EQ(CorxGetNameFromStringsAlloc(tc.ctx(), id.data(), 3, nullptr, 0, nullptr, &length), ZK_ERROR_NULL_ARG);
    char *name = nullptr;
    EXPECT_EQ(CorxGetNameFromStringsAlloc(tc.ctx(), nullptr, 3, nullptr, 0, &name, &length), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(name, nullptr);
}

TEST(FileStoreNames, CatNameIsPrefixAndRawDigestOfValueAndLabel) {
    if (!qbr::test::opensslAvailable())
        GTEST_SKIP() << "no openssl command line";
    TestContext tc;
    const std::string prefix = "symkey:";
    const Bytes value = fromHex("00112233445566778899");
    std::uint8_t *name = nullptr;
    std::uint32_t length = 0;
    ASSERT_EQ(CorxGetNameFromStringsCatAlloc(tc.ctx(), reinterpret_cast<const std::uint8_t *>(prefix.data()),
                                             static_cast<std::uint32_t>(prefix.size()), value.data(),
                                             static_cast<std::uint32_t>(value.size()), &name, &length),
              0);
    ASSERT_EQ(length, prefix.size() + 20);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(name), prefix.size()), prefix);
    EXPECT_EQ(name[length], 0);
    Bytes input = value;
    input.insert(input.end(), qbr::filestore::kNameLabel, qbr::filestore::kNameLabel + 18);
    qbr::test::TempFile file;
    ASSERT_TRUE(qbr::test::writeFile(file.path(), input));
    const std::string hex = qbr::test::runCommand("openssl dgst -sha1 -r " + file.path()).substr(0, 40);
    EXPECT_EQ(qbr::test::toHex(name + prefix.size(), 20), hex);
    freeBlock(tc.ctx(), name);

    // Without a value: the prefix alone.  Without outputs: nothing, 0.
    ASSERT_EQ(CorxGetNameFromStringsCatAlloc(tc.ctx(), reinterpret_cast<const std::uint8_t *>(prefix.data()),
                                             static_cast<std::uint32_t>(prefix.size()), nullptr, 0, &name, &length),
              0);
    EXPECT_EQ(length, prefix.size());
    freeBlock(tc.ctx(), name);
    EXPECT_EQ(CorxGetNameFromStringsCatAlloc(tc.ctx(), nullptr, 0, nullptr, 0, nullptr, nullptr), 0);
}

// A naming record over a fixed root.
CorxFileStoreNaming naming(ZkLibCtx *ctx, const std::string &root) {
    CorxFileStoreNaming link{};
    link.ctx = ctx;
    link.directory = root.c_str();
    link.directoryLength = static_cast<std::uint32_t>(root.size());
    link.providerFlags = qbr::filestore::kProviderFlagFiles;
    return link;
}

std::string takePath(ZkLibCtx *ctx, char *path, std::uint32_t length) {
    std::string text(path, length);
    EXPECT_EQ(path[length], '\0');
    freeBlock(ctx, path);
    return text;
}

TEST(FileStorePaths, KindsPlaceEntriesInTheirSubdirectories) {
    TestContext tc;
    const std::string root = "/store/.Corvane";
    const CorxFileStoreNaming link = naming(tc.ctx(), root);
    const Bytes id = fromHex("300d0201040408746573742e71726f");
    std::string hashed;
    ASSERT_EQ(libraryName(tc.ctx(), id, {}, hashed), 0);
    struct Case {
        std::uint32_t kind;
        const char *extra;
        std::string expected;
    };
    const Case cases[] = {
        {337, nullptr, root + "/symkeys/" + hashed},
        {337, "dropped", root + "/symkeys/" + hashed},
        {369, nullptr, root + "/symkeyspbe/" + hashed},
        {2, "localtest.qro#1", root + "/ibeTokens/localtest.qro#1/" + hashed},
        {34, "localtest.qro#1", root + "/ibetokenspbe/localtest.qro#1/" + hashed},
        {4609, nullptr, root + "/" + hashed},
        {769, nullptr, root + "/currentdistrict/" + hashed},
        {1281, nullptr, root + "/policyxml/" + hashed},
    };
    for (const Case &c : cases) {
        char *path = nullptr;
        std::uint32_t length = 0;
        ASSERT_EQ(CorxGetFileNameFromValueAlloc(&link, c.extra, c.extra ? std::strlen(c.extra) : 0, id.data(),
                                                static_cast<std::uint32_t>(id.size()), nullptr, 0, c.kind, &path,
                                                &length),
                  0)
            << c.kind;
        EXPECT_EQ(takePath(tc.ctx(), path, length), c.expected) << c.kind;
    }
    char *path = nullptr;
    std::uint32_t length = 0;
    EXPECT_EQ(CorxGetFileNameFromValueAlloc(&link, nullptr, 0, id.data(), 3, nullptr, 0, 5, &path, &length),
              ZK_ERROR_INVALID_INPUT);
    EXPECT_EQ(path, nullptr);
    // No name: the directory itself; kind 1041 without a name: "idList".
    ASSERT_EQ(CorxGetFileNameFromValueAlloc(&link, nullptr, 0, nullptr, 0, nullptr, 0, 337, &path, &length), 0);
    EXPECT_EQ(takePath(tc.ctx(), path, length), root + "/symkeys");
    ASSERT_EQ(CorxGetFileNameFromValueAlloc(&link, nullptr, 0, nullptr, 0, nullptr, 0, 1041, &path, &length), 0);
    EXPECT_EQ(takePath(tc.ctx(), path, length), root + "/idList");
}

TEST(FileStorePaths, ConfiguredRootWithTrailingSeparatorDoublesIt) {
    TestContext tc;
    const std::string root = "/store/";
    const CorxFileStoreNaming link = naming(tc.ctx(), root);
    char *path = nullptr;
    std::uint32_t length = 0;
    ASSERT_EQ(CorxGetFileNameFromValueAlloc(&link, nullptr, 0, nullptr, 0, nullptr, 0, 337, &path, &length), 0);
    EXPECT_EQ(takePath(tc.ctx(), path, length), "/store//symkeys");
}

TEST(FileStorePaths, FanOutSplitsTheNameIntoTwoLevels) {
    TestContext tc;
    const std::string root = "/store/.Corvane";
    const CorxFileStoreNaming link = naming(tc.ctx(), root);
    std::mt19937 rng(7);
    for (std::uint32_t type : {12u, 13u}) {
        for (int i = 0; i < 8; ++i) {
            const Bytes reference = qbr::test::randomBytes(rng, 1 + rng() % 40);
            std::string hashed;
            ASSERT_EQ(libraryName(tc.ctx(), reference, {}, hashed), 0);
            char *path = nullptr;
            std::uint32_t length = 0;
            ASSERT_EQ(CorxDetermineKtbCacheFilenameAlloc(&link, reference.data(),
                                                         static_cast<std::uint32_t>(reference.size()), type, &path,
                                                         &length),
                      0);
            const std::string sub = type == 12 ? "/ktbcacheentry/" : "/merchkeycacheentry/";
            EXPECT_EQ(takePath(tc.ctx(), path, length),
                      root + sub + hashed.substr(0, 2) + "/" + hashed.substr(2, 2) + "/" + hashed.substr(4));
        }
    }
    char *path = nullptr;
    std::uint32_t length = 0;
    const Bytes reference = {1};
    EXPECT_EQ(CorxDetermineKtbCacheFilenameAlloc(&link, reference.data(), 1, 9, &path, &length),
              ZK_ERROR_INVALID_INPUT);
}

TEST(FileStorePaths, CacheEntryNameTakesFirstAndThirdQuarter) {
    TestContext tc;
    const std::string root = "/r";
    const CorxFileStoreNaming link = naming(tc.ctx(), root);
    const Bytes reference = {'a', 'b', 'c', 'd', 'e', 'f', 'g'}; // q = 1
    std::string hashed;
    ASSERT_EQ(libraryName(tc.ctx(), {'a', 'c'}, {}, hashed), 0);
    char *path = nullptr;
    std::uint32_t length = 0;
    ASSERT_EQ(CorxGetCacheEntryFileNameAlloc(&link, 1537, reference.data(), 7, nullptr, 0, &path, &length), 0);
    EXPECT_EQ(takePath(tc.ctx(), path, length), "/r/ibecacheentry/" + hashed);
}

TEST(FileStorePaths, NonFileStoresGetTheCatName) {
    TestContext tc;
    const std::string root = "/r";
    CorxFileStoreNaming link = naming(tc.ctx(), root);
    link.providerFlags = 0x800;
    const Bytes name = {'k', 'e', 'y'};
    const Bytes value(32, 7);
    char *path = nullptr;
    std::uint32_t length = 0;
    ASSERT_EQ(CorxGetFileNameFromValueAlloc(&link, nullptr, 0, name.data(), 3, value.data(), 32, 337, &path, &length),
              0);
    EXPECT_EQ(length, 23u);
    EXPECT_EQ(std::string(path, 3), "key");
    freeBlock(tc.ctx(), path);
    // The fan-out has no directories to make there: the plain entry key.
    ASSERT_EQ(CorxDetermineKtbCacheFilenameAlloc(&link, name.data(), 3, 12, &path, &length), 0);
    EXPECT_EQ(std::string(path, length), "key");
    freeBlock(tc.ctx(), path);
}

// A scratch directory removed with everything in it.
class ScratchDir {
public:
    ScratchDir() {
        std::error_code error;
        const std::filesystem::path base = std::filesystem::temp_directory_path(error); // TMPDIR or the system's
        std::string pattern = (base / "qbrfs.XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()) != nullptr)
            path_ = buffer.data();
    }
    ~ScratchDir() {
        if (!path_.empty())
            qbr::test::runCommand("rm -rf '" + path_ + "'");
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

void writeText(const std::string &path, const std::string &text) {
    ASSERT_TRUE(qbr::test::writeFile(path, Bytes(text.begin(), text.end()))) << path;
}

std::set<std::string> entriesOf(const std::string &directory) {
    std::set<std::string> names;
    if (DIR *dir = opendir(directory.c_str())) {
        while (struct dirent *entry = readdir(dir))
            names.insert(entry->d_name);
        closedir(dir);
    }
    return names;
}

TEST(FileStorePaths, DistrictNamesThatLeaveTheirDirectoryAreRefused) {
    TestContext tc;
    ScratchDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    const std::string root = scratch.path() + "/root";
    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
    const auto before = entriesOf(scratch.path());
    const CorxFileStoreNaming link = naming(tc.ctx(), root);
    const Bytes token = {'t', 'o', 'k'};
    const std::string refused[] = {"", ".", "..", "../x#1", "a/b", "a\\b", std::string("a\0b", 3), "/abs"};
    for (const std::string &district : refused) {
        for (std::uint32_t kind : {2u, 34u}) {
            char *path = nullptr;
            std::uint32_t length = 0;
            EXPECT_EQ(CorxGetFileNameFromValueAlloc(&link, district.data(), static_cast<std::uint32_t>(district.size()),
                                                    token.data(), 3, nullptr, 0, kind, &path, &length),
                      ZK_ERROR_INVALID_STORAGE_REF)
                << district;
            EXPECT_EQ(path, nullptr);
            EXPECT_EQ(CorxGetFileNameValIndexAlloc(&link, district.data(), static_cast<std::uint32_t>(district.size()),
                                                   nullptr, 0, 0, kind, &path, &length),
                      ZK_ERROR_INVALID_STORAGE_REF)
                << district;
        }
    }
    EXPECT_EQ(entriesOf(scratch.path()), before);
    EXPECT_EQ(entriesOf(root), (std::set<std::string>{".", ".."}));
    // An ordinary qualified name is one component below the token directory.
    char *path = nullptr;
    std::uint32_t length = 0;
    ASSERT_EQ(CorxGetFileNameFromValueAlloc(&link, "x.qro#1", 7, token.data(), 3, nullptr, 0, 2, &path, &length), 0);
    EXPECT_EQ(takePath(tc.ctx(), path, length).rfind(root + "/ibeTokens/x.qro#1/", 0), 0u);
}

// Sets or unsets HOME for one scope.
class HomeGuard {
public:
    HomeGuard() {
        if (const char *home = std::getenv("HOME")) {
            had_ = true;
            saved_ = home;
        }
    }
    ~HomeGuard() {
        if (had_)
            setenv("HOME", saved_.c_str(), 1);
        else
            unsetenv("HOME");
    }

private:
    bool had_ = false;
    std::string saved_;
};

std::string passwordHome() {
    struct passwd *entry = getpwuid(getuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

TEST(FileStoreRoot, HomeRulesAndRefusals) {
    TestContext tc;
    HomeGuard guard;
    auto root = [&](int &status) {
        char *text = nullptr;
        std::uint32_t length = 0;
        status = CorxUnixGetQyDirectoryAlloc(tc.ctx(), &text, &length);
        std::string value;
        if (status == 0) {
            value.assign(text, length);
            freeBlock(tc.ctx(), text);
        } else {
            EXPECT_EQ(text, nullptr);
        }
        return value;
    };
    int status = 0;
    // A set HOME is taken as it is, with or without its final '/'.
    ScratchDir given;
    ASSERT_FALSE(given.path().empty());
    setenv("HOME", given.path().c_str(), 1);
    EXPECT_EQ(root(status), given.path() + "/.Corvane");
    setenv("HOME", (given.path() + "/").c_str(), 1);
    EXPECT_EQ(root(status), given.path() + "/.Corvane");
    setenv("HOME", "/", 1);
    EXPECT_EQ(root(status), "/.Corvane");

    // Unset or empty: the password entry's home, never the working directory.
    const std::string home = passwordHome();
    for (bool empty : {false, true}) {
        if (empty)
            setenv("HOME", "", 1);
        else
            unsetenv("HOME");
        const std::string value = root(status);
        if (home.empty() || home[0] != '/') {
            EXPECT_EQ(status, ZK_ERROR_INVALID_FILE_NAME);
        } else {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(value, home + (home.back() == '/' ? "" : "/") + ".Corvane");
        }
    }

    // A relative base is refused, and nothing is made in the working directory.
    ScratchDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(scratch.path().c_str()), 0);
    for (const char *relative : {"relative/home", ".", "home"}) {
        setenv("HOME", relative, 1);
        root(status);
        EXPECT_EQ(status, ZK_ERROR_INVALID_FILE_NAME) << relative;
        const std::string noRoot;
    const CorxFileStoreNaming link = naming(tc.ctx(), noRoot);
        char *path = nullptr;
        std::uint32_t length = 0;
        const Bytes id = {1, 2, 3};
        EXPECT_EQ(CorxGetFileNameFromValueAlloc(&link, nullptr, 0, id.data(), 3, nullptr, 0, 337, &path, &length),
                  ZK_ERROR_INVALID_FILE_NAME);
        CorxFileList *list = nullptr;
        EXPECT_EQ(CorxGetStorageFileListAlloc(&link, "symkeys", 7, 0, &list), ZK_ERROR_INVALID_FILE_NAME);
        EXPECT_EQ(list, nullptr);
    }
    EXPECT_EQ(entriesOf(scratch.path()), (std::set<std::string>{".", ".."}));
    ASSERT_EQ(chdir(cwd), 0);
}

TEST(FileStoreRoot, DefaultRootServesLinksWithoutADirectory) {
    TestContext tc;
    HomeGuard guard;
    setenv("HOME", "/home/u", 1);
    const std::string noRoot;
    const CorxFileStoreNaming link = naming(tc.ctx(), noRoot);
    char *path = nullptr;
    std::uint32_t length = 0;
    ASSERT_EQ(CorxGetFileNameFromValueAlloc(&link, nullptr, 0, nullptr, 0, nullptr, 0, 513, &path, &length), 0);
    EXPECT_EQ(takePath(tc.ctx(), path, length), "/home/u/.Corvane/signcerts");
}

std::map<std::string, std::uint32_t> listing(ZkLibCtx *ctx, const std::string &path, int recurse, int &status,
                                             bool &present) {
    CorxFileList *list = nullptr;
    status = CorxUnixGetFileListAlloc(ctx, path.c_str(), recurse, &list);
    present = list != nullptr;
    std::map<std::string, std::uint32_t> entries;
    if (list != nullptr) {
        for (std::uint32_t i = 0; i < list->count; ++i)
            entries[list->names[i]] = list->sizes[i];
        CorxFileListFree(ctx, &list);
        EXPECT_EQ(list, nullptr);
    }
    return entries;
}

TEST(FileStoreListing, FilesAreListedSymlinksNeither) {
    TestContext tc;
    ScratchDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    const std::string root = scratch.path() + "/root";
    const std::string outside = scratch.path() + "/outside";
    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((root + "/sub").c_str(), 0700), 0);
    writeText(root + "/a", "1");
    writeText(root + "/b", "22");
    writeText(root + "/sub/c", "333");
    writeText(outside + "/secret", "4444");
    ASSERT_EQ(symlink(outside.c_str(), (root + "/link").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/secret").c_str(), (root + "/filelink").c_str()), 0);
    // Some more files, so that the list grows past its first slots.
    for (int i = 0; i < 12; ++i)
        writeText(root + "/sub/n" + std::to_string(i), "x");

    int status = -1;
    bool present = false;
    auto flat = listing(tc.ctx(), root, 0, status, present);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(flat, (std::map<std::string, std::uint32_t>{{root + "/a", 1}, {root + "/b", 2}}));
    auto deep = listing(tc.ctx(), root, 1, status, present);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(deep.size(), 15u);
    EXPECT_EQ(deep.count(root + "/sub/c"), 1u);
    for (const auto &entry : deep)
        EXPECT_EQ(entry.first.find("outside"), std::string::npos) << entry.first;
    EXPECT_EQ(deep.count(root + "/link/secret"), 0u);
    EXPECT_EQ(deep.count(root + "/filelink"), 0u);

    // A directory that does not exist is an empty store.
    auto none = listing(tc.ctx(), root + "/missing", 0, status, present);
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(present);
    // The list mode of the paths: the index-th file, then 561.
    const CorxFileStoreNaming link = naming(tc.ctx(), scratch.path());
    char *path = nullptr;
    std::uint32_t length = 0;
    ASSERT_EQ(mkdir((scratch.path() + "/symkeys").c_str(), 0700), 0);
    writeText(scratch.path() + "/symkeys/only", "k");
    ASSERT_EQ(CorxGetFileNameValIndexAlloc(&link, nullptr, 0, nullptr, 0, 0, 337, &path, &length), 0);
    EXPECT_EQ(takePath(tc.ctx(), path, length), scratch.path() + "/symkeys/only");
    EXPECT_EQ(CorxGetFileNameValIndexAlloc(&link, nullptr, 0, nullptr, 0, 1, 337, &path, &length),
              ZK_ERROR_ENTRY_NOT_FOUND);
    EXPECT_EQ(CorxGetFileNameValIndexAlloc(&link, nullptr, 0, nullptr, 0, 0, 513, &path, &length),
              ZK_ERROR_ENTRY_NOT_FOUND);
}

TEST(FileStoreListing, StorageSizeInMegabytes) {
    TestContext tc;
    ScratchDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    const CorxFileStoreNaming link = naming(tc.ctx(), scratch.path());
    const char *names[] = {"symkeys", "signcerts"};
    const std::uint32_t lengths[] = {7, 9};
    std::uint32_t megabytes = 77;
    ASSERT_EQ(CorxGetStorageSize(&link, names, lengths, 2, &megabytes), 0);
    EXPECT_EQ(megabytes, 77u); // nothing there: untouched
    ASSERT_EQ(mkdir((scratch.path() + "/symkeys").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((scratch.path() + "/signcerts").c_str(), 0700), 0);
    ASSERT_TRUE(qbr::test::writeFile(scratch.path() + "/symkeys/a", Bytes(256 * 1024, 1)));
    ASSERT_TRUE(qbr::test::writeFile(scratch.path() + "/signcerts/b", Bytes(256 * 1024, 2)));
    ASSERT_EQ(CorxGetStorageSize(&link, names, lengths, 2, &megabytes), 0);
    EXPECT_EQ(megabytes, 1u);
    ASSERT_TRUE(qbr::test::writeFile(scratch.path() + "/signcerts/c", Bytes(3 * 1024 * 1024, 3)));
    ASSERT_EQ(CorxGetStorageSize(&link, names, lengths, 2, &megabytes), 0);
    EXPECT_EQ(megabytes, 3u);
}

TEST(FileStoreListing, TimesAreLastAccessSecondsInUtc) {
    TestContext tc;
    ScratchDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    const std::string file = scratch.path() + "/f";
    writeText(file, "abc");
    // A last access far from now, in winter and summer time of New York.
    for (time_t accessed : {time_t(1700000000), time_t(1720000000)}) {
        struct timespec times[2] = {{accessed, 0}, {accessed + 5000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
        const char *oldTz = std::getenv("TZ");
        const std::string saved = oldTz != nullptr ? oldTz : "";
        setenv("TZ", "America/New_York", 1);
        tzset();
        CorxFileList *list = nullptr;
        ASSERT_EQ(CorxUnixGetFileListAlloc(tc.ctx(), scratch.path().c_str(), 0, &list), 0);
        if (oldTz != nullptr)
            setenv("TZ", saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->count, 1u);
        struct stat info {};
        ASSERT_EQ(stat(file.c_str(), &info), 0);
        EXPECT_EQ(list->times[0], static_cast<std::uint32_t>(info.st_atime));
        EXPECT_EQ(list->times[0], static_cast<std::uint32_t>(accessed));
        EXPECT_EQ(list->sizes[0], 3u);
        CorxFileListFree(tc.ctx(), &list);
    }
}

TEST(FileStoreListing, ListsCopyAndGrow) {
    TestContext tc;
    CorxFileList *a = nullptr;
    CorxFileList *b = nullptr;
    // Built through an empty listing's allocation path: start from real lists.
    ScratchDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    writeText(scratch.path() + "/one", "1");
    ASSERT_EQ(CorxUnixGetFileListAlloc(tc.ctx(), scratch.path().c_str(), 0, &a), 0);
    ASSERT_EQ(CorxUnixGetFileListAlloc(tc.ctx(), scratch.path().c_str(), 0, &b), 0);
    ASSERT_NE(a, nullptr);
    ZkTime bad{};
    ZkTime good{2020, 1, 2, 3, 4, 5};
    for (int i = 0; i < 11; ++i)
        ASSERT_EQ(CorxAddNameToNameList(tc.ctx(), "n", 1, i % 2 ? &good : &bad, i, a), 0);
    EXPECT_EQ(a->count, 12u);
    EXPECT_GE(a->capacity, 12u);
    EXPECT_EQ(a->times[1], 0u);
    EXPECT_EQ(a->times[2], 1577934245u);
    ASSERT_EQ(CorxCopyFileList(tc.ctx(), a, b), 0);
    EXPECT_EQ(b->count, 13u);
    EXPECT_EQ(std::string(b->names[12]), "n");
    EXPECT_EQ(b->sizes[12], 10u);
    EXPECT_EQ(CorxCopyFileList(tc.ctx(), nullptr, b), 0);
    CorxFileListFree(tc.ctx(), &a);
    CorxFileListFree(tc.ctx(), &b);
    CorxFileListFree(tc.ctx(), &b);
    CorxFileListFree(tc.ctx(), nullptr);
}

} // namespace
