// tarnix_generic_fuzz.cpp - the generic secure-file reader over a file
// from outside, whole against split, under the same checks as
// tarnix_v1_read_fuzz; and its verdict against the version-1 reader's
// alone: for a file that starts neither like a version-2 header ('<') nor
// like a PDF ('%'), which the other readers it holds refuse, both accept
// the file or neither does, with the same data.
//
// Input: two split octets, then the file (seeds from tarnix_seeds.py).
#include "fuzz/tarnix_fuzz.h"

namespace tarnix_generic_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace qbr::fuzz;
    Input in(data, size);
    const std::size_t where = static_cast<std::size_t>(in.byte()) << 8 | in.byte();
    Exact exact(in.rest(), in.restSize());
    wholeAgainstSplit(ZkTarnixImplReadGeneric, exact.data(), in.restSize(), where);
    const TarnixOutcome generic = tarnixRead(ZkTarnixImplReadGeneric, exact.data(), in.restSize(), in.restSize() + 1);
    const TarnixOutcome single = tarnixRead(ZkTarnixImplRead, exact.data(), in.restSize(), in.restSize() + 1);
    const bool otherReaders = in.restSize() != 0 && (exact.data()[0] == '<' || exact.data()[0] == '%');
    if (!otherReaders)
        FUZZ_CHECK((generic.status == 0) == (single.status == 0));
    if (generic.status == 0 && single.status == 0)
        FUZZ_CHECK(generic.output == single.output && generic.descriptors == single.descriptors);
    return 0;
}

} // namespace tarnix_generic_fuzz
