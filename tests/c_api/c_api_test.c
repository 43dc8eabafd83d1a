/*
 * c_api_test.c - the toolkit core through its C API only, compiled as C and
 * linked against the shared library: the headers are valid C, the calls are
 * exported, and a whole life cycle works.
 */
#include <stdio.h>
#include <string.h>

#include "quiblumo/quiblumo.h"

/* The thread provider of the platform's library: quiblumojava.dll has the
 * Win32 one in place of the POSIX one. */
#ifdef _WIN32
#include "quiblumo/zk_win32.h"
#define TEST_THREAD_IMPL ZkThreadImplWin32Multi
#else
#define TEST_THREAD_IMPL ZkThreadImplPThread
#endif

static int failures = 0;

#define CHECK(cond)                                                              \
    do {                                                                         \
        if (!(cond)) {                                                           \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                          \
        }                                                                        \
    } while (0)

static void test_life_cycle(void)
{
    ZkLibCtx *ctx = NULL, *owner = NULL;
    ZkErrorCtx *errors = NULL, *extra = NULL;
    ZkErrorStack *record = NULL;
    void *loaded = NULL, *block = NULL;
    ZkU32 count = 99;
    int cmp = 7, number = 0;
    const char *text = NULL;

    CHECK(ZkCreateLibCtx(ZkMemoryImplDefault, NULL, TEST_THREAD_IMPL, NULL, &ctx) == 0);
    CHECK(ctx != NULL);
    CHECK(ZkCreateLibCtx(ZkMemoryImplDefault, NULL, TEST_THREAD_IMPL, NULL, &ctx) == ZK_ERROR_NON_NULL_ARG);
    CHECK(ZkCreateErrorCtx(ctx, ZkErrorCtxImplBasic, NULL, &errors) == 0);
    CHECK(ZkSetLibCtxParam(ctx, ZkLibCtxParamErrorCtx, errors) == 0);
    CHECK(ZkGetLibCtxParam(ctx, ZkLibCtxParamErrorCtx, &loaded) == 0 && loaded == errors);
    CHECK(ZkGetLibCtxFromObject(errors, &owner) == 0 && owner == ctx);

    /* A failure is recorded with its name, innermost function first. */
    CHECK(ZkGetLibCtxParam(ctx, ZkLibCtxParamRandomObj, &loaded) == ZK_ERROR_GET_INFO_UNAVAILABLE);
    CHECK(loaded == NULL);
    CHECK(ZkGetErrorCtxCount(errors, &count) == 0 && count == 1);
    CHECK(ZkGetErrorStack(errors, 0, &record) == 0);
    /* The origin, the parameter that passed it on, then the entry point. */
    CHECK(record != NULL && record->entryCount == 3);
    if (record != NULL && record->entryCount == 3) {
        CHECK(record->entries[0].status == ZK_ERROR_GET_INFO_UNAVAILABLE);
        CHECK((record->entries[0].flags & ZK_ERROR_FLAG_NEW) != 0);
        CHECK((record->entries[1].flags & ZK_ERROR_FLAG_NEW) == 0);
        CHECK(strcmp(record->entries[0].message, "ZK_ERROR_GET_INFO_UNAVAILABLE") == 0);
        CHECK(strcmp(record->entries[1].functionName, "ZkLibCtxParamRandomObj") == 0);
        CHECK(strcmp(record->entries[2].functionName, "ZkGetLibCtxParam") == 0);
    }
    CHECK(ZkClearErrorCtx(errors) == 0);
    CHECK(ZkGetErrorCtxCount(errors, &count) == 0 && count == 0);

    /* Memory through the context. */
    CHECK(ZkMalloc(ctx, 16, 0, &block) == 0 && block != NULL);
    CHECK(ZkMemset(ctx, block, 0x5A, 16) == 0);
    CHECK(ZkRealloc(ctx, 4096, 0, &block) == 0 && ((unsigned char *)block)[15] == 0x5A);
    CHECK(ZkMemcmp(ctx, block, "\x5A\x5A", 2, &cmp) == 0 && cmp == 0);
    ZkFree(ctx, &block);
    CHECK(block == NULL);

    CHECK(ZkGetVersionNumber(ctx, ZkLibraryVersionCrypto, &number, &text) == 0);
    CHECK(number == 502524 && text != NULL && strcmp(text, "quibcrypto version 5.2.4") == 0);
    CHECK(ZkGetFipsError() == 0);

    /* Two-stage teardown: the error context outlives the application's
     * reference to the context, which lives on until it goes. */
    CHECK(ZkAcquireObjectReference(errors) == 0);
    extra = errors;
    CHECK(ZkDestroyLibCtx(&ctx) == 0 && ctx == NULL);
    CHECK(ZkDestroyErrorCtx(&errors) == 0 && errors == NULL);
    CHECK(ZkGetLibCtxFromObject(extra, &owner) == 0 && owner != NULL);
    CHECK(ZkReleaseObjectReference((ZkObject **)&extra) == 0 && extra == NULL);
    CHECK(ZkDestroyErrorCtx(&errors) == 0);
    CHECK(ZkDestroyLibCtx(&ctx) == 0);
}

static void test_null_arguments(void)
{
    ZkObject *none = NULL;
    CHECK(ZkAcquireObjectReference(NULL) == ZK_ERROR_NULL_ARG);
    CHECK(ZkReleaseObjectReference(NULL) == 0);
    CHECK(ZkReleaseObjectReference(&none) == 0);
    CHECK(ZkDestroyLibCtx(NULL) == 0);
    CHECK(ZkUnloadAllSupportObjects(NULL) == ZK_ERROR_NULL_ARG);
    CHECK(ZkCreateLibCtx(NULL, NULL, TEST_THREAD_IMPL, NULL, NULL) == ZK_ERROR_NULL_ARG);
    CHECK(strcmp(ZkGetErrorAsString(NULL, 0), "No Error") == 0);
}

/* An algorithm identifier written by one coder, named by the coder list and
 * turned back into a working digest object, all through the C API. */
static void test_der_coders(void)
{
    static const unsigned char sha1Id[] = {0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00};
    static const unsigned char abcDigest[] = {0xA9, 0x99, 0x3E, 0x36, 0x47, 0x06, 0x81, 0x6A, 0xBA, 0x3E,
                                              0x25, 0x71, 0x78, 0x50, 0xC2, 0x6C, 0x9C, 0xD0, 0xD8, 0x9D};
    static const unsigned char bits[] = {0x00, 0x00, 0x01, 0xFF};
    ZkDerCoder coders[2];
    ZkLibCtx *ctx = NULL;
    ZkAlgorithmObject *digest = NULL;
    ZkBerInfo ber;
    ZkItem item;
    unsigned char out[32];
    ZkU32 outLen = 0, typeCode = 0;

    coders[0] = ZkDerCoderMD5;
    coders[1] = ZkDerCoderSHA1;
    CHECK(ZkCreateLibCtx(ZkMemoryImplDefault, NULL, TEST_THREAD_IMPL, NULL, &ctx) == 0);
    CHECK(ZkDerEncodeAlgId(ctx, ZkDerCoderSHA1, NULL, NULL, 0, &outLen) == ZK_ERROR_BUFFER_TOO_SMALL);
    CHECK(outLen == sizeof sha1Id);
    CHECK(ZkDerEncodeAlgId(ctx, ZkDerCoderSHA1, NULL, out, outLen, &outLen) == 0);
    CHECK(outLen == sizeof sha1Id && memcmp(out, sha1Id, sizeof sha1Id) == 0);
    CHECK(ZkGetAlgorithmFromBer(ctx, out, outLen, coders, 2, &typeCode) == 0 && typeCode == ZK_DER_TYPE_SHA1);

    ber.coders = coders;
    ber.count = 2;
    ber.ber = out;
    ber.berLen = outLen;
    CHECK(ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplAlgId, &ber, &digest) == 0 && digest != NULL);
    if (digest != NULL) {
        CHECK(ZkDigestInit(digest) == 0);
        CHECK(ZkDigestUpdate(digest, (const unsigned char *)"abc", 3) == 0);
        CHECK(ZkDigestFinal(digest, NULL, 0, out, sizeof out, &outLen) == 0);
        CHECK(outLen == sizeof abcDigest && memcmp(out, abcDigest, sizeof abcDigest) == 0);
    }
    CHECK(ZkDestroyAlgorithmObject(&digest) == 0 && digest == NULL);

    item.data = (unsigned char *)bits;
    item.len = sizeof bits;
    CHECK(CorxDetermineBitLength(&item) == 9);
    CHECK(CorxDetermineBitLength(NULL) == 0);
    CHECK(ZkDestroyLibCtx(&ctx) == 0);
}

/* Protect and access through the shared library: the letters-and-numbers
 * format under FF1 with an AES-128 key.  The expected value comes from the
 * independent pipeline model (tests/tools/fpe_pipeline_model.py: SHA-256 of
 * the tweak, FF1 over the 16 digits, separators in place). */
static void test_fpe_round_trip(void)
{
    static const unsigned char keyBytes[16] = {0x2B, 0x7E, 0x15, 0x16, 0x28, 0xAE, 0xD2, 0xA6,
                                               0xAB, 0xF7, 0x15, 0x88, 0x09, 0xCF, 0x4F, 0x3C};
    static const unsigned char tweak[] = "customer-table:card";
    static const char clear[] = "4111-1111-1111-1111";
    static const char expected[] = "2488-6453-4983-6225";
    unsigned char out[64], back[64], small[8];
    ZkU32 outLength = 0, backLength = 0, needed = 0;
    ZkItem keyItem;
    ZkLibCtx *ctx = NULL;
    ZkKeyObject *key = NULL;
    ZkFPEObject *protector = NULL, *accessor = NULL;

    keyItem.data = (unsigned char *)keyBytes;
    keyItem.len = sizeof keyBytes;
    CHECK(ZkCreateLibCtx(ZkMemoryImplDefault, NULL, TEST_THREAD_IMPL, NULL, &ctx) == 0);
    CHECK(ZkCreateKeyObject(ctx, ZkKeyImplDefault, NULL, &key) == 0);
    CHECK(ZkSetKeyParam(key, ZkKeyParamAES, &keyItem) == 0);
    CHECK(ZkCreateFPEObject(ctx, ZkFPEImplLettersNumbers, NULL, &protector) == 0);
    CHECK(ZkCreateFPEObject(ctx, ZkFPEImplLettersNumbers, NULL, &accessor) == 0);
    CHECK(ZkFPEncryptInitKey(protector, ZK_FPE_ALG_FFX, key, 0, NULL, NULL, NULL, 0) == 0);
    CHECK(ZkFPDecryptInitKey(accessor, ZK_FPE_ALG_FFX, key, 0, NULL, NULL, NULL, 0) == 0);

    CHECK(ZkFPEncrypt(protector, NULL, tweak, sizeof tweak - 1, (const unsigned char *)clear, sizeof clear - 1,
                      out, sizeof out, &outLength) == 0);
    CHECK(outLength == sizeof expected - 1 && memcmp(out, expected, outLength) == 0);
    CHECK(ZkFPDecrypt(accessor, NULL, tweak, sizeof tweak - 1, out, outLength, back, sizeof back,
                      &backLength) == 0);
    CHECK(backLength == sizeof clear - 1 && memcmp(back, clear, backLength) == 0);

    /* Too small an output: the needed length, nothing written. */
    memset(small, 0x5A, sizeof small);
    CHECK(ZkFPEncrypt(protector, NULL, tweak, sizeof tweak - 1, (const unsigned char *)clear, sizeof clear - 1,
                      small, sizeof small, &needed) == ZK_ERROR_BUFFER_TOO_SMALL);
    CHECK(needed == sizeof clear - 1);
    CHECK(small[0] == 0x5A && small[sizeof small - 1] == 0x5A);

    CHECK(ZkDestroyFPEObject(&accessor) == 0 && accessor == NULL);
    CHECK(ZkDestroyFPEObject(&protector) == 0 && protector == NULL);
    CHECK(ZkDestroyFPEObject(NULL) == 0);
    CHECK(ZkDestroyKeyObject(&key) == 0);
    CHECK(ZkDestroyLibCtx(&ctx) == 0);
}

int main(void)
{
    test_life_cycle();
    test_null_arguments();
    test_der_coders();
    test_fpe_round_trip();
    if (failures != 0) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    printf("c_api_test: all checks passed\n");
    return 0;
}
