// x509_parts_fuzz.cpp - the small X.509 readers over bytes from outside:
// Validity, the common-name walk, the X.500 name decoder and the DSA
// signature repair.
//
// Input: the bytes, all four readers run over them.  Statuses stay in each
// reader's set; a name that decodes encodes back to the same bytes; a
// located common name lies inside the input; a repaired signature is the
// input followed by zero octets up to the length its SEQUENCE states.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/pkcs7_fuzz.h"
#include "qbr-core/ibe/cert/x500name.h"
#include "qbr-core/ibe/cert/x509der.h"

namespace x509_parts_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace qbr::fuzz;
    ZkLibCtx *ctx = pkcs7Context();
    Exact exact(data, size);
    const std::uint8_t *in = exact.data();
    const ZkU32 length = static_cast<ZkU32>(size);

    ZkTime notBefore{}, notAfter{};
    FUZZ_CHECK_STATUS(CorxReadX509Validity(ctx, in, length, &notBefore, &notAfter),
                      {0, ZK_ERROR_INVALID_INPUT, ZK_ERROR_INVALID_ENCODING});

    const std::uint8_t *content = nullptr;
    ZkU32 contentLength = 0;
    const int located = CorxLocateCommonName(ctx, in, length, &content, &contentLength);
    FUZZ_CHECK_STATUS(located, {0, ZK_ERROR_INVALID_INPUT_LENGTH, ZK_ERROR_INVALID_ENCODING});
    if (located == 0 && content != nullptr)
        FUZZ_CHECK(content >= in && content + contentLength <= in + length);

    CorxX500NameObject *name = nullptr;
    FUZZ_CHECK(CorxCreateX500NameObject(ctx, &name) == 0);
    const int decoded = CorxDecodeX500Name(name, in, length);
    FUZZ_CHECK_STATUS(decoded, {0, ZK_ERROR_INVALID_ENCODING});
    if (decoded == 0) {
        ZkU32 needed = 0;
        FUZZ_CHECK(CorxEncodeX500Name(name, nullptr, 0, &needed) == ZK_ERROR_BUFFER_TOO_SMALL);
        FUZZ_CHECK(needed == length);
        std::vector<std::uint8_t> out(needed);
        FUZZ_CHECK(CorxEncodeX500Name(name, out.data(), needed, &needed) == 0);
        FUZZ_CHECK(std::memcmp(out.data(), in, length) == 0);
    } else {
        FUZZ_CHECK(name->rdnCount == 0);
    }
    CorxDestroyX500NameObject(&name);

    std::uint8_t *fixed = nullptr;
    ZkU32 fixedLength = 0;
    const int repaired = CorxFixDSASignatureBitStringAlloc(ctx, in, length, &fixed, &fixedLength);
    FUZZ_CHECK_STATUS(repaired, {0, ZK_ERROR_INVALID_INPUT});
    if (repaired == 0) {
        FUZZ_CHECK(fixedLength == in[1] + 2u && fixedLength >= length);
        FUZZ_CHECK(std::memcmp(fixed, in, length) == 0);
        for (ZkU32 i = length; i < fixedLength; ++i)
            FUZZ_CHECK(fixed[i] == 0);
        void *block = fixed;
        ZkFree(ctx, &block);
    } else {
        FUZZ_CHECK(fixed == nullptr);
    }
    return 0;
}

} // namespace x509_parts_fuzz
