// base64_fuzz.cpp - Base64 decoding (RFC 4648, sections 4 and 5; lines as
// RFC 2045, section 6.8) from outside, through the Base64 algorithm object.
//
// Input: one octet of options (line length, newline, strict or lenient),
// one octet that seeds the sizes of the pieces, then the text.
//
//  - The text is decoded in pieces through ZkDecodeUpdate and ZkDecodeFinal,
//    each call under the output-buffer rule (no buffer and one octet too few
//    answer ZK_ERROR_BUFFER_TOO_SMALL with nothing written, the announced
//    size is enough), and in one ZkDecodeFinal: both give what a model of
//    the decoder written here from its description gives (status and
//    octets).
//  - What decodes is encoded again under the same options: only alphabet
//    characters in lines of the chosen length, each ending with the
//    newline, and it decodes to the same octets.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_algorithms.h"

namespace base64_fuzz {

namespace {

using namespace qbr::fuzz;
using Bytes = std::vector<std::uint8_t>;

struct Result {
    int status = 0;
    Bytes octets;
};

// The decoder's contract: CR and LF skipped; the standard and URL-safe
// symbols; '=' only as the third or fourth character of a quantum and
// followed by nothing but '=' in it.  Strict decoding refuses anything else
// and an incomplete last quantum; lenient decoding skips other octets and a
// misplaced first or second '=', drops a '=' that a symbol follows, and
// ends an incomplete quantum with zero values (one octet fewer than the
// characters held, one octet when the third is '=').
Result model(const Bytes &text, bool strict) {
    Result r;
    std::uint8_t v[4] = {};
    int count = 0, pads = 0;
    auto emit = [&](int octets) {
        const std::uint8_t b[3] = {static_cast<std::uint8_t>(v[0] << 2 | v[1] >> 4),
                                   static_cast<std::uint8_t>((v[1] & 15) << 4 | v[2] >> 2),
                                   static_cast<std::uint8_t>((v[2] & 3) << 6 | v[3])};
        r.octets.insert(r.octets.end(), b, b + octets);
        v[0] = v[1] = v[2] = v[3] = 0;
        count = pads = 0;
    };
    for (std::uint8_t c : text) {
        if (c == '\r' || c == '\n')
            continue;
        int value = -1;
        if (c >= 'A' && c <= 'Z')
            value = c - 'A';
        else if (c >= 'a' && c <= 'z')
            value = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            value = c - '0' + 52;
        else if (c == '+' || c == '-')
            value = 62;
        else if (c == '/' || c == '_')
            value = 63;
        if (c == '=') {
            if (count < 2) {
                if (strict)
                    return Result{ZK_ERROR_INVALID_ENCODING, {}};
                continue;
            }
            v[count++] = 0;
            ++pads;
        } else if (value < 0) {
            if (strict)
                return Result{ZK_ERROR_INVALID_ENCODING, {}};
            continue;
        } else {
            if (pads > 0) {
                if (strict)
                    return Result{ZK_ERROR_INVALID_ENCODING, {}};
                count -= pads; // only a third-place '=' can be pending here
                pads = 0;
            }
            v[count++] = static_cast<std::uint8_t>(value);
        }
        if (count == 4)
            emit(3 - pads);
    }
    if (count > 0) {
        if (strict)
            return Result{ZK_ERROR_INVALID_ENCODING, {}};
        emit(pads > 0 ? 1 : count - 1);
    }
    return r;
}

using Call = int (*)(ZkAlgorithmObject *, ZkRandomObject *, const unsigned char *, ZkU32, unsigned char *, ZkU32,
                     ZkU32 *);

// One driver call under the output-buffer rule; appends what it writes.
int ruled(Call call, ZkAlgorithmObject *object, const std::uint8_t *in, ZkU32 n, Bytes *out) {
    ZkU32 needed = 0xFFFFFFFFu;
    int status = call(object, nullptr, in, n, nullptr, 0, &needed);
    if (status != ZK_ERROR_BUFFER_TOO_SMALL) {
        if (status == 0)
            FUZZ_CHECK(needed == 0);
        return status;
    }
    FUZZ_CHECK(needed > 0 && needed < (1u << 24));
    Bytes buffer(needed + 8, 0xA5);
    ZkU32 length = 0;
    FUZZ_CHECK(call(object, nullptr, in, n, buffer.data(), needed - 1, &length) == ZK_ERROR_BUFFER_TOO_SMALL);
    for (std::uint8_t b : buffer)
        FUZZ_CHECK(b == 0xA5);
    length = 0xFFFFFFFFu;
    status = call(object, nullptr, in, n, buffer.data(), needed, &length);
    if (status != 0)
        return status;
    FUZZ_CHECK(length <= needed);
    for (std::size_t i = needed; i < buffer.size(); ++i)
        FUZZ_CHECK(buffer[i] == 0xA5);
    out->insert(out->end(), buffer.begin(), buffer.begin() + length);
    return 0;
}

Result decodeInPieces(ZkAlgorithmObject *object, const Exact &text, std::uint8_t seed) {
    Result r;
    FUZZ_CHECK(ZkDecodeInit(object) == 0);
    ZkU32 at = 0;
    std::uint8_t cut = seed;
    // Some pieces, then the rest to the final call.
    while (at < text.size() && (cut & 0x80) == 0) {
        cut = static_cast<std::uint8_t>(cut * 37 + 11);
        const ZkU32 piece = std::min<ZkU32>(cut % 97, text.size() - at);
        const Exact copy(text.data() + at, piece);
        r.status = ruled(ZkDecodeUpdate, object, copy.data(), piece, &r.octets);
        FUZZ_CHECK_STATUS(r.status, {0, ZK_ERROR_INVALID_ENCODING});
        if (r.status != 0)
            return r;
        at += piece;
    }
    const Exact rest(text.data() + at, text.size() - at);
    r.status = ruled(ZkDecodeFinal, object, rest.data(), rest.size(), &r.octets);
    FUZZ_CHECK_STATUS(r.status, {0, ZK_ERROR_INVALID_ENCODING});
    return r;
}

Result decodeAtOnce(ZkAlgorithmObject *object, const Exact &text) {
    Result r;
    FUZZ_CHECK(ZkDecodeInit(object) == 0);
    r.status = ruled(ZkDecodeFinal, object, text.data(), text.size(), &r.octets);
    FUZZ_CHECK_STATUS(r.status, {0, ZK_ERROR_INVALID_ENCODING});
    return r;
}

void checkEncoding(ZkAlgorithmObject *object, const ZkBase64Info &info, const Bytes &octets) {
    FUZZ_CHECK(ZkEncodeInit(object) == 0);
    Bytes text;
    const Exact in(octets);
    FUZZ_CHECK(ruled(ZkEncodeFinal, object, in.data(), in.size(), &text) == 0);
    const Bytes newline = info.newline == 0 ? Bytes() : info.newline == 10 ? Bytes{'\n'} : Bytes{'\r', '\n'};
    const std::size_t groups = (octets.size() + 2) / 3;
    const std::size_t lines = (4 * groups + info.lineLength - 1) / info.lineLength;
    FUZZ_CHECK(text.size() == 4 * groups + lines * newline.size());
    std::size_t column = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::uint8_t c = text[i];
        if (!newline.empty() && c == newline[0]) {
            FUZZ_CHECK(i + newline.size() <= text.size());
            FUZZ_CHECK(Bytes(text.begin() + i, text.begin() + i + newline.size()) == newline);
            FUZZ_CHECK(column == info.lineLength || i + newline.size() == text.size());
            i += newline.size() - 1;
            column = 0;
            continue;
        }
        const bool symbol = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                            c == '/' || c == '=';
        FUZZ_CHECK(symbol);
        ++column;
        if (!newline.empty())
            FUZZ_CHECK(column <= info.lineLength);
    }
    const Exact encoded(text);
    const Result back = decodeAtOnce(object, encoded);
    FUZZ_CHECK(back.status == 0 && back.octets == octets);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size > 8192)
        return 0;
    ZkLibCtx *ctx = context();
    Input input(data, size);
    const std::uint8_t options = input.byte();
    const std::uint8_t seed = input.byte();
    static const ZkU32 kLines[] = {56, 60, 64, 68, 72, 76, 64, 76};
    static const ZkU32 kNewlines[] = {0, 10, 0x0D0A, 10};
    ZkBase64Info info{kLines[options & 7], kNewlines[(options >> 3) & 3], (options >> 5) & 1u};
    const Bytes text(input.rest(), input.rest() + input.restSize());
    const Exact exact(text);

    ZkAlgorithmObject *object = nullptr;
    FUZZ_CHECK(ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplBase64, &info, &object) == 0);
    const Result expected = model(text, info.strict != 0);
    const Result pieces = decodeInPieces(object, exact, seed);
    FUZZ_CHECK(pieces.status == expected.status);
    if (expected.status == 0)
        FUZZ_CHECK(pieces.octets == expected.octets);
    const Result once = decodeAtOnce(object, exact);
    FUZZ_CHECK(once.status == expected.status);
    if (expected.status == 0) {
        FUZZ_CHECK(once.octets == expected.octets);
        checkEncoding(object, info, expected.octets);
    }
    ZkDestroyAlgorithmObject(&object);
    return 0;
}

} // namespace base64_fuzz
