// BB1 identity-based encryption over the Tate pairing through the toolkit
// objects: parameters, keys, the cipher and the BB1 kind of the IBE cache,
// against the vector files of the independent Tate-pairing model
// (tests/tools/tate_model.py), round trips, the point forms and the
// statuses of bad input.
#include <atomic>
#include <thread>

#include "qbr-core/crypto/algorithms/ibe/ibe_bb.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/qytk/xid/xid_paramgen.h"
#include "quiblumo/zk_cache.h"
#include "quiblumo/zk_ibe.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_object.h"
#include "support/counting_memory.h"
#include "support/fixture_sample.h"
#include "unit/ibe_cipher_support.h"
#include "unit/ibe_objects_support.h"
#include "unit/qytk_scheme_support.h"

using namespace qyt;
using qbr::test::readDataFile;

namespace {

IBECIPHER_OBJECT_NAMES;

// A BB1 set in byte forms: p, q, the four points compressed and, when
// known, with both coordinates; v; and how to reach the identity keys.
struct Set {
    // Big-endian bytes as the toolkit takes them in. The ZkItems built from a Set point into these
    // vectors, so the Set has to outlive the call that reads them.
    Bytes p, q, v;
    // A prefix byte followed by x, so one byte longer than p: 65 bytes when p has 64.
    Bytes Pc[4];       // compressed
    Bytes Px[4], Py[4]; // plain (empty when unknown)
};

// Fields 8 and 10 to 13 of the parameter line hold v and the four compressed points. Px and Py
// stay empty, so a set from here must not go to infoOf with plain set. An unknown curve name makes
// at() throw.
Set modelSet(const std::string &curve) {
    static const auto curves = curveLines();
    static const auto params = bb1ParamLines();
    const auto &f = params.at(curve);
    Set s;
    s.p = hexBytes(curves.at(curve).p);
    s.q = hexBytes(curves.at(curve).q);
    s.v = hexBytes(f[8]);
    for (int i = 0; i < 4; ++i)
        s.Pc[i] = hexBytes(f[10 + i]);
    return s;
}

// The compressed form travels in x with y left empty. It starts with a 0x02 or 0x03 prefix, which
// tells it apart from a bare x coordinate by being one byte longer than p.
ZkECPointInfo compressedPoint(const Bytes &c) { return ZkECPointInfo{0, item(c), ZkItem{nullptr, 0}}; }

// The result borrows its bytes from s, so s must stay alive and unchanged while the info is in
// use. Without withV the v item keeps the null pointer and zero length it gets from info{}.
ZkBBType1IBEParamsInfo infoOf(const Set &s, bool withV, bool plain = false) {
    ZkBBType1IBEParamsInfo info{};
    info.p = item(s.p);
    info.q = item(s.q);
    ZkECPointInfo *pts[4] = {&info.P, &info.P1, &info.P2, &info.P3};
    for (int i = 0; i < 4; ++i)
        *pts[i] = plain ? ZkECPointInfo{0, item(s.Px[i]), item(s.Py[i])} : compressedPoint(s.Pc[i]);
    if (withV)
        info.v = item(s.v);
    return info;
}

// A refused set is reported through EXPECT and the still empty object is returned, so a later
// failure in the same test may only be a consequence of this one.
Params loaded(const Env &env, const Set &s, ZkParameterParam fn = ZkParameterParamBBParamsNoCheck,
              bool withV = true) {
    Params params = newParams(env);
    ZkBBType1IBEParamsInfo info = infoOf(s, withV);
    EXPECT_EQ(ZkSetParameterParam(params.get(), fn, &info), 0) << env.trail();
    return params;
}

// The view is read while the object is alive and callers do not free it. If the getter fails
// without writing, the result is null because out starts as null.
const ZkBBType1IBEParamsInfo *read(ZkParameterObject *object) {
    void *out = nullptr;
    EXPECT_EQ(ZkGetParameterParam(object, ZkParameterParamBBType1IBEParamsFull, &out), 0);
    return static_cast<const ZkBBType1IBEParamsInfo *>(out);
}

// The info with its pointer to the identity exists only during this call, and the returned key is
// used afterwards. The params object is passed by pointer, so it must be loaded first.
Key publicKey(const Env &env, ZkParameterObject *params, const Bytes &identity) {
    Key key = newKey(env);
    ZkIBEPublicKeyInfo info{params, item(identity)};
    EXPECT_EQ(ZkSetKeyParam(key.get(), ZkKeyParamBBType1IBEPublic, &info), 0) << env.trail();
    return key;
}

// The compressed private points D0, D1 of an identity, extracted by a
// server context that holds the master secret.
struct Server {
    // Held through a pointer so that a Server can be returned and moved while the context stays at
    // one address.
    std::unique_ptr<Bb1Ctx> c;
    // Extraction writes a raw key of two L-byte halves, which is then turned into two compressed
    // points of L + 1 bytes. With L = 64 that is 128 raw bytes and two points of 65. The first
    // failing call short-circuits the second, and either failure throws, since no test can go on
    // without the key.
    std::pair<Bytes, Bytes> extract(const Bytes &identity) const {
        const std::uint32_t L = c->ctx()->pBytes;
        FreshRandom random(c->lib());
        Bytes raw(2 * L), d0(L + 1), d1(L + 1);
        std::uint32_t length = 0;
        if (bb1RawExtract(raw.data(), 2 * L, &length, identity.data(), u32(identity.size()), random.get(), nullptr,
                          25, nullptr, c->ctx()) != 0 ||
            bb1PrivateKeyExportToPoints(d0.data(), d1.data(), &length, L + 1, raw.data(), 2 * L, c->ctx()) != 0)
            throw std::runtime_error("extract");
        return {d0, d1};
    }
};

// Loads the same named curve as modelSet, so keys extracted here fit the parameters that a test
// loads from that Set.
Server modelServer(const std::string &curve) {
    Server s{std::make_unique<Bb1Ctx>()};
    if (loadBb1(s.c->ctx(), curve, true) != 0)
        throw std::runtime_error("loadBb1");
    return s;
}

// A fresh set of pBits (q of 160 bits) with its master secret; the set's
// points in both forms.
Server freshServer(int pBits, Set *set) {
    // Picked on one context, then loaded through the flat record with its
    // master secret into the server's.
    Bb1Ctx picked;
    // Bound to the library context of the picking side; the receiving server brings its own
    // context further down.
    FreshRandom random(picked.lib());
    // The curve has to be picked first, as the points and the master secret are then chosen on it.
    // The short-circuit keeps the second step from running on a context without a curve.
    if (xidBB1corePickEC(picked.ctx()->common, pBits, 160, nullptr, 0, nullptr, random.get()) != 0 ||
        xidBB1corePickParams(picked.ctx()->common, picked.ctx()->master, random.get(), nullptr, 0, nullptr) != 0)
        throw std::runtime_error("paramgen");
    bb1Pars raw = nullptr;
    if (bb1ParsNew(picked.ctx(), &raw) != 0)
        throw std::runtime_error("bb1ParsNew");
    // The raw pointer is handed to its owner before anything else can throw, so the record is
    // released on the error paths below too.
    Bb1ParsPtr pars(raw);
    unsigned char *vb = nullptr;
    std::uint32_t vLength = 0;
    if (bb1ContextExportToQyPars(pars.get(), &vb, &vLength, picked.ctx(), picked.lib()) != 0)
        throw std::runtime_error("export pars");
    // The export also hands over a separately allocated v. It is not used, as v is read later from
    // the server's own context, but it must go back to the allocator it came from.
    picked.lib()->memory->Free(vb, picked.lib()->memory);
    Server s{std::make_unique<Bb1Ctx>()};
    // The public record alone goes in here; the master secret is not part of it and follows in a
    // second step.
    if (bb1ContextImportFromQyPars(s.c->ctx(), pars.get(), 1, nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr,
                                   0, nullptr) != 0)
        throw std::runtime_error("import pars");
    // The secret is loaded as alpha, beta, gamma, one after the other, in fields of lq bytes each.
    // If lq is 21, they start at 0, 21 and 42 of a 63-byte buffer.
    const std::uint32_t lq = s.c->ctx()->qBytesPlusOne;
    Bytes secret(3 * lq);
    const bb1MasterSecret *m = picked.ctx()->master;
    // The numbers are encoded at the fixed width lq, so a small value keeps its field and does not
    // shift the ones after it.
    if (qxm_zRawEncode(secret.data(), lq, m->alpha) != 0 || qxm_zRawEncode(secret.data() + lq, lq, m->beta) != 0 ||
        qxm_zRawEncode(secret.data() + 2 * lq, lq, m->gamma) != 0 ||
        bb1RawLoadSecret(s.c->ctx(), secret.data(), u32(secret.size()), 1, nullptr, 0, nullptr) != 0)
        throw std::runtime_error("secret");
    ZkBBType1IBEParamsInfo *info = nullptr;
    // The points are exported from the server's context and not from the picking one, so the Set
    // describes exactly what the server computes with.
    if (CorxBuildIBEParamsFromBbCtx(s.c->lib(), s.c->ctx(), &info) != 0)
        throw std::runtime_error("export");
    // Makes a copy, because the exported info is released before the function returns.
    auto bytes = [](const ZkItem &i) { return Bytes(i.data, i.data + i.len); };
    set->p = bytes(info->p);
    set->q = bytes(info->q);
    set->v = bytes(info->v);
    const ZkECPointInfo *pts[4] = {&info->P, &info->P1, &info->P2, &info->P3};
    for (int i = 0; i < 4; ++i) {
        set->Px[i] = bytes(pts[i]->x);
        set->Py[i] = bytes(pts[i]->y);
        // The prefix carries the parity of y: a y ending in 0x34 gives 0x02, one ending in 0x35
        // gives 0x03. The x coordinate is appended next, giving len(x) + 1 bytes.
        set->Pc[i] = Bytes{static_cast<unsigned char>(0x02 | (set->Py[i].back() & 1))};
        set->Pc[i].insert(set->Pc[i].end(), set->Px[i].begin(), set->Px[i].end());
    }
    // Must come after the loop, which still reads the coordinates through pts.
    CorxDemolishBBIBEParams(s.c->lib(), info);
    return s;
}

// Hands the status back without checking it, so that the tests of refused keys and the allocation
// sweep can use it as well as privateKey.
int setPrivate(ZkKeyObject *key, ZkParameterObject *params, const Bytes &identity, const ZkECPointInfo &d0,
               const ZkECPointInfo &d1) {
    ZkIBEPrivateKeyInfo info{params, item(identity), d0, d1};
    return ZkSetKeyParam(key, ZkKeyParamBBType1IBEPrivate, &info);
}

Key privateKey(const Env &env, ZkParameterObject *params, const Server &server, const Bytes &identity) {
    Key key = newKey(env);
    // d has to be a named local: the two point items refer to its bytes until setPrivate returns.
    const auto d = server.extract(identity);
    EXPECT_EQ(setPrivate(key.get(), params, identity, compressedPoint(d.first), compressedPoint(d.second)), 0)
        << env.trail();
    return key;
}

// Throws instead of using EXPECT, as there would be no object to return and the callers use the
// result at once.
Alg cipher(const Env &env) {
    ZkAlgorithmObject *object = nullptr;
    if (ZkCreateAlgorithmObject(env.ctx(), ZkAlgorithmImplBBType1IBE, nullptr, &object) != 0)
        throw std::runtime_error("cipher");
    return Alg(object);
}

using ibecipher::encrypt;

// A failing initialisation returns before out is changed, so out then still holds what the caller
// had in it.
int decrypt(ZkAlgorithmObject *alg, ZkKeyObject *key, const Bytes &ciphertext, Bytes *out) {
    if (int status = ZkDecryptInit(alg, key); status != 0)
        return status;
    // The filler makes writes visible to untouched. The extra byte keeps the buffer larger than
    // the plaintext can be and non-empty even for an empty ciphertext.
    out->assign(ciphertext.size() + 1, 0x5C);
    ZkU32 written = 0;
    const int status = ZkDecryptFinal(alg, nullptr, ciphertext.data(), u32(ciphertext.size()), out->data(),
                                      u32(out->size()), &written);
    // The buffer is cut to the written length on success only. After a failure it keeps its full
    // size, so that untouched can look at all of it.
    if (status == 0)
        out->resize(written);
    return status;
}

// Zero counts as untouched too, so a cipher may wipe the output it refuses to deliver. A leaked
// plaintext byte goes unnoticed if it happens to be 0x00 or 0x5C, so test messages should hold
// other values.
bool untouched(const Bytes &b) {
    for (unsigned char c : b)
        if (c != 0x5C && c != 0)
            return false;
    return true;
}

// Two calls: the first, without a buffer, must fail with the too-small status and still report the
// length, and the second fills a buffer of exactly that length.
Bytes element(const Env &env, ZkU32 index) {
    ZkU32 length = 0;
    EXPECT_EQ(ZkGetIBECacheElement(env.ctx(), index, nullptr, 0, &length), ZK_ERROR_BUFFER_TOO_SMALL);
    Bytes out(length);
    EXPECT_EQ(ZkGetIBECacheElement(env.ctx(), index, out.data(), length, &length), 0);
    return out;
}

// Two identities of 17 and 15 bytes. The first is the recipient in the tests; the second supplies
// a valid key that must not open the first one's ciphertexts.
const Bytes kAlice = hexBytes("616c696365406578616d706c652e636f6d");
const Bytes kBob = hexBytes("626f62406578616d706c652e636f6d");

// ---------------------------------------------------------------------------
// Known answers of the model, through the objects: the model's s (from a
// scripted random object) gives its ciphertext, and its ciphertexts open
// with the keys of its extraction.

std::map<std::pair<std::string, std::string>, Bytes> modelDecryptionKeys() {
    std::map<std::pair<std::string, std::string>, Bytes> out;
    for (const auto &line : readDataFile("tate/bb1_keys.txt"))
        out[{line.fields[0], line.fields[1]}] = hexBytes(line.fields[6]);
    return out;
}

TEST(IbeBb, ModelCiphertexts) {
    // Read once for the whole loop; the lines below look their key up by curve and identity.
    const auto keys = modelDecryptionKeys();
    int encrypted = 0, decrypted = 0;
    for (const auto &line : readDataFile("tate/bb1_encrypt.txt")) {
        const auto &f = line.fields;
        if (f[0] == "q65537")
            continue;
        SCOPED_TRACE("bb1_encrypt.txt:" + std::to_string(line.lineNumber));
        Env env;
        const Set s = modelSet(f[0]);
        Params params = loaded(env, s);
        const Bytes identity = tokBytes(f[2]);
        const Bytes message = tokBytes(f[3]);
        // Lines with another name in this field skip the encryption and go through the decryption
        // below only.
        if (f[1] == "sha1") {
            Key pub = publicKey(env, params.get(), identity);
            Alg alg = cipher(env);
            QueueRandom random(env.ctx(), tokBytes(f[5]));
            Bytes ct;
            ASSERT_EQ(encrypt(alg.get(), pub.get(), random.get(), message, &ct), 0) << env.trail();
            // An empty message yields no ciphertext at all through the cipher, not even the
            // leading fields, so the model's value in f[6] is not compared in that case.
            if (message.empty())
                EXPECT_TRUE(ct.empty());
            else
                EXPECT_EQ(hexStr(ct), f[6]);
            ++encrypted;
        }
        // The model's decryption key: raw key || D0 compressed || D1
        // compressed; the points go in as given.
        const Bytes deckey = keys.at({f[0], f[2]});
        // With L = 64 the raw key takes bytes 0 to 127, D0 bytes 128 to 192 and D1 bytes 193 to
        // 257. Each point has 65 bytes because of its prefix.
        const std::size_t L = s.p.size();
        const Bytes d0(deckey.begin() + 2 * L, deckey.begin() + 3 * L + 1);
        const Bytes d1(deckey.begin() + 3 * L + 1, deckey.begin() + 4 * L + 2);
        Key pri = newKey(env);
        ASSERT_EQ(setPrivate(pri.get(), params.get(), identity, compressedPoint(d0), compressedPoint(d1)), 0);
        Alg alg = cipher(env);
        Bytes plain;
        // Taken from the file and not from the encryption above, so decryption is tested against
        // the model independently of what this side produced.
        const Bytes ct = tokBytes(f[6]);
        const int status = decrypt(alg.get(), pri.get(), ct, &plain);
        // A ciphertext without a body decrypts to nothing in the raw face;
        // the cipher refuses it (nothing to decrypt).
        EXPECT_EQ(status, message.empty() ? ZK_ERROR_INVALID_INPUT : std::stoi(f[8]));
        if (status == 0)
            EXPECT_EQ(hexOrDash(plain), f[9]);
        else
            EXPECT_TRUE(untouched(plain));
        ++decrypted;
    }
    // Without these lower bounds an empty or shortened vector file, or a filter that skips too
    // much, would let the test pass having checked nothing.
    EXPECT_GE(encrypted, 8);
    EXPECT_GE(decrypted, 10);
}

// ---------------------------------------------------------------------------
// Round trips at p of 512, 1024 and 1536 bits.

void roundTrips(const Set &s, const Server &server) {
    Env env;
    // The checked selector without a v, so the round trip also depends on the v that the toolkit
    // computes from the points.
    Params params = loaded(env, s, ZkParameterParamBBType1IBEParams, false);
    Key pub = publicKey(env, params.get(), kAlice);
    Key pri = privateKey(env, params.get(), server, kAlice);
    // A proper key of the same parameters for the other identity, so its failure below comes from
    // the identity and not from a malformed key.
    Key other = privateKey(env, params.get(), server, kBob);
    Alg alg = cipher(env);
    FreshRandom random(env.ctx());
    const std::size_t L = s.p.size();
    // Size of everything before the body: two fields of len(p) and one of len(q) + 1. For 512-bit
    // p and 160-bit q that is 128 + 21 = 149, so a 16-byte message gives 165 bytes.
    const std::size_t head = 2 * L + s.q.size() + 1;
    for (std::size_t n : {0u, 1u, 16u, 4096u}) {
        SCOPED_TRACE(n);
        Bytes message(n);
        for (std::size_t i = 0; i < n; ++i)
            message[i] = static_cast<unsigned char>(i * 7 + 1);
        // The pattern starts with 1, which is neither the filler nor zero, so untouched notices if
        // even the one-byte message leaks. Later bytes do hit those values: i = 13 gives 0x5C and
        // i = 73 gives 0.
        Bytes ct;
        ASSERT_EQ(encrypt(alg.get(), pub.get(), random.get(), message, &ct), 0) << env.trail();
        if (n == 0) {
            EXPECT_TRUE(ct.empty());
            continue;
        }
        ASSERT_EQ(ct.size(), head + n);
        Bytes plain;
        ASSERT_EQ(decrypt(alg.get(), pri.get(), ct, &plain), 0) << env.trail();
        EXPECT_EQ(plain, message);
        // The wrong key has to end in an error status and not in a wrong plaintext reported as
        // success.
        EXPECT_EQ(decrypt(alg.get(), other.get(), ct, &plain), ZK_ERROR_INVALID_INPUT);
        EXPECT_TRUE(untouched(plain));
        // One changed byte in each field.
        for (std::size_t at : {L - 1, 2 * L - 1, head - 1, head + n - 1}) {
            Bytes bad = ct;
            bad[at] ^= 1;
            EXPECT_EQ(decrypt(alg.get(), pri.get(), bad, &plain), ZK_ERROR_INVALID_INPUT) << "byte " << at;
            EXPECT_TRUE(untouched(plain));
        }
        // Without a body.
        EXPECT_EQ(decrypt(alg.get(), pri.get(), Bytes(ct.begin(), ct.begin() + head), &plain),
                  ZK_ERROR_INVALID_INPUT);
        // The private key encrypts through its public view.
        Bytes again;
        ASSERT_EQ(encrypt(alg.get(), pri.get(), random.get(), message, &again), 0);
        ASSERT_EQ(decrypt(alg.get(), pri.get(), again, &plain), 0);
        EXPECT_EQ(plain, message);
    }
    // The set's element carries it to another library context.
    const Bytes el = element(env, 0);
    Env there;
    int index = -1;
    ASSERT_EQ(ZkSetIBECacheElement(there.ctx(), nullptr, el.data(), u32(el.size()), &index), 0) << there.trail();
    EXPECT_EQ(index, 0);
    EXPECT_EQ(element(there, 0), el);
    // A second import of the same bytes must find the entry and give its index, not add another.
    ASSERT_EQ(ZkSetIBECacheElement(there.ctx(), nullptr, el.data(), u32(el.size()), &index), 0);
    EXPECT_EQ(index, 0);
    // A matching pair is accepted even with no random object given; the mismatch below is run with
    // one.
    EXPECT_EQ(CorxTestKeyPairBB(env.ctx(), nullptr, nullptr, pub.get(), pri.get(), nullptr), 0);
    EXPECT_EQ(CorxTestKeyPairBB(env.ctx(), nullptr, nullptr, pub.get(), other.get(), random.get()),
              ZK_ERROR_UNMATCHED_KEY_PAIR);
}

TEST(IbeBb, RoundTripP512) { roundTrips(modelSet("p512q160"), modelServer("p512q160")); }
TEST(IbeBb, RoundTripP1024) { roundTrips(modelSet("p1024q160"), modelServer("p1024q160")); }
// This size comes from a set picked at run time. freshServer has to run before roundTrips, because
// it is what fills s.
TEST(IbeBb, RoundTripP1536) {
    Set s;
    Server server = freshServer(1536, &s);
    roundTrips(s, server);
}

// ---------------------------------------------------------------------------
// Parameters.

TEST(IbeBb, ParameterForms) {
    // A fresh set is needed here because the model's sets do not carry the plain coordinates that
    // the comparisons use.
    Set s;
    Server server = freshServer(512, &s);
    Env env;
    // Goes in with compressed points, yet both coordinates must read back, so loading has to
    // recover y from the prefix and x.
    Params compressed = loaded(env, s);
    const ZkBBType1IBEParamsInfo *stored = read(compressed.get());
    ASSERT_NE(stored, nullptr);
    auto bytes = [](const ZkItem &i) { return Bytes(i.data, i.data + i.len); };
    const ZkECPointInfo *pts[4] = {&stored->P, &stored->P1, &stored->P2, &stored->P3};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(bytes(pts[i]->x), s.Px[i]) << i;
        EXPECT_EQ(bytes(pts[i]->y), s.Py[i]) << i;
    }
    EXPECT_EQ(bytes(stored->v), s.v);
    // Plain points; y alone; x and y with short (right-aligned) coordinates.
    for (int form = 0; form < 2; ++form) {
        SCOPED_TRACE(form);
        Env other(form == 0);
        ZkBBType1IBEParamsInfo info = infoOf(s, true, true);
        ZkECPointInfo *ip[4] = {&info.P, &info.P1, &info.P2, &info.P3};
        if (form == 1)
            for (ZkECPointInfo *p : ip)
                p->x = ZkItem{nullptr, 0};
        Params params = newParams(other);
        ASSERT_EQ(ZkSetParameterParam(params.get(), ZkParameterParamBBType1IBEParamsFull, &info), 0)
            << other.trail();
        const ZkBBType1IBEParamsInfo *got = read(params.get());
        const ZkECPointInfo *gp[4] = {&got->P, &got->P1, &got->P2, &got->P3};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(bytes(gp[i]->x), s.Px[i]) << i;
            EXPECT_EQ(bytes(gp[i]->y), s.Py[i]) << i;
        }
    }
    // The checked set ignores a v given and computes it; the unchecked
    // sets keep a v given.
    Set tampered = s;
    // Flipping the lowest bit keeps the length, so the value passes any length test and has to be
    // caught, or replaced, by arithmetic.
    tampered.v.back() ^= 1;
    Params checked = loaded(env, tampered, ZkParameterParamBBType1IBEParams, true);
    EXPECT_EQ(bytes(read(checked.get())->v), s.v);
    // The unchecked selector computes v as well when none is given.
    Params missing = loaded(env, s, ZkParameterParamBBParamsNoCheck, false);
    EXPECT_EQ(bytes(read(missing.get())->v), s.v);
    for (ZkParameterParam fn : {ZkParameterParamBBParamsNoCheck, ZkParameterParamBBType1IBEParamsFull}) {
        Env bare(false);
        Params p = newParams(bare);
        ZkBBType1IBEParamsInfo info = infoOf(tampered, true);
        // A v that is not of order q is refused.
        EXPECT_EQ(ZkSetParameterParam(p.get(), fn, &info), ZK_ERROR_INVALID_INPUT);
        // A refused set must leave the object empty; otherwise it would look loaded to later
        // calls.
        EXPECT_EQ(p->data, nullptr);
    }
    (void)server;
}

TEST(IbeBb, ParameterStatuses) {
    const Set s = modelSet("p512q160");
    Env env;
    struct Case {
        const char *label;
        // The second argument is storage owned by the loop. The info holds pointers only, so
        // altered bytes need a home that outlives the lambda.
        std::function<void(ZkBBType1IBEParamsInfo &, Bytes &)> change;
        ZkParameterParam fn;
        int status;
    };
    // The statuses separate two kinds of fault: a wrong flag, a missing coordinate or a wrong
    // length is INVALID_ASSOCIATED_INFO, while well-formed bytes that fail the arithmetic are
    // INVALID_INPUT.
    const Case cases[] = {
        {"point flag 1", [](ZkBBType1IBEParamsInfo &i, Bytes &) { i.P2.flag = 1; }, ZkParameterParamBBParamsNoCheck,
         ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"no coordinate", [](ZkBBType1IBEParamsInfo &i, Bytes &) { i.P3 = ZkECPointInfo{}; },
         ZkParameterParamBBParamsNoCheck, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"v too long",
         [](ZkBBType1IBEParamsInfo &i, Bytes &buf) {
             buf.assign(i.v.data, i.v.data + i.v.len);
             buf.insert(buf.begin(), 1);
             i.v = item(buf);
         },
         ZkParameterParamBBParamsNoCheck, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"compressed x too long",
         [](ZkBBType1IBEParamsInfo &i, Bytes &buf) {
             buf.assign(i.P1.x.data, i.P1.x.data + i.P1.x.len);
             // One byte past prefix and x: 66 bytes for a 64-byte p.
             buf.push_back(0);
             i.P1.x = item(buf);
         },
         ZkParameterParamBBParamsNoCheck, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"x off the curve in each slot",
         [](ZkBBType1IBEParamsInfo &i, Bytes &buf) {
             buf.assign(i.P2.x.data, i.P2.x.data + i.P2.x.len);
             buf.back() ^= 1;
             i.P2.x = item(buf);
         },
         ZkParameterParamBBParamsNoCheck, ZK_ERROR_INVALID_INPUT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ZkBBType1IBEParamsInfo info = infoOf(s, true);
        Bytes buffer;
        c.change(info, buffer);
        // A new object for every case, since an object that was set once refuses another set
        // whatever the input is.
        Params p = newParams(env);
        EXPECT_EQ(ZkSetParameterParam(p.get(), c.fn, &info), c.status) << env.trail();
        EXPECT_EQ(p->data, nullptr);
        EXPECT_EQ(p->flags, 0u);
    }
    // Each slot with a point off the curve.
    for (int slot = 0; slot < 4; ++slot) {
        SCOPED_TRACE(slot);
        ZkBBType1IBEParamsInfo info = infoOf(s, true);
        ZkECPointInfo *ip[4] = {&info.P, &info.P1, &info.P2, &info.P3};
        Bytes x(ip[slot]->x.data, ip[slot]->x.data + ip[slot]->x.len);
        // On an elliptic curve roughly half of all x values belong to a point, so this flip suits
        // the fixed model set. With other points it may hit the curve, and another change of x may
        // be needed.
        x.back() ^= 1;
        ip[slot]->x = item(x);
        Params p = newParams(env);
        EXPECT_EQ(ZkSetParameterParam(p.get(), ZkParameterParamBBParamsNoCheck, &info), ZK_ERROR_INVALID_INPUT);
    }
    // Set twice, get of an empty object, of a BF getter, bad selector.
    Params p = loaded(env, s);
    ZkBBType1IBEParamsInfo info = infoOf(s, true);
    EXPECT_EQ(ZkSetParameterParam(p.get(), ZkParameterParamBBParamsNoCheck, &info), ZK_ERROR_INVALID_SET);
    void *out = nullptr;
    // The object holds BB1 data, so asking through the BF selector is an unavailable view, the
    // same status as for an empty object below.
    EXPECT_EQ(ZkGetParameterParam(p.get(), ZkParameterParamBFType1IBEParams, &out), ZK_ERROR_GET_INFO_UNAVAILABLE);
    Params empty = newParams(env);
    EXPECT_EQ(ZkGetParameterParam(empty.get(), ZkParameterParamBBType1IBEParams, &out),
              ZK_ERROR_GET_INFO_UNAVAILABLE);
    // The selectors are functions themselves. Calling one directly with an operation code of 999
    // reaches its refusal of unknown codes, which the Set and Get calls do not produce.
    EXPECT_EQ(ZkParameterParamBBType1IBEParams(p.get(), &out, 999), ZK_ERROR_INVALID_TYPE);
    EXPECT_EQ(ZkSetParameterParam(empty.get(), ZkParameterParamBBParamsNoCheck, nullptr),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
}

TEST(IbeBb, KeysAndCipherStatuses) {
    const Set s = modelSet("p512q160");
    const Server server = modelServer("p512q160");
    Env env;
    Params params = loaded(env, s);
    Key pub = publicKey(env, params.get(), kAlice);
    Key pri = privateKey(env, params.get(), server, kAlice);
    // The private key reads back two points of len(p) bytes each.
    void *out = nullptr;
    ASSERT_EQ(ZkGetKeyParam(pri.get(), ZkKeyParamBBType1IBEPrivate, &out), 0);
    const auto *view = static_cast<const ZkIBEPrivateKeyInfo *>(out);
    // The points went in compressed, 65 bytes in x and nothing in y. They come back as 64-byte x
    // and y, so the view is the loaded key and not an echo of the input.
    EXPECT_EQ(view->point1.x.len, s.p.size());
    EXPECT_EQ(view->point2.y.len, s.p.size());
    EXPECT_EQ(ZkGetKeyParam(pub.get(), ZkKeyParamBBType1IBEPrivate, &out), ZK_ERROR_GET_INFO_UNAVAILABLE);
    EXPECT_EQ(ZkGetKeyParam(pri.get(), ZkKeyParamBFType1IBEPrivate, &out), ZK_ERROR_GET_INFO_UNAVAILABLE);
    // This public view of a private key is what allows encryption with it.
    ASSERT_EQ(ZkGetKeyParam(pri.get(), ZkKeyParamBBType1IBEPublic, &out), 0);
    // Set twice; an empty identity; BF parameters for a BB key.
    const auto d = server.extract(kAlice);
    EXPECT_EQ(setPrivate(pri.get(), params.get(), kAlice, compressedPoint(d.first), compressedPoint(d.second)),
              ZK_ERROR_INVALID_SET);
    Key k = newKey(env);
    EXPECT_EQ(setPrivate(k.get(), params.get(), Bytes{}, compressedPoint(d.first), compressedPoint(d.second)),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    // The type word is still zero after the refusal, so the same object can serve for the next bad
    // input.
    EXPECT_EQ(k->typeWord, 0u);
    EXPECT_EQ(setPrivate(k.get(), params.get(), kAlice, compressedPoint(d.first), ZkECPointInfo{}),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    // The cipher: BB keys only; Update refused.
    Alg alg = cipher(env);
    ZkAlgorithmObject *bf = nullptr;
    ASSERT_EQ(ZkCreateAlgorithmObject(env.ctx(), ZkAlgorithmImplBFType1IBE, nullptr, &bf), 0);
    Alg bfAlg(bf);
    // The key kind is checked at initialisation, in both directions, before any data is given.
    EXPECT_EQ(ZkEncryptInit(bfAlg.get(), pub.get()), ZK_ERROR_INVALID_KEY_OBJ);
    EXPECT_EQ(ZkDecryptInit(bfAlg.get(), pri.get()), ZK_ERROR_INVALID_KEY_OBJ);
    EXPECT_EQ(ZkDecryptInit(alg.get(), pub.get()), ZK_ERROR_INVALID_KEY_OBJ);
    // The initialisation must succeed first, so that the refusal of Update below cannot be blamed
    // on a missing key.
    ASSERT_EQ(ZkEncryptInit(alg.get(), pub.get()), 0);
    unsigned char buf[256];
    ZkU32 written = 0;
    const unsigned char m[4] = {1, 2, 3, 4};
    EXPECT_EQ(ZkEncryptUpdate(alg.get(), nullptr, m, 4, buf, sizeof buf, &written), ZK_ERROR_INVALID_CALL_ORDER);
    ZkAlgorithmObject *raw = nullptr;
    // Any non-null pointer will do: this Impl takes no associated information, so the address of
    // an unrelated int must be refused.
    int dummy = 0;
    EXPECT_EQ(ZkCreateAlgorithmObject(env.ctx(), ZkAlgorithmImplBBType1IBE, &dummy, &raw),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    // Without a random object anywhere.
    Bytes ct;
    // Neither the call nor the library context supplies randomness here, and encryption must fail
    // instead of going on without it.
    EXPECT_EQ(encrypt(alg.get(), pub.get(), nullptr, Bytes(4, 1), &ct), ZK_ERROR_NO_RANDOM_OBJECT);
}

// ---------------------------------------------------------------------------
// The BB1 kind of the IBE cache.

TEST(IbeBb, CacheSharesAndExports) {
    const Set s = modelSet("p512q160");
    const Server server = modelServer("p512q160");
    Env one;
    // The counter takes no context and other tests move it too, so only differences from a value
    // read here are compared.
    const std::uint64_t before = CorxBbContextBuildCount();
    Params a = loaded(one, s);
    Params b = loaded(one, s);
    EXPECT_EQ(CorxBbContextBuildCount() - before, 1u);
    EXPECT_EQ(one.count(), 1u);
    // Equal pointers show that both objects share one context and not two equal ones.
    EXPECT_EQ(static_cast<CorxBBParamData *>(a->data)->bb, static_cast<CorxBBParamData *>(b->data)->bb);
    // Keys clone their parameters: no build.
    Key pub = publicKey(one, a.get(), kAlice);
    EXPECT_EQ(CorxBbContextBuildCount() - before, 1u);
    const Bytes el = element(one, 0);
    // Lengths of p and q in bytes, and the number of entries in each precomputed table.
    const std::size_t t = 64, u = 20, m = 513;
    // A 14-byte header, p, q, four points of 2t bytes and three tables of m entries of 2t bytes:
    // 14 + 20 + 576 + 196992 = 197602 bytes. A change of the element layout has to be followed
    // here and in the offsets of the cases below.
    ASSERT_EQ(el.size(), 14 + u + 9 * t + 6 * t * m);
    // The first two bytes are the kind 0x0BB1, high byte first, the same value that the reference
    // query returns.
    EXPECT_EQ(el[0], 0x0B);
    EXPECT_EQ(el[1], 0xB1);
    int kind = 0;
    const unsigned char *reference = nullptr;
    ZkU32 refLength = 0;
    ASSERT_EQ(ZkGetIBECacheElementReference(one.ctx(), el.data(), u32(el.size()), &kind, &reference, &refLength), 0);
    EXPECT_EQ(kind, 0x0BB1);
    EXPECT_EQ(refLength, 4 * t);
    // The reference points into the element itself, without a copy: offset 14 + 64 + 20 = 98, for
    // the 256 bytes of the first two points.
    EXPECT_EQ(reference, el.data() + 14 + t + u);

    Env two;
    const std::uint64_t mid = CorxBbContextBuildCount();
    int index = -1;
    ASSERT_EQ(ZkSetIBECacheElement(two.ctx(), nullptr, el.data(), u32(el.size()), &index), 0) << two.trail();
    EXPECT_EQ(index, 0);
    EXPECT_EQ(CorxBbContextBuildCount() - mid, 1u);
    ASSERT_EQ(ZkSetIBECacheElement(two.ctx(), nullptr, el.data(), u32(el.size()), &index), 0);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(CorxBbContextBuildCount() - mid, 1u);
    // Loading the same parameters after the import must find the imported entry, so the build
    // count stays at one.
    Params there = loaded(two, s);
    EXPECT_EQ(CorxBbContextBuildCount() - mid, 1u);
    EXPECT_EQ(two.count(), 1u);
    EXPECT_EQ(element(two, 0), el);
    Key pub2 = publicKey(two, there.get(), kAlice);
    Key pri = privateKey(one, a.get(), server, kAlice);
    // Encrypting in the importing context and decrypting in the exporting one shows that the
    // imported context computes the same values, beyond exporting the same bytes.
    Alg enc = cipher(two);
    Alg dec = cipher(one);
    FreshRandom random(two.ctx());
    Bytes ct, plain;
    ASSERT_EQ(encrypt(enc.get(), pub2.get(), random.get(), Bytes(16, 3), &ct), 0);
    ASSERT_EQ(decrypt(dec.get(), pri.get(), ct, &plain), 0);
    EXPECT_EQ(plain, Bytes(16, 3));

    // Bad elements leave the cache unchanged.
    struct Case {
        const char *label;
        std::size_t at; // byte changed; SIZE_MAX: length changes
        int delta;
        int status;
    };
    // Start of the point block, offset 98. The points take 8t = 512 bytes, so the tables begin at
    // 610, and each table is 2 * 64 * 513 = 65664 bytes long.
    const std::size_t points = 14 + t + u;
    // Offsets, by example: P2.x ends at 98 + 256 + 63 = 417. The P1 change hits the end of the
    // first half of entry 5 in the second table, 610 + 65664 + 640 + 63 = 66977. A wrong length is
    // INVALID_SET, while altered content of the right length is INVALID_INPUT, tables included.
    const Case cases[] = {
        {"one byte more", SIZE_MAX, 1, ZK_ERROR_INVALID_SET},
        {"one byte less", SIZE_MAX, -1, ZK_ERROR_INVALID_SET},
        {"tampered P2.x", points + 4 * t + t - 1, 0, ZK_ERROR_INVALID_INPUT},
        {"tampered P3.y", points + 7 * t + t - 1, 0, ZK_ERROR_INVALID_INPUT},
        {"tampered table of P1", points + 8 * t + 2 * t * m + 2 * t * 5 + t - 1, 0, ZK_ERROR_INVALID_INPUT},
        {"tampered table of P3", points + 8 * t + 4 * t * m + 2 * t * 7 + 2 * t - 1, 0, ZK_ERROR_INVALID_INPUT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Bytes bad = el;
        if (c.at == SIZE_MAX) {
            if (c.delta > 0)
                bad.push_back(0);
            else
                bad.pop_back();
        } else {
            bad[c.at] ^= 1;
        }
        // An empty context for each case, so the element cannot match an entry that is already
        // cached and must be examined.
        Env three;
        EXPECT_EQ(ZkSetIBECacheElement(three.ctx(), nullptr, bad.data(), u32(bad.size()), &index), c.status);
        EXPECT_EQ(three.count(), 0u);
    }
    // Delete while in use, then after release.
    EXPECT_EQ(ZkDeleteIBECacheElement(one.ctx(), 0), ZK_ERROR_INVALID_DELETE);
    a.reset();
    b.reset();
    pub.reset();
    pri.reset();
    // The cipher was initialised with the private key, so it has to go as well before the entry is
    // free. The objects made in the other context do not matter here.
    dec.reset();
    EXPECT_EQ(ZkDeleteIBECacheElement(one.ctx(), 0), 0);
    EXPECT_EQ(one.count(), 0u);
}

TEST(IbeBb, SharedContextUnderThreads) {
    const Set s = modelSet("p512q160");
    const Server server = modelServer("p512q160");
    Env env;
    Params params = loaded(env, s);
    Key pub = publicKey(env, params.get(), kAlice);
    Key pri = privateKey(env, params.get(), server, kAlice);
    const Bytes el = element(env, 0);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while the threads run. Each thread
        // has its own cipher and random object; the keys and the cached context behind them are
        // what is shared.
        threads.emplace_back([&, t] {
            Alg alg = cipher(env);
            FreshRandom random(env.ctx());
            // Threads report through the atomic counter, and it is checked after the join.
            failures += ibecipher::roundTripFailures(alg.get(), pub.get(), pri.get(), random.get(), t, 2, decrypt);
        });
    }
    // Works on the cache entry while the others compute with it: it imports the same set again,
    // asks for its size, changes the row setting between 2 and 4 and tries to delete it.
    threads.emplace_back([&] {
        for (int i = 0; i < 3; ++i) {
            int index = -1;
            if (ZkSetIBECacheElement(env.ctx(), nullptr, el.data(), u32(el.size()), &index) != 0)
                ++failures;
            ZkU32 length = 0;
            ZkGetIBECacheElement(env.ctx(), 0, nullptr, 0, &length);
            ZkSetIBECacheBBXNrow(env.ctx(), i % 2 == 0 ? 2 : 4);
            ZkDeleteIBECacheElement(env.ctx(), 0); // in use: refused
        }
    });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    // Still one entry: the repeated imports added none, and the deletions were refused because
    // params and the keys hold it.
    EXPECT_EQ(env.count(), 1u);
}

// ---------------------------------------------------------------------------
// An allocation failure at each allocation of a set, an import, a key set
// and the Impl: ZK_ERROR_MEMORY and nothing left behind.

template <typename Op>
void failEachAllocation(const char *label, Op op) {
    SCOPED_TRACE(label);
    auto &memory = qbr::test::countingMemory();
    // Two clean runs first, so that anything allocated just once on first use is in place before
    // counting. The second also shows that op can be repeated, which the sweep relies on.
    ASSERT_EQ(op(), 0);
    ASSERT_EQ(op(), 0);
    int failures = 0;
    // The stride lets the sweep sample the allocations instead of failing every one.
    const long step = qbr::test::fixtureStride(1);
    for (long n = 1; n < 100000; n += step) {
        const long start = memory.mallocCalls.load();
        // The counter runs on across calls, so the target is absolute: with 500 calls made so far
        // and n = 3, call 503 fails.
        memory.failAt = start + n;
        const int status = op();
        const bool reached = memory.mallocCalls.load() >= start + n;
        // Disarmed at once, before the checks, so that later allocations are not hit.
        memory.failAt = -1;
        // op made fewer than n allocations, so nothing was failed: it must have succeeded, and the
        // sweep is complete.
        if (!reached) {
            EXPECT_EQ(status, 0);
            break;
        }
        ++failures;
        EXPECT_EQ(status, ZK_ERROR_MEMORY) << "allocation " << n;
        // One wrong status ends the sweep, as the state left behind could make the later results
        // meaningless.
        if (status != ZK_ERROR_MEMORY)
            break;
    }
    // Makes sure that failures were really injected, for instance that op does use the counting
    // allocator.
    EXPECT_GT(failures, 3);
}

void allocationFailures() {
    const char *name = "q65537";
    const Set s = modelSet(name);
    const Server server = modelServer(name);
    const auto d = server.extract(kAlice);
    Env env(true, qbr::test::countingMemoryImpl);
    Params held = loaded(env, s);
    const Bytes el = element(env, 0);
    // The set was loaded just to obtain its element. It is released and the entry deleted, so that
    // the sweeps start from an empty cache and really build.
    held.reset();
    ASSERT_EQ(ZkDeleteIBECacheElement(env.ctx(), 0), 0);
    // Returns the number of entries found before deleting. Removing index 0 is enough, because the
    // sweeps work with a single set.
    auto dropAll = [&] {
        ZkU32 n = 0;
        ZkGetIBECacheElementCount(env.ctx(), &n);
        if (n > 0)
            ZkDeleteIBECacheElement(env.ctx(), 0);
        return n;
    };
    failEachAllocation("set", [&] {
        ZkParameterObject *raw = nullptr;
        int status = ZkCreateParameterObject(env.ctx(), ZkParameterImplMpCtx, env.mp(), &raw);
        // Takes ownership even when creation failed, in which case raw is still null and nothing
        // is released.
        Params params(raw);
        ZkBBType1IBEParamsInfo info = infoOf(s, true);
        if (status == 0)
            status = ZkSetParameterParam(params.get(), ZkParameterParamBBParamsNoCheck, &info);
        // A failed set that left data or flags behind is turned into -1, which the sweep reports
        // because it is not ZK_ERROR_MEMORY.
        if (status != 0 && params && (params->data != nullptr || params->flags != 0))
            status = -1;
        // Has to come before dropAll: an entry in use cannot be deleted, and the next run would
        // then find it cached and skip the allocations under test.
        params.reset();
        dropAll();
        return status;
    });
    failEachAllocation("import", [&] {
        int index = -1;
        const int status = ZkSetIBECacheElement(env.ctx(), nullptr, el.data(), u32(el.size()), &index);
        // The count is taken after the import and before deletion, so a failed import that left an
        // entry behind shows up as -1.
        const ZkU32 n = dropAll();
        if (status != 0 && n != 0)
            return -1;
        return status;
    });
    // Held throughout the key sweeps, so that these fail the allocations of the key itself and not
    // those of building a context.
    Params params = loaded(env, s);
    auto keyOp = [&](bool isPrivate) {
        ZkKeyObject *raw = nullptr;
        int status = ZkCreateKeyObject(env.ctx(), ZkKeyImplMpCtx, env.mp(), &raw);
        Key key(raw);
        if (status != 0)
            return status;
        if (isPrivate)
            return setPrivate(key.get(), params.get(), kAlice, compressedPoint(d.first), compressedPoint(d.second));
        ZkIBEPublicKeyInfo info{params.get(), item(kAlice)};
        return ZkSetKeyParam(key.get(), ZkKeyParamBBType1IBEPublic, &info);
    };
    failEachAllocation("private key set", [&] { return keyOp(true); });
    failEachAllocation("public key set", [&] { return keyOp(false); });
    Key pub = publicKey(env, params.get(), kAlice);
    FreshRandom random(env.ctx());
    // (The size query's ZK_ERROR_BUFFER_TOO_SMALL is recorded in the
    // thread's error record, whose own allocation may fail unreported: the
    // sweep stops at the initialisation.)
    failEachAllocation("Impl and initialisation", [&] {
        ZkAlgorithmObject *raw = nullptr;
        int status = ZkCreateAlgorithmObject(env.ctx(), ZkAlgorithmImplBBType1IBE, nullptr, &raw);
        Alg alg(raw);
        if (status != 0)
            return status;
        return ZkEncryptInit(alg.get(), pub.get());
    });
}

TEST(IbeBb, AllocationFailures) {
    auto &memory = qbr::test::countingMemory();
    // Starts the counts afresh, so that the final check does not see blocks from earlier tests.
    memory.reset();
    { allocationFailures(); }
    // Read after allocationFailures has returned, when its context, keys and parameters are
    // destroyed. A failed ASSERT in there returns from that function only, so this check still
    // runs.
    EXPECT_EQ(memory.live.load(), 0) << "blocks left behind";
}

} // namespace
