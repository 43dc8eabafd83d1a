// pkcs7_fuzz.h - what the PKCS #7 fuzz targets share: the shared context
// with the default coder list, the schema decoders and a multiple-precision
// context; and a reader run over a message whole or in two pieces, under
// the output-buffer protocol (each call first without output: a 22 must
// name the output the repeat then gives, and take no content).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "qbr-core/ibe/pkcs7/digested.h"
#include "qbr-core/providers/der/source/coderlists.h"
#include "quiblumo/quiblumo.h"

namespace qbr::fuzz {

ZkLibCtx *context();

inline ZkLibCtx *pkcs7Context() {
    static ZkLibCtx *ctx = [] {
        ZkLibCtx *c = context();
        const ZkDerCoderArray list = CorxDefaultDerCoders();
        ZkLibCtxFunctionList coders{list.count, reinterpret_cast<ZkLibCtxListFunction *>(list.coders)};
        ZkSetLibCtxParam(c, ZkLibCtxParamDERCoderArray, &coders);
        static ZkIdentitySchemaDecode decoders[2] = {ZkIdentitySchemaDecode822Email, ZkIdentitySchemaDecodeAppId};
        ZkLibCtxFunctionList schemas{2, reinterpret_cast<ZkLibCtxListFunction *>(decoders)};
        ZkSetLibCtxParam(c, ZkLibCtxParamSchemaDecodeArray, &schemas);
        ZkMpIntCtx *mp = nullptr;
        ZkCreateMpIntCtx(c, ZkMpIntImplOpenSSL, nullptr, &mp);
        ZkSetLibCtxParam(c, ZkLibCtxParamMpCtx, mp);
        return c;
    }();
    return ctx;
}

// The kinds of content the readers in a reader's chain of nested readers
// were made for (the reader itself not counted).
struct NestedKinds {
    bool enveloped = false;
    bool encrypted = false;
};
inline NestedKinds nestedKinds(ZkPkcs7Object *reader) {
    NestedKinds kinds;
    ZkPkcs7Object *at = reader;
    for (int depth = 0; at != nullptr; ++depth) {
        FUZZ_CHECK(depth <= 64); // the nesting limit bounds the chain
        ZkPkcs7NestedContent *nested = nullptr;
        FUZZ_CHECK(ZkGetPkcs7Param(at, ZkPkcs7ParamNestedContent, reinterpret_cast<void **>(&nested)) == 0);
        FUZZ_CHECK(nested != nullptr);
        if (nested->object == nullptr)
            break;
        kinds.enveloped = kinds.enveloped || nested->contentKind == ZK_PKCS7_ENVELOPED_DATA;
        kinds.encrypted = kinds.encrypted || nested->contentKind == ZK_PKCS7_ENCRYPTED_DATA;
        at = nested->object;
    }
    return kinds;
}

// What an EncryptedData reader given no key answers: ZK_ERROR_NO_KEY for a
// plain cipher, ZK_ERROR_CHOOSE_RECIPIENT for an identity-bound one, or a
// status of its algorithm before that.
inline bool keylessEncryptedStatus(int status) {
    return oneOf(status, {ZK_ERROR_NO_KEY, ZK_ERROR_CHOOSE_RECIPIENT, ZK_ERROR_INVALID_ALG_OBJ,
                          ZK_ERROR_INVALID_CIPHER_OBJ, ZK_ERROR_INVALID_TIME, ZK_ERROR_UNKNOWN_DISTRICT});
}

// The statuses a reader may answer for outside input.  A content some
// reader in its chain of nested readers (the message itself for the
// generic reader, or an inner content) was made for adds that reader's
// statuses; these readers are given no recipient and no key.  An
// EnvelopedData stops once its recipient infos are read: with
// ZK_ERROR_NO_ID_IN_P7_MESSAGE when none of them names an identity that
// decodes (an empty SET included), else with ZK_ERROR_CHOOSE_RECIPIENT.  An
// EncryptedData answers as keylessEncryptedStatus says.
inline void checkReadStatus(int status, ZkPkcs7Object *reader) {
    if (oneOf(status, {0, ZK_ERROR_INVALID_INPUT_LENGTH, ZK_ERROR_INVALID_ENCODING, ZK_ERROR_UNSUPPORTED,
                       ZK_ERROR_UNKNOWN_BER, ZK_ERROR_INVALID_CALL_ORDER, ZK_ERROR_INVALID_ASSOCIATED_INFO,
                       ZK_ERROR_INVALID_INPUT}))
        return;
    const NestedKinds kinds = nestedKinds(reader);
    if (kinds.enveloped && oneOf(status, {ZK_ERROR_NO_ID_IN_P7_MESSAGE, ZK_ERROR_CHOOSE_RECIPIENT}))
        return;
    if (kinds.encrypted && keylessEncryptedStatus(status))
        return;
    failStatus(__FILE__, __LINE__, "status", status);
}

struct ReadOutcome {
    int status = 0;
    std::vector<std::uint8_t> output;
    int digestStatus = 0;
    std::vector<std::uint8_t> computed, stated;
    ZkU32 match = 0;
};

// One call under the protocol; advances *at by what it took.
inline int protocolCall(ZkPkcs7Object *reader, bool final, const std::uint8_t *data, std::size_t end, std::size_t *at,
                        std::vector<std::uint8_t> &output) {
    auto call = final ? ZkPkcs7ReadFinal : ZkPkcs7ReadUpdate;
    const ZkU32 length = static_cast<ZkU32>(end - *at);
    ZkU32 consumed = 0, written = 0;
    int status = call(reader, length != 0 ? data + *at : nullptr, length, &consumed, nullptr, 0, &written);
    FUZZ_CHECK(consumed <= length);
    *at += consumed;
    if (status != ZK_ERROR_BUFFER_TOO_SMALL) {
        FUZZ_CHECK(status != 0 || written == 0);
        return status;
    }
    // The length named is not bounded by this call's input: a decrypting
    // reader holds the ciphertext of a partial block taken by an earlier
    // call, and its plaintext leaves once the block is complete.  All
    // content handed out comes from the input given so far, and no
    // plaintext is longer than its ciphertext.
    FUZZ_CHECK(written > 0 && output.size() + written <= end);
    const ZkU32 expected = written;
    std::vector<std::uint8_t> buffer(expected + 4, 0xA5);
    const ZkU32 rest = static_cast<ZkU32>(end - *at);
    status = call(reader, rest != 0 ? data + *at : nullptr, rest, &consumed, buffer.data(), expected, &written);
    FUZZ_CHECK(consumed <= rest);
    *at += consumed;
    if (status == 0) {
        FUZZ_CHECK(written == expected);
        for (std::size_t i = expected; i < buffer.size(); ++i)
            FUZZ_CHECK(buffer[i] == 0xA5);
        output.insert(output.end(), buffer.begin(), buffer.begin() + written);
    }
    FUZZ_CHECK(status != ZK_ERROR_BUFFER_TOO_SMALL);
    return status;
}

// Reads data with a reader of impl: ReadUpdate over [0, cut) (skipped when
// cut is past the end: one ReadFinal), then ReadFinal over the rest.
inline ReadOutcome readSplit(ZkPkcs7Impl impl, const std::uint8_t *data, std::size_t size, std::size_t cut) {
    ReadOutcome r;
    ZkPkcs7Object *reader = nullptr;
    FUZZ_CHECK(ZkCreatePkcs7Object(pkcs7Context(), impl, nullptr, &reader) == 0);
    FUZZ_CHECK(ZkPkcs7ReadInit(reader) == 0);
    std::size_t at = 0;
    if (cut <= size) {
        r.status = protocolCall(reader, false, data, cut, &at, r.output);
        if (r.status == 0)
            FUZZ_CHECK(at == cut); // a reader takes all of its input
    }
    if (r.status == 0) {
        r.status = protocolCall(reader, true, data, size, &at, r.output);
        if (r.status == 0)
            FUZZ_CHECK(at == size);
    }
    checkReadStatus(r.status, reader);
    void *out = nullptr;
    r.digestStatus = ZkGetPkcs7Param(reader, ZkPkcs7ParamDigestResult, &out);
    FUZZ_CHECK_STATUS(r.digestStatus, {0, ZK_ERROR_GET_INFO_UNAVAILABLE});
    if (r.digestStatus == 0) {
        FUZZ_CHECK(r.status == 0);
        auto *result = static_cast<ZkPkcs7DigestResult *>(out);
        r.computed.assign(result->computed, result->computed + result->computedLength);
        r.stated.assign(result->stated, result->stated + result->statedLength);
        r.match = result->match;
        FUZZ_CHECK(r.match == (r.computed == r.stated ? 1u : 0u));
    }
    FUZZ_CHECK(ZkDestroyPkcs7Object(&reader) == 0);
    return r;
}

// A whole read and a read split where the input's first two octets say
// both succeed, with the same output and digests, or both fail with the same
// status.  One difference is allowed: a whole read meets the length check
// of its one call (ZK_ERROR_INVALID_INPUT_LENGTH, input past or short of the
// message) before the content, where a split read may meet a fault of the
// content in its first piece.
inline void wholeAgainstSplit(ZkPkcs7Impl impl, const std::uint8_t *data, std::size_t size) {
    Input in(data, size);
    const std::size_t where = static_cast<std::size_t>(in.byte()) << 8 | in.byte();
    const std::uint8_t *message = in.rest();
    const std::size_t length = in.restSize();
    Exact exact(message, length);
    const ReadOutcome whole = readSplit(impl, exact.data(), length, length + 1);
    const ReadOutcome split = readSplit(impl, exact.data(), length, length == 0 ? 0 : where % (length + 1));
    FUZZ_CHECK((whole.status == 0) == (split.status == 0));
    if (whole.status != ZK_ERROR_INVALID_INPUT_LENGTH)
        FUZZ_CHECK(whole.status == split.status);
    FUZZ_CHECK(whole.digestStatus == split.digestStatus);
    if (whole.status == 0) {
        FUZZ_CHECK(whole.output == split.output);
        FUZZ_CHECK(whole.computed == split.computed && whole.stated == split.stated && whole.match == split.match);
    }
}

} // namespace qbr::fuzz
