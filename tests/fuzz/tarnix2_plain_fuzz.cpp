// tarnix2_plain_fuzz.cpp - the version-2 secure-file reader past its
// decryption: the input's plaintext is enveloped here for
// alice@example.com (AES-128-CBC, Data content) behind a fixed insecure
// header, so that the secure header and the data are outside bytes.
// Whole against split as tarnix2_read_fuzz; and a model: the reader
// succeeds only when the plaintext holds LF LF within its first 1 MiB, and
// then hands out exactly the bytes after the first LF LF (nothing of the
// secure header).  The content is not signed: Verify answers 675.
//
// Input: two split octets, then the plaintext (seeds from tarnix2_seeds.py).
#include <algorithm>

#include "fuzz/tarnix2_fuzz.h"

namespace tarnix2_plain_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace qbr::fuzz;
    Input in(data, size);
    const std::size_t where = static_cast<std::size_t>(in.byte()) << 8 | in.byte();
    const std::uint8_t *plain = in.rest();
    const std::size_t n = in.restSize();
    static const char kHeader[] = "<TarnixAttributes>\n <Version>2</Version>\n <DataID>F</DataID>\n"
                                  "</TarnixAttributes>\n\n";
    std::vector<std::uint8_t> file(kHeader, kHeader + sizeof kHeader - 1);
    const std::vector<std::uint8_t> envelope = envelopeForAlice(plain, n);
    file.insert(file.end(), envelope.begin(), envelope.end());
    Exact exact(file.data(), file.size());
    const Tarnix2Outcome whole = tarnix2WholeAgainstSplit(exact.data(), file.size(), where);
    FUZZ_CHECK(whole.values[1] == "=F");
    std::size_t end = 0;
    for (std::size_t i = 1; i < n && end == 0; ++i)
        if (plain[i] == '\n' && plain[i - 1] == '\n')
            end = i + 1;
    if (end == 0 || end > 1024 * 1024)
        FUZZ_CHECK(whole.status != 0);
    if (whole.status == 0) {
        FUZZ_CHECK(whole.output.size() == n - end);
        // std::equal, not memcmp: the output of an empty body has no data
        // pointer, which memcmp must not see.
        FUZZ_CHECK(std::equal(whole.output.begin(), whole.output.end(), plain + end));
    }
    return 0;
}

} // namespace tarnix2_plain_fuzz
