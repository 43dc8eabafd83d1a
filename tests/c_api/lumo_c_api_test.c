/* lumo_c_api_test.c - the Lumo and embedded APIs as a C program sees them:
 * the umbrella header brings every public qj_/qx_ header and they compile
 * as C; a card number protected through an embedded FPE object comes back
 * through an access object and equals what the one-call form gives, over
 * the local test transport; a failing call on an FPE or AES object leaves
 * its error text readable through the object as through its context.
 *
 * Arguments: the local test transport's information directory and a
 * client-policy file. */
#include <stdio.h>
#include <string.h>

/* The umbrella header alone must declare the Lumo and embedded APIs. */
#include "quiblumo/quiblumo.h"

static int failures = 0;

#define CHECK(cond)                                                              \
    do {                                                                         \
        if (!(cond)) {                                                           \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                          \
        }                                                                        \
    } while (0)

static const char kIdentity[] = "alice::localtest.qro#1";
static const char kSecret[] = "c-api-secret";
static const char kCard[] = "4111111111111111";

static int make_object(QjLibCtx *ctx, int protect, QxFPEObject **fpe) {
    QjFPEParams_v1 p = QjFPEParamsDefaults_v1;
    p.protect = protect ? 1u : 0u;
    p.access = protect ? 0u : 1u;
    p.format = "pre4FormatType=cc@";
    p.identity = kIdentity;
    p.sharedSecret = kSecret;
    return QjCreateFPE(ctx, &p, fpe);
}

static void test_round_trip(QjLibCtx *ctx) {
    QxFPEObject *protector = NULL;
    QxFPEObject *accessor = NULL;
    CHECK(make_object(ctx, 1, &protector) == 0);
    CHECK(make_object(ctx, 0, &accessor) == 0);
    if (protector == NULL || accessor == NULL) {
        fprintf(stderr, "%s\n", QjGetErrorDetails(ctx));
        QjDestroyFPE(&protector);
        QjDestroyFPE(&accessor);
        return;
    }

    unsigned char cipher[32];
    QjProtectParams_v1 pp = QjProtectParamsDefaults_v1;
    pp.plaintext = (const unsigned char *)kCard;
    pp.plaintextLen = (ZkU32)strlen(kCard);
    pp.ciphertext = cipher;
    pp.ciphertextBufferSize = 15; /* one short: needed length, nothing else */
    CHECK(QjProtect(protector, &pp) == QJ_ERROR_INSUFFICIENT_BUFFER_SIZE);
    CHECK(pp.ciphertextLen == 16);
    pp.ciphertextBufferSize = sizeof cipher;
    CHECK(QjProtect(protector, &pp) == 0);
    CHECK(pp.ciphertextLen == 16);
    CHECK(memcmp(cipher, kCard, 16) != 0);

    unsigned char plain[32];
    QjAccessParams_v1 ap = QjAccessParamsDefaults_v1;
    ap.ciphertext = cipher;
    ap.ciphertextLen = pp.ciphertextLen;
    ap.plaintext = plain;
    ap.plaintextBufferSize = sizeof plain;
    CHECK(QjAccess(accessor, &ap) == 0);
    CHECK(ap.plaintextLen == 16 && memcmp(plain, kCard, 16) == 0);

    /* The one-call form under the same key gives the same value. */
    char once[32];
    ZkU32 onceLen = 0;
    CHECK(QxFPEProtect(ctx, kIdentity, "cc", NULL, "SharedSecret", kSecret, kCard, once, sizeof once, &onceLen) == 0);
    CHECK(onceLen == 16 && memcmp(once, cipher, 16) == 0);

    /* A card object is no eFPE object: it has no key numbers. */
    ZkU32 numbers[4];
    QjGetKeyNumbersParams_v1 kp = QjGetKeyNumbersParamsDefaults_v1;
    kp.keyNumbers = numbers;
    kp.keyNumbersBufferSize = 4;
    CHECK(QjGetKeyNumbers(protector, &kp) != 0);

    CHECK(QjDestroyFPE(&protector) == 0 && protector == NULL);
    CHECK(QjDestroyFPE(&accessor) == 0 && accessor == NULL);
    CHECK(QjDestroyFPE(&accessor) == 0); /* NULL is accepted */
}

static const char kNoDetails[] =
    "(No error details to report. Always call QjGetErrorDetails immediately after any failure.)";

/* The text read through an object is its context's; the copy is the
 * caller's (the context replaces its own at the next call). */
static void check_object_text(void *object, QjLibCtx *ctx, const char *expected_part) {
    char through_object[4096];
    const char *text = QjGetErrorDetails(object);
    CHECK(text != NULL && strlen(text) < sizeof through_object);
    if (text == NULL || strlen(text) >= sizeof through_object)
        return;
    strcpy(through_object, text);
    CHECK(strcmp(through_object, QjGetErrorDetails(ctx)) == 0);
    if (strstr(through_object, expected_part) == NULL) {
        fprintf(stderr, "expected \"%s\" in:\n%s\n", expected_part, through_object);
        ++failures;
    }
}

static void test_object_error_texts(QjLibCtx *ctx) {
    QxFPEObject *protector = NULL;
    CHECK(make_object(ctx, 1, &protector) == 0);
    if (protector != NULL) {
        /* Two digits are too short for a card number; the object tells why. */
        unsigned char cipher[32];
        QjProtectParams_v1 pp = QjProtectParamsDefaults_v1;
        pp.plaintext = (const unsigned char *)"41";
        pp.plaintextLen = 2;
        pp.ciphertext = cipher;
        pp.ciphertextBufferSize = sizeof cipher;
        const int status = QjProtect(protector, &pp);
        CHECK(status != 0);
        char status_line[64];
        snprintf(status_line, sizeof status_line, "\nStatus: %d %s\n", status, qj_GetLumoAPIErrorCodeString(status));
        check_object_text(protector, ctx, status_line);
        check_object_text(protector, ctx, "C API error stack from Lumo API 4.2.1:\n");
        /* A success clears the thread's records: the object says so. */
        pp.plaintext = (const unsigned char *)kCard;
        pp.plaintextLen = (ZkU32)strlen(kCard);
        CHECK(QjProtect(protector, &pp) == 0);
        CHECK(strcmp(QjGetErrorDetails(protector), kNoDetails) == 0);
        QjDestroyFPE(&protector);
    }

    QxAESObject *aes = NULL;
    CHECK(QxBuildAESObject(ctx, kIdentity, "SharedSecret", kSecret, QX_IBSE_AES_EMES, NULL, QX_AES_MODE_PROTECT,
                           &aes) == 0);
    if (aes != NULL) {
        /* A protecting object asked to give access back refuses. */
        unsigned char message[16] = {0};
        unsigned char plain[16];
        QjAccessParams_v1 ap = QjAccessParamsDefaults_v1;
        ap.ciphertext = message;
        ap.ciphertextLen = sizeof message;
        ap.plaintext = plain;
        ap.plaintextBufferSize = sizeof plain;
        CHECK(QjAccess(aes, &ap) == QJ_ERROR_INVALID_AES_MODE);
        check_object_text(aes, ctx, "\nStatus: 1705 QJ_ERROR_INVALID_AES_MODE\n");
        CHECK(QxDestroyAESObject(&aes) == 0 && aes == NULL);
    } else {
        fprintf(stderr, "%s\n", QjGetErrorDetails(ctx));
    }
    CHECK(strcmp(QjGetErrorDetails(NULL), "(NULL object passed; no error details available.)") == 0);
}

static void test_refusals(void) {
    QjLibCtx *ctx = NULL;
    QjLibCtxParams_v1 bad = QjLibCtxParamsDefaults_v1;
    bad.magic ^= 1u;
    /* A structure not copied from its defaults object is refused; the
     * caller still gets a context that carries the reason. */
    CHECK(QjCreateLibCtx(&bad, &ctx) != 0);
    if (ctx != NULL) {
        CHECK(QjGetErrorDetails(ctx) != NULL);
        QjDestroyLibCtx(&ctx);
    }
    CHECK(ctx == NULL);
    QjDestroyLibCtx(NULL); /* accepted */
    CHECK(QjGetVersionNumber() == 4020100);
    CHECK(strcmp(QjGetVersion(), "Lumo API 4.2.1") == 0);
    CHECK(QjDiag_aesRefreshCount == 0);
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s KSINFO-DIR POLICY-FILE\n", argv[0]);
        return 2;
    }
    QxInternalSetLocalTestParams(argv[1], NULL);
    QjLibCtx *ctx = NULL;
    const int status = QxCreateLibCtx(LIB_CTX_LOCAL_TEST_TRANSPORT | LIB_CTX_NO_STORAGE | LIB_CTX_FILE_POLICY |
                                          LIB_CTX_KEEP_ON_ERROR,
                                      CHARACTER_SET_ASCII, argv[2], NULL, NULL, NULL, &ctx);
    CHECK(status == 0);
    if (status == 0) {
        test_round_trip(ctx);
        test_object_error_texts(ctx);
    }
    else if (ctx != NULL)
        fprintf(stderr, "%s\n", QjGetErrorDetails(ctx));
    QxDestroyLibCtx(&ctx);
    test_refusals();
    if (failures != 0) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    puts("lumo C API: all checks passed");
    return 0;
}
