// lumo_aes_access_fuzz.cpp - messages from outside through the Lumo AES
// access and identity calls: QxAESAccess (one call), QxAESObjectAccess (an
// access object) and QxAESGetCiphertextIdentity, on a context of the local
// test transport whose memory store already holds the keys of alice's CBC
// and EMES identities.
//
// Checks: only known statuses; the one-call and object forms agree on the
// status and the plaintext; a failure leaves no plaintext (the output is as
// it was or zeroed); a success writes no more than its buffer, reports a
// plaintext no longer than the message and leaves the bytes past it alone;
// a short buffer answers 22 with a length that then succeeds with the same
// plaintext; a message that reads has an identity, and the identity call
// answers 22 with length + 1 for a buffer of the name's length and a
// NUL-terminated name of the reported length for length + 1; a message
// refused as foreign (1) by the identity call is refused alike by access
// (an empty one there with 18).
//
// Input: control octet (bits 0-1: the access buffer, 0 the message's
// length, 1 half of it, 2 one octet, 3 the message's length + 16), then the
// message.
//
// Seeds: with QBR_LUMO_AES_SEED_DIR set, the first input writes the
// messages of the set-up there (CBC and EMES, with and without a vector,
// and one from an object with a fresh vector) with a control octet 0.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "quiblumo/qj_errors.h"
#include "quiblumo/qj_libctx.h"
#include "quiblumo/qx_aes.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_transport.h"
#include "unit/localtest_support.h"

namespace lumo_aes_access_fuzz {

namespace {

using namespace qbr::fuzz;
using Bytes = std::vector<std::uint8_t>;

constexpr char kIdentity[] = "alice";
constexpr char kMethod[] = "SharedSecret";
constexpr char kSecret[] = "unused-by-the-local-transport";
constexpr std::uint8_t kFill = 0xA5;

struct Setup {
    QjLibCtx *ctx = nullptr;
    QxAESObject *reader = nullptr;
    std::vector<Bytes> seeds;

    Setup() {
        const std::string &dir = qbr::test::localtest::generatedDir();
        if (dir.empty())
            fail(__FILE__, __LINE__, "the local test key server's files");
        QxInternalSetLocalTestParams(const_cast<char *>(dir.c_str()), nullptr);
        const std::string policy = std::string(QBR_TEST_DATA_DIR) + "/lumo_aes/policy.xml";
        FUZZ_CHECK(QxCreateLibCtx(LIB_CTX_LOCAL_TEST_TRANSPORT | LIB_CTX_MEMORY_STORAGE | LIB_CTX_FILE_POLICY,
                                  CHARACTER_SET_ASCII, policy.c_str(), nullptr, nullptr, nullptr, &ctx) == 0);
        void *own = nullptr;
        FUZZ_CHECK(ZkGetLibCtxParam(QxGetZkLibCtx(ctx), ZkLibCtxParamTransportCtx, &own) == 0);
        ZkUserPassInfo credentials{"lumo", "local test"};
        FUZZ_CHECK(ZkSetTransportParam(static_cast<ZkTransportCtx *>(own), ZkTransportParamUserPass, &credentials) ==
                   0);
        // The keys go into the store with the first protections.
        const std::uint8_t iv[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
        const char text[] = "the quick brown fox jumps over the lazy dog";
        const auto *plain = reinterpret_cast<const std::uint8_t *>(text);
        for (int i = 0; i < 3; ++i) {
            const ZkU32 algorithm = i == 0 ? QX_IBSE_AES_CBC : QX_IBSE_AES_EMES;
            Bytes out(600);
            ZkU32 len = 0;
            FUZZ_CHECK(QxAESProtect(ctx, kIdentity, kMethod, kSecret, algorithm, i == 2 ? nullptr : iv, plain,
                                    sizeof text - 1, out.data(), ZkU32(out.size()), &len) == 0);
            out.resize(len);
            seeds.push_back(out);
        }
        QxAESObject *writer = nullptr;
        FUZZ_CHECK(QxBuildAESObject(ctx, kIdentity, kMethod, kSecret, QX_QJ_IBSE_AES_CBC, nullptr,
                                    QX_AES_MODE_PROTECT, &writer) == 0);
        Bytes out(600);
        ZkU32 len = 0;
        FUZZ_CHECK(QxAESObjectProtect(writer, plain, 5, out.data(), ZkU32(out.size()), &len) == 0);
        out.resize(len);
        seeds.push_back(out);
        QxDestroyAESObject(&writer);
        FUZZ_CHECK(QxBuildAESObject(ctx, kIdentity, kMethod, kSecret, QX_IBSE_AES_CBC, nullptr, QX_AES_MODE_ACCESS,
                                    &reader) == 0);
        if (const char *seedDir = std::getenv("QBR_LUMO_AES_SEED_DIR")) {
            for (std::size_t i = 0; i < seeds.size(); ++i) {
                std::ofstream file(std::string(seedDir) + "/seed-message-" + std::to_string(i), std::ios::binary);
                file.put(0);
                file.write(reinterpret_cast<const char *>(seeds[i].data()), std::streamsize(seeds[i].size()));
            }
        }
    }
};

Setup &setup() {
    static Setup s;
    return s;
}

// What an access may answer for a message from outside.
void checkAccessStatus(int status) {
    FUZZ_CHECK_STATUS(status, {0, QJ_ERROR_GENERAL, ZK_ERROR_INVALID_INPUT, ZK_ERROR_INVALID_INPUT_LENGTH,
                               ZK_ERROR_INVALID_PAD, ZK_ERROR_BUFFER_TOO_SMALL, ZK_ERROR_INVALID_ENCODING,
                               ZK_ERROR_INVALID_ASSOCIATED_INFO, ZK_ERROR_INVALID_KEY_LENGTH, ZK_ERROR_UNKNOWN_BER,
                               QJ_ERROR_DISTRICT_MISMATCH});
}

// No plaintext after a failure: the buffer as it was, or zeros.
bool noPlaintext(const Bytes &out) {
    bool asWas = true, zeros = true;
    for (std::uint8_t b : out) {
        asWas = asWas && b == kFill;
        zeros = zeros && b == 0;
    }
    return asWas || zeros;
}

struct Read {
    int status = 0;
    ZkU32 length = 0;
    Bytes out;
};

Read oneCall(const std::uint8_t *message, std::size_t size, std::size_t bufferSize) {
    Read r;
    r.out.assign(bufferSize + 1, kFill); // one guard octet past the buffer
    r.status = QxAESAccess(setup().ctx, kIdentity, kMethod, kSecret, QX_IBSE_AES_CBC, message, ZkU32(size),
                           r.out.data(), ZkU32(bufferSize), &r.length);
    FUZZ_CHECK(r.out.back() == kFill);
    r.out.pop_back();
    return r;
}

Read object(const std::uint8_t *message, std::size_t size, std::size_t bufferSize) {
    Read r;
    r.out.assign(bufferSize + 1, kFill);
    r.status = QxAESObjectAccess(setup().reader, message, ZkU32(size), r.out.data(), ZkU32(bufferSize), &r.length);
    FUZZ_CHECK(r.out.back() == kFill);
    r.out.pop_back();
    return r;
}

void checkRead(const Read &r, std::size_t size) {
    checkAccessStatus(r.status);
    if (r.status == 0) {
        FUZZ_CHECK(r.length <= size);
        FUZZ_CHECK(r.length <= r.out.size());
        for (std::size_t i = r.length; i < r.out.size(); ++i)
            FUZZ_CHECK(r.out[i] == kFill);
    } else {
        FUZZ_CHECK(noPlaintext(r.out));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Input in(data, size);
    const std::uint8_t control = in.byte();
    const std::uint8_t *message = in.rest();
    const std::size_t length = in.restSize();
    std::size_t bufferSize = length;
    switch (control & 3) {
    case 1: bufferSize = length / 2; break;
    case 2: bufferSize = 1; break;
    case 3: bufferSize = length + 16; break;
    default: break;
    }

    const Read one = oneCall(message, length, bufferSize);
    checkRead(one, length);
    const Read obj = object(message, length, bufferSize);
    checkRead(obj, length);
    FUZZ_CHECK(one.status == obj.status);
    FUZZ_CHECK(one.status != 0 || (one.length == obj.length && one.out == obj.out));

    Read full = one;
    if (one.status == ZK_ERROR_BUFFER_TOO_SMALL) {
        // The reported length is enough, and the same plaintext comes.
        FUZZ_CHECK(one.length > bufferSize);
        full = oneCall(message, length, one.length);
        FUZZ_CHECK(full.status == 0);
        FUZZ_CHECK(full.length == one.length);
        const Read again = object(message, length, obj.length);
        FUZZ_CHECK(again.status == 0 && again.out == full.out);
    }

    // The identity inside the message.
    char name[300];
    ZkU32 nameLength = 0;
    const int identity = QxAESGetCiphertextIdentity(setup().ctx, message, ZkU32(length), name, sizeof name,
                                                    &nameLength);
    FUZZ_CHECK_STATUS(identity, {0, QJ_ERROR_GENERAL, ZK_ERROR_BUFFER_TOO_SMALL, ZK_ERROR_INVALID_INPUT_LENGTH,
                                 ZK_ERROR_INVALID_ASSOCIATED_INFO, ZK_ERROR_INVALID_ENCODING, ZK_ERROR_UNKNOWN_BER});
    if (full.status == 0)
        FUZZ_CHECK(identity == 0 || (identity == ZK_ERROR_BUFFER_TOO_SMALL && nameLength > sizeof name));
    if (identity == QJ_ERROR_GENERAL) // (access refuses an empty message before reading)
        FUZZ_CHECK(one.status == QJ_ERROR_GENERAL || (length == 0 && one.status == ZK_ERROR_INVALID_INPUT_LENGTH));
    if (identity == 0) {
        FUZZ_CHECK(nameLength < sizeof name && std::strlen(name) == nameLength);
        std::vector<char> exact(nameLength + 1, 'x');
        ZkU32 needed = 0;
        FUZZ_CHECK(QxAESGetCiphertextIdentity(setup().ctx, message, ZkU32(length), exact.data(), nameLength,
                                              &needed) == ZK_ERROR_BUFFER_TOO_SMALL);
        FUZZ_CHECK(needed == nameLength + 1);
        FUZZ_CHECK(QxAESGetCiphertextIdentity(setup().ctx, message, ZkU32(length), exact.data(), nameLength + 1,
                                              &needed) == 0);
        FUZZ_CHECK(needed == nameLength && std::memcmp(exact.data(), name, nameLength + 1) == 0);
    }
    QxClearErrorCtx(setup().ctx);
    return 0;
}

} // namespace lumo_aes_access_fuzz
