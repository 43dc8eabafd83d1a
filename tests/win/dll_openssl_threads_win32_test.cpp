// OpenSSL's state of a thread inside quiblumojava.dll.  The DLL links
// libcrypto statically, so libcrypto hears of no thread's end: the DLL's
// entry point releases a leaving thread's OpenSSL state itself
// (OPENSSL_thread_stop on DLL_THREAD_DETACH).  Threads here do what makes
// OpenSSL keep state for a thread - a DER decode, whose error marks need
// the thread's error queue - in a library context without an error
// context, so that the toolkit itself keeps nothing per thread, and then
// end.
#include <windows.h>
#include <psapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "quiblumo/zk_der.h"
#include "quiblumo/zk_dsa.h"
#include "quiblumo/zk_key.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_memory.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"
#include "quiblumo/zk_thread.h"
#include "quiblumo/zk_win32.h"
#include "win/win32_test_support.h"

namespace dll_openssl_threads_win32_test {
namespace {

// The DLL's exports these cases call, looked up by name.
struct Dll {
    HMODULE module = nullptr;
    decltype(&ZkMemoryImplWin32) memoryImpl = nullptr;
    decltype(&ZkThreadImplWin32Multi) threadImpl = nullptr;
    decltype(&ZkCreateLibCtx) createLibCtx = nullptr;
    decltype(&ZkDestroyLibCtx) destroyLibCtx = nullptr;
    decltype(&ZkCreateKeyObject) createKey = nullptr;
    decltype(&ZkDestroyKeyObject) destroyKey = nullptr;
    decltype(&ZkSetKeyParam) setKeyParam = nullptr;
    decltype(&ZkKeyImplDefault) keyImpl = nullptr;
    decltype(&ZkKeyParamBer) keyParamBer = nullptr;
    decltype(&ZkDerCoderDSAPrivateKey) dsaCoder = nullptr;

    Dll() {
        wchar_t self[MAX_PATH];
        const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring path(self, n);
        path.erase(path.find_last_of(L"\\/") + 1);
        module = LoadLibraryW((path + L"quiblumojava.dll").c_str());
        if (module == nullptr)
            return;
#define QBR_DLL_GET(field, name)                                                                           \
    field = reinterpret_cast<decltype(field)>(reinterpret_cast<void *>(GetProcAddress(module, #name)))
        QBR_DLL_GET(memoryImpl, ZkMemoryImplWin32);
        QBR_DLL_GET(threadImpl, ZkThreadImplWin32Multi);
        QBR_DLL_GET(createLibCtx, ZkCreateLibCtx);
        QBR_DLL_GET(destroyLibCtx, ZkDestroyLibCtx);
        QBR_DLL_GET(createKey, ZkCreateKeyObject);
        QBR_DLL_GET(destroyKey, ZkDestroyKeyObject);
        QBR_DLL_GET(setKeyParam, ZkSetKeyParam);
        QBR_DLL_GET(keyImpl, ZkKeyImplDefault);
        QBR_DLL_GET(keyParamBer, ZkKeyParamBer);
        QBR_DLL_GET(dsaCoder, ZkDerCoderDSAPrivateKey);
#undef QBR_DLL_GET
    }
    ~Dll() {
        if (module != nullptr)
            FreeLibrary(module);
    }
    bool complete() const {
        return module != nullptr && memoryImpl && threadImpl && createLibCtx && destroyLibCtx && createKey &&
               destroyKey && setKeyParam && keyImpl && keyParamBer && dsaCoder;
    }
    Dll(const Dll &) = delete;
    Dll &operator=(const Dll &) = delete;
};

// The bytes of the busy blocks of every heap of the process, where both
// the library's blocks and OpenSSL's (the C runtime's malloc) live.
using qbr::test::win32::heapBytes;

// One thread's work: a key loaded from BER that is no key (a SEQUENCE of
// one INTEGER), which OpenSSL's decoder refuses under an error mark of the
// thread's error queue.  True when the load answers ZK_ERROR_UNKNOWN_BER.
bool refusedDecode(const Dll &dll, ZkLibCtx *ctx) {
    static const unsigned char kNoKey[] = {0x30, 0x03, 0x02, 0x01, 0x05};
    ZkDerCoder coders[] = {dll.dsaCoder};
    ZkKeyBerInfo info{};
    info.ber.coders = coders;
    info.ber.count = 1;
    info.ber.ber = kNoKey;
    info.ber.berLen = sizeof kNoKey;
    ZkKeyObject *key = nullptr;
    bool ok = dll.createKey(ctx, dll.keyImpl, nullptr, &key) == 0 &&
              dll.setKeyParam(key, dll.keyParamBer, &info) == ZK_ERROR_UNKNOWN_BER;
    dll.destroyKey(&key);
    return ok;
}

// Runs `count` threads of that work, 16 at a time; answers how many got
// the refusal.
int runWorkers(const Dll &dll, ZkLibCtx *ctx, int count) {
    return qbr::test::win32::countInThreads(count, 16, [&] { return refusedDecode(dll, ctx); });
}

// OpenSSL's error queue of a thread with its thread-event record: about
// 1.2 KB under Wine 8 (1,000 threads without the release at their end grew
// the heaps by 1,243,776 bytes; with it, by 16).  160 threads must leave the
// heaps within 32 KiB (the state of 26 threads) of where 48 warm-up threads
// left them.
constexpr long long kFlat = 32 * 1024;
constexpr int kWarmUp = 48;
constexpr int kThreads = 160;

TEST(Win32DllOpenSSL, EndedThreadsLeaveNoOpenSSLStateBehind) {
    Dll dll;
    ASSERT_TRUE(dll.complete());
    ZkLibCtx *ctx = nullptr;
    ASSERT_EQ(dll.createLibCtx(dll.memoryImpl, nullptr, dll.threadImpl, nullptr, &ctx), 0);
    ASSERT_EQ(runWorkers(dll, ctx, kWarmUp), kWarmUp);
    const long long before = heapBytes();
    ASSERT_EQ(runWorkers(dll, ctx, kThreads), kThreads);
    const long long grown = heapBytes() - before;
    std::printf("heap bytes after %d ended threads that used OpenSSL's error queue: %+lld\n", kThreads, grown);
    EXPECT_LT(grown, kFlat);
    EXPECT_EQ(dll.destroyLibCtx(&ctx), 0);
}

} // namespace
} // namespace dll_openssl_threads_win32_test
