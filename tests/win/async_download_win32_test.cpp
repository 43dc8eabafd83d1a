// async_download_win32_test.cpp - a browser-activated symmetric-key download
// through the WinHTTP transport under wine, against the loopback key server
// (tests/win/winhttp_tests.cmake starts it and trusts its CA in the prefix).
//
// The server answers the identity's requests with code 201 and an
// activation address until a request carries the token a GET of that
// address hands out.  The road: the first download records the request in
// the DPAPI request store, opens the address (the recorder, registered as
// the prefix's https handler, receives it exactly once as one unchanged
// argument) and answers 579; a second symmetric request for the same
// identity while the entry holds the first answers 580; the test then does
// what the user's browser does (a GET of the address) and keeps the token
// where the store's RetrieveNewAuthTokens finds it; the next download
// completes with the server's key (HMAC-SHA256 of the identity DER under
// the server's test master, computed here), and the entry is released.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qbr-core/ibe/api/async_download.h"
#include "qbr-core/ibe/api/symkey.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/providers/storage/arbitrary/arbitrarystore.h"
#include "qbr-core/providers/storage/arbitrary/reqinfo_record.h"
#include "qbr-core/providers/transport/transport_layout.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_file.h"
#include "quiblumo/zk_filestore.h"
#include "quiblumo/zk_transport_winhttp.h"
#include "unit/https_keyserver.h"
#include "unit/symkey_support.h"
#include "win/url_recorder_handler.h"
#include "win/win32_test_support.h"

namespace async_download_win32_test {
namespace {

using namespace qbr::test::symkey;
using qbr::test::KeyServer;
using qbr::test::urlrec::RecorderHandler;

// The requests of the identity's entry in the request store: their count,
// and the first one's identity and IBE-key flag.
struct EntryView {
    std::uint32_t count = 0;
    Bytes encodedId;
    std::uint32_t ibeKeyRequest = 0;
};

EntryView entryOf(ZkLibCtx *ctx, const Bytes &encoding) {
    EntryView view;
    CorxArbitraryStorageObject *store = nullptr;
    EXPECT_EQ(CorxCreateArbitraryStorageObject(ctx, ZkArbitraryStorageImplRequestInfo, nullptr, &store), 0);
    if (store == nullptr)
        return view;
    ZkItem key{const_cast<unsigned char *>(encoding.data()), ZkU32(encoding.size())};
    CorxArbitraryHandle *handle = nullptr;
    EXPECT_EQ(CorxArbitraryGetEntryHandle(store, &key, &handle), 0);
    if (handle != nullptr) {
        view.count = handle->entryCount;
        ZkItem out{};
        if (view.count > 0 && CorxArbitraryRetrieveEntry(store, handle, 0, &out) == 0) {
            const auto *record = reinterpret_cast<const CorxReqInfoRecord *>(out.data);
            view.encodedId.assign(record->encodedId, record->encodedId + record->encodedIdLength);
            view.ibeKeyRequest = record->ibeKeyRequest;
        }
        EXPECT_EQ(CorxArbitraryReleaseHandle(store, &handle), 0);
    }
    CorxDestroyArbitraryStorageObject(&store);
    return view;
}

TEST(AsyncDownloadWin32, ActivatedInTheBrowserThenCompletedWithTheToken) {
    KeyServer &server = KeyServer::get();
    ASSERT_TRUE(server.ready()) << "the loopback key server is not running";
    RecorderHandler handler;
    ASSERT_TRUE(handler.ready());

    SymContext sc;
    ZkLibCtx *ctx = sc.ctx();
    ZkTransportCtx *transport = nullptr;
    ZkHttpsWinHttpInfo info{nullptr, 5, nullptr, 10000};
    ASSERT_EQ(ZkCreateTransportCtx(ctx, ZkTransportImplHttpsWinHttp, &info, &transport), 0);
    // The credentials the stored keys are bound to.
    ZkUserPassInfo pair{"user", "password"};
    ASSERT_EQ(ZkSetTransportParam(transport, ZkTransportParamUserPass, &pair), 0);
    qbr::test::urlrec::TempDir scratch(L"async");
    ZkFileCtx *fileCtx = nullptr;
    ASSERT_EQ(ZkCreateFileCtx(ctx, ZkFileImplWin32, nullptr, &fileCtx), 0);
    ZkStorageCtx *files = nullptr;
    ASSERT_EQ(ZkCreateStorageCtx(ctx, ZkStorageImplBasic, nullptr, &files), 0);
    const std::string root = qbr::test::win32::narrow(scratch.path) + "store";
    ZkStorageFileInfo fileInfo{fileCtx, root.c_str(), nullptr};
    ASSERT_EQ(ZkAddStorageProvider(files, ZkStorageFile, &fileInfo), 0);
    Policy policy(ctx, 600, 7200);

    // Wine resolves no name under localhost: the key server by its port.
    const std::string host = "localhost:" + std::to_string(server.port("good"));
    const std::string name = KeyServer::unique("symkey-activate-16-win") + "@d1.localhost";
    auto makeId = [&](Identity &id) {
        ASSERT_EQ(makeIdentity(ctx, id, name, ZK_ID_ALG_AES_CBC, 128, "d1.localhost#5", host), 0);
        ZkU32 needed = 0;
        ASSERT_EQ(ZkEncodeIdentity(id.id, 0x80FF, policy.p, nullptr, transport, nullptr, 0, &needed),
                  ZK_ERROR_BUFFER_TOO_SMALL);
    };
    ZkSymKeyRequest request{ZkKeyParamAES, ZK_ID_ALG_AES_CBC, 128};
    auto download = [&](Identity &id, ZkKeyObject *key) {
        return transport->DownloadSymmetricKey(transport, id.id, &request, policy.p, files, key, 0);
    };
    Identity id;
    makeId(id);
    const Bytes der = id.encoding();
    auto requests = [&] { return server.requests("\"symkey_id\": \"" + hex(der) + "\""); };

    // The first download: recorded, opened, pending.
    Key key(ctx);
    EXPECT_EQ(download(id, key.key), ZK_ERROR_DOWNLOAD_PENDING);
    EXPECT_EQ(key.key->typeWord, 0u);
    CorxAsyncInfo *async = CorxAsyncInfoOf(id.id);
    ASSERT_NE(async, nullptr);
    EXPECT_EQ(async->state, kAsyncStateWaiting);
    ASSERT_NE(async->location, nullptr);
    const std::string location = async->location;
    EXPECT_EQ(location.rfind("https://" + host + "/activate/", 0), 0u) << location;
    const auto starts = handler.waitFor(1);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0], std::vector<std::string>{location});
    EntryView entry = entryOf(ctx, der);
    EXPECT_EQ(entry.count, 1u);
    EXPECT_EQ(entry.encodedId, der);
    EXPECT_EQ(entry.ibeKeyRequest, 1u) << "a symmetric key counts as a key request";
    EXPECT_EQ(requests().size(), 1u);

    // The same identity asked again by a new identity object while the
    // entry holds the first request: 580, nothing opened, nothing stored.
    {
        Identity again;
        makeId(again);
        Key other(ctx);
        EXPECT_EQ(download(again, other.key), ZK_ERROR_DOWNLOAD_PREVIOUS);
        EXPECT_EQ(again.id->asyncStatus, static_cast<std::uint32_t>(ZK_ERROR_DOWNLOAD_PREVIOUS));
        EXPECT_EQ(requests().size(), 2u);
        EXPECT_EQ(entryOf(ctx, der).count, 1u);
    }

    // Still pending before the activation: nothing sent, nothing opened.
    EXPECT_EQ(download(id, key.key), ZK_ERROR_DOWNLOAD_PENDING);
    EXPECT_EQ(requests().size(), 2u);

    // The user's browser: a GET of the address answers the token, which
    // the store keeps for the district.
    const auto *record = static_cast<const ZkHttpsProviderCtx *>(transport->providerCtx);
    CorxHttpMethod get{kHttpMethodGet, kHttpUseParameters, ctx, nullptr};
    char *body = nullptr;
    std::uint32_t httpStatus = 0;
    ASSERT_EQ(record->doHttp(&get, &body, &httpStatus, location.c_str(), nullptr, nullptr, 10000, nullptr), 0);
    ASSERT_EQ(httpStatus, 200u);
    const std::string token = body != nullptr ? body : "";
    void *block = body;
    ZkFree(ctx, &block);
    ASSERT_EQ(token.rfind("activated:", 0), 0u) << token;
    ASSERT_EQ(ZkStoreEntry(ctx, ZK_STORAGE_ENTRY_AUTH_TOKEN, id.id->district, const_cast<char *>(token.c_str()), files),
              0);

    // The next download takes the token and completes with the server's key.
    EXPECT_EQ(download(id, key.key), 0);
    EXPECT_EQ(key.bytes(), serverKey(der, 16));
    const auto seen = requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_TRUE(qbr::test::contains(seen[2], "\"activated\": true")) << seen[2];
    EXPECT_EQ(async->state, kAsyncStateNew);
    EXPECT_EQ(id.id->asyncStatus, 0u);
    EXPECT_EQ(entryOf(ctx, der).count, 0u) << "the request store's entry is released";
    // The address was opened once only.
    Sleep(300);
    EXPECT_EQ(handler.starts().size(), 1u);

    ZkDestroyStorageCtx(&files);
    ZkDestroyFileCtx(&fileCtx);
    ZkDestroyTransportCtx(&transport);
}

} // namespace
} // namespace async_download_win32_test
