// The Windows library's default message texts and its browser start.
//
// Texts: the branding library QXBuildStrings.dll is looked for beside the
// module that holds the library's code, here this program, so each case
// runs a copy of this program from a directory of its own (the case
// MessageTextsChild.WritesTheThreeTexts, which writes what the policy
// getters answer to the file QBR_TEXTS_OUT names).  The test branding
// libraries (tests/win/texts_strings.rc) append to the file QBR_TEXTS_MARKER
// names whenever their code runs.
//
// Browser start: the prefix's handler of https addresses is replaced, for
// the time of a case, by url_recorder.exe, which writes down the arguments
// it was started with; the system's browser helper (winebrowser) is off
// for every program started meanwhile.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "qbr-core/providers/policy/localdefault/QXClientPolicyXMLLib.h"
#include "qbr-core/providers/transport/secure/urlutil.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_status.h"
#include "support/test_context.h"
#include "win/url_recorder_handler.h"

namespace texts_url_win32_test {
namespace {

using qbr::test::urlrec::EnvGuard;
using qbr::test::urlrec::helpersDir;
using qbr::test::urlrec::TempDir;
using qbr::test::win32::readWholeFile;

std::wstring selfPath() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::wstring(path, n);
}

std::wstring dirOf(const std::wstring &path) { return path.substr(0, path.find_last_of(L"\\/") + 1); }

bool exists(const std::wstring &path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Starts program with arguments in cwd and waits for its end: its exit
// code, or ~0 when it could not be started or did not end in a minute.
DWORD runProgram(const std::wstring &program, const std::wstring &arguments, const std::wstring &cwd) {
    std::wstring line = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, cwd.c_str(), &startup,
                        &process))
        return ~DWORD{0};
    DWORD code = ~DWORD{0};
    if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

// ---------------------------------------------------------------------------
// Default message texts.

// The three texts in the order internal header, external header, footer.
using Texts = std::vector<std::string>;

Texts textsOf(ZkLibCtx *ctx, const ClientPolicy *policy) {
    Texts texts;
    for (auto getter : {qx_cp_get_message_header_internal, qx_cp_get_message_header_external,
                        qx_cp_get_message_footer}) {
        char *text = getter(policy, ctx);
        texts.push_back(text != nullptr ? text : "(none)");
        void *block = text;
        ZkFree(ctx, &block);
    }
    return texts;
}

// The texts every policy without its own gets when no branding library
// is there, as they are published.
const Texts &builtinTexts() {
    static const Texts texts = {
        "This message was sent using the Corvane Pellisk evaluation system.\r\n"
        "Learn how to secure your business communication at https://www.corvane.example/pellisk.\r\n",
        "This message was sent securely using Corvane Pellisk.  Please contact your local administrator or the "
        "sender to learn how to view this message.",
        "This message was sent using Corvane Pellisk.\r\n"};
    return texts;
}

// The texts of tests/win/texts_strings.rc, in UTF-8.
const char kBrandedInternal[] = "Intern: \xc3\x9cn\xc3\xaf" "code-Kopf\r\nzweite Zeile\r\n";
const char kBrandedExternal[] = "Extern: gesch\xc3\xbctzt \xe2\x9c\x93 \xf0\x9d\x84\x9e (branded)";
const char kBrandedFooter[] = "Fu\xc3\x9fzeile der Marke\r\n";

// Run by the cases below in a copy of this program: the texts of a policy
// of defaults, asked twice (the second time through the library handle the
// record keeps), NUL after each, into QBR_TEXTS_OUT.
TEST(MessageTextsChild, WritesTheThreeTexts) {
    const char *out = std::getenv("QBR_TEXTS_OUT");
    if (out == nullptr)
        GTEST_SKIP() << "runs only as the program the MessageTexts cases start";
    qbr::test::TestContext tc;
    ClientPolicy *policy = nullptr;
    ASSERT_EQ(NewClientPolicy(&policy, tc.ctx()), 0);
    const Texts first = textsOf(tc.ctx(), policy);
    const Texts again = textsOf(tc.ctx(), policy);
    EXPECT_EQ(again, first);
    EXPECT_EQ(tc.lastError(), nullptr) << "no failure recorded";
    FreeClientPolicy(policy, tc.ctx());
    std::ofstream file(out, std::ios::binary);
    for (const std::string &text : first)
        file << text << '\0';
}

struct ChildRun {
    DWORD exitCode;
    Texts texts;
    bool codeRan; // the marker file was written
};

// Runs a copy of this program from programDir (holding, when given,
// `library` as QXBuildStrings.dll) in cwd.
ChildRun runChild(const TempDir &programDir, const wchar_t *library, const std::wstring &cwd) {
    const std::wstring copy = programDir.path + L"texts_probe.exe";
    EXPECT_TRUE(CopyFileW(selfPath().c_str(), copy.c_str(), FALSE));
    if (library != nullptr) {
        EXPECT_TRUE(
            CopyFileW((helpersDir() + library).c_str(), (programDir.path + L"QXBuildStrings.dll").c_str(), FALSE));
    }
    TempDir results(L"textsout");
    const std::wstring out = results.path + L"texts.bin";
    const std::wstring marker = results.path + L"marker.txt";
    ChildRun run{};
    {
        EnvGuard env;
        env.set(L"QBR_TEXTS_OUT", out.c_str());
        env.set(L"QBR_TEXTS_MARKER", marker.c_str());
        for (const wchar_t *name : {L"GTEST_TOTAL_SHARDS", L"GTEST_SHARD_INDEX", L"GTEST_FILTER"})
            env.set(name, nullptr);
        run.exitCode = runProgram(copy, L"--gtest_filter=MessageTextsChild.* --gtest_brief=1", cwd);
    }
    const std::string all = readWholeFile(out);
    std::size_t start = 0;
    for (std::size_t nul; (nul = all.find('\0', start)) != std::string::npos; start = nul + 1)
        run.texts.push_back(all.substr(start, nul - start));
    run.codeRan = exists(marker);
    return run;
}

TEST(MessageTexts, BuiltInTextsByteForByteWithoutTheLibrary) {
    ASSERT_FALSE(exists(dirOf(selfPath()) + L"QXBuildStrings.dll")) << "a branding library beside the tests";
    qbr::test::TestContext tc;
    ClientPolicy *policy = nullptr;
    ASSERT_EQ(NewClientPolicy(&policy, tc.ctx()), 0);
    EXPECT_EQ(textsOf(tc.ctx(), policy), builtinTexts());
    EXPECT_EQ(tc.lastError(), nullptr) << "a missing library is no failure";
    EXPECT_EQ(policy->messageTextModule.load(), nullptr);
    FreeClientPolicy(policy, tc.ctx());
}

TEST(MessageTexts, PolicyTextsComeFirst) {
    qbr::test::TestContext tc;
    ClientPolicy *policy = nullptr;
    ASSERT_EQ(ParseClientPolicy("<clientPolicy version=\"1\"><messageFooter>own footer</messageFooter></clientPolicy>",
                                &policy, tc.ctx()),
              0);
    const Texts texts = textsOf(tc.ctx(), policy);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[2], "own footer");
    EXPECT_EQ(texts[0], builtinTexts()[0]);
    FreeClientPolicy(policy, tc.ctx());
}

struct ChildCase {
    const char *name;
    const wchar_t *besideProgram; // the test library copied beside the program as QXBuildStrings.dll, or none
    const wchar_t *inWorkingDir;  // the test library planted in the working directory, or none
    Texts expected;
};

TEST(MessageTexts, FromTheLibraryBesideTheModuleOnly) {
    const Texts &b = builtinTexts();
    const ChildCase cases[] = {
        {"no library: the built-in texts", nullptr, nullptr, b},
        {"the library beside the module supplies the three", L"texts_strings.dll", nullptr,
         {kBrandedInternal, kBrandedExternal, kBrandedFooter}},
        {"a library with one string: the others built in", L"texts_partial.dll", nullptr,
         {b[0], kBrandedExternal, b[2]}},
        {"a library planted in the working directory is never looked at", nullptr, L"texts_strings.dll", b},
    };
    for (const ChildCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir program(L"textsprog");
        TempDir cwd(L"textscwd");
        if (c.inWorkingDir != nullptr) {
            ASSERT_TRUE(CopyFileW((helpersDir() + c.inWorkingDir).c_str(), (cwd.path + L"QXBuildStrings.dll").c_str(),
                                  FALSE));
        }
        const ChildRun run = runChild(program, c.besideProgram, cwd.path);
        EXPECT_EQ(run.exitCode, 0u);
        EXPECT_EQ(run.texts, c.expected);
        EXPECT_FALSE(run.codeRan) << "the branding library's code ran";
    }
}

// The control of the marker: the planted library, loaded by bare name as a
// program module from that working directory, is found there and its code
// runs.
TEST(MessageTexts, APlantedLibraryLoadedByNameWouldRun) {
    TempDir cwd(L"textsplant");
    ASSERT_TRUE(
        CopyFileW((helpersDir() + L"texts_strings.dll").c_str(), (cwd.path + L"QXBuildStrings.dll").c_str(), FALSE));
    const std::wstring marker = cwd.path + L"marker.txt";
    wchar_t before[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, before);
    HMODULE module = nullptr;
    {
        EnvGuard env;
        env.set(L"QBR_TEXTS_MARKER", marker.c_str());
        ASSERT_TRUE(SetCurrentDirectoryW(cwd.path.c_str()));
        module = LoadLibraryW(L"QXBuildStrings.dll");
        SetCurrentDirectoryW(before);
    }
    ASSERT_NE(module, nullptr);
    FreeLibrary(module);
    EXPECT_TRUE(exists(marker));
}

// ---------------------------------------------------------------------------
// Browser start.

using qbr::test::urlrec::RecorderHandler;

TEST(ActivateUrl, AnAllowedAddressArrivesAsOneUnchangedArgument) {
    RecorderHandler handler;
    ASSERT_TRUE(handler.ready());
    qbr::test::TestContext tc;
    const std::vector<std::string> allowed = {
        "https://keys.d1.example/activate",
        "https://Keys.D1.example:8443/a/b;p=1/c:d@e?token=AbC-123_x.~&next=%2Fhome%20x#frag/ment?q",
    };
    // The handler starts asynchronously: each launch waits for its start
    // before the next, so the records come in the order of the calls.
    for (std::size_t i = 0; i < allowed.size(); ++i) {
        EXPECT_EQ(mDoActivateURL(tc.ctx(), allowed[i].c_str()), 0) << allowed[i];
        const auto starts = handler.waitFor(i + 1);
        ASSERT_EQ(starts.size(), i + 1);
        EXPECT_EQ(starts[i], std::vector<std::string>{allowed[i]});
    }
}

TEST(ActivateUrl, RefusedAddressesNeverStartTheHandler) {
    RecorderHandler handler;
    ASSERT_TRUE(handler.ready());
    qbr::test::TestContext tc;
    const char *refused[] = {
        "http://keys.d1.example/activate",
        "file:///C:/windows/system32/notepad.exe",
        "https://keys.d1.example/a\" --new-window \"b",
        "https://keys.d1.example/a'b",
        "https://keys.d1.example/a b",
        "https://keys.d1.example/a\tb",
        "https://keys.d1.example/a\nb",
        "https://keys.d1.example/a\\..\\b",
        "https://user@keys.d1.example/a",
        "https://keys.d1.example/\xc3\xa9",
        "C:\\windows\\system32\\notepad.exe",
        "",
        nullptr,
    };
    for (const char *url : refused) {
        SCOPED_TRACE(url != nullptr ? url : "(null)");
        EXPECT_EQ(mDoActivateURL(tc.ctx(), url), ZK_ERROR_NETWORK_CONNECT);
        const auto entries = tc.lastEntries();
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries.front().status, static_cast<ZkU32>(ZK_ERROR_NETWORK_CONNECT));
        EXPECT_STREQ(entries.front().functionName, "mDoActivateURL");
    }
    // A start the check let through would show up within this time.
    EXPECT_EQ(mDoActivateURL(tc.ctx(), "https://keys.d1.example/last"), 0);
    const auto starts = handler.waitFor(1);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0], std::vector<std::string>{"https://keys.d1.example/last"});
}

} // namespace
} // namespace texts_url_win32_test
