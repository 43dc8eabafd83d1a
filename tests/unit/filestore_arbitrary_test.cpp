// The arbitrary storage container and the DER of stored key requests.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qbr-core/providers/storage/arbitrary/arbitrarystore.h"
#include "support/bytes.h"
#include "support/data_file.h"
#include "support/openssl_cli.h"
#include "support/test_context.h"
#include "quiblumo/quiblumo.h"

namespace {

using qbr::test::fromHex;
using qbr::test::TestContext;
using qbr::test::toHex;
using Bytes = std::vector<unsigned char>;

// A test implementation: entries in memory, every call counted.
struct Calls {
    int get = 0, release = 0, store = 0, retrieve = 0, remove = 0, destroy = 0;
    int failGet = 0;
    int failRelease = 0;
    std::vector<std::pair<CorxArbitraryHandle *, Bytes>> entries;
};

Calls *callsOf(CorxArbitraryStorageObject *object) { return static_cast<Calls *>(object->localCtx); }

int testGet(CorxArbitraryStorageObject *object, void *, CorxArbitraryHandle *) {
    ++callsOf(object)->get;
    return callsOf(object)->failGet;
}
int testRelease(CorxArbitraryStorageObject *object, CorxArbitraryHandle *) {
    ++callsOf(object)->release;
    return callsOf(object)->failRelease;
}
int testStore(CorxArbitraryStorageObject *object, CorxArbitraryHandle *handle, const ZkItem *data) {
    ++callsOf(object)->store;
    callsOf(object)->entries.emplace_back(handle, Bytes(data->data, data->data + data->len));
    ++handle->entryCount;
    return 0;
}
int testRetrieve(CorxArbitraryStorageObject *object, CorxArbitraryHandle *handle, std::uint32_t index, ZkItem *out) {
    ++callsOf(object)->retrieve;
    std::uint32_t seen = 0;
    for (auto &entry : callsOf(object)->entries)
        if (entry.first == handle && seen++ == index) {
            out->data = entry.second.data();
            out->len = static_cast<ZkU32>(entry.second.size());
            return 0;
        }
    return ZK_ERROR_ENTRY_NOT_FOUND;
}
int testDelete(CorxArbitraryStorageObject *object, CorxArbitraryHandle *handle, std::uint32_t) {
    ++callsOf(object)->remove;
    --handle->entryCount;
    return 0;
}
void testDestroy(CorxArbitraryStorageObject *, void *local) { ++static_cast<Calls *>(local)->destroy; }

int testImpl(CorxArbitraryStorageObject **object, void *info, ZkU32 selector) {
    if (selector != ZK_SEL_ARBITRARY_STORAGE_IMPL)
        return ZK_ERROR_INVALID_TYPE;
    CorxArbitraryStorageObject *o = *object;
    o->localCtx = info;
    o->localCtxDestroy = testDestroy;
    o->GetEntryHandle = testGet;
    o->ReleaseHandle = testRelease;
    o->StoreEntry = testStore;
    o->RetrieveEntry = testRetrieve;
    o->DeleteEntry = testDelete;
    return 0;
}

int failingImpl(CorxArbitraryStorageObject **, void *, ZkU32) { return ZK_ERROR_MEMORY; }

TEST(ArbitraryStorage, RequestInfoImplOfThisBuildAnswersUnimplemented) {
    TestContext tc;
    CorxArbitraryStorageObject *object = nullptr;
    EXPECT_EQ(CorxCreateArbitraryStorageObject(tc.ctx(), ZkArbitraryStorageImplRequestInfo, nullptr, &object),
              ZK_ERROR_UNIMPLEMENTED);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(CorxCreateArbitraryStorageObject(tc.ctx(), failingImpl, nullptr, &object), ZK_ERROR_MEMORY);
    EXPECT_EQ(object, nullptr);
    // Without an implementation: an object with no operations.
    ASSERT_EQ(CorxCreateArbitraryStorageObject(tc.ctx(), nullptr, nullptr, &object), 0);
    ASSERT_NE(object, nullptr);
    CorxArbitraryHandle *handle = nullptr;
    EXPECT_EQ(CorxArbitraryGetEntryHandle(object, nullptr, &handle), ZK_ERROR_UNIMPLEMENTED);
    EXPECT_EQ(handle, nullptr);
    CorxDestroyArbitraryStorageObject(&object);
    EXPECT_EQ(object, nullptr);
}

TEST(ArbitraryStorage, HandlesEntriesAndStaleHandles) {
    TestContext tc;
    Calls calls;
    CorxArbitraryStorageObject *object = nullptr;
    ASSERT_EQ(CorxCreateArbitraryStorageObject(tc.ctx(), testImpl, &calls, &object), 0);
    CorxArbitraryHandle *first = nullptr;
    CorxArbitraryHandle *second = nullptr;
    ASSERT_EQ(CorxArbitraryGetEntryHandle(object, nullptr, &first), 0);
    ASSERT_EQ(CorxArbitraryGetEntryHandle(object, nullptr, &second), 0);
    EXPECT_EQ(object->handleCount, 2u);
    EXPECT_EQ(first->entryCount, 0u);

    // Index 0 of an empty handle: 561, the implementation not called.
    ZkItem out{};
    EXPECT_EQ(CorxArbitraryRetrieveEntry(object, first, 0, &out), ZK_ERROR_ENTRY_NOT_FOUND);
    EXPECT_EQ(CorxArbitraryDeleteEntry(object, first, 0), ZK_ERROR_ENTRY_NOT_FOUND);
    EXPECT_EQ(calls.retrieve, 0);
    EXPECT_EQ(calls.remove, 0);

    const Bytes data = {1, 2, 3};
    ZkItem item{const_cast<unsigned char *>(data.data()), 3};
    ASSERT_EQ(CorxArbitraryStoreEntry(object, first, &item), 0);
    ASSERT_EQ(CorxArbitraryRetrieveEntry(object, first, 0, &out), 0);
    EXPECT_EQ(Bytes(out.data, out.data + out.len), data);
    EXPECT_EQ(CorxArbitraryRetrieveEntry(object, first, 1, &out), ZK_ERROR_ENTRY_NOT_FOUND);
    EXPECT_EQ(calls.retrieve, 1);

    // A released handle is stale: every call names it 563.
    CorxArbitraryHandle *stale = first;
    ASSERT_EQ(CorxArbitraryReleaseHandle(object, &first), 0);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(object->handles[0], nullptr);
    EXPECT_EQ(CorxArbitraryReleaseHandle(object, &stale), ZK_ERROR_INVALID_STORAGE_HANDLE);
    EXPECT_EQ(CorxArbitraryStoreEntry(object, stale, &item), ZK_ERROR_INVALID_STORAGE_HANDLE);
    EXPECT_EQ(CorxArbitraryRetrieveEntry(object, stale, 0, &out), ZK_ERROR_INVALID_STORAGE_HANDLE);
    EXPECT_EQ(CorxArbitraryDeleteEntry(object, stale, 0), ZK_ERROR_INVALID_STORAGE_HANDLE);
    EXPECT_EQ(calls.store, 1);
    EXPECT_EQ(calls.release, 1);

    // Arguments and kinds.
    EXPECT_EQ(CorxArbitraryStoreEntry(object, second, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxArbitraryStoreEntry(nullptr, second, &item), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxArbitraryRetrieveEntry(object, nullptr, 0, &out), ZK_ERROR_NULL_ARG);
    auto *notArbitrary = reinterpret_cast<CorxArbitraryStorageObject *>(tc.ctx());
    EXPECT_EQ(CorxArbitraryStoreEntry(notArbitrary, second, &item), ZK_ERROR_INVALID_ARB_STORE_OBJ);
    EXPECT_EQ(CorxArbitraryGetEntryHandle(notArbitrary, nullptr, &first), ZK_ERROR_INVALID_ARB_STORE_OBJ);
    EXPECT_EQ(CorxArbitraryGetEntryHandle(object, nullptr, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxArbitraryReleaseHandle(nullptr, &second), 0);
    CorxArbitraryHandle *none = nullptr;
    EXPECT_EQ(CorxArbitraryReleaseHandle(object, &none), 0);

    // A failed release keeps the handle; a failed open leaves it in the
    // container, released with it.
    calls.failRelease = ZK_ERROR_FILE_DELETE;
    EXPECT_EQ(CorxArbitraryReleaseHandle(object, &second), ZK_ERROR_FILE_DELETE);
    EXPECT_NE(second, nullptr);
    calls.failRelease = 0;
    calls.failGet = ZK_ERROR_MEMORY;
    CorxArbitraryHandle *failed = nullptr;
    EXPECT_EQ(CorxArbitraryGetEntryHandle(object, nullptr, &failed), ZK_ERROR_MEMORY);
    EXPECT_EQ(failed, nullptr);
    EXPECT_EQ(object->handleCount, 3u);
    const int releasesBefore = calls.release;
    CorxDestroyArbitraryStorageObject(&object);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(calls.release, releasesBefore + 2); // second and the failed one
    EXPECT_EQ(calls.destroy, 1);
    CorxDestroyArbitraryStorageObject(nullptr);
    CorxDestroyArbitraryStorageObject(&notArbitrary);
    EXPECT_NE(notArbitrary, nullptr);
}

Bytes runAsn1parse(const Bytes &der, int &status) {
    qbr::test::TempFile file;
    EXPECT_TRUE(qbr::test::writeFile(file.path(), der));
    const std::string text = qbr::test::runCommand("openssl asn1parse -inform DER -in " + file.path() + " 2>&1", status);
    return Bytes(text.begin(), text.end());
}

TEST(RequestInfoDer, EncodesDecodesAndPassesOpenssl) {
    TestContext tc;
    const Bytes id = fromHex("300d0201040408746573742e71726f");
    const Bytes csr(150, 0x30);
    const Bytes time = fromHex("180f32303236313231353130333034355a"); // GeneralizedTime
    const std::string location = "https://ks.example/v1/enroll";
    CorxRequestInfo info{id.data(), static_cast<std::uint32_t>(id.size()), 1, csr.data(),
                         static_cast<std::uint32_t>(csr.size()), -129, location.data(),
                         static_cast<std::uint32_t>(location.size()), time.data(),
                         static_cast<std::uint32_t>(time.size())};
    std::uint8_t *der = nullptr;
    std::uint32_t length = 0;
    ASSERT_EQ(CorxEncodeRequestInfoAlloc(tc.ctx(), &info, &der, &length), 0);
    const Bytes encoded(der, der + length);
    void *pointer = der;
    ZkFree(tc.ctx(), &pointer);
    CorxRequestInfo back{};
    ASSERT_EQ(CorxDecodeRequestInfo(tc.ctx(), encoded.data(), static_cast<std::uint32_t>(encoded.size()), &back), 0);
    EXPECT_EQ(Bytes(back.encodedId, back.encodedId + back.encodedIdLength), id);
    EXPECT_EQ(back.ibeKeyRequest, 1);
    EXPECT_EQ(back.storageType, -129);
    EXPECT_EQ(std::string(back.location, back.locationLength), location);
    EXPECT_EQ(Bytes(back.timeOfStore, back.timeOfStore + back.timeOfStoreLength), time);
    for (std::size_t n = 0; n < encoded.size(); ++n)
        EXPECT_EQ(CorxDecodeRequestInfo(tc.ctx(), encoded.data(), static_cast<std::uint32_t>(n), &back),
                  ZK_ERROR_UNKNOWN_BER)
            << n;
    EXPECT_EQ(back.encodedId, nullptr);

    // The time must be one whole DER value.
    info.timeOfStoreLength = 5;
    EXPECT_EQ(CorxEncodeRequestInfoAlloc(tc.ctx(), &info, &der, &length), ZK_ERROR_INVALID_INPUT);

    if (!qbr::test::opensslAvailable())
        GTEST_SKIP() << "no openssl command line";
    int status = -1;
    const Bytes text = runAsn1parse(encoded, status);
    const std::string parsed(text.begin(), text.end());
    EXPECT_EQ(status, 0) << parsed;
    for (const char *part : {"SEQUENCE", "OCTET STRING", "INTEGER", "UTF8STRING", "GENERALIZEDTIME", ":-81",
                             ":20261215103045Z", location.c_str()})
        EXPECT_NE(parsed.find(part), std::string::npos) << part << "\n" << parsed;

    // One made by openssl decodes.
    qbr::test::TempFile conf, out;
    const std::string config =
        "asn1=SEQUENCE:r\n[r]\nid=FORMAT:HEX,OCTETSTRING:0102\nibe=INTEGER:0\ncsr=FORMAT:HEX,OCTETSTRING:3000\n"
        "type=INTEGER:9\nloc=UTF8:here\ntime=GENTIME:20261215103045Z\n";
    ASSERT_TRUE(qbr::test::writeFile(conf.path(), Bytes(config.begin(), config.end())));
    qbr::test::runCommand("openssl asn1parse -genconf " + conf.path() + " -noout -out " + out.path());
    const Bytes made = qbr::test::readFile(out.path());
    ASSERT_EQ(CorxDecodeRequestInfo(tc.ctx(), made.data(), static_cast<std::uint32_t>(made.size()), &back), 0);
    EXPECT_EQ(back.storageType, 9);
    EXPECT_EQ(std::string(back.location, back.locationLength), "here");
    EXPECT_EQ(toHex(back.timeOfStore, back.timeOfStoreLength), toHex(time));
}

} // namespace
