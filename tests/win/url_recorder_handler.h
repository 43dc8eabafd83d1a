// url_recorder_handler.h - the recorder (url_recorder.exe) registered as
// the prefix's https handler for the life of a RecorderHandler, and what it
// wrote down.  The test program must define QBR_WIN_HELPERS_DIR (the
// directory of url_recorder.exe, through wine's drive Z:) and depend on
// the url_recorder target.
#pragma once

#include <windows.h>

#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "win/win32_test_support.h"

namespace qbr::test::urlrec {

inline std::wstring helpersDir() {
    std::wstring dir = win32::widen(QBR_WIN_HELPERS_DIR);
    for (wchar_t &c : dir)
        if (c == L'/')
            c = L'\\';
    return dir + L"\\";
}

// A fresh directory under the temporary folder, removed with what it holds.
struct TempDir {
    std::wstring path; // ends with a backslash
    explicit TempDir(const wchar_t *tag) {
        static int counter = 0;
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        path = std::wstring(base) + L"qbr" + tag + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(++counter) + L"\\";
        CreateDirectoryW(path.c_str(), nullptr);
    }
    ~TempDir() {
        WIN32_FIND_DATAW found;
        HANDLE walk = FindFirstFileW((path + L"*").c_str(), &found);
        if (walk != INVALID_HANDLE_VALUE) {
            do
                DeleteFileW((path + found.cFileName).c_str());
            while (FindNextFileW(walk, &found));
            FindClose(walk);
        }
        RemoveDirectoryW(path.c_str());
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
};

// Environment variables changed for the programs started meanwhile, and put
// back afterwards.
class EnvGuard {
public:
    void set(const wchar_t *name, const wchar_t *value) {
        wchar_t old[32768];
        const DWORD n = GetEnvironmentVariableW(name, old, 32768);
        saved_.emplace_back(name, n > 0 && n < 32768 ? std::optional<std::wstring>(old) : std::nullopt);
        SetEnvironmentVariableW(name, value);
    }
    ~EnvGuard() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            SetEnvironmentVariableW(it->first.c_str(), it->second ? it->second->c_str() : nullptr);
    }

private:
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved_;
};

// The https handler of the prefix replaced by the recorder for the life of
// the object, winebrowser off for the programs started meanwhile.
class RecorderHandler {
public:
    RecorderHandler() {
        // Cases of other test processes (shards) of this prefix replace the
        // handler too: one at a time.
        mutex_ = CreateMutexW(nullptr, FALSE, L"qbr-test-https-handler");
        if (mutex_ == nullptr)
            return;
        const DWORD waited = WaitForSingleObject(mutex_, 120000);
        if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED)
            return;
        owned_ = true;
        const wchar_t *key = L"https\\shell\\open\\command";
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key_) != ERROR_SUCCESS)
            return;
        wchar_t old[1024];
        DWORD size = sizeof old;
        DWORD type = 0;
        if (RegQueryValueExW(key_, nullptr, nullptr, &type, reinterpret_cast<BYTE *>(old), &size) == ERROR_SUCCESS &&
            (type == REG_SZ || type == REG_EXPAND_SZ)) {
            old_ = std::wstring(old, size / sizeof(wchar_t));
            while (!old_->empty() && old_->back() == L'\0')
                old_->pop_back();
            oldType_ = type;
        }
        const std::wstring command = L"\"" + helpersDir() + L"url_recorder.exe\" \"%1\"";
        ready_ = RegSetValueExW(key_, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(command.c_str()),
                                static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
        env_.set(L"QBR_URL_RECORD", (records_.path + L"record.txt").c_str());
        wchar_t overrides[4096];
        const DWORD n = GetEnvironmentVariableW(L"WINEDLLOVERRIDES", overrides, 4096);
        std::wstring value = n > 0 && n < 4096 ? std::wstring(overrides) + L";" : std::wstring();
        env_.set(L"WINEDLLOVERRIDES", (value + L"winebrowser.exe=d").c_str());
    }
    ~RecorderHandler() {
        if (key_ != nullptr) {
            if (old_) {
                RegSetValueExW(key_, nullptr, 0, oldType_, reinterpret_cast<const BYTE *>(old_->c_str()),
                               static_cast<DWORD>((old_->size() + 1) * sizeof(wchar_t)));
            } else if (ready_) {
                RegDeleteValueW(key_, nullptr);
            }
            RegCloseKey(key_);
        }
        if (owned_)
            ReleaseMutex(mutex_);
        if (mutex_ != nullptr)
            CloseHandle(mutex_);
    }
    bool ready() const { return ready_; }
    // What the recorder wrote down: one entry per start, its arguments.
    std::vector<std::vector<std::string>> starts() const {
        std::istringstream in(win32::readWholeFile(records_.path + L"record.txt"));
        std::vector<std::vector<std::string>> out;
        std::string line;
        while (std::getline(in, line)) {
            const int count = std::atoi(line.c_str());
            std::vector<std::string> args;
            for (int i = 0; i < count && std::getline(in, line); ++i)
                args.push_back(line);
            if (std::getline(in, line) && line == "end")
                out.push_back(args);
        }
        return out;
    }
    // Waits up to ten seconds for `count` starts.
    std::vector<std::vector<std::string>> waitFor(std::size_t count) const {
        for (int i = 0; i < 1000; ++i) {
            auto seen = starts();
            if (seen.size() >= count)
                return seen;
            Sleep(10);
        }
        return starts();
    }

private:
    HANDLE mutex_ = nullptr;
    bool owned_ = false;
    HKEY key_ = nullptr;
    std::optional<std::wstring> old_;
    DWORD oldType_ = REG_SZ;
    bool ready_ = false;
    TempDir records_{L"urlrec"};
    EnvGuard env_;
};

} // namespace qbr::test::urlrec
