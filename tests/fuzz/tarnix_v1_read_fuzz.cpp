// tarnix_v1_read_fuzz.cpp - the version-1 secure-file reader over a file
// from outside, before decryption: the version and blank lines and the
// EnvelopedData as they come.
//
// Input: two octets that choose where the file is split, then the file.
// The reader's envelope knows the recipient alice@example.com with an
// AES-128 key-encryption key (tarnix_fuzz.h), so a file whose recipient
// info wraps its content key that way is decrypted without a pairing
// (seeds from tarnix_seeds.py).  The file is read whole and in two pieces,
// every call under the output-buffer protocol (one byte short at every
// step takes nothing): the same verdict, data and descriptor lines; only
// known statuses; at most 16 descriptor lines of under 4 KiB; nothing
// verifies without a verification context, and nothing but a finished
// reader is verified at all.
#include "fuzz/tarnix_fuzz.h"

namespace tarnix_v1_read_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace qbr::fuzz;
    Input in(data, size);
    const std::size_t where = static_cast<std::size_t>(in.byte()) << 8 | in.byte();
    Exact exact(in.rest(), in.restSize());
    wholeAgainstSplit(ZkTarnixImplRead, exact.data(), in.restSize(), where);
    return 0;
}

} // namespace tarnix_v1_read_fuzz
