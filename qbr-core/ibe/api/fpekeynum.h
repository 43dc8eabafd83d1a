// fpekeynum.h - what a decrypting FPE object keeps to switch key numbers,
// and the scratch blocks of the mask, key-number and random-data calls.
//
// A key-number identity names one key of a table of keys held for a format
// in the client policy.  A decryption init with such identities keeps, next
// to the object's ciphers, the support objects and the identity fields that
// a later decryption needs to rebuild the identities for the key number
// embedded in a value.  An object initialised from key objects never holds
// one.
#pragma once

#include <openssl/crypto.h>

#include <cstdint>

#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/ibe/api/fpeobj.h"
#include "qbr-core/ibe/util/strings.h"
#include "quiblumo/zk_der.h"
#include "quiblumo/zk_mpint.h"
#include "quiblumo/zk_random.h"
#include "quiblumo/zk_types.h"

// The key-number fields kept of one identity: the algorithm word, the
// table name (owned copy; the entry counts as present when it is set) and
// the key number.  The identity's common name is kept apart.
struct CorxFPEKeyNumEntry {
    std::uint32_t algorithmWord;
    char *tableName;
    std::uint32_t keyNumber;
};

struct CorxKeyNumSaveInfo {
    ZkRandomObject *random;   // referenced
    ZkMpIntCtx *mpCtx;        // referenced; the context identities are made in again
    ZkObject *policy;         // referenced
    ZkObject *storage;        // referenced
    ZkObject *transport;      // referenced
    ZkDerCoder *coders;       // owned copy of the init's coder array
    std::uint32_t coderCount;
    char *commonName1;        // owned
    char *commonName2;        // owned
    CorxFPEKeyNumEntry keyNum1;
    CorxFPEKeyNumEntry keyNum2;
};

namespace qbr::fpe {

inline bool hasKeyNumEntry(const CorxFPEKeyNumEntry &entry) { return entry.tableName != nullptr; }

// The object's current key number: key number 1, or key number 2 when key
// number 1 is 0.
inline std::uint32_t currentKeyNumber(const CorxKeyNumSaveInfo &info) {
    return info.keyNum1.keyNumber != 0 ? info.keyNum1.keyNumber : info.keyNum2.keyNumber;
}

// A block of the memory table, wiped (it may hold clear characters) and
// freed at scope end.
class WipedBlock {
public:
    explicit WipedBlock(ZkMemoryCtx *memory) : memory_(memory) {}
    ~WipedBlock() { reset(); }
    WipedBlock(const WipedBlock &) = delete;
    WipedBlock &operator=(const WipedBlock &) = delete;

    unsigned char **out() { return &data_; }
    unsigned char *get() const { return data_; }
    void adopt(unsigned char *data, std::uint32_t size) {
        reset();
        data_ = data;
        size_ = size;
    }
    // The number of bytes wiped at release (at least what was written).
    void setSize(std::uint32_t size) { size_ = size; }
    void reset() {
        if (data_ != nullptr) {
            OPENSSL_cleanse(data_, size_);
            qbr::tableFree(memory_, data_);
        }
        data_ = nullptr;
        size_ = 0;
    }

private:
    ZkMemoryCtx *memory_;
    unsigned char *data_ = nullptr;
    std::uint32_t size_ = 0;
};

// One pass of a text through the character-set hook (direction 0: to
// UTF-8, 1: back), with the block the hook may allocate freed at scope end.
class ConvertedText {
public:
    explicit ConvertedText(ZkMemoryCtx *memory) : memory_(memory) {}
    ~ConvertedText() {
        if (allocated_ != nullptr) {
            OPENSSL_cleanse(allocated_, length_);
            qbr::tableFree(memory_, allocated_);
        }
    }
    ConvertedText(const ConvertedText &) = delete;
    ConvertedText &operator=(const ConvertedText &) = delete;

    // length must not exceed INT_MAX (callers check).
    int convert(const void *object, void *characterSet, int direction, const unsigned char *input,
                std::uint32_t length) {
        return CorxUTF8ConvertAlloc(object, characterSet, direction, 0, reinterpret_cast<const char *>(input),
                                    static_cast<int>(length), &allocated_, &output_, &length_);
    }
    const unsigned char *data() const { return reinterpret_cast<const unsigned char *>(output_); }
    std::uint32_t length() const { return length_; }
    // The hook handed the input back as it was: nothing to convert.
    bool unchanged(const unsigned char *input) const {
        return allocated_ == nullptr && data() == input;
    }

private:
    ZkMemoryCtx *memory_;
    char *allocated_ = nullptr;
    const char *output_ = nullptr;
    std::uint32_t length_ = 0;
};

}  // namespace qbr::fpe

// Frees the strings and the coder copy, releases the five references and
// zeroes the record; the caller frees the record itself.  NULL is fine.
void CorxClearKeyNumSaveInfo(ZkLibCtx *ctx, CorxKeyNumSaveInfo *info);
