// The Lumo library context: creation over its flags (read back from the
// toolkit context), the failure rule at every allocation, the password
// store and its manager, and the sources of the generator's seed.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "c/src/libctx_seed.h"
#include "lumo_support.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/providers/der/source/coderlists.h"
#include "qbr-core/providers/policy/policyctx_layout.h"
#include "qbr-core/providers/storage/storage_layout.h"
#include "qbr-core/providers/transport/transport_layout.h"
#include "qbr-core/ibe/cert/certvfy.h"
#include "quiblumo/zk_certvfy.h"
#include "quiblumo/qj_errors.h"
#include "quiblumo/quiblumo.h"
#include "support/counting_memory.h"
#include "support/data_file.h"

namespace {

using qbr::test::DataLine;
using qbr::test::readDataFile;
using qbr::test::localtest::TempDir;
using namespace qbr::test::lumo;

// Base 0 lets the data files write decimal, hex or octal: "16" and "0x10" both give 16, but "010"
// gives 8. Text without a leading number throws.
std::uint32_t number(const std::string &text) { return static_cast<std::uint32_t>(std::stoul(text, nullptr, 0)); }

// Turns the storage context into the word used in the data file. providerFlags is compared as a
// whole, so an unexpected extra bit ends in "other".
std::string storageKind(ZkLibCtx *ctx) {
    void *object = nullptr;
    if (ZkGetLibCtxParam(ctx, ZkLibCtxParamStorageCtx, &object) != 0)
        return "none";
    const auto *link = static_cast<const ZkStorageCtx *>(object);
    switch (link->providerFlags) {
    case qbr::storage::kFlagsMemory: return "memory";
    case qbr::storage::kFlagsFile: return "file";
    // The password store is of use only with the library's own manager behind it, so a different
    // callback gets a word of its own and fails the comparison.
    case qbr::storage::kFlagsFilePassword:
        return link->passwordManager.callback == QxPasswordManager ? "password" : "password-without-manager";
    default: return "other";
    }
}

// HTTPS is tested before the local test flag, so a transport with both counts as HTTPS. The 10000
// ms timeout is part of the answer: a row that expects "https" checks the default timeout as well.
std::string transportKind(ZkLibCtx *ctx) {
    void *object = nullptr;
    if (ZkGetLibCtxParam(ctx, ZkLibCtxParamTransportCtx, &object) != 0)
        return "none";
    const auto *t = static_cast<const ZkTransportCtx *>(object);
    if ((t->flags & ZK_TRANSPORT_FLAG_HTTPS) != 0)
        return t->timeoutMs == 10000 ? "https" : "https-other-timeout";
    return (t->flags & ZK_TRANSPORT_FLAG_LOCAL_TEST) != 0 ? "local" : "other";
}

// Tells the policy's origin from what the context kept: no XML means an empty policy, XML without
// a URL came from a file, and XML with a URL was downloaded.
std::string policyKind(ZkLibCtx *ctx) {
    void *object = nullptr;
    if (ZkGetLibCtxParam(ctx, ZkLibCtxParamPolicyCtx, &object) != 0)
        return "none";
    const auto *p = static_cast<const ZkPolicyCtx *>(object);
    if (p->xmlText == nullptr)
        return "empty";
    return p->policyUrl == nullptr ? "file" : "url";
}

TEST(LumoLibCtx, CreationOverFlags) {
    SeamsGuard seams;
    const std::string dir = localTestDir();
    ASSERT_FALSE(dir.empty());
    const std::string url = localTestPolicyUrl(dir);
    ASSERT_FALSE(url.empty());
    const std::string policyFile = std::string(QBR_TEST_DATA_DIR) + "/policy/full.xml";
    for (const DataLine &line : readDataFile("lumo/libctx_flags.txt")) {
        // Fields 0 to 3 are the inputs: flags, character set, policy and password, where "-"
        // passes null for the last two. Field 4 is the status, 5 to 7 are the storage, transport
        // and policy words, where "-" leaves the check out, and 8 holds the required toolkit
        // flags.
        const auto &f = line.fields;
        ASSERT_EQ(f.size(), 9u) << "line " << line.lineNumber;
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        // A new directory for each row keeps a store made by one row from being opened under the
        // flags or password of the next.
        TempDir store;
        const std::string missing = store.file("no-such-policy.xml");
        // The choice falls through to the missing file, so a word other than "-", "file" or "url"
        // tests a policy that cannot be read. The pointers borrow from strings that outlive the
        // context.
        const char *policy = f[2] == "-" ? nullptr
                             : f[2] == "file" ? policyFile.c_str()
                             : f[2] == "url"  ? url.c_str()
                                              : missing.c_str();
        const char *password = f[3] == "-" ? nullptr : f[3].c_str();
        const ZkU32 flags = number(f[0]);
        Lumo lumo(flags, number(f[1]), policy, store.path().c_str(), password);
        EXPECT_EQ(lumo.status, static_cast<int>(number(f[4])));
        // ZK_ERROR_NULL_ARG is the exception to keeping the context, because arguments are refused
        // before there is a record to keep. The checks after this block read the context and apply
        // to successful rows only.
        if (lumo.status != 0) {
            // Kept only with LIB_CTX_KEEP_ON_ERROR once the record exists.
            EXPECT_EQ(lumo.ctx != nullptr, (flags & LIB_CTX_KEEP_ON_ERROR) != 0 && lumo.status != ZK_ERROR_NULL_ARG);
            continue;
        }
        ASSERT_NE(lumo.ctx, nullptr);
        // The context starts with the common object header, which is why the cast works; its owner
        // must be the toolkit context inside.
        const auto *header = reinterpret_cast<const QjObjHeader *>(lumo.ctx);
        EXPECT_EQ(header->magic, kQjMagicAlive);
        EXPECT_EQ(header->typeId, kQjTypeLibCtx);
        EXPECT_EQ(header->owner, lumo.zk());
        if (f[5] != "-") {
            EXPECT_EQ(storageKind(lumo.zk()), f[5]);
        }
        if (f[6] != "-") {
            EXPECT_EQ(transportKind(lumo.zk()), f[6]);
        }
        if (f[7] != "-") {
            EXPECT_EQ(policyKind(lumo.zk()), f[7]);
        }
        // Only the listed bits are required and others may be set too. With 0x3 listed, toolkit
        // flags of 0x7 pass, while 0x5 leaves 0x1 and fails.
        const std::uint32_t toolkitFlags = number(f[8]);
        EXPECT_EQ(qbr::libCtxFlags(lumo.zk()) & toolkitFlags, toolkitFlags);
        // An error-only context must have its error context and nothing in place of the generator
        // and the transport, which answer as unavailable.
        if ((flags & LIB_CTX_ERROR_ONLY) != 0) {
            void *object = nullptr;
            EXPECT_EQ(ZkGetLibCtxParam(lumo.zk(), ZkLibCtxParamErrorCtx, &object), 0);
            EXPECT_EQ(ZkGetLibCtxParam(lumo.zk(), ZkLibCtxParamRandomObj, &object), ZK_ERROR_GET_INFO_UNAVAILABLE);
            EXPECT_EQ(ZkGetLibCtxParam(lumo.zk(), ZkLibCtxParamTransportCtx, &object), ZK_ERROR_GET_INFO_UNAVAILABLE);
        }
    }
}

TEST(LumoLibCtx, ArgumentsCheckedBeforeAnythingIsMade) {
    EXPECT_EQ(QxCreateLibCtx(LIB_CTX_NO_POLICY, 0, nullptr, nullptr, nullptr, nullptr, nullptr), 1607);
    QjLibCtx *ctx = reinterpret_cast<QjLibCtx *>(&ctx); // not NULL: must be cleared
    // No policy is given and LIB_CTX_NO_POLICY is not set. Even LIB_CTX_KEEP_ON_ERROR keeps
    // nothing here, since the refusal comes before the record is made.
    EXPECT_EQ(QxCreateLibCtx(LIB_CTX_KEEP_ON_ERROR, 0, nullptr, nullptr, nullptr, nullptr, &ctx), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(ctx, nullptr);
    // Destroying accepts both a null argument and a pointer to a null context, so callers may
    // clean up after a failed creation without a test.
    EXPECT_EQ(QxDestroyLibCtx(nullptr), 0);
    EXPECT_EQ(QxDestroyLibCtx(&ctx), 0);
}

TEST(LumoLibCtx, FreshContextHoldsEverySupportContext) {
    SeamsGuard seams;
    TempDir store;
    Lumo lumo(LIB_CTX_NO_POLICY | LIB_CTX_MEMORY_STORAGE, 0, nullptr, store.path().c_str(), nullptr);
    ASSERT_EQ(lumo.status, 0);
    // The default identity time is the start of 2007, read here before the setter below changes
    // it.
    int time[6] = {};
    ASSERT_EQ(QxGetDefaultIdentityTime(lumo.ctx, time), 0);
    EXPECT_EQ(std::vector<int>(time, time + 6), (std::vector<int>{2007, 1, 1, 0, 0, 0}));
    EXPECT_EQ(lumo.ctx->transportTimeout, 10000u);
    void *object = nullptr;
    for (ZkLibCtxParam param : {ZkLibCtxParamMpCtx, ZkLibCtxParamIBECacheCtx, ZkLibCtxParamRandomObj,
                                ZkLibCtxParamFileCtx, ZkLibCtxParamStorageCtx, ZkLibCtxParamTransportCtx,
                                ZkLibCtxParamCertVerifyCtx, ZkLibCtxParamVerifyFailureList,
                                ZkLibCtxParamConnectionCacheCtx, ZkLibCtxParamPrefixCacheCtx,
                                ZkLibCtxParamErrorCtx}) {
        // Cleared on each pass; otherwise the pointer from the parameter before could satisfy the
        // null check.
        object = nullptr;
        EXPECT_EQ(ZkGetLibCtxParam(lumo.zk(), param, &object), 0);
        EXPECT_NE(object, nullptr);
    }
    // The verification context checks that a signer's district is still
    // served by its key server (mode 2).
    ASSERT_EQ(ZkGetLibCtxParam(lumo.zk(), ZkLibCtxParamCertVerifyCtx, &object), 0);
    const auto *verify = static_cast<const ZkCertVerifyCtx *>(object);
    EXPECT_EQ(verify->mode, kDistrictCheckServed);
    // The library's default coder list, in its order, and the two decoders.
    ASSERT_EQ(ZkGetLibCtxParam(lumo.zk(), ZkLibCtxParamDERCoderArray, &object), 0);
    const auto *coders = static_cast<const ZkLibCtxFunctionList *>(object);
    const ZkDerCoderArray expected = CorxDefaultDerCoders();
    // The counts must agree before the loop, which indexes both lists by the expected count.
    ASSERT_EQ(coders->count, expected.count);
    for (ZkU32 i = 0; i < expected.count; ++i)
        EXPECT_EQ(reinterpret_cast<void *>(coders->functions[i]), reinterpret_cast<void *>(expected.coders[i]))
            << "coder " << i;
    ASSERT_EQ(ZkGetLibCtxParam(lumo.zk(), ZkLibCtxParamSchemaDecodeArray, &object), 0);
    const auto *decoders = static_cast<const ZkLibCtxFunctionList *>(object);
    // Asserted, not just expected, because the next two lines read entries 0 and 1. The function
    // pointers are cast to void * there so that they can be compared as plain addresses.
    ASSERT_EQ(decoders->count, 2u);
    EXPECT_EQ(reinterpret_cast<void *>(decoders->functions[0]), reinterpret_cast<void *>(ZkIdentitySchemaDecode822Email));
    EXPECT_EQ(reinterpret_cast<void *>(decoders->functions[1]), reinterpret_cast<void *>(ZkIdentitySchemaDecodeAppId));
    // The setters.
    EXPECT_EQ(QxSetDefaultIdentityTime(lumo.ctx, 2030, 12, 31, 23, 59, 58), 0);
    ASSERT_EQ(QxGetDefaultIdentityTime(lumo.ctx, time), 0);
    EXPECT_EQ(std::vector<int>(time, time + 6), (std::vector<int>{2030, 12, 31, 23, 59, 58}));
    EXPECT_EQ(QxSetTrustStoreDirectory(lumo.ctx, "dir:/nowhere"), 0);
    // Compares the text and not the pointer, so the check holds whichever storage the context
    // keeps the name in.
    EXPECT_STREQ(lumo.ctx->trustStore, "dir:/nowhere");
    // Null is a valid value here and takes the directory away again.
    EXPECT_EQ(QxSetTrustStoreDirectory(lumo.ctx, nullptr), 0);
    EXPECT_EQ(lumo.ctx->trustStore, nullptr);
    EXPECT_EQ(QxSetCtxPassword(nullptr, nullptr, 0), ZK_ERROR_NULL_ARG);
    // A null password with a length of 3 is refused even though the context is valid.
    EXPECT_EQ(QxSetCtxPassword(lumo.ctx, nullptr, 3), ZK_ERROR_NULL_ARG);
}

// A failure at every allocation of creation: without LIB_CTX_KEEP_ON_ERROR
// nothing is left; with it the context comes back naming the step.
TEST(LumoLibCtx, FailureAtEachAllocation) {
    SeamsGuard seams;
    const std::string dir = localTestDir();
    const std::string url = localTestPolicyUrl(dir);
    ZkCurlGlobalInit(); // libcurl's own allocators, not the context's
    // Installed after the local test files are made and libcurl is initialised, so the counts
    // cover the creations below and not that preparation.
    qx::libCtxSeams().memory = qbr::test::countingMemoryImpl;
    const std::string policyFile = std::string(QBR_TEST_DATA_DIR) + "/policy/full.xml";
    // Every allocation is failed once; the local test transport reads its
    // signing keys at each creation, so its case fails every seventh.
    struct Case {
        ZkU32 flags;
        const char *policy;
        const char *password;
        long stride;
    } cases[] = {
        {LIB_CTX_PASSWORD_PROTECTED_STORAGE | LIB_CTX_NO_POLICY, nullptr, "pw", 1},
        {LIB_CTX_FILE_POLICY | LIB_CTX_MEMORY_STORAGE | LIB_CTX_FPE_ALL_BITSIZES | LIB_CTX_SSLTRACE,
         policyFile.c_str(), nullptr, 1},
        {LIB_CTX_NO_POLICY | LIB_CTX_NO_STORAGE | LIB_CTX_ALLOW_NON_HARDWARE_RNG, nullptr, nullptr, 1},
        {LIB_CTX_LOCAL_TEST_TRANSPORT | LIB_CTX_MEMORY_STORAGE, url.c_str(), nullptr, 7},
    };
    for (const Case &c : cases) {
        for (ZkU32 keep : {0u, static_cast<ZkU32>(LIB_CTX_KEEP_ON_ERROR)}) {
            SCOPED_TRACE("flags " + std::to_string(c.flags | keep));
            int failures = 0;
            TempDir store;
            // n is the allocation that fails, and the loop ends at the first n that creation does
            // not reach. If creation made 30 allocations, stride 1 would fail 1 to 30 and finish
            // at 31; stride 7 would fail 1, 8, 15, 22 and 29 and finish at 36.
            for (long n = 1;; n += c.stride) {
                // Stops a creation that keeps allocating without end from holding up the test for
                // good.
                ASSERT_LT(n, 20000) << "creation never succeeded";
                // The counters start from zero for each attempt, since n is counted from the
                // beginning of one creation. The failure is armed after the reset and right before
                // the call.
                auto &memory = qbr::test::countingMemory();
                memory.reset();
                memory.failAt = n;
                QjLibCtx *ctx = nullptr;
                const int status =
                    QxCreateLibCtx(c.flags | keep, 0, c.policy, store.path().c_str(), c.password, nullptr, &ctx);
                // Asks whether the chosen allocation was reached, not whether creation failed: the
                // status can be 0 in spite of a failed allocation, and that case is checked
                // separately below.
                const bool failed = memory.mallocCalls >= n;
                if (!failed) {
                    ASSERT_EQ(status, 0);
                    QxDestroyLibCtx(&ctx);
                    // With no failure in play, a successful creation followed by a destroy must
                    // give back every block.
                    EXPECT_EQ(memory.live.load(), 0);
                    break;
                }
                ++failures;
                if (status == 0) {
                    // A failure the context gets over (the generator's
                    // automatic seeding replaced by the allowed fallback; an
                    // allocation of the error log itself, which never fails
                    // its caller): the context must still be complete.
                    void *object = nullptr;
                    EXPECT_EQ(ZkGetLibCtxParam(QxGetZkLibCtx(ctx), ZkLibCtxParamSchemaDecodeArray, &object), 0)
                        << "allocation " << n;
                    // Only the cases that name a policy can be asked for a policy context.
                    if (c.policy != nullptr) {
                        EXPECT_EQ(ZkGetLibCtxParam(QxGetZkLibCtx(ctx), ZkLibCtxParamPolicyCtx, &object), 0)
                            << "allocation " << n;
                    }
                    QxDestroyLibCtx(&ctx);
                } else if (keep == 0 || ctx == nullptr) {
                    EXPECT_EQ(ctx, nullptr);
                } else {
                    // Whenever the kept context could get its error context
                    // the failure is in it, out of memory included, with
                    // creation's entry naming the step.
                    void *errors = nullptr;
                    // The failed allocation may have been one the error context itself needed;
                    // then there is no log to look into and only the destroy is tested.
                    if (ZkGetLibCtxParam(QxGetZkLibCtx(ctx), ZkLibCtxParamErrorCtx, &errors) == 0) {
                        const auto entries = errorEntries(ctx);
                        EXPECT_FALSE(entries.empty()) << "allocation " << n;
                        EXPECT_TRUE(hasEntry(entries, "QxCreateLibCtx")) << "allocation " << n;
                    }
                    QxDestroyLibCtx(&ctx);
                }
                // Each path above has destroyed its context or received none, so blocks still live
                // at this point were lost by the failed creation.
                EXPECT_EQ(memory.live.load(), 0) << "allocation " << n;
                memory.failAt = -1;
            }
            // Guards against a run that injects next to nothing. Eleven failures need at least 11
            // allocations at stride 1 and at least 71 at stride 7, as 1 + 10 * 7 = 71.
            EXPECT_GT(failures, 10);
        }
    }
    // The counters are shared by the whole program, so they are not left with this test's numbers.
    qbr::test::countingMemory().reset();
}

// A failing support context with LIB_CTX_KEEP_ON_ERROR: the text names the
// build and creation with their messages.
TEST(LumoLibCtx, KeptContextNamesTheFailingStep) {
    SeamsGuard seams;
    TempDir store;
    const std::string missing = store.file("missing.xml");
    Lumo lumo(LIB_CTX_FILE_POLICY | LIB_CTX_MEMORY_STORAGE | LIB_CTX_KEEP_ON_ERROR, 0, missing.c_str(),
              store.path().c_str(), nullptr);
    EXPECT_NE(lumo.status, 0);
    ASSERT_NE(lumo.ctx, nullptr);
    // One failure leaves two entries: the inner step that could not make the policy context, and
    // creation, which reports that the build failed.
    const auto entries = errorEntries(lumo.ctx);
    EXPECT_TRUE(hasEntry(entries, "QxBuildSupportContexts", "Failed to create policy context."));
    EXPECT_TRUE(hasEntry(entries, "QxCreateLibCtx", "Failed to build supporting contexts."));
    // The caller's error text says the same.
    const std::string text = qj_GetErrorDetails(lumo.ctx);
    EXPECT_NE(text.find("QxBuildSupportContexts"), std::string::npos) << text;
    EXPECT_NE(text.find("QxCreateLibCtx"), std::string::npos) << text;
    EXPECT_NE(text.find("Failed to create policy context."), std::string::npos) << text;
    // The password store without a password, and an EBCDIC set.
    Lumo noPassword(LIB_CTX_PASSWORD_PROTECTED_STORAGE | LIB_CTX_NO_POLICY | LIB_CTX_KEEP_ON_ERROR, 0, nullptr,
                    store.path().c_str(), nullptr);
    // The status is the specific reason and not a general build error, so a caller can tell that a
    // password is what is lacking.
    EXPECT_EQ(noPassword.status, ZK_ERROR_NEED_PASSWORD);
    EXPECT_TRUE(hasEntry(errorEntries(noPassword.ctx), "QxCreateLibCtx", "Failed to build supporting contexts."));
    Lumo ebcdic(LIB_CTX_NO_POLICY | LIB_CTX_KEEP_ON_ERROR, CHARACTER_SET_EBCDIC_1047, nullptr, nullptr, nullptr);
    EXPECT_EQ(ebcdic.status, ZK_ERROR_UNSUPPORTED);
    ASSERT_NE(ebcdic.ctx, nullptr);
    // The character set fails before the error context is made; the kept
    // context gets one for its text.
    EXPECT_TRUE(hasEntry(errorEntries(ebcdic.ctx), "QxCreateLibCtx",
                         "Failed to set up character set for the lib context being created."));
}

// A store made under one password and opened under another: the manager
// answers the store's second question with ZK_ERROR_NO_PASSWORD.
TEST(LumoLibCtx, PasswordStoreOpenedUnderAnotherPassword) {
    SeamsGuard seams;
    const std::string dir = localTestDir();
    const std::string url = localTestPolicyUrl(dir);
    TempDir store;
    // The keep flag is needed for the last part, which reads the error log of a context that
    // failed.
    const ZkU32 flags = LIB_CTX_LOCAL_TEST_TRANSPORT | LIB_CTX_PASSWORD_PROTECTED_STORAGE | LIB_CTX_KEEP_ON_ERROR;
    {
        // The block ends the context before the store is opened again, so what follows depends on
        // the files alone.
        Lumo a(flags, 0, url.c_str(), store.path().c_str(), "password A");
        ASSERT_EQ(a.status, 0); // the policy is downloaded and stored under A
    }
    {
        // The same password must open the existing store and give a policy again. This shows that
        // the refusal of the other password below comes from the password and not from reopening.
        Lumo again(flags, 0, url.c_str(), store.path().c_str(), "password A");
        EXPECT_EQ(again.status, 0);
        EXPECT_EQ(policyKind(again.zk()), "url");
    }
    Lumo b(flags, 0, url.c_str(), store.path().c_str(), "password B");
    EXPECT_EQ(b.status, ZK_ERROR_NO_PASSWORD);
    ASSERT_NE(b.ctx, nullptr);
    EXPECT_TRUE(hasEntry(errorEntries(b.ctx), "QxBuildSupportContexts", "Failed to create policy context."));
    // Neither password enters the error text.
    const std::string text = qj_GetErrorDetails(b.ctx);
    // Finding creation's name first proves that there is a text, without which the two searches
    // for the passwords would pass on an empty string.
    EXPECT_NE(text.find("QxCreateLibCtx"), std::string::npos) << text;
    EXPECT_EQ(text.find("password A"), std::string::npos) << text;
    EXPECT_EQ(text.find("password B"), std::string::npos) << text;
}

TEST(LumoLibCtx, PasswordManagerRequests) {
    SeamsGuard seams;
    Lumo lumo(LIB_CTX_NO_POLICY | LIB_CTX_NO_STORAGE, 0, nullptr, nullptr, nullptr);
    ASSERT_EQ(lumo.status, 0);
    const unsigned char secret[] = "s3cret";
    // The length is 6 although the array has 7 bytes with its terminating zero; the copy is
    // expected to carry that extra byte too.
    QjPasswordData given{const_cast<unsigned char *>(secret), 6};
    void *data = nullptr;
    ASSERT_EQ(QxPasswordAppDataCopy(lumo.zk(), &given, &data), 0);
    auto *copy = static_cast<QjPasswordData *>(data);
    // The copy must have storage of its own, so that it does not depend on the caller's buffer.
    ASSERT_NE(copy->password, given.password);
    EXPECT_EQ(std::memcmp(copy->password, secret, 7), 0); // with the byte after it
    for (const DataLine &line : readDataFile("lumo/password_manager.txt")) {
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        // Both pointers start as non-null and both lengths as 99, so an answer the manager leaves
        // untouched fails the checks; a slot without a password must come back as null and 0.
        unsigned char *first = const_cast<unsigned char *>(secret), *second = first;
        ZkU32 firstLength = 99, secondLength = 99;
        // One call fills two answers. Fields 2 and 3 of the row say which of them holds the
        // password, field 0 is the request and field 1 the status.
        EXPECT_EQ(QxPasswordManager(lumo.zk(), data, number(line.fields[0]), &first, &firstLength, &second,
                                    &secondLength),
                  static_cast<int>(number(line.fields[1])));
        EXPECT_EQ(first, line.fields[2] == "pw" ? copy->password : nullptr);
        EXPECT_EQ(firstLength, line.fields[2] == "pw" ? 6u : 0u);
        EXPECT_EQ(second, line.fields[3] == "pw" ? copy->password : nullptr);
        EXPECT_EQ(secondLength, line.fields[3] == "pw" ? 6u : 0u);
    }
    unsigned char *a = nullptr, *b = nullptr;
    ZkU32 al = 1, bl = 1;
    EXPECT_EQ(QxPasswordManager(lumo.zk(), nullptr, 4, &a, &al, &b, &bl), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    // The lengths started at 1 each, so a sum of 0 shows that both are cleared even when the call
    // is refused.
    EXPECT_EQ(al + bl, 0u);
    // Freeing also clears the caller's pointer, which is what makes the second call below
    // harmless.
    QxPasswordAppDataFree(lumo.zk(), &data);
    EXPECT_EQ(data, nullptr);
    QxPasswordAppDataFree(lumo.zk(), &data); // NULL accepted
}

// ---- the generator's seed ---------------------------------------------------

int refusedAutoSeed(ZkRandomObject **, void *, ZkU32) { return ZK_ERROR_RANDOM_OBJECT; }
// Answers as the system call does where the kernel lacks it: -1 with errno set to ENOSYS.
ssize_t refusedGetRandom(void *, size_t, unsigned) {
    errno = ENOSYS;
    return -1;
}
// The seams take plain functions without a context argument, so the counts are kept in globals and
// the test sets them to zero itself.
int getRandomCalls = 0;
// Fills the buffer from index and requested length alone, so two contexts that ask alike get the
// same seed. In a request for 160 bytes, byte 0 is 160 and byte 99 is 99 * 7 + 160 = 853, stored
// as 85; the follow-up for 60 bytes starts at 60.
ssize_t patternGetRandom(void *buffer, size_t length, unsigned) {
    ++getRandomCalls;
    // Short answers are asked again for the rest.
    const size_t give = length > 100 ? 100 : length;
    for (size_t i = 0; i < give; ++i)
        static_cast<unsigned char *>(buffer)[i] = static_cast<unsigned char>(i * 7 + length);
    return static_cast<ssize_t>(give);
}
int timeCalls = 0;
// A constant time makes the time-based seed repeatable, and the count shows whether the clock was
// asked at all.
int fixedTime(ZkLibCtx *, ZkTime *time) {
    ++timeCalls;
    *time = ZkTime{2026, 12, 15, 19, 30, 5};
    return 0;
}
int refusedTime(ZkLibCtx *, ZkTime *) { return ZK_ERROR_INVALID_TIME; }

// Draws 40 bytes from the context's generator, which moves it on: two generators can be compared
// only after equal numbers of draws. A failure gives an empty vector.
std::vector<unsigned char> firstBytes(const Lumo &lumo) {
    void *object = nullptr;
    std::vector<unsigned char> out(40);
    if (ZkGetLibCtxParam(lumo.zk(), ZkLibCtxParamRandomObj, &object) != 0 ||
        ZkGenerateRandomBytes(static_cast<ZkRandomObject *>(object), out.data(), 40) != 0)
        out.clear();
    return out;
}

TEST(LumoLibCtx, SeedingSources) {
    SeamsGuard seams;
    const ZkU32 base = LIB_CTX_NO_POLICY | LIB_CTX_NO_STORAGE;
    // Automatic seeding is refused for the whole test, so each creation below has to use the
    // fallback or fail.
    qx::libCtxSeams().autoSeed = refusedAutoSeed;
    {
        // Without LIB_CTX_ALLOW_NON_HARDWARE_RNG the fallback is not tried, and the status of the
        // refused seeding reaches the caller.
        Lumo lumo(base, 0, nullptr, nullptr, nullptr);
        EXPECT_EQ(lumo.status, ZK_ERROR_RANDOM_OBJECT);
        EXPECT_EQ(lumo.ctx, nullptr);
    }
    // Allowed: getrandom first (the time is not read) ...
    qx::libCtxSeams().getRandom = patternGetRandom;
    qx::libCtxSeams().getTime = fixedTime;
    getRandomCalls = timeCalls = 0;
    Lumo fromGetRandom(base | LIB_CTX_ALLOW_NON_HARDWARE_RNG, 0, nullptr, nullptr, nullptr);
    ASSERT_EQ(fromGetRandom.status, 0);
    // The source is remembered per program and not per context, so it is read before the next
    // creation can change it.
    EXPECT_EQ(qx::lastFallbackSeedSource(), qx::SeedSource::GetRandom);
    EXPECT_EQ(getRandomCalls, 2); // 100 bytes, then the other 60
    EXPECT_EQ(timeCalls, 0);
    Lumo sameGetRandom(base | LIB_CTX_ALLOW_NON_HARDWARE_RNG, 0, nullptr, nullptr, nullptr);
    const auto first = firstBytes(fromGetRandom);
    // Two failed draws would both be empty and compare as equal, so the size is checked first.
    ASSERT_EQ(first.size(), 40u);
    EXPECT_EQ(first, firstBytes(sameGetRandom)); // the same seed gives the same generator
    // ... the time only when getrandom fails too ...
    qx::libCtxSeams().getRandom = refusedGetRandom;
    Lumo fromTime(base | LIB_CTX_ALLOW_NON_HARDWARE_RNG, 0, nullptr, nullptr, nullptr);
    ASSERT_EQ(fromTime.status, 0);
    EXPECT_EQ(qx::lastFallbackSeedSource(), qx::SeedSource::Time);
    EXPECT_EQ(timeCalls, 1);
    // The time-seeded generator is QxBuildRandomObjectFromTimeSeed's.
    ZkRandomObject *direct = nullptr;
    // fixedTime() returns the same time again, so a generator built directly must have the same
    // seed as the one in the context.
    ASSERT_EQ(QxBuildRandomObjectFromTimeSeed(fromTime.zk(), &direct), 0);
    std::vector<unsigned char> directBytes(40);
    ASSERT_EQ(ZkGenerateRandomBytes(direct, directBytes.data(), 40), 0);
    // The test received this generator itself and must free it; destroying the context would not
    // be a substitute.
    ZkDestroyRandomObject(&direct);
    EXPECT_EQ(firstBytes(fromTime), directBytes);
    EXPECT_NE(firstBytes(fromTime), first);
    // ... and with no source at all creation fails.
    qx::libCtxSeams().getTime = refusedTime;
    Lumo none(base | LIB_CTX_ALLOW_NON_HARDWARE_RNG, 0, nullptr, nullptr, nullptr);
    // The error of the last source tried is returned, not that of the automatic seeding that
    // failed first.
    EXPECT_EQ(none.status, ZK_ERROR_INVALID_TIME);
    EXPECT_EQ(none.ctx, nullptr);
}

// QxGetSeedFromTime against the SHA-256 chain of tests/tools/time_seed_model.py
// (tests/data/lumo/time_seed.txt: the six time fields, the length, the seed).
ZkTime injected{};
// Returns whatever the test stored last, so one context can serve all rows of the data file.
int injectedTime(ZkLibCtx *, ZkTime *time) {
    *time = injected;
    return 0;
}

TEST(LumoLibCtx, SeedFromTimeMatchesTheModel) {
    SeamsGuard seams;
    // Set before the context is made; each later seed call reads the injected time anew.
    qx::libCtxSeams().getTime = injectedTime;
    Lumo lumo(LIB_CTX_NO_POLICY | LIB_CTX_NO_STORAGE, 0, nullptr, nullptr, nullptr);
    ASSERT_EQ(lumo.status, 0);
    int cases = 0;
    for (const DataLine &line : readDataFile("lumo/time_seed.txt")) {
        const auto &f = line.fields;
        ASSERT_EQ(f.size(), 8u);
        injected = ZkTime{std::stoi(f[0]), std::stoi(f[1]), std::stoi(f[2]), std::stoi(f[3]), std::stoi(f[4]),
                          std::stoi(f[5])};
        const auto expected = qbr::test::fromHex(f[7]);
        // The length comes from the row, so the comparison checks the size of the expected seed
        // along with its bytes.
        std::vector<unsigned char> seed(std::stoul(f[6]));
        ASSERT_EQ(QxGetSeedFromTime(lumo.zk(), seed.data(), static_cast<ZkU32>(seed.size())), 0);
        EXPECT_EQ(seed, expected) << "line " << line.lineNumber;
        ++cases;
    }
    // A data file without rows would pass the loop without testing anything, so at least two are
    // required.
    EXPECT_GE(cases, 2);
    EXPECT_EQ(QxGetSeedFromTime(nullptr, nullptr, 1), ZK_ERROR_NULL_ARG);
}

} // namespace
