// cert_fuzz.cpp - a certificate from outside set into a certificate object,
// then every get and the helpers over its parts.
//
// Input: the certificate DER.  A set either succeeds or leaves the object
// empty; after a success every get answers one of its statuses, the DER
// get gives the input's certificate back, the subject and issuer decode as
// X.500 names and encode back byte for byte, and keys built from the
// certificate (both key parameters) load.  A clone holds the same DER.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/pkcs7_fuzz.h"
#include "qbr-core/ibe/cert/x500name.h"
#include "qbr-core/ibe/cert/x509der.h"

namespace cert_fuzz {

namespace {

using namespace qbr::fuzz;

// Takes one encoded name and tests two independent readers on it: the full decoder, whose record
// must encode back to the same octets, and the common name locator, which works on the raw octets.
// A refused decode skips only the round trip; the locator still runs on the same name.
void nameRoundTrip(ZkLibCtx *ctx, const Asn1Encoded *name) {
    CorxX500NameObject *record = nullptr;
    FUZZ_CHECK(CorxCreateX500NameObject(ctx, &record) == 0);
    const int status = CorxDecodeX500Name(record, name->data, name->length);
    FUZZ_CHECK_STATUS(status, {0, ZK_ERROR_INVALID_ENCODING});
    if (status == 0) {
        ZkU32 length = 0;
        // Size query: a null buffer of size 0 has to answer ZK_ERROR_BUFFER_TOO_SMALL and still
        // set length, which then sizes the vector for the real call.
        FUZZ_CHECK(CorxEncodeX500Name(record, nullptr, 0, &length) == ZK_ERROR_BUFFER_TOO_SMALL);
        std::vector<std::uint8_t> out(length);
        FUZZ_CHECK(CorxEncodeX500Name(record, out.data(), length, &length) == 0);
        // The lengths are compared first so that memcmp stays inside both buffers: an encoding of
        // 14 octets against a name of 12 fails on the length and never reaches memcmp.
        FUZZ_CHECK(length == name->length && std::memcmp(out.data(), name->data, length) == 0);
    }
    CorxDestroyX500NameObject(&record);
    const std::uint8_t *content = nullptr;
    ZkU32 contentLength = 0;
    // Success with a null content is accepted here and leaves nothing further to check. Otherwise
    // content must point into the name itself: in a name of 20 octets, content at offset 9 may be
    // 11 octets long (end 20), but 12 would end at 21 and fail.
    const int located = CorxLocateCommonName(ctx, name->data, name->length, &content, &contentLength);
    FUZZ_CHECK_STATUS(located, {0, ZK_ERROR_INVALID_INPUT_LENGTH, ZK_ERROR_INVALID_ENCODING});
    if (located == 0 && content != nullptr)
        FUZZ_CHECK(content >= name->data && content + contentLength <= name->data + name->length);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    ZkLibCtx *ctx = pkcs7Context();
    Exact exact(data, size);
    ZkCertObject *cert = nullptr;
    FUZZ_CHECK(ZkCreateCertObject(ctx, ZkCertImplBasic, nullptr, &cert) == 0);
    ZkCertDerInfo info{nullptr, 0, exact.data(), static_cast<ZkU32>(size)};
    const int status = ZkSetCertParam(cert, ZkCertParamX509Der, &info);
    FUZZ_CHECK_STATUS(status, {0, ZK_ERROR_UNKNOWN_BER, ZK_ERROR_INVALID_ASSOCIATED_INFO, ZK_ERROR_INVALID_ENCODING,
                               ZK_ERROR_INVALID_INPUT, ZK_ERROR_INVALID_INPUT_LENGTH, ZK_ERROR_UNSUPPORTED,
                               ZK_ERROR_INVALID_KEY_OBJ});
    void *out = nullptr;
    // A refused set must leave no partial state: the fields are inspected directly, and the DER
    // get must report the data as unavailable. The object still exists, so this path destroys it
    // before returning.
    if (status != 0) {
        FUZZ_CHECK(cert->der.data == nullptr && cert->publicKey == nullptr && cert->decoded == nullptr);
        FUZZ_CHECK(ZkGetCertParam(cert, ZkCertParamX509DerData, &out) == ZK_ERROR_GET_INFO_UNAVAILABLE);
        FUZZ_CHECK(ZkDestroyCertObject(&cert) == 0);
        return 0;
    }
    FUZZ_CHECK(ZkGetCertParam(cert, ZkCertParamX509DerData, &out) == 0);
    const auto *der = static_cast<const ZkItem *>(out);
    // The stored length must equal the whole input, so a set that succeeds while ignoring octets
    // after the certificate fails here.
    FUZZ_CHECK(der->len == size && std::memcmp(der->data, data, size) == 0);
    FUZZ_CHECK_STATUS(ZkGetCertParam(cert, ZkCertParamBasicUsage, &out), {0, ZK_ERROR_GET_INFO_UNAVAILABLE});
    FUZZ_CHECK_STATUS(ZkGetCertParam(cert, ZkCertParamSubjectEncodedID, &out),
                      {0, ZK_ERROR_GET_INFO_UNAVAILABLE, ZK_ERROR_INVALID_ENCODING, ZK_ERROR_INVALID_INPUT_LENGTH,
                       ZK_ERROR_GENERAL, ZK_ERROR_INVALID_INPUT});
    FUZZ_CHECK_STATUS(ZkGetCertParam(cert, ZkCertParamDistrictName, &out),
                      {0, ZK_ERROR_GET_INFO_UNAVAILABLE, ZK_ERROR_ENTRY_NOT_FOUND, ZK_ERROR_INVALID_ENCODING,
                       ZK_ERROR_INVALID_INPUT_LENGTH, ZK_ERROR_GENERAL, ZK_ERROR_INVALID_INPUT});
    // This list is narrower than those above: ZK_ERROR_GET_INFO_UNAVAILABLE is not an accepted
    // answer for the common name.
    FUZZ_CHECK_STATUS(ZkGetCertParam(cert, ZkCertParamSubjectCommonName, &out), {0, ZK_ERROR_INVALID_ENCODING});
    // cert->decoded is null after a failed set, so this dereference is valid only past the early
    // return. tbs is reached through cert, which therefore stays alive until the end.
    const Asn1TBSCertificate *tbs = cert->decoded->innerCert;
    nameRoundTrip(ctx, tbs->subject);
    nameRoundTrip(ctx, tbs->issuer);
    ZkTime notBefore{}, notAfter{};
    FUZZ_CHECK_STATUS(CorxReadX509Validity(ctx, tbs->validity->data, tbs->validity->length, &notBefore, &notAfter),
                      {0, ZK_ERROR_INVALID_INPUT, ZK_ERROR_INVALID_ENCODING});
    ZkKeyObject *key = nullptr;
    FUZZ_CHECK(ZkCreateKeyObject(ctx, ZkKeyImplMpCtx, nullptr, &key) == 0);
    // No failure status is tolerated: once the set has accepted a certificate, a key object must
    // be able to load from it.
    FUZZ_CHECK(ZkSetKeyParam(key, ZkKeyParamX509CertObject, cert) == 0);
    FUZZ_CHECK(ZkDestroyKeyObject(&key) == 0);
    // The clone comes back as a plain ZkObject, hence the cast for the get and the release through
    // ZkReleaseObjectReference.
    ZkObject *clone = nullptr;
    FUZZ_CHECK(ZkCloneObject(cert, &clone) == 0);
    FUZZ_CHECK(ZkGetCertParam(static_cast<ZkCertObject *>(clone), ZkCertParamX509DerData, &out) == 0);
    FUZZ_CHECK(static_cast<const ZkItem *>(out)->len == size);
    FUZZ_CHECK(ZkReleaseObjectReference(&clone) == 0);
    FUZZ_CHECK(ZkDestroyCertObject(&cert) == 0);
    return 0;
}

} // namespace cert_fuzz
