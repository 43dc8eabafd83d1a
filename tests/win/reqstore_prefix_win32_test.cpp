// The request-information store across wine prefixes: the two halves that
// tests/win/reqstore_prefixes.py runs, the writer in one prefix and the
// reader in a copy of it, passing the entry through the directory that
// QBR_REQSTORE_EXCHANGE names.  Without that variable both skip.
//
// The writer stores a request under a key of its own, then leaves in the
// exchange directory the key ("key"), the item file the store wrote
// ("item") and the record it stored, as text ("written"); it removes the
// entry from its own store.  The reader puts the item under the same key
// into its prefix's store, reads it through the store and leaves the record
// it read, as text ("read"); the script compares the two.  It then puts the
// item with one byte flipped there, which reads as 516.  Run under another
// user name, the reader finds that the item as written reads as 516 too.
#include <windows.h>

#include <ntsecapi.h> // RtlGenRandom (SystemFunction036 of ADVAPI32)

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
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

namespace reqstore_prefix_win32_test {
namespace {

using qbr::test::TestContext;
using qbr::test::win32::readWholeFile;
using qbr::test::win32::ReqStoreEntry;
using qbr::test::win32::reqStoreEntryOf;
using qbr::test::win32::variable;
using qbr::test::win32::widen;
using qbr::test::win32::writeWholeFile;
using Bytes = std::vector<unsigned char>;

std::string hex(const std::uint8_t *data, std::uint32_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint32_t i = 0; i < length; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// The fields a caller stores, one a line.
std::string describe(const CorxReqInfoRecord &record) {
    std::ostringstream text;
    text << "encodedId " << hex(record.encodedId, record.encodedIdLength) << "\n"
         << "ibeKeyRequest " << record.ibeKeyRequest << "\n"
         << "certRequestDer " << hex(record.certRequestDer, record.certRequestDerLength) << "\n"
         << "storageType " << record.storageType << "\n"
         << "location " << (record.location != nullptr ? record.location : "") << "\n";
    return text.str();
}

// The store of a test context, and the entry path it gives a key.
class Store {
public:
    Store() {
        EXPECT_EQ(CorxCreateArbitraryStorageObject(ctx(), ZkArbitraryStorageImplRequestInfo, nullptr, &store_), 0);
    }
    ~Store() { CorxDestroyArbitraryStorageObject(&store_); }

    ZkLibCtx *ctx() const { return context_.ctx(); }
    CorxArbitraryStorageObject *object() const { return store_; }

    CorxArbitraryHandle *open(std::string &key) {
        ZkItem item{reinterpret_cast<unsigned char *>(&key[0]), static_cast<ZkU32>(key.size())};
        CorxArbitraryHandle *handle = nullptr;
        EXPECT_EQ(CorxArbitraryGetEntryHandle(store_, &item, &handle), 0);
        return handle;
    }
    void release(CorxArbitraryHandle *&handle) { EXPECT_EQ(CorxArbitraryReleaseHandle(store_, &handle), 0); }

    std::wstring entryPath(const std::string &key) const {
        ReqStoreEntry entry;
        EXPECT_EQ(reqStoreEntryOf(ctx(), key, &entry), 0);
        return widen(entry.path());
    }

private:
    TestContext context_;
    CorxArbitraryStorageObject *store_ = nullptr;
};

TEST(ReqStoreAcrossPrefixes, Writes) {
    std::wstring exchange;
    if (!variable(L"QBR_REQSTORE_EXCHANGE", exchange))
        GTEST_SKIP() << "runs only under tests/win/reqstore_prefixes.py";
    Store store;
    std::string key = "reqstore across prefixes " + std::to_string(GetCurrentProcessId()) + " " +
                      std::to_string(GetTickCount64());
    Bytes id(24), csr(80);
    ASSERT_TRUE(RtlGenRandom(id.data(), static_cast<ULONG>(id.size())));
    ASSERT_TRUE(RtlGenRandom(csr.data(), static_cast<ULONG>(csr.size())));
    const std::string location = "pr\xc3\xa9" "fixe " + hex(id.data(), 4);
    const CorxReqInfoRecord record{id.data(), static_cast<std::uint32_t>(id.size()), 1, csr.data(),
                                   static_cast<std::uint32_t>(csr.size()), 3, location.c_str(), 0, {}};
    CorxArbitraryHandle *handle = store.open(key);
    ASSERT_NE(handle, nullptr);
    ZkItem data{reinterpret_cast<unsigned char *>(const_cast<CorxReqInfoRecord *>(&record)), sizeof record};
    EXPECT_EQ(CorxArbitraryStoreEntry(store.object(), handle, &data), 0);
    store.release(handle);

    const std::wstring entry = store.entryPath(key);
    const Bytes item = readWholeFile<Bytes>(entry + L".AAAA");
    EXPECT_FALSE(item.empty());
    EXPECT_TRUE(writeWholeFile(exchange + L"\\item", item));
    EXPECT_TRUE(writeWholeFile(exchange + L"\\key", key));
    const std::string written = describe(record);
    EXPECT_TRUE(writeWholeFile(exchange + L"\\written", written));
    DeleteFileW((entry + L".AAAA").c_str());
    DeleteFileW(entry.c_str());
}

TEST(ReqStoreAcrossPrefixes, Reads) {
    std::wstring exchange;
    if (!variable(L"QBR_REQSTORE_EXCHANGE", exchange))
        GTEST_SKIP() << "runs only under tests/win/reqstore_prefixes.py";
    std::string key = readWholeFile(exchange + L"\\key");
    const Bytes item = readWholeFile<Bytes>(exchange + L"\\item");
    ASSERT_FALSE(key.empty());
    ASSERT_GT(item.size(), 64u);
    Store store;
    const std::wstring entry = store.entryPath(key);
    // This prefix's store has no such entry until the item is put there
    // (the first handle makes the store's directories).
    CorxArbitraryHandle *handle = store.open(key);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->entryCount, 0u);
    store.release(handle);

    // Under another user name than the writer's (QBR_REQSTORE_OTHER_USER
    // names it) the item as written does not read either.
    std::wstring otherUser;
    const bool sameUser = !variable(L"QBR_REQSTORE_OTHER_USER", otherUser);
    if (!sameUser) {
        wchar_t name[256] = {};
        DWORD length = 256;
        ASSERT_TRUE(GetUserNameW(name, &length));
        ASSERT_EQ(std::wstring(name), otherUser);
    }
    Bytes flipped = item;
    flipped[flipped.size() / 2] ^= 0x01;
    struct Case {
        const char *what;
        const Bytes &content;
        int status;
    };
    const Case cases[] = {{"as written", item, sameUser ? 0 : ZK_ERROR_FILE_READ},
                          {"a byte flipped", flipped, ZK_ERROR_FILE_READ}};
    for (const Case &c : cases) {
        ASSERT_TRUE(writeWholeFile(entry + L".AAAA", c.content)) << c.what;
        handle = store.open(key);
        ASSERT_NE(handle, nullptr) << c.what;
        EXPECT_EQ(handle->entryCount, 1u) << c.what;
        ZkItem out{};
        EXPECT_EQ(CorxArbitraryRetrieveEntry(store.object(), handle, 0, &out), c.status) << c.what;
        if (c.status == 0 && out.data != nullptr) {
            const std::string read = describe(*reinterpret_cast<const CorxReqInfoRecord *>(out.data));
            EXPECT_TRUE(writeWholeFile(exchange + L"\\read", read));
        }
        store.release(handle);
    }
    DeleteFileW((entry + L".AAAA").c_str());
    DeleteFileW(entry.c_str());
}

} // namespace
} // namespace reqstore_prefix_win32_test
