// tarnix_v1_plain_fuzz.cpp - the version-1 secure-file reader past its
// decryption: the input's plaintext is enveloped here for alice@example.com
// (AES-128-CBC, the content key wrapped under the AES key-encryption key
// the reader is given, Data content) and framed as a
// version-1 file, so that the SignedData reader, the descriptor lines and
// the data see outside bytes directly.
//
// Input: two split octets, a framing octet (bit 0: with the version line;
// bit 1: LF instead of CR LF), then the plaintext: a SignedData message
// (seeds from tarnix_seeds.py: `openssl cms -sign` output).
// Checks as tarnix_v1_read_fuzz.
#include "fuzz/tarnix_fuzz.h"

namespace tarnix_v1_plain_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace qbr::fuzz;
    Input in(data, size);
    const std::size_t where = static_cast<std::size_t>(in.byte()) << 8 | in.byte();
    const std::uint8_t framing = in.byte();
    const std::vector<std::uint8_t> envelope = envelopeForAlice(in.rest(), in.restSize());
    std::vector<std::uint8_t> file;
    if (framing & 1) {
        const char *line = (framing & 2) ? "version: 1\n\n" : "version: 1\r\n\r\n";
        file.assign(line, line + std::strlen(line));
    }
    file.insert(file.end(), envelope.begin(), envelope.end());
    Exact exact(file.data(), file.size());
    wholeAgainstSplit(ZkTarnixImplRead, exact.data(), file.size(), where);
    return 0;
}

} // namespace tarnix_v1_plain_fuzz
