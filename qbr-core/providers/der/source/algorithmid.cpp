// algorithmid.cpp - the generic DER operations that ask coders without
// building anything: writing an object's identifier through its coder,
// finding the coder that can write an object, and naming the algorithm
// behind a piece of BER.
#include "qbr-core/providers/der/source/algorithmid.h"

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "qbr-core/crypto/util/byte_reader.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/providers/der/source/derhelp.h"
#include "qbr-core/providers/opensslthread/openssl_binding.h"
#include "quiblumo/zk_der_type_codes.h"
#include "quiblumo/zk_selectors.h"

namespace {

constexpr const char kSource[] = "qbr-core/providers/der/source/algorithmid";

using qbr::ErrorSite;

constexpr std::uint32_t kTagInteger = 0x02;
constexpr std::uint32_t kTagOid = 0x06;
constexpr std::uint32_t kTagSequence = 0x30;
// Length fields of up to four octets: no element of a key or identifier
// comes near 4 GiB.
constexpr ZkU32 kMaxLengthOctets = 4;

// An OpenSSL reference held for the length of one call.
class OpenSSLCallReference {
public:
    explicit OpenSSLCallReference(ZkLibCtx *ctx) : ctx_(ctx) { status_ = CorxAcquireOpenSSLReference(ctx, &token_, nullptr); }
    ~OpenSSLCallReference() {
        if (status_ == 0)
            CorxReleaseOpenSSLReference(ctx_, token_, nullptr);
    }
    OpenSSLCallReference(const OpenSSLCallReference &) = delete;
    OpenSSLCallReference &operator=(const OpenSSLCallReference &) = delete;
    int status() const { return status_; }

private:
    ZkLibCtx *ctx_;
    void *token_ = nullptr;
    int status_ = 0;
};

// The entry of the three exported encoders.
int encodeWith(const char *name, ZkLibCtx *ctx, ZkDerCoder coder, void *object, unsigned char *out, ZkU32 outSize,
               ZkU32 *outLen) {
    return qbr::Entry(kSource, name)
        .recordInto(ctx)
        .notNull(ctx, coder, outLen)
        .rule([&] { return qbr::isLibCtx(ctx); }, ZK_ERROR_INVALID_LIB_CTX)
        .run([&](ErrorSite &err) {
            OpenSSLCallReference reference(ctx);
            if (reference.status() != 0)
                return err.pass(reference.status(), __LINE__);
            ZkDerCoderInfo info{};
            info.encode = ZkDerEncodeForm{ctx, object, out, out != nullptr ? outSize : 0, outLen};
            // The coder records its own failures; a measuring call's 22 is the
            // expected answer and is not recorded again here.
            return coder(&info, nullptr, ZK_SEL_DER_ENCODE);
        });
}

// Where the first object identifier of a piece of BER sits.
struct FoundOid {
    const std::uint8_t *oid = nullptr;
    ZkU32 oidLen = 0;
    ZkU32 position = 0;
};

// Reads element headers from the start of the BER: SEQUENCEs are entered,
// every other element is skipped whole, and the first OBJECT IDENTIFIER
// ends the search.  The element counter (an INTEGER counts twice) gives the
// position: 3, 4 and 5 as they are, anything else 2.
int findFirstOid(const ErrorSite &err, ZkLibCtx *ctx, const std::uint8_t *ber, ZkU32 berLen, FoundOid *found) {
    qbr::ByteReader in(ber, berLen);
    ZkU32 counted = 0;
    while (!in.empty()) {
        // Through the recording decoder, so that a refused header is
        // recorded where it is found.
        ZkU32 tag = 0;
        ZkU32 lenOctets = 0;
        ZkU32 lenLow = 0;
        ZkU32 lenHigh = 0;
        if (int status = CorxDecodeTagAndLen(ctx, in.current(), static_cast<ZkU32>(in.remaining()), &tag, &lenOctets,
                                             &lenLow, &lenHigh, kMaxLengthOctets);
            status != 0)
            return err.pass(status, __LINE__);
        in.skip(1 + std::size_t{lenOctets});
        counted += tag == kTagInteger ? 2 : 1;
        const std::uint64_t contentLen = (std::uint64_t{lenHigh} << 32) | lenLow;
        if (tag == kTagOid) {
            qbr::ByteReader oid;
            if (contentLen > in.remaining() || !in.readSub(static_cast<std::size_t>(contentLen), oid))
                return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__, "identifier runs past the end");
            found->oid = oid.current();
            found->oidLen = static_cast<ZkU32>(oid.remaining());
            found->position = counted >= 3 && counted <= 5 ? counted : 2;
            return 0;
        }
        // A SEQUENCE is entered: its elements are read next.
        if (tag != kTagSequence && (contentLen > in.remaining() || !in.skip(static_cast<std::size_t>(contentLen))))
            return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__, "element runs past the end");
    }
    return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__, "no object identifier in the BER");
}

} // namespace

namespace qbr {

int resolveDerCoders(ZkLibCtx *ctx, ZkDerCoder *coders, ZkU32 count, DerCoderList *list) {
    if (coders != nullptr && count != 0) {
        *list = DerCoderList::fromCaller(coders, count);
        return 0;
    }
    const auto *kept = static_cast<const ZkLibCtxFunctionList *>(CorxGetLibCtxInfo(ctx, infoKey(InfoKey::DerCoderArray)));
    if (kept == nullptr || kept->functions == nullptr || kept->count == 0)
        return ZK_ERROR_NO_DER_CODERS;
    *list = DerCoderList::fromContext(*kept);
    return 0;
}

int attachOpenSSLOnce(ZkObject *object) {
    // A shared object's special list changes under the toolkit lock; the
    // look and the load are one step under it.  The set-up is told that the
    // lock is held; CorxLoadSpecial's own taking of it is recursive.
    ZkLibCtx *ctx = header(object)->libCtx;
    ZkLock *lock = nullptr;
    if (hasFlag(object, kFlagShared))
        if (int status = CorxLockToolkit(ctx, &lock); status != 0)
            return status;
    int status = 0;
    bool held = false;
    for (const CorxSpecialNode *node = header(object)->specials; node != nullptr && !held; node = node->next)
        held = node->cleanup == CorxSpecialOpenSSLCleanup;
    if (!held)
        status = CorxLoadSpecial(object, CorxSpecialOpenSSLSetup, CorxSpecialOpenSSLCleanup, lock);
    if (lock != nullptr)
        CorxUnlockToolkit(ctx, &lock);
    return status;
}

} // namespace qbr

int CorxGetAlgorithmFromBer(ZkLibCtx *ctx, const std::uint8_t *ber, ZkU32 berLen, ZkDerCoder *coders, ZkU32 count,
                            ZkU32 *typeCode, ZkU32 *coderIndex) {
    ErrorSite err(ctx, nullptr, kSource, "CorxGetAlgorithmFromBer");
    if (ctx == nullptr || ber == nullptr || typeCode == nullptr || berLen == 0)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::isLibCtx(ctx)) {
        err.setContext(nullptr);
        return err.raise(ZK_ERROR_INVALID_LIB_CTX, __LINE__);
    }
    *typeCode = ZK_DER_TYPE_NONE;
    return qbr::guarded(err, [&] {
        OpenSSLCallReference reference(ctx);
        if (reference.status() != 0)
            return err.pass(reference.status(), __LINE__);
        qbr::DerCoderList list;
        if (int status = qbr::resolveDerCoders(ctx, coders, count, &list); status != 0)
            return err.raise(status, __LINE__);
        FoundOid found;
        if (int status = findFirstOid(err, ctx, ber, berLen, &found); status != 0)
            return status;

        ZkU32 reported = ZK_DER_TYPE_NONE;
        ZkU32 index = 0;
        const int status = qbr::walkDerCoders(
            list,
            [&](ZkDerCoder coder) {
                ZkDerCoderInfo info{};
                info.match = ZkDerMatchForm{ctx, found.oid, found.oidLen, found.position, &reported, nullptr, nullptr};
                return coder(&info, nullptr, ZK_SEL_DER_MATCH);
            },
            &index);
        if (coderIndex != nullptr)
            *coderIndex = index;
        if (status == 0)
            *typeCode = reported;
        return err.pass(status, __LINE__);
    });
}

extern "C" ZK_EXPORT int ZkGetAlgorithmFromBer(ZkLibCtx *libCtx, const unsigned char *ber, ZkU32 berLen,
                                               ZkDerCoder *coders, ZkU32 count, ZkU32 *typeCode) {
    // The internal call checks the arguments itself (it has callers of its
    // own); the entry adds the catch-all.
    return qbr::Entry(kSource, "ZkGetAlgorithmFromBer").recordInto(libCtx).run([&](ErrorSite &) {
        return CorxGetAlgorithmFromBer(libCtx, ber, berLen, coders, count, typeCode, nullptr);
    });
}

extern "C" ZK_EXPORT int ZkDerEncodeAlgId(ZkLibCtx *libCtx, ZkDerCoder coder, void *object, unsigned char *out,
                                          ZkU32 outSize, ZkU32 *outLen) {
    return encodeWith("ZkDerEncodeAlgId", libCtx, coder, object, out, outSize, outLen);
}

extern "C" ZK_EXPORT int ZkDerEncodeParams(ZkLibCtx *libCtx, ZkDerCoder coder, void *object, unsigned char *out,
                                           ZkU32 outSize, ZkU32 *outLen) {
    return encodeWith("ZkDerEncodeParams", libCtx, coder, object, out, outSize, outLen);
}

extern "C" ZK_EXPORT int ZkDerEncodeKey(ZkLibCtx *libCtx, ZkDerCoder coder, void *object, unsigned char *out,
                                        ZkU32 outSize, ZkU32 *outLen) {
    return encodeWith("ZkDerEncodeKey", libCtx, coder, object, out, outSize, outLen);
}

extern "C" ZK_EXPORT int ZkFindDerCoder(void *object, ZkDerCoder *coders, ZkU32 count, ZkU32 *index) {
    // Any kind of object: its own kind is what the coders are asked about.
    auto *any = static_cast<ZkObject *>(object);
    return qbr::Entry(kSource, "ZkFindDerCoder")
        .notNull(object)
        .rule([&] { return qbr::isObject(any); }, ZK_ERROR_INVALID_OBJ)
        .run([&](ErrorSite &err) {
            err.setObject(object);
            if (coders == nullptr || count == 0 || index == nullptr)
                return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
            *index = 0;
            if (int status = qbr::attachOpenSSLOnce(object); status != 0)
                return err.pass(status, __LINE__);
            // Unlike the other walks, any refusal moves on: only a coder that
            // says yes ends the search.
            for (ZkU32 i = 0; i < count; ++i) {
                if (coders[i] == nullptr)
                    continue;
                ZkDerCoderInfo scratch{};
                if (coders[i](&scratch, object, ZK_SEL_DER_ACCEPTS) == 0) {
                    *index = i;
                    return 0;
                }
            }
            return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
        });
}
