// qx_aes_offline_test.cpp - the AES members of the QX classes over the
// real Lumo API, offline: keys from the local test transport
// (tools/make-ksinfo files) kept in the memory store, the client policy of
// tests/data/lumo_aes/policy.xml.  What a class method writes the Lumo C
// calls read and the reverse; where the message is fixed by its inputs
// (EMES without vector, CBC with the caller's vector) the class gives the
// very bytes of the C call; the guards and failures reach the caller as
// QX::Exception with the Lumo status.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "lumo_support.h"
#include "quiblumo/qj_errors.h"
#include "quiblumo/qx_aes.h"
#include "quiblumo/qx_aes_class.hpp"
#include "quiblumo/qx_library_context.hpp"
#include "quiblumo/zk_transport.h"

namespace qx_aes_offline_test {
namespace {

using Bytes = std::vector<unsigned char>;

constexpr char kMethod[] = "SharedSecret";
constexpr char kSecret[] = "unused-by-the-local-transport";
constexpr char kIdentity[] = "alice";
// With LIB_CTX_FILE_POLICY the policy argument of the context is a path, which is why SetUp hands
// over the location of policy.xml and not its text.
constexpr unsigned int kFlags = LIB_CTX_LOCAL_TEST_TRANSPORT | LIB_CTX_MEMORY_STORAGE | LIB_CTX_FILE_POLICY;
const Bytes kIv = {0xf0, 0xe1, 0xd2, 0xc3, 0xb4, 0xa5, 0x96, 0x87, 0x78, 0x69, 0x5a, 0x4b, 0x3c, 0x2d, 0x1e, 0x0f};

// Byte i is seed + i * 29 modulo 256, so payload(3) is 3, 32, 61. As 29 is odd, 256 bytes pass
// before the pattern repeats, and a block that is lost or moved changes the result. Different
// seeds differ from the first byte on.
Bytes payload(std::size_t n, unsigned char seed = 3) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>(seed + i * 29);
    return out;
}
// The constructor takes a pointer to non-const bytes, hence the cast. The last argument asks for a
// private copy, which callers rely on: dataOf(payload(40, seed)) wraps a temporary that is gone
// before the Data is used.
QX::Data dataOf(const Bytes &b) {
    return QX::Data(const_cast<unsigned char *>(b.data()), static_cast<uint32_t>(b.size()), true);
}
Bytes bytesOf(const QX::Data &d) { return Bytes(d.GetData(), d.GetData() + d.GetLength()); }

// Returns 0 when f completes, so a comparison with a non-zero status also fails if nothing was
// thrown. Other exception types, such as std::out_of_range, pass through to the caller.
template <typename F>
int thrownStatus(F &&f) {
    try {
        f();
    } catch (const QX::Exception &e) {
        return e.GetStatus();
    }
    return 0;
}

class QxOfflineAes : public ::testing::Test {
protected:
    void SetUp() override {
        qbr::test::lumo::localTestDir();
        const std::string policy = std::string(QBR_TEST_DATA_DIR) + "/lumo_aes/policy.xml";
        ctx_ = std::make_unique<QX::LibraryContext>(kFlags, 0u, policy, "", "", "");
        void *own = nullptr;
        // The transport context comes back through an untyped pointer and is cast for the
        // credentials call below. A failed ASSERT in SetUp keeps the test body from running, so no
        // test starts without credentials.
        ASSERT_EQ(ZkGetLibCtxParam(QxGetZkLibCtx(c()), ZkLibCtxParamTransportCtx, &own), 0);
        ZkUserPassInfo credentials{"lumo", "local test"};
        ASSERT_EQ(ZkSetTransportParam(static_cast<ZkTransportCtx *>(own), ZkTransportParamUserPass, &credentials),
                  0);
    }
    QjLibCtx *c() const { return ctx_->GetLibCtx(); }
    std::string trail() const { return QjGetErrorDetails(c()); }

    // Reference result from the C function. An empty vector becomes a null pointer, the C way of
    // giving none. A failure is recorded with EXPECT, since ASSERT cannot be used in a function
    // that returns a value, and the result is then empty.
    Bytes cProtect(ZkU32 algorithm, const Bytes &iv, const Bytes &plain) {
        // There is no retry here, so the buffer leaves 1000 bytes for what the message adds to the
        // plaintext: 70000 bytes of input get 71000.
        Bytes out(plain.size() + 1000);
        ZkU32 len = 0;
        const int s = QxAESProtect(c(), kIdentity, kMethod, kSecret, algorithm, iv.empty() ? nullptr : iv.data(),
                                   plain.data(), ZkU32(plain.size()), out.data(), ZkU32(out.size()), &len);
        EXPECT_EQ(s, 0) << trail();
        out.resize(s == 0 ? len : 0);
        return out;
    }
    // The algorithm argument is the CBC constant for EMES messages too; the tests expect both
    // kinds to open through it. A buffer of the message's size is enough because the plaintext is
    // shorter than its message.
    Bytes cAccess(const Bytes &message) {
        Bytes out(message.size());
        ZkU32 len = 0;
        const int s = QxAESAccess(c(), kIdentity, kMethod, kSecret, QX_IBSE_AES_CBC, message.data(),
                                  ZkU32(message.size()), out.data(), ZkU32(out.size()), &len);
        EXPECT_EQ(s, 0) << trail();
        out.resize(s == 0 ? len : 0);
        return out;
    }
    // An empty iv travels as a Data of length zero, which stands for no vector, as the null
    // pointer does in cProtect.
    QX::Data qxProtect(ZkU32 algorithm, const Bytes &iv, const Bytes &plain) {
        return ctx_->AESProtect(kIdentity, kMethod, kSecret, algorithm, dataOf(iv), dataOf(plain));
    }
    Bytes qxAccess(const Bytes &message) {
        return bytesOf(ctx_->AESAccess(kIdentity, kMethod, kSecret, QX_IBSE_AES_CBC, dataOf(message)));
    }

    std::unique_ptr<QX::LibraryContext> ctx_;
};

// The deterministic messages equal the C call's bytes; each side reads the
// other's.  Plaintexts around the first buffer (plaintext + 32, shorter
// than any message) make the class retry.
TEST_F(QxOfflineAes, OneCallEqualsTheLumoCallAndReadsBack) {
    struct Case {
        ZkU32 algorithm;
        Bytes iv;
    };
    // CBC without a vector is left out: this constant refuses it, as the guards test shows, and a
    // fresh vector would leave no fixed bytes to compare.
    for (const Case &k : {Case{QX_IBSE_AES_EMES, {}}, Case{QX_IBSE_AES_EMES, kIv}, Case{QX_IBSE_AES_CBC, kIv}}) {
        // 15, 16 and 17 lie around the AES block of 16 bytes, and 70000 is a length that no longer
        // fits in 16 bits.
        for (std::size_t n : {1u, 15u, 16u, 17u, 300u, 70000u}) {
            SCOPED_TRACE(std::to_string(k.algorithm) + (k.iv.empty() ? " no vector " : " vector ") +
                         std::to_string(n));
            const Bytes plain = payload(n);
            const Bytes message = bytesOf(qxProtect(k.algorithm, k.iv, plain));
            EXPECT_EQ(message, cProtect(k.algorithm, k.iv, plain));
            EXPECT_EQ(cAccess(message), plain);
            EXPECT_EQ(qxAccess(cProtect(k.algorithm, k.iv, plain)), plain);
            // The call is given only the message, so the identity has to be found in it.
            EXPECT_EQ(ctx_->AESGetCiphertextIdentity(dataOf(message)), kIdentity);
        }
    }
}

TEST_F(QxOfflineAes, ObjectsReadAndWriteWhatTheOneCallsDo) {
    const Bytes plain = payload(1000);
    // One reader serves all the blocks below. It is given no vector, yet opens CBC messages made
    // with different vectors and EMES messages, so what it needs beyond the key must come from
    // each message.
    QX::AES reader(*ctx_, kIdentity, kMethod, kSecret, QX_IBSE_AES_CBC, QX::Data(), QX::LibraryContext::MODE_ACCESS);
    {
        // CBC with the caller's vector: the one-call message exactly.
        QX::AES writer(*ctx_, kIdentity, kMethod, kSecret, QX_IBSE_AES_CBC, dataOf(kIv),
                       QX::LibraryContext::MODE_PROTECT);
        const Bytes message = bytesOf(writer.Protect(dataOf(plain)));
        EXPECT_EQ(message, cProtect(QX_IBSE_AES_CBC, kIv, plain));
        EXPECT_EQ(bytesOf(reader.Access(dataOf(message))), plain);
    }
    {
        // A fresh vector per message: two messages differ, both read back.
        QX::AES writer(*ctx_, kIdentity, 1, kSecret, "", "", QX_QJ_IBSE_AES_CBC, QX::LibraryContext::MODE_PROTECT);
        const Bytes first = bytesOf(writer.Protect(dataOf(plain)));
        const Bytes second = bytesOf(writer.Protect(dataOf(plain)));
        // Equal messages here would mean that the object used its vector twice for the same
        // plaintext.
        EXPECT_NE(first, second);
        for (const Bytes &m : {first, second}) {
            EXPECT_EQ(bytesOf(reader.Access(dataOf(m))), plain);
            EXPECT_EQ(qxAccess(m), plain);
            EXPECT_EQ(cAccess(m), plain);
        }
    }
    {
        QX::AES writer(*ctx_, kIdentity, 1, kSecret, "", "", QX_QJ_IBSE_AES_EMES, QX::LibraryContext::MODE_PROTECT);
        const Bytes m = bytesOf(writer.Protect(dataOf(plain)));
        EXPECT_EQ(m, bytesOf(writer.Protect(dataOf(plain)))) << "EMES without vector is deterministic";
        EXPECT_EQ(qxAccess(m), plain);
    }
    // The one-call messages read by the object.
    EXPECT_EQ(bytesOf(reader.Access(qxProtect(QX_IBSE_AES_EMES, {}, plain))), plain);
}

TEST_F(QxOfflineAes, ListsEqualTheOneCallsAndReadBack) {
    for (ZkU32 algorithm : {QX_IBSE_AES_EMES, QX_IBSE_AES_CBC}) {
        SCOPED_TRACE(algorithm);
        std::vector<QX::Data> in;
        // Five values of equal length that differ from the first byte on, so results returned in
        // the wrong order would not match.
        for (unsigned char seed = 1; seed <= 5; ++seed)
            in.push_back(dataOf(payload(40, seed)));
        // The one vector applies to each value of the list: message i must equal a single call
        // with kIv, not one with a vector carried on from message i - 1.
        const std::vector<QX::Data> messages = ctx_->AESProtectList(kIdentity, kMethod, kSecret, algorithm,
                                                                   dataOf(kIv), in);
        // This has to stop the test on failure, because the loop below indexes messages by the
        // size of the input.
        ASSERT_EQ(messages.size(), in.size());
        for (std::size_t i = 0; i < in.size(); ++i)
            EXPECT_EQ(bytesOf(messages[i]), cProtect(algorithm, kIv, bytesOf(in[i]))) << i;
        const std::vector<QX::Data> back = ctx_->AESAccessList(kIdentity, kMethod, kSecret, 2, messages);
        ASSERT_EQ(back.size(), in.size());
        for (std::size_t i = 0; i < in.size(); ++i)
            EXPECT_EQ(bytesOf(back[i]), bytesOf(in[i])) << i;
    }
}

TEST_F(QxOfflineAes, GuardsAndFailuresThrowTheStatus) {
    const Bytes plain = payload(20);
    // The vector and list checks of the class.
    EXPECT_EQ(thrownStatus([&] { qxProtect(QX_IBSE_AES_CBC, Bytes(15, 1), plain); }), 18);
    // The two values are 20 and 3 bytes long; a list of mixed lengths is refused with 18.
    EXPECT_EQ(thrownStatus([&] {
                  ctx_->AESProtectList(kIdentity, kMethod, kSecret, 2, dataOf(kIv), {dataOf(plain), dataOf(Bytes(3))});
              }),
              18);
    // An empty list leaves with std::out_of_range and not with a QX::Exception, so thrownStatus
    // could not catch it.
    EXPECT_THROW(ctx_->AESAccessList(kIdentity, kMethod, kSecret, 2, {}), std::out_of_range);
    // The Lumo API's own refusals.
    EXPECT_EQ(thrownStatus([&] { qxProtect(QX_IBSE_AES_CBC, {}, plain); }), QJ_ERROR_NULL_ARG);
    // The one-call form refuses this constant without a vector, whereas a QX::AES object accepts
    // it and makes a vector for each message.
    EXPECT_EQ(thrownStatus([&] { qxProtect(QX_QJ_IBSE_AES_CBC, {}, plain); }), 1600);
    EXPECT_EQ(thrownStatus([&] { qxProtect(QX_IBSE_AES_CBC, kIv, {}); }), 18);
    // The reverse case: an object made with this constant does not take a vector from the caller.
    EXPECT_EQ(thrownStatus([&] {
                  QX::AES a(*ctx_, kIdentity, kMethod, kSecret, QX_QJ_IBSE_AES_CBC, dataOf(kIv), 0u);
              }),
              9);
    EXPECT_EQ(thrownStatus([&] { QX::AES a(*ctx_, kIdentity, 1, kSecret, "", "", QX_IBSE_AES_CBC, 0u); }), 8);
    // The last argument is the mode; 2 is neither protect nor access and gives 17.
    EXPECT_EQ(thrownStatus([&] { QX::AES a(*ctx_, kIdentity, 1, kSecret, "", "", 1u, 2u); }), 17);
    // Altered padding: 21.
    Bytes message = bytesOf(qxProtect(QX_IBSE_AES_CBC, kIv, plain));
    // The exclusive or is sure to change the byte whatever its value. The vector and plaintext are
    // fixed, so the altered message does not vary between runs.
    message.back() ^= 0x01;
    EXPECT_EQ(thrownStatus([&] { qxAccess(message); }), 21);
    // The object must report the same status for the altered message as the one-call form.
    QX::AES reader(*ctx_, kIdentity, kMethod, kSecret, 2u, QX::Data(), 1u);
    EXPECT_EQ(thrownStatus([&] { reader.Access(dataOf(message)); }), 21);
    // Not a message at all.
    EXPECT_EQ(thrownStatus([&] { ctx_->AESGetCiphertextIdentity(dataOf(plain)); }), 1);
}

} // namespace
} // namespace qx_aes_offline_test
