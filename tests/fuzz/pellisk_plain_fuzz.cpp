// pellisk_plain_fuzz.cpp - the secure-mail reader past its decryption: the
// input's plaintext is enveloped here for alice@example.com (AES-128-CBC,
// the content key wrapped under the AES key-encryption key the reader is
// given, Data content) and framed as a mail (armour lines, Base64 body),
// so that the SignedData reader, the descriptor lines and the data see
// outside bytes directly.
//
// Input: two split octets, a framing octet (bit 0: LF instead of CR LF;
// bit 1: Base64 lines of 76 characters instead of 64; bit 2: a policy
// header line inside the armour; bit 3: the mail read through the generic
// reader over the file and mail readers as well, which must give the same
// data and descriptor lines), then the plaintext: a SignedData message
// (seeds from pellisk_plain_seeds.py: `openssl cms -sign` output).
// Checks as tarnix_v1_read_fuzz, whole against split.
#include "fuzz/tarnix_fuzz.h"

namespace pellisk_plain_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace qbr::fuzz;
    Input in(data, size);
    const std::size_t where = static_cast<std::size_t>(in.byte()) << 8 | in.byte();
    const std::uint8_t framing = in.byte();
    const std::vector<std::uint8_t> envelope = envelopeForAlice(in.rest(), in.restSize());
    const std::string nl = (framing & 1) ? "\n" : "\r\n";
    const std::size_t width = (framing & 2) ? 76 : 64;
    std::string chars(4 * ((envelope.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(&chars[0]), envelope.data(),
                                  static_cast<int>(envelope.size()));
    FUZZ_CHECK(n >= 0);
    chars.resize(static_cast<std::size_t>(n));
    std::string text = "-----BEGIN CORVANE MESSAGE BLOCK V1-----" + nl;
    if (framing & 4)
        text += "Policy: fuzz" + nl;
    text += "-----BEGIN CORVANE SECURE BLOCK V1-----" + nl;
    for (std::size_t at = 0; at < chars.size(); at += width)
        text += chars.substr(at, width) + nl;
    text += "-----END CORVANE SECURE BLOCK V1-----" + nl + "-----END CORVANE MESSAGE BLOCK V1-----" + nl;
    Exact exact(reinterpret_cast<const std::uint8_t *>(text.data()), text.size());
    wholeAgainstSplit(CorxPelliskImplReadChild, exact.data(), text.size(), where);
    if (framing & 8) {
        const TarnixOutcome mail = tarnixRead(CorxPelliskImplReadChild, exact.data(), text.size(), text.size() + 1);
        const TarnixOutcome generic =
            tarnixRead(CorxTarnixImplReadFileOrMail, exact.data(), text.size(), text.size() + 1);
        FUZZ_CHECK((mail.status == 0) == (generic.status == 0));
        if (mail.status == 0) {
            FUZZ_CHECK(mail.output == generic.output);
            FUZZ_CHECK(mail.descriptors == generic.descriptors);
        }
    }
    return 0;
}

} // namespace pellisk_plain_fuzz
