// recipinfo_support.h - what the recipient-info tests share: a context with
// the default coders and schema decoders, the four IBE schemes with
// districts whose master secrets the models publish (public keys for
// encryption, private keys derived from the master secret for
// decryption), identities from the golden encodings, and owners of
// recipient-info objects and lists.
#pragma once

#include <openssl/evp.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "pkcs7_support.h"
#include "qbr-core/ibe/pkcs7/recipinfo_object.h"
#include "quiblumo/zk_der_coders.h"
#include "quiblumo/zk_recipinfo.h"
#include "support/openssl_cli.h"
#include "unit/ibe_derive_support.h"

namespace qbr::test::ri {

using Bytes = std::vector<unsigned char>;

// QBR_TEST_DATA_DIR must come from the build as a string literal; without it this header does not
// compile. The value carries no trailing slash requirement, since golden puts its own "/" after
// it.
inline std::string dataDir() { return std::string(QBR_TEST_DATA_DIR); }

// The name is the bare stem: golden("x") reads identity/goldens/x.der below the data directory.
inline Bytes golden(const std::string &name) {
    return qbr::test::readFile(dataDir() + "/identity/goldens/" + name + ".der");
}

// The destroy functions take the address of a pointer, so each deleter hands over the address of
// its own by-value parameter. unique_ptr does not call a deleter for a null pointer, so an empty
// holder never reaches the library.
struct ObjectDel {
    void operator()(ZkRecipientInfoObject *o) const { ZkDestroyRecipientInfoObject(&o); }
};
using Object = std::unique_ptr<ZkRecipientInfoObject, ObjectDel>;
struct ListDel {
    void operator()(ZkRecipientInfoList *l) const { ZkDestroyRecipientInfoList(&l); }
};
using List = std::unique_ptr<ZkRecipientInfoList, ListDel>;
struct IdDel {
    void operator()(ZkIdentityObject *i) const { ZkDestroyIdentityObject(&i); }
};
using Identity = std::unique_ptr<ZkIdentityObject, IdDel>;
struct RandomDel {
    void operator()(ZkRandomObject *r) const { ZkDestroyRandomObject(&r); }
};
using Random = std::unique_ptr<ZkRandomObject, RandomDel>;

// One scheme over one district: its coder, and its keys for an identity.
struct Scheme {
    // Selects the branch in District's constructor, and decides whether privateKey passes the BBX
    // algorithm info.
    std::string name;     // bf, bf256, bb, bbx
    // Read by District alone: bf, bf256 and bb look it up as text, while the BBX branch turns it
    // into a number with std::stoi.
    std::string district; // curve name, or the BBX size
    ZkDerCoder coder = nullptr;
    ZkU32 typeCode = 0;
};

// The table is built once, on the first call. An unknown name makes at() throw std::out_of_range,
// so a misspelt scheme stops here; the district is passed on unchecked and fails only when a
// District is built from it.
inline Scheme scheme(const std::string &name, const std::string &district) {
    static const std::map<std::string, std::pair<ZkDerCoder, ZkU32>> coders = {
        {"bf", {ZkDerCoderBFType1IBE, 1}},
        {"bf256", {ZkDerCoderBFType1IBEwSHA256, 3}},
        {"bb", {ZkDerCoderBBType1IBE, 2}},
        {"bbx", {ZkDerCoderBBX, 4}}};
    const auto &c = coders.at(name);
    return Scheme{name, district, c.first, c.second};
}

// A context for recipient infos: default coders and schema decoders, a
// multiple-precision context and a random object of its own.
class Env {
public:
    explicit Env(ZkMemoryImpl memory = ZkMemoryImplDefault) : tc_(true, memory) {
        const ZkDerCoderArray list = CorxDefaultDerCoders();
        // The context takes coders and decoders through one generic list type, hence the casts of
        // both function-pointer arrays. The count 2 has to match the size of schemaDecoders_.
        ZkLibCtxFunctionList coders{list.count, reinterpret_cast<ZkLibCtxListFunction *>(list.coders)};
        ZkLibCtxFunctionList decoders{2, reinterpret_cast<ZkLibCtxListFunction *>(schemaDecoders_)};
        // The steps run left to right and stop at the first failure. The multiple-precision
        // context has to exist before it can be installed, so its creation comes before the last
        // call.
        if (ZkSetLibCtxParam(ctx(), ZkLibCtxParamDERCoderArray, &coders) != 0 ||
            ZkSetLibCtxParam(ctx(), ZkLibCtxParamSchemaDecodeArray, &decoders) != 0 ||
            ZkCreateMpIntCtx(ctx(), ZkMpIntImplOpenSSL, nullptr, &mp_) != 0 ||
            ZkSetLibCtxParam(ctx(), ZkLibCtxParamMpCtx, mp_) != 0)
            throw std::runtime_error("recipient-info context");
        // Created last, when the context already has its coders and its multiple-precision
        // context. random_ takes ownership only after the call has succeeded.
        ZkRandomObject *random = nullptr;
        if (ZkCreateRandomObject(ctx(), ZkRandomImplOpenSSLAutoSeed, nullptr, &random) != 0)
            throw std::runtime_error("random object");
        random_.reset(random);
    }
    // Order matters: the random object goes while its context is still complete, then the library
    // context is made to forget mp_ before mp_ is destroyed, so that it never holds a pointer to a
    // freed object. tc_ itself goes afterwards, as a member.
    ~Env() {
        random_.reset();
        ZkSetLibCtxParam(ctx(), ZkLibCtxParamMpCtx, nullptr);
        ZkDestroyMpIntCtx(&mp_);
    }
    // A copy would hold the same mp_, and both destructors would destroy it.
    Env(const Env &) = delete;
    Env &operator=(const Env &) = delete;
    ZkLibCtx *ctx() const { return tc_.ctx(); }
    // Still owned by Env, like the results of ctx() and random(). Objects made with these must be
    // released before the Env is.
    ZkMpIntCtx *mp() const { return mp_; }
    ZkRandomObject *random() const { return random_.get(); }
    const TestContext &tc() const { return tc_; }

    // Returns a decoded identity that the caller owns; a creation or decoding failure throws, so
    // the result is never null.
    Identity identity(const Bytes &der) const {
        ZkIdentityObject *made = nullptr;
        if (ZkCreateIdentityObject(ctx(), ZkIdentityImplMpCtx, mp_, &made) != 0)
            throw std::runtime_error("identity");
        // Ownership is taken before decoding, so the throw below still releases the object.
        Identity out(made);
        if (int status = ZkDecodeIdentity(der.data(), static_cast<ZkU32>(der.size()), nullptr, 0, nullptr, made);
            status != 0)
            throw std::runtime_error("identity decode: " + std::to_string(status));
        return out;
    }
    // The new object has no identity, algorithm or key yet; encodedObject sets these before it
    // encodes.
    Object object() const {
        ZkRecipientInfoObject *made = nullptr;
        if (ZkCreateRecipientInfoObject(ctx(), ZkRecipientInfoImplMpCtx, mp_, &made) != 0)
            throw std::runtime_error("recipient info");
        return Object(made);
    }
    List list() const {
        ZkRecipientInfoList *made = nullptr;
        if (ZkCreateRecipientInfoList(ctx(), ZkRecipientInfoListImplMpCtx, mp_, &made) != 0)
            throw std::runtime_error("recipient-info list");
        return List(made);
    }

private:
    // Declared first so that it is destroyed last, after random_, which was created in its
    // context.
    TestContext tc_;
    ZkMpIntCtx *mp_ = nullptr;
    Random random_;
    // Filled by its initializer before the constructor body runs, which is why the constructor can
    // already pass it to the context.
    ZkIdentitySchemaDecode schemaDecoders_[2] = {ZkIdentitySchemaDecode822Email, ZkIdentitySchemaDecodeAppId};
};

// A district of a scheme with its master secret, in the context of env.
class District {
public:
    // Loads the public parameters and then the master secret into one parameter object, and notes
    // which key parameter and derivation the scheme needs. The first failing status skips the
    // remaining call of its branch and ends up in the exception text.
    District(const Env &env, const Scheme &s) : env_(env), scheme_(s) {
        ZkParameterObject *made = nullptr;
        if (ZkCreateParameterObject(env.ctx(), ZkParameterImplMpCtx, env.mp(), &made) != 0)
            throw std::runtime_error("parameters");
        // From here params_ owns the object, also when a later step throws; made stays as a plain
        // alias for the calls below.
        params_.reset(made);
        int status = 0;
        // Both BF variants share parameters, secret and derivation here. They differ in the coder
        // that scheme() picked, which matters only when a recipient info is encoded.
        if (s.name == "bf" || s.name == "bf256") {
            bf_ = ibederive::bfDistrict(s.district);
            ZkBFType1IBEParamsInfo info = bf_.info();
            ZkItem secret = ibeobj::item(bf_.secret);
            status = ZkSetParameterParam(made, ZkParameterParamBFType1IBEParams, &info);
            if (status == 0)
                status = ZkSetParameterParam(made, ZkParameterParamBFType1IBEMasterSecret, &secret);
            publicParam_ = ZkKeyParamBFType1IBEPublic;
            derive_ = ZkIBEKeyDeriveImplBfType1;
        } else if (s.name == "bb") {
            bb_ = ibederive::bbDistrict(s.district);
            ZkBBType1IBEParamsInfo info = bb_.info();
            // Named locals rather than temporaries, so the bytes stay alive until both set calls
            // of this branch are done.
            const Bytes a = bb_.value(0), b = bb_.value(1), c = bb_.value(2);
            ZkBBMasterSecretInfo secret = ibederive::bbSecretInfo(a, b, c);
            status = ZkSetParameterParam(made, ZkParameterParamBBParamsNoCheck, &info);
            if (status == 0)
                status = ZkSetParameterParam(made, ZkParameterParamBBType1IBEMasterSecret, &secret);
            publicParam_ = ZkKeyParamBBType1IBEPublic;
            derive_ = ZkIBEKeyDeriveImplBbType1;
        } else {
            // Every name other than bf, bf256 and bb lands here. A district that does not start
            // with a number makes std::stoi throw.
            const ibederive::BbxDistrict &d = ibederive::bbxDistrict(std::stoi(s.district));
            ZkBBXParamsInfo info = d.info();
            ZkBBMasterSecretInfo secret = ibederive::bbSecretInfo(d.alpha, d.beta, d.gamma);
            status = ZkSetParameterParam(made, ZkParameterParamBBXParams, &info);
            if (status == 0)
                status = ZkSetParameterParam(made, ZkParameterParamBBXMasterSecret, &secret);
            publicParam_ = ZkKeyParamBBXPublic;
            derive_ = ZkIBEKeyDeriveImplBbx;
            // Kept in a member because the derivation needs it later, in privateKey, and not while
            // the parameters are set.
            bbxInfo_ = ibederive::allDigests();
        }
        if (status != 0)
            throw std::runtime_error("district " + s.name + " " + s.district + ": " + std::to_string(status));
    }

    // Needs only the public parameters and the identity's encoded bytes. The info borrows those
    // bytes without changing them; the const_cast is there because ZkItem holds a non-const
    // pointer.
    ibeobj::Key publicKey(const Bytes &identity) const {
        ibeobj::Key key = newKey();
        ZkIBEPublicKeyInfo info{params_.get(), ZkItem{const_cast<unsigned char *>(identity.data()),
                                                      static_cast<ZkU32>(identity.size())}};
        if (ZkSetKeyParam(key.get(), publicParam_, &info) != 0)
            throw std::runtime_error("public key");
        return key;
    }
    // Derives from the master secret in params_, using the random object of env. Passing the same
    // identity bytes as to publicKey gives the matching decryption key.
    ibeobj::Key privateKey(const Bytes &identity) const {
        ibeobj::Key key = newKey();
        // Only BBX passes algorithm info; the other derivations get null. The cast drops the const
        // that this const method puts on bbxInfo_.
        void *info = scheme_.name == "bbx" ? const_cast<ZkBBXAlgorithmInfo *>(&bbxInfo_) : nullptr;
        if (ZkDeriveIBEKey(derive_, info, params_.get(), env_.random(), identity.data(),
                           static_cast<ZkU32>(identity.size()), key.get()) != 0)
            throw std::runtime_error("private key");
        return key;
    }

private:
    ibeobj::Key newKey() const {
        ZkKeyObject *key = nullptr;
        if (ZkCreateKeyObject(env_.ctx(), ZkKeyImplMpCtx, env_.mp(), &key) != 0)
            throw std::runtime_error("key object");
        return ibeobj::Key(key);
    }
    // A reference, not a copy: the Env has to outlive the District and the keys it hands out.
    const Env &env_;
    Scheme scheme_;
    // Holds the public parameters and the master secret together, so one object serves both
    // publicKey and privateKey.
    ibeobj::Params params_;
    ibederive::BfDistrict bf_;
    ibederive::BbDistrict bb_;
    ZkKeyParam publicParam_ = nullptr;
    ZkIBEKeyDeriveImpl derive_ = nullptr;
    ZkBBXAlgorithmInfo bbxInfo_{};
};

// A recipient info for identity under the district's public key, holding
// the content key, encoded with version.
inline Object encodedObject(const Env &env, const District &district, const Scheme &s, const Bytes &identityDer,
                            const Bytes &key, Bytes *der = nullptr, ZkU32 version = 4) {
    // Identity, algorithm and content key all have to be in place before the first encoding call.
    // The same identityDer also yields the public key, so the recipient named and the key used
    // always agree.
    Object object = env.object();
    Identity identity = env.identity(identityDer);
    ZkItem keyItem{const_cast<unsigned char *>(key.data()), static_cast<ZkU32>(key.size())};
    if (ZkSetRecipientInfoParam(object.get(), ZkRecipientInfoParamIdObject, identity.get()) != 0 ||
        ZkSetRecipientInfoParam(object.get(), ZkRecipientInfoParamIBEAlgorithm,
                                reinterpret_cast<void *>(s.coder)) != 0 ||
        ZkSetRecipientInfoParam(object.get(), ZkRecipientInfoParamSymmetricKey, &keyItem) != 0)
        throw std::runtime_error("recipient-info parameters");
    ibeobj::Key publicKey = district.publicKey(identityDer);
    ZkU32 length = 0;
    // A null buffer of size 0 only asks for the length. ZK_ERROR_BUFFER_TOO_SMALL is the one
    // expected answer; even a status of 0 counts as a failure here.
    if (CorxEncodeRecipientInfoWithKey(object.get(), version, publicKey.get(), env.random(), nullptr, 0, &length) !=
        ZK_ERROR_BUFFER_TOO_SMALL)
        throw std::runtime_error("recipient-info length");
    Bytes out(length);
    if (CorxEncodeRecipientInfoWithKey(object.get(), version, publicKey.get(), env.random(), out.data(), length,
                                       &length) != 0)
        throw std::runtime_error("recipient-info encoding");
    if (der != nullptr)
        *der = out;
    return object;
}

// Encodes a list the output rule's way: length first, then exactly that.
inline int encodeList(const Env &env, ZkRecipientInfoList *list, ZkU32 type, Bytes &out, ZkU32 version = 4) {
    // Returns 0 on success or the library's status. Two values are its own: -1 when the length
    // query reports success without a buffer, and -2 when the second call writes a different
    // length than the first announced. out is left untouched if the length query fails.
    ZkU32 length = 0;
    int status = ZkEncodeRecipientInfoList(list, type, version, nullptr, nullptr, nullptr, env.random(), nullptr, 0,
                                           &length);
    if (status != ZK_ERROR_BUFFER_TOO_SMALL)
        return status == 0 ? -1 : status;
    out.assign(length, 0);
    status = ZkEncodeRecipientInfoList(list, type, version, nullptr, nullptr, nullptr, env.random(), out.data(),
                                       length, &length);
    if (status == 0 && length != out.size())
        return -2;
    return status;
}

// A DER element (X.690 section 8.1): tag, length in its shortest form,
// content.
inline Bytes element(unsigned char tag, const Bytes &content) {
    Bytes out{tag};
    const std::size_t n = content.size();
    // Up to 127 bytes the length is a single octet. Longer content gets a count octet first: 300
    // is 0x012C, so the loop collects 01 2C and the header reads 82 01 2C after the tag.
    if (n < 0x80) {
        out.push_back(static_cast<unsigned char>(n));
    } else {
        Bytes octets;
        // Takes the lowest octet first and inserts it at the front, which leaves the octets most
        // significant first and without leading zeros.
        for (std::size_t rest = n; rest != 0; rest >>= 8)
            octets.insert(octets.begin(), static_cast<unsigned char>(rest & 0xFF));
        out.push_back(static_cast<unsigned char>(0x80 | octets.size()));
        out.insert(out.end(), octets.begin(), octets.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// Joins the parts in order with nothing between them, for example to build the content passed to
// element.
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The elements of a DER content, each whole (header and content); empty
// when an element runs past the end.
inline std::vector<Bytes> children(const Bytes &content) {
    // Content 02 01 05 04 00 gives two elements, 02 01 05 and 04 00. Empty content also gives an
    // empty result, so a caller cannot tell it from malformed content by the result alone. Tags
    // are taken to be one octet.
    std::vector<Bytes> out;
    std::size_t at = 0;
    while (at < content.size()) {
        if (content.size() - at < 2)
            return {};
        std::size_t length = content[at + 1];
        std::size_t header = 2;
        if (length & 0x80) {
            const std::size_t k = length & 0x7F;
            // k is the number of length octets. Zero would be the indefinite form, which DER does
            // not allow, and more than four are refused; the last test keeps the loop below inside
            // the content.
            if (k == 0 || k > 4 || content.size() - at < 2 + k)
                return {};
            length = 0;
            for (std::size_t i = 0; i < k; ++i)
                length = (length << 8) | content[at + 2 + i];
            header += k;
        }
        // The checks above guarantee that the header fits, so the subtraction cannot wrap.
        // Comparing the remainder also avoids adding a large length to at.
        if (content.size() - at - header < length)
            return {};
        out.emplace_back(content.begin() + static_cast<long>(at),
                         content.begin() + static_cast<long>(at + header + length));
        at += header + length;
    }
    return out;
}

// The content of one whole element.
inline Bytes contentOf(const Bytes &whole) {
    // Expects a complete element of at least two octets, such as children returns, and does not
    // check the length again. With 82 as the second octet the header is 2 + 2 = 4 octets.
    std::size_t header = 2;
    if (whole[1] & 0x80)
        header += whole[1] & 0x7F;
    return Bytes(whole.begin() + static_cast<long>(header), whole.end());
}

// RFC 4648 Base64 of bytes, through OpenSSL.
inline std::string base64(const Bytes &in) {
    // Four characters for each started group of three bytes, plus one for the terminating zero
    // that EVP_EncodeBlock writes. Four bytes need 4 * 2 + 1 = 9; the call returns 8, and the
    // resize drops the zero.
    std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(&out[0]), in.data(), static_cast<int>(in.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

} // namespace qbr::test::ri
