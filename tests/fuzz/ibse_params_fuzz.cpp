// ibse_params_fuzz.cpp - the parameters of the identity-bound cipher
// identifiers from outside.
//
// Input: one control octet (its value modulo 8 picks one of the six
// identifiers, or none for 6 and 7), then the parameter DER.
//
//  - CorxDecodeFromIdParamsAlloc is held against a model of the form written
//    here from its grammar alone (SEQUENCE { OCTET STRING, UTF8String } with
//    either element optional, in either order, or the elements bare; 05 00,
//    30 00, 04 00, 0C 00 and nothing for none; lengths in the short form or
//    the long form of up to four octets): the same verdict, the same vector,
//    and an identity exactly when the model reads a text the identity takes.
//  - What was read is written by CorxEncodeFromIdParamsAlloc and read back
//    to the same vector and identity text (the round trip).
//  - The identifier { picked, parameters } goes through the default coder
//    list: a cipher built from it has the vector and identity read; the
//    coder the list finds for it writes an identifier that builds a cipher
//    writing the same bytes again.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "qbr-core/ibe/api/ibse.h"
#include "qbr-core/providers/der/oids.h"
#include "qbr-core/providers/der/source/coderlists.h"
#include "qbr-core/providers/time/clock_seam.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_appid.h"
#include "quiblumo/zk_der.h"
#include "quiblumo/zk_ibse.h"
#include "quiblumo/zk_identity.h"
#include "quiblumo/zk_time.h"
#include "support/test_context.h"

namespace ibse_params_fuzz {

namespace {

using namespace qbr::fuzz;
using Bytes = std::vector<std::uint8_t>;

// What the model reads.
struct Model {
    bool ok = false;
    Bytes vector;
    Bytes text;
};

// One tag and definite length at p[at..n); false when cut short or of a
// refused length form.
bool header(const std::uint8_t *p, std::size_t n, std::size_t &at, std::uint8_t &tag, std::uint64_t &length) {
    if (n - at < 2)
        return false;
    tag = p[at];
    const std::uint8_t first = p[at + 1];
    at += 2;
    if (first < 0x80) {
        length = first;
        return true;
    }
    const std::size_t octets = first & 0x7F;
    if (octets == 0 || octets > 4 || n - at < octets)
        return false;
    length = 0;
    for (std::size_t i = 0; i < octets; ++i)
        length = length << 8 | p[at + i];
    at += octets;
    return true;
}

Model model(const std::uint8_t *p, std::size_t n) {
    Model m;
    if (n == 0) {
        m.ok = true;
        return m;
    }
    if (n == 2 && p[1] == 0 && (p[0] == 0x05 || p[0] == 0x30 || p[0] == 0x04 || p[0] == 0x0C)) {
        m.ok = true;
        return m;
    }
    bool haveVector = false;
    bool haveText = false;
    std::size_t at = 0;
    // Takes one element whose header was read at at.
    auto take = [&](std::uint8_t tag, std::uint64_t length) {
        if (length > n - at)
            return false;
        const Bytes content(p + at, p + at + length);
        at += static_cast<std::size_t>(length);
        if (tag == 0x04 && !haveVector) {
            haveVector = true;
            m.vector = content;
            return true;
        }
        if (tag == 0x0C && !haveText) {
            haveText = true;
            m.text = content;
            return true;
        }
        return false;
    };
    std::uint8_t tag = 0;
    std::uint64_t length = 0;
    if (!header(p, n, at, tag, length))
        return m;
    if (tag == 0x30) {
        if (length != n - at)
            return m;
    } else if (tag == 0x04 || tag == 0x0C) {
        if (!take(tag, length))
            return m;
    } else {
        return m;
    }
    while (at < n) {
        if (haveVector && haveText)
            return m;
        if (!header(p, n, at, tag, length) || !take(tag, length))
            return m;
    }
    if (!m.text.empty() && std::memchr(m.text.data(), 0, m.text.size()) != nullptr)
        return m;
    m.ok = true;
    return m;
}

// What the library read.
struct Read {
    int status = 0;
    Bytes vector;
    std::string text; // the identity's text as the library writes it; "" without one
    bool identity = false;
};

std::string textOf(ZkIdentityObject *identity) {
    void *out = nullptr;
    FUZZ_CHECK(ZkGetIdentityParam(identity, ZkIdentityParamAppIdString, &out) == 0 && out != nullptr);
    const char *text = static_cast<const ZkAppIdStringInfo *>(out)->text;
    FUZZ_CHECK(text != nullptr);
    return text;
}

Read decode(ZkLibCtx *ctx, const std::uint8_t *params, std::size_t size) {
    Read r;
    ZkIdentityObject *identity = reinterpret_cast<ZkIdentityObject *>(0x1);
    std::uint8_t *vector = reinterpret_cast<std::uint8_t *>(0x1);
    ZkU32 vectorLength = 99;
    r.status = CorxDecodeFromIdParamsAlloc(ctx, size > 0 ? params : nullptr, static_cast<ZkU32>(size), &identity,
                                           &vector, &vectorLength);
    if (r.status != 0) {
        // Nothing handed out after a failure.
        FUZZ_CHECK(identity == nullptr && vector == nullptr && vectorLength == 0);
        return r;
    }
    FUZZ_CHECK((vector == nullptr) == (vectorLength == 0));
    if (vector != nullptr)
        r.vector.assign(vector, vector + vectorLength);
    void *block = vector;
    ZkFree(ctx, &block);
    if (identity != nullptr) {
        r.identity = true;
        r.text = textOf(identity);
        ZkDestroyIdentityObject(&identity);
    }
    return r;
}

const std::array<std::uint8_t, 10> *const kOids[] = {
    &qbr::oid::kIbseAes128Cbc,  &qbr::oid::kIbseAes192Cbc,  &qbr::oid::kIbseAes256Cbc,
    &qbr::oid::kIbseAes128Emes, &qbr::oid::kIbseAes192Emes, &qbr::oid::kIbseAes256Emes,
};

void putLength(Bytes &out, std::size_t length) {
    if (length < 0x80) {
        out.push_back(static_cast<std::uint8_t>(length));
        return;
    }
    Bytes octets;
    for (std::size_t rest = length; rest != 0; rest >>= 8)
        octets.insert(octets.begin(), static_cast<std::uint8_t>(rest));
    out.push_back(static_cast<std::uint8_t>(0x80 | octets.size()));
    out.insert(out.end(), octets.begin(), octets.end());
}

// SEQUENCE { OBJECT IDENTIFIER, params }.
Bytes identifier(const std::array<std::uint8_t, 10> &oid, const std::uint8_t *params, std::size_t size) {
    Bytes content = {0x06, 0x0A};
    content.insert(content.end(), oid.begin(), oid.end());
    content.insert(content.end(), params, params + size);
    Bytes der = {0x30};
    putLength(der, content.size());
    der.insert(der.end(), content.begin(), content.end());
    return der;
}

ZkAlgorithmObject *build(ZkLibCtx *ctx, const Bytes &der) {
    const ZkDerCoderArray list = CorxDefaultDerCoders();
    const Exact ber(der);
    ZkBerInfo info{list.coders, list.count, ber.data(), static_cast<ZkU32>(ber.size())};
    ZkAlgorithmObject *object = nullptr;
    const int status = ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplAlgId, &info, &object);
    if (status != 0)
        FUZZ_CHECK(object == nullptr);
    return object;
}

Bytes writeBack(ZkLibCtx *ctx, ZkAlgorithmObject *object) {
    const ZkDerCoderArray list = CorxDefaultDerCoders();
    ZkU32 index = 0;
    FUZZ_CHECK(ZkFindDerCoder(object, list.coders, list.count, &index) == 0);
    Bytes written;
    FUZZ_CHECK(writeByRule(
                   [&](std::uint8_t *out, ZkU32 size, ZkU32 *length) {
                       return ZkDerEncodeAlgId(ctx, list.coders[index], object, out, size, length);
                   },
                   &written) == 0);
    return written;
}

// A library context of this target's own with the multiple-precision
// context AES-EMES needs, its clock held still (the clock seam): an identity
// text without a time means "now", fixed when the identity is made, and the
// round trip below makes identities one after the other, which a running
// clock may put in different seconds.
ZkLibCtx *ibseContext() {
    static ZkLibCtx *ctx = [] {
        // Never destroyed: the target runs until the process ends.
        static qbr::test::TestContext *own = new qbr::test::TestContext(true);
        ZkLibCtx *made = own->ctx();
        ZkMpIntCtx *mp = nullptr;
        FUZZ_CHECK(ZkCreateMpIntCtx(made, ZkMpIntImplOpenSSL, nullptr, &mp) == 0);
        FUZZ_CHECK(ZkSetLibCtxParam(made, ZkLibCtxParamMpCtx, mp) == 0);
        ZkDestroyMpIntCtx(&mp);
        ZkTime still{};
        FUZZ_CHECK(ZkConvertSecondsToZkTime(nullptr, 1781179200, &still) == 0); // 2026-06-11 12:00:00 UTC
        FUZZ_CHECK(CorxSetLibCtxClock(made, &still) == 0);
        return made;
    }();
    return ctx;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size > 2048)
        return 0;
    ZkLibCtx *ctx = ibseContext();
    Input input(data, size);
    const std::uint8_t pick = input.byte() & 7;
    const Exact params(input.rest(), input.restSize());

    const Model expected = model(params.data(), params.size());
    const Read read = decode(ctx, params.data(), params.size());
    if (!expected.ok) {
        FUZZ_CHECK_STATUS(read.status, {ZK_ERROR_INVALID_ENCODING, ZK_ERROR_INVALID_INPUT_LENGTH});
        return 0;
    }
    if (!expected.text.empty() && read.status != 0) {
        // A text the identity refuses: the identity's own statuses (the
        // app-id text reader's keyword rules answer ZK_ERROR_INVALID_INPUT).
        FUZZ_CHECK_STATUS(read.status, {ZK_ERROR_INVALID_ASSOCIATED_INFO, ZK_ERROR_INVALID_INPUT_LENGTH,
                                        ZK_ERROR_INVALID_ENCODING, ZK_ERROR_INVALID_INPUT, 654});
        return 0;
    }
    FUZZ_CHECK(read.status == 0);
    FUZZ_CHECK(read.vector == expected.vector);
    FUZZ_CHECK(read.identity == !expected.text.empty());

    // The round trip: written and read again, the same parts.
    ZkIdentityObject *identity = nullptr;
    {
        std::uint8_t *vector = nullptr;
        ZkU32 vectorLength = 0;
        FUZZ_CHECK(CorxDecodeFromIdParamsAlloc(ctx, params.size() > 0 ? params.data() : nullptr,
                                               static_cast<ZkU32>(params.size()), &identity, &vector,
                                               &vectorLength) == 0);
        void *block = vector;
        ZkFree(ctx, &block);
    }
    std::uint8_t *encoded = nullptr;
    ZkU32 encodedLength = 0;
    FUZZ_CHECK(CorxEncodeFromIdParamsAlloc(ctx, nullptr, identity, read.vector.empty() ? nullptr : read.vector.data(),
                                           static_cast<ZkU32>(read.vector.size()), &encoded, &encodedLength) == 0);
    ZkDestroyIdentityObject(&identity);
    FUZZ_CHECK((encoded == nullptr) == (read.vector.empty() && !read.identity));
    const Read again = decode(ctx, encoded, encodedLength);
    void *block = encoded;
    ZkFree(ctx, &block);
    FUZZ_CHECK(again.status == 0);
    FUZZ_CHECK(again.vector == read.vector);
    FUZZ_CHECK(again.identity == read.identity);
    FUZZ_CHECK(again.text == read.text);

    if (pick >= 6)
        return 0;
    // Through the coders.
    ZkAlgorithmObject *object = build(ctx, identifier(*kOids[pick], params.data(), params.size()));
    if (object == nullptr)
        return 0;
    CorxIBSEParts parts{};
    FUZZ_CHECK(CorxIBSEPartsOf(object, &parts));
    FUZZ_CHECK(read.identity);
    FUZZ_CHECK(textOf(parts.identity) == read.text);
    FUZZ_CHECK(Bytes(parts.vector, parts.vector + parts.vectorLength) == read.vector);
    const Bytes written = writeBack(ctx, object);
    ZkDestroyAlgorithmObject(&object);
    ZkAlgorithmObject *rebuilt = build(ctx, written);
    FUZZ_CHECK(rebuilt != nullptr);
    FUZZ_CHECK(writeBack(ctx, rebuilt) == written);
    ZkDestroyAlgorithmObject(&rebuilt);
    return 0;
}

} // namespace ibse_params_fuzz
