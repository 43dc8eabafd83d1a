// The districts a transport accepts encrypted keys for
// (ZkTransportParamEncryptedKeyDistrict, ZkTransportParamAcceptEncryptedKeys):
// the registration table, what a record keeps, the key protocol's reading
// of the registered names, and the records' memory and file-context
// references released with the transport (counting memory).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qbr-core/crypto/object/object_header.h"
#include "qbr-core/ibe/keyrequest/qyserver.h"
#include "qbr-core/providers/transport/keyrequest/qyrequest.h"
#include "qbr-core/providers/transport/transport_layout.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_ibe_server.h"
#include "quiblumo/zk_transport_curl.h"
#include "support/counting_memory.h"
#include "support/data_file.h"
#include "support/test_context.h"

namespace encrypted_key_districts_test { // file-local names, distinct in a unity build
namespace {

// A creation callback that sets only the local-test flag and builds no provider record. The table
// uses it to try registrations on a transport that carries the flag but is neither "https" nor
// "delegated".
int localTestLike(ZkTransportCtx **transport, void *, ZkU32) {
    (*transport)->flags = ZK_TRANSPORT_FLAG_LOCAL_TEST;
    return 0;
}

// The counterpart with no flags set, for rows whose transport has nothing to mark it out.
int plainTransport(ZkTransportCtx **transport, void *, ZkU32) {
    (*transport)->flags = 0;
    return 0;
}

// Builds the transport a table row names. A kind other than the three tested words falls through
// to plainTransport, so a misspelt word in the data file gives a plain transport and no error.
int makeTransport(ZkLibCtx *ctx, const std::string &kind, ZkTransportCtx **transport) {
    if (kind == "https") {
        ZkHttpsCurlInfo info{nullptr, 5, nullptr, nullptr};
        return ZkCreateTransportCtx(ctx, ZkTransportImplHttpsCurl, &info, transport);
    }
    if (kind == "delegated")
        return ZkCreateTransportCtx(ctx, ZkTransportImplDelegatedCurl, nullptr, transport);
    if (kind == "localtest")
        return ZkCreateTransportCtx(ctx, localTestLike, nullptr, transport);
    return ZkCreateTransportCtx(ctx, plainTransport, nullptr, transport);
}

// Turns a selector column into a number: the words "set" and "get" map to the parameter selectors,
// and other text is read as decimal, so "333" gives 333. Text without a leading number makes
// std::stoul throw, which fails the test.
ZkU32 selectorOf(const std::string &text) {
    if (text == "set")
        return ZK_SEL_PARAM_SET;
    if (text == "get")
        return ZK_SEL_PARAM_GET;
    return ZkU32(std::stoul(text));
}

// Reads the count straight from the object header, which must therefore sit at the very start of
// the object passed in.
ZkU32 refCount(const void *object) { return static_cast<const CorxObjectHeader *>(object)->refCount; }

// The cast is unchecked, so call this only for "https" and "delegated" transports. The two local
// callbacks above build no such record.
const ZkHttpsProviderCtx *recordOf(ZkTransportCtx *transport) {
    return static_cast<const ZkHttpsProviderCtx *>(transport->providerCtx);
}

// Holds one file context for the whole test. The fixture's own reference is the 1 that the count
// must return to once a transport is gone. TearDown runs before tc is destroyed, so the file
// context goes before its library context.
class EncryptedKeyDistricts : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ZkCreateFileCtx(tc.ctx(), ZkFileImplPOSIX, nullptr, &file), 0); }
    void TearDown() override { ZkDestroyFileCtx(&file); }

    // Gives the numeric fields different values (42, 7, 9) and each text its own word, so a value
    // copied into the wrong place shows up. It reads file, so it is only useful after SetUp.
    ZkEncryptedKeyDistrictInfo fullInfo() const {
        return ZkEncryptedKeyDistrictInfo{"acme#1", 42, "second", "third", file, "fourth", 7, 9};
    }

    qbr::test::TestContext tc;
    ZkFileCtx *file = nullptr;
};

// Columns of a row: 0 label, 1 transport kind, 2 earlier registration, 3 parameter under test, 4
// selector, 5 variant of the info, 6 expected status. Each row gets a fresh transport.
TEST_F(EncryptedKeyDistricts, RegistrationTable) {
    const auto cases = qbr::test::readDataFile("ibe_server/district_registration.txt");
    ASSERT_FALSE(cases.empty());
    for (const auto &line : cases) {
        const auto &f = line.fields;
        SCOPED_TRACE("line " + std::to_string(line.lineNumber) + " " + f[0]);
        ZkTransportCtx *transport = nullptr;
        ASSERT_EQ(makeTransport(tc.ctx(), f[1], &transport), 0);
        ZkEncryptedKeyDistrictInfo info = fullInfo();
        // Puts the transport in its earlier state. After "district" the record already holds one
        // entry, so a successful registration must land at index 1. A word other than "district"
        // or "all" means no earlier registration.
        if (f[2] == "district") {
            ZkEncryptedKeyDistrictInfo first{"first#1", 1, "a", "b", file, nullptr, 0, 0};
            ASSERT_EQ(ZkSetTransportParam(transport, ZkTransportParamEncryptedKeyDistrict, &first), 0);
        } else if (f[2] == "all") {
            ASSERT_EQ(ZkSetTransportParam(transport, ZkTransportParamAcceptEncryptedKeys, &info), 0);
        }
        // The variant is applied after the earlier registration, so that one always sees complete
        // data. "badfile" passes the transport itself: a live object, but of the wrong kind.
        const std::string &variant = f[5];
        if (variant == "nofourth")
            info.fourthText = nullptr;
        else if (variant == "nodistrict")
            info.district = nullptr;
        else if (variant == "nosecond")
            info.secondText = nullptr;
        else if (variant == "nothird")
            info.thirdText = nullptr;
        else if (variant == "nofile")
            info.fileCtx = nullptr;
        else if (variant == "badfile")
            info.fileCtx = reinterpret_cast<ZkFileCtx *>(transport);
        // Here the file context must come from the library context instead of the info. It is set
        // before fileRefs is read, so a reference taken by this call is not mistaken for the
        // registration's.
        if (variant == "libfile") {
            info.fileCtx = nullptr;
            ASSERT_EQ(ZkSetLibCtxParam(tc.ctx(), ZkLibCtxParamFileCtx, file), 0);
        }
        const ZkHttpsProviderCtx *record =
            (f[1] == "https" || f[1] == "delegated") ? recordOf(transport) : nullptr;
        // Also the index at which a new entry must appear, since entries are appended.
        const ZkU32 before = record != nullptr ? record->encryptedKeyDistrictCount : 0;
        const ZkU32 fileRefs = refCount(file);
        const ZkTransportParam param =
            f[3] == "all" ? ZkTransportParamAcceptEncryptedKeys : ZkTransportParamEncryptedKeyDistrict;
        // The parameter function is called directly, because ZkSetTransportParam takes no selector
        // and the table needs to vary it.
        const int status = param(transport, variant == "noinfo" ? nullptr : &info, selectorOf(f[4]));
        EXPECT_EQ(status, std::stoi(f[6]));
        if (record != nullptr) {
            // A refused call must leave both the entry count and the file context's reference
            // count alone; a successful one raises each by exactly one.
            EXPECT_EQ(record->encryptedKeyDistrictCount, before + (status == 0 ? 1u : 0u));
            EXPECT_EQ(refCount(file), fileRefs + (status == 0 ? 1u : 0u));
            if (status == 0) {
                const CorxEncryptedKeyDistrict &entry = record->encryptedKeyDistricts[before];
                // Accepting all stores the pattern "*.*" and drops the name in the info, so
                // "acme#1" must not appear there.
                EXPECT_STREQ(entry.districtPattern, f[3] == "all" ? "*.*" : "acme#1");
                EXPECT_STREQ(entry.secondText, "second");
                EXPECT_STREQ(entry.thirdText, "third");
                if (variant == "nofourth")
                    EXPECT_EQ(entry.fourthText, nullptr);
                else
                    EXPECT_STREQ(entry.fourthText, "fourth");
                EXPECT_EQ(entry.value, 42u);
                EXPECT_EQ(entry.word1, 7u);
                EXPECT_EQ(entry.word2, 9u);
                EXPECT_EQ(entry.fileCtx, file);
                EXPECT_EQ(entry.key, nullptr);
                EXPECT_EQ(record->acceptAllEncryptedKeys, f[3] == "all" ? 1u : 0u);
            }
        }
        ZkDestroyTransportCtx(&transport);
        // The library context must let go of the file context before the count is checked, or a
        // "libfile" row would disturb the check and the rows after it.
        ZkSetLibCtxParam(tc.ctx(), ZkLibCtxParamFileCtx, nullptr);
        EXPECT_EQ(refCount(file), 1u) << "the transport released its file-context references";
    }
}

// The key protocol asks for encrypted keys of a registered district (and of
// its qualified names), for every district once all are accepted.
TEST_F(EncryptedKeyDistricts, TheKeyProtocolReadsTheRegisteredNames) {
    ZkTransportCtx *transport = nullptr;
    ASSERT_EQ(makeTransport(tc.ctx(), "https", &transport), 0);
    // 99 is a start value, so a form left unwritten fails the comparison below.
    ZkU32 form = 99, index = 99;
    mQyServerIsEncryptedKey(transport, "acme#1", &form, &index);
    EXPECT_EQ(form, kQyKeyFormPlain);
    // Registered first on purpose: "other#1" takes index 0 and "acme#1" index 1, so the index
    // check below cannot pass on a default of zero.
    ZkEncryptedKeyDistrictInfo one{"other#1", 0, "s", "t", file, nullptr, 0, 0};
    ZkEncryptedKeyDistrictInfo two = fullInfo();
    ASSERT_EQ(ZkSetTransportParam(transport, ZkTransportParamEncryptedKeyDistrict, &one), 0);
    ASSERT_EQ(ZkSetTransportParam(transport, ZkTransportParamEncryptedKeyDistrict, &two), 0);
    mQyServerIsEncryptedKey(transport, "acme#1", &form, &index);
    EXPECT_EQ(form, kQyKeyFormEncrypted);
    EXPECT_EQ(index, 1u);
    mQyServerIsEncryptedKey(transport, "elsewhere#1", &form, &index);
    EXPECT_EQ(form, kQyKeyFormPlain);
    ZkDestroyTransportCtx(&transport);

    ASSERT_EQ(makeTransport(tc.ctx(), "delegated", &transport), 0);
    // The info still names "acme#1", yet the query below asks for "elsewhere#1": only the
    // accept-all setting can explain the answer.
    ASSERT_EQ(ZkSetTransportParam(transport, ZkTransportParamAcceptEncryptedKeys, &two), 0);
    mQyServerIsEncryptedKey(transport, "elsewhere#1", &form, &index);
    EXPECT_EQ(form, kQyKeyFormEither);
    ZkDestroyTransportCtx(&transport);
}

// Every block and reference a registration takes goes with the transport;
// an allocation that fails answers 3 and leaves the registered districts
// and the memory as they were.
TEST(EncryptedKeyDistrictsMemory, NothingOutlivesTheTransportAndAFailedAllocationLeavesNoTrace) {
    // Reset before anything is created, so the final check for zero covers the library context as
    // well.
    qbr::test::countingMemory().reset();
    {
        // Without an error context: a recorded failure would hold memory of its
        // own until the context goes.
        qbr::test::TestContext tc(false, qbr::test::countingMemoryImpl);
        ZkFileCtx *file = nullptr;
        ASSERT_EQ(ZkCreateFileCtx(tc.ctx(), ZkFileImplPOSIX, nullptr, &file), 0);
        const long baseline = qbr::test::countingMemory().live.load();
        ZkTransportCtx *transport = nullptr;
        ASSERT_EQ(makeTransport(tc.ctx(), "delegated", &transport), 0);
        for (int i = 0; i < 3; ++i) {
            // The string dies at the end of each pass while the transport stays in use.
            const std::string name = "district" + std::to_string(i) + "#1";
            // The middle registration has no fourth text, so an entry without it is also built and
            // released.
            ZkEncryptedKeyDistrictInfo info{name.c_str(), ZkU32(i), "second", "third", file, i == 1 ? nullptr : "x",
                                            0, 0};
            ASSERT_EQ(ZkSetTransportParam(transport, ZkTransportParamEncryptedKeyDistrict, &info), 0);
        }
        // One reference from the test and one from each of the three registrations.
        EXPECT_EQ(refCount(file), 4u);
        // Each allocation of a fourth registration made to fail in turn.
        const ZkHttpsProviderCtx *record = recordOf(transport);
        ZkEncryptedKeyDistrictInfo info{"district3#1", 3, "second", "third", file, "x", 0, 0};
        int failures = 0;
        // failAt is an absolute call number: after 40 calls, at = 2 makes the 42nd fail. The loop
        // ends when a registration succeeds before reaching that number; 50 is only an upper
        // bound.
        for (long at = 1; at < 50; ++at) {
            const long liveBefore = qbr::test::countingMemory().live.load();
            // Kept to show that a failure after a new array was obtained does not leave that array
            // in the record.
            const CorxEncryptedKeyDistrict *array = record->encryptedKeyDistricts;
            qbr::test::countingMemory().failAt = qbr::test::countingMemory().mallocCalls.load() + at;
            const int status = ZkSetTransportParam(transport, ZkTransportParamEncryptedKeyDistrict, &info);
            qbr::test::countingMemory().failAt = -1;
            if (status == 0)
                break;
            ++failures;
            EXPECT_EQ(status, ZK_ERROR_MEMORY) << "allocation " << at;
            EXPECT_EQ(record->encryptedKeyDistrictCount, 3u);
            EXPECT_EQ(record->encryptedKeyDistricts, array);
            EXPECT_EQ(refCount(file), 4u);
            EXPECT_EQ(qbr::test::countingMemory().live.load(), liveBefore) << "allocation " << at;
        }
        EXPECT_GE(failures, 2) << "the array and the text block";
        // The call that ended the loop succeeded and added the fourth entry. Had the loop run out
        // instead, the count would still be 3.
        EXPECT_EQ(record->encryptedKeyDistrictCount, 4u);
        ZkDestroyTransportCtx(&transport);
        EXPECT_EQ(refCount(file), 1u);
        // The baseline was taken with the file context alive, so this must be compared before that
        // context is destroyed.
        EXPECT_EQ(qbr::test::countingMemory().live.load(), baseline);
        ZkDestroyFileCtx(&file);
    }
    EXPECT_EQ(qbr::test::countingMemory().live.load(), 0);
}

} // namespace
} // namespace encrypted_key_districts_test
