// ecdsa_test.cpp - ECDSA keys, key-pair generation, signing and verification
// on P-192, P-224 and P-256: the RFC 6979 known answers through a scripted
// random object, the curve constants against OpenSSL's, and the statuses of
// the key parameters, the generator and the signature object.
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <array>
#include <map>

#include "qbr-core/crypto/algorithms/ecdsa/ecdsa_key.h"
#include "unit/ecdsa_support.h"

namespace ecdsa_test { // file-local names, distinct in a unity build
namespace {

using namespace ecdsat;
using ecdsat::toHex; // not the one another file of a unity batch may have declared
using qbr::test::readDataFile;

struct BnFree {
    void operator()(BIGNUM *b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// Leading zero bytes vanish in the number, so two encodings of one integer compare equal through
// BN_cmp.
Bn bnOf(const Bytes &bytes) { return Bn(BN_bin2bn(bytes.data(), int(bytes.size()), nullptr)); }
// Writes b right-aligned with zeros in front. The length must be enough for the value, since
// BN_bn2binpad writes no number that does not fit.
Bytes bytesOf(const BIGNUM *b, size_t length) {
    Bytes out(length);
    BN_bn2binpad(b, out.data(), int(length));
    return out;
}

int nidOf(int size) {
    return size == ZK_ECDSA_P192 ? NID_X9_62_prime192v1 : size == ZK_ECDSA_P224 ? NID_secp224r1
                                                                                 : NID_X9_62_prime256v1;
}

Bytes orderOf(int size) {
    EC_GROUP *g = EC_GROUP_new_by_curve_name(nidOf(size));
    // The order belongs to the group, so its bytes are copied out before the group is freed.
    Bytes n = bytesOf(EC_GROUP_get0_order(g), coordinateLength(size));
    EC_GROUP_free(g);
    return n;
}

Bytes primeOf(int size) {
    EC_GROUP *g = EC_GROUP_new_by_curve_name(nidOf(size));
    Bn p(BN_new());
    // Unlike the order, p is written into a number of our own and outlives the group.
    EC_GROUP_get_curve(g, p.get(), nullptr, nullptr, nullptr);
    EC_GROUP_free(g);
    return bytesOf(p.get(), coordinateLength(size));
}

// a + b as big-endian bytes of the given length (no overflow expected).
Bytes addBytes(const Bytes &a, const Bytes &b, size_t length) {
    // Callers pass L + 1 where the sum may pass the coordinate length: n + d on P-256 can need 33
    // bytes.
    Bn x = bnOf(a), y = bnOf(b), r(BN_new());
    BN_add(r.get(), x.get(), y.get());
    return bytesOf(r.get(), length);
}

const int kSizes[] = {ZK_ECDSA_P192, ZK_ECDSA_P224, ZK_ECDSA_P256};

TEST(EcdsaCurves, ConstantsEqualOpenSSL) {
    for (int size : kSizes) {
        const qbr::ecdsa::CurveSpec *spec = qbr::ecdsa::findCurve(size);
        ASSERT_NE(spec, nullptr);
        EC_GROUP *g = EC_GROUP_new_by_curve_name(nidOf(size));
        Bn p(BN_new()), a(BN_new()), b(BN_new()), gx(BN_new()), gy(BN_new());
        EC_GROUP_get_curve(g, p.get(), a.get(), b.get(), nullptr);
        EC_POINT_get_affine_coordinates(g, EC_GROUP_get0_generator(g), gx.get(), gy.get(), nullptr);
        const size_t L = spec->length;
        EXPECT_EQ(L, coordinateLength(size));
        // The constants are hex text and are compared at the full length L, so a leading zero byte
        // missing from the text would fail too.
        EXPECT_EQ(hex(spec->p), bytesOf(p.get(), L)) << spec->name;
        EXPECT_EQ(hex(spec->b), bytesOf(b.get(), L)) << spec->name;
        EXPECT_EQ(hex(spec->n), bytesOf(EC_GROUP_get0_order(g), L)) << spec->name;
        EXPECT_EQ(hex(spec->gx), bytesOf(gx.get(), L)) << spec->name;
        EXPECT_EQ(hex(spec->gy), bytesOf(gy.get(), L)) << spec->name;
        // a = -3 and cofactor 1, which the loader assumes.
        Bn three(BN_new());
        // OpenSSL returns a reduced modulo p, that is as p - 3, so p - a must be exactly 3.
        BN_sub(three.get(), p.get(), a.get());
        EXPECT_TRUE(BN_is_word(three.get(), 3)) << spec->name;
        EXPECT_TRUE(BN_is_one(EC_GROUP_get0_cofactor(g))) << spec->name;
        EC_GROUP_free(g);
    }
}

// One RFC 6979 key with its signatures.
struct VectorKey {
    int size;
    Bytes d, qx, qy;
    struct Sig {
        std::string digest, message;
        Bytes k, r, s;
        // Line number in the data file, printed when a case fails.
        int line;
    };
    std::vector<Sig> sigs;
};

// A "key" line opens a new key with its size, d, Qx and Qy; each other line adds a signature to
// the key opened last, so the file has to begin with a "key" line. The order of the file is kept,
// and tests pick keys and signatures by index.
std::vector<VectorKey> rfcVectors() {
    std::vector<VectorKey> keys;
    for (const auto &line : readDataFile("ecdsa/rfc6979_a2.txt")) {
        const auto &f = line.fields;
        if (f[0] == "key")
            keys.push_back({std::stoi(f[1]), hex(f[2]), hex(f[3]), hex(f[4]), {}});
        else
            keys.back().sigs.push_back({f[2], f[3], hex(f[4]), hex(f[5]), hex(f[6]), line.lineNumber});
    }
    return keys;
}

// Turns the data file's names into those OpenSSL looks digests up by. Any name not listed falls
// through to SHA512.
std::string digestName(const std::string &d) {
    return d == "sha1" ? "SHA1" : d == "sha224" ? "SHA224" : d == "sha256" ? "SHA256" : d == "sha384" ? "SHA384"
                                                                                                      : "SHA512";
}

TEST(EcdsaRfc6979, PublicPointIsDTimesG) {
    Lib lib;
    for (const auto &v : rfcVectors()) {
        Key key = newKey(lib);
        // Only d is passed, so the Q read back below has been computed by the library and not just
        // stored.
        ASSERT_EQ(setPrivate(key.get(), v.size, v.d), 0);
        const ZkECDSAPrivateKeyInfo *info = privateInfo(key.get());
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->size, v.size);
        EXPECT_EQ(info->Q.flag, 0u);
        EXPECT_EQ(itemBytes(info->Q.x), v.qx);
        EXPECT_EQ(itemBytes(info->Q.y), v.qy);
        EXPECT_EQ(itemBytes(info->d), v.d);
        // The public get of a private key answers the same record.
        EXPECT_EQ(static_cast<const void *>(publicInfo(key.get())), static_cast<const void *>(info));
    }
}

TEST(EcdsaRfc6979, EveryCaseVerifiesInBothForms) {
    Lib lib;
    int checked = 0;
    for (const auto &v : rfcVectors()) {
        Key pub = newKey(lib);
        ASSERT_EQ(setPublic(pub.get(), v.size, {v.qx, v.qy}), 0);
        const size_t L = coordinateLength(v.size);
        for (const auto &s : v.sigs) {
            const Bytes message(s.message.begin(), s.message.end());
            // SHA-384 and SHA-512 digests are cut to 32 bytes here. ECDSA uses only the leftmost
            // bits up to the length of the order, at most 256 on these curves, so the published
            // signatures still verify.
            const DigestArg d = digestArg(digestOf(digestName(s.digest), message));
            // The raw form is r then s, each filled up to L bytes: 48 bytes in all for P-192, 56
            // for P-224 and 64 for P-256. Without the padding a short r would shift s.
            Bytes raw = pad(s.r, L);
            const Bytes sp = pad(s.s, L);
            raw.insert(raw.end(), sp.begin(), sp.end());
            Alg rawVerifier = newSigner(lib, ZK_SIGNATURE_FORM_RAW);
            // Starts at -1, which is neither answer, so a call that never writes the result fails
            // the check.
            int ok = -1;
            ASSERT_EQ(ZkVerifySignature(rawVerifier.get(), pub.get(), nullptr, d.kind, d.bytes.data(),
                                        ZkU32(d.bytes.size()), raw.data(), ZkU32(raw.size()), &ok),
                      0)
                << "line " << s.line;
            EXPECT_EQ(ok, 1) << "line " << s.line;
            // The same signature as DER from OpenSSL's writer.
            ECDSA_SIG *sig = ECDSA_SIG_new();
            // ECDSA_SIG_set0 takes ownership of both numbers; they are freed with sig and must not
            // be freed separately.
            ECDSA_SIG_set0(sig, BN_bin2bn(s.r.data(), int(s.r.size()), nullptr),
                           BN_bin2bn(s.s.data(), int(s.s.size()), nullptr));
            unsigned char *der = nullptr;
            // With der null, OpenSSL allocates the buffer itself, hence the OPENSSL_free below.
            const int derLength = i2d_ECDSA_SIG(sig, &der);
            Alg derVerifier = newSigner(lib, ZK_SIGNATURE_FORM_DER);
            ok = -1;
            ASSERT_EQ(ZkVerifySignature(derVerifier.get(), pub.get(), nullptr, d.kind, d.bytes.data(),
                                        ZkU32(d.bytes.size()), der, ZkU32(derLength), &ok),
                      0);
            EXPECT_EQ(ok, 1) << "line " << s.line;
            OPENSSL_free(der);
            ECDSA_SIG_free(sig);
            // A flipped digest bit does not verify.
            Bytes wrong = d.bytes;
            // The first byte lies in the part of the digest that every curve uses. Changing the
            // last byte would prove nothing on P-192, where only the leftmost 24 of 32 bytes
            // count.
            wrong[0] ^= 1;
            ok = -1;
            ASSERT_EQ(ZkVerifySignature(rawVerifier.get(), pub.get(), nullptr, d.kind, wrong.data(),
                                        ZkU32(wrong.size()), raw.data(), ZkU32(raw.size()), &ok),
                      0);
            // A signature that does not match is a result and not an error: the status stays 0 and
            // only ok says no.
            EXPECT_EQ(ok, 0) << "line " << s.line;
            ++checked;
        }
    }
    // Guards against a data file that is read short or empty, where the loops would pass without
    // checking anything.
    EXPECT_EQ(checked, 30);
}

TEST(EcdsaRfc6979, SignsWithTheScriptedK) {
    Lib lib;
    QueuedRandom random(lib.ctx());
    int signedCases = 0;
    for (const auto &v : rfcVectors()) {
        Key key = newKey(lib);
        ASSERT_EQ(setPrivate(key.get(), v.size, v.d), 0);
        const size_t L = coordinateLength(v.size);
        // Signing is tried only with the digest paired with the curve. Verification takes the
        // other digests as well, but signing refuses them, as SignStatuses shows for P-192.
        const std::string own = v.size == ZK_ECDSA_P192 ? "sha1" : v.size == ZK_ECDSA_P224 ? "sha224" : "sha256";
        for (const auto &s : v.sigs) {
            if (s.digest != own)
                continue;
            const Bytes message(s.message.begin(), s.message.end());
            const DigestArg d = digestArg(digestOf(digestName(s.digest), message));
            // The draw c = k - 1 in L + 8 bytes gives k = (c mod (n - 1)) + 1.
            Bn k = bnOf(s.k);
            // k is at most n - 1, so c is at most n - 2 and the reduction leaves it alone. With a
            // small n = 7 and k = 5, c = 4, and (4 mod 6) + 1 gives 5 again.
            BN_sub_word(k.get(), 1);
            random.clear();
            // The draw has at least eight zero bytes in front. Signing accepts that, whereas key
            // generation throws away a draw whose first byte is zero.
            random.push(bytesOf(k.get(), L + 8));
            for (ZkU32 form : {ZK_SIGNATURE_FORM_RAW, ZK_SIGNATURE_FORM_DER}) {
                // The raw pass has used up the first draw, so the second pass needs the same bytes
                // queued again.
                if (form == ZK_SIGNATURE_FORM_DER)
                    random.push(bytesOf(k.get(), L + 8));
                Alg signer = newSigner(lib, form);
                // Room for the longest DER form: two header bytes, then twice two header bytes and
                // up to L + 1 bytes of integer, which makes 2 L + 8, or 56 for P-192.
                Bytes out(2 * L + 8);
                ZkU32 length = 0;
                ASSERT_EQ(ZkSign(signer.get(), key.get(), random.get(), d.kind, d.bytes.data(),
                                 ZkU32(d.bytes.size()), out.data(), ZkU32(out.size()), &length),
                          0)
                    << "line " << s.line;
                out.resize(length);
                // An empty queue shows that the signature took exactly one draw of L + 8 bytes.
                EXPECT_EQ(random.left(), 0u);
                if (form == ZK_SIGNATURE_FORM_RAW) {
                    Bytes expected = pad(s.r, L);
                    const Bytes sp = pad(s.s, L);
                    expected.insert(expected.end(), sp.begin(), sp.end());
                    EXPECT_EQ(toHex(out), toHex(expected)) << "line " << s.line;
                } else {
                    const unsigned char *p = out.data();
                    ECDSA_SIG *sig = d2i_ECDSA_SIG(nullptr, &p, long(out.size()));
                    ASSERT_NE(sig, nullptr);
                    // d2i_ECDSA_SIG moves p past what it has read, so this shows that no byte
                    // follows the signature.
                    EXPECT_EQ(p, out.data() + out.size());
                    EXPECT_EQ(bytesOf(ECDSA_SIG_get0_r(sig), L), pad(s.r, L));
                    EXPECT_EQ(bytesOf(ECDSA_SIG_get0_s(sig), L), pad(s.s, L));
                    // Minimal DER: our writer and OpenSSL's agree byte for byte.
                    unsigned char *der = nullptr;
                    const int derLength = i2d_ECDSA_SIG(sig, &der);
                    EXPECT_EQ(Bytes(der, der + derLength), out);
                    OPENSSL_free(der);
                    ECDSA_SIG_free(sig);
                }
            }
            ++signedCases;
        }
        // The scripted object fails when it runs dry: so does the signature.
        random.clear();
        // A fresh signer with valid input, so the empty queue is the only thing that can fail. The
        // status is the one QueuedRandom::generate returns, handed through by ZkSign unchanged.
        Alg signer = newSigner(lib, ZK_SIGNATURE_FORM_RAW);
        const Bytes digest(v.size == ZK_ECDSA_P192 ? 20 : v.size == ZK_ECDSA_P224 ? 28 : 32, 0x5A);
        const ZkU32 kind = v.size == ZK_ECDSA_P192 ? 1 : v.size == ZK_ECDSA_P224 ? 224 : 256;
        Bytes out(2 * L);
        ZkU32 length = 0;
        EXPECT_EQ(ZkSign(signer.get(), key.get(), random.get(), kind, digest.data(), ZkU32(digest.size()),
                         out.data(), ZkU32(out.size()), &length),
                  ZK_ERROR_INSUFFICIENT_SEED);
    }
    // Counts keys and messages, not forms: the raw and the DER signature of a message make one
    // case.
    EXPECT_EQ(signedCases, 6);
}

// ---------------------------------------------------------------------------
// Key statuses.

struct RfcKey {
    int size;
    Bytes d, qx, qy;
};

// Drops the signatures but keeps the order of the file. Tests rely on it: index 0 has to be the
// P-192 key and index 2 the P-256 key.
std::vector<RfcKey> rfcKeys() {
    std::vector<RfcKey> out;
    for (const auto &v : rfcVectors())
        out.push_back({v.size, v.d, v.qx, v.qy});
    return out;
}

TEST(EcdsaKeys, PublicKeyStatuses) {
    Lib lib;
    for (const auto &k : rfcKeys()) {
        const size_t L = coordinateLength(k.size);
        const Bytes p = primeOf(k.size);
        Bytes yPlus1 = k.qy;
        yPlus1.back() ^= 1; // another y: off the curve
        // x + p is the same residue as x, so a loader that reduced the coordinate instead of
        // checking its range would accept this point.
        Bytes xPlusP = addBytes(k.qx, p, L + 1);
        struct Case {
            const char *what;
            int size;
            PointBytes q;
            ZkU32 flag;
            int status;
        };
        // A coordinate may be shorter than L but not longer, even when the extra byte is zero. For
        // the case with the first byte cut off, the expected status depends on the key: if that
        // byte was zero the integer is unchanged and the point is good, otherwise x is a different
        // number.
        const std::vector<Case> cases = {
            {"the point", k.size, {k.qx, k.qy}, 0, 0},
            {"leading zero bytes dropped", k.size, {Bytes(k.qx.begin() + 1, k.qx.end()), k.qy}, 0,
             k.qx[0] == 0 ? 0 : ZK_ERROR_INVALID_ASSOCIATED_INFO},
            {"off the curve", k.size, {k.qx, yPlus1}, 0, ZK_ERROR_INVALID_ASSOCIATED_INFO},
            {"at infinity", k.size, {k.qx, k.qy}, 1, ZK_ERROR_INVALID_ASSOCIATED_INFO},
            {"x = p", k.size, {p, k.qy}, 0, ZK_ERROR_INVALID_ASSOCIATED_INFO},
            {"x + p, one byte longer", k.size, {xPlusP, k.qy}, 0, ZK_ERROR_INVALID_ASSOCIATED_INFO},
            {"x with a zero byte in front", k.size, {pad(k.qx, L + 1), k.qy}, 0, ZK_ERROR_INVALID_ASSOCIATED_INFO},
            {"size 4096", 4096, {k.qx, k.qy}, 0, ZK_ERROR_INVALID_ASSOCIATED_INFO},
            {"empty y", k.size, {k.qx, {}}, 0, ZK_ERROR_INVALID_ASSOCIATED_INFO},
            {"empty x", k.size, {{}, k.qy}, 0, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        };
        // Each case is copied because info() is not const; the copy also owns the bytes that info
        // points at for this round.
        for (auto c : cases) {
            Key key = newKey(lib);
            ZkECDSAPublicKeyInfo info{c.size, c.q.info()};
            // info() has put 0 here, so the flag of the case is written over it before the set.
            info.Q.flag = c.flag;
            EXPECT_EQ(ZkSetKeyParam(key.get(), ZkKeyParamECDSAPublic, &info), c.status) << c.what << " " << k.size;
            void *out = nullptr;
            // Also checks the state after the call: a refused set must leave no public record
            // behind.
            EXPECT_EQ(ZkGetKeyParam(key.get(), ZkKeyParamECDSAPublic, &out),
                      c.status == 0 ? 0 : ZK_ERROR_GET_INFO_UNAVAILABLE)
                << c.what;
        }
    }
    // A second set, a key without a multiple-precision context, a NULL info,
    // another selector; the private get of a public key.
    const RfcKey k = rfcKeys().back();
    Key key = newKey(lib);
    EXPECT_EQ(setPublic(key.get(), k.size, {k.qx, k.qy}), 0);
    // A key takes its value once. Even the identical point is refused the second time.
    EXPECT_EQ(setPublic(key.get(), k.size, {k.qx, k.qy}), ZK_ERROR_INVALID_SET);
    void *out = nullptr;
    EXPECT_EQ(ZkGetKeyParam(key.get(), ZkKeyParamECDSAPrivate, &out), ZK_ERROR_GET_INFO_UNAVAILABLE);
    Key bare = newKey(lib, false);
    EXPECT_EQ(setPublic(bare.get(), k.size, {k.qx, k.qy}), ZK_ERROR_INVALID_KEY_OBJ);
    Key empty = newKey(lib);
    EXPECT_EQ(ZkSetKeyParam(empty.get(), ZkKeyParamECDSAPublic, nullptr), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    // Called directly because ZkSetKeyParam and ZkGetKeyParam offer no way to pass a selector of
    // one's own.
    EXPECT_EQ(ZkKeyParamECDSAPublic(empty.get(), nullptr, 600), ZK_ERROR_INVALID_TYPE);
    // The refused calls above must have left the key empty.
    EXPECT_EQ(ZkGetKeyParam(empty.get(), ZkKeyParamECDSAPublic, &out), ZK_ERROR_GET_INFO_UNAVAILABLE);
}

TEST(EcdsaKeys, PrivateKeyStatuses) {
    Lib lib;
    for (const auto &k : rfcKeys()) {
        const size_t L = coordinateLength(k.size);
        const Bytes n = orderOf(k.size);
        Bytes nMinus1 = n;
        // An odd last byte is at least 1, so the subtraction needs no borrow from the byte before
        // it.
        nMinus1.back() -= 1; // n is odd
        Bytes otherY = k.qy;
        otherY.back() ^= 1;
        struct Case {
            const char *what;
            Bytes d;
            PointBytes q;
            int status;
        };
        // d must lie in 1 to n - 1. Unlike a coordinate it may carry zero bytes in front, since
        // only the integer counts, and it may be shorter than L. The value n + d has the same
        // residue as d but is refused, not reduced. If Q is given too, it has to be the point that
        // belongs to d.
        const std::vector<Case> cases = {
            {"d", k.d, {}, 0},
            {"d with a zero byte in front", pad(k.d, L + 1), {}, 0},
            {"d with eight zero bytes in front", pad(k.d, L + 8), {}, 0},
            {"d and its Q", k.d, {k.qx, k.qy}, 0},
            {"d = 1", {1}, {}, 0},
            {"d = n - 1", nMinus1, {}, 0},
            {"d = 0", {0}, {}, ZK_ERROR_INVALID_ASSOCIATED_INFO},
            {"d = 0 in v bytes", Bytes(L, 0), {}, ZK_ERROR_INVALID_ASSOCIATED_INFO},
            {"d = n", n, {}, ZK_ERROR_INVALID_ASSOCIATED_INFO},
            {"d = n with a zero byte in front", pad(n, L + 1), {}, ZK_ERROR_INVALID_ASSOCIATED_INFO},
            {"d = n + d", addBytes(n, k.d, L + 1), {}, ZK_ERROR_INVALID_ASSOCIATED_INFO},
            {"d empty", {}, {}, ZK_ERROR_INVALID_ASSOCIATED_INFO},
            {"Q of another d", {1}, {k.qx, k.qy}, ZK_ERROR_INVALID_ASSOCIATED_INFO},
            {"Q off the curve", k.d, {k.qx, otherY}, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        };
        for (const auto &c : cases) {
            Key key = newKey(lib);
            EXPECT_EQ(setPrivate(key.get(), k.size, c.d, c.q), c.status) << c.what << " " << k.size;
            // After a refusal there must be no private record, and so nothing more to compare.
            if (c.status != 0) {
                EXPECT_EQ(privateInfo(key.get()), nullptr);
                continue;
            }
            const ZkECDSAPrivateKeyInfo *info = privateInfo(key.get());
            ASSERT_NE(info, nullptr) << c.what;
            // d comes back minimal; the same integer.
            EXPECT_TRUE(BN_cmp(bnOf(itemBytes(info->d)).get(), bnOf(c.d).get()) == 0) << c.what;
            // Leading zeros are gone from the stored d. An accepted d is not zero, so there is a
            // first byte to look at.
            EXPECT_NE(info->d.data[0], 0) << c.what;
            // The file gives Q for k.d only. The cases d = 1 and d = n - 1 have other points, so
            // the known coordinates are compared just where d is the same integer.
            if (c.d == k.d || c.d == pad(k.d, L + 1) || c.d == pad(k.d, L + 8)) {
                EXPECT_EQ(itemBytes(info->Q.x), k.qx) << c.what;
                EXPECT_EQ(itemBytes(info->Q.y), k.qy) << c.what;
            }
        }
        // The curve's size word from the key data.
        Key key = newKey(lib);
        ASSERT_EQ(setPrivate(key.get(), k.size, k.d), 0);
        void *out = nullptr;
        ASSERT_EQ(ZkGetKeyParam(key.get(), ZkKeyParamECDSASecuritySize, &out), 0);
        EXPECT_EQ(*static_cast<std::int32_t *>(out), k.size);
        // The record is already filled, so the same d is refused here as well.
        EXPECT_EQ(setPrivate(key.get(), k.size, k.d), ZK_ERROR_INVALID_SET);
    }
    const RfcKey k = rfcKeys().front();
    Key bare = newKey(lib, false);
    EXPECT_EQ(setPrivate(bare.get(), k.size, k.d), ZK_ERROR_INVALID_KEY_OBJ);
    Key key = newKey(lib);
    // The refused size leaves the key empty, so the next line still tests the null info and not a
    // second set.
    EXPECT_EQ(setPrivate(key.get(), 4096, k.d), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(ZkSetKeyParam(key.get(), ZkKeyParamECDSAPrivate, nullptr), ZK_ERROR_INVALID_ASSOCIATED_INFO);
}

TEST(EcdsaKeys, SecuritySizeStatuses) {
    Lib lib;
    Key empty = newKey(lib);
    void *out = nullptr;
    EXPECT_EQ(ZkGetKeyParam(empty.get(), ZkKeyParamECDSASecuritySize, &out), ZK_ERROR_GET_INFO_UNAVAILABLE);
    std::int32_t size = ZK_ECDSA_P256;
    // The size is read-only: it follows from the key that was set and cannot be given by itself.
    EXPECT_EQ(ZkSetKeyParam(empty.get(), ZkKeyParamECDSASecuritySize, &size), ZK_ERROR_INVALID_SET);
    // With the get selector the second argument is where the answer goes, so null is refused
    // before the state of the key matters.
    EXPECT_EQ(ZkKeyParamECDSASecuritySize(empty.get(), nullptr, ZK_SEL_KEY_PARAM_GET),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(ZkKeyParamECDSASecuritySize(empty.get(), &out, 600), ZK_ERROR_INVALID_TYPE);
    // A symmetric key is no ECDSA key.
    ZkKeyObject *aes = nullptr;
    ASSERT_EQ(ZkCreateKeyObject(lib.ctx(), ZkKeyImplDefault, nullptr, &aes), 0);
    Key aesKey(aes);
    const unsigned char bytes[16] = {};
    ZkAlgorithmObject *cipher = nullptr;
    ZkBlockCipherInfo ecb{nullptr, nullptr, nullptr, nullptr, nullptr};
    ASSERT_EQ(ZkCreateAlgorithmObject(lib.ctx(), ZkAlgorithmImplAES, &ecb, &cipher), 0);
    Alg cipherOwner(cipher);
    ZkKeyParamSymmetricInfo sym{cipher, bytes, 16};
    // From here the key does hold a value, only of another type. The two gets below must say that
    // the information is unavailable and not misread the symmetric record.
    ASSERT_EQ(ZkSetKeyParam(aes, ZkKeyParamSymmetric, &sym), 0);
    EXPECT_EQ(ZkGetKeyParam(aes, ZkKeyParamECDSASecuritySize, &out), ZK_ERROR_GET_INFO_UNAVAILABLE);
    EXPECT_EQ(ZkGetKeyParam(aes, ZkKeyParamECDSAPublic, &out), ZK_ERROR_GET_INFO_UNAVAILABLE);
}

TEST(EcdsaKeys, ClonesCarryTheSameValues) {
    Lib lib;
    const RfcKey k = rfcKeys()[1];
    Key priv = newKey(lib);
    ASSERT_EQ(setPrivate(priv.get(), k.size, k.d), 0);
    ZkObject *clone = nullptr;
    ASSERT_EQ(ZkCloneObject(priv.get(), &clone), 0);
    // The clone comes back as a plain object; the cast restores its type and the owner takes over
    // destroying it.
    Key copy(static_cast<ZkKeyObject *>(clone));
    const ZkECDSAPrivateKeyInfo *info = privateInfo(copy.get());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(itemBytes(info->d), k.d);
    EXPECT_EQ(itemBytes(info->Q.x), k.qx);
    Key pub = newKey(lib);
    ASSERT_EQ(setPublic(pub.get(), k.size, {k.qx, k.qy}), 0);
    // The first clone now belongs to copy, so the variable is cleared before it is used again.
    clone = nullptr;
    ASSERT_EQ(ZkCloneObject(pub.get(), &clone), 0);
    Key pubCopy(static_cast<ZkKeyObject *>(clone));
    // Cloning must not turn a public key into one that answers as private.
    EXPECT_EQ(privateInfo(pubCopy.get()), nullptr);
    ASSERT_NE(publicInfo(pubCopy.get()), nullptr);
    EXPECT_EQ(itemBytes(publicInfo(pubCopy.get())->Q.y), k.qy);
}

// ---------------------------------------------------------------------------
// Key-pair generation and the pair-wise test.

TEST(EcdsaKeyGen, DrawIsReducedAndWipedAndZeroFirstBytesAreDrawnAgain) {
    Lib lib;
    for (int size : kSizes) {
        const size_t L = coordinateLength(size);
        QueuedRandom random(lib.ctx());
        Bytes rejected(L + 8, 0x77);
        // A zero first byte makes key generation throw the whole draw away, so all L + 8 bytes are
        // used up and the next draw starts at the following entry of the queue.
        rejected[0] = 0;
        Bytes draw(L + 8, 0xFF); // above n: reduced
        draw[1] = 0x3C;
        // The queue has to follow the order in which the library draws: the refused candidate, the
        // good one, then the digest and the k of the pair-wise test. For P-256 that makes 40 + 40
        // + 32 + 40 = 152 bytes.
        random.push(rejected);
        random.push(draw);
        random.push(Bytes(32, 0x42));    // the pair-wise test's digest
        random.push(Bytes(L + 8, 0x19)); // and its k
        Key pub = newKey(lib), priv = newKey(lib);
        std::int32_t word = size;
        ASSERT_EQ(ZkGenerateKeyPair(ZkKeyPairGenECDSA, &word, random.get(), pub.get(), priv.get()), 0) << size;
        // One draw more would have failed on the empty queue and one fewer would leave bytes here,
        // so the number of bytes drawn is fixed exactly.
        EXPECT_EQ(random.left(), 0u);
        Bn c = bnOf(draw), n = bnOf(orderOf(size)), d(BN_new());
        // From here on n holds n - 1. The expected d is (draw mod (n - 1)) + 1, which always lies
        // in 1 to n - 1; with n = 7, a draw of 13 gives 1 + 1 = 2.
        BN_sub_word(n.get(), 1);
        BN_CTX *bc = BN_CTX_new();
        BN_mod(d.get(), c.get(), n.get(), bc);
        BN_add_word(d.get(), 1);
        BN_CTX_free(bc);
        const ZkECDSAPrivateKeyInfo *info = privateInfo(priv.get());
        ASSERT_NE(info, nullptr);
        // The library returns d without leading zeros, so the expected bytes are written at the
        // number's own length and not at L.
        EXPECT_EQ(toHex(itemBytes(info->d)), toHex(bytesOf(d.get(), BN_num_bytes(d.get()))));
        const ZkECDSAPublicKeyInfo *pinfo = publicInfo(pub.get());
        ASSERT_NE(pinfo, nullptr);
        EXPECT_EQ(itemBytes(pinfo->Q.x), itemBytes(info->Q.x));
        EXPECT_EQ(itemBytes(pinfo->Q.y), itemBytes(info->Q.y));
        // The two halves are kept apart: the public key object must not give out d.
        EXPECT_EQ(privateInfo(pub.get()), nullptr);
        void *out = nullptr;
        ASSERT_EQ(ZkGetKeyParam(pub.get(), ZkKeyParamECDSASecuritySize, &out), 0);
        EXPECT_EQ(*static_cast<std::int32_t *>(out), size);
    }
}

TEST(EcdsaKeyGen, GeneratedKeysLieInRangeAndSignWithOpenSSLsArithmetic) {
    Lib lib;
    ZkRandomObject *random = nullptr;
    // These keys are truly random, so there are no known values to compare. The test checks what
    // must hold for any key: d in range, and Q equal to d times the generator.
    ASSERT_EQ(ZkCreateRandomObject(lib.ctx(), ZkRandomImplAutoSeed, nullptr, &random), 0);
    for (int size : kSizes) {
        for (int i = 0; i < 3; ++i) {
            Key pub = newKey(lib), priv = newKey(lib);
            std::int32_t word = size;
            ASSERT_EQ(ZkGenerateKeyPair(ZkKeyPairGenECDSA, &word, random, pub.get(), priv.get()), 0);
            const ZkECDSAPrivateKeyInfo *info = privateInfo(priv.get());
            Bn d = bnOf(itemBytes(info->d)), n = bnOf(orderOf(size));
            EXPECT_FALSE(BN_is_zero(d.get()));
            EXPECT_LT(BN_cmp(d.get(), n.get()), 0);
            // OpenSSL computes the same Q from d.
            EC_GROUP *g = EC_GROUP_new_by_curve_name(nidOf(size));
            EC_POINT *q = EC_POINT_new(g);
            // With the last point and factor null this computes d times the generator alone.
            EC_POINT_mul(g, q, d.get(), nullptr, nullptr, nullptr);
            Bn x(BN_new()), y(BN_new());
            EC_POINT_get_affine_coordinates(g, q, x.get(), y.get(), nullptr);
            EXPECT_EQ(itemBytes(info->Q.x), bytesOf(x.get(), coordinateLength(size)));
            EXPECT_EQ(itemBytes(info->Q.y), bytesOf(y.get(), coordinateLength(size)));
            EC_POINT_free(q);
            EC_GROUP_free(g);
        }
    }
    ZkDestroyRandomObject(&random);
}

TEST(EcdsaKeyGen, GeneratorStatuses) {
    Lib lib;
    std::int32_t word = ZK_ECDSA_P224;
    std::int32_t bad = 4096;
    Key key = newKey(lib);
    // The calls with a selector go to the generator function itself. These first refusals leave
    // the key empty, otherwise the successful call further down would answer ZK_ERROR_INVALID_SET.
    EXPECT_EQ(ZkKeyPairGenECDSA(key.get(), &word, 584, nullptr, nullptr), ZK_ERROR_INVALID_TYPE);
    EXPECT_EQ(ZkKeyPairGenECDSA(key.get(), nullptr, 576, nullptr, nullptr), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(ZkKeyPairGenECDSA(key.get(), &bad, 576, nullptr, nullptr), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    Key bare = newKey(lib, false);
    EXPECT_EQ(ZkKeyPairGenECDSA(bare.get(), &word, 576, nullptr, nullptr), ZK_ERROR_INVALID_KEY_OBJ);
    // Selector 576 prepares the key for a curve without drawing any bytes. That already counts as
    // set, so the next call is refused.
    ASSERT_EQ(ZkKeyPairGenECDSA(key.get(), &word, 576, nullptr, nullptr), 0);
    EXPECT_EQ(ZkKeyPairGenECDSA(key.get(), &word, 576, nullptr, nullptr), ZK_ERROR_INVALID_SET);
    // A loaded key cannot be prepared.
    const RfcKey k = rfcKeys()[0];
    Key loaded = newKey(lib);
    ASSERT_EQ(setPrivate(loaded.get(), k.size, k.d), 0);
    EXPECT_EQ(ZkKeyPairGenECDSA(loaded.get(), &word, 576, nullptr, nullptr), ZK_ERROR_INVALID_SET);
    // A random object that runs dry fails the generation; both keys are
    // empty again.
    QueuedRandom dry(lib.ctx());
    // The same size word as above is valid, which leaves the empty queue as the only reason for
    // the failure.
    Key pub = newKey(lib), priv = newKey(lib);
    EXPECT_EQ(ZkGenerateKeyPair(ZkKeyPairGenECDSA, &word, dry.get(), pub.get(), priv.get()),
              ZK_ERROR_INSUFFICIENT_SEED);
    void *out = nullptr;
    // Preparing had given the keys a size. That it is unavailable now shows that the failed
    // generation has cleared them.
    EXPECT_EQ(ZkGetKeyParam(priv.get(), ZkKeyParamECDSASecuritySize, &out), ZK_ERROR_GET_INFO_UNAVAILABLE);
    EXPECT_EQ(ZkGetKeyParam(pub.get(), ZkKeyParamECDSASecuritySize, &out), ZK_ERROR_GET_INFO_UNAVAILABLE);
}

TEST(EcdsaKeyGen, PairWiseTestRefusesMismatchedPairs) {
    Lib lib;
    ZkRandomObject *random = nullptr;
    ASSERT_EQ(ZkCreateRandomObject(lib.ctx(), ZkRandomImplAutoSeed, nullptr, &random), 0);
    const auto keys = rfcKeys();
    for (const auto &k : keys) {
        Key priv = newKey(lib), pub = newKey(lib), other = newKey(lib);
        ASSERT_EQ(setPrivate(priv.get(), k.size, k.d), 0);
        ASSERT_EQ(setPublic(pub.get(), k.size, {k.qx, k.qy}), 0);
        // d = 2 is a valid key on the same curve, so only the pairing with k can be wrong.
        ASSERT_EQ(setPrivate(other.get(), k.size, {2}), 0);
        EXPECT_EQ(CorxTestEcdsaKeyPair(lib.ctx(), nullptr, pub.get(), priv.get(), random), 0);
        // A private key is also its own public key.
        EXPECT_EQ(CorxTestEcdsaKeyPair(lib.ctx(), nullptr, priv.get(), priv.get(), random), 0);
        // Both mismatches are tried, a foreign public half and then a foreign private half, to
        // show that the test really uses both arguments.
        EXPECT_EQ(CorxTestEcdsaKeyPair(lib.ctx(), nullptr, other.get(), priv.get(), random),
                  ZK_ERROR_UNMATCHED_KEY_PAIR);
        EXPECT_EQ(CorxTestEcdsaKeyPair(lib.ctx(), nullptr, pub.get(), other.get(), random),
                  ZK_ERROR_UNMATCHED_KEY_PAIR);
        // Without a random object and without a default: a temporary one.
        EXPECT_EQ(CorxTestEcdsaKeyPair(lib.ctx(), nullptr, pub.get(), priv.get(), nullptr), 0);
        // A public key that is not a key of the same curve.
        for (const auto &o : keys) {
            if (o.size == k.size)
                continue;
            Key far = newKey(lib);
            ASSERT_EQ(setPublic(far.get(), o.size, {o.qx, o.qy}), 0);
            // A public key from another curve is reported through the digest status and not as an
            // unmatched pair; callers that look only for the latter would miss it.
            EXPECT_EQ(CorxTestEcdsaKeyPair(lib.ctx(), nullptr, far.get(), priv.get(), random),
                      ZK_ERROR_INVALID_DIGEST_ALG);
        }
        // Only the private half as private key.
        EXPECT_EQ(CorxTestEcdsaKeyPair(lib.ctx(), nullptr, priv.get(), pub.get(), random), ZK_ERROR_INVALID_KEY_OBJ);
    }
    ZkDestroyRandomObject(&random);
}

// ---------------------------------------------------------------------------
// Signature statuses and malformed signatures.

struct SignSetup {
    // The order of the members matters. They are initialised from top to bottom, so lib and k
    // exist before the keys are made from them, and they are destroyed in reverse, so the keys go
    // before the library context.
    Lib lib;
    RfcKey k;
    Key priv, pub;
    explicit SignSetup(int index) : k(rfcKeys()[index]), priv(newKey(lib)), pub(newKey(lib)) {
        // Throws because the ASSERT macros return from the enclosing function and cannot be used
        // in a constructor.
        if (setPrivate(priv.get(), k.size, k.d) != 0 || setPublic(pub.get(), k.size, {k.qx, k.qy}) != 0)
            throw std::runtime_error("keys");
    }
};

TEST(EcdsaSignature, ImplementationStatuses) {
    Lib lib;
    ZkAlgorithmObject *object = nullptr;
    ZkU32 form = 3;
    EXPECT_EQ(ZkCreateAlgorithmObject(lib.ctx(), ZkAlgorithmImplECDSASignVerify, &form, &object),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    // A refused creation must not leave an object behind that nobody would destroy.
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(ZkCreateAlgorithmObject(lib.ctx(), ZkAlgorithmImplECDSASignVerify, nullptr, &object),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    Alg signer = newSigner(lib, ZK_SIGNATURE_FORM_DER);
    // The implementation function takes the address of an object pointer, so it gets a local copy.
    // The object itself still belongs to signer.
    ZkAlgorithmObject *raw = signer.get();
    form = ZK_SIGNATURE_FORM_RAW;
    // The form is fixed when the object is created and cannot be changed later.
    EXPECT_EQ(ZkAlgorithmImplECDSASignVerify(&raw, &form, ZK_SEL_ALGORITHM_PARAM_SET), ZK_ERROR_INVALID_SET);
    EXPECT_EQ(ZkAlgorithmImplECDSASignVerify(&raw, &form, 561), ZK_ERROR_INVALID_TYPE);
    // The scheme's digest object is SHA-1, the same one every time.
    void *digest = nullptr;
    ASSERT_EQ(ZkGetAlgorithmParam(signer.get(), ZkAlgorithmParamSigDigestAlgObj, &digest), 0);
    void *again = nullptr;
    ASSERT_EQ(ZkGetAlgorithmParam(signer.get(), ZkAlgorithmParamSigDigestAlgObj, &again), 0);
    // The same address, not just an equal object, is expected from both calls.
    EXPECT_EQ(digest, again);
}

TEST(EcdsaSignature, SignStatuses) {
    SignSetup s(0); // P-192
    // The queue stays empty on purpose. A call that drew bytes before checking its arguments would
    // answer ZK_ERROR_INSUFFICIENT_SEED in place of the expected status.
    QueuedRandom random(s.lib.ctx());
    Alg signer = newSigner(s.lib, ZK_SIGNATURE_FORM_RAW);
    const Bytes d20(20, 1), d28(28, 1), d32(32, 1);
    Bytes out(64);
    ZkU32 length = 0;
    struct Case {
        const char *what;
        ZkU32 kind;
        const Bytes *digest;
        int status;
    };
    // Three different refusals: a known digest that does not go with the curve, a kind the library
    // does not know, and a known kind whose digest has the wrong length.
    const std::vector<Case> cases = {
        {"SHA-256 with P-192", 256, &d32, ZK_ERROR_INVALID_DIGEST_ALG},
        {"SHA-224 with P-192", 224, &d28, ZK_ERROR_INVALID_DIGEST_ALG},
        {"kind 384", 384, &d32, ZK_ERROR_INVALID_INPUT},
        {"SHA-1 with 28 bytes", 1, &d28, ZK_ERROR_INVALID_INPUT_LENGTH},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ZkSign(signer.get(), s.priv.get(), random.get(), c.kind, c.digest->data(),
                         ZkU32(c.digest->size()), out.data(), ZkU32(out.size()), &length),
                  c.status)
            << c.what;
    // A public key does not sign; the buffer rule: 22 with the length.
    EXPECT_EQ(ZkSign(signer.get(), s.pub.get(), random.get(), 1, d20.data(), 20, out.data(), 64, &length),
              ZK_ERROR_INVALID_KEY_OBJ);
    // P-192 needs 2 * 24 = 48 bytes in the raw form, so 47 is the largest buffer that is still too
    // small.
    EXPECT_EQ(ZkSign(signer.get(), s.priv.get(), random.get(), 1, d20.data(), 20, out.data(), 47, &length),
              ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 48u);
    Alg der = newSigner(s.lib, ZK_SIGNATURE_FORM_DER);
    // A null buffer of size 0 serves to ask for the size. For DER the answer is the longest case,
    // 2 + 2 * (2 + 25) = 56 bytes, and the actual signature may be shorter.
    EXPECT_EQ(ZkSign(der.get(), s.priv.get(), random.get(), 1, d20.data(), 20, nullptr, 0, &length),
              ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 56u);
    // Without a random object and without a default one.
    EXPECT_EQ(ZkSign(signer.get(), s.priv.get(), nullptr, 1, d20.data(), 20, out.data(), 64, &length),
              ZK_ERROR_NO_RANDOM_OBJECT);
}

TEST(EcdsaSignature, MalformedAndOutOfRangeSignaturesDoNotVerify) {
    for (int index : {0, 2}) { // P-192 and P-256
        SignSetup s(index);
        const auto vectors = rfcVectors();
        const auto &v = vectors[index];
        const auto &sig = v.sigs[2]; // SHA-256 over "sample"
        const size_t L = coordinateLength(v.size);
        const Bytes digest = digestArg(digestOf("SHA256", Bytes{'s', 'a', 'm', 'p', 'l', 'e'})).bytes;
        const Bytes n = orderOf(v.size);
        // Builds the encoding by hand because the cases need faults that OpenSSL's writer would
        // not produce: the bytes are taken exactly as given, with no sign byte added and no zeros
        // dropped. Lengths are written as single bytes, so the contents must stay below 128; the
        // longest here, on P-256, has 2 + 34 + 2 + 33 = 71.
        auto derOf = [](const Bytes &r, const Bytes &sv) {
            Bytes out{0x30, 0, 0x02, static_cast<unsigned char>(r.size())};
            out.insert(out.end(), r.begin(), r.end());
            out.push_back(0x02);
            out.push_back(static_cast<unsigned char>(sv.size()));
            out.insert(out.end(), sv.begin(), sv.end());
            // The outer length is known only now; it leaves out the tag and the length byte
            // themselves.
            out[1] = static_cast<unsigned char>(out.size() - 2);
            return out;
        };
        // DER integers are signed, so a value with its top bit set needs a zero byte in front to
        // stay positive. x must not be empty.
        auto withSign = [](Bytes x) {
            if (x[0] & 0x80)
                x.insert(x.begin(), 0);
            return x;
        };
        const Bytes good = derOf(withSign(sig.r), withSign(sig.s));
        Bytes trailing = good;
        trailing.push_back(0);
        // The outer length is raised as well, so the SEQUENCE itself is consistent and the extra
        // byte is left over inside it, after s.
        trailing[1] += 1;
        Bytes longForm = good;
        // Turns the length into 81 followed by the length byte, which BER allows but DER does not
        // for a length below 128.
        longForm.insert(longForm.begin() + 1, 0x81);
        Bytes shortLs = good;
        shortLs.pop_back();
        // The outer length shrinks with the data, so the only error left is that the length byte
        // of s reaches one byte past the end.
        shortLs[1] -= 1;
        // An integer may have L + 1 bytes, one more than the coordinate for the sign; this one has
        // L + 2, though its value is still r.
        Bytes tooLongR = derOf(pad(sig.r, L + 2), withSign(sig.s));
        struct Case {
            const char *what;
            Bytes der;
            int status;
            int verified;
        };
        // The cases fall into two groups. If the encoding can be read but r or s is wrong or out
        // of range, the status is 0 and the signature does not verify; r + n and s + n matter here
        // because they equal the good values modulo n. If the encoding is broken, the status is
        // ZK_ERROR_INVALID_INPUT. Extra zeros and a missing sign byte are tolerated.
        const std::vector<Case> cases = {
            {"the signature", good, 0, 1},
            {"zero-padded integers", derOf(pad(sig.r, L + 1), pad(sig.s, L + 1)), 0, 1},
            {"no sign byte", derOf(sig.r, sig.s), 0, 1},
            {"(r, s + n)", derOf(withSign(sig.r), addBytes(sig.s, n, L + 1)), 0, 0},
            {"(r + n, s)", derOf(withSign(addBytes(sig.r, n, L + 1)), withSign(sig.s)), 0, 0},
            {"r = 0", derOf({0}, withSign(sig.s)), 0, 0},
            {"s = 0", derOf(withSign(sig.r), {0}), 0, 0},
            {"r empty", derOf({}, withSign(sig.s)), 0, 0},
            {"s = n", derOf(withSign(sig.r), withSign(n)), 0, 0},
            {"r of v + 2 bytes", tooLongR, ZK_ERROR_INVALID_INPUT, 0},
            {"trailing byte", trailing, ZK_ERROR_INVALID_INPUT, 0},
            {"long-form length", longForm, ZK_ERROR_INVALID_INPUT, 0},
            {"s one byte short", shortLs, ZK_ERROR_INVALID_INPUT, 0},
            {"not a SEQUENCE", Bytes{0x31, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01}, ZK_ERROR_INVALID_INPUT, 0},
            {"one integer", Bytes{0x30, 0x03, 0x02, 0x01, 0x01}, ZK_ERROR_INVALID_INPUT, 0},
            {"empty", Bytes{}, ZK_ERROR_INVALID_INPUT, 0},
        };
        Alg verifier = newSigner(s.lib, ZK_SIGNATURE_FORM_DER);
        for (const auto &c : cases) {
            int ok = -1;
            EXPECT_EQ(ZkVerifySignature(verifier.get(), s.pub.get(), nullptr, ZK_DIGEST_ID_SHA256, digest.data(),
                                        32, c.der.empty() ? nullptr : c.der.data(), ZkU32(c.der.size()), &ok),
                      c.status)
                << c.what << " " << v.size;
            // Since ok starts at -1, this also shows that the result is set to 0 when the call
            // fails with an error.
            EXPECT_EQ(ok, c.verified) << c.what << " " << v.size;
        }
        // A DER r of 26 bytes on P-192 (limit 25).
        if (v.size == ZK_ECDSA_P192) {
            int ok = -1;
            const Bytes r26 = derOf(pad(sig.r, 26), withSign(sig.s));
            EXPECT_EQ(ZkVerifySignature(verifier.get(), s.pub.get(), nullptr, ZK_DIGEST_ID_SHA256, digest.data(), 32,
                                        r26.data(), ZkU32(r26.size()), &ok),
                      ZK_ERROR_INVALID_INPUT);
        }
        // Raw form: exactly 2 v bytes.
        Alg raw = newSigner(s.lib, ZK_SIGNATURE_FORM_RAW);
        Bytes r2 = pad(sig.r, L);
        const Bytes s2 = pad(sig.s, L);
        r2.insert(r2.end(), s2.begin(), s2.end());
        int ok = -1;
        // The full raw signature is good, so only the missing last byte can be the cause.
        EXPECT_EQ(ZkVerifySignature(raw.get(), s.pub.get(), nullptr, 256, digest.data(), 32, r2.data(),
                                    ZkU32(r2.size() - 1), &ok),
                  ZK_ERROR_INVALID_INPUT_LENGTH);
        EXPECT_EQ(ZkVerifySignature(raw.get(), s.pub.get(), nullptr, 384, digest.data(), 32, r2.data(),
                                    ZkU32(r2.size()), &ok),
                  ZK_ERROR_INVALID_INPUT);
        // Kind 224 is known, but it goes with 28 bytes and not 32; kind 384 above is refused as
        // unknown.
        EXPECT_EQ(ZkVerifySignature(raw.get(), s.pub.get(), nullptr, 224, digest.data(), 32, r2.data(),
                                    ZkU32(r2.size()), &ok),
                  ZK_ERROR_INVALID_INPUT_LENGTH);
        // A private key verifies as its public key.
        ok = -1;
        EXPECT_EQ(ZkVerifySignature(raw.get(), s.priv.get(), nullptr, 256, digest.data(), 32, r2.data(),
                                    ZkU32(r2.size()), &ok),
                  0);
        EXPECT_EQ(ok, 1);
    }
}

TEST(EcdsaSignature, SumAtInfinityDoesNotVerify) {
    // With Q = G (d = 1), u1 G + u2 Q = (z + r) w G: z = n - r gives the point
    // at infinity.
    Lib lib;
    const Bytes n = orderOf(ZK_ECDSA_P256);
    Key pub = newKey(lib);
    // Setting d = 1 lets the library compute Q = G, so the coordinates of G need not be written
    // here. The private key then serves as the public one.
    ASSERT_EQ(setPrivate(pub.get(), ZK_ECDSA_P256, {1}), 0);
    const Bytes r = {0x05};
    Bn z = bnOf(n);
    // z becomes n - 5, so z + r = n - 5 + 5 = n, which is 0 modulo n.
    BN_sub_word(z.get(), 5);
    const Bytes digest = bytesOf(z.get(), 32);
    // w, the inverse of s, only scales a sum that is already zero, so every s must lead to the
    // point at infinity. In all three values the top bit is clear, so none needs a sign byte.
    for (const Bytes &s : {Bytes{0x01}, Bytes{0x07}, Bytes{0x7F, 0x31}}) {
        Bytes der = {0x30, 0, 0x02, 0x01, 0x05, 0x02, static_cast<unsigned char>(s.size())};
        der.insert(der.end(), s.begin(), s.end());
        der[1] = static_cast<unsigned char>(der.size() - 2);
        Alg verifier = newSigner(lib, ZK_SIGNATURE_FORM_DER);
        int ok = -1;
        EXPECT_EQ(ZkVerifySignature(verifier.get(), pub.get(), nullptr, 256, digest.data(), 32, der.data(),
                                    ZkU32(der.size()), &ok),
                  0);
        // The point at infinity has no x to compare with r. It must count as a plain mismatch,
        // with status 0, and not as an error.
        EXPECT_EQ(ok, 0);
    }
    (void)r;
}

// Progress: signing reports 258 with stages 1, 2, 3; verification 259; key
// generation 257 with 1, 2 (and the pair-wise test's own), then 0.  A
// non-zero answer stops the operation with that answer.
struct ProgressLog {
    // One entry per call, in order: operation, detail and stage.
    std::vector<std::array<int, 3>> calls;
    int stopAt = -1; // index of the call to answer 77
};
int progressFunction(ZkLibCtx *, void *appData, ZkSurrenderProgress *p) {
    auto *log = static_cast<ProgressLog *>(appData);
    log->calls.push_back({p->operation, p->detail, p->stage});
    // The call has already been logged, so its index is size - 1. With stopAt = 0 the first call
    // answers 77, and with -1 none does. The value 77 is chosen so that it can be recognised when
    // the library function returns it.
    return int(log->calls.size()) - 1 == log->stopAt ? 77 : 0;
}

TEST(EcdsaSignature, ProgressCallsAndStops) {
    SignSetup s(2);
    ZkRandomObject *random = nullptr;
    ASSERT_EQ(ZkCreateRandomObject(s.lib.ctx(), ZkRandomImplAutoSeed, nullptr, &random), 0);
    const Bytes digest(32, 9);
    // The first round runs through; the next three stop at each of the three signing stages in
    // turn.
    for (int stop = -1; stop < 3; ++stop) {
        ProgressLog log;
        log.stopAt = stop;
        Alg signer = newSigner(s.lib, ZK_SIGNATURE_FORM_DER);
        ZkSurrenderCallback cb{progressFunction, &log, nullptr, nullptr};
        // The callback holds the address of log, so log is declared before the signer in each
        // round and outlives it.
        ASSERT_EQ(ZkSetAlgorithmParam(signer.get(), ZkAlgorithmParamSurrenderCallback, &cb), 0);
        Bytes out(72);
        ZkU32 length = 0;
        EXPECT_EQ(ZkSign(signer.get(), s.priv.get(), random, 256, digest.data(), 32, out.data(), 72, &length),
                  stop < 0 ? 0 : 77);
        const std::vector<std::array<int, 3>> all = {{258, 3, 1}, {258, 3, 2}, {258, 3, 3}};
        // The stopping call is logged too, so a stop at index 1 leaves two entries. Any further
        // entry would mean that the work went on after the stop.
        const std::vector<std::array<int, 3>> expected(all.begin(), all.begin() + (stop < 0 ? 3 : stop + 1));
        EXPECT_EQ(log.calls, expected);
        // Only the round that was not stopped has a signature to verify; its length is cut down
        // from the 72 bytes of the longest DER form.
        if (stop < 0) {
            out.resize(length);
            ProgressLog vlog;
            Alg verifier = newSigner(s.lib, ZK_SIGNATURE_FORM_DER);
            ZkSurrenderCallback vcb{progressFunction, &vlog, nullptr, nullptr};
            ASSERT_EQ(ZkSetAlgorithmParam(verifier.get(), ZkAlgorithmParamSurrenderCallback, &vcb), 0);
            int ok = 0;
            EXPECT_EQ(ZkVerifySignature(verifier.get(), s.pub.get(), nullptr, 256, digest.data(), 32, out.data(),
                                        length, &ok),
                      0);
            EXPECT_EQ(ok, 1);
            EXPECT_EQ(vlog.calls, (std::vector<std::array<int, 3>>{{259, 3, 1}, {259, 3, 2}, {259, 3, 3}}));
        }
    }
    // Key generation.
    for (int stop : {-1, 0, 1}) {
        ProgressLog log;
        log.stopAt = stop;
        Key pub = newKey(s.lib), priv = newKey(s.lib);
        ZkSurrenderCallback cb{progressFunction, &log, nullptr, nullptr};
        // Key generation has no algorithm object to carry the callback, so it is set on the
        // private key.
        ASSERT_EQ(ZkSetKeyParam(priv.get(), ZkKeyParamSurrenderCallback, &cb), 0);
        std::int32_t word = ZK_ECDSA_P256;
        EXPECT_EQ(ZkGenerateKeyPair(ZkKeyPairGenECDSA, &word, random, pub.get(), priv.get()), stop < 0 ? 0 : 77);
        ASSERT_FALSE(log.calls.empty());
        // The first stage is reported in every round, even in the one that stops there.
        EXPECT_EQ(log.calls.front(), (std::array<int, 3>{257, 0, 1}));
        if (stop < 0) {
            EXPECT_EQ(log.calls[1], (std::array<int, 3>{257, 0, 2}));
            EXPECT_EQ(log.calls.back(), (std::array<int, 3>{257, 0, 0}));
            // 2 stages of generation, 3 of the test signature, 3 of its verification and the final
            // 0 make 9.
            EXPECT_EQ(log.calls.size(), 9u); // with the pair-wise sign and verify
        }
    }
    ZkDestroyRandomObject(&random);
}

} // namespace
} // namespace ecdsa_test
