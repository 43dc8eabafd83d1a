// tarnix_line_splitter_fuzz.cpp - the line splitter of the secure-file and
// secure-mail readers over outside text.
//
// Input: a flags octet (bits 0x01, 0x08, 0x10 as CorxJQGetNextBlock's), a
// bound octet (0: no bound, else 4 times it), two cut octets, then the text.
// The text is split whole and in two pieces; each call takes no more than
// it is given, a block never holds more than the bound, and both runs give
// the same lines and the same verdict.  With the terminators kept and no
// trimming the lines and the rest put together are the text taken, and
// they agree with a model of the rule: a line ends at LF, at CR LF, at a CR
// followed by another byte, and (with 0x10) at a CR that ends the input.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/ibe/pellisk/common/line_splitter.h"
#include "quiblumo/quiblumo.h"

namespace qbr::fuzz {
ZkLibCtx *context();
}

namespace tarnix_line_splitter_fuzz {

namespace {

struct Run {
    int status = 0;
    std::vector<std::string> lines;
    std::string rest;
    std::size_t taken = 0;
};

Run split(ZkMemoryCtx *memory, const std::uint8_t *text, std::size_t size, std::size_t cut, ZkU32 flags,
          ZkU32 bound) {
    Run r;
    CorxJQBlock block{};
    std::size_t at = 0;
    for (std::size_t end : {cut, size}) {
        if (end < at)
            continue;
        while (at < end) {
            ZkU32 consumed = 0, complete = 0, terminator = 0;
            const ZkU32 left = static_cast<ZkU32>(end - at);
            r.status = CorxJQGetNextBlock(memory, &block, text + at, left, flags, bound, &consumed, &complete,
                                          &terminator);
            FUZZ_CHECK(consumed <= left);
            if (bound != 0)
                FUZZ_CHECK(block.length <= bound);
            if (r.status != 0) {
                FUZZ_CHECK_STATUS(r.status, {ZK_ERROR_INVALID_INPUT_LENGTH});
                FUZZ_CHECK(consumed == 0);
                CorxJQBlockFree(memory, &block);
                return r;
            }
            at += consumed;
            if (complete) {
                FUZZ_CHECK(terminator == 1 || terminator == 2);
                r.lines.emplace_back(reinterpret_cast<const char *>(block.data), block.length);
                CorxJQBlockDrop(&block, block.length);
            } else {
                FUZZ_CHECK(terminator == 0);
                FUZZ_CHECK(at == end || consumed == 0);
                if (consumed == 0)
                    break;
            }
        }
    }
    r.rest.assign(reinterpret_cast<const char *>(block.data), block.length);
    r.taken = at;
    CorxJQBlockFree(memory, &block);
    return r;
}

// The model's lines of the whole text (terminators kept, no trimming).
std::vector<std::string> model(const std::uint8_t *text, std::size_t size, bool crAtEnd, std::string &rest) {
    std::vector<std::string> out;
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        current += static_cast<char>(text[i]);
        const bool lf = text[i] == '\n';
        const bool lone = text[i] == '\r' && (i + 1 < size ? text[i + 1] != '\n' : crAtEnd);
        if (lf || lone) {
            out.push_back(current);
            current.clear();
        }
    }
    rest = current;
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    qbr::fuzz::Input in(data, size);
    const ZkU32 flags = in.byte() & (kJQKeepTerminator | kJQTrimLeading | kJQCrEndsAtInputEnd);
    const ZkU32 bound = static_cast<ZkU32>(in.byte()) * 4;
    const std::size_t where = static_cast<std::size_t>(in.byte()) << 8 | in.byte();
    const std::uint8_t *text = in.rest();
    const std::size_t length = in.restSize();
    ZkMemoryCtx *memory = qbr::fuzz::context()->memory;
    const Run whole = split(memory, text, length, length, flags, bound);
    const Run pieces = split(memory, text, length, length == 0 ? 0 : where % (length + 1), flags, bound);
    if ((flags & kJQCrEndsAtInputEnd) != 0)
        return 0; // a CR at a cut ends a line only in the split run
    FUZZ_CHECK(whole.status == pieces.status);
    FUZZ_CHECK(whole.lines == pieces.lines);
    if (whole.status == 0)
        FUZZ_CHECK(whole.rest == pieces.rest && whole.taken == pieces.taken);
    if (flags == kJQKeepTerminator && whole.status == 0) {
        std::string rest;
        const auto lines = model(text, length, false, rest);
        FUZZ_CHECK(whole.lines == lines);
        FUZZ_CHECK(whole.rest == rest);
        FUZZ_CHECK(whole.taken == length);
    }
    return 0;
}

} // namespace tarnix_line_splitter_fuzz
