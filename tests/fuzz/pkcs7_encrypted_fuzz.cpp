// pkcs7_encrypted_fuzz.cpp - the EncryptedData reader, over a message from
// outside, with a given key.
//
// Input: two octets that choose where the message is split, one octet whose
// low two bits choose the key length (16, 24 or 32 octets of the fixed key
// 00 01 02 ...), then the message.  The message is read whole (one
// ReadFinal) and in two pieces (ReadUpdate, ReadFinal), every call first
// without output; both reads answer the same status, and when they
// succeed the same content.  Statuses stay in the reader's set; a failed
// read hands out nothing from its final call.  An inner EnvelopedData or
// EncryptedData adds its reader's statuses; the library's content coders
// give it no key: an inner EnvelopedData stops for its recipient (538), an
// inner EncryptedData answers 19.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/pkcs7_fuzz.h"

namespace pkcs7_encrypted_fuzz {

namespace {

using namespace qbr::fuzz;

struct Outcome {
    int status = 0;
    std::vector<std::uint8_t> output;
};

Outcome readWithKey(const std::uint8_t *key, ZkU32 keyLength, const std::uint8_t *data, std::size_t size,
                    std::size_t cut) {
    Outcome r;
    ZkPkcs7Object *reader = nullptr;
    FUZZ_CHECK(ZkCreatePkcs7Object(pkcs7Context(), ZkPkcs7ImplReadEncryptedData, nullptr, &reader) == 0);
    ZkItem item{const_cast<std::uint8_t *>(key), keyLength};
    FUZZ_CHECK(ZkSetPkcs7Param(reader, ZkPkcs7ParamSpecifiedSymKey, &item) == 0);
    FUZZ_CHECK(ZkPkcs7ReadInit(reader) == 0);
    std::size_t at = 0;
    if (cut <= size) {
        r.status = protocolCall(reader, false, data, cut, &at, r.output);
        if (r.status == 0)
            FUZZ_CHECK(at == cut);
    }
    if (r.status == 0) {
        r.status = protocolCall(reader, true, data, size, &at, r.output);
        if (r.status == 0)
            FUZZ_CHECK(at == size);
    }
    // The inner reader a content coder made, if any: its statuses come out
    // of the outer reader too.  Only the outer reader has a key: an inner
    // EnvelopedData stops for its recipient (538), an inner EncryptedData
    // has no key (19).
    const qbr::fuzz::NestedKinds inner = qbr::fuzz::nestedKinds(reader);
    if (!qbr::fuzz::oneOf(r.status, {0, ZK_ERROR_INVALID_INPUT_LENGTH, ZK_ERROR_INVALID_ENCODING, ZK_ERROR_UNSUPPORTED,
                                     ZK_ERROR_UNKNOWN_BER, ZK_ERROR_INVALID_CALL_ORDER, ZK_ERROR_INVALID_ASSOCIATED_INFO,
                                     ZK_ERROR_INVALID_INPUT, ZK_ERROR_INVALID_PAD, ZK_ERROR_INVALID_KEY_LENGTH,
                                     ZK_ERROR_INVALID_KEY_OBJ, ZK_ERROR_UNKNOWN_SCHEMA, ZK_ERROR_INVALID_ALG_OBJ,
                                     ZK_ERROR_INVALID_CIPHER_OBJ, ZK_ERROR_INVALID_TIME, ZK_ERROR_UNKNOWN_DISTRICT})) {
        const bool envelopedStatus =
            inner.enveloped && qbr::fuzz::oneOf(r.status, {ZK_ERROR_NO_ID_IN_P7_MESSAGE, ZK_ERROR_CHOOSE_RECIPIENT,
                                                           ZK_ERROR_ENTRY_NOT_FOUND, ZK_ERROR_UNKNOWN_ENVELOPE_ALG,
                                                           ZK_ERROR_INVALID_ALGORITHM});
        if (!envelopedStatus && !(inner.encrypted && qbr::fuzz::keylessEncryptedStatus(r.status)))
            qbr::fuzz::failStatus(__FILE__, __LINE__, "r.status", r.status);
    }
    FUZZ_CHECK(ZkDestroyPkcs7Object(&reader) == 0);
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Input in(data, size);
    const std::size_t where = static_cast<std::size_t>(in.byte()) << 8 | in.byte();
    static const ZkU32 kLengths[4] = {16, 24, 32, 16};
    const ZkU32 keyLength = kLengths[in.byte() & 3];
    std::uint8_t key[32];
    for (ZkU32 i = 0; i < sizeof key; ++i)
        key[i] = static_cast<std::uint8_t>(i);
    const std::uint8_t *message = in.rest();
    const std::size_t length = in.restSize();
    Exact exact(message, length);
    const Outcome whole = readWithKey(key, keyLength, exact.data(), length, length + 1);
    const Outcome split = readWithKey(key, keyLength, exact.data(), length, length == 0 ? 0 : where % (length + 1));
    FUZZ_CHECK((whole.status == 0) == (split.status == 0));
    if (whole.status != ZK_ERROR_INVALID_INPUT_LENGTH)
        FUZZ_CHECK(whole.status == split.status);
    if (whole.status == 0)
        FUZZ_CHECK(whole.output == split.output);
    return 0;
}

} // namespace pkcs7_encrypted_fuzz
