// other_process.h - a second process for the Windows tests: this test
// program started again on the cases a GoogleTest filter names, with
// variables of the test's own in its environment, and a file it writes its
// answer to.  Under wine it runs in the same prefix, under the same wine
// server, as the program that starts it; the cases it runs skip when their
// variables are missing, so the ordinary runs pass over them.
#pragma once

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "win/win32_test_support.h"

namespace qbr {
namespace test {
namespace win32 {

using Variables = std::vector<std::pair<std::wstring, std::wstring>>;

namespace detail {

inline std::wstring nameOf(const std::wstring &entry) {
    // "=C:=C:\dir" entries name the drive's current directory; their name
    // ends at the second "=".
    const std::size_t end = entry.find(L'=', 1);
    return entry.substr(0, end == std::wstring::npos ? entry.size() : end);
}

inline bool sameName(const std::wstring &a, const std::wstring &b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// This process's environment less ctest's shard and filter variables and
// the names of `variables`, plus `variables`; sorted by name without regard
// to case, as CreateProcessW asks, and ending with an empty string.
inline std::wstring environmentBlock(const Variables &variables) {
    std::vector<std::wstring> entries;
    if (wchar_t *block = GetEnvironmentStringsW()) {
        for (const wchar_t *at = block; *at != L'\0'; at += entries.back().size() + 1)
            entries.emplace_back(at);
        FreeEnvironmentStringsW(block);
    }
    const auto dropped = [&](const std::wstring &entry) {
        const std::wstring name = nameOf(entry);
        for (const wchar_t *gtest : {L"GTEST_TOTAL_SHARDS", L"GTEST_SHARD_INDEX", L"GTEST_FILTER"})
            if (sameName(name, gtest))
                return true;
        for (const auto &added : variables)
            if (sameName(name, added.first))
                return true;
        return false;
    };
    entries.erase(std::remove_if(entries.begin(), entries.end(), dropped), entries.end());
    for (const auto &added : variables)
        entries.push_back(added.first + L"=" + added.second);
    std::sort(entries.begin(), entries.end(), [](const std::wstring &a, const std::wstring &b) {
        return CompareStringOrdinal(nameOf(a).c_str(), -1, nameOf(b).c_str(), -1, TRUE) == CSTR_LESS_THAN;
    });
    std::wstring block;
    for (const std::wstring &entry : entries) {
        block += entry;
        block += L'\0';
    }
    block += L'\0';
    return block;
}

} // namespace detail

// This program again, on the cases `filter` names.  The destructor waits
// for its end (two minutes at most, then ends it).
class OtherProcess {
public:
    OtherProcess(const std::wstring &filter, const Variables &variables) {
        wchar_t self[MAX_PATH] = {};
        const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
        if (n == 0 || n >= MAX_PATH)
            return;
        std::wstring line = L"\"" + std::wstring(self) + L"\" --gtest_filter=" + filter + L" --gtest_brief=1";
        std::wstring environment = detail::environmentBlock(variables);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (CreateProcessW(self, &line[0], nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, &environment[0],
                           nullptr, &startup, &process)) {
            CloseHandle(process.hThread);
            process_ = process.hProcess;
        }
    }
    OtherProcess(const OtherProcess &) = delete;
    OtherProcess &operator=(const OtherProcess &) = delete;
    ~OtherProcess() {
        if (process_ == nullptr)
            return;
        if (WaitForSingleObject(process_, 120000) != WAIT_OBJECT_0)
            TerminateProcess(process_, 1);
        CloseHandle(process_);
    }

    bool started() const { return process_ != nullptr; }
    // Signalled when the process has ended.
    HANDLE handle() const { return process_; }
    // Waits up to `ms` for its end: its exit code, -1 when it was not
    // started or still runs.
    long wait(DWORD ms = 120000) const {
        DWORD code = 0;
        if (process_ == nullptr || WaitForSingleObject(process_, ms) != WAIT_OBJECT_0 ||
            !GetExitCodeProcess(process_, &code))
            return -1;
        return static_cast<long>(code);
    }

private:
    HANDLE process_ = nullptr;
};

// A name in the temporary directory for the other process's answer, or for
// anything else two processes share: unique to this process and this
// object, removed before its use and at the end.
class SharedFile {
public:
    explicit SharedFile(const wchar_t *tag) {
        static std::atomic<unsigned> counter{0};
        wchar_t dir[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH + 1, dir);
        path_ = std::wstring(dir) + L"qbr" + tag + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(++counter) + L".txt";
        DeleteFileW(path_.c_str());
    }
    SharedFile(const SharedFile &) = delete;
    SharedFile &operator=(const SharedFile &) = delete;
    ~SharedFile() { DeleteFileW(path_.c_str()); }

    const std::wstring &path() const { return path_; }
    // Its content; "" when there is none.
    std::string read() const { return readWholeFile(path_); }

private:
    std::wstring path_;
};

} // namespace win32
} // namespace test
} // namespace qbr
