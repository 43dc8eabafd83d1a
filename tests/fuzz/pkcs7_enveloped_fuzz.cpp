// pkcs7_enveloped_fuzz.cpp - the EnvelopedData reader and
// ZkGetPkcs7EnvelopedDataElements, over a message from outside.
//
// Input: two octets that choose where the message is split, then the
// message.  The reader is given the recipient alice@example.com (e-mail
// identity) with an AES-128 key-encryption key, so that recipient infos
// whose keyEncAlg is aes128-CBC unwrap without a pairing (seeds from
// pkcs7_enveloped_seeds.py).  The message is read whole and in two pieces
// under the output-buffer protocol: both succeed with the same content or
// fail alike (a whole read may meet the length check of its one call
// first).  Statuses stay in the reader's set.  The elements of the whole
// message: a success points inside the input, at a contentEncryption-
// Algorithm SEQUENCE and at encrypted content that ends where the
// message's [0] does, and lists at least one identity.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/pkcs7_fuzz.h"

namespace pkcs7_enveloped_fuzz {

namespace {

using namespace qbr::fuzz;

const std::uint8_t kIdentity[] = {
    0x30, 0x41, 0x02, 0x01, 0x02, 0x0c, 0x06, 0x61, 0x63, 0x6d, 0x65, 0x23, 0x31, 0x30, 0x34, 0x06, 0x0a,
    0x2b, 0x06, 0x01, 0x04, 0x01, 0x98, 0x3b, 0x02, 0x01, 0x01, 0x04, 0x26, 0x30, 0x24, 0x18, 0x0f, 0x32,
    0x30, 0x32, 0x34, 0x30, 0x33, 0x31, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x5a, 0x0c, 0x11, 0x61,
    0x6c, 0x69, 0x63, 0x65, 0x40, 0x65, 0x78, 0x61, 0x6d, 0x70, 0x6c, 0x65, 0x2e, 0x63, 0x6f, 0x6d};
std::uint8_t kKek[16] = {0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22,
                         0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22};

// The reader's statuses; an inner EncryptedData, whose reader the library's
// content coder makes without a key, adds its reader's: 19 at its key step
// and those of its algorithm.
void checkStatus(int status, ZkPkcs7Object *reader) {
    if (qbr::fuzz::nestedKinds(reader).encrypted && qbr::fuzz::keylessEncryptedStatus(status))
        return;
    FUZZ_CHECK_STATUS(status, {0, ZK_ERROR_INVALID_INPUT_LENGTH, ZK_ERROR_INVALID_ENCODING, ZK_ERROR_UNSUPPORTED,
                               ZK_ERROR_UNKNOWN_BER, ZK_ERROR_INVALID_CALL_ORDER, ZK_ERROR_INVALID_INPUT,
                               ZK_ERROR_NO_ID_IN_P7_MESSAGE, ZK_ERROR_CHOOSE_RECIPIENT, ZK_ERROR_ENTRY_NOT_FOUND,
                               ZK_ERROR_UNKNOWN_ENVELOPE_ALG, ZK_ERROR_INVALID_PAD, ZK_ERROR_INVALID_ASSOCIATED_INFO,
                               ZK_ERROR_INVALID_KEY_LENGTH, ZK_ERROR_UNKNOWN_SCHEMA,
                               ZK_ERROR_INVALID_ALGORITHM, ZK_ERROR_INVALID_KEY_OBJ});
}

struct Outcome {
    int status = 0;
    std::vector<std::uint8_t> output;
};

Outcome readSplit(const std::uint8_t *data, std::size_t size, std::size_t cut) {
    Outcome r;
    ZkLibCtx *ctx = pkcs7Context();
    ZkPkcs7Object *reader = nullptr;
    FUZZ_CHECK(ZkCreatePkcs7Object(ctx, ZkPkcs7ImplReadEnvelopedData, nullptr, &reader) == 0);
    FUZZ_CHECK(ZkPkcs7ReadInit(reader) == 0);
    ZkIdentityObject *identity = nullptr;
    FUZZ_CHECK(ZkCreateIdentityObject(ctx, ZkIdentityImplBasic, nullptr, &identity) == 0);
    ZkIdentitySchemaDecode decoders[2] = {ZkIdentitySchemaDecode822Email, ZkIdentitySchemaDecodeAppId};
    ZkU32 schema = 0;
    FUZZ_CHECK(ZkDecodeIdentity(kIdentity, sizeof kIdentity, decoders, 2, &schema, identity) == 0);
    ZkKeyObject *kek = nullptr;
    FUZZ_CHECK(ZkCreateKeyObject(ctx, ZkKeyImplDefault, nullptr, &kek) == 0);
    ZkItem kekItem{kKek, sizeof kKek};
    FUZZ_CHECK(ZkSetKeyParam(kek, ZkKeyParamAES, &kekItem) == 0);
    ZkPkcs7RecipientKeyInfo info{identity, kek};
    FUZZ_CHECK(ZkSetPkcs7Param(reader, ZkPkcs7ParamRecipient, &info) == 0);
    ZkDestroyKeyObject(&kek);
    ZkDestroyIdentityObject(&identity);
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
    checkStatus(r.status, reader);
    void *list = nullptr;
    const int listStatus = ZkGetPkcs7Param(reader, ZkPkcs7ParamRecipientInfoList, &list);
    if (r.status == 0) {
        // The list reads every recorded recipient's keyEncryptionAlgorithm,
        // which the reader itself reads only for the chosen one: one that is
        // no DER fails the get with the tag reader's status, and a repeated
        // get answers the same (zk_pkcs7.h).
        FUZZ_CHECK((listStatus == 0 && list != nullptr) ||
                   ((listStatus == ZK_ERROR_INVALID_ENCODING || listStatus == ZK_ERROR_INVALID_INPUT_LENGTH) &&
                    list == nullptr));
        void *again = nullptr;
        FUZZ_CHECK(ZkGetPkcs7Param(reader, ZkPkcs7ParamRecipientInfoList, &again) == listStatus && again == list);
    } else {
        FUZZ_CHECK(listStatus != 0);
    }
    FUZZ_CHECK(ZkDestroyPkcs7Object(&reader) == 0);
    return r;
}

void elements(const std::uint8_t *data, std::size_t size) {
    ZkLibCtx *ctx = pkcs7Context();
    ZkIdentityList *list = nullptr;
    FUZZ_CHECK(ZkCreateIdentityList(ctx, ZkIdentityListImplBasic, nullptr, &list) == 0);
    ZkU32 kind = 0, algLength = 0, encLength = 0;
    const unsigned char *alg = nullptr, *enc = nullptr;
    const int status = ZkGetPkcs7EnvelopedDataElements(ctx, data, static_cast<ZkU32>(size), nullptr, 0, &kind, list,
                                                       &alg, &algLength, &enc, &encLength);
    FUZZ_CHECK_STATUS(status, {0, ZK_ERROR_NULL_ARG, ZK_ERROR_INVALID_INPUT, ZK_ERROR_INVALID_INPUT_LENGTH,
                               ZK_ERROR_INVALID_ENCODING, ZK_ERROR_UNSUPPORTED, ZK_ERROR_UNKNOWN_BER,
                               ZK_ERROR_UNKNOWN_SCHEMA, ZK_ERROR_INVALID_ASSOCIATED_INFO});
    if (status == 0) {
        FUZZ_CHECK(kind >= 1 && kind <= 6);
        FUZZ_CHECK(alg >= data && alg + algLength <= data + size && algLength >= 2 && alg[0] == 0x30);
        FUZZ_CHECK(enc >= alg + algLength && enc + encLength <= data + size);
        ZkU32 count = 0, last = 0;
        FUZZ_CHECK(ZkGetIdentityListCount(list, &count, &last) == 0 && count >= 1 && count <= 1024);
    } else {
        FUZZ_CHECK(alg == nullptr && enc == nullptr && algLength == 0 && encLength == 0 && kind == 0);
    }
    ZkDestroyIdentityList(&list);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Input in(data, size);
    const std::size_t where = static_cast<std::size_t>(in.byte()) << 8 | in.byte();
    const std::uint8_t *message = in.rest();
    const std::size_t length = in.restSize();
    Exact exact(message, length);
    const Outcome whole = readSplit(exact.data(), length, length + 1);
    const Outcome split = readSplit(exact.data(), length, length == 0 ? 0 : where % (length + 1));
    FUZZ_CHECK((whole.status == 0) == (split.status == 0));
    if (whole.status != ZK_ERROR_INVALID_INPUT_LENGTH)
        FUZZ_CHECK(whole.status == split.status);
    if (whole.status == 0)
        FUZZ_CHECK(whole.output == split.output);
    if (length != 0)
        elements(exact.data(), length);
    return 0;
}

} // namespace pkcs7_enveloped_fuzz
