// keybertype.cpp - ZkKeyParamBer: a key object loaded from a DER
// PrivateKeyInfo or SubjectPublicKeyInfo by whichever coder of the list
// takes it.
#include <memory>

#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/providers/der/source/algorithmid.h"
#include "qbr-core/providers/der/source/ibeasn1.h"
#include "qbr-core/providers/der/source/prikeyinfo.h"
#include "qbr-core/providers/der/source/subjpubkey.h"
#include "quiblumo/zk_der.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/providers/der/source/keybertype";

using qbr::ErrorSite;

struct PriKeyInfoFree {
    void operator()(Asn1PrivateKeyInfo *value) const { Asn1PrivateKeyInfo_free(value); }
};
struct SubjPubKeyFree {
    void operator()(Asn1SubjectPublicKey *value) const { Asn1SubjectPublicKey_free(value); }
};
struct IbePrivateKeyFree {
    void operator()(Asn1IBEPrivateKey *value) const { Asn1IBEPrivateKey_free(value); }
};

// The decoded structure handed to the coders, and its decode kind.
struct DecodedKey {
    std::unique_ptr<Asn1PrivateKeyInfo, PriKeyInfoFree> privateKey;
    std::unique_ptr<Asn1SubjectPublicKey, SubjPubKeyFree> publicKey;
    std::unique_ptr<Asn1IBEPrivateKey, IbePrivateKeyFree> ibeKey;
    ZkU32 kind = 0;
    void *structure() const {
        if (privateKey != nullptr)
            return privateKey.get();
        if (ibeKey != nullptr)
            return ibeKey.get();
        return publicKey.get();
    }
};

// A PrivateKeyInfo first, then a bare identity-based private key (decode
// kind 810), then a SubjectPublicKeyInfo.  Only "does not decode" (ZK_ERROR_UNKNOWN_BER) moves on to the next
// form; any other failure is the answer.
int decodeKey(ZkLibCtx *ctx, const ZkBerInfo &ber, DecodedKey *decoded) {
    Asn1PrivateKeyInfo *pki = nullptr;
    Asn1IBEPrivateKey *ibe = nullptr;
    int status = CorxDecodePriKeyInfoCreate(ctx, ber.ber, ber.berLen, &pki, &ibe);
    if (status == 0 && pki != nullptr) {
        decoded->privateKey.reset(pki);
        decoded->kind = ZK_DER_DECODE_PRIVATE_KEY;
        return 0;
    }
    if (status == 0 && ibe != nullptr) {
        decoded->ibeKey.reset(ibe);
        decoded->kind = ZK_DER_DECODE_IBE_PRIVATE;
        return 0;
    }
    if (status != ZK_ERROR_UNKNOWN_BER && status != 0)
        return status;
    Asn1SubjectPublicKey *spki = nullptr;
    if (status = CorxDecodeSubjPubKeyCreate(ctx, ber.ber, ber.berLen, &spki); status != 0)
        return status;
    decoded->publicKey.reset(spki);
    decoded->kind = ZK_DER_DECODE_PUBLIC_KEY;
    return 0;
}

int loadKey(const ErrorSite &err, ZkKeyObject *key, ZkKeyBerInfo *keyBerInfo) {
    ZkLibCtx *ctx = qbr::header(key)->libCtx;
    if (int status = qbr::attachOpenSSLOnce(key); status != 0)
        return err.pass(status, __LINE__);
    qbr::DerCoderList list;
    if (int status = qbr::resolveDerCoders(ctx, keyBerInfo->ber.coders, keyBerInfo->ber.count, &list); status != 0)
        return err.raise(status, __LINE__);
    DecodedKey decoded;
    if (int status = decodeKey(ctx, keyBerInfo->ber, &decoded); status != 0)
        return err.pass(status, __LINE__);

    ZkU32 index = 0;
    ZkDerCoder taken = nullptr;
    const int status = qbr::walkDerCoders(
        list,
        [&](ZkDerCoder coder) {
            ZkDerCoderInfo info{};
            info.decode = ZkDerDecodeForm{decoded.kind, decoded.structure(), keyBerInfo};
            taken = coder;
            return coder(&info, key, ZK_SEL_DER_DECODE);
        },
        &index);
    if (status == 0) {
        // The key remembers its coder, which writes it back out.
        key->coder = reinterpret_cast<CorxKeyCoder>(taken);
        return 0;
    }
    if (status == ZK_ERROR_UNKNOWN_BER)
        return err.raise(status, __LINE__, "no coder takes the key");
    return err.pass(status, __LINE__);
}

} // namespace

extern "C" ZK_EXPORT int ZkKeyParamBer(ZkKeyObject *key, void *info, ZkU32 selector) {
    auto *keyBerInfo = static_cast<ZkKeyBerInfo *>(info);
    return qbr::Entry(kSource, "ZkKeyParamBer")
        .recordAgainst(key, qbr::ObjectKind::Key)
        .check(selector != ZK_SEL_KEY_PARAM_GET, ZK_ERROR_INVALID_GET)
        .check(selector == ZK_SEL_KEY_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .object(key, qbr::ObjectKind::Key, ZK_ERROR_INVALID_KEY_OBJ)
        .rule([&] { return keyBerInfo != nullptr && keyBerInfo->ber.ber != nullptr && keyBerInfo->ber.berLen != 0; },
              ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .rule([&] { return key->typeWord == 0; }, ZK_ERROR_INVALID_SET)  // the key object holds a key
        .run([&](ErrorSite &err) {
            const int status = loadKey(err, key, keyBerInfo);
            // A refused or failed load leaves the key empty, whatever a coder
            // got half-way through, so that the call can be repeated.
            if (status != 0 && (key->typeWord != 0 || key->data != nullptr || key->typeCtx != nullptr))
                CorxClearKeyObject(key);
            return status;
        });
}
