// Tests of identity objects: creation and implementations, the parameter
// calls and their statuses, one description per identity, clones, request
// attributes, the shared parameters, and the identity data of key objects.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "identity_fixture.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/ibe/identity/id_keyitems.h"
#include "qbr-core/ibe/identity/identity.h"

namespace {

using qbr::test::DistrictHandle;
using qbr::test::encodeIdentity;
using qbr::test::IdentityContext;
using qbr::test::IdentityHandle;
using qbr::test::sameTime;
using qbr::test::timeOf;
using Bytes = std::vector<unsigned char>;

class IdentityObjectTest : public ::testing::Test {
protected:
    IdentityContext ic_;
    ZkLibCtx *ctx() const { return ic_.ctx(); }
};

TEST_F(IdentityObjectTest, CreateAndImplementations) {
    // This one variable receives the result of most creations below. A create call refuses an
    // output that is not null, so it must be back at null, through the destroy call, before it is
    // used again.
    ZkIdentityObject *id = nullptr;
    EXPECT_EQ(ZkCreateIdentityObject(nullptr, ZkIdentityImplBasic, nullptr, &id), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkCreateIdentityObject(ctx(), ZkIdentityImplBasic, nullptr, nullptr), ZK_ERROR_NULL_ARG);
    int dummy = 0;
    EXPECT_EQ(ZkCreateIdentityObject(ctx(), ZkIdentityImplBasic, &dummy, &id), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(id, nullptr);
    EXPECT_EQ(ZkCreateIdentityObject(ctx(), nullptr, nullptr, &id), 0); // no implementation
    ASSERT_NE(id, nullptr);
    EXPECT_NE(id->mpCtx, nullptr); // the library context's
    // A copy of the pointer gives the call an occupied output without putting the only reference
    // to the first identity at risk.
    ZkIdentityObject *second = id;
    EXPECT_EQ(ZkCreateIdentityObject(ctx(), ZkIdentityImplBasic, nullptr, &second), ZK_ERROR_NON_NULL_ARG);
    EXPECT_EQ(ZkDestroyIdentityObject(&id), 0);
    EXPECT_EQ(id, nullptr);

    // The multiple-precision implementation: its own context, the library
    // context's, or something else (13).
    ZkMpIntCtx *mp = nullptr;
    // The test owns this context. The identity below keeps the pointer itself, as the comparison
    // shows, so the context is destroyed only after that identity.
    ASSERT_EQ(ZkCreateMpIntCtx(ctx(), ZkMpIntImplOpenSSL, nullptr, &mp), 0);
    ASSERT_EQ(ZkCreateIdentityObject(ctx(), ZkIdentityImplMpCtx, mp, &id), 0);
    EXPECT_EQ(id->mpCtx, mp);
    EXPECT_EQ(ZkDestroyIdentityObject(&id), 0);
    ASSERT_EQ(ZkCreateIdentityObject(ctx(), ZkIdentityImplMpCtx, nullptr, &id), 0);
    EXPECT_NE(id->mpCtx, nullptr);
    EXPECT_EQ(ZkDestroyIdentityObject(&id), 0);
    // The library context is a live object of another type, so the refusal comes from a check of
    // what the pointer leads to, not from a null test.
    EXPECT_EQ(ZkCreateIdentityObject(ctx(), ZkIdentityImplMpCtx, ctx(), &id), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(id, nullptr);
    EXPECT_EQ(ZkDestroyMpIntCtx(&mp), 0);
    // Calls the implementation directly with a selector meant for parameters. The identity pointer
    // is null at this point, yet the answer concerns the selector.
    EXPECT_EQ(ZkIdentityImplBasic(&id, nullptr, ZK_SEL_IDENTITY_PARAM_GET), ZK_ERROR_INVALID_TYPE);
}

// Even the basic implementation needs a multiple-precision context in the library context, and
// without one creation fails and leaves the output null.
TEST_F(IdentityObjectTest, WithoutMultiplePrecisionContextCreationIsRefused) {
    qbr::test::TestContext bare;
    ZkIdentityObject *id = nullptr;
    EXPECT_EQ(ZkCreateIdentityObject(bare.ctx(), ZkIdentityImplBasic, nullptr, &id), ZK_ERROR_INVALID_SET);
    EXPECT_EQ(id, nullptr);
}

TEST_F(IdentityObjectTest, ParameterCallsAndDestroy) {
    IdentityHandle h;
    ASSERT_EQ(ic_.create(h), 0);
    // An address that is never dereferenced; it only makes the output non-null, so that a call
    // that clears it can be told from one that leaves it alone.
    void *out = reinterpret_cast<void *>(1);
    EXPECT_EQ(ZkGetIdentityParam(nullptr, ZkIdentityParamTime, &out), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkGetIdentityParam(h.id, nullptr, &out), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkGetIdentityParam(h.id, ZkIdentityParamTime, nullptr), ZK_ERROR_NULL_ARG);
    // Set again because the calls above may have changed it. The null expected below must come
    // from the call with the wrong object type.
    out = reinterpret_cast<void *>(1);
    EXPECT_EQ(ZkGetIdentityParam(reinterpret_cast<ZkIdentityObject *>(ctx()), ZkIdentityParamTime, &out),
              ZK_ERROR_INVALID_ID_OBJ);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(ZkSetIdentityParam(nullptr, ZkIdentityParam822Email, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkSetIdentityParam(h.id, nullptr, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkSetIdentityParam(reinterpret_cast<ZkIdentityObject *>(ctx()), ZkIdentityParam822Email, nullptr),
              ZK_ERROR_INVALID_ID_OBJ);

    // Get-only, set-only and unknown selectors.
    struct Case {
        const char *name;
        ZkIdentityParam param;
        ZkU32 selector;
        int status;
    };
    // The rows hold functions, not results, and the loop calls them directly, which allows
    // selectors that the public get and set calls do not pass. No row succeeds in setting
    // anything, so the identity stays empty, as the last rows require.
    const std::vector<Case> cases = {
        {"time set", ZkIdentityParamTime, ZK_SEL_IDENTITY_PARAM_SET, ZK_ERROR_INVALID_SET},
        {"time other", ZkIdentityParamTime, 1, ZK_ERROR_INVALID_TYPE},
        {"common name set", ZkIdentityParamCommonName, ZK_SEL_IDENTITY_PARAM_SET, ZK_ERROR_INVALID_SET},
        {"IBE parameters set", ZkIdentityParamIBEParams, ZK_SEL_IDENTITY_PARAM_SET, ZK_ERROR_INVALID_SET},
        {"district other", ZkIdentityParamDistrict, 640, ZK_ERROR_INVALID_TYPE},
        {"e-mail other", ZkIdentityParam822Email, 0, ZK_ERROR_INVALID_TYPE},
        {"validity get", ZkIdentityParamAppIdValidity, ZK_SEL_IDENTITY_PARAM_GET, ZK_ERROR_INVALID_GET},
        {"attribute get", CorxIdentityParamKeyRequestAttr, ZK_SEL_IDENTITY_PARAM_GET, ZK_ERROR_INVALID_GET},
        {"attributes of get", CorxIdentityParamKeyRequestAttrId, ZK_SEL_IDENTITY_PARAM_GET, ZK_ERROR_INVALID_GET},
        {"attribute other", CorxIdentityParamKeyRequestAttr, 7, ZK_ERROR_INVALID_TYPE},
        {"time of an empty identity", ZkIdentityParamTime, ZK_SEL_IDENTITY_PARAM_GET, ZK_ERROR_GET_INFO_UNAVAILABLE},
        {"name of an empty identity", ZkIdentityParamCommonName, ZK_SEL_IDENTITY_PARAM_GET,
         ZK_ERROR_GET_INFO_UNAVAILABLE},
        {"district of an empty identity", ZkIdentityParamDistrict, ZK_SEL_IDENTITY_PARAM_GET,
         ZK_ERROR_GET_INFO_UNAVAILABLE},
        {"IBE parameters without district", ZkIdentityParamIBEParams, ZK_SEL_IDENTITY_PARAM_GET,
         ZK_ERROR_GET_INFO_UNAVAILABLE},
        {"e-mail of an empty identity", ZkIdentityParam822Email, ZK_SEL_IDENTITY_PARAM_GET,
         ZK_ERROR_GET_INFO_UNAVAILABLE},
        {"fields of an empty identity", ZkIdentityParamAppId, ZK_SEL_IDENTITY_PARAM_GET,
         ZK_ERROR_GET_INFO_UNAVAILABLE},
        {"key number of an empty identity", ZkIdentityParamFPEKeyNum, ZK_SEL_IDENTITY_PARAM_GET,
         ZK_ERROR_GET_INFO_UNAVAILABLE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        void *slot = nullptr;
        // Only the get selector receives an output slot; the others receive null. Those rows still
        // expect a selector error, so the selector must be judged before the missing information
        // is.
        EXPECT_EQ(c.param(h.id, c.selector == ZK_SEL_IDENTITY_PARAM_GET ? static_cast<void *>(&slot) : nullptr,
                          c.selector),
                  c.status);
    }

    ZkIdentityObject *none = nullptr;
    EXPECT_EQ(ZkDestroyIdentityObject(nullptr), 0);
    EXPECT_EQ(ZkDestroyIdentityObject(&none), 0);
    // Destroying the wrong kind of object is reported here, whereas ZkDestroyIdentityList answers
    // 0 for it. The context must survive the call, since the fixture still uses it.
    auto *wrong = reinterpret_cast<ZkIdentityObject *>(ctx());
    EXPECT_EQ(ZkDestroyIdentityObject(&wrong), ZK_ERROR_INVALID_ID_OBJ);
}

TEST_F(IdentityObjectTest, OneDescriptionPerIdentity) {
    IdentityHandle h;
    ASSERT_EQ(ic_.email(h, "alice@example.com", timeOf("20240310120000Z"), nullptr), 0);
    // The same kind of description with another address; the application identity below tries a
    // different kind. Both must be refused, so neither the kind nor the content opens a way to
    // replace the first.
    ZkEmailInfo other{"bob@example.com", timeOf("20240310120000Z")};
    EXPECT_EQ(ZkSetIdentityParam(h.id, ZkIdentityParam822Email, &other), ZK_ERROR_INVALID_SET);
    ZkAppIdInfo app{};
    app.commonName = "bob";
    app.time = timeOf("20240101000000Z");
    EXPECT_EQ(ZkSetIdentityParam(h.id, ZkIdentityParamAppId, &app), ZK_ERROR_INVALID_SET);
    void *out = nullptr;
    // Reads the name after the two refusals, to show that they did not overwrite part of the
    // description on their way to the error.
    ASSERT_EQ(ZkGetIdentityParam(h.id, ZkIdentityParamCommonName, &out), 0);
    const auto *name = static_cast<ZkItem *>(out);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(name->data), name->len), "alice@example.com");
}

TEST_F(IdentityObjectTest, CloneOutlivesItsSource) {
    // Declared outside the blocks, so that the handles destroy the source identities while the
    // copy remains.
    ZkObject *copy = nullptr;
    {
        IdentityHandle empty;
        ASSERT_EQ(ic_.create(empty), 0);
        // An identity without a description cannot be cloned, and the output stays null.
        EXPECT_EQ(ZkCloneObject(empty.id, &copy), ZK_ERROR_INVALID_ID_OBJ);
        EXPECT_EQ(copy, nullptr);
    }
    Bytes sourceDer;
    {
        IdentityHandle h;
        ASSERT_EQ(ic_.email(h, "Alice@Example.com", timeOf("20240310120000Z"), "acme#1"), 0);
        ZkKeyRequestAttrInfo attr{"tenant", reinterpret_cast<const unsigned char *>("north"), 5};
        ASSERT_EQ(ZkSetIdentityParam(h.id, CorxIdentityParamKeyRequestAttr, &attr), 0);
        // Encoding leaves the bytes in the identity as well as in sourceDer. It is done before
        // cloning so that the clone has a kept encoding to take over.
        ASSERT_EQ(encodeIdentity(h.id, ZK_ID_VERSION_DEFAULT | ZK_ID_FLAG_NO_PARAMS, sourceDer), 0);
        ASSERT_EQ(ZkCloneObject(h.id, &copy), 0);
    }
    auto *clone = static_cast<ZkIdentityObject *>(copy);
    // Everything the clone reads is its own.
    void *out = nullptr;
    ASSERT_EQ(ZkGetIdentityParam(clone, ZkIdentityParam822Email, &out), 0);
    // The address keeps the letter case it was given, unlike the common name, which is
    // lower-cased.
    EXPECT_STREQ(static_cast<ZkEmailValidityInfo *>(out)->address, "Alice@Example.com");
    ASSERT_EQ(ZkGetIdentityParam(clone, ZkIdentityParamTime, &out), 0);
    // Set as 12:00:00 and read back as 00:00:00 of the same day, so the time of an e-mail identity
    // is kept to the day.
    EXPECT_TRUE(sameTime(*static_cast<ZkTime *>(out), timeOf("20240310000000Z")));
    ASSERT_NE(clone->attributes, nullptr);
    EXPECT_STREQ(clone->attributes->name, "tenant");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(clone->attributes->value), clone->attributes->valueLength),
              "north");
    EXPECT_EQ(Bytes(clone->encoding.data, clone->encoding.data + clone->encoding.len), sourceDer);
    Bytes again;
    // A different version is asked for, so the kept bytes will not do and the clone must encode
    // from its own description, with the source already destroyed.
    ASSERT_EQ(encodeIdentity(clone, ZK_ID_VERSION_2 | ZK_ID_FLAG_NO_PARAMS, again), 0); // encoded afresh
    IdentityHandle d;
    ASSERT_EQ(ic_.create(d), 0);
    // The destroy call sets the pointer it is given to null, so it gets a variable of its own.
    ZkIdentityObject *cloneHandle = clone;
    EXPECT_EQ(ZkDestroyIdentityObject(&cloneHandle), 0);

    // An application identity clones with its district and fields.
    ZkAppIdInfo info{};
    info.commonName = "Bob";
    info.time = timeOf("20240101000000Z");
    info.district = "acme#9";
    info.application = "payroll";
    info.algorithm = ZK_ID_ALG_AES_EMES;
    info.keySize = 256;
    IdentityHandle app;
    ASSERT_EQ(ic_.app(app, info), 0);
    EXPECT_EQ(app.id->symmetric, 1u);
    // It still holds the address of the clone destroyed above, so it is reset before it serves as
    // an output again.
    copy = nullptr;
    ASSERT_EQ(ZkCloneObject(app.id, &copy), 0);
    IdentityHandle appClone;
    appClone.id = static_cast<ZkIdentityObject *>(copy);
    Bytes a, b;
    // Neither identity was encoded before the clone was made, so equal results show that the
    // encoded fields were copied, not just a finished encoding.
    ASSERT_EQ(encodeIdentity(app.id, 255 | ZK_ID_FLAG_NO_PARAMS, a), 0);
    ASSERT_EQ(encodeIdentity(appClone.id, 255 | ZK_ID_FLAG_NO_PARAMS, b), 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(appClone.id->symmetric, 1u);
    // The clone has its own district object, so the two identities can be destroyed in either
    // order.
    EXPECT_NE(appClone.id->district, app.id->district);
}

TEST_F(IdentityObjectTest, RequestAttributesKeepTheirOrder) {
    IdentityHandle h;
    ASSERT_EQ(ic_.create(h), 0);
    // The second attribute has no value but is given a length of 5 below, and must come out with
    // an empty value. The last one shows that an empty name is accepted, whereas a null name is
    // refused.
    const std::vector<std::pair<const char *, const char *>> attributes = {
        {"first", "1"}, {"second", nullptr}, {"third", "three"}, {"", "empty name"}};
    for (const auto &[name, value] : attributes) {
        ZkKeyRequestAttrInfo info{name, reinterpret_cast<const unsigned char *>(value),
                                  value != nullptr ? static_cast<ZkU32>(std::strlen(value)) : 5u};
        ASSERT_EQ(ZkSetIdentityParam(h.id, CorxIdentityParamKeyRequestAttr, &info), 0);
    }
    ZkKeyRequestAttrInfo noName{nullptr, nullptr, 0};
    EXPECT_EQ(ZkSetIdentityParam(h.id, CorxIdentityParamKeyRequestAttr, &noName), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(ZkSetIdentityParam(h.id, CorxIdentityParamKeyRequestAttr, nullptr), ZK_ERROR_INVALID_ASSOCIATED_INFO);

    IdentityHandle other;
    ASSERT_EQ(ic_.create(other), 0);
    ZkKeyRequestAttrInfo own{"own", reinterpret_cast<const unsigned char *>("x"), 1};
    ASSERT_EQ(ZkSetIdentityParam(other.id, CorxIdentityParamKeyRequestAttr, &own), 0);
    // Appends the attributes of the first identity behind those already present, so "own" stays in
    // front and the list grows from one entry to five.
    ASSERT_EQ(ZkSetIdentityParam(other.id, CorxIdentityParamKeyRequestAttrId, h.id), 0);
    ASSERT_EQ(ZkSetIdentityParam(other.id, CorxIdentityParamKeyRequestAttrId, other.id), 0); // itself: nothing
    EXPECT_EQ(ZkSetIdentityParam(other.id, CorxIdentityParamKeyRequestAttrId, nullptr),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);

    std::vector<std::pair<std::string, std::string>> seen;
    // Walks the chain itself because the request attributes have no get call; the order of the
    // nodes is what is being tested.
    for (const CorxRequestAttr *node = other.id->attributes; node != nullptr; node = node->next) {
        EXPECT_EQ(std::strlen(node->name), node->nameLength);
        seen.emplace_back(node->name, std::string(reinterpret_cast<char *>(node->value), node->valueLength));
    }
    // Five entries also prove that adding the identity's attributes to itself did not double them,
    // and that the refused calls added nothing.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"own", "x"}, {"first", "1"}, {"second", ""}, {"third", "three"}, {"", "empty name"}};
    EXPECT_EQ(seen, expected);
}

TEST_F(IdentityObjectTest, DistrictParameter) {
    IdentityHandle h;
    ASSERT_EQ(ic_.create(h), 0);
    DistrictHandle unnamed;
    // A district without a qualified name. It is of the right type, so its refusal below differs
    // from that of the identity passed in place of a district.
    ASSERT_EQ(ZkCreateDistrictObject(ctx(), ZkDistrictImplMpCtx, nullptr, &unnamed.district), 0);
    EXPECT_EQ(ZkSetIdentityParam(h.id, ZkIdentityParamDistrict, nullptr), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(ZkSetIdentityParam(h.id, ZkIdentityParamDistrict, h.id), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(ZkSetIdentityParam(h.id, ZkIdentityParamDistrict, unnamed.district), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    DistrictHandle named;
    ASSERT_EQ(ic_.district(named, "acme#3"), 0);
    ASSERT_EQ(ZkSetIdentityParam(h.id, ZkIdentityParamDistrict, named.district), 0);
    // A second district is refused even when it is the very one already set, so the call cannot be
    // repeated freely.
    EXPECT_EQ(ZkSetIdentityParam(h.id, ZkIdentityParamDistrict, named.district), ZK_ERROR_INVALID_SET);
    void *out = nullptr;
    ASSERT_EQ(ZkGetIdentityParam(h.id, ZkIdentityParamDistrict, &out), 0);
    EXPECT_NE(out, named.district); // a clone of its own
    void *name = nullptr;
    ASSERT_EQ(ZkGetDistrictParam(static_cast<ZkDistrictObject *>(out), ZkDistrictParamQualifiedName, &name), 0);
    EXPECT_STREQ(static_cast<char *>(name), "acme#3");
    // A district without Boneh-Franklin parameters has none to give.
    EXPECT_EQ(ZkGetIdentityParam(h.id, ZkIdentityParamIBEParams, &out), ZK_ERROR_GET_INFO_UNAVAILABLE);
}

TEST_F(IdentityObjectTest, KeyParametersOfIdentityData) {
    ZkKeyObject *key = nullptr;
    ASSERT_EQ(ZkCreateKeyObject(ctx(), ZkKeyImplDefault, nullptr, &key), 0);
    void *out = nullptr;
    // Before anything is attached, both parameters answer that the information is unavailable
    // rather than giving an empty item.
    EXPECT_EQ(ZkGetKeyParam(key, ZkKeyParamEncodedIdentity, &out), ZK_ERROR_GET_INFO_UNAVAILABLE);
    EXPECT_EQ(ZkGetKeyParam(key, ZkKeyParamResponseMessage, &out), ZK_ERROR_GET_INFO_UNAVAILABLE);
    EXPECT_EQ(ZkSetKeyParam(key, ZkKeyParamEncodedIdentity, nullptr), ZK_ERROR_INVALID_SET);
    EXPECT_EQ(ZkSetKeyParam(key, ZkKeyParamResponseMessage, nullptr), ZK_ERROR_INVALID_SET);
    EXPECT_EQ(ZkKeyParamEncodedIdentity(key, &out, 0), ZK_ERROR_INVALID_TYPE);
    EXPECT_EQ(ZkKeyParamResponseMessage(key, &out, 585), ZK_ERROR_INVALID_TYPE);

    // What the key-server client leaves in a key.
    static unsigned char der[] = {0x30, 0x03, 0x0C, 0x01, 0x61};
    static unsigned char message[] = "key issued";
    key->attached[kKeyAttachedEncodedIdentity] = ZkItem{der, sizeof der};
    // The final zero is left out of the length, so it is 10 and not 11. The getter hands the
    // message out as a C string, while the encoded identity comes back as an item with a length.
    key->attached[kKeyAttachedResponseMessage] = ZkItem{message, sizeof message - 1};
    ASSERT_EQ(ZkGetKeyParam(key, ZkKeyParamEncodedIdentity, &out), 0);
    EXPECT_EQ(static_cast<ZkItem *>(out)->data, der);
    EXPECT_EQ(static_cast<ZkItem *>(out)->len, sizeof der);
    ASSERT_EQ(ZkGetKeyParam(key, ZkKeyParamResponseMessage, &out), 0);
    EXPECT_STREQ(static_cast<char *>(out), "key issued");
    // Detached before the key is destroyed, so that its clean-up finds no pointers to memory that
    // was not allocated for it.
    key->attached[kKeyAttachedEncodedIdentity] = ZkItem{};
    key->attached[kKeyAttachedResponseMessage] = ZkItem{};
    EXPECT_EQ(ZkDestroyKeyObject(&key), 0);
}

TEST_F(IdentityObjectTest, EmailAndDomainOfTheCommonName) {
    IdentityHandle h;
    ASSERT_EQ(ic_.email(h, "Carol.Q@Sub.Example.COM", timeOf("20240310120000Z"), nullptr), 0);
    const char *address = nullptr;
    const char *domain = nullptr;
    std::uint32_t addressLength = 0, domainLength = 0;
    ASSERT_EQ(CorxGetEmailAndDomain(h.id, &address, &addressLength, &domain, &domainLength), 0);
    // Both results are read by length. The common name has 23 characters, and the domain is the 15
    // after the @, lower-cased like the rest.
    EXPECT_EQ(std::string(address, addressLength), "carol.q@sub.example.com");
    EXPECT_EQ(std::string(domain, domainLength), "sub.example.com");
    ZkAppIdInfo info{};
    info.commonName = "payroll-service";
    info.time = timeOf("20240101000000Z");
    info.algorithm = ZK_ID_ALG_FFX;
    IdentityHandle app;
    ASSERT_EQ(ic_.app(app, info), 0);
    EXPECT_EQ(app.id->symmetric, 0u); // FFX is not marked symmetric
    // A name without an @ is no error: the call succeeds with no address. The variables still hold
    // the results of the first call, so the null and the zeros must have been written by this one.
    ASSERT_EQ(CorxGetEmailAndDomain(app.id, &address, &addressLength, &domain, &domainLength), 0);
    EXPECT_EQ(address, nullptr);
    EXPECT_EQ(addressLength, 0u);
    EXPECT_EQ(domainLength, 0u);
}

TEST_F(IdentityObjectTest, KeyNumberIdentityWaitsForItsCompletion) {
    IdentityHandle h;
    ASSERT_EQ(ic_.create(h), 0);
    ZkFPEKeyNumInfo info{};
    info.fields.commonName = "cards";
    info.formatName = "cc";
    info.keyNumber = 3;
    EXPECT_EQ(ZkSetIdentityParam(h.id, ZkIdentityParamFPEKeyNum, nullptr), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    ASSERT_EQ(ZkSetIdentityParam(h.id, ZkIdentityParamFPEKeyNum, &info), 0);
    void *out = nullptr;
    ASSERT_EQ(ZkGetIdentityParam(h.id, ZkIdentityParamFPEKeyNum, &out), 0);
    const auto *kept = static_cast<ZkFPEKeyNumInfo *>(out);
    // The fields can be read back at once, before completion, and the structure returned carries
    // the format name and key number next to the common fields.
    EXPECT_STREQ(kept->fields.commonName, "cards");
    EXPECT_STREQ(kept->formatName, "cc");
    EXPECT_EQ(kept->keyNumber, 3u);
    EXPECT_EQ(h.id->record->keyNumberMark, 1u);
    ZkU32 length = 0;
    // Completion asks the policy for its key-number tables; this library
    // context has no policy context.
    EXPECT_EQ(ZkEncodeIdentity(h.id, 255 | ZK_ID_FLAG_NO_PARAMS, nullptr, nullptr, nullptr, nullptr, 0, &length),
              ZK_ERROR_INVALID_POLICY_CTX);
    // The failed encoding must not count as completion, so the mark is unchanged and the identity
    // keeps its fields for another attempt.
    EXPECT_EQ(h.id->record->keyNumberMark, 1u);
    ZkObject *copy = nullptr;
    // An identity still waiting for completion can be cloned, unlike an empty one, because it
    // already has a description.
    ASSERT_EQ(ZkCloneObject(h.id, &copy), 0);
    IdentityHandle clone;
    // The handle takes over the clone, so it is destroyed with the others when the test ends.
    clone.id = static_cast<ZkIdentityObject *>(copy);
    ASSERT_EQ(ZkGetIdentityParam(clone.id, ZkIdentityParamFPEKeyNum, &out), 0);
    EXPECT_STREQ(static_cast<ZkFPEKeyNumInfo *>(out)->formatName, "cc");
}

} // namespace
