// ibe_bf_support.h - what the BF type-1 object tests share
// (ibe_bf_test.cpp, ibe_bf_threads_test.cpp): the curves and parameters of
// the independent Tate-pairing model (tests/tools/tate_model.py) in the byte
// forms of the info records, parameter and key objects loaded from them, the
// cipher as a caller runs it, and the IBE cache's portable elements.
#pragma once

#include <stdexcept>
#include <string>

#include "qbr-core/crypto/algorithms/ibe/ibe_bf.h"
#include "quiblumo/zk_cache.h"
#include "quiblumo/zk_ibe.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_object.h"
#include "unit/ibe_cipher_support.h"
#include "unit/ibe_objects_support.h"
#include "unit/qytk_scheme_support.h"

namespace ibebf {

using namespace qyt;

// Env, Params, Key and Alg must be found through ibebf, because IBEBF_TEST_NAMES at the end of
// this header names them with that qualifier.
IBECIPHER_OBJECT_NAMES;
using ibecipher::encrypt;

// The model's curve and parameters in the byte forms of the info records.
struct Curve {
    // Pc and Ppubc are compressed points: a parity prefix byte, then x. With a 64-byte p each
    // takes 65 bytes.
    Bytes p, q, Pc, Ppubc;
};

// Both tables are built on the first call and kept, and the language makes that first
// initialisation thread-safe. The name has to be present in both tables, since at() does not
// supply an empty entry.
inline Curve curveOf(const std::string &name) {
    static const auto curves = curveLines();
    static const auto params = bfParamLines();
    return Curve{hexBytes(curves.at(name).p), hexBytes(curves.at(name).q), hexBytes(params.at(name).Pc),
                 hexBytes(params.at(name).Ppubc)};
}

// The compressed form travels whole in the x item, prefix included, and the empty y item marks it
// as such. The items are pointers with lengths, so c must outlive the use of the record.
inline ZkECPointInfo compressedPoint(const Bytes &c) { return ZkECPointInfo{0, item(c), ZkItem{nullptr, 0}}; }

// Returns the status instead of asserting it, so that tests can also expect a refusal.
inline int setParams(ZkParameterObject *object, const Curve &c,
                     ZkParameterParam fn = ZkParameterParamBFParamsNoCheck) {
    ZkBFType1IBEParamsInfo info{item(c.p), item(c.q), compressedPoint(c.Pc), compressedPoint(c.Ppubc)};
    return ZkSetParameterParam(object, fn, &info);
}

// A failed set is recorded as a test failure, but the object is still returned, without usable
// parameters. In an Env with a cache, loading the same curve twice gives two objects sharing one
// BF context.
inline Params loaded(const Env &env, const std::string &curve,
                     ZkParameterParam fn = ZkParameterParamBFParamsNoCheck) {
    Params params = newParams(env);
    EXPECT_EQ(setParams(params.get(), curveOf(curve), fn), 0);
    return params;
}

// The record is the object's own view: callers do not free it and must copy what they need before
// the object goes. An object holding just the curve fails this get.
inline const ZkBFType1IBEParamsInfo *read(ZkParameterObject *object) {
    void *out = nullptr;
    EXPECT_EQ(ZkGetParameterParam(object, ZkParameterParamBFType1IBEParams, &out), 0);
    return static_cast<const ZkBFType1IBEParamsInfo *>(out);
}

// params must hold a full parameter set, as a curve-only object is refused here.
inline Key publicKey(const Env &env, ZkParameterObject *params, const Bytes &identity) {
    Key key = newKey(env);
    ZkIBEPublicKeyInfo info{params, item(identity)};
    EXPECT_EQ(ZkSetKeyParam(key.get(), ZkKeyParamBFType1IBEPublic, &info), 0);
    return key;
}

// The identity's private point, compressed, by the key-server side of the
// raw face (master secret of the model's parameter line).
inline Bytes privatePoint(const std::string &curve, const Bytes &identity) {
    BfCtx server;
    if (loadBf(server.bf(), curve, true) != 0)
        throw std::runtime_error("loadBf");
    const std::uint32_t L = server.bf()->pBytes;
    // The raw key has the length of p and the compressed point one byte more for the prefix: 64
    // and 65 bytes for p512q160.
    Bytes raw(L), point(L + 1);
    std::uint32_t length = 0;
    // The || keeps the export from running on a raw key that was never extracted.
    if (bfRawExtract(raw.data(), L, &length, identity.data(), u32(identity.size()), nullptr, nullptr, server.bf()) !=
            0 ||
        bfPrivateKeyExportToPoint(point.data(), L + 1, &length, raw.data(), L, server.bf()) != 0)
        throw std::runtime_error("extract");
    return point;
}

inline int setPrivate(ZkKeyObject *key, ZkParameterObject *params, const Bytes &identity,
                      const ZkECPointInfo &point) {
    // point1 carries the whole key. point2 is value-initialised, so its items are null with length
    // 0, and it reads back empty.
    ZkIBEPrivateKeyInfo info{params, item(identity), point, ZkECPointInfo{}};
    return ZkSetKeyParam(key, ZkKeyParamBFType1IBEPrivate, &info);
}

// curve must name the set that params was loaded from: the point is computed separately from that
// name, and nothing here compares the two.
inline Key privateKey(const Env &env, ZkParameterObject *params, const std::string &curve,
                      const Bytes &identity) {
    Key key = newKey(env);
    const Bytes point = privatePoint(curve, identity);
    EXPECT_EQ(setPrivate(key.get(), params, identity, compressedPoint(point)), 0);
    return key;
}

inline Alg cipher(const Env &env, bool sha256) {
    ZkAlgorithmObject *object = nullptr;
    // The digest form requires this record and accepts SHA-256 but not SHA-1; the plain form
    // requires a null one.
    ZkBFType1IBEwDigestInfo info{ZkAlgorithmImplSHA256, nullptr};
    const int status = sha256 ? ZkCreateAlgorithmObject(env.ctx(), ZkAlgorithmImplBFType1IBEwDigest, &info, &object)
                              : ZkCreateAlgorithmObject(env.ctx(), ZkAlgorithmImplBFType1IBE, nullptr, &object);
    // Throws rather than recording a failure, since callers use the returned object at once.
    if (status != 0)
        throw std::runtime_error("cipher");
    return Alg(object);
}

// When the init is refused, for instance for a public key, *out keeps its former content.
inline int decrypt(ZkAlgorithmObject *alg, ZkKeyObject *key, const Bytes &ciphertext, Bytes *out) {
    if (int status = ZkDecryptInit(alg, key); status != 0)
        return status;
    // The ciphertext is longer than its message, so its size is room enough: 100 bytes for a
    // 16-byte message with a 64-byte p. The 0x5C fill lets tests see whether a failed decryption
    // wrote plaintext.
    out->assign(ciphertext.size(), 0x5C);
    ZkU32 written = 0;
    const int status =
        ZkDecryptFinal(alg, nullptr, ciphertext.data(), u32(ciphertext.size()), out->data(), u32(out->size()), &written);
    // After a failure the buffer keeps its full size, so that the tests can check each byte for
    // 0x5C or 0.
    if (status == 0)
        out->resize(written);
    return status;
}

// Two distinct identities, so that a ciphertext for one can be tried with the other's key.
inline const Bytes kAlice = hexBytes("616c696365406578616d706c652e636f6d");
inline const Bytes kBob = hexBytes("626f62406578616d706c652e636f6d");

// The parameter set of a curve with every point in full.
struct Full {
    // Qx and Qy are the coordinates of Ppub.
    Bytes p, q, Px, Py, Qx, Qy;
};

// The y coordinates come from the library: it expands the compressed points on loading and they
// are read back. If env has a cache, this load also leaves the curve's entry there.
inline Full fullOf(const Env &env, const std::string &curve) {
    Params params = loaded(env, curve);
    const ZkBFType1IBEParamsInfo *info = read(params.get());
    // Copies the octets, because the record goes with params when this function returns.
    auto b = [](const ZkItem &i) { return Bytes(i.data, i.data + i.len); };
    return Full{b(info->p), b(info->q), b(info->P.x), b(info->P.y), b(info->Ppub.x), b(info->Ppub.y)};
}

inline Bytes compress(const Bytes &x, const Bytes &y, bool flip = false) {
    // The prefix is 2 for an even y and 3 for an odd one. p is odd, so y and p - y differ in
    // parity and flipping the bit names the negated point: a y ending in 0x05 gives 3, or 2 with
    // flip. y must not be empty.
    Bytes out{static_cast<unsigned char>(0x02 | ((y.back() & 1) ^ (flip ? 1 : 0)))};
    out.insert(out.end(), x.begin(), x.end());
    return out;
}

// Sets *object to the curve's parameter set with -P for P (P's x, the other
// y) and Ppub in full: a reference without y's parity would take it for P's.
inline int setMinusP(ZkParameterObject *object, const Env &env, const std::string &curve) {
    const Full f = fullOf(env, curve);
    // Kept in a named local because the record below points into it until the set returns.
    const Bytes minusP = compress(f.Px, f.Py, true);
    ZkBFType1IBEParamsInfo minus{item(f.p), item(f.q), compressedPoint(minusP),
                                 ZkECPointInfo{0, item(f.Qx), item(f.Qy)}};
    return ZkSetParameterParam(object, ZkParameterParamBFParamsNoCheck, &minus);
}

// Entry index of the context's IBE cache as its portable element.
inline Bytes element(const Env &env, ZkU32 index) {
    // The first call has no buffer and is expected to fail, reporting the size needed; the second
    // fills a buffer of that size. For p512q160 this is 14 + 20 + 5 * 64 + 2 * 64 * 513 = 66018
    // bytes.
    ZkU32 length = 0;
    EXPECT_EQ(ZkGetIBECacheElement(env.ctx(), index, nullptr, 0, &length), ZK_ERROR_BUFFER_TOO_SMALL);
    Bytes out(length);
    EXPECT_EQ(ZkGetIBECacheElement(env.ctx(), index, out.data(), length, &length), 0);
    return out;
}

// The names both BF test files take from here, declared where the macro
// stands (using-declarations, for the reason IBECIPHER_OBJECT_NAMES gives).
#define IBEBF_TEST_NAMES                                                                                               \
    using ibebf::Alg;                                                                                                  \
    using ibebf::cipher;                                                                                               \
    using ibebf::compress;                                                                                             \
    using ibebf::compressedPoint;                                                                                      \
    using ibebf::Curve;                                                                                                \
    using ibebf::curveOf;                                                                                              \
    using ibebf::decrypt;                                                                                              \
    using ibebf::element;                                                                                              \
    using ibebf::encrypt;                                                                                              \
    using ibebf::Env;                                                                                                  \
    using ibebf::Full;                                                                                                 \
    using ibebf::fullOf;                                                                                               \
    using ibebf::item;                                                                                                 \
    using ibebf::kAlice;                                                                                               \
    using ibebf::Key;                                                                                                  \
    using ibebf::loaded;                                                                                               \
    using ibebf::newParams;                                                                                            \
    using ibebf::Params;                                                                                               \
    using ibebf::privateKey;                                                                                           \
    using ibebf::publicKey;                                                                                            \
    using ibebf::setParams

} // namespace ibebf
