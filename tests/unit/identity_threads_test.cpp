// Identities used from eight threads over one library context: each thread
// builds, encodes, clones and decodes identities of its own, and every
// thread's encodings agree with the ones made on the main thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "identity_fixture.h"
#include "quiblumo/zk_identity_list.h"

namespace {

using qbr::test::bothDecoders;
using qbr::test::encodeIdentity;
using qbr::test::IdentityContext;
using qbr::test::IdentityHandle;
using qbr::test::timeOf;
using Bytes = std::vector<unsigned char>;

// Each threaded test runs 8 * 40 = 320 rounds in its threads.
constexpr int kThreads = 8;
constexpr int kRounds = 40;

// The encodings of round r: an e-mail identity (version 1 and 2) and an
// application identity.
std::vector<Bytes> encodingsOf(const IdentityContext &ic, int thread, int round) {
    // Any failure returns an empty list, so a caller recognises success by the three encodings.
    std::vector<Bytes> out;
    const std::string address = "user" + std::to_string(thread) + "." + std::to_string(round) + "@example.com";
    const std::string district = "acme#" + std::to_string(round);
    IdentityHandle email;
    if (ic.email(email, address.c_str(), timeOf("20240310120000Z"), district.c_str()) != 0)
        return {};
    for (ZkU32 version : {ZK_ID_VERSION_1, ZK_ID_VERSION_2}) {
        Bytes der;
        if (encodeIdentity(email.id, version | ZK_ID_FLAG_NO_PARAMS, der) != 0)
            return {};
        out.push_back(der);
    }
    ZkAppIdInfo info{};
    const std::string cn = "svc-" + std::to_string(thread);
    // The info holds bare pointers into cn and district, so both strings must outlive the call to
    // ic.app.
    info.commonName = cn.c_str();
    info.time = timeOf("20240101000000Z");
    info.district = district.c_str();
    info.application = "payroll";
    info.algorithm = ZK_ID_ALG_AES_CBC;
    // The key size cycles through 128, 192 and 256 bits.
    info.keySize = 128 + 64 * static_cast<ZkU32>(round % 3);
    IdentityHandle app;
    if (ic.app(app, info) != 0)
        return {};
    // The clone is encoded in place of the original, so a faulty copy shows up in the bytes
    // compared.
    ZkObject *copy = nullptr;
    if (ZkCloneObject(app.id, &copy) != 0)
        return {};
    IdentityHandle clone;
    clone.id = static_cast<ZkIdentityObject *>(copy);
    Bytes der;
    if (encodeIdentity(clone.id, ZK_ID_VERSION_DEFAULT | ZK_ID_FLAG_NO_PARAMS, der) != 0)
        return {};
    // Decoded again, the identity gives the same bytes.
    IdentityHandle decoded;
    auto decoders = bothDecoders();
    // The identity must exist before it can be decoded into; the || keeps that order and skips
    // decoding when creation fails.
    if (ic.create(decoded) != 0 ||
        ZkDecodeIdentity(der.data(), static_cast<ZkU32>(der.size()), decoders.data(), 2, nullptr, decoded.id) != 0)
        return {};
    Bytes again;
    // The first encoding asked for the default version and this one asks for version 4, so equal
    // bytes also show that the default means version 4 here.
    if (encodeIdentity(decoded.id, ZK_ID_VERSION_4 | ZK_ID_FLAG_NO_PARAMS, again) != 0 || again != der)
        return {};
    out.push_back(der);
    return out;
}

TEST(IdentityThreadsTest, EightThreadsOverOneContext) {
    IdentityContext ic;
    // Indexed by thread and round. It is filled before the first thread starts and only read
    // afterwards, so it needs no lock.
    std::vector<std::vector<std::vector<Bytes>>> expected(kThreads);
    for (int t = 0; t < kThreads; ++t)
        for (int r = 0; r < kRounds; ++r) {
            expected[t].push_back(encodingsOf(ic, t, r));
            ASSERT_EQ(expected[t].back().size(), 3u);
        }
    // Each thread writes its own element only, and the main thread reads them after the joins.
    std::vector<int> mismatches(kThreads, 0);
    // The lambdas take t by value, since the loop changes it, and the rest by reference, which the
    // joins below keep valid.
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r)
                if (encodingsOf(ic, t, r) != expected[t][r])
                    ++mismatches[t];
        });
    for (auto &thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

// One thread's list round: twelve identities in a shuffled order, one
// switched off, sorted and cloned; 0 when the clone holds the names in order
// with the right counts.
int listRound(const IdentityContext &ic, int thread, int round) {
    // The names are made in alphabetical order, so names[i] is what position i must hold after
    // sorting.
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i)
        names.push_back("t" + std::to_string(thread) + "-" + static_cast<char>('a' + i));
    std::vector<std::string> shuffled = names;
    // The seed differs for each pair of thread and round, and a failing order can be repeated.
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(static_cast<unsigned>(thread * 1000 + round)));
    ZkIdentityList *list = nullptr;
    ZkObject *copy = nullptr;
    // Failed steps are added up instead of ending the round, so the lists are still destroyed.
    int failures = 0;
    if (ZkCreateIdentityList(ic.ctx(), ZkIdentityListImplMpCtx, nullptr, &list) != 0)
        return 1;
    for (const std::string &name : shuffled) {
        ZkAppIdInfo info{};
        info.commonName = name.c_str();
        info.time = timeOf("20240101000000Z");
        info.district = "acme#1";
        info.application = "payroll";
        failures += ZkAddNewIdToIdentityList(list, ZkIdentityParamAppId, &info, nullptr) != 0;
    }
    // Entry 0 is the first name of the shuffled order, so the place it takes after sorting varies
    // with the round.
    failures += ZkSetEntryStatusInIdentityList(list, 0, 0) != 0;
    failures += ZkSortIdentityList(list, ZkIdentityListSortImplAlphaCommonName, nullptr) != 0;
    failures += ZkCloneObject(reinterpret_cast<ZkObject *>(list), &copy) != 0;
    auto *clone = reinterpret_cast<ZkIdentityList *>(copy);
    ZkU32 count = 0;
    ZkU32 last = 0;
    // Twelve entries less the one switched off make 11.
    failures += ZkGetIdentityListCount(clone, &count, &last) != 0 || count != 11;
    // The inactive entry keeps its position, so i still matches names[i] after the skip.
    for (ZkU32 i = 0; i < 12; ++i) {
        ZkIdentityObject *id = nullptr;
        if (ZkGetIdentityListIdentity(clone, i, &id) != 0)
            continue; // the inactive entry
        void *out = nullptr;
        failures += ZkGetIdentityParam(id, ZkIdentityParamCommonName, &out) != 0;
        const auto *item = static_cast<const ZkItem *>(out);
        failures += item == nullptr ||
                    std::string(reinterpret_cast<const char *>(item->data), item->len) != names[i];
    }
    ZkDestroyIdentityList(&clone);
    ZkDestroyIdentityList(&list);
    return failures;
}

TEST(IdentityThreadsTest, EightThreadsWithOwnLists) {
    IdentityContext ic;
    // Here the threads share the context alone; every list belongs to one thread.
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r)
                failures[t] += listRound(ic, t, r);
        });
    for (auto &thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
}

} // namespace
