// The request-information store of the Windows library
// (ZkArbitraryStorageImplRequestInfo): item names, order and deletion,
// planted and foreign files, tampering, a held entry, and what the files
// hold.  Each test works on an entry of its own under the user's key store
// and removes its files afterwards.
#include <windows.h>

#include <dpapi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/providers/storage/arbitrary/arbitrarystore.h"
#include "qbr-core/providers/storage/arbitrary/reqinfo_record.h"
#include "qbr-core/providers/storage/filestorage/filenames.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_win32.h"
#include "support/test_context.h"
#include "win/reqstore_entry.h"
#include "win/win32_test_support.h"

namespace reqstore_win32_test {
namespace {

using qbr::test::TestContext;
using Bytes = std::vector<unsigned char>;

using qbr::test::win32::readWholeFile;
using qbr::test::win32::ReqStoreEntry;
using qbr::test::win32::reqStoreEntryOf;
using qbr::test::win32::widen;
using qbr::test::win32::writeWholeFile;

// A file of the store's, by its UTF-8 path.
Bytes readAll(const std::string &path) { return readWholeFile<Bytes>(widen(path)); }
bool writeAll(const std::string &path, const Bytes &data) { return writeWholeFile(widen(path), data); }

// An empty needle is found at the start of a haystack that has bytes, and so counts as contained;
// an empty haystack contains nothing, whatever the needle.
bool contains(const Bytes &haystack, const Bytes &needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// The text as its wide characters lie in memory, without the terminator. wchar_t has two bytes on
// Windows, low byte first, so the UTF-8 pair c3 a9 becomes e9 00.
Bytes utf16(const std::string &text) {
    const std::wstring wide = widen(text);
    const auto *bytes = reinterpret_cast<const unsigned char *>(wide.data());
    return Bytes(bytes, bytes + wide.size() * sizeof(wchar_t));
}

class ReqStoreWin32 : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the tests can use store_
        // without checking it.
        ASSERT_EQ(CorxCreateArbitraryStorageObject(ctx(), ZkArbitraryStorageImplRequestInfo, nullptr, &store_), 0);
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Test name, process id and tick count keep the key apart from those of other tests and
        // earlier runs. The tests count on this: they expect a first open to find no items.
        key_ = std::string("reqstore ") + info->name() + " " + std::to_string(GetCurrentProcessId()) + " " +
               std::to_string(GetTickCount64());
        // The entry path as the store makes it.
        ReqStoreEntry entry;
        // Works the path out from the key alone, without opening the entry, so no entry file
        // exists yet when a test body starts.
        ASSERT_EQ(reqStoreEntryOf(ctx(), key_, &entry), 0);
        directory_ = entry.directory;
        entryName_ = entry.name;
        entry_ = entry.path();
    }
    void TearDown() override {
        CorxDestroyArbitraryStorageObject(&store_);
        for (const std::string &name : files())
            DeleteFileW(widen(directory_ + "\\" + name).c_str());
    }

    ZkLibCtx *ctx() const { return context_.ctx(); }

    // Names in the store directory that begin with this test's entry name.
    std::vector<std::string> files() const {
        // What is returned is the rest of each name after the entry name: the entry file itself
        // appears as "" and its first item as ".AAAA". A missing directory gives an empty list.
        std::vector<std::string> names;
        WIN32_FIND_DATAA found{};
        HANDLE walk = FindFirstFileA((directory_ + "\\*").c_str(), &found);
        if (walk == INVALID_HANDLE_VALUE)
            return names;
        do {
            const std::string name = found.cFileName;
            // A name shorter than the entry name, such as "." or "..", compares unequal here and
            // is passed over.
            if (name.compare(0, entryName_.size(), entryName_) == 0)
                names.push_back(name.substr(entryName_.size()));
        } while (FindNextFileA(walk, &found));
        FindClose(walk);
        // The order in which Windows lists a directory depends on the file system; sorting lets
        // the tests compare whole lists, with "" first.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Opens this test's key through store_, or through the store given. It returns a value, so it
    // cannot use ASSERT; a failure is recorded and null comes back, which the callers check before
    // they go on.
    CorxArbitraryHandle *open(CorxArbitraryStorageObject *store = nullptr) {
        ZkItem key{reinterpret_cast<unsigned char *>(&key_[0]), static_cast<ZkU32>(key_.size())};
        CorxArbitraryHandle *handle = nullptr;
        EXPECT_EQ(CorxArbitraryGetEntryHandle(store != nullptr ? store : store_, &key, &handle), 0);
        return handle;
    }
    // Goes through store_, so it is for handles opened from that store; a handle of another store
    // object has to be released through its own.
    void release(CorxArbitraryHandle *&handle) { EXPECT_EQ(CorxArbitraryReleaseHandle(store_, &handle), 0); }

    // Stores the fixture's id, request and location under the given storage type. Items of one
    // test differ in that number alone, which is how the tests tell which item an index returned.
    int put(CorxArbitraryHandle *handle, std::uint32_t storageType, std::uint32_t statusIfPresent = 0) {
        CorxReqInfoRecord record{id_.data(),
                                 static_cast<std::uint32_t>(id_.size()),
                                 1,
                                 csr_.data(),
                                 static_cast<std::uint32_t>(csr_.size()),
                                 storageType,
                                 location_.c_str(),
                                 statusIfPresent,
                                 {}};
        // The length has to cover the record structure; ImplArgumentsAndKeys shows that an item of
        // an int's size is refused.
        ZkItem data{reinterpret_cast<unsigned char *>(&record), sizeof record};
        return CorxArbitraryStoreEntry(store_, handle, &data);
    }
    // Without `status` a failed retrieval fails the test; with it the code is handed over and the
    // caller judges it. The record belongs to the handle, so callers read it before they release
    // the handle.
    const CorxReqInfoRecord *get(CorxArbitraryHandle *handle, std::uint32_t index, int *status = nullptr) {
        ZkItem out{};
        const int got = CorxArbitraryRetrieveEntry(store_, handle, index, &out);
        if (status != nullptr)
            *status = got;
        else
            EXPECT_EQ(got, 0) << index;
        return got == 0 ? reinterpret_cast<const CorxReqInfoRecord *>(out.data) : nullptr;
    }

    // Outlives the store: TearDown destroys store_ while this member still exists, and the store
    // was created on its context.
    TestContext context_;
    CorxArbitraryStorageObject *store_ = nullptr;
    std::string key_, directory_, entryName_, entry_;
    // The id and the location are distinctive enough to be searched for in the files' raw bytes,
    // as ItemsHoldNoClearBytesAndTheProtectedDer does.
    Bytes id_ = {0x30, 0x0b, 0x04, 0x09, 'i', 'd', '-', 'q', 'u', 'a', 'r', 'k', '7'};
    Bytes csr_ = Bytes(64, 0xA5);
    // A non-ASCII letter makes the UTF-8 and UTF-16 forms differ in more than zero bytes. The
    // escape ends at a9 because "t" is no hex digit; a letter from a to f there would be read as
    // part of it.
    std::string location_ = "loc-\xc3\xa9tagere-31415";
};

TEST_F(ReqStoreWin32, ImplArgumentsAndKeys) {
    CorxArbitraryStorageObject *other = nullptr;
    int info = 0;
    // This implementation takes no associated info, so a non-null pointer is refused and the
    // object pointer stays null.
    EXPECT_EQ(CorxCreateArbitraryStorageObject(ctx(), ZkArbitraryStorageImplRequestInfo, &info, &other),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(other, nullptr);
    ASSERT_EQ(CorxCreateArbitraryStorageObject(ctx(), nullptr, nullptr, &other), 0);
    // Calls the implementation function directly, past the create function, to reach its own
    // checks: first a selector it does not know, then a null object pointer.
    EXPECT_EQ(ZkArbitraryStorageImplRequestInfo(&other, nullptr, ZK_SEL_ARBITRARY_STORAGE_IMPL + 1),
              ZK_ERROR_INVALID_TYPE);
    EXPECT_EQ(ZkArbitraryStorageImplRequestInfo(nullptr, nullptr, ZK_SEL_ARBITRARY_STORAGE_IMPL),
              ZK_ERROR_INVALID_ARB_STORE_OBJ);
    CorxDestroyArbitraryStorageObject(&other);

    CorxArbitraryHandle *handle = nullptr;
    EXPECT_EQ(CorxArbitraryGetEntryHandle(store_, nullptr, &handle), ZK_ERROR_INVALID_STORAGE_REF);
    // A key of length zero is refused with the same status as a missing one, and neither attempt
    // sets the handle.
    ZkItem empty{nullptr, 0};
    EXPECT_EQ(CorxArbitraryGetEntryHandle(store_, &empty, &handle), ZK_ERROR_INVALID_STORAGE_REF);
    EXPECT_EQ(handle, nullptr);
    handle = open();
    ASSERT_NE(handle, nullptr);
    // Opening creates the entry file, yet that file is not counted as an item.
    EXPECT_EQ(handle->entryCount, 0u);
    ZkItem shortData{reinterpret_cast<unsigned char *>(&info), sizeof info};
    EXPECT_EQ(CorxArbitraryStoreEntry(store_, handle, &shortData), ZK_ERROR_INVALID_INPUT);
    EXPECT_EQ(files(), std::vector<std::string>{""}); // the entry file alone
    release(handle);
}

// The first items are .AAAA and .BAAA; after deleting .AAAA the next is
// .CAAA; a new handle lists them in order and reads each back.
TEST_F(ReqStoreWin32, NamesOrderDeletionAndReadBack) {
    // Taken before the first store, so that the time the store records can be bracketed below.
    ZkTime before{};
    ASSERT_EQ(ZkGetTime(ctx(), &before), 0);
    CorxArbitraryHandle *handle = open();
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(put(handle, 10), 0);
    ASSERT_EQ(put(handle, 11), 0);
    EXPECT_EQ(handle->entryCount, 2u);
    EXPECT_EQ(files(), (std::vector<std::string>{"", ".AAAA", ".BAAA"}));
    // Deleting index 0 removes .AAAA and moves .BAAA down to index 0, which is why get(handle, 0)
    // then gives type 11. The next name follows the highest one present and does not fill the gap.
    ASSERT_EQ(CorxArbitraryDeleteEntry(store_, handle, 0), 0);
    ASSERT_EQ(put(handle, 12), 0);
    EXPECT_EQ(files(), (std::vector<std::string>{"", ".BAAA", ".CAAA"}));
    const CorxReqInfoRecord *first = get(handle, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->storageType, 11u);
    EXPECT_EQ(get(handle, 0), first); // decoded once, kept by the handle
    release(handle);

    handle = open();
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(handle->entryCount, 2u);
    // The new handle finds .BAAA (type 11) at index 0 and .CAAA (type 12) at index 1.
    const CorxReqInfoRecord *second = get(handle, 1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->storageType, 12u);
    EXPECT_EQ(Bytes(second->encodedId, second->encodedId + second->encodedIdLength), id_);
    EXPECT_EQ(Bytes(second->certRequestDer, second->certRequestDer + second->certRequestDerLength), csr_);
    EXPECT_STREQ(second->location, location_.c_str());
    EXPECT_EQ(second->ibeKeyRequest, 1u);
    ZkTime after{};
    ASSERT_EQ(ZkGetTime(ctx(), &after), 0);
    std::uint64_t t0 = 0, t = 0, t1 = 0;
    ASSERT_EQ(ZkConvertTimeToSeconds(ctx(), &before, &t0), 0);
    ASSERT_EQ(ZkConvertTimeToSeconds(ctx(), &second->timeOfStore, &t), 0);
    ASSERT_EQ(ZkConvertTimeToSeconds(ctx(), &after, &t1), 0);
    // Equality is allowed because the times are compared in whole seconds and the test may finish
    // within one.
    EXPECT_LE(t0, t);
    EXPECT_LE(t, t1);
    int status = 0;
    // With two items, 2 is the first index past the end.
    EXPECT_EQ(get(handle, 2, &status), nullptr);
    EXPECT_EQ(status, ZK_ERROR_ENTRY_NOT_FOUND);
    // Deleted from the back: removing index 0 first would move the other item to index 0 and leave
    // nothing at 1.
    ASSERT_EQ(CorxArbitraryDeleteEntry(store_, handle, 1), 0);
    ASSERT_EQ(CorxArbitraryDeleteEntry(store_, handle, 0), 0);
    EXPECT_EQ(handle->entryCount, 0u);
    EXPECT_EQ(files(), std::vector<std::string>{""});
    release(handle);
}

// Items planted by another writer are listed by number: after ".ZAAA" comes
// ".ABAA"; after ".ZZZZ" nothing more is written (517).  Names that are not
// exactly the entry, a period and four capitals are no items.
TEST_F(ReqStoreWin32, PlantedItemsAndOtherNames) {
    // A genuine item is stored first so that its bytes can be planted under other names; its
    // content does not depend on the file name, as the planted copies read back with type 1.
    CorxArbitraryHandle *handle = open();
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(put(handle, 1), 0);
    release(handle);
    const Bytes item = readAll(entry_ + ".AAAA");
    ASSERT_FALSE(item.empty());
    // Windows file names ignore case, so with .AAAA still in place the ".AAAa" written below would
    // name the same file.
    ASSERT_TRUE(DeleteFileW(widen(entry_ + ".AAAA").c_str()));
    // Each name breaks the pattern in one way or more: a small letter, something after or before
    // the suffix, too few letters, too many.
    for (const char *other : {".AAAa", ".AAAA.bak", ".AAA", "X.AAAA", ".new12345678", ".ABAAA"})
        ASSERT_TRUE(writeAll(entry_ + other, item)) << other;
    ASSERT_TRUE(writeAll(entry_ + ".ZAAA", item));

    handle = open();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->entryCount, 1u);
    ASSERT_EQ(put(handle, 2), 0);
    EXPECT_EQ(handle->entryCount, 2u);
    // The first letter is the lowest digit, with A as 0: .ZAAA is 25, and the next number, 26, is
    // 0 + 1 * 26, so .ABAA. By the same count .ZZZZ is 456975, the last that four letters can
    // give.
    EXPECT_FALSE(readAll(entry_ + ".ABAA").empty());
    const CorxReqInfoRecord *planted = get(handle, 0);
    ASSERT_NE(planted, nullptr);
    EXPECT_EQ(planted->storageType, 1u);
    release(handle);

    ASSERT_TRUE(writeAll(entry_ + ".ZZZZ", item));
    handle = open();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->entryCount, 3u);
    // The list also holds the planted names that are no items, since they begin with the entry
    // name too; a temporary file left by the failed store would show up in the same way.
    const std::vector<std::string> before = files();
    EXPECT_EQ(put(handle, 3), ZK_ERROR_FILE_WRITE);
    EXPECT_EQ(files(), before); // nothing written, no temporary left
    EXPECT_EQ(handle->entryCount, 3u);
    EXPECT_EQ(get(handle, 2)->storageType, 1u); // the planted .ZZZZ, last by number
    release(handle);
}

TEST_F(ReqStoreWin32, StatusIfPresent) {
    CorxArbitraryHandle *handle = open();
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(put(handle, 1, 0x4321), 0); // an empty entry stores all the same
    // The caller's own number comes back unchanged as the status once the entry has an item, and
    // nothing is written; with 0 the store adds a second item.
    EXPECT_EQ(put(handle, 2, 0x4321), 0x4321);
    EXPECT_EQ(handle->entryCount, 1u);
    EXPECT_EQ(files(), (std::vector<std::string>{"", ".AAAA"}));
    ASSERT_EQ(put(handle, 2, 0), 0);
    EXPECT_EQ(handle->entryCount, 2u);
    release(handle);
}

// While a handle holds the entry, a second one (here another store object
// of the same process, which the system treats alike) cannot open it.
TEST_F(ReqStoreWin32, HeldEntryRefusesASecondHandle) {
    CorxArbitraryHandle *handle = open();
    ASSERT_NE(handle, nullptr);
    CorxArbitraryStorageObject *second = nullptr;
    ASSERT_EQ(CorxCreateArbitraryStorageObject(ctx(), ZkArbitraryStorageImplRequestInfo, nullptr, &second), 0);
    // Built by hand because open() expects success, and the first attempt here has to fail.
    ZkItem key{reinterpret_cast<unsigned char *>(&key_[0]), static_cast<ZkU32>(key_.size())};
    CorxArbitraryHandle *refused = nullptr;
    EXPECT_EQ(CorxArbitraryGetEntryHandle(second, &key, &refused), ZK_ERROR_FILE_OPEN);
    EXPECT_EQ(refused, nullptr);
    release(handle);
    CorxArbitraryHandle *now = nullptr;
    // The store object that was refused is used again: the refusal leaves it usable, and releasing
    // the first handle is enough to free the entry.
    EXPECT_EQ(CorxArbitraryGetEntryHandle(second, &key, &now), 0);
    CorxDestroyArbitraryStorageObject(&second); // releases its handle
}

// A flipped byte anywhere in the protected item is detected (516); a
// protected item that holds no request reads as no entry (561).
TEST_F(ReqStoreWin32, TamperedAndForeignItems) {
    CorxArbitraryHandle *handle = open();
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(put(handle, 1), 0);
    release(handle);
    Bytes item = readAll(entry_ + ".AAAA");
    // The request bytes alone are 64 long, so a shorter file could not be a whole item; the size
    // also keeps the two positions below apart.
    ASSERT_GT(item.size(), 64u);
    // Two positions stand for the rest: in an item of 300 bytes, 150 and 299. Each round starts
    // from the untouched bytes, so exactly one bit is wrong.
    for (const std::size_t at : {item.size() / 2, item.size() - 1}) {
        Bytes flipped = item;
        flipped[at] ^= 0x01;
        ASSERT_TRUE(writeAll(entry_ + ".AAAA", flipped));
        // Opening still succeeds on a damaged item; the damage shows when the item is retrieved.
        handle = open();
        ASSERT_NE(handle, nullptr);
        int status = 0;
        EXPECT_EQ(get(handle, 0, &status), nullptr);
        EXPECT_EQ(status, ZK_ERROR_FILE_READ) << at;
        release(handle);
    }
    const char junk[] = "not a request";
    DATA_BLOB clear{sizeof junk, reinterpret_cast<BYTE *>(const_cast<char *>(junk))};
    DATA_BLOB sealed{};
    // Protected for the same user and under the same description as a genuine item, so it
    // decrypts, and what fails is the reading of its content.
    ASSERT_TRUE(CryptProtectData(&clear, L"CorvaneStore", nullptr, nullptr, nullptr, 0, &sealed));
    ASSERT_TRUE(writeAll(entry_ + ".AAAA", Bytes(sealed.pbData, sealed.pbData + sealed.cbData)));
    LocalFree(sealed.pbData);
    // An empty file has a valid item name and is listed at index 1, but its retrieval gives a
    // status of its own, for the size.
    ASSERT_TRUE(writeAll(entry_ + ".BAAA", Bytes{}));
    handle = open();
    ASSERT_NE(handle, nullptr);
    int status = 0;
    EXPECT_EQ(get(handle, 0, &status), nullptr);
    EXPECT_EQ(status, ZK_ERROR_ENTRY_NOT_FOUND);
    EXPECT_EQ(get(handle, 1, &status), nullptr);
    EXPECT_EQ(status, ZK_ERROR_FILE_INVALID_SIZE);
    release(handle);
}

// No store file holds the identity or the location in clear; the item is
// DPAPI's protection of exactly the DER the portable builder writes for the
// record and its time of storing, under the description "CorvaneStore".
TEST_F(ReqStoreWin32, ItemsHoldNoClearBytesAndTheProtectedDer) {
    CorxArbitraryHandle *handle = open();
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(put(handle, 7), 0);
    ASSERT_EQ(put(handle, 8), 0);
    // Read back for its time of storing, which the store sets itself and the expected DER below
    // needs. The handle is therefore held to the end of the test.
    const CorxReqInfoRecord *stored = get(handle, 0);
    ASSERT_NE(stored, nullptr);
    const std::vector<std::string> names = files();
    // The entry file and two items. Without this check an empty list would let the loop below pass
    // without looking at a file.
    ASSERT_EQ(names.size(), 3u);
    for (const std::string &name : names) {
        const Bytes content = readAll(entry_ + name);
        // The location is looked for in UTF-8 and in UTF-16, since either form could end up in a
        // file; the key is included because the file names carry its hash instead.
        for (const Bytes &secret : {id_, Bytes(location_.begin(), location_.end()), utf16(location_),
                                    Bytes(key_.begin(), key_.end())})
            EXPECT_FALSE(contains(content, secret)) << name;
    }
    const Bytes item = readAll(entry_ + ".AAAA");
    DATA_BLOB sealed{static_cast<DWORD>(item.size()), const_cast<BYTE *>(item.data())};
    DATA_BLOB clear{};
    LPWSTR description = nullptr;
    // DPAPI's output differs from call to call even for equal input, so the test compares the
    // decrypted bytes. The description and the data come back in separate buffers, each for
    // LocalFree.
    ASSERT_TRUE(CryptUnprotectData(&sealed, &description, nullptr, nullptr, nullptr, 0, &clear));
    EXPECT_EQ(std::wstring(description), L"CorvaneStore");
    LocalFree(description);
    const Bytes der(clear.pbData, clear.pbData + clear.cbData);
    LocalFree(clear.pbData);
    // The same fields put() stored for the first item, with type 7; the time is passed to the
    // builder separately.
    CorxReqInfoRecord record{id_.data(), static_cast<std::uint32_t>(id_.size()), 1, csr_.data(),
                             static_cast<std::uint32_t>(csr_.size()), 7, location_.c_str(), 0, {}};
    std::uint8_t *expected = nullptr;
    std::uint32_t expectedLength = 0;
    ASSERT_EQ(CorxBuildReqInfoDerAlloc(ctx(), &record, &stored->timeOfStore, &expected, &expectedLength), 0);
    EXPECT_EQ(der, Bytes(expected, expected + expectedLength));
    CorxFreeReqInfoDer(ctx(), expected, expectedLength);
    release(handle);
}

} // namespace
} // namespace reqstore_win32_test
