// win32_test_support.h - helpers the Windows tests share: UTF-8 <-> UTF-16
// conversion of names for the wide Win32 calls, a whole file read or
// written, an environment variable in UTF-16, the process's heap bytes, and
// a count of how many of many short-lived threads got the right answer from
// one unit of work.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

namespace qbr {
namespace test {
namespace win32 {

// UTF-8 to UTF-16 (MB_ERR_INVALID_CHARS: an invalid sequence gives "").
inline std::wstring widen(const std::string &utf8) {
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.c_str(), -1, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.c_str(), -1, &out[0], n);
    out.resize(out.size() - 1);
    return out;
}

// UTF-16 to UTF-8.
inline std::string narrow(const std::wstring &wide) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &out[0], n, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

// The whole of a file into `content`, any container of bytes
// (std::string, std::vector<unsigned char>); false, `content` empty, when
// it does not open.  Others may go on reading and writing it meanwhile.
template <class Bytes>
bool readWholeFile(const std::wstring &path, Bytes &content) {
    content.clear();
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        content.insert(content.end(), buffer, buffer + got);
    CloseHandle(file);
    return true;
}

// The whole of a file; empty when it does not open.
template <class Bytes = std::string>
Bytes readWholeFile(const std::wstring &path) {
    Bytes content;
    readWholeFile(path, content);
    return content;
}

// `content` (a container of bytes, as above) as the whole of a file, made
// or emptied first; false unless all of it was written.
template <class Bytes>
bool writeWholeFile(const std::wstring &path, const Bytes &content) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD wrote = 0;
    const BOOL ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &wrote, nullptr);
    CloseHandle(file);
    return ok && wrote == content.size();
}

// The value of an environment variable of this process; false when it is
// not set.
inline bool variable(const wchar_t *name, std::wstring &value) {
    const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0)
        return false;
    value.assign(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(name, &value[0], n);
    if (got == 0 || got >= n)
        return false;
    value.resize(got);
    return true;
}

// The bytes of the busy blocks (with their overhead) of every heap of the
// process.
inline long long heapBytes() {
    std::vector<HANDLE> heaps(GetProcessHeaps(0, nullptr) + 16);
    heaps.resize(GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data()));
    long long busy = 0;
    for (HANDLE heap : heaps) {
        if (!HeapLock(heap))
            continue;
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heap, &entry))
            if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0)
                busy += entry.cbData + entry.cbOverhead;
        HeapUnlock(heap);
    }
    return busy;
}

// Runs `count` threads, `batch` at a time, each calling work() once (a
// new thread each, so that each starts and ends with the system's thread
// attach and detach); answers how many calls returned true.
template <class Work>
int countInThreads(int count, int batch, const Work &work) {
    struct Arg {
        const Work *work;
        std::atomic<int> *good;
    };
    std::atomic<int> good{0};
    Arg arg{&work, &good};
    struct Run {
        static DWORD WINAPI run(void *p) {
            Arg &a = *static_cast<Arg *>(p);
            if ((*a.work)())
                ++*a.good;
            return 0;
        }
    };
    std::vector<HANDLE> threads;
    for (int done = 0; done < count; done += batch) {
        threads.clear();
        for (int i = 0; i < batch && done + i < count; ++i)
            threads.push_back(CreateThread(nullptr, 0, &Run::run, &arg, 0, nullptr));
        WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, INFINITE);
        for (HANDLE h : threads)
            CloseHandle(h);
    }
    return good.load();
}

} // namespace win32
} // namespace test
} // namespace qbr
