// subjpubkey_fuzz.cpp - SubjectPublicKeyInfo (RFC 5280, section 4.1.2.7)
// from outside: the whole input is the BER.
//
// CorxDecodeSubjPubKeyCreate answers 0, 3 or 550 and hands nothing out on
// failure.  A decoded structure writes DER that decodes to a structure
// writing the same DER, and CorxEncodeSubjectPublicKeyDer, given its
// identifier, parameters and key octets, writes (under the output-buffer
// rule) a structure that decodes to the same three.
#include <cstddef>
#include <cstdint>

#include "fuzz/der_roundtrip.h"
#include "fuzz/fuzz_check.h"
#include "qbr-core/providers/der/source/subjpubkey.h"

namespace subjpubkey_fuzz {

namespace {

using namespace qbr::fuzz;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size > 8192)
        return 0;
    ZkLibCtx *ctx = context();
    const Exact ber(data, size);
    Asn1SubjectPublicKey *spki = reinterpret_cast<Asn1SubjectPublicKey *>(0x1);
    const int status = CorxDecodeSubjPubKeyCreate(ctx, ber.data(), ber.size(), &spki);
    FUZZ_CHECK_STATUS(status, {0, ZK_ERROR_MEMORY, ZK_ERROR_UNKNOWN_BER});
    if (status != 0) {
        FUZZ_CHECK(spki == nullptr);
        return 0;
    }
    FUZZ_CHECK(spki != nullptr && spki->algId != nullptr && spki->algId->oid != nullptr &&
               spki->encodedKey != nullptr);
    checkWriteFixpoint(ASN1_ITEM_rptr(Asn1SubjectPublicKey), reinterpret_cast<ASN1_VALUE *>(spki));

    // The encoder writes whole octets; OpenSSL has cleared the unused bits
    // of a decoded last octet already.
    const KeyParts parts = partsOf(spki);
    Asn1SubjectPublicKey_free(spki);

    const Exact again(writeParts(ctx, CorxEncodeSubjectPublicKeyDer, parts));
    Asn1SubjectPublicKey *second = nullptr;
    FUZZ_CHECK(CorxDecodeSubjPubKeyCreate(ctx, again.data(), again.size(), &second) == 0);
    checkParts(second, parts);
    Asn1SubjectPublicKey_free(second);
    return 0;
}

} // namespace subjpubkey_fuzz
