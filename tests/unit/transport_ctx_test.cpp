// The transport context: creation and destruction, the parameter table with
// the flags each parameter needs, the collector rules, the download trace
// (including its memory failures) and the authentication digests, checked
// against `openssl dgst -sha256`.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "identity_fixture.h"
#include "qbr-core/crypto/object/object_header.h"
#include "qbr-core/crypto/util/error_site.h"
#include "support/counting_memory.h"
#include "support/openssl_cli.h"
#include "support/test_context.h"
#include "transport_test_support.h"

namespace {

using namespace transport_test;
using qbr::test::countingMemory;
using qbr::test::IdentityContext;
using qbr::test::IdentityHandle;
using qbr::test::timeOf;

// The table test calls the parameters directly as functions and hands them these selectors itself,
// because the public set and get calls leave no room for a selector that is neither of the two.
constexpr ZkU32 kSet = ZK_SEL_PARAM_SET;
constexpr ZkU32 kGet = ZK_SEL_PARAM_GET;

// ---------------------------------------------------------------------------
// Life.

TEST(TransportCtx, CreationStatusesAndDefaults) {
    // The refusals come first, on one output variable, so the later success starts from a pointer
    // that no failed call has filled.
    qbr::test::TestContext tc;
    TestTransportInfo info{kHttpsFlags, 30000};
    // Stays null through the four refused creations below. The check after them would catch a
    // half-made context handed out by the failing implementation.
    ZkTransportCtx *transport = nullptr;
    EXPECT_EQ(ZkCreateTransportCtx(tc.ctx(), nullptr, &info, &transport), ZK_ERROR_NO_IMPL);
    EXPECT_EQ(ZkCreateTransportCtx(nullptr, testTransportImpl, &info, &transport), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkCreateTransportCtx(tc.ctx(), testTransportImpl, &info, nullptr), ZK_ERROR_NULL_ARG);
    // The implementation's failure destroys the half-made context.
    EXPECT_EQ(ZkCreateTransportCtx(tc.ctx(), testTransportImpl, nullptr, &transport),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(transport, nullptr);

    // ASSERT rather than EXPECT, because everything after this line reads the context.
    ASSERT_EQ(ZkCreateTransportCtx(tc.ctx(), testTransportImpl, &info, &transport), 0);
    EXPECT_TRUE(qbr::hasFlag(transport, qbr::kFlagShared));
    // The getter hands out a pointer to a string. Nothing has been set yet, so this is the
    // component version a new context starts with.
    const char *version = nullptr;
    ASSERT_EQ(ZkGetTransportParam(transport, ZkTransportParamComponentVersion, &version), 0);
    EXPECT_STREQ(version, "TKCOM/5.2.4");
    // The getter writes the address of the value, not the value, so the caller passes a pointer to
    // a pointer and dereferences it afterwards. The 30000 is the one given in the creation info.
    const ZkU32 *timeout = nullptr;
    ASSERT_EQ(ZkGetTransportParam(transport, ZkTransportParamTimeout, &timeout), 0);
    EXPECT_EQ(*timeout, 30000u);

    // Here info is just some non-null pointer. With the null argument refused, its type does not
    // matter.
    EXPECT_EQ(ZkSetTransportParam(nullptr, ZkTransportParamTimeout, &info), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkSetTransportParam(transport, nullptr, &info), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ZkGetTransportParam(transport, ZkTransportParamTimeout, nullptr), ZK_ERROR_NULL_ARG);

    // Another kind of object is refused and left alone.
    IdentityContext ic;
    IdentityHandle other;
    ASSERT_EQ(ic.create(other), 0);
    // The cast removes the type, so the library has to recognise the object's kind at run time
    // before it treats it as a transport.
    auto *wrong = reinterpret_cast<ZkTransportCtx *>(other.id);
    EXPECT_EQ(ZkSetTransportParam(wrong, ZkTransportParamTimeout, &info), ZK_ERROR_INVALID_TRANSPORT_CTX);
    EXPECT_EQ(ZkDestroyTransportCtx(&wrong), ZK_ERROR_INVALID_TRANSPORT_CTX);
    // A refused destroy must not clear the caller's pointer, or the caller would lose hold of an
    // object that still exists.
    EXPECT_NE(wrong, nullptr);

    // Destroying nothing is a success in both forms, a pointer to null and a null pointer, so
    // cleanup code needs no test of its own. A real destroy also nulls the caller's variable.
    ZkTransportCtx *none = nullptr;
    EXPECT_EQ(ZkDestroyTransportCtx(&none), 0);
    EXPECT_EQ(ZkDestroyTransportCtx(nullptr), 0);
    EXPECT_EQ(ZkDestroyTransportCtx(&transport), 0);
    EXPECT_EQ(transport, nullptr);
}

// ---------------------------------------------------------------------------
// The parameter table: each parameter, set and get, on transports with and
// without the flag it needs.

int collectorNoop(ZkLibCtx *, void *, ZkIdentityObject *, ZkU32, char **, ZkU32 *, char **, ZkU32 *) { return 0; }
// Hands the original pointer back as the copy, so nothing is allocated and destroyNoop has nothing
// to free. These functions exist to fill the slots of the callback structures, where the checks
// look at which slots are null.
int copyNoop(ZkLibCtx *, void *data, void **copy) {
    *copy = data;
    return 0;
}
// Clears the pointer without freeing, which fits data that copyNoop did not allocate.
void destroyNoop(ZkLibCtx *, void **data) { *data = nullptr; }
int surrenderNoop(ZkLibCtx *, void *, ZkSurrenderProgress *) { return 0; }

// One row of the table: a parameter, the transport it is tried on, the call's arguments and the
// status it must return.
struct ParamCase {
    const char *name;
    ZkTransportParam param;
    ZkU32 flags;    // the transport's
    ZkU32 selector; // 352, 353 or another
    // Builds the info argument when the row runs, after prepare, and receives the row's transport.
    std::function<void *(ZkTransportCtx *)> info;
    int expected;
    // Optional step that brings the transport into a state first, such as a collector already
    // installed. It is tested before use because calling an empty std::function throws.
    std::function<void(ZkTransportCtx *)> prepare = nullptr;
};

// Runs every row on a transport of its own: create it with the row's flags, prepare it if asked,
// call the parameter and compare the status. What the setters store is checked in the next test;
// here the status alone counts.
TEST(TransportCtx, ParameterTable) {
    // These values are static so that the lambdas below can name them without capturing: outPtr
    // uses out, collectorOn uses collector and surrenderOn uses surrender. As plain locals they
    // would not compile there.
    static ZkUserPassInfo pair{"user", "secret"};
    static ZkTransportTokenInfo token{reinterpret_cast<const unsigned char *>("tok"), 3};
    // The data pointer is valid and the length is 0, so a row using it shows what the length alone
    // decides. emptySecret does the same for the delegated secret, where length 0 is refused
    // instead of accepted.
    static ZkTransportTokenInfo emptyToken{reinterpret_cast<const unsigned char *>("tok"), 0};
    static ZkU32 one = 1;
    static ZkU32 two = 2;
    static ZkU32 timeoutValue = 500;
    // The slots are function, data, copy and destroy. Copy and destroy have to come as a pair or
    // both be absent, and copyOnly and destroyOnly each break that in one direction.
    static ZkUserPassCollectorInfo collector{collectorNoop, nullptr, nullptr, nullptr};
    static ZkUserPassCollectorInfo copyOnly{collectorNoop, &one, copyNoop, nullptr};
    static ZkUserPassCollectorInfo destroyOnly{collectorNoop, &one, nullptr, destroyNoop};
    static ZkUserPassCollectorInfo noFunction{nullptr, nullptr, nullptr, nullptr};
    static ZkSurrenderCallback surrender{surrenderNoop, nullptr, nullptr, nullptr};
    static ZkDelegatedSecretInfo secret{"d.example", "*", reinterpret_cast<const unsigned char *>("s"), 1};
    static ZkDelegatedSecretInfo emptySecret{"d.example", "*", reinterpret_cast<const unsigned char *>("s"), 0};
    // Valid but for the null district, so the refusal can have no other cause.
    static ZkDelegatedSecretInfo noDistrict{nullptr, "*", reinterpret_cast<const unsigned char *>("s"), 1};
    // Receives whatever a getter writes. In rows that expect a refusal, its address is merely a
    // non-null info.
    static void *out = nullptr;
    const auto null = [](ZkTransportCtx *) -> void * { return nullptr; };
    const auto outPtr = [](ZkTransportCtx *) -> void * { return &out; };
    // Wraps a fixed pointer as an info builder. It captures p by value and ignores the transport.
    const auto is = [](void *p) { return [p](ZkTransportCtx *) { return p; }; };
    // The preparing lambdas return void because ASSERT_EQ leaves its function with a plain return.
    // A failure there ends the lambda, not the row, so the row's own check still runs.
    const auto traceOn = [](ZkTransportCtx *t) {
        ASSERT_EQ(ZkSetTransportParam(t, ZkTransportParamDownloadTrace, nullptr), 0);
    };
    const auto collectorOn = [](ZkTransportCtx *t) {
        ASSERT_EQ(ZkSetTransportParam(t, ZkTransportParamUserPassCollector, &collector), 0);
    };
    const auto surrenderOn = [](ZkTransportCtx *t) {
        ASSERT_EQ(ZkSetTransportParam(t, ZkTransportParamSurrenderCallback, &surrender), 0);
    };
    // As the rows use them, https passes the checks for 0x4 and 0x8 and lacks 0x2, while deleg has
    // 0x2 and lacks 0x4. The bare transport has no flags and shows which parameters need none.
    const ZkU32 https = kHttpsFlags;
    const ZkU32 deleg = kDelegatedFlags;
    const ZkU32 bare = 0;

    // The refusals follow a pattern worth keeping when rows are added. A selector that is neither
    // set nor get gives ZK_ERROR_INVALID_TYPE. A set or get the parameter does not offer gives
    // ZK_ERROR_INVALID_SET or ZK_ERROR_INVALID_GET, and so does a missing flag for the pair, the
    // collector and the delegated secret. Restrict differs and answers ZK_ERROR_UNSUPPORTED
    // without its flag. Unusable info gives ZK_ERROR_INVALID_ASSOCIATED_INFO.
    const std::vector<ParamCase> cases = {
        {"UserPass set", ZkTransportParamUserPass, https, kSet, is(&pair), 0},
        {"UserPass set NULL clears", ZkTransportParamUserPass, https, kSet, null, 0},
        {"UserPass get", ZkTransportParamUserPass, https, kGet, outPtr, 0},
        {"UserPass get NULL", ZkTransportParamUserPass, https, kGet, null, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"UserPass set without 0x4", ZkTransportParamUserPass, deleg, kSet, is(&pair), ZK_ERROR_INVALID_SET},
        {"UserPass get without 0x4", ZkTransportParamUserPass, deleg, kGet, outPtr, ZK_ERROR_INVALID_GET},
        {"UserPass selector", ZkTransportParamUserPass, https, 354, is(&pair), ZK_ERROR_INVALID_TYPE},
        {"Token set", ZkTransportParamToken, bare, kSet, is(&token), 0},
        {"Token set length 0", ZkTransportParamToken, bare, kSet, is(&emptyToken), 0},
        {"Token get", ZkTransportParamToken, https, kGet, outPtr, ZK_ERROR_INVALID_GET},
        {"Token selector", ZkTransportParamToken, https, 0, is(&token), ZK_ERROR_INVALID_TYPE},
        {"ComponentVersion set", ZkTransportParamComponentVersion, bare, kSet, is(const_cast<char *>("X/1")), 0},
        {"ComponentVersion set NULL", ZkTransportParamComponentVersion, bare, kSet, null,
         ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"ComponentVersion get", ZkTransportParamComponentVersion, bare, kGet, outPtr, 0},
        {"ComponentVersion selector", ZkTransportParamComponentVersion, bare, 336, outPtr, ZK_ERROR_INVALID_TYPE},
        {"Timeout set", ZkTransportParamTimeout, bare, kSet, is(&timeoutValue), 0},
        {"Timeout set NULL", ZkTransportParamTimeout, bare, kSet, null, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"Timeout get", ZkTransportParamTimeout, bare, kGet, outPtr, 0},
        {"Collector set", ZkTransportParamUserPassCollector, https, kSet, is(&collector), 0},
        {"Collector set without 0x4", ZkTransportParamUserPassCollector, deleg, kSet, is(&collector),
         ZK_ERROR_INVALID_SET},
        {"Collector second", ZkTransportParamUserPassCollector, https, kSet, is(&collector), ZK_ERROR_INVALID_SET,
         collectorOn},
        {"Collector NULL info", ZkTransportParamUserPassCollector, https, kSet, null,
         ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"Collector no function", ZkTransportParamUserPassCollector, https, kSet, is(&noFunction),
         ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"Collector copy without destroy", ZkTransportParamUserPassCollector, https, kSet, is(&copyOnly),
         ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"Collector destroy without copy", ZkTransportParamUserPassCollector, https, kSet, is(&destroyOnly),
         ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"Collector get", ZkTransportParamUserPassCollector, https, kGet, outPtr, ZK_ERROR_INVALID_GET},
        {"Trace on", ZkTransportParamDownloadTrace, bare, kSet, null, 0},
        {"Trace on twice", ZkTransportParamDownloadTrace, bare, kSet, null, ZK_ERROR_INVALID_TRANSPORT_CTX, traceOn},
        {"Trace on with info", ZkTransportParamDownloadTrace, bare, kSet, outPtr, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"Trace get while off", ZkTransportParamDownloadTrace, bare, kGet, outPtr, 0},
        {"TraceEx set", ZkTransportParamDownloadTraceEx, bare, kSet, outPtr, ZK_ERROR_INVALID_SET},
        {"TraceEx get", ZkTransportParamDownloadTraceEx, bare, kGet, outPtr, 0},
        {"TraceClear while off", ZkTransportParamDownloadTraceClear, bare, kSet, null, 0},
        {"TraceClear with info", ZkTransportParamDownloadTraceClear, bare, kSet, outPtr,
         ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"TraceClear get", ZkTransportParamDownloadTraceClear, bare, kGet, outPtr, ZK_ERROR_INVALID_GET},
        {"Restrict", ZkTransportParamRestrictCipherSuite, https, kSet, is(&one), 0},
        {"Restrict without 0x8", ZkTransportParamRestrictCipherSuite, ZK_TRANSPORT_FLAG_USER_PASS, kSet, is(&one),
         ZK_ERROR_UNSUPPORTED},
        {"Restrict value 2", ZkTransportParamRestrictCipherSuite, https, kSet, is(&two),
         ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"Restrict NULL", ZkTransportParamRestrictCipherSuite, https, kSet, null, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"Restrict get", ZkTransportParamRestrictCipherSuite, https, kGet, outPtr, ZK_ERROR_INVALID_GET},
        {"AuthData set", CorxTransportParamAuthData, https, kSet, outPtr, ZK_ERROR_INVALID_SET},
        {"AuthData selector", CorxTransportParamAuthData, https, 1, outPtr, ZK_ERROR_INVALID_TYPE},
        {"DelegatedSecret set", ZkTransportParamDelegatedSecret, deleg, kSet, is(&secret), 0},
        {"DelegatedSecret without 0x2", ZkTransportParamDelegatedSecret, https, kSet, is(&secret),
         ZK_ERROR_INVALID_SET},
        {"DelegatedSecret length 0", ZkTransportParamDelegatedSecret, deleg, kSet, is(&emptySecret),
         ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"DelegatedSecret no district", ZkTransportParamDelegatedSecret, deleg, kSet, is(&noDistrict),
         ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"DelegatedSecret get", ZkTransportParamDelegatedSecret, deleg, kGet, outPtr, ZK_ERROR_INVALID_GET},
        {"DelegatedSecret selector", ZkTransportParamDelegatedSecret, deleg, 640, is(&secret),
         ZK_ERROR_INVALID_TYPE},
        {"Surrender set", ZkTransportParamSurrenderCallback, bare, kSet, is(&surrender), 0},
        {"Surrender second", ZkTransportParamSurrenderCallback, bare, kSet, is(&surrender),
         ZK_ERROR_INVALID_SURRENDER_SET, surrenderOn},
        {"Surrender NULL", ZkTransportParamSurrenderCallback, bare, kSet, null, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"Surrender get", ZkTransportParamSurrenderCallback, bare, kGet, outPtr, ZK_ERROR_INVALID_GET},
    };

    qbr::test::TestContext tc;
    for (const ParamCase &c : cases) {
        // Adds the row's name to failure messages, which would otherwise all point at the same
        // line of the loop.
        SCOPED_TRACE(c.name);
        // A fresh transport for each row keeps the rows independent of their order. On a shared
        // one, "Collector set" would make every later collector row meet an installed collector.
        Transport t(tc.ctx(), c.flags);
        ASSERT_NE(t.ctx, nullptr);
        if (c.prepare)
            c.prepare(t.ctx);
        EXPECT_EQ(c.param(t.ctx, c.info(t.ctx), c.selector), c.expected);
    }

    // Every parameter refuses an object that is not a transport.
    IdentityContext ic;
    IdentityHandle other;
    ASSERT_EQ(ic.create(other), 0);
    auto *wrong = reinterpret_cast<ZkTransportCtx *>(other.id);
    // All twelve are called with kSet, although the TraceEx and AuthData rows above answer a set
    // with ZK_ERROR_INVALID_SET. Getting ZK_ERROR_INVALID_TRANSPORT_CTX here shows that the
    // object's kind is checked before the selector.
    for (ZkTransportParam param :
         {ZkTransportParamUserPass, ZkTransportParamToken, ZkTransportParamComponentVersion, ZkTransportParamTimeout,
          ZkTransportParamUserPassCollector, ZkTransportParamDownloadTrace, ZkTransportParamDownloadTraceEx,
          ZkTransportParamDownloadTraceClear, ZkTransportParamRestrictCipherSuite, CorxTransportParamAuthData,
          ZkTransportParamDelegatedSecret, ZkTransportParamSurrenderCallback})
        EXPECT_EQ(param(wrong, &out, kSet), ZK_ERROR_INVALID_TRANSPORT_CTX);
}

// Where the table looks at statuses, this test looks at contents, reading back through the getters
// or, for the token and the flags, straight from the context's fields.
TEST(TransportCtx, SettersKeepAndClearWhatTheySay) {
    qbr::test::TestContext tc;
    Transport t(tc.ctx(), kHttpsFlags);
    ZkUserPassInfo pair{"alice", "pw"};
    ASSERT_EQ(ZkSetTransportParam(t.ctx, ZkTransportParamUserPass, &pair), 0);
    // Fetched once and read again after each later set. It points at the context's own pair, so
    // changes show through it without another get.
    ZkUserPass *stored = nullptr;
    ASSERT_EQ(ZkGetTransportParam(t.ctx, ZkTransportParamUserPass, &stored), 0);
    EXPECT_STREQ(stored->userName, "alice");
    EXPECT_STREQ(stored->password, "pw");
    // A set replaces the whole pair. The null user name must remove "alice" rather than leave it
    // next to the new password.
    ZkUserPassInfo onlyPassword{nullptr, "pw2"};
    ASSERT_EQ(ZkSetTransportParam(t.ctx, ZkTransportParamUserPass, &onlyPassword), 0);
    EXPECT_EQ(stored->userName, nullptr);
    EXPECT_STREQ(stored->password, "pw2");
    // Null info clears both strings, but the structure that stored points at remains readable.
    ASSERT_EQ(ZkSetTransportParam(t.ctx, ZkTransportParamUserPass, nullptr), 0);
    EXPECT_EQ(stored->userName, nullptr);
    EXPECT_EQ(stored->password, nullptr);

    // The token is counted bytes, not a C string, so it carries a zero in the middle. A copy made
    // by string length would stop after "a".
    ZkTransportTokenInfo token{reinterpret_cast<const unsigned char *>("a\0b"), 3};
    ASSERT_EQ(ZkSetTransportParam(t.ctx, ZkTransportParamToken, &token), 0);
    ASSERT_EQ(t.ctx->tokenLength, 3u);
    // Compares four bytes for a token of length 3: the fourth is a terminating zero kept after the
    // counted bytes and not included in tokenLength.
    EXPECT_EQ(std::memcmp(t.ctx->token, "a\0b\0", 4), 0);
    // Length 0 removes the stored token even though the data pointer is not null.
    ZkTransportTokenInfo empty{reinterpret_cast<const unsigned char *>("x"), 0};
    ASSERT_EQ(ZkSetTransportParam(t.ctx, ZkTransportParamToken, &empty), 0);
    EXPECT_EQ(t.ctx->token, nullptr);
    EXPECT_EQ(t.ctx->tokenLength, 0u);

    // The setter takes a non-const void pointer for every parameter, hence the cast on a literal.
    ASSERT_EQ(ZkSetTransportParam(t.ctx, ZkTransportParamComponentVersion, const_cast<char *>("APP/9.1")), 0);
    const char *version = nullptr;
    ASSERT_EQ(ZkGetTransportParam(t.ctx, ZkTransportParamComponentVersion, &version), 0);
    EXPECT_STREQ(version, "APP/9.1");

    ZkU32 timeout = 500;
    ASSERT_EQ(ZkSetTransportParam(t.ctx, ZkTransportParamTimeout, &timeout), 0);
    const ZkU32 *stamp = nullptr;
    ASSERT_EQ(ZkGetTransportParam(t.ctx, ZkTransportParamTimeout, &stamp), 0);
    EXPECT_EQ(*stamp, 500u);

    ZkU32 one = 1;
    // The options start empty although kHttpsFlags is set, so those flags lie outside the mask.
    // Afterwards the masked value must equal the one flag exactly, which also rules out other
    // option bits.
    EXPECT_EQ(t.ctx->flags.load() & ZK_TRANSPORT_TLS_OPTIONS_MASK, 0u);
    ASSERT_EQ(ZkSetTransportParam(t.ctx, ZkTransportParamRestrictCipherSuite, &one), 0);
    EXPECT_EQ(t.ctx->flags.load() & ZK_TRANSPORT_TLS_OPTIONS_MASK, ZK_TRANSPORT_FLAG_RESTRICT_CIPHERS);
}

// ---------------------------------------------------------------------------
// Collector rules.

struct CollectorLog {
    // What the callbacks below saw, counted so that a test can tell one call from two.
    int copies = 0;
    int destroys = 0;
    // The pointer as it was passed to destroyLogged, saved before that function nulls it.
    void *destroyedData = nullptr;
    // An input, not a record: a value other than 0 makes copyLogged fail with that status.
    int copyStatus = 0;
    std::vector<ZkU32> operations;
};

// The callbacks reach their log through this global, since their data argument is itself under
// test. It has to point to a live log for as long as a transport holding these callbacks exists,
// because destroying that transport calls destroyLogged.
CollectorLog *gLog = nullptr;
// Just the addresses of gOwner and gCopy are used, to tell the application's data from the
// context's copy. Their values are not read.
int gOwner = 7;
int gCopy = 8;

// The call is counted even when it is told to fail, and on failure the output is left unwritten.
int copyLogged(ZkLibCtx *, void *data, void **copy) {
    ++gLog->copies;
    EXPECT_EQ(data, &gOwner);
    if (gLog->copyStatus != 0)
        return gLog->copyStatus;
    *copy = &gCopy;
    return 0;
}
// Accepts null data, which is what it receives after a failed copy.
void destroyLogged(ZkLibCtx *, void **data) {
    ++gLog->destroys;
    gLog->destroyedData = *data;
    *data = nullptr;
}

// Arrays with static storage, so the collector can lend out their addresses and the release call
// can check that the very same pointers come back.
char gUser[] = "carol";
char gPassword[] = "s3cret";

// Plays the application's side of a collection. A release call gets back the strings handed out
// earlier and is only checked; any other operation receives the strings. Both kinds are logged, so
// a test can check the order.
int collectorLogged(ZkLibCtx *, void *data, ZkIdentityObject *identity, ZkU32 operation, char **user, ZkU32 *userLength,
                    char **password, ZkU32 *passwordLength) {
    gLog->operations.push_back(operation);
    EXPECT_NE(identity, nullptr);
    if (operation == ZK_COLLECT_RELEASE) {
        EXPECT_EQ(*user, gUser);
        EXPECT_EQ(*password, gPassword);
        return 0;
    }
    // Collecting must be done with the context's copy, not with the pointer the application
    // installed. This function therefore suits a collection only when copyLogged was installed
    // with it. The lengths that follow, 5 for "carol" and 6 for "s3cret", leave out the
    // terminating zero.
    EXPECT_EQ(data, &gCopy);
    *user = gUser;
    *userLength = 5;
    *password = gPassword;
    *passwordLength = 6;
    return 0;
}

TEST(TransportCtx, CollectorRules) {
    qbr::test::TestContext tc;
    CollectorLog log;
    gLog = &log;
    {
        // The inner scope ends the transport's life, so the destroy count can be checked right
        // after it.
        Transport t(tc.ctx(), kHttpsFlags);
        ZkUserPassCollectorInfo info{collectorLogged, &gOwner, copyLogged, destroyLogged};
        ASSERT_EQ(ZkSetTransportParam(t.ctx, ZkTransportParamUserPassCollector, &info), 0);
        EXPECT_EQ(log.copies, 1);
        EXPECT_EQ(t.ctx->collectorData, &gCopy);
        // Installed once per context.
        EXPECT_EQ(ZkSetTransportParam(t.ctx, ZkTransportParamUserPassCollector, &info), ZK_ERROR_INVALID_SET);
        // The refused second set must not have copied first, since that extra copy would have no
        // owner.
        EXPECT_EQ(log.copies, 1);
    }
    // The context's destruction releases its copy once.
    EXPECT_EQ(log.destroys, 1);
    EXPECT_EQ(log.destroyedData, &gCopy);

    // A failing copy: its status, and the collector stays without data.
    log = CollectorLog{};
    // gLog needs no update after the reset: the assignment replaced the contents of log, not its
    // address.
    log.copyStatus = ZK_ERROR_MEMORY;
    {
        Transport t(tc.ctx(), kHttpsFlags);
        ZkUserPassCollectorInfo info{collectorLogged, &gOwner, copyLogged, destroyLogged};
        EXPECT_EQ(ZkSetTransportParam(t.ctx, ZkTransportParamUserPassCollector, &info), ZK_ERROR_MEMORY);
        // The function is stored although the copy failed, and that is why the retry below is
        // refused. After a failed copy, a new context is needed to install a collector.
        EXPECT_EQ(t.ctx->collector, collectorLogged);
        EXPECT_EQ(t.ctx->collectorData, nullptr);
        EXPECT_EQ(ZkSetTransportParam(t.ctx, ZkTransportParamUserPassCollector, &info), ZK_ERROR_INVALID_SET);
    }
    // The destroy function runs once even though no copy exists, with null data, so a destroy
    // callback has to cope with null.
    EXPECT_EQ(log.destroys, 1);
    EXPECT_EQ(log.destroyedData, nullptr);

    // Without a copy function the application's data is kept as it is and
    // nothing is released.
    log = CollectorLog{};
    {
        Transport t(tc.ctx(), kHttpsFlags);
        ZkUserPassCollectorInfo info{collectorLogged, &gOwner, nullptr, nullptr};
        ASSERT_EQ(ZkSetTransportParam(t.ctx, ZkTransportParamUserPassCollector, &info), 0);
        EXPECT_EQ(t.ctx->collectorData, &gOwner);
    }
    // Both counts start at 0 and can only grow, so a sum of 0 means that neither function ran.
    EXPECT_EQ(log.copies + log.destroys, 0);
    // Cleared once the last transport that could call back is gone.
    gLog = nullptr;
}

// ---------------------------------------------------------------------------
// The download trace.

int fixedMessageReader(ZkLibCtx *, const char *answer, char *message, std::uint32_t size) {
    // Test answers carry the message after "msg=".
    const char *at = std::strstr(answer, "msg=");
    // Returning 0 reports that the answer holds no message. The buffer is left unwritten in that
    // case.
    if (at == nullptr)
        return 0;
    // Skips the four characters of "msg=". A message that does not fit is cut to size - 1
    // characters and still terminated, and the reader reports success all the same.
    std::snprintf(message, size, "%s", at + 4);
    return 1;
}

// The trace at one moment, in two forms. The pointers are borrowed from the transport and show
// whether the arrays themselves were replaced; the texts are copies that remain comparable after
// the trace has changed.
struct TraceSnapshot {
    ZkU32 count;
    const ZkDownloadTraceEntry *entries;
    const ZkDownloadTraceExEntry *exEntries;
    // Five strings for each entry: its three texts, the server message, and a line made of the
    // numbers.
    std::vector<std::string> texts;
};

// Reads the plain and the extended trace together and checks that they match: equal counts, and
// each extended entry pointing at the plain entry with the same index. With the trace off the
// count is 0 and the loop does not run.
TraceSnapshot snapshot(ZkTransportCtx *transport) {
    const ZkDownloadTrace *trace = nullptr;
    const ZkDownloadTraceEx *traceEx = nullptr;
    EXPECT_EQ(ZkGetTransportParam(transport, ZkTransportParamDownloadTrace, &trace), 0);
    EXPECT_EQ(ZkGetTransportParam(transport, ZkTransportParamDownloadTraceEx, &traceEx), 0);
    EXPECT_EQ(trace->count, traceEx->count);
    TraceSnapshot s{trace->count, trace->entries, traceEx->entries, {}};
    for (ZkU32 i = 0; i < trace->count; ++i) {
        const ZkDownloadTraceEntry &e = trace->entries[i];
        EXPECT_EQ(traceEx->entries[i].entry, &e);
        // A missing text is written as "(null)", so that it differs from an empty one and is not
        // used to build a std::string, which null does not allow.
        for (const char *text : {e.text1, e.text2, e.text3, traceEx->entries[i].serverMessage})
            s.texts.push_back(text != nullptr ? text : "(null)");
        // An entry of kind 16 with HTTP status 200, status 0 and an identity becomes
        // "16/200/0/id". The identity is recorded as present or absent, not by its address.
        s.texts.push_back(std::to_string(e.kind) + "/" + std::to_string(e.httpStatus) + "/" +
                          std::to_string(e.status) + (e.identity != nullptr ? "/id" : ""));
    }
    return s;
}

TEST(TransportTrace, AddGetClear) {
    IdentityContext ic;
    IdentityHandle id;
    ASSERT_EQ(ic.email(id, "Dana@Example.org", timeOf("20240101093000Z"), "example.org#12"), 0);
    Transport t(ic.ctx(), kHttpsFlags);
    // The call names no transport, so the reader is not tied to this one. The last line of the
    // test takes it out again.
    CorxSetServerMessageReader(fixedMessageReader);

    // Off: an empty trace, and clearing does nothing.
    EXPECT_EQ(snapshot(t.ctx).count, 0u);
    // The function pointer doubles as the switch: it is null while tracing is off and set once the
    // trace is turned on.
    EXPECT_EQ(t.ctx->traceAdd, nullptr);
    ASSERT_EQ(ZkSetTransportParam(t.ctx, ZkTransportParamDownloadTraceClear, nullptr), 0);
    ASSERT_EQ(ZkSetTransportParam(t.ctx, ZkTransportParamDownloadTrace, nullptr), 0);
    ASSERT_NE(t.ctx->traceAdd, nullptr);

    // No answer is given here, so there is nothing to take a message from and the extended entry's
    // message must be null.
    ASSERT_EQ(t.ctx->traceAdd(t.ctx, nullptr, ZK_TRACE_KIND_POLICY, "https://p.example/policy", nullptr, nullptr,
                              nullptr, 200, 0),
              0);
    // 300 characters, longer than the 255 that are kept, so the cut shows.
    const std::string longMessage(300, 'm');
    const std::string answer = "<answer/> msg=" + longMessage;
    ASSERT_EQ(t.ctx->traceAdd(t.ctx, answer.c_str(), 16, "https://keys.example.org/v1/enroll", "example.org",
                              "example.org#12", id.id, 401, ZK_ERROR_AUTHORIZATION_DENIED),
              0);
    // This answer is present but has no "msg=" in it, so the reader returns 0. The message must be
    // null here too, not an empty string.
    ASSERT_EQ(t.ctx->traceAdd(t.ctx, "no message here", ZK_TRACE_KIND_MAPPED_DOMAIN, "https://t/", "tag",
                              "https://s/", nullptr, 0, ZK_ERROR_NETWORK_CONNECT),
              0);
    // The pointers in this snapshot are used up to the clear below, with no addition in between
    // that could replace the arrays.
    const TraceSnapshot s = snapshot(t.ctx);
    ASSERT_EQ(s.count, 3u);
    EXPECT_EQ(s.entries[0].kind, ZK_TRACE_KIND_POLICY);
    EXPECT_STREQ(s.entries[0].text1, "https://p.example/policy");
    EXPECT_EQ(s.entries[0].text2, nullptr);
    EXPECT_EQ(s.exEntries[0].serverMessage, nullptr);
    EXPECT_EQ(s.entries[1].httpStatus, 401u);
    // The entry stores the status unsigned, so the constant is converted to match.
    EXPECT_EQ(s.entries[1].status, static_cast<ZkU32>(ZK_ERROR_AUTHORIZATION_DENIED));
    // The identity is the trace's own clone; the message is cut at 255.
    ASSERT_NE(s.entries[1].identity, nullptr);
    EXPECT_NE(s.entries[1].identity, id.id);
    EXPECT_EQ(std::string(s.exEntries[1].serverMessage), longMessage.substr(0, 255));
    EXPECT_EQ(s.exEntries[2].serverMessage, nullptr);
    EXPECT_STREQ(s.entries[2].text2, "tag");

    // The clone outlives the identity it was made from.
    ZkDestroyIdentityObject(&id.id);
    ZkItem *cn = nullptr;
    ASSERT_EQ(ZkGetIdentityParam(s.entries[1].identity, ZkIdentityParamCommonName, reinterpret_cast<void **>(&cn)),
              0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(cn->data), cn->len), "dana@example.org");

    ASSERT_EQ(ZkSetTransportParam(t.ctx, ZkTransportParamDownloadTraceClear, nullptr), 0);
    EXPECT_EQ(snapshot(t.ctx).count, 0u);
    // Tracing stays on after a clear.
    ASSERT_EQ(CorxAddDownloadTraceMessage(t.ctx, "m", 1, nullptr, nullptr, nullptr, nullptr, 200, 0), 0);
    // One entry, not four: the clear dropped the earlier three and left the adding function in
    // place.
    EXPECT_EQ(snapshot(t.ctx).count, 1u);
    CorxSetServerMessageReader(nullptr);
}

// Repeats the same addition, making its first allocation fail, then its second, and so on, until
// it gets through without reaching the failing one. After each failure the trace must be
// unchanged, down to the array addresses, and no block may be left over.
TEST(TransportTrace, AdditionFailingOnMemoryLeavesTheTraceAsItWas) {
    IdentityContext ic(qbr::test::countingMemoryImpl);
    auto &memory = countingMemory();
    IdentityHandle id;
    ASSERT_EQ(ic.email(id, "erin@example.org", timeOf("20240101093000Z"), "example.org#3"), 0);
    Transport t(ic.ctx(), kHttpsFlags);
    ASSERT_EQ(ZkSetTransportParam(t.ctx, ZkTransportParamDownloadTrace, nullptr), 0);
    // Two entries exist beforehand, so a failed addition has real contents it could damage.
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(CorxAddDownloadTraceMessage(t.ctx, "earlier", 16, "u", "d", "d#3", id.id, 200, 0), 0);

    // Recorded errors hold blocks of their own: settle them before counting.
    const auto settle = [&] {
        // Raises one known error and then clears it, so the error context has gone through the
        // same last steps at both counts. Otherwise the error recorded by the failed addition
        // could be mistaken for a leak.
        qbr::ErrorSite(ic.ctx(), nullptr, "test", "settle").raise(ZK_ERROR_INVALID_INPUT, 1);
        ZkClearErrorCtx(ic.tc().errors());
    };
    long failures = 0;
    // The loop normally leaves through the break. The bound merely ends it if the addition should
    // never succeed.
    for (long n = 1; n < 1000; ++n) {
        const TraceSnapshot before = snapshot(t.ctx);
        settle();
        const long live = memory.live.load();
        // failAt is an absolute call number, so n is added to the calls made so far. With 120
        // calls behind it and n = 3, call 123 is the one to fail, the third within this addition.
        memory.failAt = memory.mallocCalls.load() + n;
        const int status = CorxAddDownloadTraceMessage(t.ctx, "server says", 16, "https://k.example/v1/enroll",
                                                       "example.org", "example.org#3", id.id, 200, 0);
        // Worked out before anything else can allocate, as later calls would raise the count past
        // failAt and make a success look like a failure.
        const bool failed = memory.mallocCalls.load() >= memory.failAt.load();
        // Switched off at once, so that settle and the snapshots run with memory working normally.
        memory.failAt = -1;
        // The addition made fewer than n allocations, so each of its allocations has had its turn
        // to fail. This one must succeed and add exactly one entry.
        if (!failed) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(snapshot(t.ctx).count, before.count + 1);
            break;
        }
        ++failures;
        SCOPED_TRACE(n);
        EXPECT_EQ(status, ZK_ERROR_MEMORY);
        const TraceSnapshot after = snapshot(t.ctx);
        EXPECT_EQ(after.count, before.count);
        // Equal addresses show that neither array was exchanged, even when the allocation of one
        // had worked and the other's failed.
        EXPECT_EQ(after.entries, before.entries);
        EXPECT_EQ(after.exEntries, before.exEntries);
        EXPECT_EQ(after.texts, before.texts);
        settle();
        // Whatever the addition allocated before the failing call has been given back.
        EXPECT_EQ(memory.live.load(), live);
    }
    // Texts, message, the identity clone and both arrays each fail once.
    EXPECT_GE(failures, 7);
}

// ---------------------------------------------------------------------------
// The authentication digest.

std::vector<unsigned char> bytesOf(const std::string &text) { return {text.begin(), text.end()}; }

// `openssl dgst -sha256 -binary` over data (dgst reads its input as a file
// argument).
std::vector<unsigned char> opensslSha256(const std::string &data) {
    // The data goes through a file because it may contain zero bytes, as the token below does,
    // which a command line cannot carry.
    qbr::test::TempFile in;
    qbr::test::TempFile out;
    EXPECT_TRUE(qbr::test::writeFile(in.path(), bytesOf(data)));
    // Starts as a failure, so a command that could not be run is not taken for a success.
    int status = -1;
    qbr::test::runCommand("openssl dgst -sha256 -binary -out " + out.path() + " " + in.path() + " 2>/dev/null",
                          status);
    EXPECT_EQ(status, 0);
    const auto digest = qbr::test::readFile(out.path());
    // The -binary option writes the raw digest, 32 bytes for SHA-256, rather than hexadecimal
    // text.
    EXPECT_EQ(digest.size(), 32u);
    return digest;
}

// Asks the transport for the digest that proves the identity's right to a key request, and returns
// the buffer with the status beside it. The bytes mean something only when status is 0, so callers
// check that first.
std::vector<unsigned char> authDigest(ZkTransportCtx *transport, ZkIdentityObject *identity, int &status) {
    std::vector<unsigned char> out(32, 0);
    // The length starts at 99, a value the call must overwrite: 32 on success and 0 on failure.
    // The digest algorithm starts as null and is filled in by the call.
    ZkTransportAuthDataInfo info{identity, nullptr, out.data(), 99};
    status = ZkGetTransportParam(transport, CorxTransportParamAuthData, &info);
    EXPECT_EQ(info.outputLength, status == 0 ? 32u : 0u);
    if (status == 0) {
        EXPECT_EQ(info.digest, ZkAlgorithmImplSHA256);
    }
    return out;
}

// Compares the digest from each kind of credential with one made by openssl over the bytes written
// out by hand, so the order and the spelling of the parts are checked independently of the
// library.
TEST(TransportAuthData, ThreeDigestsAgainstOpenssl) {
    if (!qbr::test::opensslAvailable())
        GTEST_SKIP() << "no openssl command line";
    IdentityContext ic;
    IdentityHandle id;
    ASSERT_EQ(ic.email(id, "Frank@Corp.Example", timeOf("20240101093000Z"), "corp.example#41"), 0);
    int status = -1;

    // User name and password: SHA-256(password || user name), no separator.
    {
        Transport t(ic.ctx(), kHttpsFlags);
        ZkUserPassInfo pair{"frank", "correct horse"};
        ASSERT_EQ(ZkSetTransportParam(t.ctx, ZkTransportParamUserPass, &pair), 0);
        const auto digest = authDigest(t.ctx, id.id, status);
        ASSERT_EQ(status, 0);
        // The password comes first: "correct horse" followed by "frank". The user name is the one
        // from the pair, not from the identity's address.
        EXPECT_EQ(digest, opensslSha256("correct horsefrank"));
    }
    // Token: SHA-256(token || qualified district name).
    {
        Transport t(ic.ctx(), kHttpsFlags);
        // The explicit length keeps all six bytes. Built from the literal alone, the string would
        // end at the zero, after "tok".
        const std::string token("tok\0en", 6);
        ZkTransportTokenInfo info{reinterpret_cast<const unsigned char *>(token.data()), 6};
        ASSERT_EQ(ZkSetTransportParam(t.ctx, ZkTransportParamToken, &info), 0);
        const auto digest = authDigest(t.ctx, id.id, status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(digest, opensslSha256(token + "corp.example#41"));
    }
    // Delegated secret: SHA-256(secret || the district name it was
    // registered under), found here by cutting "#41" off.
    {
        Transport t(ic.ctx(), kDelegatedFlags);
        // Registered as "Corp.Example" but hashed as "corp.example", so the digest uses the
        // lower-case form of the name.
        ASSERT_EQ(registerSecret(t.ctx, "Corp.Example", "*@corp.example", "delegated-secret"), 0);
        const auto digest = authDigest(t.ctx, id.id, status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(digest, opensslSha256("delegated-secretcorp.example"));
    }
    // A collector: the same digest as the stored pair, and its strings are
    // released afterwards.
    {
        CollectorLog log;
        gLog = &log;
        Transport t(ic.ctx(), kHttpsFlags);
        ZkUserPassCollectorInfo info{collectorLogged, &gOwner, copyLogged, destroyLogged};
        ASSERT_EQ(ZkSetTransportParam(t.ctx, ZkTransportParamUserPassCollector, &info), 0);
        const auto digest = authDigest(t.ctx, id.id, status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(digest, opensslSha256("s3cretcarol"));
        // Exactly two calls in this order: the strings are collected for the digest and then
        // handed back for release.
        EXPECT_EQ(log.operations, (std::vector<ZkU32>{ZK_COLLECT_FOR_DIGEST, ZK_COLLECT_RELEASE}));
        // Destroyed by hand while gLog still points to the log, because the destruction calls
        // destroyLogged. It also nulls t.ctx, so nothing is left to destroy at the end of the
        // scope, when gLog is already null.
        ZkDestroyTransportCtx(&t.ctx);
        gLog = nullptr;
    }
}

TEST(TransportAuthData, Failures) {
    IdentityContext ic;
    IdentityHandle id;
    ASSERT_EQ(ic.email(id, "gina@corp.example", timeOf("20240101093000Z"), "corp.example#41"), 0);
    // The same address as the other identity but without a district, so the missing district is
    // what makes the difference.
    IdentityHandle noDistrict;
    ASSERT_EQ(ic.email(noDistrict, "gina@corp.example", timeOf("20240101093000Z"), nullptr), 0);
    int status = 0;
    {
        // No credentials at all.
        Transport t(ic.ctx(), kHttpsFlags);
        authDigest(t.ctx, id.id, status);
        EXPECT_EQ(status, ZK_ERROR_INVALID_TRANSPORT_CTX);
        // A user name without a password is no stored pair.
        ZkUserPassInfo half{"gina", nullptr};
        // The setter accepts half a pair. It is the digest that needs both parts.
        ASSERT_EQ(ZkSetTransportParam(t.ctx, ZkTransportParamUserPass, &half), 0);
        authDigest(t.ctx, id.id, status);
        EXPECT_EQ(status, ZK_ERROR_INVALID_TRANSPORT_CTX);
        // The transport still has no usable credentials, yet the status differs from the one
        // above. The identity and its district are therefore examined before the credentials.
        authDigest(t.ctx, nullptr, status);
        EXPECT_EQ(status, ZK_ERROR_GET_INFO_UNAVAILABLE);
        authDigest(t.ctx, noDistrict.id, status);
        EXPECT_EQ(status, ZK_ERROR_GET_INFO_UNAVAILABLE);
    }
    {
        // Neither flag.
        Transport t(ic.ctx(), ZK_TRANSPORT_FLAG_LOCAL_TEST);
        authDigest(t.ctx, id.id, status);
        EXPECT_EQ(status, ZK_ERROR_INVALID_TRANSPORT_CTX);
    }
    {
        // A delegated transport without a secret for the district.
        Transport t(ic.ctx(), kDelegatedFlags);
        // The pattern "*" does not make the secret fit every identity: its district is
        // "other.example" and the identity's is "corp.example", so no secret is found.
        ASSERT_EQ(registerSecret(t.ctx, "other.example", "*", "x"), 0);
        authDigest(t.ctx, id.id, status);
        EXPECT_EQ(status, ZK_ERROR_NO_DISTRICT_SECRET);
    }
}

// ---------------------------------------------------------------------------
// Secrets are wiped before their blocks are released.

TEST(TransportCtx, SecretsAreWipedBeforeRelease) {
    qbr::test::TestContext tc(true, qbr::test::countingMemoryImpl);
    auto &memory = countingMemory();
    ZkTransportCtx *transport = nullptr;
    // Both flags together, since the pair needs one and the delegated secret the other. One
    // context can then hold all three kinds of secret.
    TestTransportInfo info{kHttpsFlags | ZK_TRANSPORT_FLAG_DELEGATED, 1000};
    ASSERT_EQ(ZkCreateTransportCtx(tc.ctx(), testTransportImpl, &info, &transport), 0);
    ZkUserPassInfo pair{"henry", "pw-henry"};
    // The length is that of "token-henry", 11 characters without the terminating zero.
    ZkTransportTokenInfo token{reinterpret_cast<const unsigned char *>("token-henry"), 11};
    ASSERT_EQ(ZkSetTransportParam(transport, ZkTransportParamUserPass, &pair), 0);
    ASSERT_EQ(ZkSetTransportParam(transport, ZkTransportParamToken, &token), 0);
    ASSERT_EQ(registerSecret(transport, "d.example", "*", "secret-henry"), 0);
    // Taken after the first sets, so the difference covers the replacements alone. The values set
    // again are the same, and the old blocks must still be wiped.
    const long wipedBefore = memory.wipedFrees.load();
    // Replacing the pair and the token wipes the old ones.
    ASSERT_EQ(ZkSetTransportParam(transport, ZkTransportParamUserPass, &pair), 0);
    ASSERT_EQ(ZkSetTransportParam(transport, ZkTransportParamToken, &token), 0);
    // Three blocks at least: the old user name, the old password and the old token.
    EXPECT_GE(memory.wipedFrees.load() - wipedBefore, 3);
    // A new starting point, so the blocks wiped by the replacements do not count towards those of
    // the destruction.
    const long wipedMid = memory.wipedFrees.load();
    ASSERT_EQ(ZkDestroyTransportCtx(&transport), 0);
    // User name, password, token, the secret and its entry.
    EXPECT_GE(memory.wipedFrees.load() - wipedMid, 5);
}

} // namespace
