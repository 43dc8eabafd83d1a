// BBX identity-based encryption (BB1 over the optimal ate pairings) through
// the toolkit objects: parameters, keys, the cipher and the BBX kind of the
// IBE cache, against the independent models of tests/tools/bbx_ibe_model.py
// and tests/tools/ibe_element_model.py (tests/data/ibe_models/), with the
// sizes' edge cases and the statuses of bad input.
#include <algorithm>
#include <atomic>
#include <thread>

#include "qbr-core/crypto/algorithms/ibe/ibe_bbx.h"
#include "qbr-core/crypto/algorithms/ibe/ibe_keyshare.h"
#include "qbr-core/crypto/object/libctx.h"
#include "quiblumo/zk_algorithms.h"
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

namespace ibe_bbx_test { // file-local names, distinct in a unity build
namespace {

IBECIPHER_OBJECT_NAMES;

// An unknown name makes at() throw std::out_of_range, so a status that the data file uses and this
// table lacks fails the test instead of being compared with a default value.
int statusNamed(const std::string &name) {
    static const std::map<std::string, int> names = {
        {"ZK_SUCCESS", 0},
        {"ZK_ERROR_INVALID_ASSOCIATED_INFO", ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"ZK_ERROR_INVALID_INPUT", ZK_ERROR_INVALID_INPUT},
        {"ZK_ERROR_INVALID_INPUT_LENGTH", ZK_ERROR_INVALID_INPUT_LENGTH},
        {"ZK_ERROR_INVALID_SET", ZK_ERROR_INVALID_SET},
    };
    return names.at(name);
}

// The model's parameter set of a size.
struct Set {
    // Coordinates and v are kept as the exact bytes of the data file, because the length of each
    // one is part of what parameter setting checks (see "P1.x of 27 bytes" below).
    int size = 0;
    Bytes p1x, p1y, p3x, p3y, v;
};

// Collects the "params" lines of the vector file, keyed by size; a second line for the same size
// would replace the first. The other record types in the file are read by the tests themselves.
std::map<int, Set> modelSets() {
    std::map<int, Set> out;
    for (const auto &line : readDataFile("ibe_models/bbx_vectors.txt")) {
        const auto &f = line.fields;
        if (f[0] != "params")
            continue;
        Set s;
        s.size = std::stoi(f[1]);
        s.p1x = tokBytes(f[5]);
        s.p1y = tokBytes(f[6]);
        s.p3x = tokBytes(f[7]);
        s.p3y = tokBytes(f[8]);
        s.v = tokBytes(f[9]);
        out[s.size] = s;
    }
    return out;
}

// The map is built on the first call and lives until the program ends, so the returned reference
// stays valid and infoOf can point into it. A size the file does not hold throws.
const Set &modelSet(int size) {
    static const auto sets = modelSets();
    return sets.at(size);
}

// The returned info owns no bytes: a ZkItem is a pointer and a length into the Set. The Set must
// therefore outlive each call that is handed the info.
ZkBBXParamsInfo infoOf(const Set &s) {
    ZkBBXParamsInfo info{};
    info.size = s.size;
    info.P1 = ZkECPointInfo{0, item(s.p1x), item(s.p1y)};
    info.P3 = ZkECPointInfo{0, item(s.p3x), item(s.p3y)};
    info.v = item(s.v);
    return info;
}

// A failed set is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
// value. The caller gets the object back even then, so later failures may follow from this one.
Params loaded(const Env &env, const Set &s) {
    Params params = newParams(env);
    ZkBBXParamsInfo info = infoOf(s);
    EXPECT_EQ(ZkSetParameterParam(params.get(), ZkParameterParamBBXParams, &info), 0) << env.trail();
    return params;
}

// The key refers to the parameter object for its identity's public side; no point is passed in. As
// in loaded(), a refused set is recorded and the key is still returned.
Key publicKey(const Env &env, ZkParameterObject *params, const Bytes &identity) {
    Key key = newKey(env);
    ZkIBEPublicKeyInfo info{params, item(identity)};
    EXPECT_EQ(ZkSetKeyParam(key.get(), ZkKeyParamBBXPublic, &info), 0) << env.trail();
    return key;
}

// Hands the status back without checking it, because some callers expect a refusal and the
// allocation tests must see ZK_ERROR_MEMORY. Both points go in with flag 0 and separate x and y.
int setPrivate(ZkKeyObject *key, ZkParameterObject *params, const Bytes &identity, const Bytes &x1,
               const Bytes &y1, const Bytes &x2, const Bytes &y2) {
    ZkIBEPrivateKeyInfo info{params, item(identity), ZkECPointInfo{0, item(x1), item(y1)},
                             ZkECPointInfo{0, item(x2), item(y2)}};
    return ZkSetKeyParam(key, ZkKeyParamBBXPrivate, &info);
}

// The position in the array matters: slot 0 is SHA-224, 1 is SHA-256, 2 is SHA-384 and 3 is
// SHA-512. ImplAndKeyStatuses shows that SHA-384 in slot 1 is refused, so keep this order when
// changing the list.
ZkBBXAlgorithmInfo allDigests() {
    return ZkBBXAlgorithmInfo{{{ZkAlgorithmImplSHA224, nullptr},
                               {ZkAlgorithmImplSHA256, nullptr},
                               {ZkAlgorithmImplSHA384, nullptr},
                               {ZkAlgorithmImplSHA512, nullptr}}};
}

// Throws on failure, so a caller gets a usable cipher or nothing. The info is a by-value parameter
// that ends with this call; callers that want a refusal call ZkCreateAlgorithmObject themselves.
Alg cipher(const Env &env, ZkBBXAlgorithmInfo info = allDigests()) {
    ZkAlgorithmObject *object = nullptr;
    if (ZkCreateAlgorithmObject(env.ctx(), ZkAlgorithmImplBBX, &info, &object) != 0)
        throw std::runtime_error("cipher");
    return Alg(object);
}

using ibecipher::encrypt;

// Runs one whole decryption and leaves evidence for untouched(): on success *out is cut to the
// plaintext, on failure it keeps its full length with whatever the cipher left there. If the
// initialisation is refused, *out is not modified at all.
int decrypt(ZkAlgorithmObject *alg, ZkKeyObject *key, const Bytes &ciphertext, Bytes *out) {
    if (int status = ZkDecryptInit(alg, key); status != 0)
        return status;
    // One byte more than the ciphertext keeps the buffer non-empty, and its pointer usable, even
    // for an empty ciphertext. The filler 0x5C is the value untouched() looks for.
    out->assign(ciphertext.size() + 1, 0x5C);
    ZkU32 written = 0;
    const int status = ZkDecryptFinal(alg, nullptr, ciphertext.data(), u32(ciphertext.size()), out->data(),
                                      u32(out->size()), &written);
    if (status == 0)
        out->resize(written);
    return status;
}

// Accepts the filler of decrypt() or zeros, so an output the cipher left alone and one it wiped
// both pass. An empty buffer passes too, which covers a refused initialisation. Plaintext made of
// these two values would go unnoticed, so use other message bytes where this check matters.
bool untouched(const Bytes &b) {
    for (unsigned char c : b)
        if (c != 0x5C && c != 0)
            return false;
    return true;
}

// Exports in two calls: the first has no buffer and must answer ZK_ERROR_BUFFER_TOO_SMALL while
// setting the length, and the second fills a buffer of exactly that length.
Bytes element(const Env &env, ZkU32 index) {
    ZkU32 length = 0;
    EXPECT_EQ(ZkGetIBECacheElement(env.ctx(), index, nullptr, 0, &length), ZK_ERROR_BUFFER_TOO_SMALL);
    Bytes out(length);
    EXPECT_EQ(ZkGetIBECacheElement(env.ctx(), index, out.data(), length, &length), 0) << env.trail();
    return out;
}

// Used where no matching private key is needed: the status and allocation tests pair this identity
// with filler points or only encrypt to it.
const Bytes kAlice = hexBytes("616c696365406578616d706c652e636f6d");

// Sizes whose cases run in every build; the large ones run in the
// long tests below.
bool small(int size) { return size == 2048 || size == 3072; }

// ---------------------------------------------------------------------------
// The model's ciphertexts from scripted random bytes, and its decryptions.

void modelVectors(bool large) {
    // Counted so that a data file with missing records fails at the end of the run instead of
    // passing with nothing checked.
    int encrypted = 0, decrypted = 0;
    std::map<int, std::unique_ptr<Env>> envs;
    // Declared after envs so that it is destroyed first: the parameter objects were created in
    // those contexts and have to be released before them.
    std::map<int, Params> params;
    for (const auto &line : readDataFile("ibe_models/bbx_vectors.txt")) {
        const auto &f = line.fields;
        if (f[0] != "enc" && f[0] != "dec")
            continue;
        const int size = std::stoi(f[1]);
        // Keeps the sizes of the requested group. For size 7680 small() is false, so the line is
        // skipped when large is false and run when large is true; for 2048 it is the other way
        // round.
        if (small(size) == large)
            continue;
        SCOPED_TRACE("bbx_vectors.txt:" + std::to_string(line.lineNumber));
        auto &env = envs[size];
        if (!env) {
            // One context and one parameter object per size are made on first use and shared by
            // the later lines, so the pairing set-up is not repeated for each vector.
            env = std::make_unique<Env>();
            params[size] = loaded(*env, modelSet(size));
        }
        ZkParameterObject *p = params[size].get();
        Alg alg = cipher(*env);
        if (f[0] == "enc") {
            Key pub = publicKey(*env, p, tokBytes(f[2]));
            // The random object replays the bytes of the vector, which makes encryption
            // deterministic and lets the ciphertext be compared byte for byte with the model's.
            QueueRandom random(env->ctx(), tokBytes(f[4]));
            Bytes ct;
            ZkU32 needed = 0;
            ASSERT_EQ(encrypt(alg.get(), pub.get(), random.get(), tokBytes(f[3]), &ct, &needed), 0) << env->trail();
            EXPECT_EQ(needed, std::stoul(f[6]));
            EXPECT_EQ(hexOrDash(ct), f[7]);
            ++encrypted;
            continue;
        }
        Key pri = newKey(*env);
        ASSERT_EQ(setPrivate(pri.get(), p, tokBytes(f[3]), tokBytes(f[4]), tokBytes(f[5]), tokBytes(f[6]),
                             tokBytes(f[7])),
                  0)
            << env->trail();
        Bytes plain;
        const int status = decrypt(alg.get(), pri.get(), tokBytes(f[8]), &plain);
        // The decryption records include ones that must be refused, so the expected status comes
        // from the file. The plaintext is compared only on success; after a refusal the output
        // must show no plaintext.
        EXPECT_EQ(status, statusNamed(f[9])) << f[2] << " " << env->trail();
        if (status == 0)
            EXPECT_EQ(hexOrDash(plain), f[10]) << f[2];
        else
            EXPECT_TRUE(untouched(plain)) << f[2];
        ++decrypted;
    }
    EXPECT_GE(encrypted, 4);
    EXPECT_GE(decrypted, 10);
}

TEST(IbeBbx, ModelVectors2048And3072) { modelVectors(false); }
TEST(IbeBbx, LongModelVectors7680And15360) { modelVectors(true); }

// Round trips of 0, 1, 16 and 4096 bytes under the model's keys.
TEST(IbeBbx, RoundTrips) {
    for (const auto &line : readDataFile("ibe_models/bbx_vectors.txt")) {
        const auto &f = line.fields;
        if (f[0] != "key" || !small(std::stoi(f[1])))
            continue;
        const int size = std::stoi(f[1]);
        SCOPED_TRACE(size);
        Env env;
        Params params = loaded(env, modelSet(size));
        const Bytes id = tokBytes(f[2]);
        Key pub = publicKey(env, params.get(), id);
        Key pri = newKey(env);
        ASSERT_EQ(setPrivate(pri.get(), params.get(), id, tokBytes(f[6]), tokBytes(f[7]), tokBytes(f[8]),
                             tokBytes(f[9])),
                  0);
        Alg alg = cipher(env);
        FreshRandom random(env.ctx());
        std::uint32_t c = 0, r = 0;
        // The size arguments are read and written by CorxGetBBXSizes. Given the size alone it
        // fills in the level and the two lengths c and r that the ciphertext length is made of.
        int sz = size, level = 0;
        ASSERT_EQ(CorxGetBBXSizes(env.ctx(), &sz, &level, &c, &r), 0);
        for (std::size_t n : {0u, 1u, 16u, 4096u}) {
            SCOPED_TRACE(n);
            Bytes message(n, 0x41);
            Bytes ct;
            ZkU32 needed = 0;
            ASSERT_EQ(encrypt(alg.get(), pub.get(), random.get(), message, &ct, &needed), 0) << env.trail();
            // A ciphertext is four pieces of c bytes, one of r bytes and then as many bytes as the
            // message. At 2048 with c = r = 28 and 16 message bytes that is 4 * 28 + 28 + 16 =
            // 156.
            EXPECT_EQ(needed, 4 * c + r + n);
            // Encrypting nothing succeeds and still reports 4 * c + r as the needed length, but
            // yields no bytes, so there is no ciphertext to decrypt or alter.
            if (n == 0) {
                EXPECT_TRUE(ct.empty());
                continue;
            }
            ASSERT_EQ(ct.size(), 4 * c + r + n);
            Bytes plain;
            ASSERT_EQ(decrypt(alg.get(), pri.get(), ct, &plain), 0) << env.trail();
            EXPECT_EQ(plain, message);
            // Flips one bit in the last byte of each piece. At 2048 with 16 message bytes the
            // positions are 27, 55, 83, 111, 139 and 155. Whichever piece was changed, the answer
            // must be the same status and no plaintext may show.
            for (std::size_t at : {std::size_t(c - 1), std::size_t(2 * c - 1), std::size_t(3 * c - 1), std::size_t(4 * c - 1), std::size_t(4 * c + r - 1), ct.size() - 1}) {
                Bytes bad = ct;
                bad[at] ^= 1;
                EXPECT_EQ(decrypt(alg.get(), pri.get(), bad, &plain), ZK_ERROR_INVALID_INPUT) << "byte " << at;
                EXPECT_TRUE(untouched(plain));
            }
            // Cut down to the fixed pieces, the ciphertext carries no message byte. That is
            // reported as a length error, unlike the altered contents above.
            EXPECT_EQ(decrypt(alg.get(), pri.get(), Bytes(ct.begin(), ct.begin() + 4 * c + r), &plain),
                      ZK_ERROR_INVALID_INPUT_LENGTH);
        }
        // The model's private key must also be accepted as the partner of the public key built
        // from the same identity and parameters.
        EXPECT_EQ(CorxTestKeyPairBBX(env.ctx(), nullptr, nullptr, pub.get(), pri.get(), nullptr), 0);
        // 16 bytes: 156 at 2048.
        if (size == 2048) {
            Bytes ct;
            ASSERT_EQ(encrypt(alg.get(), pub.get(), random.get(), Bytes(16, 1), &ct), 0);
            EXPECT_EQ(ct.size(), 156u);
        }
    }
}

// One algorithm object decrypting with keys that change between calls: the
// private key it prepares for its decryptions (points and Miller lines) is
// the current key's every time.  Keys of both model identities at 2048,
// then at 3072 (another context), then the first again; each ciphertext
// decrypts under its own key and is refused (17) under the other.
TEST(IbeBbx, OneObjectAlternatingKeys) {
    struct Entry {
        int size;
        Bytes id;
        Bytes x1, y1, x2, y2;
    };
    std::vector<Entry> keys;
    for (const auto &line : readDataFile("ibe_models/bbx_vectors.txt")) {
        const auto &f = line.fields;
        if (f[0] == "key" && small(std::stoi(f[1])))
            keys.push_back({std::stoi(f[1]), tokBytes(f[2]), tokBytes(f[6]), tokBytes(f[7]), tokBytes(f[8]),
                            tokBytes(f[9])});
    }
    // The index pairs in order[] below reach from 0 to 3, so any other number of keys would make
    // them meaningless or out of range.
    ASSERT_EQ(keys.size(), 4u);
    Env env;
    std::map<int, Params> params;
    // Keys of the same size share one parameter object, so the second key of a size differs from
    // the first in its identity and points alone.
    for (const Entry &k : keys)
        if (params.count(k.size) == 0)
            params.emplace(k.size, loaded(env, modelSet(k.size)));
    std::vector<Key> pubs, pris;
    std::vector<Bytes> cts;
    Alg alg = cipher(env);
    FreshRandom random(env.ctx());
    const Bytes message(16, 0x3C);
    for (const Entry &k : keys) {
        pubs.push_back(publicKey(env, params.at(k.size).get(), k.id));
        pris.push_back(newKey(env));
        ASSERT_EQ(setPrivate(pris.back().get(), params.at(k.size).get(), k.id, k.x1, k.y1, k.x2, k.y2), 0);
        Bytes ct;
        ASSERT_EQ(encrypt(alg.get(), pubs.back().get(), random.get(), message, &ct), 0) << env.trail();
        cts.push_back(ct);
    }
    // key index, ciphertext index: same identity and size decrypts, else 17
    const int order[][2] = {{0, 0}, {1, 1}, {1, 0}, {0, 0}, {2, 2}, {3, 3}, {2, 3}, {0, 0}, {3, 3}, {0, 1}};
    for (const auto &o : order) {
        SCOPED_TRACE(std::to_string(o[0]) + " " + std::to_string(o[1]));
        // The expectations below hold for two identities under the same parameters; a pair of
        // mixed sizes is passed over.
        const bool sameSize = keys[o[0]].size == keys[o[1]].size;
        if (!sameSize)
            continue;
        Bytes plain;
        const int status = decrypt(alg.get(), pris[o[0]].get(), cts[o[1]], &plain);
        if (o[0] == o[1]) {
            ASSERT_EQ(status, 0) << env.trail();
            EXPECT_EQ(plain, message);
        } else {
            EXPECT_EQ(status, ZK_ERROR_INVALID_INPUT);
            EXPECT_TRUE(untouched(plain));
        }
    }
}

// The model's private key of a size (its first "key" line).
struct ModelKey {
    Bytes id, x1, y1, x2, y2;
};

// Takes the first key line of the size in file order and throws if there is none, so a caller does
// not go on with empty points.
ModelKey modelKey(int size) {
    for (const auto &line : readDataFile("ibe_models/bbx_vectors.txt")) {
        const auto &f = line.fields;
        if (f[0] == "key" && std::stoi(f[1]) == size)
            return {tokBytes(f[2]), tokBytes(f[6]), tokBytes(f[7]), tokBytes(f[8]), tokBytes(f[9])};
    }
    throw std::runtime_error("no model key");
}

Key privateKey(const Env &env, ZkParameterObject *params, const ModelKey &k) {
    Key key = newKey(env);
    EXPECT_EQ(setPrivate(key.get(), params, k.id, k.x1, k.y1, k.x2, k.y2), 0) << env.trail();
    return key;
}

// Null has two meanings here: the key has no share of the BBX kind, or it has one and nothing has
// been prepared yet. The tests use the pointer as an identity, to tell whether a prepared key was
// reused; it is not owned by the caller.
void *preparedOf(ZkKeyObject *key) {
    CorxIBEKeyShare *share = CorxIBEKeyShareOf(key, kCorxIBEKindBBX);
    return share != nullptr ? CorxIBEKeySharePrepared(share) : nullptr;
}

// What the first decryption prepares from a private key (its points and
// their Miller lines) is kept with the key: a new cipher object decrypts
// with the same prepared key, a cipher bound to the key keeps decrypting
// after the key object is destroyed, and another key object of the same
// points prepares its own.  At every size: each set's pairing has its
// lines.
TEST(IbeBbx, PreparedKeyKeptWithTheKey) {
    Env env;
    for (int size : {2048, 3072, 7680, 15360}) {
        if (size > 3072 && qbr::test::sanitizerBuild())
            continue; // the large sets once, outside the sanitizers
        SCOPED_TRACE(size);
        Params params = loaded(env, modelSet(size));
        const ModelKey k = modelKey(size);
        Key pub = publicKey(env, params.get(), k.id);
        Key pri = privateKey(env, params.get(), k);
        FreshRandom random(env.ctx());
        const Bytes message(16, 0x21);
        Bytes ct, plain;
        Alg first = cipher(env);
        ASSERT_EQ(encrypt(first.get(), pub.get(), random.get(), message, &ct), 0) << env.trail();
        // Setting the key prepares nothing, and neither does encrypting; the preparation is left
        // to the first decryption, so a key that is only stored does not pay for it.
        EXPECT_EQ(preparedOf(pri.get()), nullptr);
        ASSERT_EQ(decrypt(first.get(), pri.get(), ct, &plain), 0) << env.trail();
        EXPECT_EQ(plain, message);
        void *prepared = preparedOf(pri.get());
        ASSERT_NE(prepared, nullptr);
        Alg second = cipher(env);
        ASSERT_EQ(decrypt(second.get(), pri.get(), ct, &plain), 0) << env.trail();
        EXPECT_EQ(plain, message);
        // The same pointer after a second cipher object has decrypted means the prepared key was
        // taken from the key object and not built again.
        EXPECT_EQ(preparedOf(pri.get()), prepared);
        // a public key has no share; neither has a key of another kind
        EXPECT_EQ(CorxIBEKeyShareOf(pub.get(), kCorxIBEKindBBX), nullptr);
        EXPECT_EQ(CorxIBEKeyShareOf(pri.get(), kCorxIBEKindBB), nullptr);
        // bound, then the key goes: the binding keeps what was prepared
        ASSERT_EQ(ZkDecryptInit(second.get(), pri.get()), 0);
        pri.reset();
        Bytes out(ct.size(), 0x5C);
        ZkU32 written = 0;
        ASSERT_EQ(ZkDecryptFinal(second.get(), nullptr, ct.data(), u32(ct.size()), out.data(), u32(out.size()),
                                 &written),
                  0)
            << env.trail();
        out.resize(written);
        EXPECT_EQ(out, message);
        // the same points in a new key object: prepared anew, decrypting
        // alike; a changed ciphertext still 17
        Key again = privateKey(env, params.get(), k);
        ASSERT_EQ(decrypt(first.get(), again.get(), ct, &plain), 0) << env.trail();
        EXPECT_EQ(plain, message);
        EXPECT_NE(preparedOf(again.get()), nullptr);
        Bytes changed = ct;
        // With a 16-byte message, the 17th byte from the end is the last one before the message
        // part. At 2048 that is index 156 - 17 = 139, the end of the r-byte piece.
        changed[changed.size() - 17] ^= 0x01;
        EXPECT_EQ(decrypt(first.get(), again.get(), changed, &plain), ZK_ERROR_INVALID_INPUT);
    }
}

// ---------------------------------------------------------------------------
// Sizes, parameters, keys and the Impl.

TEST(IbeBbx, Sizes) {
    Env env(false);
    // The first four fields go in, with 0 for a value left open. wantSize is looked at only when
    // the status is 0.
    struct Case {
        int size, level;
        std::uint32_t c, r;
        int status;
        int wantSize;
    };
    // The position of a number decides its meaning: 65 as c gives 7680, whose c is exactly 65,
    // while 65 as r gives 15360. A size together with a level is refused, as are an unknown size
    // and a row with nothing given.
    const Case cases[] = {
        {0, 0, 0, 48, 0, 7680}, {0, 0, 28, 0, 0, 2048}, {2048, 112, 0, 0, ZK_ERROR_INVALID_INPUT, 0},
        {0, 256, 0, 0, 0, 15360}, {3072, 0, 0, 0, 0, 3072}, {1024, 0, 0, 0, ZK_ERROR_INVALID_INPUT, 0},
        {0, 0, 0, 0, ZK_ERROR_INVALID_INPUT, 0}, {0, 0, 65, 0, 0, 7680}, {0, 0, 0, 65, 0, 15360},
    };
    for (const Case &c : cases) {
        int size = c.size, level = c.level;
        std::uint32_t cl = c.c, rl = c.r;
        EXPECT_EQ(CorxGetBBXSizes(env.ctx(), &size, &level, &cl, &rl), c.status);
        if (c.status == 0) {
            EXPECT_EQ(size, c.wantSize);
        }
    }
    int size = 0, level = 0;
    // Starting from r = 48 alone, the call must fill in the other values as well: level 192 and c
    // = 65, besides the size of 7680 checked in the table above.
    std::uint32_t cl = 0, rl = 48;
    ASSERT_EQ(CorxGetBBXSizes(env.ctx(), &size, &level, &cl, &rl), 0);
    EXPECT_EQ(level, 192);
    EXPECT_EQ(cl, 65u);
}

TEST(IbeBbx, ParameterStatuses) {
    const Set s = modelSet(2048);
    Env env;
    struct Case {
        const char *label;
        // Each change edits the info of a valid set. Its second argument is storage owned by the
        // loop: altered bytes are put there, because the info only points at bytes and the shared
        // model set must stay as it is.
        std::function<void(ZkBBXParamsInfo &, Bytes &)> change;
        int status;
    };
    const Case cases[] = {
        {"v missing", [](ZkBBXParamsInfo &i, Bytes &) { i.v = ZkItem{nullptr, 0}; }, ZK_ERROR_INVALID_INPUT},
        {"unknown size", [](ZkBBXParamsInfo &i, Bytes &) { i.size = 1024; }, ZK_ERROR_INVALID_INPUT},
        {"size of another set", [](ZkBBXParamsInfo &i, Bytes &) { i.size = 3072; }, ZK_ERROR_INVALID_INPUT},
        {"P1.x of 27 bytes",
         [](ZkBBXParamsInfo &i, Bytes &) {
             // Moves the start forward and shortens the length by one, so the item is 27 of the 28
             // bytes, without its first. Doing only one of the two would read past the end or drop
             // the last byte instead.
             ++i.P1.x.data;
             --i.P1.x.len;
         },
         ZK_ERROR_INVALID_INPUT},
        {"P3 flag", [](ZkBBXParamsInfo &i, Bytes &) { i.P3.flag = 1; }, ZK_ERROR_INVALID_INPUT},
        {"P3 without y", [](ZkBBXParamsInfo &i, Bytes &) { i.P3.y = ZkItem{nullptr, 0}; }, ZK_ERROR_INVALID_INPUT},
        {"P1 off the curve",
         [](ZkBBXParamsInfo &i, Bytes &b) {
             b.assign(i.P1.y.data, i.P1.y.data + i.P1.y.len);
             // The length stays right and only the lowest bit changes, so the refusal has to come
             // from checking the value and not the width.
             b.back() ^= 1;
             i.P1.y = item(b);
         },
         ZK_ERROR_INVALID_INPUT},
        {"P3 off the curve",
         [](ZkBBXParamsInfo &i, Bytes &b) {
             b.assign(i.P3.x.data, i.P3.x.data + i.P3.x.len);
             b.back() ^= 1;
             i.P3.x = item(b);
         },
         ZK_ERROR_INVALID_INPUT},
        {"P1 at infinity (0, 1)",
         [](ZkBBXParamsInfo &i, Bytes &b) {
             // One buffer holds both coordinates: bytes 0 to 27 are x = 0, and bytes 28 to 55 are
             // y, whose last byte makes it 1.
             b.assign(56, 0);
             b[55] = 1;
             i.P1.x = ZkItem{b.data(), 28};
             i.P1.y = ZkItem{b.data() + 28, 28};
         },
         ZK_ERROR_INVALID_INPUT},
        {"v tampered",
         [](ZkBBXParamsInfo &i, Bytes &b) {
             b.assign(i.v.data, i.v.data + i.v.len);
             b.back() ^= 1;
             i.v = item(b);
         },
         ZK_ERROR_INVALID_INPUT},
        {"v of 1",
         [](ZkBBXParamsInfo &i, Bytes &b) {
             // A v of the correct length whose value is the identity of its group. It is well
             // formed, so a check of the length alone would let it through.
             b.assign(i.v.len, 0);
             b.back() = 1;
             i.v = item(b);
         },
         ZK_ERROR_INVALID_INPUT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ZkBBXParamsInfo info = infoOf(s);
        Bytes buffer;
        c.change(info, buffer);
        Params p = newParams(env);
        EXPECT_EQ(ZkSetParameterParam(p.get(), ZkParameterParamBBXParams, &info), c.status) << env.trail();
        // A refused set leaves the parameter object as if it had not been touched, with neither
        // data nor flags.
        EXPECT_EQ(p->data, nullptr);
        EXPECT_EQ(p->flags, 0u);
    }
    // None of the refused sets may leave an entry in the IBE cache of the context they share.
    EXPECT_EQ(env.count(), 0u);
    Params p = loaded(env, s);
    void *out = nullptr;
    ASSERT_EQ(ZkGetParameterParam(p.get(), ZkParameterParamBBXParams, &out), 0);
    EXPECT_EQ(static_cast<const ZkBBXParamsInfo *>(out)->size, 2048);
    // The object holds BBX parameters, so asking for them as another scheme's is answered as
    // unavailable. The next check shows that parameters are set once: even the same values are
    // refused on an object that already has them.
    EXPECT_EQ(ZkGetParameterParam(p.get(), ZkParameterParamBBType1IBEParams, &out), ZK_ERROR_GET_INFO_UNAVAILABLE);
    ZkBBXParamsInfo info = infoOf(s);
    EXPECT_EQ(ZkSetParameterParam(p.get(), ZkParameterParamBBXParams, &info), ZK_ERROR_INVALID_SET);
    // The name that selects the parameter type is itself a function; called directly with 1 as its
    // last argument, it rejects that operation.
    EXPECT_EQ(ZkParameterParamBBXParams(p.get(), &out, 1), ZK_ERROR_INVALID_TYPE);
}

TEST(IbeBbx, ImplAndKeyStatuses) {
    const Set s = modelSet(2048);
    Env env;
    Params params = loaded(env, s);
    Key pub = publicKey(env, params.get(), kAlice);
    FreshRandom random(env.ctx());
    // Only SHA-256: fails at encryption for 2048 (SHA-224).
    ZkBBXAlgorithmInfo only256{};
    // Slot 1 is the SHA-256 slot, and one filled slot is enough for the cipher to be created. The
    // missing digest is noticed only when a key fixes the size and with it the digest needed.
    only256.digests[1] = ZkBBXDigestPair{ZkAlgorithmImplSHA256, nullptr};
    Alg a = cipher(env, only256);
    Bytes ct;
    EXPECT_EQ(encrypt(a.get(), pub.get(), random.get(), Bytes(4, 1), &ct), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    // A digest in another slot, none, no info.
    ZkBBXAlgorithmInfo wrong{};
    wrong.digests[1] = ZkBBXDigestPair{ZkAlgorithmImplSHA384, nullptr};
    ZkBBXAlgorithmInfo none{};
    ZkAlgorithmObject *raw = nullptr;
    EXPECT_EQ(ZkCreateAlgorithmObject(env.ctx(), ZkAlgorithmImplBBX, &wrong, &raw), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(ZkCreateAlgorithmObject(env.ctx(), ZkAlgorithmImplBBX, &none, &raw), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(ZkCreateAlgorithmObject(env.ctx(), ZkAlgorithmImplBBX, nullptr, &raw),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    // Without a random object anywhere.
    Alg b = cipher(env);
    EXPECT_EQ(encrypt(b.get(), pub.get(), nullptr, Bytes(4, 1), &ct), ZK_ERROR_NO_RANDOM_OBJECT);
    // Keys: BB keys refused by the BBX cipher and back.
    ZkAlgorithmObject *bb = nullptr;
    ASSERT_EQ(ZkCreateAlgorithmObject(env.ctx(), ZkAlgorithmImplBBType1IBE, nullptr, &bb), 0);
    Alg bbAlg(bb);
    EXPECT_EQ(ZkEncryptInit(bbAlg.get(), pub.get()), ZK_ERROR_INVALID_KEY_OBJ);
    // The key has the right scheme but is a public one, and decryption refuses it when it is
    // initialised, before any ciphertext is seen.
    EXPECT_EQ(ZkDecryptInit(b.get(), pub.get()), ZK_ERROR_INVALID_KEY_OBJ);
    // Private points: both coordinates, all within the width of point 1's x.
    Key k = newKey(env);
    // At 2048 the coordinates of the private points are 56 bytes wide, twice the 28 bytes of P1's.
    // The first point's x sets the width, so 57 bytes in point 2 are too many and an empty y is
    // incomplete.
    const Bytes w56(56, 1), w57(57, 1);
    EXPECT_EQ(setPrivate(k.get(), params.get(), kAlice, w56, Bytes{}, w56, w56), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(setPrivate(k.get(), params.get(), kAlice, w56, w56, w57, w56), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    // After two refusals the key still has no type, which is why the same object can be set
    // successfully on the next line. Filler of the right widths is accepted there, so that success
    // does not mean the key can decrypt.
    EXPECT_EQ(k->typeWord, 0u);
    ASSERT_EQ(setPrivate(k.get(), params.get(), kAlice, w56, w56, w56, w56), 0);
    void *out = nullptr;
    ASSERT_EQ(ZkGetKeyParam(k.get(), ZkKeyParamBBXPrivate, &out), 0);
    EXPECT_EQ(static_cast<const ZkIBEPrivateKeyInfo *>(out)->point2.y.len, 56u);
    EXPECT_EQ(ZkGetKeyParam(k.get(), ZkKeyParamBBType1IBEPrivate, &out), ZK_ERROR_GET_INFO_UNAVAILABLE);
}

// ---------------------------------------------------------------------------
// The BBX kind of the IBE cache against the element model.

void modelElements(bool large) {
    int checked = 0;
    for (const auto &line : readDataFile("ibe_models/bbx_elements.txt")) {
        const auto &f = line.fields;
        const int size = std::stoi(f[0]);
        if (small(size) == large)
            continue;
        const std::uint32_t rows = static_cast<std::uint32_t>(std::stoul(f[1]));
        SCOPED_TRACE(std::to_string(size) + " rows " + f[1]);
        Set s;
        s.size = size;
        s.p1x = tokBytes(f[5]);
        s.p1y = tokBytes(f[6]);
        s.p3x = tokBytes(f[7]);
        s.p3y = tokBytes(f[8]);
        s.v = tokBytes(f[9]);
        const Bytes want = tokBytes(f[12]);
        ASSERT_EQ(want.size(), std::stoul(f[10]));
        Env one;
        // The row count has to be set before the parameters are loaded, because loading builds the
        // entry and its tables with the count in force at that moment.
        ASSERT_EQ(ZkSetIBECacheBBXNrow(one.ctx(), rows), 0);
        {
            Params p = loaded(one, s);
            const Bytes el = element(one, 0);
            EXPECT_EQ(el.size(), want.size());
            // Compared as a boolean so that a mismatch prints this message instead of two long
            // byte strings.
            EXPECT_EQ(el == want, true) << "element differs from the model's";
        }
        // Imported into another context: one entry, built once, exported
        // again unchanged.
        Env two;
        int index = -1;
        // The counter is not tied to a context and earlier tests have raised it, so only the
        // difference from here on means anything.
        const std::uint64_t before = CorxBbxContextBuildCount();
        ASSERT_EQ(ZkSetIBECacheElement(two.ctx(), nullptr, want.data(), u32(want.size()), &index), 0) << two.trail();
        EXPECT_EQ(index, 0);
        ASSERT_EQ(ZkSetIBECacheElement(two.ctx(), nullptr, want.data(), u32(want.size()), &index), 0);
        EXPECT_EQ(CorxBbxContextBuildCount() - before, 1u);
        EXPECT_EQ(two.count(), 1u);
        EXPECT_EQ(element(two, 0), want);
        // Loading parameters that match the imported element must find that entry and use it,
        // which the unchanged build count on the next line shows.
        Params there = loaded(two, s);
        EXPECT_EQ(CorxBbxContextBuildCount() - before, 1u);
        // Bad elements leave a cache unchanged.
        Env three;
        // A trailing byte is an error of the element's form and gives ZK_ERROR_INVALID_SET; the
        // copies below keep their length and have wrong contents, which gives
        // ZK_ERROR_INVALID_INPUT.
        Bytes longer = want;
        longer.push_back(0);
        EXPECT_EQ(ZkSetIBECacheElement(three.ctx(), nullptr, longer.data(), u32(longer.size()), &index),
                  ZK_ERROR_INVALID_SET);
        // Bytes 2 to 5 hold the length t, highest byte first: bytes 0, 0, 1, 4 would read as 260.
        // It locates the later parts, as a header of 14 bytes and four fields of t bytes come
        // before v.
        const std::uint32_t t = (want[2] << 24) | (want[3] << 16) | (want[4] << 8) | want[5];
        Bytes badV = want;
        // v starts at 14 + 4 * t, so this changes a bit in its sixth byte and leaves the points
        // before it as they are.
        badV[14 + 4 * t + 5] ^= 1;
        EXPECT_EQ(ZkSetIBECacheElement(three.ctx(), nullptr, badV.data(), u32(badV.size()), &index),
                  ZK_ERROR_INVALID_INPUT);
        // The cases below alter table contents, so they are run only for elements made with a row
        // count.
        if (rows != 0) {
            Bytes badTable = want;
            badTable[badTable.size() - 1] ^= 1; // the last power of v
            EXPECT_EQ(ZkSetIBECacheElement(three.ctx(), nullptr, badTable.data(), u32(badTable.size()), &index),
                      ZK_ERROR_INVALID_INPUT);
            Bytes badPoint = want;
            // Bytes 6 to 9 hold the length g of v. P's table follows v: four bytes of its own
            // header, then entries of x and y with t bytes each, so adding 4 + 2 * t - 1 lands on
            // the last byte of the first y.
            const std::size_t g = (want[6] << 24) | (want[7] << 16) | (want[8] << 8) | want[9];
            badPoint[14 + 4 * t + g + 4 + 2 * t - 1] ^= 1; // first entry of P's table, y
            EXPECT_EQ(ZkSetIBECacheElement(three.ctx(), nullptr, badPoint.data(), u32(badPoint.size()), &index),
                      ZK_ERROR_INVALID_INPUT);
            // P's table claiming a comb window of 1 (no table of width 1
            // exists): malformed, not a failed allocation.
            Bytes widthOne = want;
            // The window is a two-byte number, high byte first, in the last two of the table's
            // four header bytes; 0 and 1 make it 1.
            widthOne[14 + 4 * t + g + 2] = 0;
            widthOne[14 + 4 * t + g + 3] = 1;
            EXPECT_EQ(ZkSetIBECacheElement(three.ctx(), nullptr, widthOne.data(), u32(widthOne.size()), &index),
                      ZK_ERROR_INVALID_INPUT);
        }
        // Four or five refusals in the same context must not have left a partly built entry
        // behind.
        EXPECT_EQ(three.count(), 0u);
        ++checked;
    }
    EXPECT_GE(checked, 6);
}

TEST(IbeBbx, ModelElements2048And3072) { modelElements(false); }
TEST(IbeBbx, LongModelElements7680And15360) { modelElements(true); }

// ---------------------------------------------------------------------------
// A context shared by 8 threads encrypting and decrypting while the BBX row
// count changes and entries are exported, imported and deleted.

TEST(IbeBbx, SharedContextUnderThreads) {
    const Set s = modelSet(2048);
    Env env;
    Params params = loaded(env, s);
    Bytes x1, y1, x2, y2, id;
    for (const auto &line : readDataFile("ibe_models/bbx_vectors.txt")) {
        const auto &f = line.fields;
        if (f[0] == "key" && f[1] == "2048") {
            id = tokBytes(f[2]);
            x1 = tokBytes(f[6]);
            y1 = tokBytes(f[7]);
            x2 = tokBytes(f[8]);
            y2 = tokBytes(f[9]);
            break;
        }
    }
    Key pub = publicKey(env, params.get(), id);
    Key pri = newKey(env);
    ASSERT_EQ(setPrivate(pri.get(), params.get(), id, x1, y1, x2, y2), 0);
    // Exported before the threads start, so the imports below bring in an entry that the cache
    // already holds, while other threads are using it.
    const Bytes el = element(env, 0);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The loop index is captured by value because the loop goes on changing it. The cipher and
        // the random object belong to the thread; the keys, the parameters and the context are
        // shared.
        threads.emplace_back([&, t] {
            Alg alg = cipher(env);
            FreshRandom random(env.ctx());
            failures += ibecipher::roundTripFailures(alg.get(), pub.get(), pri.get(), random.get(), t, 2, decrypt);
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 3; ++i) {
            // Runs through 0, 2 and 0 rows, so the setting changes while the other threads are
            // encrypting and decrypting with the existing entry.
            ZkSetIBECacheBBXNrow(env.ctx(), i % 2 == 0 ? 0 : 2);
            int index = -1;
            if (ZkSetIBECacheElement(env.ctx(), nullptr, el.data(), u32(el.size()), &index) != 0)
                ++failures;
            ZkU32 length = 0;
            ZkGetIBECacheElement(env.ctx(), 0, nullptr, 0, &length);
            ZkDeleteIBECacheElement(env.ctx(), 0); // in use: refused
            // A context of its own, built and given back.
            Params other = newParams(env);
            ZkBBXParamsInfo info = infoOf(s);
            if (ZkSetParameterParam(other.get(), ZkParameterParamBBXParams, &info) != 0)
                ++failures;
        }
    });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    // Imports, refused deletions and repeated loads all concerned the same parameter set, so
    // exactly one entry must remain, held by params.
    EXPECT_EQ(env.count(), 1u);
}

// One private key object shared by 8 threads, none of which it has served
// before: each decrypts with new cipher objects, so the first decryptions
// race to prepare the key; exactly one prepared key is kept, and every
// decryption gives the message.

TEST(IbeBbx, KeySharedByThreads) {
    Env env;
    Params params = loaded(env, modelSet(2048));
    const ModelKey k = modelKey(2048);
    Key pub = publicKey(env, params.get(), k.id);
    Key pri = privateKey(env, params.get(), k);
    std::vector<Bytes> messages, cts;
    {
        Alg alg = cipher(env);
        FreshRandom random(env.ctx());
        for (int t = 0; t < 8; ++t) {
            // Message t is 8 + t bytes of value t, so all eight differ in length as well as
            // content and a mixed-up result cannot pass as correct.
            messages.emplace_back(8 + t, static_cast<unsigned char>(t));
            cts.emplace_back();
            ASSERT_EQ(encrypt(alg.get(), pub.get(), random.get(), messages.back(), &cts.back()), 0) << env.trail();
        }
    }
    ASSERT_EQ(preparedOf(pri.get()), nullptr);
    std::atomic<int> failures{0};
    std::atomic<int> ready{0};
    std::vector<void *> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // A simple barrier: each thread announces itself and then waits until all eight have,
            // so that the first decryptions start close together and really compete to prepare the
            // key.
            ++ready;
            while (ready.load() < 8)
                std::this_thread::yield();
            for (int i = 0; i < 2; ++i) {
                Alg alg = cipher(env);
                Bytes plain;
                // The second pass takes the next message, so thread 7 decrypts message 7 and then
                // 0. The new cipher object in each pass has to get the prepared key from the
                // shared key object.
                const int which = (t + i) % 8;
                if (decrypt(alg.get(), pri.get(), cts[which], &plain) != 0 || plain != messages[which])
                    ++failures;
            }
            // Each thread writes only its own slot of a vector sized beforehand, so no lock is
            // needed; the slots are read after the joins.
            seen[t] = preparedOf(pri.get());
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    ASSERT_NE(seen[0], nullptr);
    for (void *p : seen)
        EXPECT_EQ(p, seen[0]);
    EXPECT_EQ(preparedOf(pri.get()), seen[0]);
}

// ---------------------------------------------------------------------------
// An allocation failure at a spread of the allocations of a set (pairing,
// context, tables, cache add), an import, a key set and the Impl:
// ZK_ERROR_MEMORY, the object or cache unchanged, nothing left behind.

template <typename Op>
void failSpreadOfAllocations(const char *label, Op op) {
    SCOPED_TRACE(label);
    auto &memory = qbr::test::countingMemory();
    // This first run is not counted, so allocations made once and then kept do not inflate the
    // number of calls measured by the second run.
    ASSERT_EQ(op(), 0);
    const long before = memory.mallocCalls.load();
    ASSERT_EQ(op(), 0);
    const long calls = memory.mallocCalls.load() - before;
    // With 300 calls, a fixture stride of 1 gives a step of 300 / 120 = 2 and 150 failures;
    // otherwise the step is 20 and n takes 1, 21 up to 281, which is 15. Below 120 or 15 calls the
    // division gives 0, and max() raises it to 1 so that the loop advances.
    const long step = std::max(1L, calls / (qbr::test::fixtureStride(1) == 1 ? 120 : 15));
    int failures = 0;
    for (long n = 1; n <= calls; n += step) {
        // failAt is an absolute call number, so the count so far is added: after 1000 calls, n =
        // 21 makes call 1021 fail. It is switched off right after op, before the checks can
        // allocate.
        memory.failAt = memory.mallocCalls.load() + n;
        const int status = op();
        memory.failAt = -1;
        ++failures;
        EXPECT_EQ(status, ZK_ERROR_MEMORY) << "allocation " << n << " of " << calls;
        if (status != ZK_ERROR_MEMORY)
            break;
    }
    EXPECT_GT(failures, 3);
}

// A function of its own so that its context, keys and parameters are all gone when the test
// compares the live blocks with 0.
void allocationFailures() {
    const Set s = modelSet(2048);
    Env env(true, qbr::test::countingMemoryImpl);
    ASSERT_EQ(ZkSetIBECacheBBXNrow(env.ctx(), 2), 0);
    Params held = loaded(env, s);
    const Bytes el = element(env, 0);
    // The parameters have to go first: an entry in use cannot be deleted. Afterwards the cache is
    // empty, as the operations below expect.
    held.reset();
    ASSERT_EQ(ZkDeleteIBECacheElement(env.ctx(), 0), 0);
    // Empties the cache between runs, which hold at most one entry, and returns how many there
    // were before the deletion. Without it a later run would find the entry ready and skip the
    // allocations under test.
    auto dropAll = [&] {
        ZkU32 n = 0;
        ZkGetIBECacheElementCount(env.ctx(), &n);
        if (n > 0)
            ZkDeleteIBECacheElement(env.ctx(), 0);
        return n;
    };
    failSpreadOfAllocations("set", [&] {
        ZkParameterObject *raw = nullptr;
        int status = ZkCreateParameterObject(env.ctx(), ZkParameterImplMpCtx, env.mp(), &raw);
        Params params(raw);
        ZkBBXParamsInfo info = infoOf(s);
        if (status == 0)
            status = ZkSetParameterParam(params.get(), ZkParameterParamBBXParams, &info);
        // A failed set must leave the object without data or flags. If it does not, -1 replaces
        // the status so that the failure is reported even though the memory error itself was
        // right.
        if (status != 0 && params && (params->data != nullptr || params->flags != 0))
            status = -1;
        params.reset();
        dropAll();
        return status;
    });
    failSpreadOfAllocations("import", [&] {
        int index = -1;
        const int status = ZkSetIBECacheElement(env.ctx(), nullptr, el.data(), u32(el.size()), &index);
        const ZkU32 n = dropAll();
        // A failed import must not have added an entry; the count was taken before dropAll removed
        // it.
        if (status != 0 && n != 0)
            return -1;
        return status;
    });
    // Loaded again because the operations above emptied the cache. It stays for the rest of the
    // function, so the key and cipher operations do not include building the pairing context.
    Params params = loaded(env, s);
    const Bytes w56(56, 1);
    failSpreadOfAllocations("private key set", [&] {
        ZkKeyObject *raw = nullptr;
        int status = ZkCreateKeyObject(env.ctx(), ZkKeyImplMpCtx, env.mp(), &raw);
        Key key(raw);
        if (status == 0)
            status = setPrivate(key.get(), params.get(), kAlice, w56, w56, w56, w56);
        return status;
    });
    // a decryption by a new key object: its preparation (points, lines,
    // publication) fails at each allocation as well; what the key keeps
    // after a failure (nothing, or a whole prepared key when the failure
    // came later) decrypts the ciphertext again
    const ModelKey k = modelKey(2048);
    Bytes ct;
    {
        Key modelPub = publicKey(env, params.get(), k.id);
        Alg alg = cipher(env);
        FreshRandom random(env.ctx());
        ASSERT_EQ(encrypt(alg.get(), modelPub.get(), random.get(), Bytes(16, 0x44), &ct), 0) << env.trail();
    }
    failSpreadOfAllocations("decryption with a new key", [&] {
        ZkKeyObject *raw = nullptr;
        int status = ZkCreateKeyObject(env.ctx(), ZkKeyImplMpCtx, env.mp(), &raw);
        Key key(raw);
        if (status == 0)
            status = setPrivate(key.get(), params.get(), k.id, k.x1, k.y1, k.x2, k.y2);
        ZkAlgorithmObject *alg = nullptr;
        ZkBBXAlgorithmInfo info = allDigests();
        if (status == 0)
            status = ZkCreateAlgorithmObject(env.ctx(), ZkAlgorithmImplBBX, &info, &alg);
        Alg owned(alg);
        Bytes plain;
        if (status == 0)
            status = decrypt(alg, key.get(), ct, &plain);
        if (status == 0 && plain != Bytes(16, 0x44))
            status = -1;
        // Only a key that was fully set can be tried again, and a zero typeWord means the failure
        // came before that. The retry uses a new cipher with the same key, so anything incomplete
        // kept in the key would show up as -2.
        if (status == ZK_ERROR_MEMORY && key && key->typeWord != 0) {
            qbr::test::countingMemory().failAt = -1; // this failure only
            Alg retry = cipher(env);
            if (decrypt(retry.get(), key.get(), ct, &plain) != 0 || plain != Bytes(16, 0x44))
                status = -2;
        }
        return status;
    });
    Key pub = publicKey(env, params.get(), kAlice);
    failSpreadOfAllocations("Impl and initialisation", [&] {
        ZkAlgorithmObject *raw = nullptr;
        ZkBBXAlgorithmInfo info = allDigests();
        int status = ZkCreateAlgorithmObject(env.ctx(), ZkAlgorithmImplBBX, &info, &raw);
        Alg alg(raw);
        if (status == 0)
            status = ZkEncryptInit(alg.get(), pub.get());
        return status;
    });
}

TEST(IbeBbx, AllocationFailures) {
    auto &memory = qbr::test::countingMemory();
    // Clears the counters first, so the live count at the end covers only what allocationFailures
    // allocated.
    memory.reset();
    { allocationFailures(); }
    EXPECT_EQ(memory.live.load(), 0) << "blocks left behind";
}

} // namespace
} // namespace ibe_bbx_test
