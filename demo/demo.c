/*
 * demo.c - the main job of the library through its public toolkit API:
 * protect values with format-preserving encryption and access them again.
 *
 *   qbr-demo KEY-HEX [VALUE ...]
 *
 * KEY-HEX is an AES key of 16, 24 or 32 bytes in hexadecimal.  Each VALUE
 * (by default a card-like number and an alphanumeric value) is protected
 * with the letters-and-numbers format under FF1 (NIST SP 800-38G) with a
 * tweak, then accessed with a second object initialised for decryption.
 * The protected value keeps the length, the separators and the character
 * class of every position.
 */
#include <stdio.h>
#include <string.h>

#include "quiblumo/quiblumo.h"

static int report(const char *what, int status)
{
    if (status != 0)
        fprintf(stderr, "%s failed: %d (%s)\n", what, status, ZkGetErrorAsString(NULL, (ZkU32)status));
    return status;
}

static int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/* Reads the key text into key[32]; its byte count, or 0 when the text is not
 * 32, 48 or 64 hexadecimal digits. */
static size_t parseKey(const char *text, unsigned char key[32])
{
    size_t length = strlen(text), i;
    if (length != 32 && length != 48 && length != 64)
        return 0;
    for (i = 0; i < length / 2; ++i) {
        int high = hexValue(text[2 * i]), low = hexValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return 0;
        key[i] = (unsigned char)(high * 16 + low);
    }
    return length / 2;
}

/* Protects one value and accesses it again; 0 when the round trip holds. */
static int protectAndAccess(ZkFPEObject *protector, ZkFPEObject *accessor, const char *value)
{
    static const unsigned char tweak[] = "customer-table:card";
    unsigned char protectedText[256], accessed[256];
    ZkU32 protectedLength = 0, accessedLength = 0;
    ZkU32 length = (ZkU32)strlen(value);
    int status;

    status = ZkFPEncrypt(protector, NULL, tweak, sizeof tweak - 1, (const unsigned char *)value, length,
                         protectedText, sizeof protectedText, &protectedLength);
    if (report("ZkFPEncrypt", status) != 0)
        return status;
    status = ZkFPDecrypt(accessor, NULL, tweak, sizeof tweak - 1, protectedText, protectedLength, accessed,
                         sizeof accessed, &accessedLength);
    if (report("ZkFPDecrypt", status) != 0)
        return status;
    printf("  value     %s\n  protected %.*s\n  accessed  %.*s\n\n", value, (int)protectedLength,
           (const char *)protectedText, (int)accessedLength, (const char *)accessed);
    if (accessedLength != length || memcmp(accessed, value, length) != 0) {
        fprintf(stderr, "round trip mismatch for %s\n", value);
        return 1;
    }
    return 0;
}

int main(int argc, char **argv)
{
    static const char *defaults[] = {"4111-1111-1111-1111", "Order AB12-cd34/x9"};
    unsigned char keyBytes[32];
    ZkItem keyItem;
    ZkLibCtx *ctx = NULL;
    ZkErrorCtx *errors = NULL;
    ZkKeyObject *key = NULL;
    ZkFPEObject *protector = NULL, *accessor = NULL;
    const char **values = defaults;
    int valueCount = 2, i, failed = 0;

    if (argc < 2 || (keyItem.len = (ZkU32)parseKey(argv[1], keyBytes)) == 0) {
        fprintf(stderr, "usage: %s KEY-HEX [VALUE ...]\n  KEY-HEX: an AES key of 16, 24 or 32 bytes\n", argv[0]);
        return 2;
    }
    keyItem.data = keyBytes;
    if (argc > 2) {
        values = (const char **)(argv + 2);
        valueCount = argc - 2;
    }

    if (report("ZkCreateLibCtx", ZkCreateLibCtx(ZkMemoryImplDefault, NULL, ZkThreadImplPThread, NULL, &ctx)) != 0)
        return 1;
    failed |= report("ZkCreateErrorCtx", ZkCreateErrorCtx(ctx, ZkErrorCtxImplBasic, NULL, &errors));
    failed |= report("ZkSetLibCtxParam", ZkSetLibCtxParam(ctx, ZkLibCtxParamErrorCtx, errors));

    /* One AES key; the objects derive everything else from it. */
    failed |= report("ZkCreateKeyObject", ZkCreateKeyObject(ctx, ZkKeyImplDefault, NULL, &key));
    if (!failed)
        failed |= report("ZkSetKeyParam", ZkSetKeyParam(key, ZkKeyParamAES, &keyItem));

    /* The letters-and-numbers format: digits stay digits, letters keep their
     * case, everything else stays in place. */
    if (!failed)
        failed |= report("ZkCreateFPEObject", ZkCreateFPEObject(ctx, ZkFPEImplLettersNumbers, NULL, &protector));
    if (!failed)
        failed |= report("ZkCreateFPEObject", ZkCreateFPEObject(ctx, ZkFPEImplLettersNumbers, NULL, &accessor));
    if (!failed)
        failed |= report("ZkFPEncryptInitKey",
                         ZkFPEncryptInitKey(protector, ZK_FPE_ALG_FFX, key, 0, NULL, NULL, NULL, 0));
    if (!failed)
        failed |= report("ZkFPDecryptInitKey",
                         ZkFPDecryptInitKey(accessor, ZK_FPE_ALG_FFX, key, 0, NULL, NULL, NULL, 0));

    if (!failed) {
        printf("FF1 format-preserving encryption, letters-and-numbers format:\n\n");
        for (i = 0; i < valueCount; ++i)
            failed |= protectAndAccess(protector, accessor, values[i]);
    }

    ZkDestroyFPEObject(&accessor);
    ZkDestroyFPEObject(&protector);
    ZkDestroyKeyObject(&key);
    ZkDestroyErrorCtx(&errors);
    ZkDestroyLibCtx(&ctx);
    memset(keyBytes, 0, sizeof keyBytes);
    return failed ? 1 : 0;
}
