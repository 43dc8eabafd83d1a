// lumo_win32_test.cpp - the Lumo library context as quiblumojava.dll builds
// it: the Windows providers under the toolkit context, the WinHTTP
// transports (the context's own and those of one call) with the context's
// time-out and no trust-store location, the client identifier's Windows
// values (its Base64 part checked against OpenSSL's encoder), and the
// fallback generator seeded from OpenSSL's RAND_bytes.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <string>
#include <vector>

#include "c/src/libctx_record.h"
#include "c/src/libctx_seams.h"
#include "c/src/libctx_seed.h"
#include "qbr-core/crypto/object/filectx.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/providers/transport/transport_layout.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/qx_clientid.h"
#include "quiblumo/zk_win32.h"
#include "unit/lumo_support.h"
#include "unit/symkey_support.h"

namespace lumo_win32_test {
namespace {

using qbr::test::lumo::Lumo;
using qbr::test::lumo::SeamsGuard;

constexpr ZkU32 kBare = LIB_CTX_NO_POLICY | LIB_CTX_NO_STORAGE;

std::string identifier(QjLibCtx *ctx) {
    char *text = nullptr;
    if (QxTestHook__getFormattedClientIdString(ctx, &text) != 0)
        return "<failed>";
    std::string out(text);
    QxTestHook__QxFree(ctx, reinterpret_cast<void **>(&text));
    return out;
}

ZkTransportCtx *contextTransport(const Lumo &lumo) {
    void *transport = nullptr;
    if (ZkGetLibCtxParam(lumo.zk(), ZkLibCtxParamTransportCtx, &transport) != 0)
        return nullptr;
    return static_cast<ZkTransportCtx *>(transport);
}

// The toolkit context of a Lumo context has the tables the Windows
// providers make: compared slot by slot with a context made from them.
TEST(LumoWin32, ContextTakesTheWindowsProviders) {
    Lumo lumo(kBare, 0, nullptr, nullptr, nullptr);
    ASSERT_EQ(lumo.status, 0);
    ZkLibCtx *reference = nullptr;
    ASSERT_EQ(ZkCreateLibCtx(ZkMemoryImplWin32, nullptr, ZkThreadImplWin32Multi, nullptr, &reference), 0);
    EXPECT_EQ(lumo.zk()->memory->Malloc, reference->memory->Malloc);
    EXPECT_EQ(lumo.zk()->memory->Free, reference->memory->Free);
    EXPECT_EQ(lumo.zk()->threads->GetThreadDescriptor, reference->threads->GetThreadDescriptor);
    ZkFileCtx *windowsFiles = nullptr;
    ASSERT_EQ(ZkCreateFileCtx(reference, ZkFileImplWin32, nullptr, &windowsFiles), 0);
    void *files = nullptr;
    ASSERT_EQ(ZkGetLibCtxParam(lumo.zk(), ZkLibCtxParamFileCtx, &files), 0);
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(static_cast<ZkFileCtx *>(files)->RenameFile, windowsFiles->RenameFile);
    EXPECT_NE(static_cast<ZkFileCtx *>(files)->providerWord, qbr::kFileProviderPOSIX);
    ZkDestroyFileCtx(&windowsFiles);
    ZkDestroyLibCtx(&reference);
}

// The context's transport: HTTPS over WinHTTP with the context's time-out;
// a trust-store location is neither kept nor handed on (Windows' own store
// decides).
TEST(LumoWin32, ContextTransportIsWinHttpWithTheContextTimeOut) {
    Lumo lumo(kBare, 0, nullptr, nullptr, nullptr, "file:C:\\nowhere\\ca.pem");
    ASSERT_EQ(lumo.status, 0);
    EXPECT_EQ(lumo.ctx->transportTimeout, 10000u);
    EXPECT_EQ(lumo.ctx->trustStore, nullptr);
    ZkTransportCtx *transport = contextTransport(lumo);
    ASSERT_NE(transport, nullptr);
    EXPECT_EQ(transport->flags & (ZK_TRANSPORT_FLAG_HTTPS | ZK_TRANSPORT_FLAG_USER_PASS),
              ZK_TRANSPORT_FLAG_HTTPS | ZK_TRANSPORT_FLAG_USER_PASS);
    EXPECT_EQ(transport->flags & ZK_TRANSPORT_FLAG_DELEGATED, 0u);
    EXPECT_EQ(transport->timeoutMs, 10000u);
    const auto *record = static_cast<const ZkHttpsProviderCtx *>(transport->providerCtx);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->serverMode, 5u);
    EXPECT_EQ(record->trustStore, nullptr);
    EXPECT_EQ(record->extraHeader, nullptr);
    EXPECT_EQ(std::string(transport->componentVersion), identifier(lumo.ctx));
}

// A call's transports: the shared secret a delegated WinHTTP transport with
// the secret registered for the identity's district; the user name and
// password an HTTPS WinHTTP transport with the context's time-out at the
// moment it is built.  Both carry the identifier.
TEST(LumoWin32, PerCallTransports) {
    Lumo lumo(kBare, 0, nullptr, nullptr, nullptr);
    ASSERT_EQ(lumo.status, 0);
    qbr::test::symkey::Identity id;
    ASSERT_EQ(qbr::test::symkey::makeIdentity(lumo.zk(), id, "x@d1.localhost", ZK_ID_ALG_AES_CBC, 128,
                                              "d1.localhost#1", "keys.d1.localhost"),
              0);
    const std::string expected = identifier(lumo.ctx);

    ZkTransportCtx *delegated = nullptr;
    ASSERT_EQ(QxCreateTransportCtxWithAuth(lumo.ctx, id.id, "SharedSecret", "s3cret", &delegated), 0);
    EXPECT_NE(delegated->flags & ZK_TRANSPORT_FLAG_DELEGATED, 0u);
    EXPECT_EQ(delegated->timeoutMs, 10000u);
    EXPECT_STREQ(delegated->componentVersion, expected.c_str());
    const auto *table = static_cast<const ZkDelegatedProviderCtx *>(delegated->providerCtx);
    ASSERT_EQ(table->count, 1u);
    EXPECT_STREQ(table->entries[0]->district, "d1.localhost#1"); // the qualified name, as encoded
    EXPECT_STREQ(table->entries[0]->identityPattern, "*");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(table->entries[0]->secret), table->entries[0]->secretLength),
              "s3cret");
    ZkDestroyTransportCtx(&delegated);

    lumo.ctx->transportTimeout = 2500;
    ZkTransportCtx *https = nullptr;
    ASSERT_EQ(QxCreateTransportCtxWithAuth(lumo.ctx, id.id, "UserPassword", "alice:open\\:sesame", &https), 0);
    EXPECT_NE(https->flags & ZK_TRANSPORT_FLAG_USER_PASS, 0u);
    EXPECT_EQ(https->flags & ZK_TRANSPORT_FLAG_DELEGATED, 0u);
    EXPECT_EQ(https->timeoutMs, 2500u);
    EXPECT_STREQ(https->userPass.userName, "alice");
    EXPECT_STREQ(https->userPass.password, "open:sesame");
    EXPECT_STREQ(https->componentVersion, expected.c_str());
    EXPECT_EQ(static_cast<const ZkHttpsProviderCtx *>(https->providerCtx)->trustStore, nullptr);
    ZkDestroyTransportCtx(&https);
}

// With nothing set: the product "Unknown", then the Base64 form (RFC 4648,
// as OpenSSL's encoder writes it) of the api and Windows os fields.
TEST(LumoWin32, ClientIdentifierNamesWindows) {
    EXPECT_STREQ(QxTestHook__getDefaultOSName(), "Windows AMD64 64bit");
    EXPECT_EQ(QxTestHook__get_CORX_OS(), 5000);
    Lumo lumo(kBare, 0, nullptr, nullptr, nullptr);
    ASSERT_EQ(lumo.status, 0);
    const std::string inner = "api=\"LumoAPI/4.2.1\",os=\"Windows AMD64 64bit\"";
    std::vector<unsigned char> encoded(4 * ((inner.size() + 2) / 3) + 1);
    const int n = EVP_EncodeBlock(encoded.data(), reinterpret_cast<const unsigned char *>(inner.data()),
                                  static_cast<int>(inner.size()));
    ASSERT_GT(n, 0);
    EXPECT_EQ(identifier(lumo.ctx), "Unknown " + std::string(encoded.begin(), encoded.begin() + n));
    // A device, once set, follows the os field; an os name replaces the
    // Windows default.
    ASSERT_EQ(QxSetClientIdField(lumo.ctx, CLIENT_ID_OPERATING_SYSTEM, "Windows Server", "2022"), 0);
    const std::string id = identifier(lumo.ctx);
    EXPECT_EQ(id.find("Windows AMD64"), std::string::npos);
    EXPECT_EQ(std::string(contextTransport(lumo)->componentVersion), id);
}

// The fallback generator, where the automatic seeding fails and the
// caller allows it: 160 bytes of OpenSSL's RAND_bytes, so that two contexts
// differ and the clock is not read.
int refusedAutoSeed(ZkRandomObject **, void *, ZkU32) { return ZK_ERROR_RANDOM_OBJECT; }
int timeReads = 0;
int countedTime(ZkLibCtx *ctx, ZkTime *time) {
    ++timeReads;
    return ZkGetTime(ctx, time);
}

std::vector<unsigned char> firstBytes(const Lumo &lumo) {
    void *object = nullptr;
    std::vector<unsigned char> out(32);
    if (ZkGetLibCtxParam(lumo.zk(), ZkLibCtxParamRandomObj, &object) != 0 ||
        ZkGenerateRandomBytes(static_cast<ZkRandomObject *>(object), out.data(), 32) != 0)
        out.clear();
    return out;
}

TEST(LumoWin32, FallbackSeedComesFromRandBytes) {
    SeamsGuard seams;
    qx::libCtxSeams().autoSeed = refusedAutoSeed;
    qx::libCtxSeams().getTime = countedTime;
    timeReads = 0;
    {
        Lumo refused(kBare, 0, nullptr, nullptr, nullptr);
        EXPECT_EQ(refused.status, ZK_ERROR_RANDOM_OBJECT);
    }
    Lumo first(kBare | LIB_CTX_ALLOW_NON_HARDWARE_RNG, 0, nullptr, nullptr, nullptr);
    ASSERT_EQ(first.status, 0);
    EXPECT_EQ(qx::lastFallbackSeedSource(), qx::SeedSource::GetRandom);
    Lumo second(kBare | LIB_CTX_ALLOW_NON_HARDWARE_RNG, 0, nullptr, nullptr, nullptr);
    ASSERT_EQ(second.status, 0);
    EXPECT_EQ(timeReads, 0);
    const auto a = firstBytes(first), b = firstBytes(second);
    ASSERT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
    // The platform source answers a request whole.
    unsigned char buffer[160] = {};
    EXPECT_EQ(qx::libCtxSeams().getRandom(buffer, sizeof buffer, 0), 160);
}

} // namespace
} // namespace lumo_win32_test
