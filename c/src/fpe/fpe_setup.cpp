// fpe_setup.cpp - the front part of every Lumo FPE binding: options split
// at the colon, the format number, the toolkit object and the option values
// kept beside it; the key-number table of an eFPE format and its numbers.
#include <cstring>

#include "c/src/fpe/fpe_internal.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "quiblumo/qj_errors.h"
#include "quiblumo/qj_utils.h"
#include "quiblumo/zk_der_coders.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_policy.h"
#include "quiblumo/qj_error_codes.h"

namespace qx::fpe {

namespace {

// Frees the parts of a split and the array.
void freeParts(QjLibCtx *libCtx, char **parts, ZkU32 count) {
    // The parts pointer is tested in the loop condition, so a null array ends the loop at once
    // even when count is not zero.
    for (ZkU32 i = 0; parts != nullptr && i < count; ++i)
        qj_Free(libCtx, parts[i]);
    qj_Free(libCtx, parts);
}

} // namespace

// Releases whatever fpe and extras.maskIdentity still hold when the Setup goes out of scope, after
// a failed build as well as a good one. Code that wants to keep either past that point has to take
// it out of the members first.
Setup::~Setup() {
    ZkDestroyFPEObject(&fpe);
    qj_Free(libCtx_, extras.maskIdentity);
    extras.maskIdentity = nullptr;
}

// Works in three steps, each needing the one before: the options are split, the format name
// becomes rawFormat, and the object is created from both. The parts are freed whether or not
// creation succeeds, so nothing in fpe or extras may point into them afterwards.
int Setup::build(const void *charsetDescriptor, const char *formatName, const char *options, const char *function) {
    ZkLibCtx *ctx = toolkitOf(libCtx_);
    ZkU32 count = 0;
    char **parts = nullptr;
    // Null and empty options both leave count at 0 and parts null, so the object is created
    // without options.
    if (options != nullptr && options[0] != '\0') {
        const int status = QxParseFormatString(libCtx_, options, static_cast<char>(QxintGetCharNumber(libCtx_, 3)),
                                               &count, &parts);
        if (status != 0) {
            // A failed split may already have filled some parts; this return bypasses the common
            // release at the end, so they are freed here.
            freeParts(libCtx_, parts, count);
            return logPass(ctx, status, function, __LINE__, nullptr);
        }
    }
    // An empty part (two colons in a row) is a NULL entry, which the
    // format reader refuses as an option without "=".
    int status = QxintGetFormatIntFromString(libCtx_, formatName, &rawFormat);
    if (status == 0) {
        status = QxintCreateFPEObject(libCtx_, const_cast<void *>(charsetDescriptor), rawFormat, count,
                                      const_cast<const char *const *>(parts), &fpe, &extras);
        // The final format depends on extras.customType, which creation fills, so it is worked out
        // only after success. On failure format keeps its earlier value.
        if (status == 0)
            format = QxintCheckFormatInt(rawFormat, extras.customType);
    }
    freeParts(libCtx_, parts, count);
    return logPass(ctx, status, function, __LINE__, nullptr);
}

// The descriptor comes back null for every character set; the result alone tells the two EBCDIC
// sets (false) from the rest (true).
bool charsetDescriptorOf(ZkU32 charset, const void **descriptor) {
    *descriptor = nullptr;
    return charset != CHARACTER_SET_EBCDIC_500 && charset != CHARACTER_SET_EBCDIC_1047;
}

// Hands on the pointer the toolkit returns without copying it; on failure the name is null, so no
// stale pointer is left.
int tableNameOf(ZkFPEObject *fpe, char **name) {
    void *out = nullptr;
    const int status = ZkGetFPEParam(fpe, ZkFPEParamTableName, &out);
    *name = status == 0 ? static_cast<char *>(out) : nullptr;
    return status;
}

int embeddedKeyNumber(QjLibCtx *libCtx, ZkFPEObject *fpe, const unsigned char *input, ZkU32 inputLen,
                      ZkU32 *keyNumber, const char *function) {
    ZkDerCoder coders[1] = {ZkDerCoderFPEChoose};
    const int status = ZkFPDetermineKeyNum(fpe, ZK_FPE_ALG_FPE_CHOOSE, coders, 1, input, inputLen, keyNumber);
    return logPass(toolkitOf(libCtx), status, function, __LINE__,
                   status != 0 ? "Failed to determine eFPE key number." : nullptr);
}

// Asks the toolkit twice: first for the count, then for the numbers. With numbers null it stops
// after the count and current. On success the caller owns the array, which comes from ctx->memory
// and must go back there; on failure *numbers is not written.
int keyNumbersOf(QjLibCtx *libCtx, const char *table, std::uint32_t **numbers, ZkU32 *count, ZkU32 *current,
                 bool allKeysTexts, const char *function) {
    ZkLibCtx *ctx = toolkitOf(libCtx);
    const char *where = allKeysTexts ? function : "getKeyNumbersAlloc";
    void *policy = nullptr;
    int status = ZkGetLibCtxParam(ctx, ZkLibCtxParamPolicyCtx, &policy);
    if (status != 0)
        return logPass(ctx, status, where, __LINE__, "Failed to get a lib context parameter.");
    *count = 0;
    *current = 0;
    // With no array and a capacity of 0, the expected answer is QJ_ERROR_BUFFER_TOO_SMALL with the
    // count filled in. Plain success is therefore treated as an error below.
    status = ZkGetKeyNumArray(static_cast<ZkPolicyCtx *>(policy), table, nullptr, 0, count, current);
    if (status == 0)
        return logNew(ctx, QJ_ERROR_GENERAL, where, __LINE__,
                      "Failed to get Key Number Array when attempting to protect plaintext using all keys.");
    if (status != QJ_ERROR_BUFFER_TOO_SMALL)
        return logPass(ctx, status, where, __LINE__, nullptr);
    if (*count == 0)
        return logNew(ctx, QJ_ERROR_INVALID_PARAMS, where, __LINE__,
                      "Found a format without any associated key numbers.");
    if (numbers == nullptr)
        return 0;
    auto *array = static_cast<std::uint32_t *>(
        qbr::tableAlloc(ctx->memory, *count * static_cast<ZkU32>(sizeof(std::uint32_t)), 0, where, __LINE__));
    if (array == nullptr)
        return logNew(ctx, QJ_ERROR_MEMORY, where, __LINE__, nullptr);
    // The second count goes into its own variable so that it can be compared with the first, which
    // sized the array.
    ZkU32 again = 0;
    status = ZkGetKeyNumArray(static_cast<ZkPolicyCtx *>(policy), table, array, *count, &again, current);
    if (status == 0 && again != *count)
        status = QJ_ERROR_GENERAL; // the table changed between the two questions
    if (status != 0) {
        qbr::tableFree(ctx->memory, array);
        return logPass(ctx, status, where, __LINE__,
                       allKeysTexts ? "Second call to function ZkGetKeyNumArray failed when attempting to protect "
                                      "plaintext using all keys."
                                    : nullptr);
    }
    *numbers = array;
    return 0;
}

} // namespace qx::fpe
