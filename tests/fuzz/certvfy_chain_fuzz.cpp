// certvfy_chain_fuzz.cpp - ZkVerifyCert over a chain from outside.
//
// Input: certificates one after the other (DER elements); the first is the
// certificate verified, the last the only trusted one, those between the
// pool.  Certificates that do not read are left out.  The verification
// answers 0 or one of its statuses; the answer is 0 or 1; a certificate is
// never accepted through itself; every failure entry names a reason of the
// verifier.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/pkcs7_fuzz.h"
#include "qbr-core/ibe/cert/certvfy.h"
#include "qbr-core/ibe/cert/x509der.h"

namespace certvfy_chain_fuzz {

using namespace qbr::fuzz;

namespace {

// The length of the DER element at the start of in (0 when it is not one).
std::size_t elementLength(const std::uint8_t *in, std::size_t size) {
    if (size < 2)
        return 0;
    std::size_t n = in[1], header = 2;
    if (n & 0x80) {
        const std::size_t k = n & 0x7F;
        if (k == 0 || k > 3 || size < 2 + k)
            return 0;
        n = 0;
        for (std::size_t i = 0; i < k; ++i)
            n = (n << 8) | in[2 + i];
        header += k;
    }
    return header + n <= size ? header + n : 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    ZkLibCtx *ctx = pkcs7Context();
    static ZkCertVerifyCtx *vctx = [] {
        ZkCertVerifyCtx *made = nullptr;
        ZkCreateCertVerifyCtx(pkcs7Context(), ZkCertVerifyImplBasic, nullptr, &made);
        return made;
    }();
    static ZkVerifyFailureList *failures = [] {
        ZkVerifyFailureList *made = nullptr;
        ZkCreateVerifyFailureList(pkcs7Context(), ZkVerifyFailureListImplBasic, nullptr, &made);
        return made;
    }();
    Exact exact(data, size);
    std::vector<ZkCertObject *> certs;
    std::size_t at = 0;
    while (at < size && certs.size() < 16) {
        const std::size_t n = elementLength(exact.data() + at, size - at);
        if (n == 0)
            break;
        ZkCertObject *cert = nullptr;
        FUZZ_CHECK(ZkCreateCertObject(ctx, ZkCertImplBasic, nullptr, &cert) == 0);
        ZkCertDerInfo info{nullptr, 0, exact.data() + at, static_cast<ZkU32>(n)};
        if (ZkSetCertParam(cert, ZkCertParamX509Der, &info) == 0)
            certs.push_back(cert);
        else
            ZkDestroyCertObject(&cert);
        at += n;
    }
    if (certs.size() >= 2) {
        ZkCertList anchors{1, &certs.back()};
        ZkCertList pool{static_cast<ZkU32>(certs.size() - 2), certs.data() + 1};
        // A fixed time inside the seeds' validity.
        ZkCertVerifyInfo info{{2027, 6, 1, 12, 0, 0}, 0x8000};
        FUZZ_CHECK(ZkClearVerifyFailureList(failures) == 0);
        int verified = -1;
        const int status = ZkVerifyCert(certs[0], vctx, &info, nullptr, 0, &anchors, pool.count != 0 ? &pool : nullptr,
                                        nullptr, failures, &verified);
        FUZZ_CHECK_STATUS(status, {0, ZK_ERROR_UNKNOWN_BER});
        FUZZ_CHECK(verified == 0 || (status == 0 && verified == 1));
        const ZkCertObject *leaf = certs[0], *anchor = certs.back();
        if (leaf->der.len == anchor->der.len && std::memcmp(leaf->der.data, anchor->der.data, leaf->der.len) == 0)
            FUZZ_CHECK(verified == 0);
        ZkU32 count = 0;
        FUZZ_CHECK(ZkGetVerifyFailureCount(failures, &count) == 0);
        FUZZ_CHECK(verified == 0 || count == 0);
        for (ZkU32 i = 0; i < count; ++i) {
            ZkVerifyFailureEntry *entry = nullptr;
            FUZZ_CHECK(ZkGetVerifyFailureEntry(failures, i, &entry) == 0);
            FUZZ_CHECK(entry->reason == ZK_VFY_FAIL_REASON_CERT_CHAIN || entry->reason == ZK_VFY_FAIL_REASON_CERT_KEY_USAGE ||
                       entry->reason == ZK_VFY_FAIL_REASON_CERT_VALIDITY);
        }
    }
    for (ZkCertObject *&cert : certs)
        FUZZ_CHECK(ZkDestroyCertObject(&cert) == 0);
    return 0;
}

} // namespace certvfy_chain_fuzz
