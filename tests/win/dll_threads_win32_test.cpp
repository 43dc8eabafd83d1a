// quiblumojava.dll loaded as an application loads it: its entry point
// (DllMain) runs only in the DLL, so thread ends, the toolkit lock's first
// creation and the memory a thread leaves behind are tested here through
// LoadLibrary and the DLL's own exports.  The rest of this program links the
// static library, whose state is separate from the DLL's.
#include <windows.h>
#include <psapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "quiblumo/zk_algorithm.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_error.h"
#include "quiblumo/zk_key.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"
#include "quiblumo/zk_win32.h"
#include "win/win32_test_support.h"

namespace dll_threads_win32_test {
namespace {

std::wstring dllPath() {
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, n);
    path.erase(path.find_last_of(L"\\/") + 1);
    return path + L"quiblumojava.dll";
}

// The DLL's exports this file calls, looked up by name.
struct Dll {
    HMODULE module = nullptr;
    std::wstring copy; // a private copy: its own statics, toolkit lock included
    decltype(&ZkMemoryImplWin32) memoryImpl = nullptr;
    decltype(&ZkThreadImplWin32Multi) threadImpl = nullptr;
    decltype(&ZkWin32ManualThreadCleanup) manualCleanup = nullptr;
    decltype(&ZkCreateLibCtx) createLibCtx = nullptr;
    decltype(&ZkDestroyLibCtx) destroyLibCtx = nullptr;
    decltype(&ZkGetLibCtxParam) getLibCtxParam = nullptr;
    decltype(&ZkSetLibCtxParam) setLibCtxParam = nullptr;
    decltype(&ZkLibCtxParamErrorCtx) paramErrorCtx = nullptr;
    decltype(&ZkLibCtxParamRandomObj) paramRandomObj = nullptr;
    decltype(&ZkCreateErrorCtx) createErrorCtx = nullptr;
    decltype(&ZkDestroyErrorCtx) destroyErrorCtx = nullptr;
    decltype(&ZkErrorCtxImplBasic) errorCtxBasic = nullptr;
    decltype(&ZkCreateKeyObject) createKey = nullptr;
    decltype(&ZkDestroyKeyObject) destroyKey = nullptr;
    decltype(&ZkSetKeyParam) setKeyParam = nullptr;
    decltype(&ZkKeyImplDefault) keyImpl = nullptr;
    decltype(&ZkKeyParamAES) keyParamAes = nullptr;
    decltype(&ZkCreateAlgorithmObject) createAlgorithm = nullptr;
    decltype(&ZkDestroyAlgorithmObject) destroyAlgorithm = nullptr;
    decltype(&ZkAlgorithmImplAES) aesImpl = nullptr;
    decltype(&ZkEncryptInit) encryptInit = nullptr;
    decltype(&ZkEncryptFinal) encryptFinal = nullptr;

    // privateCopy: load a copy of the file under another name, so that the
    // process holds a second, fresh instance of the DLL.
    explicit Dll(bool privateCopy) {
        std::wstring path = dllPath();
        if (privateCopy) {
            wchar_t dir[MAX_PATH], name[MAX_PATH];
            GetTempPathW(MAX_PATH, dir);
            // Copies of earlier runs: a loaded DLL stays until its process
            // ends, so each run deletes what ended processes left.
            WIN32_FIND_DATAW found;
            HANDLE walk = FindFirstFileW((std::wstring(dir) + L"qbrdll*.dll").c_str(), &found);
            if (walk != INVALID_HANDLE_VALUE) {
                do
                    DeleteFileW((std::wstring(dir) + found.cFileName).c_str());
                while (FindNextFileW(walk, &found));
                FindClose(walk);
            }
            GetTempFileNameW(dir, L"qbrdll", 0, name);
            copy = name;
            copy += L".dll";
            DeleteFileW(name);
            if (!CopyFileW(path.c_str(), copy.c_str(), FALSE))
                return;
            path = copy;
        }
        module = LoadLibraryW(path.c_str());
        if (module == nullptr)
            return;
#define QBR_DLL_GET(field, name)                                                                           \
    field = reinterpret_cast<decltype(field)>(reinterpret_cast<void *>(GetProcAddress(module, #name)))
        QBR_DLL_GET(memoryImpl, ZkMemoryImplWin32);
        QBR_DLL_GET(threadImpl, ZkThreadImplWin32Multi);
        QBR_DLL_GET(manualCleanup, ZkWin32ManualThreadCleanup);
        QBR_DLL_GET(createLibCtx, ZkCreateLibCtx);
        QBR_DLL_GET(destroyLibCtx, ZkDestroyLibCtx);
        QBR_DLL_GET(getLibCtxParam, ZkGetLibCtxParam);
        QBR_DLL_GET(setLibCtxParam, ZkSetLibCtxParam);
        QBR_DLL_GET(paramErrorCtx, ZkLibCtxParamErrorCtx);
        QBR_DLL_GET(paramRandomObj, ZkLibCtxParamRandomObj);
        QBR_DLL_GET(createErrorCtx, ZkCreateErrorCtx);
        QBR_DLL_GET(destroyErrorCtx, ZkDestroyErrorCtx);
        QBR_DLL_GET(errorCtxBasic, ZkErrorCtxImplBasic);
        QBR_DLL_GET(createKey, ZkCreateKeyObject);
        QBR_DLL_GET(destroyKey, ZkDestroyKeyObject);
        QBR_DLL_GET(setKeyParam, ZkSetKeyParam);
        QBR_DLL_GET(keyImpl, ZkKeyImplDefault);
        QBR_DLL_GET(keyParamAes, ZkKeyParamAES);
        QBR_DLL_GET(createAlgorithm, ZkCreateAlgorithmObject);
        QBR_DLL_GET(destroyAlgorithm, ZkDestroyAlgorithmObject);
        QBR_DLL_GET(aesImpl, ZkAlgorithmImplAES);
        QBR_DLL_GET(encryptInit, ZkEncryptInit);
        QBR_DLL_GET(encryptFinal, ZkEncryptFinal);
#undef QBR_DLL_GET
    }
    // The DLL pins itself (its libcrypto's exit clean-up is registered with
    // the process's C runtime), so FreeLibrary leaves it loaded.
    ~Dll() {
        if (module != nullptr)
            FreeLibrary(module);
    }
    bool complete() const {
        return module != nullptr && memoryImpl && threadImpl && manualCleanup && createLibCtx && destroyLibCtx &&
               getLibCtxParam && setLibCtxParam && paramErrorCtx && paramRandomObj && createErrorCtx &&
               destroyErrorCtx && errorCtxBasic && createKey && destroyKey && setKeyParam && keyImpl &&
               keyParamAes && createAlgorithm && destroyAlgorithm && aesImpl && encryptInit && encryptFinal;
    }
    Dll(const Dll &) = delete;
    Dll &operator=(const Dll &) = delete;
};

// Runs body on a new thread that ends by returning (so the loader sends
// DLL_THREAD_DETACH) and waits for its end: the thread object is signalled
// only after the detach notifications have run.
template <typename F> void onThread(F body) {
    struct Start {
        static DWORD WINAPI run(void *arg) {
            (*static_cast<F *>(arg))();
            return 0;
        }
    };
    HANDLE thread = CreateThread(nullptr, 0, &Start::run, &body, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

ZkMemoryCtx *makeMemory(const Dll &dll) {
    ZkMemoryImplRequest request{ZK_SEL_MEMORY_IMPL, 0, nullptr, nullptr};
    EXPECT_EQ(dll.memoryImpl(nullptr, &request, nullptr), 0);
    return request.out;
}

std::mutex g_callsLock;
std::vector<std::pair<int, void *>> g_calls;
int recordOne(ZkThreadCtx *, void *value) {
    std::lock_guard<std::mutex> hold(g_callsLock);
    g_calls.emplace_back(1, value);
    return 0;
}
int recordTwo(ZkThreadCtx *, void *value) {
    std::lock_guard<std::mutex> hold(g_callsLock);
    g_calls.emplace_back(2, value);
    return 0;
}
std::vector<std::pair<int, void *>> takeCalls() {
    std::lock_guard<std::mutex> hold(g_callsLock);
    auto calls = std::exchange(g_calls, {});
    std::sort(calls.begin(), calls.end());
    return calls;
}

// ---------------------------------------------------------------------------
// Thread ends through DLL_THREAD_DETACH.

int g_valueA = 0, g_valueB = 0;
void *const A = &g_valueA;
void *const B = &g_valueB;

struct ThreadEndCase {
    const char *name;
    // What the thread does before it ends: value set under key one and key
    // two in turn (nullptr: no set), twice when `twice`; then clears them
    // when `clear`; calls the manual clean-up itself when `manual`.
    void *one;
    void *two;
    bool twice;
    bool clear;
    bool manual;
    bool destroyKeysFirst; // the keys are destroyed while the thread still runs
    bool startedBeforeLoad; // the thread existed before the DLL was loaded
    std::vector<std::pair<int, void *>> atEnd; // destructor calls when the thread ends
};

const ThreadEndCase kThreadEndCases[] = {
    {"two keys, each destructor once with its value", A, B, false, false, false, false, false, {{1, A}, {2, B}}},
    {"one key only", A, nullptr, false, false, false, false, false, {{1, A}}},
    {"the same value set twice: one call", A, nullptr, true, false, false, false, false, {{1, A}}},
    {"value cleared before the end: no call", A, B, false, true, false, false, false, {}},
    {"no value: no call", nullptr, nullptr, false, false, false, false, false, {}},
    {"manual clean-up first: nothing more at the end", A, B, false, false, true, false, false, {}},
    {"keys destroyed while held: nothing at the end", A, B, false, false, false, true, false, {}},
    {"thread older than the DLL still gets its detach", A, B, false, false, false, false, true, {{1, A}, {2, B}}},
};

TEST(Win32Dll, ThreadEndsRunTheDestructorsOfTheirValues) {
    for (const ThreadEndCase &c : kThreadEndCases) {
        SCOPED_TRACE(c.name);
        // A thread started before the load waits for the go.
        HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::function<void()> *late = nullptr;
        struct Early {
            static DWORD WINAPI run(void *arg) {
                auto *self = static_cast<std::pair<HANDLE, std::function<void()> **> *>(arg);
                WaitForSingleObject(self->first, INFINITE);
                (**self->second)();
                return 0;
            }
        };
        std::pair<HANDLE, std::function<void()> **> earlyArg{go, &late};
        HANDLE early = c.startedBeforeLoad ? CreateThread(nullptr, 0, &Early::run, &earlyArg, 0, nullptr) : nullptr;

        // A fresh instance for the thread older than it (the DLL stays
        // loaded once loaded).
        Dll dll(c.startedBeforeLoad);
        ASSERT_TRUE(dll.complete());
        ZkMemoryCtx *memory = makeMemory(dll);
        ZkThreadImplRequest request{ZK_SEL_THREAD_IMPL, nullptr, memory, nullptr};
        ASSERT_EQ(dll.threadImpl(nullptr, &request, nullptr), 0);
        ZkThreadCtx *t = request.out;
        ZkThreadLocalKey *one = nullptr, *two = nullptr;
        ASSERT_EQ(t->CreateThreadLocalKey(t, nullptr, recordOne, &one), 0);
        ASSERT_EQ(t->CreateThreadLocalKey(t, nullptr, recordTwo, &two), 0);
        takeCalls();

        HANDLE set = CreateEventW(nullptr, TRUE, FALSE, nullptr), end = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::function<void()> body = [&] {
            for (int round = 0; round < (c.twice ? 2 : 1); ++round) {
                if (c.one != nullptr) {
                    EXPECT_EQ(t->SetThreadLocalData(t, nullptr, one, c.one), 0);
                }
                if (c.two != nullptr) {
                    EXPECT_EQ(t->SetThreadLocalData(t, nullptr, two, c.two), 0);
                }
            }
            if (c.clear) {
                EXPECT_EQ(t->SetThreadLocalData(t, nullptr, one, nullptr), 0);
                EXPECT_EQ(t->SetThreadLocalData(t, nullptr, two, nullptr), 0);
            }
            if (c.manual)
                dll.manualCleanup();
            SetEvent(set);
            WaitForSingleObject(end, INFINITE);
        };
        std::vector<std::pair<int, void *>> beforeEnd;
        HANDLE thread = nullptr;
        if (early != nullptr) {
            late = &body;
            SetEvent(go);
            thread = early;
        } else {
            struct Start {
                static DWORD WINAPI run(void *arg) {
                    (*static_cast<std::function<void()> *>(arg))();
                    return 0;
                }
            };
            thread = CreateThread(nullptr, 0, &Start::run, &body, 0, nullptr);
        }
        ASSERT_NE(thread, nullptr);
        WaitForSingleObject(set, INFINITE);
        if (c.manual) {
            std::vector<std::pair<int, void *>> ran;
            if (c.one != nullptr)
                ran.emplace_back(1, c.one);
            if (c.two != nullptr)
                ran.emplace_back(2, c.two);
            EXPECT_EQ(takeCalls(), ran) << "the manual clean-up runs the destructors";
        }
        if (c.destroyKeysFirst) {
            EXPECT_EQ(t->DestroyThreadLocalKey(t, nullptr, &one), 0);
            EXPECT_EQ(t->DestroyThreadLocalKey(t, nullptr, &two), 0);
            EXPECT_EQ(takeCalls(), (std::vector<std::pair<int, void *>>{{1, A}, {2, B}}))
                << "destroying a key destroys the values threads hold";
        }
        SetEvent(end);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        EXPECT_EQ(takeCalls(), c.atEnd);

        EXPECT_EQ(t->DestroyThreadLocalKey(t, nullptr, &one), 0);
        EXPECT_EQ(t->DestroyThreadLocalKey(t, nullptr, &two), 0);
        EXPECT_TRUE(takeCalls().empty()) << "this thread held nothing";
        EXPECT_EQ(t->DestroyThreadCtx(&t), 0);
        memory->DestroyMemoryCtx(&memory);
        for (HANDLE h : {go, set, end})
            CloseHandle(h);
    }
}

// 64 threads make their thread tables at the same moment in a fresh
// instance of the DLL: one toolkit lock is made, and it serialises them.
TEST(Win32Dll, SixtyFourThreadsRaceForTheToolkitLock) {
    Dll dll(true);
    ASSERT_TRUE(dll.complete());
    constexpr int kThreads = 64, kRounds = 100;
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> ready{0};
    std::vector<ZkLock *> locks(kThreads, nullptr);
    std::vector<int> statuses(kThreads, -1);
    long counter = 0; // changed only under the toolkit lock, by read-pause-write
    struct Arg {
        Dll *dll;
        HANDLE go;
        std::atomic<int> *ready;
        ZkLock **lock;
        int *status;
        long *counter;
    };
    std::vector<Arg> args;
    for (int i = 0; i < kThreads; ++i)
        args.push_back(Arg{&dll, go, &ready, &locks[i], &statuses[i], &counter});
    struct Run {
        static DWORD WINAPI run(void *p) {
            Arg &a = *static_cast<Arg *>(p);
            ZkMemoryCtx *memory = makeMemory(*a.dll);
            ++*a.ready;
            WaitForSingleObject(a.go, INFINITE);
            ZkThreadImplRequest request{ZK_SEL_THREAD_IMPL, nullptr, memory, nullptr};
            *a.status = a.dll->threadImpl(nullptr, &request, nullptr);
            ZkThreadCtx *t = request.out;
            if (*a.status == 0)
                *a.status = t->GetToolkitLock(t, a.lock);
            if (*a.status == 0) {
                for (int round = 0; round < kRounds; ++round) {
                    t->AcquireLock(t, *a.lock);
                    const long seen = *a.counter;
                    if (round % 10 == 0)
                        Sleep(0);
                    *a.counter = seen + 1;
                    t->ReleaseLock(t, *a.lock);
                }
            }
            if (t != nullptr)
                t->DestroyThreadCtx(&t);
            memory->DestroyMemoryCtx(&memory);
            return 0;
        }
    };
    std::vector<HANDLE> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.push_back(CreateThread(nullptr, 0, &Run::run, &args[i], 0, nullptr));
    while (ready.load() < kThreads)
        Sleep(1);
    SetEvent(go);
    WaitForMultipleObjects(kThreads, threads.data(), TRUE, INFINITE);
    for (HANDLE h : threads)
        CloseHandle(h);
    CloseHandle(go);
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(statuses[i], 0) << i;
        EXPECT_EQ(locks[i], locks[0]) << i;
    }
    EXPECT_NE(locks[0], nullptr);
    EXPECT_EQ(counter, long{kThreads} * kRounds);
}

// OpenSSL inside the DLL registers its exit clean-up with the process's C
// runtime, so the DLL must outlive a FreeLibrary: unloaded, the process would
// call into freed code when it ends.
TEST(Win32Dll, StaysLoadedAfterFreeLibrary) {
    std::wstring copy;
    {
        Dll dll(true);
        ASSERT_TRUE(dll.complete());
        copy = dll.copy;
        ZkMemoryCtx *memory = makeMemory(dll);
        ZkLibCtx *ctx = nullptr;
        ASSERT_EQ(dll.createLibCtx(dll.memoryImpl, nullptr, dll.threadImpl, nullptr, &ctx), 0);
        EXPECT_EQ(dll.destroyLibCtx(&ctx), 0);
        memory->DestroyMemoryCtx(&memory);
    }
    EXPECT_NE(GetModuleHandleW(copy.c_str()), nullptr);
}

// ---------------------------------------------------------------------------
// What threads leave behind.

// The process's private bytes (PrivateUsage).  Wine 8 reports none, so
// there the bytes of the busy blocks of every heap of the process stand in
// for them: the library's blocks (GlobalAlloc) and OpenSSL's (the C
// runtime's malloc) all live in process heaps.
long long privateBytes() {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&counters),
                             sizeof counters) &&
        counters.PrivateUsage != 0)
        return static_cast<long long>(counters.PrivateUsage);
    return qbr::test::win32::heapBytes();
}

// A library context of the DLL with its Windows providers and an error
// context, whose records are thread-local values.
struct DllContext {
    const Dll &dll;
    ZkLibCtx *ctx = nullptr;
    ZkErrorCtx *errors = nullptr;
    explicit DllContext(const Dll &d, ZkMemoryImpl memory) : dll(d) {
        EXPECT_EQ(dll.createLibCtx(memory, nullptr, dll.threadImpl, nullptr, &ctx), 0);
        EXPECT_EQ(dll.createErrorCtx(ctx, dll.errorCtxBasic, nullptr, &errors), 0);
        EXPECT_EQ(dll.setLibCtxParam(ctx, dll.paramErrorCtx, errors), 0);
    }
    ~DllContext() {
        EXPECT_EQ(dll.destroyErrorCtx(&errors), 0);
        EXPECT_EQ(dll.destroyLibCtx(&ctx), 0);
    }
};

// One thread's work: an AES-128 block (FIPS 197 appendix C.1) and a
// failure recorded in the thread's error records.  Answers true when the
// ciphertext is the standard's.
bool aesAndAFailure(const Dll &dll, ZkLibCtx *ctx) {
    static const unsigned char key[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                          0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
    static const unsigned char plain[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                            0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    static const unsigned char expected[16] = {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30,
                                               0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a};
    ZkKeyObject *k = nullptr;
    ZkAlgorithmObject *aes = nullptr;
    ZkItem item;
    item.data = const_cast<unsigned char *>(key);
    item.len = sizeof key;
    ZkBlockCipherInfo info{};
    unsigned char out[32] = {};
    ZkU32 outLength = 0;
    bool ok = dll.createKey(ctx, dll.keyImpl, nullptr, &k) == 0 && dll.setKeyParam(k, dll.keyParamAes, &item) == 0 &&
              dll.createAlgorithm(ctx, dll.aesImpl, &info, &aes) == 0 && dll.encryptInit(aes, k) == 0 &&
              dll.encryptFinal(aes, nullptr, plain, sizeof plain, out, sizeof out, &outLength) == 0 &&
              outLength == 16 && std::memcmp(out, expected, 16) == 0;
    dll.destroyAlgorithm(&aes);
    dll.destroyKey(&k);
    void *none = nullptr;
    ok = ok && dll.getLibCtxParam(ctx, dll.paramRandomObj, &none) == ZK_ERROR_GET_INFO_UNAVAILABLE;
    return ok;
}

// Runs `count` threads doing that work, `batch` at a time; answers how many
// got the standard's ciphertext.
int runWorkers(const Dll &dll, ZkLibCtx *ctx, int count, int batch = 16) {
    return qbr::test::win32::countInThreads(count, batch, [&] { return aesAndAFailure(dll, ctx); });
}

// Each thread that ends without its detach leaves its error records (and
// whatever OpenSSL keeps for the thread) behind: the control below measures
// about 2.5 KB a thread under Wine 8.  With the detach, 2,000 threads must
// leave the process's private bytes within kFlat of where the first 200
// (which warm up the heaps and the system's thread caches) left them:
// 128 KiB, under 66 bytes a thread on average, far below one thread's
// leftovers, and above the jitter of the heaps' own bookkeeping.
constexpr long long kFlat = 128 * 1024;

TEST(Win32Dll, TwoThousandEndedThreadsLeavePrivateBytesFlat) {
    Dll dll(false);
    ASSERT_TRUE(dll.complete());
    DllContext context(dll, dll.memoryImpl);
    ASSERT_EQ(runWorkers(dll, context.ctx, 200), 200);
    const long long before = privateBytes();
    ASSERT_GT(before, 0);
    ASSERT_EQ(runWorkers(dll, context.ctx, 2000), 2000);
    const long long grown = privateBytes() - before;
    std::printf("private bytes after 2,000 ended threads: %+lld\n", grown);
    EXPECT_LT(grown, kFlat);
}

// The control: threads ended by TerminateThread get no DLL_THREAD_DETACH,
// so they leave their state behind, and the measurement must see it.
TEST(Win32Dll, ThreadsEndedUnheardLeaveTheirStateBehind) {
    Dll dll(false);
    ASSERT_TRUE(dll.complete());
    DllContext context(dll, dll.memoryImpl);
    ASSERT_EQ(runWorkers(dll, context.ctx, 200), 200);
    const long long before = privateBytes();
    constexpr int kThreads = 100;
    struct Arg {
        const Dll *dll;
        ZkLibCtx *ctx;
        HANDLE done;
        bool ok;
    };
    struct Run {
        static DWORD WINAPI run(void *p) {
            Arg &a = *static_cast<Arg *>(p);
            a.ok = aesAndAFailure(*a.dll, a.ctx);
            SetEvent(a.done);
            Sleep(INFINITE); // holds no lock when it is terminated
            return 0;
        }
    };
    for (int i = 0; i < kThreads; ++i) {
        Arg arg{&dll, context.ctx, CreateEventW(nullptr, TRUE, FALSE, nullptr), false};
        HANDLE thread = CreateThread(nullptr, 0, &Run::run, &arg, 0, nullptr);
        WaitForSingleObject(arg.done, INFINITE);
        TerminateThread(thread, 0);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        CloseHandle(arg.done);
        ASSERT_TRUE(arg.ok);
    }
    const long long grown = privateBytes() - before;
    std::printf("private bytes after %d terminated threads: %+lld\n", kThreads, grown);
    EXPECT_GT(grown, kFlat);
}



// ---------------------------------------------------------------------------
// The DLL's memory provider.

// A block is zero-filled, header included, before it goes back to the
// system, whatever its flags.  Read from the freed block, which stays
// committed inside the process heap; the first 32 bytes are left to the
// heap's own free-list links.
TEST(Win32Dll, FreedBlocksAreWiped) {
    Dll dll(false);
    ASSERT_TRUE(dll.complete());
    ZkMemoryCtx *t = makeMemory(dll);
    for (ZkU32 flags : {0u, 1u, 0x20u}) {
        auto *block = static_cast<unsigned char *>(t->Malloc(256, t, flags, "test", __LINE__));
        ASSERT_NE(block, nullptr);
        std::memset(block, 0xA5, 256);
        volatile unsigned char *seen = block;
        t->Free(block, t);
        int left = 0;
        for (int i = 32; i < 256; ++i)
            left += seen[i] == 0xA5 ? 1 : 0;
        EXPECT_EQ(left, 0) << "flags " << flags;
    }
    t->DestroyMemoryCtx(&t);
    // The check sees what is not wiped: a block freed by GlobalFree alone
    // keeps its bytes.
    auto *plain = static_cast<unsigned char *>(GlobalAlloc(GMEM_FIXED, 264));
    ASSERT_NE(plain, nullptr);
    std::memset(plain, 0xA5, 264);
    volatile unsigned char *seen = plain;
    GlobalFree(plain);
    int left = 0;
    for (int i = 32; i < 256; ++i)
        left += seen[i] == 0xA5 ? 1 : 0;
    EXPECT_GT(left, 0);
}

// Counts the live blocks of the DLL's memory tables made through it.
std::atomic<long> g_live{0};
decltype(ZkMemoryCtx::Malloc) g_malloc = nullptr;
decltype(ZkMemoryCtx::Realloc) g_realloc = nullptr;
decltype(ZkMemoryCtx::Free) g_free = nullptr;
ZkMemoryImpl g_innerImpl = nullptr;
void *countingMalloc(ZkU32 size, ZkMemoryCtx *table, ZkU32 flags, const char *function, ZkU32 line) {
    void *block = g_malloc(size, table, flags, function, line);
    if (block != nullptr)
        ++g_live;
    return block;
}
void *countingRealloc(void *block, ZkU32 size, ZkMemoryCtx *table, const char *function, ZkU32 line) {
    void *moved = g_realloc(block, size, table, function, line);
    if (block == nullptr && moved != nullptr)
        ++g_live;
    return moved;
}
void countingFree(void *block, ZkMemoryCtx *table) {
    if (block != nullptr)
        --g_live;
    g_free(block, table);
}
int countingImpl(void *unused, ZkMemoryImplRequest *request, void *unused2) {
    const int status = g_innerImpl(unused, request, unused2);
    if (status == 0) {
        g_malloc = request->out->Malloc;
        g_realloc = request->out->Realloc;
        g_free = request->out->Free;
        request->out->Malloc = countingMalloc;
        request->out->Realloc = countingRealloc;
        request->out->Free = countingFree;
    }
    return status;
}

// A context whose threads encrypted and recorded failures, then ended,
// leaves no block of its memory table once destroyed.
TEST(Win32Dll, NothingLeftAfterAContextsLife) {
    Dll dll(false);
    ASSERT_TRUE(dll.complete());
    g_innerImpl = dll.memoryImpl;
    g_live = 0;
    {
        DllContext context(dll, countingImpl);
        ASSERT_EQ(runWorkers(dll, context.ctx, 32, 8), 32);
        EXPECT_GT(g_live.load(), 0);
        // This thread too, ending nothing: its records go with the context.
        EXPECT_TRUE(aesAndAFailure(dll, context.ctx));
    }
    EXPECT_EQ(g_live.load(), 0);
}

} // namespace
} // namespace dll_threads_win32_test
