// pellisk_mail_fuzz.cpp - the text of a secure mail from outside, before
// anything is decrypted: the armour lines, the policy header lines and the
// Base64 body with its line geometry (qbr::pellisk::MailArmourReader).
//
// Input: two octets that cut the text into three calls, then the text.
//
//  - Only the reader's statuses: 0, 528 (text before the armour), 540
//    (header, geometry or end lines), 20 (a character outside the Base64
//    alphabet); a state word of the reader's.
//  - The text read in one call and in three calls, a caller handing the
//    unconsumed bytes again with the next piece, answers the same status and
//    state; after a success also the same decoded octets, header lines and
//    consumed length, and the consumed length never exceeds the input.
//  - A body read to its end decoded to exactly one DER element whose
//    header (tag 0x30, definite length) announces its length, the Base64
//    length is at least the characters that many octets need, and the
//    header lines stay within 64 KiB.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/ibe/pellisk/read/pellisk_read_armour.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_algorithms.h"

namespace pellisk_mail_fuzz {

namespace {

using namespace qbr::fuzz;
using Bytes = std::vector<std::uint8_t>;

struct Outcome {
    int status = 0;
    std::uint32_t state = 0;
    Bytes decoded;
    std::size_t consumed = 0;
    std::string header;
    std::uint64_t bodyLength = 0;
};

Outcome readPieces(const std::uint8_t *text, std::size_t size, std::size_t cut1, std::size_t cut2) {
    ZkAlgorithmObject *decoder = nullptr;
    ZkBase64Info info{64, 0x0D0A, 1};
    FUZZ_CHECK(ZkCreateAlgorithmObject(context(), ZkAlgorithmImplBase64, &info, &decoder) == 0);
    FUZZ_CHECK(CorxDecodeInit(decoder) == 0);
    qbr::ErrorSite err(context(), nullptr, "pellisk_mail_fuzz", "read");
    qbr::pellisk::MailArmourReader reader;
    reader.reset();

    Outcome out;
    const std::size_t cuts[] = {cut1, cut2, size};
    Bytes pending;
    std::size_t from = 0;
    for (int i = 0; i < 3; ++i) {
        pending.insert(pending.end(), text + from, text + cuts[i]);
        from = cuts[i];
        Exact piece(pending);
        std::size_t consumed = 0;
        out.status = reader.read(decoder, err, piece.data(), pending.size(), i == 2, consumed, out.decoded);
        FUZZ_CHECK(consumed <= pending.size());
        out.consumed += consumed;
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(consumed));
        if (out.status != 0)
            break;
    }
    out.state = reader.state();
    out.header = reader.headerLines();
    out.bodyLength = reader.bodyLength();
    ZkDestroyAlgorithmObject(&decoder);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Input input(data, size);
    const std::uint8_t a = input.byte();
    const std::uint8_t b = input.byte();
    const std::uint8_t *text = input.rest();
    const std::size_t length = input.restSize();
    std::size_t cut1 = length == 0 ? 0 : (a * length) / 255;
    std::size_t cut2 = length == 0 ? 0 : (b * length) / 255;
    if (cut1 > cut2)
        std::swap(cut1, cut2);

    const Outcome whole = readPieces(text, length, length, length);
    const Outcome split = readPieces(text, length, cut1, cut2);

    FUZZ_CHECK_STATUS(whole.status, {0, ZK_ERROR_NOT_SPECIFIED_FORMAT, ZK_ERROR_INVALID_PELLISK_MSG,
                                     ZK_ERROR_INVALID_ENCODING});
    FUZZ_CHECK(whole.state >= qbr::pellisk::kMailReadArmourBegin &&
               whole.state <= qbr::pellisk::kMailReadArmourDone);
    FUZZ_CHECK(split.status == whole.status);
    FUZZ_CHECK(split.state == whole.state);
    FUZZ_CHECK(whole.header.size() <= qbr::pellisk::kMailHeaderLimit);
    if (whole.status != 0)
        return 0;
    FUZZ_CHECK(split.decoded == whole.decoded);
    FUZZ_CHECK(split.header == whole.header);
    FUZZ_CHECK(split.consumed == whole.consumed);
    FUZZ_CHECK(whole.consumed <= length);
    if (whole.state == qbr::pellisk::kMailReadArmourDone) {
        // Only text after the armour end line is left.
        const Bytes &d = whole.decoded;
        FUZZ_CHECK(d.size() >= 2 && d[0] == 0x30 && d[1] != 0x80);
        std::uint64_t total = 2;
        if (d[1] < 0x80) {
            total += d[1];
        } else {
            const std::size_t octets = d[1] & 0x7F;
            FUZZ_CHECK(d.size() >= 2 + octets);
            std::uint64_t content = 0;
            for (std::size_t i = 0; i < octets; ++i)
                content = content << 8 | d[2 + i];
            total += octets + content;
        }
        FUZZ_CHECK(total == d.size());
        FUZZ_CHECK(whole.bodyLength >= (d.size() + 2) / 3 * 4);
    }
    return 0;
}

} // namespace pellisk_mail_fuzz
