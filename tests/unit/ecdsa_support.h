// ecdsa_support.h - owners and helpers shared by the ECDSA tests: a library
// context with a multiple-precision context, key and algorithm owners, a
// random object that hands out queued bytes, digests and hex.
#pragma once

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qbr-core/crypto/object/randomobj.h"
#include "quiblumo/quiblumo.h"
#include "support/data_file.h"
#include "support/test_context.h"

namespace ecdsat {

using Bytes = std::vector<unsigned char>;

inline Bytes hex(const std::string &text) { return qbr::test::fromHex(text); }

// Gives upper-case hex, two digits a byte: 0x5A becomes "5A". Tests put both sides of a comparison
// through it, so a mismatch prints as readable text.
inline std::string toHex(const Bytes &bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// value right-aligned in length bytes.
inline Bytes pad(const Bytes &value, size_t length) {
    // The test on the sizes keeps the unsigned subtraction from wrapping. A value longer than
    // length comes back whole, not cut; a 22-byte value padded to 24 gets two zero bytes in front.
    Bytes out(length > value.size() ? length - value.size() : 0, 0);
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

inline Bytes digestOf(const std::string &name, const Bytes &message) {
    const EVP_MD *md = EVP_get_digestbyname(name.c_str());
    // An unknown name throws here, so a mistyped digest cannot pass as an empty one.
    if (md == nullptr)
        throw std::runtime_error("digest " + name);
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    EVP_Digest(message.data(), message.size(), out.data(), &length, md, nullptr);
    out.resize(length);
    return out;
}

// The digest kind a digest of this length goes under, and the bytes passed:
// longer digests go as their first 32 bytes under SHA-256's kind.
struct DigestArg {
    ZkU32 kind;
    Bytes bytes;
};
// A digest that is neither 20 nor 28 bytes long must have at least 32, because the last line
// copies that many. A 64-byte SHA-512 digest goes in as its first half.
inline DigestArg digestArg(const Bytes &digest) {
    if (digest.size() == 20)
        return {ZK_DIGEST_ID_SHA1, digest};
    if (digest.size() == 28)
        return {ZK_DIGEST_ID_SHA224, digest};
    return {ZK_DIGEST_ID_SHA256, Bytes(digest.begin(), digest.begin() + 32)};
}

// Bytes of one coordinate, also used for r and s. Any size other than the first two counts as
// P-256, so callers must not rely on it to refuse a bad size.
inline size_t coordinateLength(int size) { return size == ZK_ECDSA_P192 ? 24 : size == ZK_ECDSA_P224 ? 28 : 32; }

// A random object whose generator hands out queued bytes and fails when
// the queue runs dry.
class QueuedRandom {
public:
    explicit QueuedRandom(ZkLibCtx *ctx) {
        if (ZkCreateRandomObject(ctx, impl, &queue_, &random_) != 0)
            throw std::runtime_error("queued random");
    }
    ~QueuedRandom() { ZkDestroyRandomObject(&random_); }
    // The random object keeps the address of queue_, so a copy would draw from the queue of the
    // first owner and destroy the same object twice.
    QueuedRandom(const QueuedRandom &) = delete;
    QueuedRandom &operator=(const QueuedRandom &) = delete;
    void push(const Bytes &bytes) { queue_.insert(queue_.end(), bytes.begin(), bytes.end()); }
    size_t left() const { return queue_.size(); }
    void clear() { queue_.clear(); }
    ZkRandomObject *get() const { return random_; }

private:
    // The length is checked before any byte is taken, so a request that fails leaves the queue as
    // it was.
    static int generate(ZkRandomObject *object, unsigned char *out, std::uint32_t length) {
        auto *queue = static_cast<std::deque<unsigned char> *>(object->generatorCtx);
        if (queue->size() < length)
            return ZK_ERROR_INSUFFICIENT_SEED;
        for (std::uint32_t i = 0; i < length; ++i) {
            out[i] = queue->front();
            queue->pop_front();
        }
        return 0;
    }
    // Receives the &queue_ given to ZkCreateRandomObject as info and stores it where generate
    // looks for it.
    static int impl(ZkRandomObject **object, void *info, ZkU32) {
        (*object)->generatorCtx = info;
        (*object)->generate = generate;
        return 0;
    }
    std::deque<unsigned char> queue_;
    ZkRandomObject *random_ = nullptr;
};

// A library context with a multiple-precision context.
class Lib {
public:
    Lib() {
        if (ZkCreateMpIntCtx(tc_.ctx(), ZkMpIntImplOpenSSL, nullptr, &mp_) != 0)
            throw std::runtime_error("ZkCreateMpIntCtx");
    }
    // The body runs before the members are destroyed, so the multiple-precision context goes while
    // the library context it was made from still exists.
    ~Lib() { ZkDestroyMpIntCtx(&mp_); }
    ZkLibCtx *ctx() const { return tc_.ctx(); }
    ZkMpIntCtx *mp() const { return mp_; }
    qbr::test::TestContext &tc() { return tc_; }

private:
    qbr::test::TestContext tc_;
    ZkMpIntCtx *mp_ = nullptr;
};

struct KeyFree {
    void operator()(ZkKeyObject *k) const { ZkDestroyKeyObject(&k); }
};
using Key = std::unique_ptr<ZkKeyObject, KeyFree>;
struct AlgFree {
    void operator()(ZkAlgorithmObject *a) const { ZkDestroyAlgorithmObject(&a); }
};
using Alg = std::unique_ptr<ZkAlgorithmObject, AlgFree>;

// Without withMp the key has no multiple-precision context; the status tests use such a key to see
// ECDSA values refused.
inline Key newKey(const Lib &lib, bool withMp = true) {
    ZkKeyObject *key = nullptr;
    if (ZkCreateKeyObject(lib.ctx(), withMp ? ZkKeyImplMpCtx : ZkKeyImplDefault, withMp ? lib.mp() : nullptr,
                          &key) != 0)
        throw std::runtime_error("key");
    return Key(key);
}

inline Alg newSigner(const Lib &lib, ZkU32 form) {
    ZkAlgorithmObject *object = nullptr;
    if (ZkCreateAlgorithmObject(lib.ctx(), ZkAlgorithmImplECDSASignVerify, &form, &object) != 0)
        throw std::runtime_error("signer");
    return Alg(object);
}

// Holds the bytes an info points at.
struct PointBytes {
    Bytes x, y;
    // The items point into x and y, so this object must outlive the info and stay unchanged. An
    // empty coordinate becomes a null pointer with length 0, and the flag is always 0; a test that
    // wants another flag sets it afterwards.
    ZkECPointInfo info() { return ZkECPointInfo{0, {x.empty() ? nullptr : x.data(), ZkU32(x.size())},
                                                {y.empty() ? nullptr : y.data(), ZkU32(y.size())}}; }
};

// q is taken by value, so the bytes that info points at live until the call has returned.
inline int setPublic(ZkKeyObject *key, int size, PointBytes q) {
    ZkECDSAPublicKeyInfo info{size, q.info()};
    return ZkSetKeyParam(key, ZkKeyParamECDSAPublic, &info);
}

// With the default q both coordinates are empty, which leaves the library to compute Q from d.
inline int setPrivate(ZkKeyObject *key, int size, Bytes d, PointBytes q = {}) {
    ZkECDSAPrivateKeyInfo info{size, q.info(), {d.empty() ? nullptr : d.data(), ZkU32(d.size())}};
    return ZkSetKeyParam(key, ZkKeyParamECDSAPrivate, &info);
}

// Null means the key gives out no private record. The caller does not free the result.
inline const ZkECDSAPrivateKeyInfo *privateInfo(ZkKeyObject *key) {
    void *out = nullptr;
    if (ZkGetKeyParam(key, ZkKeyParamECDSAPrivate, &out) != 0)
        return nullptr;
    return static_cast<const ZkECDSAPrivateKeyInfo *>(out);
}

inline const ZkECDSAPublicKeyInfo *publicInfo(ZkKeyObject *key) {
    void *out = nullptr;
    if (ZkGetKeyParam(key, ZkKeyParamECDSAPublic, &out) != 0)
        return nullptr;
    return static_cast<const ZkECDSAPublicKeyInfo *>(out);
}

// Copies the bytes, so the result stays valid after the key is gone.
inline Bytes itemBytes(const ZkItem &item) { return Bytes(item.data, item.data + item.len); }

} // namespace ecdsat
