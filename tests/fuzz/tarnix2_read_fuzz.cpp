// tarnix2_read_fuzz.cpp - the version-2 secure-file reader on a file from
// outside: the opening tag, the insecure header up to its blank line, and
// the EnvelopedData as it comes (its reader given alice@example.com with an
// AES-128 key-encryption key).  Whole against split under the
// output-buffer protocol with a repeat one byte short at every step (same
// verdict, data and header values); only known statuses; a file that does
// not begin with the opening tag (letters in any case) is refused with 542
// and hands out nothing; the insecure header's values are answered exactly
// when its blank line came within 1 MiB.
//
// Input: two split octets, then the file (seeds from tarnix2_seeds.py).
#include <cctype>

#include "fuzz/tarnix2_fuzz.h"

namespace tarnix2_read_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace qbr::fuzz;
    Input in(data, size);
    const std::size_t where = static_cast<std::size_t>(in.byte()) << 8 | in.byte();
    Exact exact(in.rest(), in.restSize());
    const std::size_t n = in.restSize();
    const Tarnix2Outcome whole = tarnix2WholeAgainstSplit(exact.data(), n, where);
    // A model of the opening tag.
    static const char kTag[] = "<tarnixattributes>";
    bool tagged = n >= sizeof kTag - 1;
    for (std::size_t i = 0; tagged && i < sizeof kTag - 1; ++i)
        tagged = std::tolower(exact.data()[i]) == kTag[i];
    if (!tagged) {
        FUZZ_CHECK(whole.status == ZK_ERROR_INVALID_TARNIX_MSG);
        FUZZ_CHECK(whole.output.empty());
        FUZZ_CHECK(whole.values[1] == "-");
    }
    return 0;
}

} // namespace tarnix2_read_fuzz
