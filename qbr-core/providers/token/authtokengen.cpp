// authtokengen.cpp - building authentication tokens.
#include "qbr-core/providers/token/authtokengen.h"

#include <openssl/crypto.h>

#include <cstring>

#include "qbr-core/crypto/algorithms/base64/base64.h"
#include "qbr-core/crypto/algorithms/hmac/hmac.h"
#include "qbr-core/crypto/algorithms/sha/digest_core.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/providers/token/authtokengen";

// Wipes a MAC and the keyed states however the computation ends.
struct MacScratch {
    qbr::hmac::HmacState state{};
    unsigned char mac[kAuthTokenMacLength]{};
    ~MacScratch() {
        qbr::hmac::wipe(state);
        OPENSSL_cleanse(mac, sizeof mac);
    }
};

int hmacSha1(ZkLibCtx *ctx, const std::uint8_t *secret, std::uint32_t secretLength, const char *text,
             std::uint32_t textLength, MacScratch &scratch) {
    const qbr::ErrorSite err(ctx, nullptr, kSource, "DoHmacWithSha1");
    qbr::digest::Digest prototype{};
    qbr::digest::setup(prototype, qbr::digest::sha1Core());
    int status = qbr::hmac::setup(scratch.state, prototype);
    if (status == 0)
        status = qbr::hmac::init(scratch.state, secret, secretLength);
    if (status == 0)
        status = qbr::hmac::update(scratch.state, reinterpret_cast<const unsigned char *>(text), textLength);
    if (status == 0)
        status = qbr::hmac::final(scratch.state, scratch.mac);
    return status == 0 ? 0 : err.raise(status, __LINE__);
}

bool putDigits(char *out, int value, int digits, int low, int high) {
    if (value < low || value > high)
        return false;
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return true;
}

} // namespace

std::uint32_t CorxAuthTokenSize(std::uint32_t commonNameLength, std::uint32_t districtLength) {
    const std::uint64_t size = std::uint64_t{commonNameLength} + districtLength + kAuthTokenTimeLength + 4 +
                               kAuthTokenMacTextLength;
    return size > UINT32_MAX ? 0 : static_cast<std::uint32_t>(size);
}

int CorxAuthTokenTimeText(const ZkTime &time, char text[kAuthTokenTimeLength + 1]) {
    const bool ok = putDigits(text, time.year, 4, 0, 9999) && putDigits(text + 4, time.month, 2, 1, 12) &&
                    putDigits(text + 6, time.day, 2, 1, 31) && putDigits(text + 8, time.hour, 2, 0, 23) &&
                    putDigits(text + 10, time.minute, 2, 0, 59) && putDigits(text + 12, time.second, 2, 0, 59);
    text[kAuthTokenTimeLength] = '\0';
    return ok ? 0 : ZK_ERROR_INVALID_TIME;
}

int CorxBuildAuthToken(ZkLibCtx *ctx, const std::uint8_t *commonName, std::uint32_t commonNameLength,
                       const std::uint8_t *district, std::uint32_t districtLength, const char *timeText,
                       const std::uint8_t *secret, std::uint32_t secretLength, char *buffer, std::uint32_t bufferSize,
                       std::uint32_t *length) {
    const qbr::ErrorSite err(ctx, nullptr, kSource, "CorxBuildAuthToken");
    *length = 0;
    if (secret == nullptr || secretLength == 0)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "no secret");
    const std::uint32_t size = CorxAuthTokenSize(commonNameLength, districtLength);
    if (size == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
    *length = size;
    if (buffer == nullptr || bufferSize < size)
        return ZK_ERROR_BUFFER_TOO_SMALL; // answered, not recorded

    // The text goes straight into the caller's buffer and is lower-cased
    // there; the MAC covers it without its NUL.
    char *at = buffer;
    if (commonNameLength != 0)
        std::memcpy(at, commonName, commonNameLength);
    at += commonNameLength;
    *at++ = ':';
    if (districtLength != 0)
        std::memcpy(at, district, districtLength);
    at += districtLength;
    *at++ = ':';
    std::memcpy(at, timeText, kAuthTokenTimeLength);
    at += kAuthTokenTimeLength;
    const auto textLength = static_cast<std::uint32_t>(at - buffer);
    for (char *c = buffer; c != at; ++c)
        if (*c >= 'A' && *c <= 'Z')
            *c = static_cast<char>(*c - 'A' + 'a');

    MacScratch scratch;
    if (int status = hmacSha1(ctx, secret, secretLength, buffer, textLength, scratch); status != 0) {
        OPENSSL_cleanse(buffer, textLength);
        return err.pass(status, __LINE__);
    }
    *at++ = ':';
    qbr::base64::encode(scratch.mac, sizeof scratch.mac, at);
    at += kAuthTokenMacTextLength;
    *at = '\0';
    return 0;
}
