// ibepriderive.cpp - BF type-1 private keys from the master secret (RFC 5091
// section 5.3.1, BFextractPriv): the identity's point Q_id times s, on the
// parameter object's own context that holds s.
#include <cstdint>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/object/paramobj.h"
#include "qbr-core/crypto/qytk/xpi/xpi_bf.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/server/ibe/ibemastersecret.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/server/ibe/ibepriderive";

using qbr::ErrorSite;

// The key of an identity: x of the key point, then its y (the raw key),
// each in t bytes, into out (2t bytes).
int generatePriKey(const ErrorSite &err, bfContext bf, const unsigned char *identity, std::uint32_t identityLength,
                   unsigned char *out) {
    const std::uint32_t t = bf->pBytes;
    ZkMemoryCtx *memory = bf->libCtx->memory;
    qbr::SecureBuffer compressed(memory);
    if (!compressed.allocate(t + 1, "CorxBFType1IBEGeneratePriKey", __LINE__))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    std::uint32_t length = 0;
    if (int status = bfRawExtract(out + t, t, &length, identity, identityLength, nullptr, nullptr, bf); status != 0)
        return err.pass(status, __LINE__);
    if (int status = bfPrivateKeyExportToPoint(compressed.data(), t + 1, &length, out + t, t, bf); status != 0)
        return err.pass(status, __LINE__);
    memory->Memcpy(out, compressed.data() + 1, t, memory);
    return 0;
}

int deriveBF(const ErrorSite &err, ZkParameterObject *params, ZkKeyObject *key, const unsigned char *identity,
             ZkU32 identityLength, void *info) {
    qbr::ibe::DeriveArgs args;
    if (int status = qbr::ibe::deriveArgs(err, key, info, false, &args); status != 0)
        return status;
    CorxIBEMasterSecretRecord *record = nullptr;
    void *held = nullptr;
    if (CorxIBEMasterSecretOf(params, kCorxIBEKindBF, &record, &held) != 0)
        return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
    auto *data = static_cast<CorxBFParamData *>(held);
    const std::uint32_t t = bfGetRawPrivateKeySize(record->bf);
    if (t == 0)
        return err.raise(ZK_ERROR_INVALID_KEY_OBJ, __LINE__);
    if (key == nullptr) {
        *args.length = 2 * t;
        if (args.buffer == nullptr || args.size < 2 * t)
            return ZK_ERROR_BUFFER_TOO_SMALL;
    }
    ZkSurrenderCtx *progress = qbr::ibe::deriveProgress(key, params);
    if (int answer = qbr::ibe::reportDerive(progress, ZK_PROGRESS_BF_KEY_DERIVE, 1); answer != 0)
        return err.raise(answer, __LINE__);
    ZkMemoryCtx *memory = qbr::memoryOf(params);
    qbr::SecureBuffer octets(memory);
    if (!octets.allocate(2 * t, "CorxBFType1IBEGeneratePriKey", __LINE__))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    if (int status = generatePriKey(err, record->bf, identity, identityLength, octets.data()); status != 0)
        return status;
    ZkParameterObject *copy = nullptr;
    if (key != nullptr)
        if (int status = qbr::ibe::publicParamsCopy(err, params, ZkParameterParamBFParamsNoCheck, &data->info, &copy);
            status != 0)
            return status;
    if (int answer = qbr::ibe::reportDerive(progress, ZK_PROGRESS_BF_KEY_DERIVE, 0); answer != 0) {
        ZkDestroyParameterObject(&copy);
        return err.raise(answer, __LINE__);
    }
    if (key == nullptr) {
        memory->Memcpy(args.buffer, octets.data(), 2 * t, memory);
        return 0;
    }
    ZkIBEPrivateKeyInfo keyInfo{};
    keyInfo.params = copy;
    keyInfo.identity = ZkItem{const_cast<unsigned char *>(identity), identityLength};
    keyInfo.point1 = ZkECPointInfo{0, ZkItem{octets.data(), t}, ZkItem{octets.data() + t, t}};
    const int status = ZkKeyParamBFType1IBEPrivate(key, &keyInfo, ZK_SEL_KEY_PARAM_SET);
    ZkDestroyParameterObject(&copy);
    return err.pass(status, __LINE__);
}

} // namespace

extern "C" ZK_EXPORT int ZkIBEKeyDeriveImplBfType1(ZkParameterObject *params, ZkKeyObject *key, ZkRandomObject *,
                                                   const unsigned char *identity, ZkU32 identityLength, void *info,
                                                   ZkU32 selector) {
    return qbr::Entry(kSource, "ZkIBEPriKeyDeriveImplBfType1")
        .object(params, qbr::ObjectKind::Parameter, ZK_ERROR_INVALID_PARAM_OBJ)
        .check(selector == ZK_SEL_IBE_KEY_DERIVE, ZK_ERROR_INVALID_TYPE)
        .check(identity != nullptr || identityLength == 0, ZK_ERROR_NULL_ARG)
        .check(key == nullptr || qbr::isKind(key, qbr::ObjectKind::Key), ZK_ERROR_INVALID_KEY_OBJ)
        .run([&](ErrorSite &err) { return deriveBF(err, params, key, identity, identityLength, info); });
}
