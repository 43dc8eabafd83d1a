// The questions of the policy context: the table of answers that take an
// input (identities, district objects, the header selector), the answers
// the context changes (key refresh, strict checking), unknown questions, the
// file implementation against the buffer one, the do-nothing policy, and a
// context whose implementation installed no policy.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "policy_dump.h"
#include "qbr-core/ibe/api/policyctx.h"
#include "qbr-core/ibe/policy/dnpolicy.h"
#include "support/test_context.h"
#include "quiblumo/quiblumo.h"

namespace policy_info_test { // file-local names, distinct in a unity build
namespace {

std::string dataPath(const std::string &name) { return std::string(QBR_TEST_DATA_DIR) + "/policy/" + name; }

// Reading in binary mode keeps the bytes as stored, which the file test needs when it compares the
// document returned by a context with this string. A file that cannot be opened yields an empty
// string here, not a failure.
std::string readPolicy(const std::string &name) {
    std::ifstream in(dataPath(name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each test gets a fresh pair of contexts: full_ from full.xml and bare_ from a document with
// nothing but its root element, so the same question can be put to a configured and an
// unconfigured policy. Objects made by identity() and district() belong to the fixture, while a
// further context made by a test must be destroyed by that test.
class PolicyInfo : public ::testing::Test {
protected:
    void SetUp() override {
        ZkMpIntCtx *mp = nullptr;
        ASSERT_EQ(ZkCreateMpIntCtx(tc_.ctx(), ZkMpIntImplOpenSSL, nullptr, &mp), 0);
        // The integer context has to be alive when it is handed to the library context, so the
        // local handle is released only after this call.
        ASSERT_EQ(ZkSetLibCtxParam(tc_.ctx(), ZkLibCtxParamMpCtx, mp), 0);
        ZkDestroyMpIntCtx(&mp);
        full_ = make(readPolicy("full.xml"));
        bare_ = make("<clientPolicy version=\"1\"/>");
        // make() reports a failed creation with a non-fatal check and still returns, so these
        // fatal checks are what keeps a test body from running with a null policy.
        ASSERT_NE(full_, nullptr);
        ASSERT_NE(bare_, nullptr);
    }
    void TearDown() override {
        ZkDestroyPolicyCtx(&full_);
        ZkDestroyPolicyCtx(&bare_);
        // The loops bind by reference because the destroy calls take the address of the stored
        // pointer. The library context in tc_ is a member and is therefore still alive while these
        // objects go.
        for (ZkIdentityObject *&id : identities_)
            ZkDestroyIdentityObject(&id);
        for (ZkDistrictObject *&d : districts_)
            ZkDestroyDistrictObject(&d);
    }

    // Uses EXPECT rather than ASSERT because the fatal form returns without a value and does not
    // compile in a function that returns one. The cast is needed since the creation call takes its
    // associated info as a non-const pointer. The caller owns the result.
    ZkPolicyCtx *make(const std::string &text) {
        ZkPolicyCtx *policy = nullptr;
        EXPECT_EQ(ZkCreatePolicyCtx(tc_.ctx(), ZkPolicyImplXmlBuffer, const_cast<char *>(text.c_str()), &policy), 0);
        return policy;
    }

    // Builds an identity from an address and a fixed time, so that the address is the only thing
    // that differs between cases. The pointer is recorded for TearDown, and callers must not
    // destroy it.
    ZkIdentityObject *identity(const char *address) {
        ZkIdentityObject *id = nullptr;
        EXPECT_EQ(ZkCreateIdentityObject(tc_.ctx(), ZkIdentityImplBasic, nullptr, &id), 0);
        ZkEmailInfo info{address, ZkTime{2020, 1, 1, 0, 0, 0}};
        EXPECT_EQ(ZkSetIdentityParam(id, ZkIdentityParam822Email, &info), 0);
        identities_.push_back(id);
        return id;
    }

    ZkDistrictObject *district(const char *name) {
        ZkDistrictObject *d = nullptr;
        EXPECT_EQ(ZkCreateDistrictObject(tc_.ctx(), ZkDistrictImplBasic, nullptr, &d), 0);
        // A null name skips the parameter and leaves the district unnamed, which is how the table
        // of district questions gets its case without a name.
        if (name != nullptr) {
            EXPECT_EQ(ZkSetDistrictParam(d, ZkDistrictParamDomainName, const_cast<char *>(name)), 0);
        }
        districts_.push_back(d);
        return d;
    }

    // The answer as text: "none", a quoted text, a number, "state=N text".
    static std::string ask(ZkPolicyCtx *policy, ZkU32 code, void *input, int *status = nullptr) {
        void *answer = nullptr;
        const int s = CorxPolicyGetInfoAlloc(policy, code, input, &answer);
        // The status is stored before the failure branch returns, so a caller that passes a
        // pointer sees the code on both paths.
        if (status != nullptr)
            *status = s;
        // A failed question must leave the answer null. There is then nothing to free, and the
        // text becomes, for example, "status=558".
        if (s != 0) {
            EXPECT_EQ(answer, nullptr);
            return "status=" + std::to_string(s);
        }
        std::string out = "none";
        if (answer != nullptr) {
            // The answer arrives as an untyped pointer whose layout depends on the question. A
            // question with a new layout needs its own case here, because the default branch would
            // read it as text.
            switch (code) {
            case ZK_POLICY_INFO_FEDERATION_WHITELIST: {
                const auto *w = static_cast<const ZkPolicyWhitelistAnswer *>(answer);
                out = "state=" + std::to_string(w->state) + " " +
                      policytest::esc(reinterpret_cast<const char *>(w->text.data), w->text.len);
                break;
            }
            case ZK_POLICY_INFO_IS_DISTRICT_AGGRESSIVE:
            case ZK_POLICY_INFO_IS_DISTRICT_TRUSTED:
            case ZK_POLICY_INFO_PARAM_REFRESH_NEGATIVE:
            case ZK_POLICY_INFO_PARAM_REFRESH_POSITIVE:
            case ZK_POLICY_INFO_STRICT_PARAM_CHECK:
            case ZK_POLICY_INFO_KEY_REFRESH_INTERVAL:
            case ZK_POLICY_INFO_KEY_HARD_EXPIRATION:
                out = std::to_string(*static_cast<const std::int32_t *>(answer));
                break;
            default: {
                const auto *t = static_cast<const ZkPolicyTextAnswer *>(answer);
                // The terminator sits at index len and is not counted in it, so the text can be
                // used both by length and as a C string.
                EXPECT_EQ(t->text.data[t->text.len], 0); // NUL after the text
                out = policytest::esc(reinterpret_cast<const char *>(t->text.data), t->text.len);
            }
            }
        }
        // The answer goes back through the same policy that produced it, after its contents were
        // copied into out. A null answer takes this path too, so freeing null is expected to
        // return 0.
        EXPECT_EQ(CorxPolicyGetInfoFree(policy, answer), 0);
        return out;
    }

    qbr::test::TestContext tc_;
    ZkPolicyCtx *full_ = nullptr;
    ZkPolicyCtx *bare_ = nullptr;
    std::vector<ZkIdentityObject *> identities_;
    std::vector<ZkDistrictObject *> districts_;
};

TEST_F(PolicyInfo, QuestionsAboutIdentities) {
    struct Case {
        ZkU32 code;
        const char *address;
        // Chooses between full_ and bare_. For question 260 this separates three states: bare_
        // gives 0, full_ gives 1 for other.org, which matches nothing, and 2 for partner.org,
        // which does. The domain text comes back in all three.
        bool full;
        const char *answer;
    } cases[] = {
        {257, "bob@example.com", true, "\"example.com\""},
        {257, "Bob@Corp.Example.Com", true, "\"corp.example.com\""}, // the address is lower-cased
        {257, "bob@other.org", true, "none"},
        {257, "bob@sub.example.com", true, "none"}, // local domains compare exactly
        {257, "bob@example.com", false, "none"},
        {258, "bob@example.com", true, "\"provisioned.example.com\""},
        {258, "carol@anywhere.net", true, "\"provisioned.example.com\""},
        {258, "dave@example.com", true, "none"},
        {258, "bob@example.com", false, "none"},
        {259, "bob@example.com", true, "none"},
        {260, "x@partner.org", true, "state=2 \"partner.org\""},
        {260, "x@a.TRUSTED.net", true, "state=2 \"a.trusted.net\""},
        {260, "x@other.org", true, "state=1 \"other.org\""},
        {260, "x@partner.org", false, "state=0 \"partner.org\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " " + c.address + (c.full ? " full" : " bare"));
        // Each row asks with a newly made identity, so no row depends on an object used by an
        // earlier one.
        EXPECT_EQ(ask(c.full ? full_ : bare_, c.code, identity(c.address)), c.answer);
    }
}

TEST_F(PolicyInfo, QuestionsAboutDistricts) {
    struct Case {
        ZkU32 code;
        const char *name;
        // Chooses the policy as in the identity table. The built-in aggressive district shows why
        // both are needed: it answers 1 under bare_, but 0 under full_, which brings its own list.
        bool full;
        const char *answer;
    } cases[] = {
        {262, "aggressive.example.com", true, "1"},
        {262, "AGGRESSIVE.example.com", true, "1"},
        {262, "other.example.com", true, "0"},
        {262, kPolicyBuiltinAggressiveDistrict, true, "0"}, // the policy's list replaces the built-in one
        {262, kPolicyBuiltinAggressiveDistrict, false, "1"},
        {262, "other.example.com", false, "0"},
        {266, "trusted.example.com", true, "1"},
        {266, "keys.partner.org", true, "1"},
        {266, "mail.example.com", true, "1"}, // a local domain is trusted
        {266, "other.example.com", true, "0"},
        {266, nullptr, true, "0"},            // a district without name
        {266, "trusted.example.com", false, "0"},
    };
    for (const Case &c : cases) {
        // A null name is replaced in the trace because appending a null pointer to a std::string
        // is undefined.
        SCOPED_TRACE(std::to_string(c.code) + " " + (c.name != nullptr ? c.name : "(none)"));
        EXPECT_EQ(ask(c.full ? full_ : bare_, c.code, district(c.name)), c.answer);
    }
}

TEST_F(PolicyInfo, WrongInputsAreRefused) {
    int status = 0;
    // The returned text is ignored and only the status counts, though ask() also checks that no
    // answer was left behind. An object of the wrong kind and a null pointer must give the same
    // error for identity questions.
    ask(full_, 257, district("example.com"), &status);
    EXPECT_EQ(status, ZK_ERROR_INVALID_ID_OBJ);
    ask(full_, 260, nullptr, &status);
    EXPECT_EQ(status, ZK_ERROR_INVALID_ID_OBJ);
    ask(full_, 262, identity("a@b.c"), &status);
    EXPECT_EQ(status, ZK_ERROR_INVALID_DIST_OBJ);
    // The header selector is a plain number rather than an object, so its absence is reported as a
    // wrong type, not as a wrong object.
    ask(full_, ZK_POLICY_INFO_HEADER_OR_FOOTER, nullptr, &status);
    EXPECT_EQ(status, ZK_ERROR_INVALID_TYPE);
    // Codes the policy does not know, including both ends of the 32-bit range. The input is null
    // throughout, so the refusal has to come from the code itself.
    for (ZkU32 code : {0u, 1000u, 514u, 1283u, 1299u, 2050u, 0xFFFFFFFFu}) {
        ask(full_, code, nullptr, &status);
        EXPECT_EQ(status, ZK_ERROR_POLICY_NOT_SUPPORTED) << code;
    }
}

TEST_F(PolicyInfo, HeaderOrFooterBySelector) {
    // The selector is passed by address: 0 asks for the footer, and the question's own code asks
    // for the header.
    ZkU32 footer = 0;
    ZkU32 header = ZK_POLICY_INFO_HEADER_OR_FOOTER; // what the mail writer passes
    // The blanks around the footer must survive parsing, so trimming the element text would break
    // this line.
    EXPECT_EQ(ask(full_, ZK_POLICY_INFO_HEADER_OR_FOOTER, &footer), "\"  Footer kept as written  \"");
    EXPECT_EQ(ask(full_, ZK_POLICY_INFO_HEADER_OR_FOOTER, &header), "\"Internal header\"");
    // A policy without its own texts falls back to the built-in ones. The constants go through the
    // same escaping that ask() applies, otherwise their line ends would not compare equal.
    EXPECT_EQ(ask(bare_, ZK_POLICY_INFO_HEADER_OR_FOOTER, &footer), policytest::esc(kPolicyBuiltinFooter));
    EXPECT_EQ(ask(bare_, ZK_POLICY_INFO_HEADER_OR_FOOTER, &header), policytest::esc(kPolicyBuiltinHeaderInternal));
    // The built-in footer ends its line.
    EXPECT_EQ(std::string(kPolicyBuiltinFooter).substr(std::strlen(kPolicyBuiltinFooter) - 2), "\r\n");
    // The built-in page carries the writer's three placeholders.
    for (const char *placeholder : {"$(META)", "$(SCRIPT)", "$(FORM)"})
        EXPECT_NE(std::string(kPolicyBuiltinJktTemplate).find(placeholder), std::string::npos) << placeholder;
}

TEST_F(PolicyInfo, DisabledKeyRefreshAnswersZero) {
    // Asking before the switch proves that the document sets both values, so the zeros afterwards
    // can only come from the parameter. The change stays inside this test because full_ is created
    // anew for each one.
    EXPECT_EQ(ask(full_, ZK_POLICY_INFO_KEY_REFRESH_INTERVAL, nullptr), "600");
    EXPECT_EQ(ask(full_, ZK_POLICY_INFO_KEY_HARD_EXPIRATION, nullptr), "7200");
    ASSERT_EQ(ZkSetPolicyParam(full_, ZkPolicyParamDisableKeyRefresh, nullptr), 0);
    EXPECT_EQ(ask(full_, ZK_POLICY_INFO_KEY_REFRESH_INTERVAL, nullptr), "0");
    EXPECT_EQ(ask(full_, ZK_POLICY_INFO_KEY_HARD_EXPIRATION, nullptr), "0");
}

// The strict-checking override: (policy value, sets in order with their
// statuses, the answer of 265 after them).
TEST_F(PolicyInfo, StrictParamCheckOverride) {
    struct Set {
        ZkU32 value;
        int status;
    };
    // The low bit of the policy value is the setting and the next bit locks it. With 3, setting 1
    // agrees with the low bit and returns 0, setting 0 is refused, and the answer stays 3. Without
    // the lock the last set wins: policy 1, then 0, then 1 answers 1.
    struct Case {
        int policyValue;
        std::vector<Set> sets;
        const char *answer;
    } cases[] = {
        {0, {}, "0"},
        {0, {{1, 0}}, "1"},
        {1, {{0, 0}}, "0"},
        {2, {{1, ZK_ERROR_INVALID_SET}}, "2"}, // locked, not strict
        {2, {{0, 0}}, "2"},
        {3, {{0, ZK_ERROR_INVALID_SET}}, "3"},
        // A matching set and then another: the lock still holds.
        {3, {{1, 0}, {0, ZK_ERROR_INVALID_SET}}, "3"},
        {2, {{0, 0}, {1, ZK_ERROR_INVALID_SET}}, "2"},
        {1, {{0, 0}, {1, 0}}, "1"},
        {6, {}, "2"}, // masked with 3
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("policy " + std::to_string(c.policyValue));
        // Sets change the context they are applied to, so a case needs a context of its own to
        // start from the document's value.
        ZkPolicyCtx *p = make("<clientPolicy version=\"1\"><strictParameterChecking value=\"" +
                              std::to_string(c.policyValue) + "\"/></clientPolicy>");
        for (const Set &s : c.sets) {
            // The copy provides a non-const address, since s is a const reference.
            ZkU32 value = s.value;
            EXPECT_EQ(ZkSetPolicyParam(p, ZkPolicyParamStrictParamCheck, &value), s.status) << s.value;
        }
        // Asked after the refused sets as well, which shows that a refusal leaves the earlier
        // value in place.
        EXPECT_EQ(ask(p, ZK_POLICY_INFO_STRICT_PARAM_CHECK, nullptr), c.answer);
        ZkDestroyPolicyCtx(&p);
    }
    // bare_ holds no lock, so these two refusals concern the argument: a value other than 0 or 1,
    // or no value, gives a different error from a locked setting.
    ZkU32 two = 2;
    EXPECT_EQ(ZkSetPolicyParam(bare_, ZkPolicyParamStrictParamCheck, &two), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(ZkSetPolicyParam(bare_, ZkPolicyParamStrictParamCheck, nullptr), ZK_ERROR_INVALID_ASSOCIATED_INFO);
}

TEST_F(PolicyInfo, FileImplementationAnswersAsTheBuffer) {
    ZkFileCtx *files = nullptr;
    ASSERT_EQ(ZkCreateFileCtx(tc_.ctx(), ZkFileImplPOSIX, nullptr, &files), 0);
    for (const char *name : {"full.xml", "fpe_config.xml", "repeats.xml"}) {
        SCOPED_TRACE(name);
        const std::string path = dataPath(name);
        // The structure holds only a pointer to the path, so the string must be a named variable
        // that lives past the creation call.
        ZkPolicyXmlFileInfo info{files, path.c_str()};
        ZkPolicyCtx *fromFile = nullptr;
        ASSERT_EQ(ZkCreatePolicyCtx(tc_.ctx(), ZkPolicyImplXmlFile, &info, &fromFile), 0);
        ZkPolicyCtx *fromBuffer = make(readPolicy(name));
        // Both contexts get the same list of questions and their answers are compared as text, so
        // the two implementations must agree on failures as well as on values.
        for (const auto &asked : policytest::askedCodes())
            EXPECT_EQ(policytest::answerText(fromFile, asked), policytest::answerText(fromBuffer, asked)) << asked.code;
        // The context hands out its document text, which is compared before fromFile is destroyed
        // and is not freed by the test.
        char *xml = nullptr;
        ASSERT_EQ(ZkGetPolicyParam(fromFile, ZkPolicyParamXMLData, reinterpret_cast<void **>(&xml)), 0);
        EXPECT_EQ(std::string(xml), readPolicy(name));
        ZkDestroyPolicyCtx(&fromFile);
        ZkDestroyPolicyCtx(&fromBuffer);
    }
    const std::string missing = dataPath("no_such_policy.xml");
    ZkPolicyXmlFileInfo info{files, missing.c_str()};
    ZkPolicyCtx *none = nullptr;
    // Only a non-zero status is required for a missing file, whereas the argument errors below are
    // pinned to one code. In either case no context may be handed out.
    EXPECT_NE(ZkCreatePolicyCtx(tc_.ctx(), ZkPolicyImplXmlFile, &info, &none), 0);
    EXPECT_EQ(none, nullptr);
    ZkPolicyXmlFileInfo noPath{files, nullptr};
    EXPECT_EQ(ZkCreatePolicyCtx(tc_.ctx(), ZkPolicyImplXmlFile, &noPath, &none), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(ZkCreatePolicyCtx(tc_.ctx(), ZkPolicyImplXmlFile, nullptr, &none), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    // No file context given and none in the library context.
    const std::string full = dataPath("full.xml");
    // The path is valid here, so the missing file context is the only reason to refuse. Installing
    // one in the library context during SetUp would make this check fail.
    ZkPolicyXmlFileInfo noFiles{nullptr, full.c_str()};
    EXPECT_EQ(ZkCreatePolicyCtx(tc_.ctx(), ZkPolicyImplXmlFile, &noFiles, &none), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    // Destroyed last, after the policy contexts that were created with it.
    ZkDestroyFileCtx(&files);
}

TEST_F(PolicyInfo, DoNothingPolicy) {
    ZkPolicyCtx *p = nullptr;
    ASSERT_EQ(ZkCreatePolicyCtx(tc_.ctx(), CorxPolicyDoNothing, nullptr, &p), 0);
    // Three questions have fixed answers, one of them the largest signed 32-bit number, and the
    // others fail. Question 257 gets a null identity yet does not report a wrong object as full_
    // does, so the input is not what this policy judges.
    struct Case {
        ZkU32 code;
        const char *answer;
    } cases[] = {{263, "0"}, {264, "2147483647"}, {265, "0"}, {513, "status=558"}, {1027, "status=558"},
                 {257, "status=558"}, {1000, "status=558"}};
    for (const Case &c : cases)
        EXPECT_EQ(ask(p, c.code, nullptr), c.answer) << c.code;
    ZkU32 count = 0;
    EXPECT_EQ(ZkGetKeyNumArray(p, nullptr, nullptr, 0, &count, nullptr), ZK_ERROR_POLICY_NOT_SUPPORTED);
    ZkDestroyPolicyCtx(&p);
    // This policy takes no associated info, so even a valid pointer is refused, and p must be null
    // afterwards.
    int info = 0;
    EXPECT_EQ(ZkCreatePolicyCtx(tc_.ctx(), CorxPolicyDoNothing, &info, &p), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(p, nullptr);
}

TEST_F(PolicyInfo, DistrictFromEmail) {
    struct Case {
        const char *address;
        const char *district;
    } cases[] = {{"bob@example.com", "example.com"}, {"Bob@Mail.Example.COM", "mail.example.com"},
                 {"a@b", "b"}};
    for (const Case &c : cases) {
        ZkItem *item = nullptr;
        ASSERT_EQ(GetDistrictFromEmailAlloc(full_, 0, identity(c.address), &item), 0) << c.address;
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(item->data), item->len), c.district);
        EXPECT_EQ(item->data[item->len], 0);
        // The item is released by the same call as a policy answer, so it must come from a
        // matching allocation.
        EXPECT_EQ(CorxPolicyGetInfoFree(full_, item), 0);
    }
    // Starting from a non-null dummy pointer shows that the failing call itself clears the output.
    ZkItem *item = reinterpret_cast<ZkItem *>(1);
    EXPECT_EQ(GetDistrictFromEmailAlloc(full_, 0, district("example.com"), &item), ZK_ERROR_INVALID_ID_OBJ);
    EXPECT_EQ(item, nullptr);
    // An identity without an address yet has no district.
    ZkIdentityObject *empty = nullptr;
    ASSERT_EQ(ZkCreateIdentityObject(tc_.ctx(), ZkIdentityImplBasic, nullptr, &empty), 0);
    // Registered by hand because it was not made by identity(), so that TearDown destroys it too.
    identities_.push_back(empty);
    EXPECT_EQ(GetDistrictFromEmailAlloc(full_, 0, empty, &item), 0);
    EXPECT_EQ(item, nullptr);
}

// Works on the parsed policy directly, without a policy context, so the matching rules are tested
// apart from the questions that use them.
TEST(PolicyAccessors, SettingsAndMatching) {
    qbr::test::TestContext tc;
    const std::string text = readPolicy("full.xml") ;
    ClientPolicy *p = nullptr;
    ASSERT_EQ(ParseClientPolicy(text.c_str(), &p, tc.ctx()), 0);
    // Copies the setting into a string before freeing it, since the caller owns the returned
    // memory. A missing setting becomes "NULL", because a std::string cannot be built from a null
    // pointer.
    const auto setting = [&](const char *group, const char *name) {
        char *value = qx_cp_get_client_setting(p, group, name, tc.ctx());
        const std::string out = value == nullptr ? "NULL" : value;
        ZkFree(tc.ctx(), reinterpret_cast<void **>(&value));
        return out;
    };
    EXPECT_EQ(setting("outlook", "autoEncrypt"), "true");
    EXPECT_EQ(setting("outlook", "level"), "3");
    EXPECT_EQ(setting("Outlook", "level"), "NULL"); // exact group names
    EXPECT_EQ(setting("outlook", "missing"), "NULL");
    EXPECT_EQ(setting("empty", "level"), "NULL");
    EXPECT_EQ(setting(nullptr, "level"), "NULL");
    // Local domains compare exactly; the other lists are patterns without case.
    EXPECT_EQ(qx_cp_is_local_domain(p, "example.com", tc.ctx()), 1);
    EXPECT_EQ(qx_cp_is_local_domain(p, "EXAMPLE.com", tc.ctx()), 0);
    EXPECT_EQ(qx_cp_is_user_on_whitelist(p, "ANYONE@Example.COM", tc.ctx()), 1);
    // One address at other.org is on the list and another is not, so an entry can cover a single
    // user without admitting the domain.
    EXPECT_EQ(qx_cp_is_user_on_whitelist(p, "alice@other.org", tc.ctx()), 1);
    EXPECT_EQ(qx_cp_is_user_on_whitelist(p, "bob@other.org", tc.ctx()), 0);
    EXPECT_EQ(qx_cp_is_user_on_whitelist(p, nullptr, tc.ctx()), 0);
    EXPECT_EQ(qx_cp_is_trusted_district(p, "corp.example.com", tc.ctx()), 1); // only a local domain
    // The start value of -1 cannot be mistaken for a result, so the 2 below must have been written
    // by the call.
    std::int32_t count = -1;
    EXPECT_EQ(qx_cp_is_domain_on_fed_whitelist(p, "x.trusted.net", &count, tc.ctx()), 1);
    EXPECT_EQ(count, 2);
    char *domain = qx_cp_get_primary_domain(p, tc.ctx());
    EXPECT_STREQ(domain, "example.com");
    ZkFree(tc.ctx(), reinterpret_cast<void **>(&domain));
    FreeClientPolicy(p, tc.ctx());
}

// Reports success without installing anything, so that creation succeeds and leaves a context with
// no policy behind it.
int installNothing(ZkPolicyCtx **, void *, ZkU32) { return 0; }

TEST_F(PolicyInfo, AContextWithoutPolicyAnswersUnknownPolicy) {
    ZkPolicyCtx *p = nullptr;
    ASSERT_EQ(ZkCreatePolicyCtx(tc_.ctx(), installNothing, nullptr, &p), 0);
    EXPECT_EQ(ask(p, 263, nullptr), "status=" + std::to_string(ZK_ERROR_UNKNOWN_POLICY));
    char *brand = nullptr;
    EXPECT_EQ(ZkGetPolicyParam(p, ZkPolicyParamBrand, reinterpret_cast<void **>(&brand)), ZK_ERROR_UNKNOWN_POLICY);
    // The custom format names the policy context it draws on, so the missing policy must also
    // surface through the creation of an FPE object, with the same error.
    ZkFPECustomFormatInfo custom{0, "x", p};
    ZkFPEObject *object = nullptr;
    EXPECT_EQ(ZkCreateFPEObject(tc_.ctx(), ZkFPEImplCustomFormat, &custom, &object), ZK_ERROR_UNKNOWN_POLICY);
    ZkDestroyPolicyCtx(&p);
}

} // namespace
} // namespace policy_info_test
