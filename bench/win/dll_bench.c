/*
 * dll_bench.c - the Windows DLL next to the Linux library, built from this
 * one file for both (scripts/win/bench-win.sh builds and runs it):
 *   - FF1 card protect: one ZkFPEncrypt of a 16-digit card number with
 *     separators under the letters-and-numbers format and an AES-128 key
 *     (the path of a protect call, with no system call in it);
 *   - on Windows, a 64-byte allocation and free through the DLL's memory
 *     provider (ZkMemoryImplWin32: header, wipe on free) next to
 *     HeapAlloc/HeapFree of the process heap.
 * Each figure is the median of 7 runs, in nanoseconds per operation; the
 * lines are "name value" for the script to table.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quiblumo/quiblumo.h"

#ifdef _WIN32
#include <windows.h>
#include "quiblumo/zk_win32.h"
#define BENCH_THREAD_IMPL ZkThreadImplWin32Multi
#define BENCH_MEMORY_IMPL ZkMemoryImplWin32
static double nowNs(void)
{
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return (double)count.QuadPart * 1e9 / (double)frequency.QuadPart;
}
#else
#include <time.h>
#define BENCH_THREAD_IMPL ZkThreadImplPThread
#define BENCH_MEMORY_IMPL ZkMemoryImplDefault
static double nowNs(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}
#endif

#define RUNS 7

static int compareDoubles(const void *a, const void *b)
{
    const double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

static double median(double *values)
{
    qsort(values, RUNS, sizeof values[0], compareDoubles);
    return values[RUNS / 2];
}

static volatile unsigned char sink;

static int benchFf1(long iterations)
{
    static const unsigned char keyBytes[16] = {0x2B, 0x7E, 0x15, 0x16, 0x28, 0xAE, 0xD2, 0xA6,
                                               0xAB, 0xF7, 0x15, 0x88, 0x09, 0xCF, 0x4F, 0x3C};
    static const unsigned char tweak[] = "customer-table:card";
    static const char clear[] = "4111-1111-1111-1111";
    unsigned char out[64];
    ZkU32 outLength = 0;
    ZkItem keyItem;
    ZkLibCtx *ctx = NULL;
    ZkKeyObject *key = NULL;
    ZkFPEObject *protector = NULL;
    double runs[RUNS];
    int run, status = 0;
    long i;

    keyItem.data = (unsigned char *)keyBytes;
    keyItem.len = sizeof keyBytes;
    if (ZkCreateLibCtx(BENCH_MEMORY_IMPL, NULL, BENCH_THREAD_IMPL, NULL, &ctx) != 0 ||
        ZkCreateKeyObject(ctx, ZkKeyImplDefault, NULL, &key) != 0 || ZkSetKeyParam(key, ZkKeyParamAES, &keyItem) != 0 ||
        ZkCreateFPEObject(ctx, ZkFPEImplLettersNumbers, NULL, &protector) != 0 ||
        ZkFPEncryptInitKey(protector, ZK_FPE_ALG_FFX, key, 0, NULL, NULL, NULL, 0) != 0) {
        fprintf(stderr, "dll_bench: FF1 set-up failed\n");
        status = 1;
    }
    for (run = 0; run < RUNS && status == 0; ++run) {
        const double start = nowNs();
        for (i = 0; i < iterations && status == 0; ++i) {
            status = ZkFPEncrypt(protector, NULL, tweak, sizeof tweak - 1, (const unsigned char *)clear,
                                 sizeof clear - 1, out, sizeof out, &outLength);
            sink ^= out[0];
        }
        runs[run] = (nowNs() - start) / (double)iterations;
    }
    if (status == 0)
        printf("ff1_card_protect_ns %.1f\n", median(runs));
    ZkDestroyFPEObject(&protector);
    ZkDestroyKeyObject(&key);
    ZkDestroyLibCtx(&ctx);
    return status;
}

#ifdef _WIN32
static int benchAlloc(long iterations)
{
    ZkMemoryImplRequest request;
    ZkMemoryCtx *t;
    HANDLE heap = GetProcessHeap();
    double ours[RUNS], system[RUNS];
    int run;
    long i;

    memset(&request, 0, sizeof request);
    request.selector = ZK_SEL_MEMORY_IMPL;
    if (ZkMemoryImplWin32(NULL, &request, NULL) != 0 || request.out == NULL) {
        fprintf(stderr, "dll_bench: no memory table\n");
        return 1;
    }
    t = request.out;
    for (run = 0; run < RUNS; ++run) {
        double start = nowNs();
        for (i = 0; i < iterations; ++i) {
            unsigned char *block = (unsigned char *)t->Malloc(64, t, 0, "bench", __LINE__);
            block[0] = (unsigned char)i;
            t->Free(block, t);
        }
        ours[run] = (nowNs() - start) / (double)iterations;
        start = nowNs();
        for (i = 0; i < iterations; ++i) {
            unsigned char *block = (unsigned char *)HeapAlloc(heap, 0, 64);
            block[0] = (unsigned char)i;
            HeapFree(heap, 0, block);
        }
        system[run] = (nowNs() - start) / (double)iterations;
    }
    printf("alloc64_free_provider_ns %.1f\n", median(ours));
    printf("alloc64_free_heapalloc_ns %.1f\n", median(system));
    t->DestroyMemoryCtx(&t);
    return 0;
}
#endif

int main(int argc, char **argv)
{
    const long iterations = argc > 1 ? atol(argv[1]) : 20000;
    int status = benchFf1(iterations);
#ifdef _WIN32
    status |= benchAlloc(iterations * 10);
#endif
    return status;
}
