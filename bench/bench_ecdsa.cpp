// bench_ecdsa.cpp - ECDSA signing and verification on P-192, P-224 and P-256
// next to OpenSSL on the same keys and digests, in the same run:
//   Ours          ZkSign / ZkVerifySignature (DER signatures);
//   OpenSSL       EVP_PKEY_sign / EVP_PKEY_verify on the named curve (its
//                 dedicated P-224 and P-256 code where it has one: reported,
//                 not a target);
//   Generic       ECDSA_do_sign / ECDSA_do_verify on the curve built from
//                 explicit parameters (OpenSSL's generic prime-curve code:
//                 the target, within 3x).
// Keys: the RFC 6979 keys of appendix A.2.3 to A.2.5.
#include <benchmark/benchmark.h>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "quiblumo/quiblumo.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

// Unlike assert, this stays in builds with NDEBUG, so the calls written inside its argument are
// still made there.
void check(bool ok) {
    if (!ok)
        std::abort();
}

// Takes two digits at a time: "6FAB" becomes 0x6F, 0xAB. The bound i + 1 < size drops an odd last
// digit, and std::stoi throws when a pair does not start with a hex digit.
std::vector<unsigned char> unhex(const std::string &hex) {
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// One row of the table below. kind and digestLength go to ZkSign together, so they must be changed
// together.
struct CurveCase {
    const char *name;
    int size;
    int nid;
    ZkU32 kind;
    size_t digestLength;
    const char *d;
};

// The private keys are 24, 28 and 32 bytes, the width of their curves. The digests are 20, 28 and
// 32 bytes, so none is longer than its curve's order and none has to be truncated for signing.
const CurveCase kCases[] = {
    {"P192", ZK_ECDSA_P192, NID_X9_62_prime192v1, 1, 20, "6FAB034934E4C0FC9AE67F5B5659A9D7D1FEFD187EE09FD4"},
    {"P224", ZK_ECDSA_P224, NID_secp224r1, 224, 28, "F220266E1105BFE3083E03EC7A3A654651F45E37167E88600BF257C1"},
    {"P256", ZK_ECDSA_P256, NID_X9_62_prime256v1, 256, 32,
     "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721"},
};

struct Toolkit {
    // The member initialisers further down run before this body although they are declared after
    // it, so the pointers are null when the create calls fill them. ctx must come first, since the
    // other two objects are made from it.
    Toolkit() {
        check(ZkCreateLibCtx(ZkMemoryImplDefault, nullptr, ZkThreadImplPThread, nullptr, &ctx) == 0);
        check(ZkCreateMpIntCtx(ctx, ZkMpIntImplOpenSSL, nullptr, &mp) == 0);
        check(ZkCreateRandomObject(ctx, ZkRandomImplAutoSeed, nullptr, &random) == 0);
    }
    ZkLibCtx *ctx = nullptr;
    ZkMpIntCtx *mp = nullptr;
    ZkRandomObject *random = nullptr;
};

// The object is allocated once and not deleted, so no destructor runs at exit and the reference
// stays valid until the process ends.
Toolkit &toolkit() {
    static Toolkit *made = new Toolkit;
    return *made;
}

// Our private and public key objects for a case.
struct OurKeys {
    ZkKeyObject *priv = nullptr;
    ZkKeyObject *pub = nullptr;
};

// Builds the private key from d alone, then reads the public half back from it to fill a second
// key object. The caller owns both objects and destroys them.
OurKeys ourKeys(const CurveCase &c) {
    Toolkit &t = toolkit();
    OurKeys k;
    std::vector<unsigned char> d = unhex(c.d);
    check(ZkCreateKeyObject(t.ctx, ZkKeyImplMpCtx, t.mp, &k.priv) == 0);
    // The public part is left empty, which is why the public key is fetched from the key object
    // below. The info points into d, so d has to outlive the next call.
    ZkECDSAPrivateKeyInfo info{c.size, {0, {nullptr, 0}, {nullptr, 0}}, {d.data(), ZkU32(d.size())}};
    check(ZkSetKeyParam(k.priv, ZkKeyParamECDSAPrivate, &info) == 0);
    void *out = nullptr;
    check(ZkGetKeyParam(k.priv, ZkKeyParamECDSAPublic, &out) == 0);
    // This copies the structure but not the buffers its items point at. k.priv is therefore kept
    // alive until after the public key has been set.
    ZkECDSAPublicKeyInfo pub = *static_cast<ZkECDSAPublicKeyInfo *>(out);
    check(ZkCreateKeyObject(t.ctx, ZkKeyImplMpCtx, t.mp, &k.pub) == 0);
    check(ZkSetKeyParam(k.pub, ZkKeyParamECDSAPublic, &pub) == 0);
    return k;
}

// OpenSSL's EC_KEY with d on the named curve or on the same curve from
// explicit parameters.
EC_KEY *sslKey(const CurveCase &c, bool generic) {
    EC_GROUP *named = EC_GROUP_new_by_curve_name(c.nid);
    EC_GROUP *group = named;
    if (generic) {
        // The generic case takes p, a, b and the generator's coordinates out of the named curve
        // and builds an equal group from the numbers. The mathematics is unchanged; the new group
        // is not tied to the curve's name and its dedicated code.
        BIGNUM *p = BN_new(), *a = BN_new(), *b = BN_new(), *x = BN_new(), *y = BN_new();
        EC_GROUP_get_curve(named, p, a, b, nullptr);
        EC_POINT_get_affine_coordinates(named, EC_GROUP_get0_generator(named), x, y, nullptr);
        group = EC_GROUP_new_curve_GFp(p, a, b, nullptr);
        EC_POINT *g = EC_POINT_new(group);
        EC_POINT_set_affine_coordinates(group, g, x, y, nullptr);
        // The order and cofactor are internal pointers of named (get0 gives no ownership), so
        // named may be freed only after this call has copied them.
        EC_GROUP_set_generator(group, g, EC_GROUP_get0_order(named), EC_GROUP_get0_cofactor(named));
        EC_POINT_free(g);
        BN_free(p), BN_free(a), BN_free(b), BN_free(x), BN_free(y);
        // From here group is the sole group left. In the other case group and named are one
        // object, so the single EC_GROUP_free(group) at the end is right for both.
        EC_GROUP_free(named);
    }
    EC_KEY *key = EC_KEY_new();
    // EC_KEY_set_group and the two key setters below store copies, so group, dn and q still belong
    // to this function and are freed here.
    EC_KEY_set_group(key, group);
    std::vector<unsigned char> d = unhex(c.d);
    BIGNUM *dn = BN_bin2bn(d.data(), int(d.size()), nullptr);
    EC_KEY_set_private_key(key, dn);
    EC_POINT *q = EC_POINT_new(group);
    // Computes q = d * G: dn is the generator's multiplier, and the pair for a second point is
    // left null.
    EC_POINT_mul(group, q, dn, nullptr, nullptr, nullptr);
    EC_KEY_set_public_key(key, q);
    EC_POINT_free(q);
    BN_free(dn);
    EC_GROUP_free(group);
    return key;
}

void Ours_Sign(benchmark::State &state, const CurveCase &c) {
    OurKeys k = ourKeys(c);
    ZkU32 form = ZK_SIGNATURE_FORM_DER;
    ZkAlgorithmObject *signer = nullptr;
    check(ZkCreateAlgorithmObject(toolkit().ctx, ZkAlgorithmImplECDSASignVerify, &form, &signer) == 0);
    // 80 bytes are enough for all three curves: the P-256 maximum in DER is 2 + 2 * (2 + 33) = 72.
    std::vector<unsigned char> digest(c.digestLength, 0x5A), sig(80);
    for (auto _ : state) {
        ZkU32 length = 0;
        check(ZkSign(signer, k.priv, toolkit().random, c.kind, digest.data(), ZkU32(digest.size()), sig.data(),
                     ZkU32(sig.size()), &length) == 0);
        benchmark::DoNotOptimize(length);
    }
    ZkDestroyAlgorithmObject(&signer);
    ZkDestroyKeyObject(&k.priv);
    ZkDestroyKeyObject(&k.pub);
}

void Ours_Verify(benchmark::State &state, const CurveCase &c) {
    OurKeys k = ourKeys(c);
    ZkU32 form = ZK_SIGNATURE_FORM_DER;
    ZkAlgorithmObject *object = nullptr;
    check(ZkCreateAlgorithmObject(toolkit().ctx, ZkAlgorithmImplECDSASignVerify, &form, &object) == 0);
    std::vector<unsigned char> digest(c.digestLength, 0x5A), sig(80);
    ZkU32 length = 0;
    // The signature is made once ahead of the loop, so that only verification is timed. length,
    // not sig.size(), is what must be passed on, as the buffer is larger than the signature.
    check(ZkSign(object, k.priv, toolkit().random, c.kind, digest.data(), ZkU32(digest.size()), sig.data(),
                 ZkU32(sig.size()), &length) == 0);
    for (auto _ : state) {
        int ok = 0;
        // Two separate answers are tested: the status says that the call ran, ok says that the
        // signature matched.
        check(ZkVerifySignature(object, k.pub, nullptr, c.kind, digest.data(), ZkU32(digest.size()), sig.data(),
                                length, &ok) == 0 &&
              ok == 1);
    }
    ZkDestroyAlgorithmObject(&object);
    ZkDestroyKeyObject(&k.priv);
    ZkDestroyKeyObject(&k.pub);
}

void Generic_Sign(benchmark::State &state, const CurveCase &c) {
    EC_KEY *key = sslKey(c, true);
    std::vector<unsigned char> digest(c.digestLength, 0x5A);
    for (auto _ : state) {
        // ECDSA_do_sign returns r and s in an allocated structure, so this row includes that
        // allocation but no DER encoding, which the Ours and OpenSSL rows do include.
        ECDSA_SIG *sig = ECDSA_do_sign(digest.data(), int(digest.size()), key);
        check(sig != nullptr);
        ECDSA_SIG_free(sig);
    }
    EC_KEY_free(key);
}

void Generic_Verify(benchmark::State &state, const CurveCase &c) {
    EC_KEY *key = sslKey(c, true);
    std::vector<unsigned char> digest(c.digestLength, 0x5A);
    // The signature stays in its parsed form, so the loop verifies r and s directly without
    // decoding DER.
    ECDSA_SIG *sig = ECDSA_do_sign(digest.data(), int(digest.size()), key);
    for (auto _ : state)
        check(ECDSA_do_verify(digest.data(), int(digest.size()), sig, key) == 1);
    ECDSA_SIG_free(sig);
    EC_KEY_free(key);
}

EVP_PKEY *evpKey(const CurveCase &c) {
    EVP_PKEY *pkey = EVP_PKEY_new();
    // On success the EVP_PKEY takes ownership of the EC_KEY, so callers free just the EVP_PKEY.
    check(EVP_PKEY_assign_EC_KEY(pkey, sslKey(c, false)) == 1);
    return pkey;
}

void OpenSSL_Sign(benchmark::State &state, const CurveCase &c) {
    EVP_PKEY *pkey = evpKey(c);
    EVP_PKEY_CTX *pctx = EVP_PKEY_CTX_new(pkey, nullptr);
    check(EVP_PKEY_sign_init(pctx) == 1);
    std::vector<unsigned char> digest(c.digestLength, 0x5A), sig(80);
    for (auto _ : state) {
        // In and out: capacity on entry, signature length on return, so it is set back to 80 on
        // each pass.
        size_t length = sig.size();
        check(EVP_PKEY_sign(pctx, sig.data(), &length, digest.data(), digest.size()) == 1);
    }
    EVP_PKEY_CTX_free(pctx);
    EVP_PKEY_free(pkey);
}

void OpenSSL_Verify(benchmark::State &state, const CurveCase &c) {
    EVP_PKEY *pkey = evpKey(c);
    EVP_PKEY_CTX *pctx = EVP_PKEY_CTX_new(pkey, nullptr);
    std::vector<unsigned char> digest(c.digestLength, 0x5A), sig(80);
    size_t length = sig.size();
    // One context is used first to sign and then, after the init below, to verify. Signing has to
    // finish before that second init changes the context's operation.
    check(EVP_PKEY_sign_init(pctx) == 1 && EVP_PKEY_sign(pctx, sig.data(), &length, digest.data(), digest.size()) == 1);
    check(EVP_PKEY_verify_init(pctx) == 1);
    for (auto _ : state)
        check(EVP_PKEY_verify(pctx, sig.data(), length, digest.data(), digest.size()) == 1);
    EVP_PKEY_CTX_free(pctx);
    EVP_PKEY_free(pkey);
}

// Registers six rows for each curve, with names such as Sign/P192/Ours, so a filter can pick an
// operation, a curve or an implementation. The return value has no meaning beyond letting
// kRegistered be initialised from the call.
int registerAll() {
    for (const CurveCase &c : kCases) {
        const std::string n = c.name;
        benchmark::RegisterBenchmark(("Sign/" + n + "/Ours").c_str(), Ours_Sign, c)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("Sign/" + n + "/Generic").c_str(), Generic_Sign, c)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("Sign/" + n + "/OpenSSL").c_str(), OpenSSL_Sign, c)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("Verify/" + n + "/Ours").c_str(), Ours_Verify, c)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("Verify/" + n + "/Generic").c_str(), Generic_Verify, c)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("Verify/" + n + "/OpenSSL").c_str(), OpenSSL_Verify, c)
            ->Unit(benchmark::kMicrosecond);
    }
    return 0;
}

// Its initialiser runs registerAll before main, so the rows exist when the benchmark runner
// starts. It stands after kCases because registerAll reads that table.
const int kRegistered = registerAll();

} // namespace
