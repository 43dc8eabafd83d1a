// fpechooseimpl.cpp - the FPE-choose cipher's operations.
//
// Init derives one key per member from the caller's key and initialises all
// three members.  Per value the output-size call offers the value to LRFC
// and, when LRFC finds the domain too long or too short, to EME* or the
// prefix cipher; the member that accepts it is remembered in the state bits
// and Update re-tweaks and runs that member alone.  Every digest buffer that
// held key or tweak material is wiped before it goes.
#include <openssl/crypto.h>

#include <cstdint>
#include <cstring>

#include "qbr-core/crypto/algorithms/fpe_cipher_type.h"
#include "qbr-core/crypto/algorithms/fpechoose/fpechoose.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/randomobj.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

// Steers each value to one of three member ciphers and keeps that decision between calls in the
// state bits of the shared class context. Init stores the direction there, the output-size call
// adds the chosen member, and Update reads both, so a value needs those three calls in that order.
// The one SHA-256 object serves key derivation at Init and tweak derivation at every Update.
// Random data goes another way: it reads no state bits, borrows the LRFC member's packer and draws
// a number below the template's domain size. The FPEChoose entry points at the end set up an error
// site and run the matching helper under a guard.
constexpr const char *kSource = "qbr-core/crypto/algorithms/fpechoose/fpechooseimpl";

using qbr::ErrorSite;
namespace fc = qbr::fpechoose;

// Random data is drawn as an encryption's output.
constexpr std::uint32_t kPackEncrypt = qbr::fpecipher::packerCode(qbr::Direction::Encrypt);

// The labels, hashed as their ASCII bytes without a terminator.
struct Label {
    const char *text;
    std::uint32_t length;
};

// N counts the terminator of a string literal, so one is taken off: "LRFCSubkey" is an array of 11
// and gives length 10.
template <std::size_t N>
constexpr Label label(const char (&text)[N]) {
    return Label{text, static_cast<std::uint32_t>(N - 1)};
}

// Indexed by fc::kLRFC, fc::kEMES and fc::kPrefix, so the order must follow those constants. The
// text is part of the hashed input: changing a letter changes the member's key, and data encrypted
// before could no longer be decrypted.
constexpr Label kSubkeyLabels[3] = {label("LRFCSubkey"), label("EMESSubkey"), label("PrefixCipherSubkey")};
// Same index order as the key labels. Separate texts keep a member's tweak hash apart from its key
// hash, and the three members' tweaks apart from each other.
constexpr Label kSubtweakLabels[3] = {label("LRFCSubtweak"), label("EMESSubtweak"), label("PrefixCipherSubtweak")};

// A digest-sized buffer that is wiped whatever way its scope ends.
struct WipedDigest {
    unsigned char bytes[fc::kDigestLength] = {};
    WipedDigest() = default;
    // Copying is deleted so that the digest has just this one place to wipe.
    WipedDigest(const WipedDigest &) = delete;
    WipedDigest &operator=(const WipedDigest &) = delete;
    // A plain memset on an object about to die may be removed by the optimiser; OPENSSL_cleanse is
    // made to survive that.
    ~WipedDigest() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

// The FPE-choose fields of object; nullptr for anything else.
CorxFPEChooseOwn *chooseOwnOf(ZkAlgorithmObject *object) {
    CorxCipherClassCtx *classCtx = qbr::fpeCipherCtxOf(object);
    // The subtype test is what makes the cast below valid: other FPE ciphers also have a class
    // context, but a different structure behind it.
    if (classCtx == nullptr || object->subtype != ZK_CIPHER_SUBTYPE_FPE_CHOOSE)
        return nullptr;
    return qbr::fpeCipherOwnOf<CorxFPEChooseOwn>(classCtx);
}

// SHA-256(data || label) into out.
int digestWithLabel(const ErrorSite &err, ZkAlgorithmObject *sha, const unsigned char *data, std::uint32_t length,
                    const Label &tag, unsigned char out[fc::kDigestLength]) {
    // Starts a fresh digest each time, which lets the same SHA-256 object serve one label after
    // another. Calls on one choose object therefore share this digest state and must not overlap.
    int status = ZkDigestInit(sha);
    if (status == 0 && length > 0)
        status = ZkDigestUpdate(sha, data, length);
    // Runs for empty data too, in which case the result is the hash of the label alone.
    if (status == 0)
        status = ZkDigestUpdate(sha, reinterpret_cast<const unsigned char *>(tag.text), tag.length);
    ZkU32 written = 0;
    if (status == 0)
        status = ZkDigestFinal(sha, nullptr, 0, out, fc::kDigestLength, &written);
    // Callers take prefixes of the whole digest buffer, so a digest object that wrote another
    // length is refused rather than leaving part of the buffer at zero.
    if (status == 0 && written != fc::kDigestLength)
        return err.raise(ZK_ERROR_INVALID_IMPL, __LINE__, "digest is not SHA-256");
    return err.pass(status, __LINE__);
}

// Three key objects destroyed on scope exit unless handed out.
struct MemberKeys {
    ZkKeyObject *keys[3] = {}; // in the members' order: LRFC, EME*, prefix
    MemberKeys() = default;
    MemberKeys(const MemberKeys &) = delete;
    MemberKeys &operator=(const MemberKeys &) = delete;
    ~MemberKeys() {
        // Runs over all three slots, so a failure halfway through derivation or Init still
        // releases the keys made up to then. Whoever passes a key on must null its slot first.
        for (ZkKeyObject *&key : keys)
            ZkDestroyKeyObject(&key);
    }
};

// Makes three key objects from one key: each gets the leading bytes of SHA-256(key || label), cut
// to the caller's key length. The output pointers are written only after all three exist, so on
// failure the caller's variables keep what they held.
int deriveKeys(const ErrorSite &err, ZkLibCtx *ctx, ZkAlgorithmObject *object, ZkKeyObject *key,
               ZkKeyObject **prefixKey, ZkKeyObject **emesKey, ZkKeyObject **lrfcKey) {
    CorxFPEChooseOwn *own = chooseOwnOf(object);
    if (own == nullptr || object->keyParam == nullptr || own->sha256 == nullptr)
        return err.raise(ZK_ERROR_INVALID_ALG_OBJ, __LINE__);
    if (ctx == nullptr)
        ctx = qbr::header(object)->libCtx;
    ZkItem *bytes = nullptr;
    if (int status = ZkGetKeyParam(key, object->keyParam, reinterpret_cast<void **>(&bytes)); status != 0)
        return err.pass(status, __LINE__);
    // A null data pointer is accepted only together with length zero; with any other length the
    // hash would read through it.
    if (bytes == nullptr || (bytes->data == nullptr && bytes->len != 0))
        return err.raise(ZK_ERROR_INVALID_KEY_OBJ, __LINE__);
    // A member key is a prefix of one SHA-256 digest.
    if (bytes->len > fc::kMaxKeyLength)
        return err.raise(ZK_ERROR_INVALID_KEY_LENGTH, __LINE__);

    MemberKeys made;
    constexpr int kOrder[3] = {fc::kPrefix, fc::kEMES, fc::kLRFC};
    for (int member : kOrder) {
        WipedDigest digest;
        if (int status = digestWithLabel(err, own->sha256, bytes->data, bytes->len, kSubkeyLabels[member],
                                         digest.bytes);
            status != 0)
            return err.pass(status, __LINE__);
        if (int status = ZkCreateKeyObject(ctx, ZkKeyImplDefault, nullptr, &made.keys[member]); status != 0)
            return err.pass(status, __LINE__);
        // The member key has the length of the caller's key: a 16-byte key gives the first 16 of
        // the 32 digest bytes, a 32-byte key gives them all. The length check above keeps this
        // within the digest.
        ZkItem item{digest.bytes, bytes->len};
        if (int status = ZkSetKeyParam(made.keys[member], object->keyParam, &item); status != 0)
            return err.pass(status, __LINE__);
        // Only the first key number is copied here; init adds the second one when it encrypts.
        made.keys[member]->keyNumber = key->keyNumber;
    }
    *prefixKey = made.keys[fc::kPrefix];
    *emesKey = made.keys[fc::kEMES];
    *lrfcKey = made.keys[fc::kLRFC];
    // Ownership has passed to the caller, so the slots are emptied before the destructor of made
    // would destroy the same objects.
    for (ZkKeyObject *&handed : made.keys)
        handed = nullptr;
    return 0;
}

int init(const ErrorSite &err, ZkAlgorithmObject *object, ZkKeyObject *key, qbr::Direction direction) {
    const bool encrypting = direction == qbr::Direction::Encrypt;
    CorxFPEChooseOwn *own = chooseOwnOf(object);
    CorxFPECtx *fpe = qbr::fpeCtxOf(object);
    if (own == nullptr || fpe == nullptr)
        return err.raise(ZK_ERROR_INVALID_ALG_OBJ, __LINE__);
    // Cleared before anything can fail, so a failed Init leaves neither the direction nor the
    // member choice of an earlier one behind.
    own->head.stateBits = 0;
    if (key == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);

    // Holds the derived keys for the length of this call; they are destroyed on return, whether or
    // not the members were initialised.
    MemberKeys keys;
    // The output arguments run prefix, EME*, LRFC, the reverse of the members' index order. All
    // have the same type, so a swap would compile and give the members each other's keys.
    if (int status = CorxDeriveFPEChooseKeys(qbr::header(object)->libCtx, object, key, &keys.keys[fc::kPrefix],
                                             &keys.keys[fc::kEMES], &keys.keys[fc::kLRFC]);
        status != 0)
        return err.pass(status, __LINE__);
    constexpr int kOrder[3] = {fc::kPrefix, fc::kEMES, fc::kLRFC};
    for (int member : kOrder) {
        // Has to come before the member's Init below, which is handed the key object.
        if (encrypting)
            keys.keys[member]->secondKeyNumber = key->secondKeyNumber;
        // All three members are initialised because the one a value needs is not known until its
        // output-size call.
        ZkAlgorithmObject *target = own->head.members[member];
        const int status =
            encrypting ? ZkEncryptInit(target, keys.keys[member]) : ZkDecryptInit(target, keys.keys[member]);
        if (status != 0)
            return err.pass(status, __LINE__);
    }
    // Set only once every member has accepted its key. If the second one fails, the first is
    // already re-keyed but the state bits still read zero.
    own->head.stateBits = fc::stateBitsOf(direction);
    fpe->keyNumber = key->keyNumber;
    // Only an encryption embeds a second key number; a decryption must not
    // keep one from an earlier encryption Init.
    fpe->secondKeyNumber = encrypting ? key->secondKeyNumber : 0;
    return 0;
}

// The output-size slot of one member.
int memberOutputSize(const ErrorSite &err, ZkAlgorithmObject *member, ZkU32 mode, const unsigned char *input,
                     ZkU32 inputLength, ZkU32 *outputSize, ZkU32 *leftover, ZkRandomObject *random) {
    CorxCipherClassCtx *classCtx = qbr::fpeCipherCtxOf(member);
    if (classCtx == nullptr || classCtx->GetOutputSize == nullptr)
        return err.raise(ZK_ERROR_INVALID_IMPL, __LINE__, "member without an output-size operation");
    return classCtx->GetOutputSize(member, mode, input, inputLength, outputSize, leftover, random);
}

int outputSize(const ErrorSite &err, ZkAlgorithmObject *object, ZkU32 mode, const unsigned char *input,
               ZkU32 inputLength, ZkU32 *outputSize, ZkU32 *leftover, ZkRandomObject *random) {
    CorxFPEChooseOwn *own = chooseOwnOf(object);
    if (own == nullptr)
        return err.raise(ZK_ERROR_INVALID_ALG_OBJ, __LINE__);
    std::uint32_t &state = own->head.stateBits;
    // Drops the member chosen for the previous value and keeps the direction, since one Init
    // serves many values. This happens before the mode check, so a rejected mode also forgets the
    // old choice.
    state &= fc::kDirectionMask;
    if (mode != ZK_CIPHER_SIZE_ENCRYPT_FINAL && mode != ZK_CIPHER_SIZE_DECRYPT_FINAL)
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__, "FPE choose runs whole values through Final");

    state |= fc::kChoseLRFC;
    int status = memberOutputSize(err, own->head.members[fc::kLRFC], mode, input, inputLength, outputSize, leftover,
                                  random);
    // Only these two length errors lead to another member; any other error from LRFC ends the
    // call. There is one fallback at most: a value that EME* refuses is not offered to the prefix
    // cipher.
    if (status == ZK_ERROR_FPE_INPUT_LENGTH_TOO_LONG) {
        // The LRFC bit is masked out before the new one is set, so that just one choice is
        // recorded.
        state = (state & fc::kDirectionMask) | fc::kChoseEMES;
        status = memberOutputSize(err, own->head.members[fc::kEMES], mode, input, inputLength, outputSize, leftover,
                                  random);
    } else if (status == ZK_ERROR_FPE_INPUT_LENGTH_TOO_SHORT) {
        state = (state & fc::kDirectionMask) | fc::kChosePrefix;
        status = memberOutputSize(err, own->head.members[fc::kPrefix], mode, input, inputLength, outputSize,
                                  leftover, random);
    }
    if (status != 0) {
        // No member took the value, so the choice bit set before the last attempt is withdrawn and
        // only the direction stays.
        state &= fc::kDirectionMask;
        return err.pass(status, __LINE__);
    }
    return 0;
}

// Serves both directions. The tweak is derived again on each call, so a tweak changed on the
// choose object takes effect with the next value without a new Init.
int update(const ErrorSite &err, ZkAlgorithmObject *object, ZkRandomObject *random, const unsigned char *input,
           ZkU32 length, unsigned char *output, ZkU32 *written) {
    CorxFPEChooseOwn *own = chooseOwnOf(object);
    CorxCipherClassCtx *classCtx = qbr::fpeCipherCtxOf(object);
    if (own == nullptr)
        return err.raise(ZK_ERROR_INVALID_ALG_OBJ, __LINE__);
    // Written by the output-size call for this same value. Running that call for another value in
    // between would send this one to the wrong member.
    const std::uint32_t choice = own->head.stateBits & fc::kChoiceMask;
    const int index = choice == fc::kChosePrefix ? fc::kPrefix : choice == fc::kChoseEMES ? fc::kEMES : fc::kLRFC;
    ZkAlgorithmObject *member = own->head.members[index];
    CorxCipherClassCtx *memberCtx = qbr::fpeCipherCtxOf(member);
    if (memberCtx == nullptr)
        return err.raise(ZK_ERROR_INVALID_IMPL, __LINE__, "member missing");

    // The member's tweak for this value: derived from the choose object's
    // tweak, or none at all when it has none (not a hash of nothing).
    WipedDigest h;
    ZkItem tweak{nullptr, 0};
    if (classCtx->vector != nullptr && classCtx->vectorLength != 0) {
        if (int status = digestWithLabel(err, own->sha256, classCtx->vector, classCtx->vectorLength,
                                         kSubtweakLabels[index], h.bytes);
            status != 0)
            return err.pass(status, __LINE__);
        // Uses the leading blockLength bytes of the digest, 16 of its 32. The item points into h,
        // which lives until this function returns and so outlasts the member's own update.
        tweak = ZkItem{h.bytes, own->head.blockLength};
    }
    if (int status = CorxAlgorithmParamNewTweakVector(member, &tweak, ZK_SEL_ALGORITHM_PARAM_SET); status != 0)
        return err.pass(status, __LINE__);
    // The new tweak is set first and the member restarted afterwards, so the restart already sees
    // it; the key from Init stays in use.
    if (int status = CorxCipherReInit(member); status != 0)
        return err.pass(status, __LINE__);
    // The direction must come from the state bits, because the class context installs the same
    // function for encryption and decryption.
    const bool encrypting = (own->head.stateBits & fc::kStateEncrypt) != 0;
    auto transform = encrypting ? memberCtx->EncryptUpdate : memberCtx->DecryptUpdate;
    if (transform == nullptr)
        return err.raise(ZK_ERROR_INVALID_IMPL, __LINE__, "member without an update operation");
    return err.pass(transform(member, random, input, length, output, written), __LINE__);
}

// Key numbers are read from the text without knowing which member wrote it, so the members are
// asked in turn and the first success wins. The state bits play no part.
int retrieveKeyNum(const ErrorSite &err, ZkAlgorithmObject *object, const unsigned char *text, ZkU32 length,
                   ZkU32 *keyNumber) {
    CorxFPEChooseOwn *own = chooseOwnOf(object);
    if (own == nullptr)
        return err.raise(ZK_ERROR_INVALID_ALG_OBJ, __LINE__);
    bool asked = false;
    int last = 0;
    for (int index : {fc::kLRFC, fc::kEMES, fc::kPrefix}) {
        ZkAlgorithmObject *member = own->head.members[index];
        CorxCipherClassCtx *memberCtx = qbr::fpeCipherCtxOf(member);
        if (memberCtx == nullptr || memberCtx->RetrieveKeyNum == nullptr)
            continue;
        asked = true;
        last = memberCtx->RetrieveKeyNum(member, text, length, keyNumber);
        if (last == 0)
            return 0;
    }
    if (!asked)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "no member reads key numbers");
    // Reports the error of the last member asked: if all three fail, the prefix cipher's status is
    // returned and the two earlier ones are dropped.
    return err.raise(last, __LINE__);
}

// ---------------------------------------------------------------------------
// Random data.

// One integer of a multiple-precision context, destroyed on scope exit.
class MpValue {
public:
    explicit MpValue(const ZkMpIntOps *ops) : ops_(ops) {}
    MpValue(const MpValue &) = delete;
    MpValue &operator=(const MpValue &) = delete;
    ~MpValue() {
        // The value stays null when create was not reached or failed without making one, and then
        // there is nothing to destroy.
        if (value_ != nullptr)
            ops_->DestroyMpInt(&value_);
    }
    int create(ZkMpIntCtx *ctx) { return ops_->CreateMpInt(ctx, &value_); }
    ZkMpInt *get() const { return value_; }

private:
    const ZkMpIntOps *ops_;
    ZkMpInt *value_ = nullptr;
};

// Draws many more random bytes than the modulus has, reads them as one large integer and reduces
// it, which gives a value from 0 to modulus - 1. The callers' bit length decides only how much is
// drawn, not the range of the result.
int generateRandomVal(const ErrorSite &err, ZkAlgorithmObject *object, ZkRandomObject *random, ZkMpIntCtx *mpCtx,
                      const ZkMpInt *modulus, std::uint32_t bitLength, ZkMpInt *value) {
    const ZkMpIntOps *ops = nullptr;
    if (int status = ZkGetMpIntOps(mpCtx, &ops); status != 0)
        return err.pass(status, __LINE__);
    const std::uint32_t draw = CorxRandomValDrawLength(bitLength);
    // A bit length of zero means a domain whose only value is 0, so the result is set without
    // touching the generator.
    if (draw == 0)
        return err.pass(ops->UInt32ToMpInt(0, value), __LINE__);
    qbr::SecureBuffer bytes(qbr::memoryOf(object));
    if (!bytes.allocate(draw, "CorxGenerateRandomVal", __LINE__))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    // The object's own lock serialises its generator (ZkGenerateRandomBytes).
    if (int status = ZkGenerateRandomBytes(random, bytes.data(), draw); status != 0)
        return err.pass(status, __LINE__);
    MpValue wide(ops);
    if (int status = wide.create(mpCtx); status != 0)
        return err.pass(status, __LINE__);
    if (int status = ops->OctetStringToMpInt(0, bytes.data(), draw, wide.get()); status != 0)
        return err.pass(status, __LINE__);
    return err.pass(ops->ModReduce(wide.get(), modulus, value), __LINE__);
}

// The template in input supplies the format and the size of the domain; its own value is packed
// but then overwritten by the drawn number. The call neither encrypts nor needs a chosen member.
int randomData(const ErrorSite &err, ZkAlgorithmObject *object, ZkRandomObject *random, const unsigned char *input,
               ZkU32 length, unsigned char *output, ZkU32 outputSize, ZkU32 *outputLength) {
    CorxFPEChooseOwn *own = chooseOwnOf(object);
    if (own == nullptr)
        return err.raise(ZK_ERROR_INVALID_OBJ, __LINE__);
    // The LRFC member's packer writes the value in the template's format.
    ZkAlgorithmObject *member = own->head.members[fc::kLRFC];
    CorxFPECtx *fpe = qbr::fpeCtxOf(member);
    if (fpe == nullptr || fpe->PackData == nullptr || fpe->UnpackData == nullptr)
        return err.raise(ZK_ERROR_INVALID_OBJ, __LINE__, "member without a packer");
    if (random == nullptr || !qbr::isRandomObject(random) || random->generate == nullptr)
        return err.raise(ZK_ERROR_INVALID_OBJ, __LINE__, "no random generator");
    ZkLibCtx *ctx = qbr::header(member)->libCtx;
    if (ctx == nullptr)
        return err.raise(ZK_ERROR_INVALID_OBJ, __LINE__);
    ZkMpIntCtx *mpCtx = fpe->mpCtx;
    // The packer may have no arithmetic context of its own; the library context's is used then.
    if (mpCtx == nullptr) {
        void *found = nullptr;
        if (int status = ZkGetLibCtxParam(ctx, ZkLibCtxParamMpCtx, &found); status != 0)
            return err.pass(status, __LINE__);
        mpCtx = static_cast<ZkMpIntCtx *>(found);
    }
    if (input == nullptr || length == 0 || outputLength == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);

    // The template's domain: its largest value Mx and bit length.
    ZkMemoryCtx *memory = qbr::memoryOf(object);
    qbr::SecureBuffer value(memory);
    qbr::SecureBuffer domain(memory);
    // Both buffers always get the same size, because PackData is told only the capacity of value
    // and writes domain as well.
    if (!value.allocate(length, "FPEChooseGenerateRandomData", __LINE__) ||
        !domain.allocate(length, "FPEChooseGenerateRandomData", __LINE__))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    std::uint32_t symbols = 0;
    std::uint32_t valueLength = 0;
    std::uint32_t domainLength = 0;
    std::uint32_t bits = 0;
    int status = fpe->PackData(ctx, fpe, kPackEncrypt, kFPETextByFlags, &symbols, input, length, value.data(),
                               value.size(), &valueLength, domain.data(), &domainLength, &bits);
    if (status == ZK_ERROR_BUFFER_TOO_SMALL) {
        // The larger length is used for both buffers: if value needs 8 bytes and domain 6, each is
        // allocated with 8. The retry happens once; a second shortage is passed on as an error.
        const std::uint32_t needed = domainLength > valueLength ? domainLength : valueLength;
        // Without growth the retry would fail in the same way, so the packer's answer is treated
        // as faulty.
        if (needed <= value.size())
            return err.raise(ZK_ERROR_INVALID_IMPL, __LINE__, "packer asked for no more room");
        if (!value.allocate(needed, "FPEChooseGenerateRandomData", __LINE__) ||
            !domain.allocate(needed, "FPEChooseGenerateRandomData", __LINE__))
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        status = fpe->PackData(ctx, fpe, kPackEncrypt, kFPETextByFlags, &symbols, input, length,
                               value.data(), value.size(), &valueLength, domain.data(), &domainLength, &bits);
    }
    if (status != 0)
        return err.pass(status, __LINE__);
    // The domain length is also held against value, since the drawn number, which can be as long
    // as Mx, is written back into that buffer.
    if (domainLength == 0 || domainLength > domain.size() || domainLength > value.size())
        return err.raise(ZK_ERROR_INVALID_IMPL, __LINE__);

    // What UnpackData will write: the output's symbols, never fewer than it
    // records, and at least the domain's length.
    const std::uint64_t unit = fpe->packedUnit == 0 ? 1 : fpe->packedUnit;
    // Worked in 64 bits so that the products cannot wrap. With 9 symbols of 2 bytes the start is
    // 18; a recorded symbolCount of 10 raises it to 20, and a domain length of 4 leaves it there.
    // If the packer reports no symbols, the template's length stands in.
    std::uint64_t needed = (symbols != 0 ? symbols : static_cast<std::uint64_t>(length)) * unit;
    if (needed < fpe->symbolCount * unit)
        needed = fpe->symbolCount * unit;
    if (needed < domainLength)
        needed = domainLength;
    // The size is reported through a 32-bit output, so a larger one has to be refused before the
    // cast below.
    if (needed > 0xFFFFFFFFu)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
    // A null output works as a size query: the needed length is stored and the buffer error
    // returned. No random bytes have been drawn by then, so asking costs the generator nothing.
    if (output == nullptr || outputSize < needed) {
        *outputLength = static_cast<ZkU32>(needed);
        return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, __LINE__);
    }

    const ZkMpIntOps *ops = nullptr;
    if (int got = ZkGetMpIntOps(mpCtx, &ops); got != 0)
        return err.pass(got, __LINE__);
    MpValue n(ops), drawn(ops);
    if (int made = n.create(mpCtx); made != 0)
        return err.pass(made, __LINE__);
    if (int made = drawn.create(mpCtx); made != 0)
        return err.pass(made, __LINE__);
    if (int set = ops->OctetStringToMpInt(0, domain.data(), domainLength, n.get()); set != 0)
        return err.pass(set, __LINE__);
    // The reduction excludes its modulus, so N is Mx + 1 to keep Mx itself reachable: with Mx =
    // 999, N is 1000 and the results run from 0 to 999.
    if (int added = ops->AddUInt32(n.get(), 1, n.get()); added != 0)
        return err.pass(added, __LINE__);
    // Goes through the outer function rather than the helper, so that a failing generator is also
    // disabled here.
    if (int got = CorxGenerateRandomVal(object, random, mpCtx, n.get(), bits, drawn.get()); got != 0)
        return err.pass(got, __LINE__);

    // The value below N fits Mx's length.
    int negative = 0;
    std::uint32_t octets = 0;
    // Replaces the packed template in value. The octet count comes from the number itself, and
    // UnpackData gets it together with the symbol count so that it can restore the full width.
    if (int written = ops->MpIntToOctetString(drawn.get(), &negative, value.data(), value.size(), &octets);
        written != 0)
        return err.pass(written, __LINE__);
    return err.pass(fpe->UnpackData(ctx, fpe, kPackEncrypt, kFPETextByFlags, value.data(), octets,
                                    fpe->symbolCount, output, outputLength),
                    __LINE__);
}

} // namespace

std::uint32_t CorxRandomValDrawLength(std::uint32_t bitLength) {
    // Rounds up to whole bytes without adding 7 first, which would wrap for bit lengths near the
    // top of the range. 10 bits give 2 bytes and a draw of 64.
    const std::uint32_t n = bitLength / 8 + (bitLength % 8 != 0 ? 1 : 0);
    // Far more bytes than the domain needs, so that the reduction mod N is
    // close to uniform: the excess shrinks as the domain grows.
    if (n <= 16)
        return 32 * n;
    if (n <= 32)
        return 16 * n;
    if (n <= 128)
        return 8 * n;
    // The steps are not monotonic: 128 bytes draw 1024, while 129 draw 516. The largest possible n
    // is 2^29, so the product still fits 32 bits.
    return 4 * n;
}

// Argument errors found here return before the generator is used and leave it enabled.
int CorxGenerateRandomVal(ZkAlgorithmObject *object, ZkRandomObject *random, ZkMpIntCtx *mpCtx,
                          const ZkMpInt *modulus, std::uint32_t bitLength, ZkMpInt *value) {
    ErrorSite err(nullptr, object, kSource, "CorxGenerateRandomVal");
    if (object == nullptr || random == nullptr || mpCtx == nullptr || modulus == nullptr || value == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::isRandomObject(random))
        return err.raise(ZK_ERROR_INVALID_OBJ, __LINE__);
    // Any failure inside counts against the generator except the two named below, so a failed
    // allocation or reduction disables it as well.
    const int status =
        qbr::guarded(err, [&] { return generateRandomVal(err, object, random, mpCtx, modulus, bitLength, value); });
    // A generator that cannot deliver a value is not trusted again; only a
    // missing argument or a want of seed leaves it usable.
    if (status != 0 && status != ZK_ERROR_NULL_ARG && status != ZK_ERROR_INSUFFICIENT_SEED)
        CorxDisableRandomObject(random);
    return status;
}

// A null ctx is allowed and means the object's own library context. On success the caller owns the
// three keys and must destroy them.
int CorxDeriveFPEChooseKeys(ZkLibCtx *ctx, ZkAlgorithmObject *object, ZkKeyObject *key, ZkKeyObject **prefixKey,
                            ZkKeyObject **emesKey, ZkKeyObject **lrfcKey) {
    ErrorSite err(ctx, object, kSource, "CorxDeriveFPEChooseKeys");
    if (object == nullptr || key == nullptr || prefixKey == nullptr || emesKey == nullptr || lrfcKey == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::isAlgorithmObject(object))
        return err.raise(ZK_ERROR_INVALID_ALG_OBJ, __LINE__);
    if (!qbr::isKeyObject(key))
        return err.raise(ZK_ERROR_INVALID_KEY_OBJ, __LINE__);
    return qbr::guarded(err, [&] { return deriveKeys(err, ctx, object, key, prefixKey, emesKey, lrfcKey); });
}

int FPEChooseEncDecGetOutputSize(ZkAlgorithmObject *object, ZkU32 mode, const unsigned char *input,
                                 ZkU32 inputLength, ZkU32 *outputSize, ZkU32 *leftover, ZkRandomObject *random) {
    ErrorSite err(nullptr, object, kSource, "FPEChooseEncDecGetOutputSize");
    // The leading :: is needed because the parameter outputSize hides the function of the same
    // name.
    return qbr::guarded(
        err, [&] { return ::outputSize(err, object, mode, input, inputLength, outputSize, leftover, random); });
}

int FPEChooseEncryptInit(ZkAlgorithmObject *object, ZkKeyObject *key) {
    ErrorSite err(nullptr, object, kSource, "FPEChooseEncryptInit");
    return qbr::guarded(err, [&] { return init(err, object, key, qbr::Direction::Encrypt); });
}

int FPEChooseDecryptInit(ZkAlgorithmObject *object, ZkKeyObject *key) {
    ErrorSite err(nullptr, object, kSource, "FPEChooseDecryptInit");
    return qbr::guarded(err, [&] { return init(err, object, key, qbr::Direction::Decrypt); });
}

// Expects the output-size call for this value to have succeeded first, as it is what picks the
// member.
int FPEChooseUpdate(ZkAlgorithmObject *object, ZkRandomObject *random, const unsigned char *input, ZkU32 length,
                    unsigned char *output, ZkU32 *written) {
    ErrorSite err(nullptr, object, kSource, "FPEChooseUpdate");
    return qbr::guarded(err, [&] { return update(err, object, random, input, length, output, written); });
}

int FPEChooseRetrieveKeyNum(ZkAlgorithmObject *object, const unsigned char *text, ZkU32 length, ZkU32 *keyNumber) {
    ErrorSite err(nullptr, object, kSource, "FPEChooseRetrieveKeyNum");
    return qbr::guarded(err, [&] { return retrieveKeyNum(err, object, text, length, keyNumber); });
}

// Can be called without an Init, since it uses only the LRFC member's packer and the given
// generator, not a key or the state bits.
int FPEChooseGenerateRandomData(ZkAlgorithmObject *object, ZkRandomObject *random, const unsigned char *input,
                                ZkU32 length, unsigned char *output, ZkU32 outputSize, ZkU32 *outputLength) {
    ErrorSite err(nullptr, object, kSource, "FPEChooseGenerateRandomData");
    return qbr::guarded(
        err, [&] { return randomData(err, object, random, input, length, output, outputSize, outputLength); });
}
