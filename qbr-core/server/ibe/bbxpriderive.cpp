// bbxpriderive.cpp - BBX private keys from the master secret: the key
// extraction of Boneh and Boyen (EUROCRYPT 2004) over the optimal ate
// pairings, K0 = (alpha beta + t (alpha h + gamma)) Q and K1 = t Q in the
// second group with a fresh t, through the pairing library's BB1.
#include <cstdint>

#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/object/paramobj.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/server/ibe/ibemastersecret.h"
#include "quiblumo/zk_algorithm.h"
#include "quiblumo/zk_status.h"

namespace {

// Derives one BBX private key for an identity and delivers it either into a key object or, when no
// key object is given, as raw octets in the caller's buffer. The exported entry checks the handles
// and selector, then deriveBBX gathers the random source, the master-secret record and the digest
// that fits the group order. Extraction yields two points, whose coordinates are laid out in one
// wiping buffer that both ways of delivery read from. The master secret must already be set on the
// parameter object, since its record supplies the three secret values.
constexpr const char kSource[] = "qbr-core/server/ibe/bbxpriderive";

using qbr::ErrorSite;

// Indexed by the result of digestSlot, in parallel with the digests array of the algorithm info,
// so the order of the two must stay the same.
constexpr std::uint32_t kDigestIds[4] = {ZK_DIGEST_ID_SHA224, ZK_DIGEST_ID_SHA256, ZK_DIGEST_ID_SHA384,
                                         ZK_DIGEST_ID_SHA512};

// The digest slot of the group order's byte length.
int digestSlot(std::uint32_t rLength) {
    // A 32-byte order gives slot 1 and thus SHA-256, 48 gives SHA-384 and 65 gives SHA-512. Every
    // other length falls back to slot 0, SHA-224.
    switch (rLength) {
    case 32:
        return 1;
    case 48:
        return 2;
    case 65:
        return 3;
    default:
        return 0;
    }
}

// The width of a coordinate of a second-group point: the twist field's
// degree times the coordinate length.
std::uint32_t pointWidth(std::uint32_t coordinateLength) {
    // A coordinate length of 32 takes the default and gives 64, 65 gives 195 and 81 gives 324. The
    // buffer sizes and offsets in deriveBBX are all multiples of this result.
    switch (coordinateLength) {
    case 65:
        return 3 * coordinateLength;
    case 81:
        return 4 * coordinateLength;
    default:
        return 2 * coordinateLength;
    }
}

// The temporaries of one derivation, destroyed on every path.
struct Temps {
    // Members start null and are filled in step by step, so the destructor also runs with some of
    // them still null after an early return. It releases them in the reverse of their declaration
    // order.
    ZkAlgorithmObject *digest = nullptr;
    ZQBB1Identity *identity = nullptr;
    ZQBB1MasterSecretKey *msk = nullptr;
    ZQBB1PrivateKeyID *key = nullptr;
    ZkParameterObject *copy = nullptr;
    ~Temps() {
        ZkDestroyParameterObject(&copy);
        ZQDestroyBB1PrivateKeyID(&key);
        ZQDestroyBB1MasterSecretKey(&msk);
        ZQDestroyBB1Identity(&identity);
        ZkDestroyAlgorithmObject(&digest);
    }
};

// A null key selects raw output and a non-null key selects filling that object; both ways share
// everything up to the coordinate octets. Errors leave through err, except for the short-buffer
// answer, which is returned plain.
int deriveBBX(const ErrorSite &err, ZkParameterObject *params, ZkKeyObject *key, ZkRandomObject *random,
              const unsigned char *identity, ZkU32 identityLength, void *info) {
    // With a key object only algorithmInfo is filled in, so the length, buffer and size fields may
    // be used only where key is null.
    qbr::ibe::DeriveArgs args;
    if (int status = qbr::ibe::deriveArgs(err, key, info, true, &args); status != 0)
        return status;
    ZkLibCtx *ctx = qbr::header(params)->libCtx;
    ZkRandomObject *use = nullptr;
    if (int status = qbr::ibe::deriveRandom(err, ctx, random, &use); status != 0)
        return status;
    CorxIBEMasterSecretRecord *record = nullptr;
    void *held = nullptr;
    if (CorxIBEMasterSecretOf(params, kCorxIBEKindBBX, &record, &held) != 0)
        return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
    auto *data = static_cast<CorxBBXParamData *>(held);
    if (data->bbx == nullptr || data->bbx->bb1 == nullptr)
        return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
    const auto *algorithm = static_cast<const ZkBBXAlgorithmInfo *>(args.algorithmInfo);
    // The slot follows from the group order, not from the caller, so the algorithm info has to
    // carry a digest in that very slot even if others are filled.
    const int slot = digestSlot(data->rLength);
    if (algorithm->digests[slot].digest == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    Temps temps;
    if (int status = ZkCreateAlgorithmObject(ctx, algorithm->digests[slot].digest,
                                             algorithm->digests[slot].digestInfo, &temps.digest);
        status != 0)
        return err.pass(status, __LINE__);
    // The caller can put any digest algorithm into a slot. Comparing the created object's
    // identifier with the table keeps, for example, a SHA-256 object out of the SHA-384 slot.
    const CorxDigestClassCtx *dc = qbr::digestCtxOf(temps.digest);
    if (dc == nullptr || dc->digestId != kDigestIds[slot])
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    const std::uint32_t w = pointWidth(data->coordinateLength);
    // The length is stored before the buffer is tested, so a call with a null buffer learns the
    // size: with w = 64 that is 256 bytes. Such a query still needs the master secret, a random
    // object and a matching digest, because those checks come first.
    if (key == nullptr) {
        *args.length = 4 * w;
        if (args.buffer == nullptr || args.size < 4 * w)
            return ZK_ERROR_BUFFER_TOO_SMALL;
    }

    ZkSurrenderCtx *progress = qbr::ibe::deriveProgress(key, params);
    // Stage 1 is reported before the extraction and stage 0 after it. A nonzero answer from the
    // callback ends the derivation and becomes the error code.
    if (int answer = qbr::ibe::reportDerive(progress, ZK_PROGRESS_BBX_KEY_DERIVE, 1); answer != 0)
        return err.raise(answer, __LINE__);
    ZQBB1Ctx *bb1 = data->bbx->bb1;
    // Each step runs only while status is still 0, which leaves a single exit below; whatever was
    // created by then is released by temps.
    int status = ZQCreateBB1Identity(identity, identityLength, bb1, &temps.identity);
    if (status == 0)
        status = CorxBuildBBXMasterSecretObject(ctx, bb1, &record->view, &temps.msk);
    if (status == 0)
        status = ZQCreateBB1PrivateKeyID(bb1, &temps.key);
    int stage = 0;
    if (status == 0)
        status = ZQBB1Extract(use, temps.digest, temps.identity, temps.msk, temps.key, progress,
                              ZK_PROGRESS_BBX_KEY_DERIVE, &stage);
    if (status != 0)
        return err.pass(status, __LINE__);

    ZkMemoryCtx *memory = ctx->memory;
    // Holds the coordinates K0.x, K0.y, K1.x and K1.y, w bytes each. For w = 64 they start at 0,
    // 64, 128 and 192.
    qbr::SecureBuffer octets(memory);
    if (!octets.allocate(4 * w, "ZkIBEKeyDeriveImplBbx", __LINE__))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    std::uint32_t length = 0;
    status = CorxGetXYFromBBXPoint(ctx, temps.key->K0, w, octets.data(), 2 * w, &length);
    // The fixed offsets below rely on each point filling exactly 2 * w bytes, so any other length
    // is refused.
    if (status == 0 && length != 2 * w)
        status = ZK_ERROR_INVALID_INPUT;
    if (status == 0)
        status = CorxGetXYFromBBXPoint(ctx, temps.key->K1, w, octets.data() + 2 * w, 2 * w, &length);
    if (status == 0 && length != 2 * w)
        status = ZK_ERROR_INVALID_INPUT;
    if (status != 0)
        return err.pass(status, __LINE__);

    // Only a key object keeps parameters, so raw output skips the copy. The copy holds the public
    // parameters alone, taken from data->info, and never the master secret.
    if (key != nullptr)
        if (int made = qbr::ibe::publicParamsCopy(err, params, ZkParameterParamBBXParams, &data->info, &temps.copy);
            made != 0)
            return made;
    // This last report comes before anything is delivered, so a callback that stops here leaves
    // both the key object and the output buffer unwritten.
    if (int answer = qbr::ibe::reportDerive(progress, ZK_PROGRESS_BBX_KEY_DERIVE, 0); answer != 0)
        return err.raise(answer, __LINE__);
    unsigned char *out = octets.data();
    if (key == nullptr) {
        memory->Memcpy(args.buffer, out, 4 * w, memory);
        return 0;
    }
    // The structure only borrows: the points refer into octets, the identity is the caller's
    // memory and params is temps.copy. The first and last of these are released when this function
    // returns.
    ZkIBEPrivateKeyInfo keyInfo{};
    keyInfo.params = temps.copy;
    keyInfo.identity = ZkItem{const_cast<unsigned char *>(identity), identityLength};
    keyInfo.point1 = ZkECPointInfo{0, ZkItem{out, w}, ZkItem{out + w, w}};
    keyInfo.point2 = ZkECPointInfo{0, ZkItem{out + 2 * w, w}, ZkItem{out + 3 * w, w}};
    return err.pass(ZkKeyParamBBXPrivate(key, &keyInfo, ZK_SEL_KEY_PARAM_SET), __LINE__);
}

} // namespace

// A null identity is accepted only with length 0, and a null key is accepted because it asks for
// raw output. The random object is not checked here but in deriveRandom, where a null one can
// still be replaced by the library context's.
extern "C" ZK_EXPORT int ZkIBEKeyDeriveImplBbx(ZkParameterObject *params, ZkKeyObject *key, ZkRandomObject *random,
                                               const unsigned char *identity, ZkU32 identityLength, void *info,
                                               ZkU32 selector) {
    return qbr::Entry(kSource, "ZkIBEKeyDeriveImplBbx")
        .object(params, qbr::ObjectKind::Parameter, ZK_ERROR_INVALID_PARAM_OBJ)
        .check(selector == ZK_SEL_IBE_KEY_DERIVE, ZK_ERROR_INVALID_TYPE)
        .check(identity != nullptr || identityLength == 0, ZK_ERROR_NULL_ARG)
        .check(key == nullptr || qbr::isKind(key, qbr::ObjectKind::Key), ZK_ERROR_INVALID_KEY_OBJ)
        .run([&](ErrorSite &err) { return deriveBBX(err, params, key, random, identity, identityLength, info); });
}
