// Who may write the local test key server's files on Windows: the bits for
// others read from a DACL (the case table tests/data/localtest/
// win_acl_cases.txt, parsed from SDDL), and the reader over the Windows
// file provider with files of its own: one everybody may write refused, a
// directory or a pipe in a file's place refused, a file provider that
// cannot tell who may write refused before any read.
#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "qbr-core/crypto/object/filectx.h"
#include "qbr-core/providers/file/file_posix.h"
#include "qbr-core/providers/transport/localtest/ksinfo.h"
#include "qbr-core/providers/win32/file_win32.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_win32.h"
#include "support/data_file.h"
#include "support/test_context.h"
#include "win/win32_test_support.h"

namespace localtest_win32_test {
namespace {

using qbr::test::DataLine;
using qbr::test::readDataFile;
using qbr::test::TestContext;
using qbr::test::win32::narrow;
using qbr::test::win32::readWholeFile;
using qbr::test::win32::widen;
using qbr::test::win32::writeWholeFile;

std::string slurp(const std::string &path) { return readWholeFile(widen(path)); }

std::string dataPath(const std::string &name) { return std::string(QBR_TEST_DATA_DIR) + "/localtest/" + name; }

TEST(LocalTestWin32, OthersModeOfEachDacl) {
    const std::vector<DataLine> rows = readDataFile("localtest/win_acl_cases.txt");
    ASSERT_FALSE(rows.empty());
    for (const DataLine &row : rows) {
        ASSERT_EQ(row.fields.size(), 3u) << "win_acl_cases.txt line " << row.lineNumber;
        SCOPED_TRACE(row.fields[0] + " " + row.fields[1]);
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(widen(row.fields[1]).c_str(),
                                                                         SDDL_REVISION_1, &descriptor, nullptr))
            << GetLastError();
        PSID owner = nullptr;
        BOOL ownerDefaulted = FALSE;
        BOOL present = FALSE;
        BOOL daclDefaulted = FALSE;
        PACL dacl = nullptr;
        EXPECT_TRUE(GetSecurityDescriptorOwner(descriptor, &owner, &ownerDefaulted));
        EXPECT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &daclDefaulted));
        EXPECT_EQ(CorxWin32OthersMode(owner, present ? dacl : nullptr), std::stoul(row.fields[2], nullptr, 8));
        LocalFree(descriptor);
    }
}

// A descriptor without a DACL lets everybody do everything.
TEST(LocalTestWin32, NullDacl) {
    SECURITY_DESCRIPTOR descriptor{};
    ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE));
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = reinterpret_cast<PACL>(1);
    ASSERT_TRUE(GetSecurityDescriptorDacl(&descriptor, &present, &dacl, &defaulted));
    ASSERT_TRUE(present);
    ASSERT_EQ(dacl, nullptr);
    EXPECT_EQ(CorxWin32OthersMode(nullptr, dacl), 07u);
}

// A directory of the test's own under the system's temporary directory,
// removed with its files.
class WinTempDir {
public:
    WinTempDir() {
        wchar_t buffer[MAX_PATH + 1] = {};
        const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
        path_ = std::wstring(buffer, n) + L"qbr-ltw-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(++count_);
        created_ = CreateDirectoryW(path_.c_str(), nullptr) != 0;
        utf8_ = narrow(path_);
    }
    ~WinTempDir() {
        WIN32_FIND_DATAW found{};
        HANDLE walk = FindFirstFileW((path_ + L"\\*").c_str(), &found);
        if (walk != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = found.cFileName;
                if (name == L"." || name == L"..")
                    continue;
                if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
                    RemoveDirectoryW((path_ + L"\\" + name).c_str());
                else
                    DeleteFileW((path_ + L"\\" + name).c_str());
            } while (FindNextFileW(walk, &found));
            FindClose(walk);
        }
        RemoveDirectoryW(path_.c_str());
    }
    WinTempDir(const WinTempDir &) = delete;
    WinTempDir &operator=(const WinTempDir &) = delete;
    bool made() const { return created_; }
    const std::string &path() const { return utf8_; }
    std::wstring file(const wchar_t *name) const { return path_ + L"\\" + name; }

private:
    static inline int count_ = 0;
    std::wstring path_;
    std::string utf8_;
    bool created_ = false;
};

// The file's DACL as the SDDL text gives it.
bool setDacl(const std::wstring &path, const wchar_t *sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr))
        return false;
    const BOOL ok = SetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, descriptor);
    LocalFree(descriptor);
    return ok != 0;
}

constexpr const wchar_t kInfoName[] = L"ksinfo.localtest.qro.txt";
constexpr const wchar_t kPolicyName[] = L"ksinfo.localtest.policy.txt";

// The reader over a file context of the Windows file provider (or of the
// Impl given).
class Reader {
public:
    explicit Reader(ZkFileImpl impl = ZkFileImplWin32) {
        EXPECT_EQ(ZkCreateMpIntCtx(tc_.ctx(), ZkMpIntImplOpenSSL, nullptr, &mp_), 0);
        EXPECT_EQ(ZkCreateFileCtx(tc_.ctx(), impl, nullptr, &files_), 0);
    }
    ~Reader() {
        ZkDestroyFileCtx(&files_);
        ZkDestroyMpIntCtx(&mp_);
    }
    int load(const std::string &directory) {
        ZkLocalTestCtx record{};
        const int status = CorxLoadKeyServerInfo(tc_.ctx(), directory.c_str(), nullptr, mp_, files_, &record);
        CorxLocalTestCtxEmpty(tc_.ctx(), &record);
        return status;
    }
    std::string lastDescription() const {
        const auto entries = tc_.lastEntries();
        return entries.empty() || entries.front().description == nullptr ? "" : entries.front().description;
    }
    ZkFileCtx *files() const { return files_; }
    ZkLibCtx *ctx() const { return tc_.ctx(); }

private:
    TestContext tc_;
    ZkMpIntCtx *mp_ = nullptr;
    ZkFileCtx *files_ = nullptr;
};

TEST(LocalTestWin32, FilesTheReaderTrusts) {
    const std::string info = slurp(dataPath("reader/ok_empty.txt"));
    const std::string policy = slurp(dataPath("policy/minimal.txt"));
    ASSERT_FALSE(info.empty());
    ASSERT_FALSE(policy.empty());
    for (const wchar_t *which : {kInfoName, kPolicyName}) {
        SCOPED_TRACE(which == kInfoName ? "information file" : "policy file");
        WinTempDir dir;
        ASSERT_TRUE(dir.made());
        ASSERT_TRUE(writeWholeFile(dir.file(kInfoName), info));
        ASSERT_TRUE(writeWholeFile(dir.file(kPolicyName), policy));
        Reader reader;
        // As created: the system's default DACL.
        EXPECT_EQ(reader.load(dir.path()), 0);
        // Everyone may write it: refused, named as such.
        ASSERT_TRUE(setDacl(dir.file(which), L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;OW)(A;;FW;;;WD)"));
        EXPECT_EQ(reader.load(dir.path()), ZK_ERROR_FILE_ATTRIBUTES);
        EXPECT_NE(reader.lastDescription().find("a file everyone may write"), std::string::npos)
            << reader.lastDescription();
        // Everyone may read it only: trusted again.
        ASSERT_TRUE(setDacl(dir.file(which), L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;OW)(A;;FR;;;WD)"));
        EXPECT_EQ(reader.load(dir.path()), 0);
        // A directory in its place cannot be opened as a file.
        ASSERT_TRUE(DeleteFileW(dir.file(which).c_str()));
        ASSERT_TRUE(CreateDirectoryW(dir.file(which).c_str(), nullptr));
        EXPECT_EQ(reader.load(dir.path()), ZK_ERROR_FILE_OPEN);
    }
}

// A named pipe in the information file's place (the directory "\\.\pipe"):
// opened, but no file on a disk.
TEST(LocalTestWin32, PipeInTheFilesPlace) {
    HANDLE pipe = CreateNamedPipeW(L"\\\\.\\pipe\\ksinfo.localtest.qro.txt", PIPE_ACCESS_OUTBOUND,
                                   PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << GetLastError();
    Reader reader;
    EXPECT_EQ(reader.load("\\\\.\\pipe"), ZK_ERROR_FILE_ATTRIBUTES);
    CloseHandle(pipe);
}

// A file provider of the test's own (the Windows one with another open
// operation): it cannot say who may write a file, so the reader refuses
// before reading.
int (*g_win32Open)(ZkFileCtx *, void **, const char *, std::uint32_t, std::uint32_t) = nullptr;
int wrappedOpen(ZkFileCtx *ctx, void **handle, const char *name, std::uint32_t code, std::uint32_t permissions) {
    return g_win32Open(ctx, handle, name, code, permissions);
}
int wrappedImpl(ZkFileCtx **fileCtx, void *info, ZkU32 selector) {
    const int status = ZkFileImplWin32(fileCtx, info, selector);
    if (status == 0) {
        g_win32Open = (*fileCtx)->OpenFile;
        (*fileCtx)->OpenFile = wrappedOpen;
    }
    return status;
}

TEST(LocalTestWin32, ProviderThatCannotTell) {
    WinTempDir dir;
    ASSERT_TRUE(dir.made());
    ASSERT_TRUE(writeWholeFile(dir.file(kInfoName), slurp(dataPath("reader/ok_empty.txt"))));
    ASSERT_TRUE(writeWholeFile(dir.file(kPolicyName), slurp(dataPath("policy/minimal.txt"))));
    Reader plain;
    EXPECT_TRUE(CorxFileAttributesKnown(plain.files()));
    EXPECT_EQ(plain.load(dir.path()), 0);
    Reader wrapped(wrappedImpl);
    EXPECT_FALSE(CorxFileAttributesKnown(wrapped.files()));
    EXPECT_EQ(wrapped.load(dir.path()), ZK_ERROR_FILE_ATTRIBUTES);
    EXPECT_NE(wrapped.lastDescription().find("cannot tell who may write"), std::string::npos)
        << wrapped.lastDescription();
}

TEST(LocalTestWin32, AttributesOfHandles) {
    WinTempDir dir;
    ASSERT_TRUE(dir.made());
    ASSERT_TRUE(writeWholeFile(dir.file(kInfoName), std::string("x")));
    Reader reader;
    CorxFileAttributes attributes{7, 7};
    EXPECT_EQ(CorxPosixFileAttributes(nullptr, &attributes), ZK_ERROR_NULL_ARG);
    ZkFileHandle *handle = nullptr;
    const std::string name = dir.path() + "\\ksinfo.localtest.qro.txt";
    ASSERT_EQ(CorxOpenFile(reader.ctx(), reader.files(), name.c_str(), ZK_FILE_OPEN_READ, 0, &handle), 0);
    EXPECT_EQ(CorxPosixFileAttributes(handle, nullptr), ZK_ERROR_NULL_ARG);
    ASSERT_EQ(CorxPosixFileAttributes(handle, &attributes), 0);
    EXPECT_EQ(attributes.regular, 1u);
    EXPECT_EQ(attributes.mode & 02u, 0u);
    EXPECT_NE(CorxWin32FileSystemHandle(handle), INVALID_HANDLE_VALUE);
    // A handle record that is no open file.
    ZkFileHandle fake{0, reader.files(), nullptr};
    EXPECT_EQ(CorxPosixFileAttributes(&fake, &attributes), ZK_ERROR_FILE_INVALID_HANDLE);
    EXPECT_EQ(ZkCloseFile(&handle), 0);
}

} // namespace
} // namespace localtest_win32_test
