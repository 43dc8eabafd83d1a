// ibe_derive_support.h - districts of the independent models with their
// master secrets (tests/data/tate/bf_params.txt, bb1_params.txt,
// ibe_models/bbx_vectors.txt), parameter objects that hold them, a scripted
// random object, and the calls of the derivation tests.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "qbr-core/crypto/object/libctx.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_cache.h"
#include "quiblumo/zk_ibe.h"
#include "quiblumo/zk_ibe_derive.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zk_random.h"
#include "unit/ibe_objects_support.h"
#include "unit/qytk_scheme_support.h"

namespace ibederive {

using qyt::Bytes;
using qyt::hexBytes;
using qyt::tokBytes;
using qyt::u32;

using ibeobj::item;
using ibeobj::Key;
using ibeobj::KeyDel;
using ibeobj::newKey;
using ibeobj::newParams;
using ibeobj::Params;
using ibeobj::ParamsDel;

// The range at to at + n must lie inside b, since nothing here checks it. With a secret of 63
// bytes, BbDistrict::value(1) asks for slice(secret, 21, 21) and gets bytes 21 to 41.
inline Bytes slice(const Bytes &b, std::size_t at, std::size_t n) {
    return Bytes(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
}

// Copies the parts one after another in the order of the list; an empty part adds nothing.
inline Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The derivation tests' context holds an IBE cache unless told otherwise.
using Env = ibeobj::CacheEnv;
using ibeobj::Alg;
using ibeobj::AlgDel;

// The bytes a scripted random object hands out, in order.
struct Script {
    // The front is the next byte to hand out, so the size is what a derivation has not drawn yet.
    std::deque<unsigned char> bytes;
};

// A request is served whole or not at all: when the script is too short, the error comes back
// before the output or the script is touched. A derivation that draws more than the test planned
// therefore fails instead of running on with made-up bytes.
inline int scriptGenerate(ZkRandomObject *object, unsigned char *output, std::uint32_t length) {
    auto *script = static_cast<Script *>(object->generatorCtx);
    if (script->bytes.size() < length)
        return ZK_ERROR_INVALID_RANDOM_REQUEST;
    for (std::uint32_t i = 0; i < length; ++i) {
        output[i] = script->bytes.front();
        script->bytes.pop_front();
    }
    return 0;
}

// Seeding is accepted and ignored, so the output depends on the script alone.
inline int scriptSeed(ZkRandomObject *, const unsigned char *, std::uint32_t) { return 0; }

// Stores the address of the caller's Script, not a copy, so the Script has to live as long as the
// random object does.
inline int scriptImpl(ZkRandomObject **object, void *info, ZkU32) {
    (*object)->generatorCtx = info;
    (*object)->generate = scriptGenerate;
    (*object)->seed = scriptSeed;
    return 0;
}

// Owns a script and the random object that reads it. Copying is deleted because the object keeps
// the address of script_: a copy would read the script of the first and destroy the same object
// again.
class Scripted {
public:
    // The bytes are copied into script_, so callers may pass a temporary such as the result of
    // hexBytes.
    Scripted(ZkLibCtx *ctx, const Bytes &bytes) {
        script_.bytes.assign(bytes.begin(), bytes.end());
        if (ZkCreateRandomObject(ctx, scriptImpl, &script_, &object_) != 0)
            throw std::runtime_error("ZkCreateRandomObject");
    }
    // The destructor body runs before the members go, so script_ still exists while the random
    // object is destroyed.
    ~Scripted() { ZkDestroyRandomObject(&object_); }
    Scripted(const Scripted &) = delete;
    Scripted &operator=(const Scripted &) = delete;
    ZkRandomObject *get() const { return object_; }
    // Zero after a derivation shows that it drew exactly as many bytes as the test scripted.
    std::size_t left() const { return script_.bytes.size(); }

private:
    Script script_;
    ZkRandomObject *object_ = nullptr;
};

// ---------------------------------------------------------------------------
// Districts of the models.

struct BfDistrict {
    Bytes p, q, Pc, Ppubc, secret;
    // The items are pointers into this district's own buffers, so the district must outlive the
    // returned struct. Each point is one encoded string in the first item with the second left
    // empty, unlike BBX, which fills both items with x and y.
    ZkBFType1IBEParamsInfo info() const {
        return ZkBFType1IBEParamsInfo{item(p), item(q), ZkECPointInfo{0, item(Pc), ZkItem{nullptr, 0}},
                                      ZkECPointInfo{0, item(Ppubc), ZkItem{nullptr, 0}}};
    }
};

// The parsed tables are static, so the data files are read on the first call and reused
// afterwards. An unknown curve name ends in an exception from at().
inline BfDistrict bfDistrict(const std::string &curve) {
    static const auto curves = qyt::curveLines();
    static const auto params = qyt::bfParamLines();
    const auto &l = params.at(curve);
    auto hexNumber = [](std::string h) {
        // An odd number of digits gets a leading zero so that the digits pair up into bytes: "abc"
        // becomes "0abc", the bytes 0a bc.
        if (h.size() % 2 != 0)
            h = "0" + h;
        return hexBytes(h);
    };
    return BfDistrict{hexNumber(curves.at(curve).p), hexNumber(curves.at(curve).q), hexBytes(l.Pc),
                      hexBytes(l.Ppubc), hexBytes(l.secret)};
}

struct BbDistrict {
    Bytes p, q, v, Pc[4], secret;
    // The secret is three values of equal length back to back, so a third of it is the length of
    // one value.
    std::size_t lq() const { return secret.size() / 3; }
    // Takes i from 0 to 2 and returns a copy. A caller that wants an item on it must keep that
    // copy in a variable of its own.
    Bytes value(int i) const { return slice(secret, i * lq(), lq()); }
    ZkBBType1IBEParamsInfo info() const {
        ZkBBType1IBEParamsInfo out{};
        out.p = item(p);
        out.q = item(q);
        // The pointers line the named fields up with the array: Pc[0] goes to P, then Pc[1], Pc[2]
        // and Pc[3] to P1, P2 and P3. Reordering either side would swap public points.
        ZkECPointInfo *pts[4] = {&out.P, &out.P1, &out.P2, &out.P3};
        for (int i = 0; i < 4; ++i)
            *pts[i] = ZkECPointInfo{0, item(Pc[i]), ZkItem{nullptr, 0}};
        out.v = item(v);
        return out;
    }
};

inline BbDistrict bbDistrict(const std::string &curve) {
    static const auto curves = qyt::curveLines();
    static const auto params = qyt::bb1ParamLines();
    const auto &f = params.at(curve);
    auto hexNumber = [](std::string h) {
        if (h.size() % 2 != 0)
            h = "0" + h;
        return hexBytes(h);
    };
    BbDistrict d;
    d.p = hexNumber(curves.at(curve).p);
    d.q = hexNumber(curves.at(curve).q);
    d.v = hexBytes(f[8]);
    d.secret = hexBytes(f[9]);
    // Fields 10 to 13 of the line hold the four points in the order that info() expects.
    for (int i = 0; i < 4; ++i)
        d.Pc[i] = hexBytes(f[10 + i]);
    return d;
}

struct BbxDistrict {
    int size = 0;
    Bytes alpha, beta, gamma, p1x, p1y, p3x, p3y, v;
    ZkBBXParamsInfo info() const {
        return ZkBBXParamsInfo{size, ZkECPointInfo{0, item(p1x), item(p1y)}, ZkECPointInfo{0, item(p3x), item(p3y)},
                               item(v)};
    }
};

// Returns a reference into a static map, which callers may keep for the rest of the test. A size
// without a "params" line makes at() throw.
inline const BbxDistrict &bbxDistrict(int size) {
    static const auto sets = [] {
        std::map<int, BbxDistrict> out;
        for (const auto &line : qbr::test::readDataFile("ibe_models/bbx_vectors.txt")) {
            const auto &f = line.fields;
            // The same file also has "key" lines, which the known-answer test reads; here they are
            // skipped.
            if (f[0] != "params")
                continue;
            BbxDistrict d;
            d.size = std::stoi(f[1]);
            d.alpha = tokBytes(f[2]);
            d.beta = tokBytes(f[3]);
            d.gamma = tokBytes(f[4]);
            d.p1x = tokBytes(f[5]);
            d.p1y = tokBytes(f[6]);
            d.p3x = tokBytes(f[7]);
            d.p3y = tokBytes(f[8]);
            d.v = tokBytes(f[9]);
            out[d.size] = d;
        }
        return out;
    }();
    return sets.at(size);
}

// Callers keep the result in a local, because the derivation takes its address as a void pointer.
// The order of the slots matters to the "wrong-digest" edge case, which swaps the first two.
inline ZkBBXAlgorithmInfo allDigests() {
    return ZkBBXAlgorithmInfo{{{ZkAlgorithmImplSHA224, nullptr},
                               {ZkAlgorithmImplSHA256, nullptr},
                               {ZkAlgorithmImplSHA384, nullptr},
                               {ZkAlgorithmImplSHA512, nullptr}}};
}

// Public parameters of a district in a fresh object.
inline Params bfPublic(const Env &env, const BfDistrict &d) {
    // Setup errors are thrown because the gtest ASSERT macros return void and cannot be used in a
    // function that returns a value.
    Params params = newParams(env);
    ZkBFType1IBEParamsInfo info = d.info();
    if (ZkSetParameterParam(params.get(), ZkParameterParamBFType1IBEParams, &info) != 0)
        throw std::runtime_error("BF params: " + env.trail());
    return params;
}

// Both kinds of BB master object start from this one setter, so the checked and unchecked runs
// differ in how the secret is set, not in the public parameters.
inline Params bbPublic(const Env &env, const BbDistrict &d) {
    Params params = newParams(env);
    ZkBBType1IBEParamsInfo info = d.info();
    if (ZkSetParameterParam(params.get(), ZkParameterParamBBParamsNoCheck, &info) != 0)
        throw std::runtime_error("BB params: " + env.trail());
    return params;
}

inline Params bbxPublic(const Env &env, const BbxDistrict &d) {
    Params params = newParams(env);
    ZkBBXParamsInfo info = d.info();
    if (ZkSetParameterParam(params.get(), ZkParameterParamBBXParams, &info) != 0)
        throw std::runtime_error("BBX params: " + env.trail());
    return params;
}

inline ZkBBMasterSecretInfo bbSecretInfo(const Bytes &a, const Bytes &b, const Bytes &c) {
    return ZkBBMasterSecretInfo{item(a), item(b), item(c)};
}

// The district's parameters with their master secret, set through fn.
inline Params bfMaster(const Env &env, const BfDistrict &d,
                       ZkParameterParam fn = ZkParameterParamBFType1IBEMasterSecret) {
    // The secret is added to an object that already has its public parameters. Passing another fn
    // selects the unchecked set with the same secret bytes.
    Params params = bfPublic(env, d);
    ZkItem secret = item(d.secret);
    if (ZkSetParameterParam(params.get(), fn, &secret) != 0)
        throw std::runtime_error("BF secret: " + env.trail());
    return params;
}

inline Params bbMaster(const Env &env, const BbDistrict &d,
                       ZkParameterParam fn = ZkParameterParamBBType1IBEMasterSecret) {
    Params params = bbPublic(env, d);
    // value() returns temporaries and the secret info only points at bytes, so these locals keep
    // the three values alive until the set has returned.
    const Bytes a = d.value(0), b = d.value(1), c = d.value(2);
    ZkBBMasterSecretInfo secret = bbSecretInfo(a, b, c);
    if (ZkSetParameterParam(params.get(), fn, &secret) != 0)
        throw std::runtime_error("BB secret: " + env.trail());
    return params;
}

inline Params bbxMaster(const Env &env, const BbxDistrict &d) {
    Params params = bbxPublic(env, d);
    ZkBBMasterSecretInfo secret = bbSecretInfo(d.alpha, d.beta, d.gamma);
    if (ZkSetParameterParam(params.get(), ZkParameterParamBBXMasterSecret, &secret) != 0)
        throw std::runtime_error("BBX secret: " + env.trail());
    return params;
}

// ZkDeriveIBEKeyData into a buffer of the length it asks for.
inline int deriveData(ZkIBEKeyDeriveImpl impl, void *algorithmInfo, ZkParameterObject *params,
                      ZkRandomObject *random, const Bytes &identity, Bytes *out) {
    // Returns the library's status, or -1 or -2 when the two calls do not agree with each other.
    // The length query must not draw from a scripted random object, or too few bytes would be left
    // for the call that makes the key.
    ZkU32 length = 0;
    int status = ZkDeriveIBEKeyData(impl, algorithmInfo, params, random, identity.data(), u32(identity.size()),
                                    nullptr, 0, &length);
    // Without a buffer, "too small" is the one right answer. A success here is turned into -1 so
    // that the caller's comparison with 0 fails.
    if (status != ZK_ERROR_BUFFER_TOO_SMALL)
        return status == 0 ? -1 : status;
    out->assign(length, 0);
    ZkU32 written = 0;
    status = ZkDeriveIBEKeyData(impl, algorithmInfo, params, random, identity.data(), u32(identity.size()),
                                out->data(), u32(out->size()), &written);
    // The length written has to be the length announced, otherwise the caller would compare a key
    // with stale zero bytes at its end.
    if (status == 0 && written != length)
        return -2;
    return status;
}

// The two identities differ in length (17 and 15 bytes), so the "key-holds-key" case can tell
// which one a key holds from the length alone.
inline const Bytes kAlice = hexBytes("616c696365406578616d706c652e636f6d");
inline const Bytes kBob = hexBytes("626f62406578616d706c652e636f6d");

} // namespace ibederive
