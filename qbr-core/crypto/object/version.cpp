// version.cpp - version queries.
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "quiblumo/zk_status.h"

namespace {
constexpr const char kSource[] = "qbr-core/crypto/object/version";
constexpr int kVersionQuery = 256;
constexpr int kCryptoVersion = 502524;
constexpr const char kCryptoVersionText[] = "quibcrypto version 5.2.4";
} // namespace

extern "C" ZK_EXPORT int ZkGetVersionNumber(ZkLibCtx *ctx, ZkVersionFunction version, int *number,
                                            const char **text) {
    // Nothing is recorded: the version function's status is handed back.
    return qbr::Entry(kSource, "ZkGetVersionNumber")
        .notNull(ctx, version, number)
        .context(ctx)
        .run([&](qbr::ErrorSite &) {
            *number = kVersionQuery;
            return version(ctx, number, text);
        });
}

extern "C" ZK_EXPORT int ZkLibraryVersionCrypto(ZkLibCtx *, int *number, const char **text) {
    return qbr::Entry(kSource, "ZkLibraryVersionCrypto")
        .notNull(number)
        .rule([&] { return *number == kVersionQuery; }, ZK_ERROR_INVALID_TYPE)
        .run([&](qbr::ErrorSite &) {
            *number = kCryptoVersion;
            if (text != nullptr)
                *text = kCryptoVersionText;
            return 0;
        });
}

extern "C" ZK_EXPORT int ZkGetFipsError(void) { return 0; }
