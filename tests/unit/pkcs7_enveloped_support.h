// pkcs7_enveloped_support.h - what the EnvelopedData tests share: a
// context with the default coders, schema decoders, multiple-precision
// context and IBE cache; districts of the independent models (BF, BB, BBX)
// with their master secrets; recipient identities decoded from the golden
// identity encodings; and recipient infos built here, apart from the
// library, from the DER rules (X.690) and RFC 2315's RecipientInfo with
// the identity's Base64 (RFC 4648) in an issuer name attribute 2.5.4.41.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pkcs7_support.h"
#include "qbr-core/ibe/pkcs7/enveloped.h"
#include "qbr-core/providers/der/oids.h"
#include "qbr-core/providers/der/source/coderlists.h"
#include "support/openssl_cli.h"
#include "unit/ibe_derive_support.h"

namespace envtest {

using Bytes = std::vector<unsigned char>;
using qbr::test::p7::Pkcs7;

// DER of one element (definite, shortest length).
inline Bytes tlv(unsigned char tag, const Bytes &content) {
    // Braces make a vector of one octet holding the tag; parentheses would make a vector of that
    // many zero octets.
    Bytes out{tag};
    const std::size_t n = content.size();
    // Lengths up to 127 take the short form, one octet: 127 gives 7F. From 128 on the long form is
    // needed: 128 gives 81 80.
    if (n < 0x80) {
        out.push_back(static_cast<unsigned char>(n));
    } else {
        Bytes len;
        // Inserting at the front puts the octets most significant first, and stopping at zero
        // leaves no leading zero octet. For n = 300 (0x012C), 2C goes in first, then 01 before it,
        // so the element's length reads 82 01 2C.
        for (std::size_t v = n; v != 0; v >>= 8)
            len.insert(len.begin(), static_cast<unsigned char>(v & 0xFF));
        out.push_back(static_cast<unsigned char>(0x80 | len.size()));
        out.insert(out.end(), len.begin(), len.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// Joins the parts in the order given and adds no tag or length, so an element needs a tlv() around
// the result.
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline std::string base64(const Bytes &in) {
    static const char *kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < in.size(); i += 3) {
        // Octets past the end of the input count as zero here; '=' then replaces the characters
        // that carry none of the input. {0x30, 0x03} gives v = 0x300300, the sextets 12, 0, 12 and
        // so "MAM=". Empty input gives an empty string.
        const unsigned v = (in[i] << 16) | (i + 1 < in.size() ? in[i + 1] << 8 : 0) | (i + 2 < in.size() ? in[i + 2] : 0);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += i + 2 < in.size() ? kAlphabet[v & 63] : '=';
    }
    return out;
}

// The issuerAndSerialNumber that names an identity.
inline Bytes issuerSerial(const Bytes &identityDer) {
    const std::string text = base64(identityDer);
    const Bytes attribute = cat({tlv(0x06, {0x55, 0x04, 0x29}), tlv(0x13, Bytes(text.begin(), text.end()))});
    // The issuer is a Name of one RDN with one attribute. The serial number is 1 for any identity,
    // so only the issuer tells recipients apart.
    return tlv(0x30, cat({tlv(0x30, tlv(0x31, tlv(0x30, attribute))), tlv(0x02, {0x01})}));
}

// algId goes in as a whole element with its own tag and length, while wrapped is bare octets that
// get their OCTET STRING here. The leading INTEGER 0 is the version.
inline Bytes recipientInfo(const Bytes &identityDer, const Bytes &algId, const Bytes &wrapped) {
    return tlv(0x30, cat({tlv(0x02, {0x00}), issuerSerial(identityDer), algId, tlv(0x04, wrapped)}));
}

// The BBX schemes must stay together at the end: Districts::isBbx compares with Bbx2048 by order.
enum class Scheme { Bf, BfSha256, Bb, Bbx2048, Bbx3072, Bbx7680, Bbx15360 };

inline const char *schemeName(Scheme s) {
    switch (s) {
    case Scheme::Bf: return "BF";
    case Scheme::BfSha256: return "BF-SHA-256";
    case Scheme::Bb: return "BB";
    case Scheme::Bbx2048: return "BBX-2048";
    case Scheme::Bbx3072: return "BBX-3072";
    case Scheme::Bbx7680: return "BBX-7680";
    default: return "BBX-15360";
    }
}

// The key-encryption AlgorithmIdentifier { OID, NULL }.
inline Bytes keyEncAlgId(Scheme s) {
    // The four BBX sizes share one OID, so the identifier does not tell the size; that comes from
    // the district's parameters.
    const auto oid = s == Scheme::Bf         ? qbr::oid::kIbeBf
                     : s == Scheme::BfSha256 ? qbr::oid::kIbeBfSha256
                     : s == Scheme::Bb       ? qbr::oid::kIbeBb
                                             : qbr::oid::kIbeBbx;
    return tlv(0x30, cat({tlv(0x06, Bytes(oid.begin(), oid.end())), Bytes{0x05, 0x00}}));
}

// A library context fit for envelopes.
class EnvCtx : public ibederive::Env {
public:
    // Failures are reported with ADD_FAILURE because gtest's fatal assertions cannot be used in a
    // constructor; construction goes on after one.
    EnvCtx() {
        const ZkDerCoderArray list = CorxDefaultDerCoders();
        ZkLibCtxFunctionList coders{list.count, reinterpret_cast<ZkLibCtxListFunction *>(list.coders)};
        if (ZkSetLibCtxParam(ctx(), ZkLibCtxParamDERCoderArray, &coders) != 0)
            ADD_FAILURE() << "coder list";
        // The count must match the size of schemaDecoders_.
        ZkLibCtxFunctionList decoders{2, reinterpret_cast<ZkLibCtxListFunction *>(schemaDecoders_)};
        if (ZkSetLibCtxParam(ctx(), ZkLibCtxParamSchemaDecodeArray, &decoders) != 0)
            ADD_FAILURE() << "schema decoders";
    }

private:
    ZkIdentitySchemaDecode schemaDecoders_[2] = {ZkIdentitySchemaDecode822Email, ZkIdentitySchemaDecodeAppId};
};

struct IdentityDel {
    // The destroy call takes the address of a pointer, here that of the deleter's own copy.
    // unique_ptr does not call the deleter for null.
    void operator()(ZkIdentityObject *i) const { ZkDestroyIdentityObject(&i); }
};
using Identity = std::unique_ptr<ZkIdentityObject, IdentityDel>;

// The golden identity encodings: four different identities.
inline const std::vector<std::string> &identityNames() {
    // The order matters: a round trip with n recipients addresses the first n names and opens the
    // message as the last of them, so n cannot exceed four.
    static const std::vector<std::string> names{"email_v2", "email_v1", "app_serial0", "app_serial128"};
    return names;
}

inline Bytes identityDer(const std::string &name) {
    return qbr::test::readFile(std::string(QBR_TEST_DATA_DIR) + "/identity/goldens/" + name + ".der");
}

inline Identity decodedIdentity(const EnvCtx &env, const Bytes &der) {
    ZkIdentityObject *made = nullptr;
    EXPECT_EQ(ZkCreateIdentityObject(env.ctx(), ZkIdentityImplMpCtx, env.mp(), &made), 0);
    ZkIdentitySchemaDecode decoders[2] = {ZkIdentitySchemaDecode822Email, ZkIdentitySchemaDecodeAppId};
    ZkU32 schema = 0;
    EXPECT_EQ(ZkDecodeIdentity(der.data(), static_cast<ZkU32>(der.size()), decoders, 2, &schema, made), 0);
    // The caller owns the object. After a failed step the test is marked failed, but whatever was
    // made is still returned.
    return Identity(made);
}

// One district per scheme with its master secret; private keys derived for
// an identity's encoding, content keys wrapped under its public key.
class Districts {
public:
    explicit Districts(const EnvCtx &env) : env_(env), random_(env.ctx()), digests_(ibederive::allDigests()) {}

    // Parameters are made at the first request and kept. The reference stays good while the
    // Districts object lives, since the map holds pointers and its entries are not removed.
    ibeobj::Params &publicParams(Scheme s) {
        auto &slot = publics_[s];
        if (!slot)
            slot = std::make_unique<ibeobj::Params>(makePublic(s));
        return *slot;
    }
    ibeobj::Params &master(Scheme s) {
        auto &slot = masters_[s];
        if (!slot)
            slot = std::make_unique<ibeobj::Params>(makeMaster(s));
        return *slot;
    }

    ibeobj::Key privateKey(Scheme s, const Bytes &identity) {
        ibeobj::Key key = ibeobj::newKey(env_);
        // BF and BF-SHA-256 keys are derived alike; the two schemes differ here only in the OID of
        // keyEncAlgId. Only BBX passes the digests.
        const ZkIBEKeyDeriveImpl impl = s == Scheme::Bf || s == Scheme::BfSha256 ? ZkIBEKeyDeriveImplBfType1
                                        : s == Scheme::Bb                        ? ZkIBEKeyDeriveImplBbType1
                                                                                 : ZkIBEKeyDeriveImplBbx;
        void *info = isBbx(s) ? &digests_ : nullptr;
        EXPECT_EQ(ZkDeriveIBEKey(impl, info, master(s).get(), random_.get(), identity.data(),
                                 static_cast<ZkU32>(identity.size()), key.get()),
                  0)
            << env_.trail();
        return key;
    }

    // The content key wrapped for an identity (the algorithm made from its
    // identifier through the coders, as a reader makes it).
    Bytes wrap(Scheme s, const Bytes &identity, const Bytes &contentKey) {
        ibeobj::Key key = ibeobj::newKey(env_);
        ZkIBEPublicKeyInfo info{publicParams(s).get(), ibeobj::item(identity)};
        const ZkKeyParam param = s == Scheme::Bf || s == Scheme::BfSha256 ? ZkKeyParamBFType1IBEPublic
                                 : s == Scheme::Bb                        ? ZkKeyParamBBType1IBEPublic
                                                                          : ZkKeyParamBBXPublic;
        EXPECT_EQ(ZkSetKeyParam(key.get(), param, &info), 0) << env_.trail();
        const Bytes algId = keyEncAlgId(s);
        ZkBerInfo ber{nullptr, 0, algId.data(), static_cast<ZkU32>(algId.size())};
        ZkAlgorithmObject *alg = nullptr;
        EXPECT_EQ(ZkCreateAlgorithmObject(env_.ctx(), ZkAlgorithmImplAlgId, &ber, &alg), 0) << env_.trail();
        Bytes out;
        // The expectations above do not stop the function, so without this return the calls below
        // would run on a null algorithm.
        if (alg == nullptr)
            return out;
        ZkU32 needed = 0;
        EXPECT_EQ(ZkEncryptInit(alg, key.get()), 0) << env_.trail();
        // Asks for the size only: no output buffer, so the call must answer "buffer too small" and
        // name the room needed. The same call is then repeated with that room.
        EXPECT_EQ(ZkEncryptFinal(alg, random_.get(), contentKey.data(), static_cast<ZkU32>(contentKey.size()), nullptr,
                                 0, &needed),
                  ZK_ERROR_BUFFER_TOO_SMALL);
        out.resize(needed);
        ZkU32 written = 0;
        EXPECT_EQ(ZkEncryptFinal(alg, random_.get(), contentKey.data(), static_cast<ZkU32>(contentKey.size()),
                                 out.data(), needed, &written),
                  0)
            << env_.trail();
        // Trims the buffer to what was written, which may be less than the size named.
        out.resize(written);
        ZkDestroyAlgorithmObject(&alg);
        return out;
    }

    // The same encoding names the recipient and serves as the public key, so privateKey() for
    // these octets gives the key that unwraps it.
    Bytes recipient(Scheme s, const Bytes &identity, const Bytes &contentKey) {
        return recipientInfo(identity, keyEncAlgId(s), wrap(s, identity, contentKey));
    }

    ZkRandomObject *random() const { return random_.get(); }

private:
    static bool isBbx(Scheme s) { return s >= Scheme::Bbx2048; }
    static int bbxSize(Scheme s) {
        // Anything but the first three sizes falls through to 15360, so this is meant for BBX
        // schemes only.
        return s == Scheme::Bbx2048 ? 2048 : s == Scheme::Bbx3072 ? 3072 : s == Scheme::Bbx7680 ? 7680 : 15360;
    }
    ibeobj::Params makePublic(Scheme s) {
        if (s == Scheme::Bf || s == Scheme::BfSha256)
            return ibederive::bfPublic(env_, ibederive::bfDistrict("p512q160"));
        if (s == Scheme::Bb)
            return ibederive::bbPublic(env_, ibederive::bbDistrict("p512q160"));
        return ibederive::bbxPublic(env_, ibederive::bbxDistrict(bbxSize(s)));
    }
    // Must choose the same district as makePublic for each scheme; otherwise derived private keys
    // would not open what wrap() made.
    ibeobj::Params makeMaster(Scheme s) {
        if (s == Scheme::Bf || s == Scheme::BfSha256)
            return ibederive::bfMaster(env_, ibederive::bfDistrict("p512q160"));
        if (s == Scheme::Bb)
            return ibederive::bbMaster(env_, ibederive::bbDistrict("p512q160"));
        return ibederive::bbxMaster(env_, ibederive::bbxDistrict(bbxSize(s)));
    }

    // Held by reference, so the context must outlive this object; the test fixture declares env
    // before districts for that reason.
    const EnvCtx &env_;
    qyt::FreshRandom random_;
    ZkBBXAlgorithmInfo digests_;
    std::map<Scheme, std::unique_ptr<ibeobj::Params>> publics_, masters_;
};

} // namespace envtest
