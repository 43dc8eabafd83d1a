// Tests of the DSA parameters an identity signs with: the built-in set is
// checked as a DSA group with OpenSSL's arithmetic (primes by
// BN_check_prime, q | p - 1, g of order q); a district's own parameters,
// the built-in ones when it has none (and for a clone, which does not carry
// them), the identity's district when no district is given; a key pair made
// on the parameters signs and verifies through the library's DSA; the
// statuses of bad arguments; and a failed allocation at every step leaves
// nothing behind.
#include <gtest/gtest.h>

#include <openssl/bn.h>

#include <map>
#include <string>
#include <vector>

#include "qbr-core/ibe/district/getdsaparams.h"
#include "support/counting_memory.h"
#include "support/test_context.h"
#include "unit/district_test_support.h"
#include "unit/dsa_support.h"

namespace {

using dsatest::hexBytes;
using qbr::test::countingMemory;
using qbr::test::countingMemoryImpl;
using qbr::test::readDataFile;
using qbr::test::TestContext;
using Bytes = std::vector<unsigned char>;

// Big-endian bytes held by value, so a set stays usable after the library object it was read from
// is changed or destroyed.
struct Pqg {
    Bytes p, q, g;
};

// Copies the bytes out of an item, which itself only points at them.
Bytes bytesOf(const ZkItem &item) { return Bytes(item.data, item.data + item.len); }

// The built-in parameters as published.
Pqg builtinFromFile() {
    // Each line of the file holds a name and a hex value. A name that is absent yields empty
    // bytes, which the comparison with the library's set then shows as a difference.
    std::map<std::string, Bytes> fields;
    for (const auto &line : readDataFile("district/dsa_builtin_params.txt"))
        fields[line.fields.at(0)] = hexBytes(line.fields.at(1));
    return Pqg{fields["p"], fields["q"], fields["g"]};
}

// p, q and g of the RFC 6979 A.2.2 key (2048/256): parameters a district
// may publish, unlike the built-in ones.
Pqg rfc6979Params() {
    // Fields 2, 3 and 4 of the matching line are p, q and g. If there is no such line the test is
    // marked as failed and an empty set returned, as ASSERT cannot be used here.
    for (const auto &line : readDataFile("dsa/rfc6979_dsa.txt"))
        if (line.fields.at(0) == "key" && line.fields.at(1) == "A.2.2")
            return Pqg{hexBytes(line.fields.at(2)), hexBytes(line.fields.at(3)), hexBytes(line.fields.at(4))};
    ADD_FAILURE() << "no A.2.2 key";
    return {};
}

// The item points into the vector without copying, so the vector must outlive it and must not be
// resized meanwhile.
ZkItem itemOf(Bytes &bytes) { return ZkItem{bytes.data(), static_cast<ZkU32>(bytes.size())}; }

// The helpers record the districts, identities and parameter objects they make in the vectors
// below, and TearDown destroys them, so tests use the returned pointers without freeing them.
// Objects a test makes by calling the library directly are its own to destroy.
class DsaParamsTest : public ::testing::Test {
protected:
    // The defaults serve the ordinary tests; the memory test passes a counting allocator and turns
    // the error context off.
    explicit DsaParamsTest(ZkMemoryImpl memory = ZkMemoryImplDefault, bool withErrors = true)
        : test_(withErrors, memory) {}

    void SetUp() override {
        // The helper create passes no multiple-precision context of its own, so the one set here
        // is what the library context has to offer.
        ASSERT_EQ(ZkCreateMpIntCtx(ctx(), ZkMpIntImplOpenSSL, nullptr, &mp_), 0);
        ASSERT_EQ(ZkSetLibCtxParam(ctx(), ZkLibCtxParamMpCtx, mp_), 0);
    }

    // Parameter objects go first and the multiple-precision context last, since the integers they
    // hold belong to that context. The loops take references so that each destroy call gets the
    // address of the vector's own slot.
    void TearDown() override {
        for (ZkParameterObject *&params : params_)
            EXPECT_EQ(ZkDestroyParameterObject(&params), 0);
        for (ZkIdentityObject *&identity : identities_)
            EXPECT_EQ(ZkDestroyIdentityObject(&identity), 0);
        for (ZkDistrictObject *&district : districts_)
            EXPECT_EQ(ZkDestroyDistrictObject(&district), 0);
        ZkSetLibCtxParam(ctx(), ZkLibCtxParamMpCtx, nullptr);
        ZkDestroyMpIntCtx(&mp_);
    }

    ZkLibCtx *ctx() const { return test_.ctx(); }

    // Makes a district with a name but no DSA parameters, which is the case that falls back to the
    // built-in set.
    ZkDistrictObject *district(const char *qualified = "acme#7") {
        ZkDistrictObject *made = nullptr;
        EXPECT_EQ(ZkCreateDistrictObject(ctx(), ZkDistrictImplBasic, nullptr, &made), 0);
        EXPECT_EQ(ZkSetDistrictParam(made, ZkDistrictParamQualifiedName, const_cast<char *>(qualified)), 0);
        districts_.push_back(made);
        return made;
    }

    // The set is taken by value because itemOf needs something it may modify. The items point into
    // these copies, which end with the call, so the district cannot go on using them. A failing
    // ASSERT leaves just this helper, not the test that called it.
    static void give(ZkDistrictObject *target, Pqg pqg) {
        ZkItem p = itemOf(pqg.p), q = itemOf(pqg.q), g = itemOf(pqg.g);
        ASSERT_EQ(CorxDistrictSetDSAParams(target, &p, &q, &g), 0);
    }

    ZkDistrictObject *districtWith(const Pqg &pqg) {
        ZkDistrictObject *made = district();
        give(made, pqg);
        return made;
    }

    // Clones through the general object call, hence the cast back to a district. The clone is a
    // separate object and is recorded for destruction like the others.
    ZkDistrictObject *cloneOf(ZkDistrictObject *source) {
        ZkObject *clone = nullptr;
        EXPECT_EQ(ZkCloneObject(source, &clone), 0);
        auto *made = reinterpret_cast<ZkDistrictObject *>(clone);
        districts_.push_back(made);
        return made;
    }

    // An identity holding a clone of `of` (none when NULL).
    ZkIdentityObject *identity(ZkDistrictObject *of) {
        ZkIdentityObject *made = nullptr;
        EXPECT_EQ(ZkCreateIdentityObject(ctx(), ZkIdentityImplBasic, nullptr, &made), 0);
        identities_.push_back(made);
        if (of != nullptr) {
            EXPECT_EQ(ZkSetIdentityParam(made, ZkIdentityParamDistrict, of), 0);
        }
        return made;
    }

    // Returns the identity's own district, not a copy. It is not recorded in districts_, since it
    // goes with the identity and would otherwise be destroyed twice.
    static ZkDistrictObject *districtOf(ZkIdentityObject *identity) {
        void *out = nullptr;
        EXPECT_EQ(ZkGetIdentityParam(identity, ZkIdentityParamDistrict, &out), 0);
        return static_cast<ZkDistrictObject *>(out);
    }

    // The parameters of a successful call, and where they came from.
    ZkParameterObject *create(ZkIdentityObject *identity, ZkDistrictObject *district, ZkU32 *source) {
        ZkParameterObject *params = nullptr;
        EXPECT_EQ(CorxGetDsaParamsCreate(identity, district, nullptr, source, &params), 0);
        params_.push_back(params);
        return params;
    }

    // Copies the three values out of the object. If they cannot be read the result is an empty
    // set, so the test fails on the comparison instead of following a null pointer.
    static Pqg held(ZkParameterObject *params) {
        void *out = nullptr;
        EXPECT_EQ(ZkGetParameterParam(params, ZkParameterParamDSAParams, &out), 0);
        if (out == nullptr)
            return {};
        const auto *info = static_cast<const ZkDSAParamsInfo *>(out);
        return Pqg{bytesOf(info->p), bytesOf(info->q), bytesOf(info->g)};
    }

    // Declared first and so destroyed last, after the vectors below it.
    TestContext test_;
    ZkMpIntCtx *mp_ = nullptr;
    std::vector<ZkParameterObject *> params_;
    std::vector<ZkIdentityObject *> identities_;
    std::vector<ZkDistrictObject *> districts_;
};

// Compares part by part, so that a failure tells which of p, q and g differs.
void expectSame(const Pqg &got, const Pqg &want) {
    EXPECT_EQ(got.p, want.p);
    EXPECT_EQ(got.q, want.q);
    EXPECT_EQ(got.g, want.g);
}

// ---------------------------------------------------------------------------
// The built-in set.

TEST_F(DsaParamsTest, BuiltinParametersFormADsaGroup) {
    // No identity is given and the district has no parameters, so the built-in set is the one
    // source left.
    ZkU32 source = 0;
    const Pqg got = held(create(nullptr, district(), &source));
    EXPECT_EQ(source, kDsaParamsBuiltin);
    expectSame(got, builtinFromFile());
    // These are byte lengths, 1024 and 160 bits. The bit counts checked further down add that the
    // top bit of p and of q is set, which a length alone would not show.
    ASSERT_EQ(got.p.size(), 128u);
    ASSERT_EQ(got.q.size(), 20u);
    ASSERT_EQ(got.g.size(), 128u);

    BN_CTX *bn = BN_CTX_new();
    BIGNUM *p = BN_bin2bn(got.p.data(), static_cast<int>(got.p.size()), nullptr);
    BIGNUM *q = BN_bin2bn(got.q.data(), static_cast<int>(got.q.size()), nullptr);
    BIGNUM *g = BN_bin2bn(got.g.data(), static_cast<int>(got.g.size()), nullptr);
    BIGNUM *r = BN_new();
    ASSERT_TRUE(bn && p && q && g && r);
    EXPECT_EQ(BN_num_bits(p), 1024);
    EXPECT_EQ(BN_num_bits(q), 160);
    // The call returns 1 for a probable prime, 0 for a composite and -1 on error, so it is
    // compared with 1 and not just tested for being non-zero.
    EXPECT_EQ(BN_check_prime(p, bn, nullptr), 1);
    EXPECT_EQ(BN_check_prime(q, bn, nullptr), 1);
    // q divides p - 1.
    ASSERT_EQ(BN_sub(r, p, BN_value_one()), 1);
    ASSERT_EQ(BN_mod(r, r, q, bn), 1);
    EXPECT_TRUE(BN_is_zero(r));
    // 1 < g < p and g^q mod p = 1: g generates the subgroup of order q.
    EXPECT_GT(BN_cmp(g, BN_value_one()), 0);
    EXPECT_LT(BN_cmp(g, p), 0);
    // The order of g must divide q. As q is prime and g is not 1, a result of 1 leaves q itself as
    // the only possible order.
    ASSERT_EQ(BN_mod_exp(r, g, q, p, bn), 1);
    EXPECT_TRUE(BN_is_one(r));
    for (BIGNUM *v : {p, q, g, r})
        BN_free(v);
    BN_CTX_free(bn);
}

// ---------------------------------------------------------------------------
// Which parameters, from where.

TEST_F(DsaParamsTest, SourceOfTheParameters) {
    const Pqg builtin = builtinFromFile();
    const Pqg own = rfc6979Params();

    struct Case {
        const char *name;
        ZkIdentityObject *identity;
        ZkDistrictObject *district;
        ZkU32 source;
        const Pqg *expected;
    };
    ZkDistrictObject *withParams = districtWith(own);
    // Stays without parameters throughout: the identity made from it holds a clone, and filling
    // that clone does not touch this district.
    ZkDistrictObject *without = district();
    ZkIdentityObject *idWithParams = identity(without);
    // Filling a district before handing it to the identity would not do, because the clone the
    // identity keeps drops the DSA parameters. They have to be set on the clone itself.
    give(districtOf(idWithParams), own); // the identity's own clone is filled
    // A given district decides alone: when it has no parameters the built-in set is used, even if
    // the identity's district has some. The identity's district is looked at only when none is
    // given.
    const Case cases[] = {
        {"district with parameters", nullptr, withParams, kDsaParamsFromDistrict, &own},
        {"district without parameters", nullptr, without, kDsaParamsBuiltin, &builtin},
        {"clone of a district with parameters", nullptr, cloneOf(withParams), kDsaParamsBuiltin, &builtin},
        {"identity whose district has parameters", idWithParams, nullptr, kDsaParamsFromDistrict, &own},
        {"identity holding a clone of a district with parameters", identity(withParams), nullptr,
         kDsaParamsBuiltin, &builtin},
        {"identity without a district", identity(nullptr), nullptr, kDsaParamsBuiltin, &builtin},
        {"the given district before the identity's", idWithParams, without, kDsaParamsBuiltin, &builtin},
        {"the given district, identity without one", identity(nullptr), withParams, kDsaParamsFromDistrict, &own},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZkU32 source = 0;
        ZkParameterObject *params = create(c.identity, c.district, &source);
        ASSERT_NE(params, nullptr);
        EXPECT_EQ(source, c.source);
        expectSame(held(params), *c.expected);
    }

    // The clone has no DSA parameters of its own.
    void *out = nullptr;
    // Asking a district without parameters for them is an error status; the built-in set is not
    // substituted at this level.
    EXPECT_EQ(ZkGetDistrictParam(cloneOf(withParams), ZkDistrictParamDSAParams, &out), ZK_ERROR_GET_INFO_UNAVAILABLE);
    // The district's parameters are copied: the object outlives a change.
    ZkU32 source = 0;
    ZkParameterObject *params = create(nullptr, withParams, &source);
    // The district now holds the built-in set, yet the object made before must still show the old
    // values.
    give(withParams, builtin);
    expectSame(held(params), own);
}

TEST_F(DsaParamsTest, TakesTheGivenMultiplePrecisionContext) {
    ZkMpIntCtx *other = nullptr;
    ASSERT_EQ(ZkCreateMpIntCtx(ctx(), ZkMpIntImplOpenSSL, nullptr, &other), 0);
    ZkU32 source = 0;
    ZkParameterObject *params = nullptr;
    // Called directly, because create passes no context and would also record the object for
    // TearDown.
    ASSERT_EQ(CorxGetDsaParamsCreate(nullptr, district(), other, &source, &params), 0);
    EXPECT_EQ(params->mpCtx, other);
    // The object is destroyed before the context it uses. Left to TearDown, it would outlive that
    // context.
    EXPECT_EQ(ZkDestroyParameterObject(&params), 0);
    ZkDestroyMpIntCtx(&other);
}

// ---------------------------------------------------------------------------
// A key pair made on the parameters signs and verifies.

TEST_F(DsaParamsTest, KeyPairOnTheParametersSignsAndVerifies) {
    ZkRandomObject *random = nullptr;
    ASSERT_EQ(ZkCreateRandomObject(ctx(), ZkRandomImplAutoSeed, nullptr, &random), 0);
    // Runs once on the built-in set, with a 160-bit q, and once on the larger set, with a 256-bit
    // q.
    for (ZkDistrictObject *from : {district(), districtWith(rfc6979Params())}) {
        ZkU32 source = 0;
        ZkParameterObject *params = create(nullptr, from, &source);
        SCOPED_TRACE("source " + std::to_string(source));
        ZkKeyObject *pub = nullptr, *pri = nullptr;
        ASSERT_EQ(ZkCreateKeyObject(ctx(), ZkKeyImplMpCtx, mp_, &pub), 0);
        ASSERT_EQ(ZkCreateKeyObject(ctx(), ZkKeyImplMpCtx, mp_, &pri), 0);
        ASSERT_EQ(ZkGenerateKeyPair(ZkKeyPairGenDSA, params, random, pub, pri), 0);
        ZkDSAPublicKeyInfo *info = nullptr;
        ASSERT_EQ(ZkGetKeyParam(pub, ZkKeyParamDSAPublic, reinterpret_cast<void **>(&info)), 0);
        // The public key must carry the very p, q and g it was generated on, since the verifier
        // takes them from the key.
        expectSame(Pqg{bytesOf(info->p), bytesOf(info->q), bytesOf(info->g)}, held(params));

        ZkSignatureForm form = ZK_SIGNATURE_FORM_DER;
        ZkAlgorithmObject *alg = nullptr;
        ASSERT_EQ(ZkCreateAlgorithmObject(ctx(), ZkAlgorithmImplDSASignVerify, &form, &alg), 0);
        Bytes digest(20);
        // Fills the digest with 0x30 to 0x43. It is no real hash; the signature call only needs 20
        // bytes, the length of a SHA-1 digest.
        for (std::size_t i = 0; i < digest.size(); ++i)
            digest[i] = static_cast<unsigned char>(0x30 + i);
        // Ample for both sets: with a 256-bit q, DER needs at most two integers of 35 bytes and a
        // header of 2, which is 72 bytes. The length really used comes back in len.
        Bytes sig(200);
        ZkU32 len = 0;
        ASSERT_EQ(ZkSign(alg, pri, random, ZK_DIGEST_ID_SHA1, digest.data(), 20, sig.data(),
                         static_cast<ZkU32>(sig.size()), &len),
                  0);
        // The start value is neither verdict, so a call that returned 0 without writing one would
        // be noticed.
        int verified = -1;
        EXPECT_EQ(ZkVerifySignature(alg, pub, nullptr, ZK_DIGEST_ID_SHA1, digest.data(), 20, sig.data(), len,
                                    &verified),
                  0);
        EXPECT_EQ(verified, 1);
        // One flipped bit, 0x30 to 0x31, must spoil the signature. The call itself still succeeds:
        // a mismatch is reported in verified and not as an error status.
        digest[0] ^= 1;
        verified = -1;
        EXPECT_EQ(ZkVerifySignature(alg, pub, nullptr, ZK_DIGEST_ID_SHA1, digest.data(), 20, sig.data(), len,
                                    &verified),
                  0);
        EXPECT_EQ(verified, 0);
        ZkDestroyAlgorithmObject(&alg);
        ZkDestroyKeyObject(&pub);
        ZkDestroyKeyObject(&pri);
    }
    ZkDestroyRandomObject(&random);
}

// ---------------------------------------------------------------------------
// Statuses.

TEST_F(DsaParamsTest, BadArguments) {
    ZkDistrictObject *good = district();
    ZkIdentityObject *id = identity(nullptr);
    // Real objects passed as the wrong kind, so that the check of the kind is what refuses them
    // and not an unreadable pointer.
    auto *districtAsIdentity = reinterpret_cast<ZkIdentityObject *>(good);
    auto *identityAsDistrict = reinterpret_cast<ZkDistrictObject *>(id);
    int placeholder = 0;
    // A pointer that is not null and is never followed. It stands for an old value in the caller's
    // variable, so that finding null afterwards proves the call cleared it.
    auto *stale = reinterpret_cast<ZkParameterObject *>(&placeholder);
    struct Case {
        const char *name;
        ZkIdentityObject *identity;
        ZkDistrictObject *district;
        bool sourceOut, paramsOut;
        int status;
    };
    // The last row shows that a given identity is checked even though the valid district beside it
    // would be enough to find the parameters.
    const Case cases[] = {
        {"no source out", nullptr, good, false, true, ZK_ERROR_NULL_ARG},
        {"no parameter out", nullptr, good, true, false, ZK_ERROR_NULL_ARG},
        {"neither identity nor district", nullptr, nullptr, true, true, ZK_ERROR_NULL_ARG},
        {"district of another kind", nullptr, identityAsDistrict, true, true, ZK_ERROR_INVALID_DIST_OBJ},
        {"identity of another kind", districtAsIdentity, nullptr, true, true, ZK_ERROR_INVALID_ID_OBJ},
        {"identity of another kind beside a district", districtAsIdentity, good, true, true,
         ZK_ERROR_INVALID_ID_OBJ},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZkU32 source = 7;
        ZkParameterObject *params = stale;
        EXPECT_EQ(CorxGetDsaParamsCreate(c.identity, c.district, nullptr, c.sourceOut ? &source : nullptr,
                                         c.paramsOut ? &params : nullptr),
                  c.status);
        // An output that was passed must be reset even when the other one is missing: source goes
        // from 7 to 0 and the stale pointer to null.
        if (c.sourceOut) {
            EXPECT_EQ(source, 0u);
        }
        if (c.paramsOut) {
            EXPECT_EQ(params, nullptr);
        }
    }

    // Parameters a DSA parameter object refuses (a 100-byte p) fail with
    // the object's status; nothing is handed out.
    Pqg odd = rfc6979Params();
    // Shortens p from 256 bytes to 100. The district still accepts it, as give checks, so the
    // refusal comes later, when the parameter object is made from it.
    odd.p.resize(100);
    ZkU32 source = 7;
    ZkParameterObject *params = stale;
    EXPECT_EQ(CorxGetDsaParamsCreate(nullptr, districtWith(odd), nullptr, &source, &params),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(source, 0u);
    EXPECT_EQ(params, nullptr);
}

// ---------------------------------------------------------------------------
// Memory.

class DsaParamsMemoryTest : public DsaParamsTest {
protected:
    // No error context: its records would count as live blocks.
    DsaParamsMemoryTest() : DsaParamsTest(countingMemoryImpl, false) {}
};

TEST_F(DsaParamsMemoryTest, FailedAllocationsLeaveNothing) {
    // The districts and identities are made while no allocation is set to fail, so the failures
    // below fall inside the call under test.
    ZkDistrictObject *own = districtWith(rfc6979Params());
    ZkIdentityObject *viaIdentity = identity(own);
    give(districtOf(viaIdentity), rfc6979Params());
    struct Case {
        const char *name;
        ZkIdentityObject *identity;
        ZkDistrictObject *district;
    };
    // One row for each place the parameters can come from, as each takes its own path through the
    // allocations.
    const Case cases[] = {
        {"district's parameters", nullptr, own},
        {"built-in parameters", nullptr, district()},
        {"identity's district", viaIdentity, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A first call fills the thread's pool of integers in the
        // multiple-precision context: integers a call destroys wait there
        // (freed with the context) and later calls take them again.
        {
            ZkU32 source = 0;
            ZkParameterObject *params = nullptr;
            ASSERT_EQ(CorxGetDsaParamsCreate(c.identity, c.district, nullptr, &source, &params), 0);
            EXPECT_EQ(ZkDestroyParameterObject(&params), 0);
        }
        // Read after the first call and with the fixture's objects alive, so that it counts them
        // and any later difference is due to the call under test.
        const long baseline = countingMemory().live.load();
        int failures = 0;
        // Makes the first allocation fail, then the second, and so on until the call gets through.
        // The bound only keeps a call that never succeeds from looping for ever.
        for (long k = 1; k < 200; ++k) {
            ZkU32 source = 7;
            ZkParameterObject *params = nullptr;
            // The counter runs on from earlier calls, so the target is relative: after 40
            // allocations, k = 3 makes the 43rd fail.
            countingMemory().failAt = countingMemory().mallocCalls.load() + k;
            const int status = CorxGetDsaParamsCreate(c.identity, c.district, nullptr, &source, &params);
            // Switched off at once, so that the checks and the destroy call below do not run into
            // the planned failure.
            countingMemory().failAt = -1;
            // Success means the call needed fewer than k allocations, so each of its steps has
            // already failed once in an earlier round.
            if (status == 0) {
                EXPECT_NE(params, nullptr);
                EXPECT_EQ(ZkDestroyParameterObject(&params), 0);
                break;
            }
            ++failures;
            EXPECT_EQ(status, ZK_ERROR_MEMORY) << "allocation " << k;
            EXPECT_EQ(source, 0u);
            EXPECT_EQ(params, nullptr);
            // Checked after every single failure, so a leak is pinned to the allocation that
            // caused it.
            EXPECT_EQ(countingMemory().live.load(), baseline) << "allocation " << k;
        }
        // Without a failure the loop would have proved nothing, for instance if the call did not
        // use the counting allocator.
        EXPECT_GT(failures, 0);
        // Covers the successful last round as well: destroying the object must give back all that
        // the call took.
        EXPECT_EQ(countingMemory().live.load(), baseline);
    }
}

} // namespace
