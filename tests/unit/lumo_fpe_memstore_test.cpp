// lumo_fpe_memstore_test.cpp - a Lumo context made for local testing keeps
// its keys in the memory store without any credentials on its transport.
//
// Such a context never hands the caller's credentials to its transport, so
// the transport has nothing to bind stored keys to.  The memory store then
// keeps the key as an unauthenticated call would: one key request, then
// the store serves.  The protected values must equal those of a context
// whose transport was given a user name and password (same key from the
// local test key server, only the store's name for it differs).  The plain
// file store keeps refusing such a call, with a text that says why.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lumo_support.h"
#include "quiblumo/qj_diag.h"
#include "quiblumo/qj_errors.h"
#include "quiblumo/qx_fpe.h"
#include "quiblumo/zk_status.h"
#include "quiblumo/zk_storage.h"
#include "quiblumo/zk_transport.h"

namespace lumo_fpe_memstore_test {
namespace {

using Bytes = std::vector<unsigned char>;
using qbr::test::lumo::Lumo;

constexpr char kMethod[] = "SharedSecret";
constexpr char kSecret[] = "unused-by-the-local-transport";
constexpr char kIdentity[] = "dora::localtest.qro#1";
const Bytes kCard = {'4', '1', '1', '1', '1', '1', '1', '1', '1', '1', '1', '1', '1', '1', '1', '1'};

std::string policyPath() { return std::string(QBR_TEST_DATA_DIR) + "/lumo_fpe/policy.xml"; }

std::string trail(QjLibCtx *ctx) {
    const char *text = qj_GetErrorDetails(ctx);
    return text != nullptr ? text : "";
}

ZkU32 downloads(const Lumo &lumo) {
    ZkU32 ok = 0, failed = 0;
    ZkGetStatistic(lumo.zk(), ZK_STAT_KEY_DOWNLOADED, &ok);
    ZkGetStatistic(lumo.zk(), ZK_STAT_KEY_DOWNLOAD_FAILED, &failed);
    return ok + failed;
}

int run(QxFPEObject *obj, bool protect, const Bytes &in, Bytes *out) {
    out->assign(64, 0);
    ZkU32 len = 0;
    const int s = protect ? QxFPEObjectProtectWithLength(obj, in.data(), ZkU32(in.size()), out->data(), 64, &len)
                          : QxFPEObjectAccessWithLength(obj, in.data(), ZkU32(in.size()), out->data(), 64, &len);
    out->resize(s == 0 ? len : 0);
    return s;
}

int create(QjLibCtx *ctx, ZkU32 mode, QxFPEObject **obj) {
    return QxCreateFPEObject(ctx, 0, kIdentity, "cc", nullptr, kMethod, kSecret, mode, obj);
}

void giveCredentials(const Lumo &lumo) {
    void *own = nullptr;
    ASSERT_EQ(ZkGetLibCtxParam(lumo.zk(), ZkLibCtxParamTransportCtx, &own), 0);
    ZkUserPassInfo credentials{"lumo", "local test"};
    ASSERT_EQ(ZkSetTransportParam(static_cast<ZkTransportCtx *>(own), ZkTransportParamUserPass, &credentials), 0);
}

class LumoFpeBareTransport : public ::testing::Test {
protected:
    void SetUp() override { qbr::test::lumo::localTestDir(); }
    qbr::test::lumo::SeamsGuard seams_;
    std::string policy_ = policyPath();
};

// The reported fault: every key request of this context failed with 618.
TEST_F(LumoFpeBareTransport, MemoryStoreServesWithoutCredentials) {
    Lumo lumo(LIB_CTX_LOCAL_TEST_TRANSPORT | LIB_CTX_MEMORY_STORAGE | LIB_CTX_FILE_POLICY, CHARACTER_SET_ASCII,
              policy_.c_str(), nullptr, nullptr);
    ASSERT_EQ(lumo.status, 0) << trail(lumo.ctx);

    const ZkU32 first = downloads(lumo);
    QxFPEObject *enc = nullptr;
    ASSERT_EQ(create(lumo.ctx, QX_FPE_MODE_PROTECT, &enc), 0) << trail(lumo.ctx);
    EXPECT_EQ(downloads(lumo), first + 1);
    QxFPEObject *dec = nullptr;
    ASSERT_EQ(create(lumo.ctx, QX_FPE_MODE_ACCESS, &dec), 0) << trail(lumo.ctx);
    EXPECT_EQ(downloads(lumo), first + 1) << "the second object takes the key from the memory store";

    Bytes ct, back;
    ASSERT_EQ(run(enc, true, kCard, &ct), 0) << trail(lumo.ctx);
    EXPECT_EQ(ct.size(), kCard.size());
    EXPECT_NE(ct, kCard);
    ASSERT_EQ(run(dec, false, ct, &back), 0) << trail(lumo.ctx);
    EXPECT_EQ(back, kCard);

    // One call forms go through the store too.
    Bytes in = kCard, out(64), plain(64);
    in.push_back(0);
    ZkU32 len = 0;
    ASSERT_EQ(QxFPEProtect(lumo.ctx, kIdentity, "cc", nullptr, kMethod, kSecret, in.data(), out.data(), 64, &len), 0)
        << trail(lumo.ctx);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + len), ct);
    EXPECT_EQ(downloads(lumo), first + 1);
    QxDestroyFPEObject(&enc);
    QxDestroyFPEObject(&dec);

    // The same card under a context whose transport holds credentials: the
    // same key, so the same protected value.
    Lumo bound(LIB_CTX_LOCAL_TEST_TRANSPORT | LIB_CTX_MEMORY_STORAGE | LIB_CTX_FILE_POLICY, CHARACTER_SET_ASCII,
               policy_.c_str(), nullptr, nullptr);
    ASSERT_EQ(bound.status, 0);
    giveCredentials(bound);
    QxFPEObject *other = nullptr;
    ASSERT_EQ(create(bound.ctx, QX_FPE_MODE_PROTECT, &other), 0) << trail(bound.ctx);
    Bytes ct2;
    ASSERT_EQ(run(other, true, kCard, &ct2), 0) << trail(bound.ctx);
    EXPECT_EQ(ct2, ct);
    QxDestroyFPEObject(&other);
}

// Credentials set on the transport after a bare key was stored: the store
// keeps keys bound to them apart, so the first bound request asks the key
// server again rather than serving the unbound entry.
TEST_F(LumoFpeBareTransport, CredentialsLaterKeepTheirOwnEntry) {
    Lumo lumo(LIB_CTX_LOCAL_TEST_TRANSPORT | LIB_CTX_MEMORY_STORAGE | LIB_CTX_FILE_POLICY, CHARACTER_SET_ASCII,
              policy_.c_str(), nullptr, nullptr);
    ASSERT_EQ(lumo.status, 0);
    const ZkU32 first = downloads(lumo);
    QxFPEObject *a = nullptr;
    ASSERT_EQ(create(lumo.ctx, QX_FPE_MODE_PROTECT, &a), 0) << trail(lumo.ctx);
    EXPECT_EQ(downloads(lumo), first + 1);
    giveCredentials(lumo);
    QxFPEObject *b = nullptr;
    ASSERT_EQ(create(lumo.ctx, QX_FPE_MODE_PROTECT, &b), 0) << trail(lumo.ctx);
    EXPECT_EQ(downloads(lumo), first + 2);
    QxFPEObject *c = nullptr;
    ASSERT_EQ(create(lumo.ctx, QX_FPE_MODE_ACCESS, &c), 0) << trail(lumo.ctx);
    EXPECT_EQ(downloads(lumo), first + 2);
    QxDestroyFPEObject(&a);
    QxDestroyFPEObject(&b);
    QxDestroyFPEObject(&c);
}

// The plain file store would have to write the key to disk unprotected: it
// refuses, and the error details say that the transport has no credentials.
TEST_F(LumoFpeBareTransport, FileStoreRefusesWithReason) {
    char dir[] = "/tmp/qbr-memauth-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    {
        Lumo lumo(LIB_CTX_LOCAL_TEST_TRANSPORT | LIB_CTX_FILE_POLICY, CHARACTER_SET_ASCII, policy_.c_str(), dir,
                  nullptr);
        ASSERT_EQ(lumo.status, 0) << trail(lumo.ctx);
        QxFPEObject *enc = nullptr;
        EXPECT_EQ(create(lumo.ctx, QX_FPE_MODE_PROTECT, &enc), ZK_ERROR_INVALID_TRANSPORT_CTX);
        EXPECT_NE(trail(lumo.ctx).find("no credentials to bind stored keys to"), std::string::npos) << trail(lumo.ctx);
        QxDestroyFPEObject(&enc);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

} // namespace
} // namespace lumo_fpe_memstore_test
