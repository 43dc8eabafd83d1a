// ibe_coders_support.h - identity-based parameter objects and private keys
// built from the independent models' values (tests/data/tate/,
// tests/data/ibe_models/), for the tests of the identity-based DER coders.
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "qbr-core/providers/der/source/coderlists.h"
#include "quiblumo/zk_der.h"
#include "quiblumo/zk_der_coders.h"
#include "quiblumo/zk_ibe.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_object.h"
#include "unit/ibe_objects_support.h"
#include "unit/qytk_scheme_support.h"

namespace ibecoders {

using qyt::Bytes;
using qyt::hexStr;
using qyt::u32;
using qbr::test::readDataFile;

using ibeobj::Env;
using ibeobj::item;
using ibeobj::Key;
using ibeobj::KeyDel;
using ibeobj::newKey;
using ibeobj::newParams;
using ibeobj::Params;
using ibeobj::ParamsDel;

// The identity every model key is written with: a UTF8String, one DER
// element as the key structure needs.
inline Bytes identityDer() {
    // The text is 17 bytes, so the element is 0C 11 followed by the 17 characters, 19 bytes in
    // all. One length byte is the DER short form, which holds up to 127 bytes; a longer text would
    // need a multi-byte length.
    const std::string text = "alice@example.com";
    Bytes out{0x0C, static_cast<unsigned char>(text.size())};
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

// The whole compressed encoding travels in the x item; the null, zero-length y item says there is
// no separate second coordinate.
inline ZkECPointInfo compressed(const Bytes &c) { return ZkECPointInfo{0, item(c), ZkItem{nullptr, 0}}; }

// The model values of one set: "bf:<curve>", "bb:<curve>", "bbx:<size>"
// (the scheme part of a form name picks the set: bfietf and bf share one).
struct ModelSet {
    std::string scheme;  // bf, bb, bbx
    std::string name;    // curve or size
    // p has its leading zero bytes removed, while q is kept as read. Both stay empty for BBX, and
    // v stays empty for BF.
    Bytes p, q, v;
    Bytes points[4];     // compressed (BF: P, Ppub; BB: P, P1, P2, P3); BBX: unused
    Bytes bbx[4];        // BBX: P1.x, P1.y, P3.x, P3.y
    Bytes key[4];        // BF: the key point compressed; BB: D0, D1 compressed; BBX: x1 y1 x2 y2
};

// The bbx prefix is tested first because "bbxietf" also starts with "bb". Names that match neither
// prefix, such as "bfietf", end up as bf.
inline std::string schemeOf(const std::string &form) {
    if (form.rfind("bbx", 0) == 0)
        return "bbx";
    if (form.rfind("bb", 0) == 0)
        return "bb";
    return "bf";
}

// Splits the target at its colon, so "bb:p512q160" gives scheme bb and name p512q160, then fills
// in the matching model values. In the files scanned line by line, a missing row leaves its fields
// empty and a repeated one overwrites the earlier values.
inline ModelSet modelSet(const std::string &target) {
    const auto colon = target.find(':');
    ModelSet s;
    s.scheme = schemeOf(target.substr(0, colon));
    s.name = target.substr(colon + 1);
    // Key rows are picked by the bare identity text, without the tag and length that identityDer
    // adds. That is enough for coding tests; a key that has to decrypt needs a point extracted for
    // the DER form, as DecodedBfKeyDecrypts does.
    const Bytes alice = qyt::hexBytes("616c696365406578616d706c652e636f6d");
    if (s.scheme == "bbx") {
        for (const auto &line : readDataFile("ibe_models/bbx_vectors.txt")) {
            const auto &f = line.fields;
            if (f[1] != s.name)
                continue;
            // A params row has the four coordinates in fields 5 to 8 and v in field 9; a key row
            // has its coordinates in fields 6 to 9.
            if (f[0] == "params") {
                for (int i = 0; i < 4; ++i)
                    s.bbx[i] = qyt::hexBytes(f[5 + i]);
                s.v = qyt::hexBytes(f[9]);
            } else if (f[0] == "key" && qyt::tokBytes(f[2]) == alice) {
                for (int i = 0; i < 4; ++i)
                    s.key[i] = qyt::hexBytes(f[6 + i]);
            }
        }
        return s;
    }
    // Static, so the curve lines are read on the first call that gets here and shared by later
    // ones.
    static const auto curves = qyt::curveLines();
    s.p = qyt::hexBytes(curves.at(s.name).p);
    s.q = qyt::hexBytes(curves.at(s.name).q);
    // The key bytes of a BB row are cut by the length of p, so zero padding in front has to go
    // before t is taken.
    while (!s.p.empty() && s.p[0] == 0)
        s.p.erase(s.p.begin());
    const std::size_t t = s.p.size();
    if (s.scheme == "bf") {
        const auto l = qyt::bfParamLines().at(s.name);
        s.points[0] = qyt::hexBytes(l.Pc);
        s.points[1] = qyt::hexBytes(l.Ppubc);
        for (const auto &line : readDataFile("tate/bf_keys.txt"))
            if (line.fields[0] == s.name && line.fields[1] == "616c696365406578616d706c652e636f6d")
                s.key[0] = qyt::hexBytes(line.fields[5]);
        return s;
    }
    const auto f = qyt::bb1ParamLines().at(s.name);
    s.v = qyt::hexBytes(f[8]);
    for (int i = 0; i < 4; ++i)
        s.points[i] = qyt::hexBytes(f[10 + i]);
    for (const auto &line : readDataFile("tate/bb1_keys.txt"))
        if (line.fields[0] == s.name && line.fields[1] == "616c696365406578616d706c652e636f6d") {
            // The first 2t bytes are skipped, D0 is the next t + 1 bytes and D1 is the rest. With
            // a 64-byte p, D0 is bytes 128 to 192 and D1 starts at byte 193. The row must hold at
            // least 3t + 1 bytes for these iterators to be valid.
            const Bytes deckey = qyt::hexBytes(line.fields[6]);
            s.key[0] = Bytes(deckey.begin() + 2 * t, deckey.begin() + 3 * t + 1);
            s.key[1] = Bytes(deckey.begin() + 3 * t + 1, deckey.end());
        }
    return s;
}

// Hands back the library's status unchanged, so callers decide whether a refusal is fatal. Any
// scheme other than bf or bb is treated as BBX.
inline int loadParams(ZkParameterObject *params, const ModelSet &s) {
    if (s.scheme == "bf") {
        ZkBFType1IBEParamsInfo info{item(s.p), item(s.q), compressed(s.points[0]), compressed(s.points[1])};
        return ZkSetParameterParam(params, ZkParameterParamBFParamsNoCheck, &info);
    }
    if (s.scheme == "bb") {
        ZkBBType1IBEParamsInfo info{item(s.p),
                                    item(s.q),
                                    compressed(s.points[0]),
                                    compressed(s.points[1]),
                                    compressed(s.points[2]),
                                    compressed(s.points[3]),
                                    item(s.v)};
        return ZkSetParameterParam(params, ZkParameterParamBBParamsNoCheck, &info);
    }
    ZkBBXParamsInfo info{};
    // For BBX the name is a decimal size, so "2048" becomes 2048; std::stoi throws on a name that
    // does not start with a number.
    info.size = std::stoi(s.name);
    info.P1 = ZkECPointInfo{0, item(s.bbx[0]), item(s.bbx[1])};
    info.P3 = ZkECPointInfo{0, item(s.bbx[2]), item(s.bbx[3])};
    info.v = item(s.v);
    return ZkSetParameterParam(params, ZkParameterParamBBXParams, &info);
}

// Throws instead of asserting, because a gtest ASSERT cannot be used in a function that returns a
// value. The message carries the status and the context's error trail.
inline Params paramsOf(const Env &env, const ModelSet &s) {
    Params params = newParams(env);
    if (int status = loadParams(params.get(), s); status != 0)
        throw std::runtime_error("model parameters: " + std::to_string(status) + " " + env.trail());
    return params;
}

inline ZkKeyParam privateParam(const std::string &scheme) {
    return scheme == "bf" ? ZkKeyParamBFType1IBEPrivate
                          : scheme == "bb" ? ZkKeyParamBBType1IBEPrivate : ZkKeyParamBBXPrivate;
}
inline ZkKeyParam publicParam(const std::string &scheme) {
    return scheme == "bf" ? ZkKeyParamBFType1IBEPublic
                          : scheme == "bb" ? ZkKeyParamBBType1IBEPublic : ZkKeyParamBBXPublic;
}

// The identity goes in as given and is not compared with the point, so any point can be paired
// with any identity here.
inline int loadKey(ZkKeyObject *key, ZkParameterObject *params, const ModelSet &s, const Bytes &identity) {
    // Zeroed first, so point2 stays null for BF, whose keys have a single point.
    ZkIBEPrivateKeyInfo info{};
    info.params = params;
    info.identity = item(identity);
    if (s.scheme == "bbx") {
        info.point1 = ZkECPointInfo{0, item(s.key[0]), item(s.key[1])};
        info.point2 = ZkECPointInfo{0, item(s.key[2]), item(s.key[3])};
    } else {
        info.point1 = compressed(s.key[0]);
        if (s.scheme == "bb")
            info.point2 = compressed(s.key[1]);
    }
    return ZkSetKeyParam(key, privateParam(s.scheme), &info);
}

// Expects a scheme as schemeOf returns it, not a form name: "bfietf" would fall through to the BBX
// coder.
inline ZkDerCoder keyCoderOf(const std::string &scheme) {
    return scheme == "bf" ? ZkDerCoderBFType1IBEPrivateKey
                          : scheme == "bb" ? ZkDerCoderBBType1IBEPrivateKey : ZkDerCoderBBXPrivateKey;
}

// Takes the full form name. There is no plain "bbx" entry, so that name, like any unknown one,
// makes at() throw std::out_of_range.
inline ZkDerCoder paramCoderOf(const std::string &form) {
    static const std::map<std::string, ZkDerCoder> coders = {
        {"bf", ZkDerCoderBFType1IBEParams},         {"bfietf", ZkDerCoderBFType1IBEParamsIETF},
        {"bb", ZkDerCoderBBType1IBEParams},         {"bbietf", ZkDerCoderBBType1IBEParamsIETF},
        {"bbxietf", ZkDerCoderBBXParamsIETF}};
    return coders.at(form);
}

// A private key's view as bytes: identity, then each coordinate.
inline std::string viewOf(ZkKeyObject *key, const std::string &scheme) {
    void *got = nullptr;
    // A failed lookup yields a fixed word, which can never equal the hex view of a loaded key.
    if (ZkGetKeyParam(key, privateParam(scheme), &got) != 0)
        return "unavailable";
    const auto *info = static_cast<const ZkIBEPrivateKeyInfo *>(got);
    auto hex = [](const ZkItem &i) { return hexStr(Bytes(i.data, i.data + i.len)); };
    std::string out = hex(info->identity) + " " + hex(info->point1.x) + " " + hex(info->point1.y);
    // A BF view has three fields and the others have five, the second point being left out for BF.
    if (scheme != "bf")
        out += " " + hex(info->point2.x) + " " + hex(info->point2.y);
    return out;
}

// Whole-buffer encodes through the two-call rule.
inline int encodeWith(int (*encode)(ZkLibCtx *, ZkDerCoder, void *, unsigned char *, ZkU32, ZkU32 *), ZkLibCtx *ctx,
                      ZkDerCoder coder, void *object, Bytes *out) {
    // The first call passes no buffer and must answer "too small" with the needed length. Plain
    // success there breaks the rule and is reported as -1; any other error is returned as it is,
    // with out untouched.
    ZkU32 length = 0;
    int status = encode(ctx, coder, object, nullptr, 0, &length);
    if (status != ZK_ERROR_BUFFER_TOO_SMALL)
        return status == 0 ? -1 : status;
    out->assign(length, 0);
    status = encode(ctx, coder, object, out->data(), length, &length);
    // Trims the buffer to the length the second call reported, which may be less than the size
    // first asked for.
    out->resize(length);
    return status;
}

// The result holds a raw pointer into der, so der must outlive every use of it; do not pass a
// temporary. With the default arguments the decoder is given neither a transport nor a storage to
// look up parameters with.
inline ZkKeyBerInfo keyBer(const Bytes &der, ZkTransportCtx *transport = nullptr, ZkStorageCtx *storage = nullptr) {
    const ZkDerCoderArray list = CorxKeyDerCoders();
    ZkKeyBerInfo info{};
    info.ber = ZkBerInfo{list.coders, list.count, der.data(), u32(der.size())};
    info.storage = storage;
    info.transport = transport;
    return info;
}

} // namespace ibecoders
