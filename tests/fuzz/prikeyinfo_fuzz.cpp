// prikeyinfo_fuzz.cpp - PrivateKeyInfo (RFC 5208, section 5, the PKCS #8
// clear form) from outside: the whole input is the BER.
//
// CorxDecodePriKeyInfoCreate answers 0, 3 or 550 with nothing handed out on
// failure.  On success it hands out exactly one structure: a PrivateKeyInfo,
// or, when the input is none and the caller takes one, a bare identity-based
// private key, which the same call without the ibe slot refuses (550, nothing
// handed out) and which writes DER that decodes to a key writing the same
// DER.  A decoded PrivateKeyInfo leaves the ibe slot NULL, writes DER that
// decodes to a structure writing the same DER, and
// CorxEncodePrivateKeyInfoDer, given its identifier, parameters and
// key octets, writes (under the output-buffer rule) a version-0 structure
// that decodes to the same three.  ZkKeyParamBer over the default coder
// list loads no key into a key object of the default kind: a key coder
// that recognises its key answers that the object is of another kind.
#include <cstddef>
#include <cstdint>

#include "fuzz/der_roundtrip.h"
#include "fuzz/fuzz_check.h"
#include "qbr-core/providers/der/source/coderlists.h"
#include "qbr-core/providers/der/source/ibeasn1.h"
#include "qbr-core/providers/der/source/prikeyinfo.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_der.h"

namespace prikeyinfo_fuzz {

namespace {

using namespace qbr::fuzz;

void throughTheKeyObject(ZkLibCtx *ctx, const Exact &ber) {
    if (ber.size() == 0)
        return;
    ZkKeyObject *key = nullptr;
    FUZZ_CHECK(ZkCreateKeyObject(ctx, ZkKeyImplDefault, nullptr, &key) == 0);
    const ZkDerCoderArray list = CorxDefaultDerCoders();
    ZkKeyBerInfo info{{list.coders, list.count, ber.data(), ber.size()}, nullptr, nullptr, nullptr};
    FUZZ_CHECK_STATUS(ZkSetKeyParam(key, ZkKeyParamBer, &info),
                      {ZK_ERROR_UNKNOWN_BER, ZK_ERROR_MEMORY, ZK_ERROR_INVALID_KEY_OBJ});
    ZkDestroyKeyObject(&key);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size > 8192)
        return 0;
    ZkLibCtx *ctx = context();
    const Exact ber(data, size);
    throughTheKeyObject(ctx, ber);

    Asn1PrivateKeyInfo *pki = reinterpret_cast<Asn1PrivateKeyInfo *>(0x1);
    Asn1IBEPrivateKey *ibe = reinterpret_cast<Asn1IBEPrivateKey *>(0x1);
    const int status = CorxDecodePriKeyInfoCreate(ctx, ber.data(), ber.size(), &pki, &ibe);
    FUZZ_CHECK_STATUS(status, {0, ZK_ERROR_MEMORY, ZK_ERROR_UNKNOWN_BER});
    if (status != 0) {
        FUZZ_CHECK(pki == nullptr && ibe == nullptr);
        return 0;
    }
    if (ibe != nullptr) {
        // Not a PrivateKeyInfo, but a bare identity-based private key.
        FUZZ_CHECK(pki == nullptr);
        FUZZ_CHECK(ibe->privateData != nullptr && ibe->privateData->format != nullptr &&
                   ibe->privateData->value != nullptr);
        checkWriteFixpoint(ASN1_ITEM_rptr(Asn1IBEPrivateKey), reinterpret_cast<ASN1_VALUE *>(ibe));
        Asn1IBEPrivateKey_free(ibe);
        Asn1PrivateKeyInfo *refused = reinterpret_cast<Asn1PrivateKeyInfo *>(0x1);
        FUZZ_CHECK(CorxDecodePriKeyInfoCreate(ctx, ber.data(), ber.size(), &refused, nullptr) == ZK_ERROR_UNKNOWN_BER);
        FUZZ_CHECK(refused == nullptr);
        return 0;
    }
    FUZZ_CHECK(pki != nullptr && pki->version != nullptr && pki->algId != nullptr && pki->algId->oid != nullptr &&
               pki->encodedKey != nullptr);
    checkWriteFixpoint(ASN1_ITEM_rptr(Asn1PrivateKeyInfo), reinterpret_cast<ASN1_VALUE *>(pki));

    const KeyParts parts = partsOf(pki);
    Asn1PrivateKeyInfo_free(pki);

    // Without the ibe slot the same answer.
    Asn1PrivateKeyInfo *plain = nullptr;
    FUZZ_CHECK(CorxDecodePriKeyInfoCreate(ctx, ber.data(), ber.size(), &plain, nullptr) == 0);
    FUZZ_CHECK(bytesOf(plain->encodedKey) == parts.key);
    Asn1PrivateKeyInfo_free(plain);

    const Exact again(writeParts(ctx, CorxEncodePrivateKeyInfoDer, parts));
    Asn1PrivateKeyInfo *second = nullptr;
    FUZZ_CHECK(CorxDecodePriKeyInfoCreate(ctx, again.data(), again.size(), &second, nullptr) == 0);
    FUZZ_CHECK(ASN1_INTEGER_get(second->version) == 0);
    checkParts(second, parts);
    Asn1PrivateKeyInfo_free(second);
    return 0;
}

} // namespace prikeyinfo_fuzz
