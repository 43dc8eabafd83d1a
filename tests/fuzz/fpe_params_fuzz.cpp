// fpe_params_fuzz.cpp - the parameters of the format-preserving cipher
// identifiers from outside.
//
// Input: one control octet (its low three bits pick one of the seven
// format-preserving cipher identifiers), then the parameter DER.
//
//  - CorxDecodeFPEParamsAlloc is held against a model of the structure
//    written here from its grammar alone (SEQUENCE { BIT STRING '1'B
//    OPTIONAL, OCTET STRING OPTIONAL }, one-octet lengths, NULL and the empty
//    SEQUENCE for no parameters): same status, variant and tweak.
//  - CorxEncodeFPEParamsAlloc writes, for what was read, exactly the
//    canonical structure the model writes.
//  - The identifier { cipher, parameters } goes through the default coder
//    list: a cipher built from it is written back by its coder with the
//    same variant and tweak, and that identifier builds the same again.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/providers/der/algorithms/fpeparams.h"
#include "qbr-core/providers/der/oids.h"
#include "qbr-core/providers/der/source/coderlists.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_der.h"
#include "quiblumo/zk_der_coders.h"

namespace fpe_params_fuzz {

namespace {

using namespace qbr::fuzz;
using Bytes = std::vector<std::uint8_t>;

// What the parameters say.
struct Params {
    int status = 0;
    ZkU32 variant = 0;
    Bytes tweak;
};

// The grammar, read independently of the library's reader.
Params model(const std::uint8_t *p, std::size_t n) {
    Params r;
    auto bad = [&r] {
        r = Params();
        r.status = ZK_ERROR_INVALID_ENCODING;
        return r;
    };
    if (n == 0)
        return r;
    if (n == 2 && (p[0] == 0x05 || p[0] == 0x30) && p[1] == 0x00)
        return r;
    // One SEQUENCE whose short-form length is everything after it.
    if (n < 2 || p[0] != 0x30 || p[1] >= 0x80 || p[1] != n - 2)
        return bad();
    std::size_t at = 2;
    if (at < n && p[at] == 0x03) {
        if (n - at < 4 || p[at + 1] != 0x02 || p[at + 2] != 0x07 || p[at + 3] != 0x80)
            return bad();
        r.variant = 1;
        at += 4;
        if (at == n)
            return r;
    }
    // Then the OCTET STRING; whatever follows it is not looked at.
    if (n - at < 2 || p[at] != 0x04 || p[at + 1] >= 0x80 || p[at + 1] > n - at - 2)
        return bad();
    r.tweak.assign(p + at + 2, p + at + 2 + p[at + 1]);
    return r;
}

// The structure the encoder writes for a variant and tweak: nothing for
// variant 0 without a tweak.
Bytes canonical(ZkU32 variant, const Bytes &tweak) {
    Bytes content;
    if (variant != 0)
        content = {0x03, 0x02, 0x07, 0x80};
    if (!tweak.empty()) {
        content.push_back(0x04);
        content.push_back(static_cast<std::uint8_t>(tweak.size()));
        content.insert(content.end(), tweak.begin(), tweak.end());
    }
    if (content.empty())
        return content;
    Bytes out = {0x30, static_cast<std::uint8_t>(content.size())};
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Params decode(ZkLibCtx *ctx, const Exact &params) {
    Params r;
    r.variant = 7;
    std::uint8_t *tweak = reinterpret_cast<std::uint8_t *>(0x1);
    ZkU32 tweakLength = 99;
    r.status = CorxDecodeFPEParamsAlloc(ctx, params.size() > 0 ? params.data() : nullptr, params.size(), &r.variant,
                                        &tweak, &tweakLength);
    FUZZ_CHECK_STATUS(r.status, {0, ZK_ERROR_INVALID_ENCODING, ZK_ERROR_MEMORY});
    if (r.status != 0) {
        // Nothing handed out after a failure.
        FUZZ_CHECK(tweak == nullptr && tweakLength == 0);
        return r;
    }
    FUZZ_CHECK((tweak == nullptr) == (tweakLength == 0));
    if (tweak != nullptr) {
        r.tweak.assign(tweak, tweak + tweakLength);
        void *block = tweak;
        ZkFree(ctx, &block);
    }
    return r;
}

struct Cipher {
    ZkDerCoder coder;
    const std::array<std::uint8_t, 10> &oid;
};
const Cipher kCiphers[] = {
    {ZkDerCoderLRFC, qbr::oid::kFpeLrfc},         {ZkDerCoderBRCW, qbr::oid::kFpeBrcw},
    {ZkDerCoderPrefixCipher, qbr::oid::kFpePrefix}, {ZkDerCoderAESEMES, qbr::oid::kFpeLong},
    {ZkDerCoderFPEChoose, qbr::oid::kFpeChoose},  {ZkDerCoderFFX, qbr::oid::kFpeFfx},
    {ZkDerCoderFFXNum, qbr::oid::kFpeFfxNumbers},
};

// SEQUENCE { OBJECT IDENTIFIER, params } with one-octet lengths (the
// parameters stay below 128 octets whenever they decode).
Bytes identifier(const Cipher &cipher, const Bytes &params) {
    Bytes der(4 + cipher.oid.size() + params.size());
    der[0] = 0x30;
    der[1] = static_cast<std::uint8_t>(2 + cipher.oid.size() + params.size());
    der[2] = 0x06;
    der[3] = static_cast<std::uint8_t>(cipher.oid.size());
    std::copy(cipher.oid.begin(), cipher.oid.end(), der.begin() + 4);
    std::copy(params.begin(), params.end(), der.begin() + 4 + cipher.oid.size());
    return der;
}

ZkAlgorithmObject *build(ZkLibCtx *ctx, const Bytes &der) {
    const ZkDerCoderArray list = CorxDefaultDerCoders();
    const Exact ber(der);
    ZkBerInfo info{list.coders, list.count, ber.data(), ber.size()};
    ZkAlgorithmObject *object = nullptr;
    const int status = ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplAlgId, &info, &object);
    if (status != 0)
        FUZZ_CHECK(object == nullptr);
    return object;
}

Bytes writeBack(ZkLibCtx *ctx, const Cipher &cipher, ZkAlgorithmObject *object) {
    Bytes written;
    FUZZ_CHECK(writeByRule(
                   [&](std::uint8_t *out, ZkU32 size, ZkU32 *length) {
                       return ZkDerEncodeAlgId(ctx, cipher.coder, object, out, size, length);
                   },
                   &written) == 0);
    return written;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size > 1024)
        return 0;
    ZkLibCtx *ctx = context();
    Input input(data, size);
    const std::uint8_t pick = input.byte() & 7;
    const Exact params(input.rest(), input.restSize());

    const Params read = decode(ctx, params);
    const Params expected = model(params.data(), params.size());
    FUZZ_CHECK(read.status == expected.status || read.status == ZK_ERROR_MEMORY);
    if (read.status != 0)
        return 0;
    FUZZ_CHECK(read.variant == expected.variant);
    FUZZ_CHECK(read.tweak == expected.tweak);
    FUZZ_CHECK(read.tweak.size() <= (read.variant != 0 ? qbr::der::kFPEParamsMaxTweakWithVariant
                                                       : qbr::der::kFPEParamsMaxTweakWithoutVariant));
    if (pick >= 7)
        return 0;

    // The identifier through the coders.  A cipher that takes the
    // parameters writes them back in the canonical form (NULL for none).
    const Cipher &cipher = kCiphers[pick];
    const Bytes params0(params.data(), params.data() + params.size());
    ZkAlgorithmObject *object = build(ctx, identifier(cipher, params0));
    if (object == nullptr)
        return 0;
    std::uint8_t *encoded = nullptr;
    ZkU32 encodedLength = 0;
    FUZZ_CHECK(CorxEncodeFPEParamsAlloc(ctx, object, read.variant, &encoded, &encodedLength) == 0);
    const Bytes rewritten = encoded != nullptr ? Bytes(encoded, encoded + encodedLength) : Bytes();
    void *block = encoded;
    ZkFree(ctx, &block);
    FUZZ_CHECK(rewritten == canonical(read.variant, read.tweak));

    const Bytes written = writeBack(ctx, cipher, object);
    ZkDestroyAlgorithmObject(&object);
    const Bytes canonicalParams = rewritten.empty() ? Bytes{0x05, 0x00} : rewritten;
    FUZZ_CHECK(written == identifier(cipher, canonicalParams));
    ZkAlgorithmObject *rebuilt = build(ctx, written);
    FUZZ_CHECK(rebuilt != nullptr);
    FUZZ_CHECK(writeBack(ctx, cipher, rebuilt) == written);
    ZkDestroyAlgorithmObject(&rebuilt);
    return 0;
}

} // namespace fpe_params_fuzz
