// plaintext_staging.cpp - the plaintext buffer of the decrypting readers
// (EnvelopedData, EncryptedData): room for what a call decrypts after the
// octets still owed to the nested reader.
#include <cstring>

#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/ibe/pkcs7/p7object.h"
#include "quiblumo/zk_status.h"

namespace {

// The size to give a buffer that must hold need octets (need no more than
// limit): as much again beyond them, at most kSlack and never past limit.
// The owed octets (a structured inner content's last 64 KiB) then move to
// the front once per that much input, not on every call, which for small
// calls cost more than the decryption.
std::uint64_t grownSize(std::uint64_t need, std::uint64_t limit) {
    constexpr std::uint64_t kSlack = 256 * 1024;
    const std::uint64_t slack = need < kSlack ? need : kSlack;
    return limit - need < slack ? limit : need + slack;
}

} // namespace

int qbr::p7::reserveStaging(ZkMemoryCtx *memory, std::uint8_t *&buffer, ZkU32 &size, ZkU32 &start, ZkU32 held,
                            std::uint64_t incoming, std::uint64_t limit, const char *function) {
    if (held == 0)
        start = 0;
    const std::uint64_t need = held + incoming;
    if (buffer != nullptr && start + need <= size)
        return 0;
    if (buffer != nullptr && need <= size) {
        std::memmove(buffer, buffer + start, held);
        start = 0;
        return 0;
    }
    if (need > limit)
        return ZK_ERROR_INVALID_INPUT_LENGTH;
    const auto grown = static_cast<ZkU32>(grownSize(need, limit));
    qbr::SecureBuffer block(memory);
    if (!block.allocate(grown, function, __LINE__))
        return ZK_ERROR_MEMORY;
    if (held != 0)
        std::memcpy(block.data(), buffer + start, held);
    qbr::wipeFree(memory, buffer);
    buffer = static_cast<std::uint8_t *>(block.release());
    size = grown;
    start = 0;
    return 0;
}
