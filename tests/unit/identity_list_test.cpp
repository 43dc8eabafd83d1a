// Identity lists through the C API: appending, entry status, counts, lookup
// by encoding, the common-name sort (truncated UTF-8 included), cloning,
// destruction, and allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "identity_fixture.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/ibe/identity/idlist.h"
#include "quiblumo/zk_identity_list.h"

namespace {

using qbr::test::IdentityContext;
using qbr::test::IdentityHandle;
using qbr::test::timeOf;

// Owns one list for the length of a scope. The destructor also runs when a failed ASSERT leaves
// the test body early, and destroying a handle whose list is still null is accepted, as the
// "destroy NULL list" row of Statuses checks.
struct ListHandle {
    ZkIdentityList *list = nullptr;
    ListHandle() = default;
    // A copied handle would hold the same pointer, and the two destructors would then destroy one
    // list twice.
    ListHandle(const ListHandle &) = delete;
    ListHandle &operator=(const ListHandle &) = delete;
    ~ListHandle() { ZkDestroyIdentityList(&list); }
};

// An application identity naming its district, as the list creates it.
ZkAppIdInfo appInfo(const char *name) {
    // The braces zero the whole structure first, so fields not set here, such as the algorithm and
    // key size, reach the library as 0 and not as stack garbage.
    ZkAppIdInfo info{};
    // Only the pointer is stored, so the caller's string must stay alive until the library call
    // that reads this structure has returned.
    info.commonName = name;
    // The time is fixed so that two identities built from the same name encode to the same bytes;
    // DeactivatedEntry compares such encodings.
    info.time = timeOf("20240101000000Z");
    info.district = "acme#9";
    info.application = "payroll";
    return info;
}

// The parameter structure lives only for this call, so the list has to take what it needs from it
// before returning. The index may be null when the caller has no use for the position.
int addApp(ZkIdentityList *list, const char *name, ZkU32 *index = nullptr) {
    ZkAppIdInfo info = appInfo(name);
    return ZkAddNewIdToIdentityList(list, ZkIdentityParamAppId, &info, index);
}

// The common name of the active entry at index ("" when there is none).
std::string nameAt(ZkIdentityList *list, ZkU32 index) {
    ZkIdentityObject *id = nullptr;
    // An inactive entry is refused here just like an unused slot, so "" does not tell the two
    // apart; allNames is the helper that also shows inactive entries.
    if (ZkGetIdentityListIdentity(list, index, &id) != 0)
        return "";
    void *out = nullptr;
    if (ZkGetIdentityParam(id, ZkIdentityParamCommonName, &out) != 0)
        return "";
    const auto *item = static_cast<const ZkItem *>(out);
    // The item carries its own length, so the name is built from that and not from a terminating
    // zero.
    return std::string(reinterpret_cast<const char *>(item->data), item->len);
}

// The names of every used entry in order, whatever its status.
std::vector<std::string> allNames(ZkIdentityList *list) {
    // Reads the slot array directly because the public getter refuses inactive entries. The record
    // of each used entry is dereferenced, so call this only on lists whose identities have a
    // description.
    std::vector<std::string> names;
    for (ZkU32 i = 0; i < list->usedCount; ++i) {
        const CorxIdentityRecord *record = list->entries[i].identity->record;
        names.emplace_back(record->commonName, record->commonNameLength);
    }
    return names;
}

class IdentityListTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so tests share no context. Handles declared
    // in a test body are destroyed before this member, which keeps the context alive for their
    // clean-up.
    IdentityContext ic_;
};

TEST_F(IdentityListTest, Statuses) {
    ListHandle l;
    ASSERT_EQ(ZkCreateIdentityList(ic_.ctx(), ZkIdentityListImplBasic, nullptr, &l.list), 0);
    IdentityHandle id;
    ASSERT_EQ(ic_.create(id), 0);
    // A live identity object seen through the wrong pointer type. The type checks thus have real
    // memory to read and must reject it by its content, not because the pointer is null.
    auto *notList = reinterpret_cast<ZkIdentityList *>(id.id);
    ZkAppIdInfo info = appInfo("a");
    ZkIdentityObject *got = nullptr;
    ZkU32 count = 0;
    ZkU32 last = 0;
    ZkIdentityList *fresh = nullptr;
    // A copy of the pointer, so that a create call that wrongly wrote through it would not change
    // the one that the handle must destroy.
    ZkIdentityList *occupied = l.list;
    // Supplies a non-null address where no associated information is accepted; its value plays no
    // part in the checks.
    int marker = 0;

    struct Case {
        const char *what;
        int status;
        int expected;
    };
    // The calls run while this array is initialised, from top to bottom, and the loop below only
    // compares stored results. Rows therefore share state: the list must stay empty for "get
    // empty" and "sort empty", and fresh must stay null for the later create rows. "sort empty"
    // passes &marker and still expects 0, whereas "alpha info" calls the sort implementation
    // directly with the same pointer and expects it to be refused.
    const Case cases[] = {
        {"create NULL ctx", ZkCreateIdentityList(nullptr, nullptr, nullptr, &fresh), ZK_ERROR_NULL_ARG},
        {"create NULL out", ZkCreateIdentityList(ic_.ctx(), nullptr, nullptr, nullptr), ZK_ERROR_NULL_ARG},
        {"create occupied out", ZkCreateIdentityList(ic_.ctx(), nullptr, nullptr, &occupied), ZK_ERROR_NON_NULL_ARG},
        {"create bad ctx", ZkCreateIdentityList(reinterpret_cast<ZkLibCtx *>(id.id), nullptr, nullptr, &fresh),
         ZK_ERROR_INVALID_LIB_CTX},
        {"basic info", ZkCreateIdentityList(ic_.ctx(), ZkIdentityListImplBasic, &marker, &fresh),
         ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"basic selector", ZkIdentityListImplBasic(&l.list, nullptr, ZK_SEL_IDENTITY_PARAM_SET),
         ZK_ERROR_INVALID_TYPE},
        {"mp selector", ZkIdentityListImplMpCtx(&l.list, nullptr, ZK_SEL_IDENTITY_PARAM_SET), ZK_ERROR_INVALID_TYPE},
        {"mp NULL list", ZkIdentityListImplMpCtx(nullptr, nullptr, ZK_SEL_IDENTITY_LIST), ZK_ERROR_NULL_ARG},
        {"mp not a list", ZkIdentityListImplMpCtx(&notList, nullptr, ZK_SEL_IDENTITY_LIST),
         ZK_ERROR_INVALID_ID_LIST_OBJ},
        {"mp bad info", ZkCreateIdentityList(ic_.ctx(), ZkIdentityListImplMpCtx, id.id, &fresh),
         ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"mp twice", ZkIdentityListImplMpCtx(&l.list, nullptr, ZK_SEL_IDENTITY_LIST), ZK_ERROR_INVALID_SET},
        {"add new NULL list", ZkAddNewIdToIdentityList(nullptr, ZkIdentityParamAppId, &info, nullptr),
         ZK_ERROR_NULL_ARG},
        {"add new not a list", ZkAddNewIdToIdentityList(notList, ZkIdentityParamAppId, &info, nullptr),
         ZK_ERROR_INVALID_ID_LIST_OBJ},
        {"add new NULL param", ZkAddNewIdToIdentityList(l.list, nullptr, &info, nullptr), ZK_ERROR_NULL_ARG},
        {"add new bad info", ZkAddNewIdToIdentityList(l.list, ZkIdentityParamAppId, nullptr, nullptr),
         ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"add object NULL list", ZkAddIdObjectToIdentityList(nullptr, id.id, nullptr), ZK_ERROR_NULL_ARG},
        {"add object NULL id", ZkAddIdObjectToIdentityList(l.list, nullptr, nullptr), ZK_ERROR_NULL_ARG},
        {"add object not a list", ZkAddIdObjectToIdentityList(notList, id.id, nullptr),
         ZK_ERROR_INVALID_ID_LIST_OBJ},
        {"add object not an id",
         ZkAddIdObjectToIdentityList(l.list, reinterpret_cast<ZkIdentityObject *>(l.list), nullptr),
         ZK_ERROR_INVALID_ID_OBJ},
        {"get NULL list", ZkGetIdentityListIdentity(nullptr, 0, &got), ZK_ERROR_NULL_ARG},
        {"get NULL out", ZkGetIdentityListIdentity(l.list, 0, nullptr), ZK_ERROR_NULL_ARG},
        {"get not a list", ZkGetIdentityListIdentity(notList, 0, &got), ZK_ERROR_INVALID_ID_LIST_OBJ},
        {"get empty", ZkGetIdentityListIdentity(l.list, 0, &got), ZK_ERROR_NO_ID_AT_INDEX},
        {"count NULL list", ZkGetIdentityListCount(nullptr, &count, &last), ZK_ERROR_NULL_ARG},
        {"count NULL count", ZkGetIdentityListCount(l.list, nullptr, &last), ZK_ERROR_NULL_ARG},
        {"count NULL last", ZkGetIdentityListCount(l.list, &count, nullptr), ZK_ERROR_NULL_ARG},
        {"count not a list", ZkGetIdentityListCount(notList, &count, &last), ZK_ERROR_INVALID_ID_LIST_OBJ},
        {"status NULL list", ZkSetEntryStatusInIdentityList(nullptr, 0, 1), ZK_ERROR_NULL_ARG},
        {"status not a list", ZkSetEntryStatusInIdentityList(notList, 0, 1), ZK_ERROR_INVALID_ID_LIST_OBJ},
        {"status 2", ZkSetEntryStatusInIdentityList(l.list, 0, 2), ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"status empty slot", ZkSetEntryStatusInIdentityList(l.list, 0, 1), ZK_ERROR_NO_ID_AT_INDEX},
        {"sort NULL list", ZkSortIdentityList(nullptr, ZkIdentityListSortImplAlphaCommonName, nullptr),
         ZK_ERROR_NULL_ARG},
        {"sort NULL impl", ZkSortIdentityList(l.list, nullptr, nullptr), ZK_ERROR_NULL_ARG},
        {"sort not a list", ZkSortIdentityList(notList, ZkIdentityListSortImplAlphaCommonName, nullptr),
         ZK_ERROR_INVALID_ID_LIST_OBJ},
        {"sort empty", ZkSortIdentityList(l.list, ZkIdentityListSortImplAlphaCommonName, &marker), 0},
        {"alpha selector", ZkIdentityListSortImplAlphaCommonName(l.list, nullptr, ZK_SEL_IDENTITY_PARAM_SET),
         ZK_ERROR_INVALID_SET},
        {"alpha info", ZkIdentityListSortImplAlphaCommonName(l.list, &marker, ZK_SEL_IDENTITY_LIST),
         ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"destroy identity", ZkDestroyIdentityList(&notList), 0},
        {"destroy NULL", ZkDestroyIdentityList(nullptr), 0},
        {"destroy NULL list", ZkDestroyIdentityList(&fresh), 0},
    };
    // EXPECT lets the loop go on after a mismatch, so one run reports all wrong rows by name.
    for (const Case &c : cases)
        EXPECT_EQ(c.status, c.expected) << c.what;
    // Both outputs started as null, so this shows that none of the refused calls left an object or
    // a stray pointer behind.
    EXPECT_EQ(fresh, nullptr);
    EXPECT_EQ(got, nullptr);
    // The identity given to the destroy call is left alone.
    EXPECT_EQ(notList, reinterpret_cast<ZkIdentityList *>(id.id));
    // This can succeed only if the identity is still alive and has no description yet, since an
    // identity takes just one. It therefore also shows that the refused appends did not alter it.
    EXPECT_EQ(ZkSetIdentityParam(id.id, ZkIdentityParamAppId, &info), 0);
    // Failed appends left the list empty.
    ASSERT_EQ(ZkGetIdentityListCount(l.list, &count, &last), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(last, 0u);
}

// Crosses the first growth of the slot array: indexes 0 to 9 fit into ten slots, and the append at
// index 10 raises the capacity to 20.
TEST_F(IdentityListTest, ElevenAppendsGrowTheArray) {
    ListHandle l;
    ASSERT_EQ(ZkCreateIdentityList(ic_.ctx(), nullptr, nullptr, &l.list), 0);
    std::vector<std::string> names;
    for (ZkU32 i = 0; i < 11; ++i) {
        names.push_back("user" + std::to_string(i));
        // 99 is not an index this test can produce, so an append that succeeds without writing the
        // index is noticed.
        ZkU32 index = 99;
        ASSERT_EQ(addApp(l.list, names.back().c_str(), &index), 0);
        EXPECT_EQ(index, i);
        EXPECT_EQ(l.list->capacity, i < 10 ? 10u : 20u);
    }
    // Read back only after the growth, so that entries lost or mixed up while moving to the larger
    // array would show.
    for (ZkU32 i = 0; i < 11; ++i)
        EXPECT_EQ(nameAt(l.list, i), names[i]);
    ZkIdentityObject *got = nullptr;
    // Index 11 lies inside the 20 allocated slots but is unused, while index 20 lies outside them.
    // Both must give the same status, so the bound is the number of used entries and not the
    // capacity.
    EXPECT_EQ(ZkGetIdentityListIdentity(l.list, 11, &got), ZK_ERROR_NO_ID_AT_INDEX);
    EXPECT_EQ(ZkGetIdentityListIdentity(l.list, 20, &got), ZK_ERROR_NO_ID_AT_INDEX);
    EXPECT_EQ(ZkSetEntryStatusInIdentityList(l.list, 11, 0), ZK_ERROR_NO_ID_AT_INDEX);
    ZkU32 count = 0;
    ZkU32 last = 0;
    ASSERT_EQ(ZkGetIdentityListCount(l.list, &count, &last), 0);
    EXPECT_EQ(count, 11u);
    // The last value is an index and not a count: eleven active entries end at index 10.
    EXPECT_EQ(last, 10u);
}

TEST_F(IdentityListTest, DeactivatedEntry) {
    ListHandle l;
    ASSERT_EQ(ZkCreateIdentityList(ic_.ctx(), ZkIdentityListImplMpCtx, nullptr, &l.list), 0);
    std::vector<std::vector<unsigned char>> encodings;
    for (const char *name : {"ann", "ben", "cid"}) {
        IdentityHandle h;
        ZkAppIdInfo info = appInfo(name);
        ASSERT_EQ(ic_.app(h, info), 0);
        std::vector<unsigned char> der;
        // Encoded before the append because the lookup further down goes by kept encodings, and
        // the clone in the list takes over the encoding its source has at that moment.
        ASSERT_EQ(qbr::test::encodeIdentity(h.id, ZK_ID_VERSION_DEFAULT | ZK_ID_FLAG_NO_PARAMS, der), 0);
        encodings.push_back(der);
        ASSERT_EQ(ZkAddIdObjectToIdentityList(l.list, h.id, nullptr), 0); // the list keeps a clone
    }
    ASSERT_EQ(ZkSetEntryStatusInIdentityList(l.list, 1, 0), 0);
    ASSERT_EQ(ZkSetEntryStatusInIdentityList(l.list, 1, 0), 0); // no change the second time
    ZkU32 count = 0;
    ZkU32 last = 0;
    ASSERT_EQ(ZkGetIdentityListCount(l.list, &count, &last), 0);
    // With ann at 0, ben switched off at 1 and cid at 2, two entries are active and the last
    // active index is still 2. Deactivation leaves a gap and does not renumber what follows.
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(last, 2u);
    ZkIdentityObject *got = nullptr;
    EXPECT_EQ(ZkGetIdentityListIdentity(l.list, 1, &got), ZK_ERROR_NO_ID_AT_INDEX);
    EXPECT_EQ(got, nullptr);

    // Lookup by kept encoding: the inactive entry is skipped.
    IdentityHandle probe;
    ZkAppIdInfo info = appInfo("cid");
    ASSERT_EQ(ic_.app(probe, info), 0);
    std::uint32_t index = 99;
    EXPECT_EQ(CorxFindIdInList(ic_.ctx(), probe.id, l.list, &index), ZK_ERROR_INVALID_ID_OBJ); // no encoding yet
    std::vector<unsigned char> der;
    ASSERT_EQ(qbr::test::encodeIdentity(probe.id, ZK_ID_VERSION_DEFAULT | ZK_ID_FLAG_NO_PARAMS, der), 0);
    // Checks the ground the lookup stands on: if the probe encoded differently from the stored
    // cid, the search below would fail for a reason that has nothing to do with entry status.
    ASSERT_EQ(der, encodings[2]);
    ASSERT_EQ(CorxFindIdInList(ic_.ctx(), probe.id, l.list, &index), 0);
    // The position is counted over all slots, the inactive one included, so cid is at 2 and not at
    // 1.
    EXPECT_EQ(index, 2u);
    IdentityHandle ben;
    info = appInfo("ben");
    ASSERT_EQ(ic_.app(ben, info), 0);
    ASSERT_EQ(qbr::test::encodeIdentity(ben.id, ZK_ID_VERSION_DEFAULT | ZK_ID_FLAG_NO_PARAMS, der), 0);
    EXPECT_EQ(CorxFindIdInList(ic_.ctx(), ben.id, l.list, &index), ZK_ERROR_ENTRY_NOT_FOUND);
    // Restoring the status is enough to make ben findable again at its old index, so the identity
    // and its encoding stayed in the slot while it was inactive.
    ASSERT_EQ(ZkSetEntryStatusInIdentityList(l.list, 1, 1), 0);
    ASSERT_EQ(CorxFindIdInList(ic_.ctx(), ben.id, l.list, &index), 0);
    EXPECT_EQ(index, 1u);
    ASSERT_EQ(ZkGetIdentityListCount(l.list, &count, &last), 0);
    EXPECT_EQ(count, 3u);
}

// The last index is that of the highest active entry, and 0 when there is none. Statuses {0} and
// {1} both give 0, so a caller must look at the count before trusting the index.
TEST_F(IdentityListTest, LastIndexSearch) {
    // {statuses after the appends} -> count, last index.
    struct Case {
        std::vector<ZkU32> statuses;
        ZkU32 count;
        ZkU32 last;
    };
    // In {1, 1, 0} the inactive tail is passed over and the answer is 1; in {1, 0, 0, 0} the
    // search has to pass three inactive entries to arrive at 0.
    const Case cases[] = {
        {{}, 0, 0},        {{1}, 1, 0},       {{0}, 0, 0},       {{1, 0}, 1, 0},
        {{0, 1}, 1, 1},    {{1, 1, 0}, 2, 1}, {{0, 0, 1}, 1, 2}, {{1, 0, 0, 0}, 1, 0},
    };
    for (const Case &c : cases) {
        ListHandle l;
        ASSERT_EQ(ZkCreateIdentityList(ic_.ctx(), nullptr, nullptr, &l.list), 0);
        for (ZkU32 i = 0; i < c.statuses.size(); ++i) {
            // The entries share one name, which shows that appending does not merge duplicates;
            // each append takes a slot of its own, so i is its index.
            ASSERT_EQ(addApp(l.list, "x"), 0);
            ASSERT_EQ(ZkSetEntryStatusInIdentityList(l.list, i, c.statuses[i]), 0);
        }
        ZkU32 count = 99;
        ZkU32 last = 99;
        ASSERT_EQ(ZkGetIdentityListCount(l.list, &count, &last), 0);
        EXPECT_EQ(count, c.count) << c.statuses.size();
        EXPECT_EQ(last, c.last) << c.statuses.size();
    }
}

TEST_F(IdentityListTest, SortByCommonName) {
    // names in -> names out (common names are kept lower-cased).
    struct Case {
        std::vector<std::string> in;
        std::vector<std::string> out;
    };
    // In the first row "a" and "ab" compare equal, so they keep their input order while "b" moves
    // behind both. The bytes of "z" (0x7A) and the two-byte name (0xC3 first) explain the fourth
    // row. Literals such as "\xac" "b" are split because a hex escape would otherwise take the b
    // as another digit.
    const Case cases[] = {
        {{"b", "a", "ab"}, {"a", "ab", "b"}},
        {{"ab", "a"}, {"ab", "a"}}, // a prefix is never moved past the longer name
        {{"carol", "alice", "bob"}, {"alice", "bob", "carol"}},
        {{"z", "\xc3\xa9", "a"}, {"a", "z", "\xc3\xa9"}},
        {{"\xc3\xa9", "\xc3\xa0"}, {"\xc3\xa0", "\xc3\xa9"}}, // continuation bytes decide
        {{"\xe2\x82\xac" "b", "\xe2\x82\xac" "a"}, {"\xe2\x82\xac" "a", "\xe2\x82\xac" "b"}},
        {{"x"}, {"x"}},
    };
    for (const Case &c : cases) {
        ListHandle l;
        ASSERT_EQ(ZkCreateIdentityList(ic_.ctx(), nullptr, nullptr, &l.list), 0);
        for (const std::string &name : c.in)
            ASSERT_EQ(addApp(l.list, name.c_str()), 0) << name;
        ASSERT_EQ(ZkSortIdentityList(l.list, ZkIdentityListSortImplAlphaCommonName, nullptr), 0);
        EXPECT_EQ(allNames(l.list), c.out) << c.in.front();
    }
}

// Starts in fully reversed order, so the inactive "d" travels from index 0 to index 3. If statuses
// stayed with the slots, "a" would come out inactive and the last active index would be 3 instead
// of 2.
TEST_F(IdentityListTest, SortMovesStatusWithEntry) {
    ListHandle l;
    ASSERT_EQ(ZkCreateIdentityList(ic_.ctx(), nullptr, nullptr, &l.list), 0);
    for (const char *name : {"d", "c", "b", "a"})
        ASSERT_EQ(addApp(l.list, name), 0);
    ASSERT_EQ(ZkSetEntryStatusInIdentityList(l.list, 0, 0), 0); // "d"
    ASSERT_EQ(ZkSortIdentityList(l.list, ZkIdentityListSortImplAlphaCommonName, nullptr), 0);
    EXPECT_EQ(allNames(l.list), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(nameAt(l.list, 0), "a");
    ZkIdentityObject *got = nullptr;
    EXPECT_EQ(ZkGetIdentityListIdentity(l.list, 3, &got), ZK_ERROR_NO_ID_AT_INDEX);
    ZkU32 count = 0;
    ZkU32 last = 0;
    ASSERT_EQ(ZkGetIdentityListCount(l.list, &count, &last), 0);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(last, 2u);
}

// Names that differ only in letter case compare equal and keep their order.
// The common name is kept lower-cased, so the case folding is shown on the
// comparison itself.
TEST(IdentityListCompare, Table) {
    // The sign is that expected for (a, b); the loop also swaps the arguments and expects the
    // opposite sign.
    struct Case {
        std::string a;
        std::string b;
        int sign;
    };
    // A name that is a prefix of the other gives 0, so equality does not carry over: "a" equals
    // both "ab" and "ac", which differ from each other. This comparison is therefore no valid
    // ordering for std::sort. The 0x7F row also needs bytes taken as unsigned, since 0xC3 as a
    // signed char would be negative and sort first.
    const Case cases[] = {
        {"Alice", "alice", 0},
        {"ALICE", "bob", -1},
        {"a", "ab", 0},
        {"ab", "a", 0},
        {"", "x", 0},
        {"[", "a", -1},   // '[' (0x5B) sorts before 'a', not after 'Z'
        {"Z", "[", 1},    // 'Z' folds to 'z' (0x7A)
        {"\x7f", "\xc3\xa9", -1},
        {"\xc3\xa9", "\xc3\xa0", 1},
        {"\xc3\xa9" "b", "\xc3\xa9" "a", 1},     // equal sequence, then the next byte
        {"\xc3", "\xc3\xa9", 0},                  // lead byte without its continuation
        {"\xe2\x82", "\xe2\x82\xac", 0},          // cut inside a three-byte sequence
        {"\xe2\x82", "\xe2\x83", 0},              // both cut: nothing past either name is read
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x81", -1},
        {"\xfc\x80\x80\x80\x80\x81", "\xfc\x80\x80\x80\x80\x80", 1}, // five continuation bytes
        {"\xfe\x80\x80\x80\x80\x80\x81", "\xfe\x80\x80\x80\x80\x80\x80", 0}, // six: not UTF-8
        {"\xff" "b", "\xff" "a", 0},              // no UTF-8 lead byte has eight ones
        {"\x80" "b", "\x80" "a", 1},              // a stray continuation byte is a byte
    };
    for (const Case &c : cases) {
        // Exact-size copies, so that a read past either name is caught by
        // the address sanitizer.
        std::vector<std::uint8_t> a(c.a.begin(), c.a.end());
        std::vector<std::uint8_t> b(c.b.begin(), c.b.end());
        // For the empty name this allocates zero bytes, which yields a pointer that may be passed
        // to delete[] but not read through.
        auto *pa = new std::uint8_t[a.size() + 0];
        auto *pb = new std::uint8_t[b.size() + 0];
        std::copy(a.begin(), a.end(), pa);
        std::copy(b.begin(), b.end(), pb);
        const int r = CorxCompareCommonNames(pa, static_cast<std::uint32_t>(a.size()), pb,
                                             static_cast<std::uint32_t>(b.size()));
        const int rr = CorxCompareCommonNames(pb, static_cast<std::uint32_t>(b.size()), pa,
                                              static_cast<std::uint32_t>(a.size()));
        delete[] pa;
        delete[] pb;
        // Reduces the result to -1, 0 or 1, because only its sign is checked: a result of 7 gives
        // 1 - 0 = 1, and -7 gives 0 - 1 = -1.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " / " << c.b;
        EXPECT_EQ((rr > 0) - (rr < 0), -c.sign) << c.b << " / " << c.a;
    }
}

// A sort over names cut inside UTF-8 sequences: safe, and the same input
// order always gives the same output order.
TEST_F(IdentityListTest, SortTruncatedUtf8) {
    // Mixes complete sequences with the same ones cut short and with bytes that start no sequence.
    // Names added here must have no upper-case letters: the list keeps names lower-cased, and the
    // permutation check below compares them with the input byte for byte.
    const std::vector<std::string> pool = {"\xc3",         "\xc3\xa9",         "\xe2\x82",      "\xe2\x82\xac",
                                           "\xe2",         "\xf0\x9f\x98",     "\xf0\x9f",      "a\xc3",
                                           "a\xc3\xa9",    "\xfe\x80\x80",     "\xff",          "b",
                                           "\xc3\xa0",     "\xf0\x9f\x98\x80", "\x80",          "a"};
    // The fixed seed makes a failing round repeatable with the same standard library. The
    // generator runs on from round to round, so the shuffles are not all restarted from one state.
    std::mt19937 rng(105);
    for (int round = 0; round < 20; ++round) {
        std::vector<std::string> in = pool;
        std::shuffle(in.begin(), in.end(), rng);
        std::vector<std::vector<std::string>> outs;
        // Two separate lists get the same names in the same order. Since prefixes compare equal,
        // several results could pass the neighbour check, and only this repetition shows that the
        // input order settles which one appears.
        for (int twice = 0; twice < 2; ++twice) {
            ListHandle l;
            ASSERT_EQ(ZkCreateIdentityList(ic_.ctx(), nullptr, nullptr, &l.list), 0);
            for (const std::string &name : in)
                ASSERT_EQ(addApp(l.list, name.c_str()), 0);
            ASSERT_EQ(ZkSortIdentityList(l.list, ZkIdentityListSortImplAlphaCommonName, nullptr), 0);
            outs.push_back(allNames(l.list));
        }
        EXPECT_EQ(outs[0], outs[1]);
        std::vector<std::string> sortedIn = in;
        std::vector<std::string> sortedOut = outs[0];
        // Sorting both sides by plain bytes removes the order from the comparison, so a lost,
        // doubled or altered name is what makes them differ.
        std::sort(sortedIn.begin(), sortedIn.end());
        std::sort(sortedOut.begin(), sortedOut.end());
        EXPECT_EQ(sortedOut, sortedIn); // a permutation of the input
        // Neighbours are in order wherever the comparison orders them.
        for (std::size_t i = 0; i + 1 < outs[0].size(); ++i) {
            const std::string &x = outs[0][i];
            const std::string &y = outs[0][i + 1];
            EXPECT_LE(CorxCompareCommonNames(reinterpret_cast<const std::uint8_t *>(x.data()),
                                             static_cast<std::uint32_t>(x.size()),
                                             reinterpret_cast<const std::uint8_t *>(y.data()),
                                             static_cast<std::uint32_t>(y.size())),
                      0);
        }
    }
}

TEST_F(IdentityListTest, SortStopsOnMissingName) {
    ListHandle l;
    ASSERT_EQ(ZkCreateIdentityList(ic_.ctx(), nullptr, nullptr, &l.list), 0);
    ASSERT_EQ(addApp(l.list, "b"), 0);
    ASSERT_EQ(addApp(l.list, "a"), 0);
    // An empty identity (no description) appended through the list's own
    // internal path: the sort cannot name it and changes nothing.
    IdentityHandle empty;
    ASSERT_EQ(ic_.create(empty), 0);
    // The internal call stores the object itself. The public append keeps a clone, and cloning an
    // identity without a description is refused, so it would not serve to build this list.
    ASSERT_EQ(CorxAddIdObjectReference(l.list, empty.id, nullptr), 0);
    // Without this the handle and the list would each destroy the same identity.
    empty.id = nullptr; // the list owns it now
    EXPECT_EQ(ZkSortIdentityList(l.list, ZkIdentityListSortImplAlphaCommonName, nullptr),
              ZK_ERROR_GET_INFO_UNAVAILABLE);
    // The nameless entry stands at index 2, behind two entries that are out of order. Finding "b"
    // still first shows that no swap was made before the failure.
    EXPECT_EQ(nameAt(l.list, 0), "b");
    EXPECT_EQ(nameAt(l.list, 1), "a");

    // A single entry is named too.
    ListHandle one;
    // One entry needs no comparison, yet the sort still asks for its name and fails, unlike the
    // empty list in Statuses, which sorts with status 0.
    ASSERT_EQ(ZkCreateIdentityList(ic_.ctx(), nullptr, nullptr, &one.list), 0);
    IdentityHandle lone;
    ASSERT_EQ(ic_.create(lone), 0);
    ASSERT_EQ(CorxAddIdObjectReference(one.list, lone.id, nullptr), 0);
    lone.id = nullptr;
    EXPECT_EQ(ZkSortIdentityList(one.list, ZkIdentityListSortImplAlphaCommonName, nullptr),
              ZK_ERROR_GET_INFO_UNAVAILABLE);
}

TEST_F(IdentityListTest, CloneKeepsEntriesStatusesAndCounts) {
    // Declared outside the block so that the source list is destroyed at the closing brace while
    // the clone stays usable.
    ZkIdentityList *clone = nullptr;
    {
        ListHandle l;
        ASSERT_EQ(ZkCreateIdentityList(ic_.ctx(), ZkIdentityListImplMpCtx, nullptr, &l.list), 0);
        for (const char *name : {"p", "q", "r", "s"})
            ASSERT_EQ(addApp(l.list, name), 0);
        ASSERT_EQ(ZkSetEntryStatusInIdentityList(l.list, 1, 0), 0);
        ZkObject *made = nullptr;
        ASSERT_EQ(ZkCloneObject(reinterpret_cast<ZkObject *>(l.list), &made), 0);
        clone = reinterpret_cast<ZkIdentityList *>(made);
        EXPECT_EQ(clone->impl, ZkIdentityListImplMpCtx);
        // The two lists share one multiple-precision context by pointer, so destroying either list
        // must leave it in place for the other.
        EXPECT_EQ(clone->mpCtx, l.list->mpCtx);
        EXPECT_EQ(clone->usedCount, l.list->usedCount);
        EXPECT_EQ(clone->activeCount, l.list->activeCount);
        for (ZkU32 i = 0; i < 4; ++i) {
            EXPECT_EQ(clone->entries[i].status, l.list->entries[i].status) << i;
            // The statuses are equal but the identities are separate objects. With shared ones,
            // the reads after the block would touch memory freed along with the source.
            EXPECT_NE(clone->entries[i].identity, l.list->entries[i].identity) << i;
        }
    } // the source goes first: the clone outlives it
    EXPECT_EQ(allNames(clone), (std::vector<std::string>{"p", "q", "r", "s"}));
    ZkU32 count = 0;
    ZkU32 last = 0;
    ASSERT_EQ(ZkGetIdentityListCount(clone, &count, &last), 0);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(last, 3u);
    ZkIdentityObject *got = nullptr;
    EXPECT_EQ(ZkGetIdentityListIdentity(clone, 1, &got), ZK_ERROR_NO_ID_AT_INDEX);
    EXPECT_EQ(nameAt(clone, 2), "r");
    // The clone is not held by a ListHandle, so it is destroyed by hand; the call also resets the
    // pointer to null.
    EXPECT_EQ(ZkDestroyIdentityList(&clone), 0);
    EXPECT_EQ(clone, nullptr);
}

TEST_F(IdentityListTest, AddedObjectIsACopy) {
    ListHandle l;
    ASSERT_EQ(ZkCreateIdentityList(ic_.ctx(), nullptr, nullptr, &l.list), 0);
    // A plain pointer and not a handle, because the test destroys this object itself before it
    // reads the list again.
    ZkIdentityObject *mine = nullptr;
    ZkAppIdInfo info = appInfo("owner");
    ASSERT_EQ(ZkCreateIdentityObject(ic_.ctx(), ZkIdentityImplBasic, nullptr, &mine), 0);
    ASSERT_EQ(ZkSetIdentityParam(mine, ZkIdentityParamAppId, &info), 0);
    ZkU32 index = 99;
    ASSERT_EQ(ZkAddIdObjectToIdentityList(l.list, mine, &index), 0);
    EXPECT_EQ(index, 0u);
    ZkIdentityObject *held = nullptr;
    ASSERT_EQ(ZkGetIdentityListIdentity(l.list, 0, &held), 0);
    EXPECT_NE(held, mine);
    ASSERT_EQ(ZkDestroyIdentityObject(&mine), 0);
    // Read after the caller's object is gone, so the name can only come from the list's own copy.
    EXPECT_EQ(nameAt(l.list, 0), "owner");
}

// A slot array that cannot grow (its count or byte size would wrap) is
// refused before anything is allocated, and the list is unchanged.
TEST_F(IdentityListTest, GrowthSizeWrapRefused) {
    ListHandle l;
    ASSERT_EQ(ZkCreateIdentityList(ic_.ctx(), nullptr, nullptr, &l.list), 0);
    ASSERT_EQ(addApp(l.list, "a"), 0);
    // Copies the list's fields, not its entries. They are put back at the end, before the handle
    // destroys the list, since the false counts would send clean-up far past the real array. The
    // loop uses EXPECT and not ASSERT so that a failure still reaches that step.
    const ZkIdentityList saved = *l.list;
    IdentityHandle extra;
    ASSERT_EQ(ic_.create(extra), 0);
    // Ten slots more than 0xFFFFFFF6 make exactly 2^32, which is 0 in 32 bits. The last value is
    // 0x0FFFFFFF: ten more still fit as a count, but at 16 bytes a slot they take 4294967440
    // bytes, which is past 32 bits.
    for (std::uint32_t capacity : {0xFFFFFFFFu, 0xFFFFFFF6u, 0xFFFFFFF0u / 16u}) {
        // Making the used count equal to the capacity marks the list as full, so the append has to
        // grow it and cannot write to a slot that does not exist.
        l.list->capacity = l.list->usedCount = capacity;
        // A refused append does not take the object over, which is why one identity serves all
        // three rounds and its handle still destroys it.
        EXPECT_EQ(CorxAddIdObjectReference(l.list, extra.id, nullptr), ZK_ERROR_MEMORY) << capacity;
        EXPECT_EQ(l.list->entries, saved.entries);
        EXPECT_EQ(l.list->capacity, capacity);
        EXPECT_EQ(l.list->activeCount, saved.activeCount);
    }
    *l.list = saved;
}

// Every allocation of building, growing, sorting and cloning a list fails in
// turn: the call answers ZK_ERROR_MEMORY and nothing is leaked.
TEST(IdentityListMemory, AllocationFailuresLeakNothing) {
    auto &memory = qbr::test::countingMemory();
    bool exhausted = false;
    // failAt is the position, from 1, of the allocation that fails in this round. The limit of
    // 2000 only ends a loop that never gets through; the check after the loop then reports it.
    for (long failAt = 1; failAt < 2000 && !exhausted; ++failAt) {
        memory.reset();
        int status = 0;
        long calls = 0;
        {
            IdentityContext ic(qbr::test::countingMemoryImpl);
            IdentityHandle own;
            ZkAppIdInfo ownInfo = appInfo("own");
            ASSERT_EQ(ic.app(own, ownInfo), 0);
            // Allocations made by the set-up are excluded, so the context and the own identity are
            // always built. With a base of 40 and failAt of 3, the 43rd call is the one that
            // fails.
            const long base = memory.mallocCalls.load();
            memory.failAt = base + failAt;
            ZkIdentityList *list = nullptr;
            ZkIdentityList *clone = nullptr;
            status = ZkCreateIdentityList(ic.ctx(), ZkIdentityListImplMpCtx, nullptr, &list);
            // Eleven appends go one past the first ten slots, so growth is among the steps that
            // fail. The names run from n10 down to n0 to give the sort entries to move.
            for (int i = 0; status == 0 && i < 11; ++i) {
                const std::string name = "n" + std::to_string(10 - i);
                status = addApp(list, name.c_str());
            }
            if (status == 0)
                status = ZkAddIdObjectToIdentityList(list, own.id, nullptr);
            if (status == 0)
                status = ZkSortIdentityList(list, ZkIdentityListSortImplAlphaCommonName, nullptr);
            if (status == 0) {
                ZkObject *made = nullptr;
                status = ZkCloneObject(reinterpret_cast<ZkObject *>(list), &made);
                clone = reinterpret_cast<ZkIdentityList *>(made);
            }
            // Switched off before the checks and the clean-up, so that a failure still pending
            // cannot strike there.
            memory.failAt = -1;
            calls = memory.mallocCalls.load() - base;
            if (status != 0) {
                EXPECT_EQ(status, ZK_ERROR_MEMORY) << "allocation " << failAt;
                EXPECT_EQ(clone, nullptr);
            } else {
                EXPECT_EQ(allNames(clone), allNames(list));
                // Eleven appended names and the clone of the own identity.
                EXPECT_EQ(clone->usedCount, 12u);
            }
            // Both calls run after a failure too: the pointers may be null then, or the list may
            // be partly filled, and either must be released fully.
            EXPECT_EQ(ZkDestroyIdentityList(&clone), 0);
            EXPECT_EQ(ZkDestroyIdentityList(&list), 0);
        }
        // Checked outside the inner block, when the identity handle and the context are gone as
        // well, so anything still allocated was leaked.
        EXPECT_EQ(memory.live.load(), 0) << "allocation " << failAt;
        // Success alone does not end the loop, because the planned failure may have been reached
        // without changing the status. The round must also have made fewer allocations than
        // failAt: with 200 allocations in a full run, round 201 is the last.
        exhausted = status == 0 && calls < failAt;
        if (exhausted) {
            // Without a lower bound, allocations that bypassed the counter would give 0 calls, end
            // the loop in the first round and let the test pass without having tested a failure.
            EXPECT_GT(calls, 24) << "every append, the growth, the sort and the clone allocate";
        }
    }
    EXPECT_TRUE(exhausted);
}

} // namespace
