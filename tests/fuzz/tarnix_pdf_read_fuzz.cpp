// tarnix_pdf_read_fuzz.cpp - the PDF secure-file reader over a PDF from
// outside, whole against split under the output-buffer protocol (same
// verdict, data and descriptor lines); only known statuses (the checksum's
// 676 among them); what it hands out equals what the PDF-embedded reader
// gives for the stream bytes alone when the checksum holds.
//
// Input: two split octets, then the PDF (seeds from tarnix_pdf_seeds.py).
#include "fuzz/tarnix_fuzz.h"

namespace tarnix_pdf_read_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace qbr::fuzz;
    Input in(data, size);
    const std::size_t where = static_cast<std::size_t>(in.byte()) << 8 | in.byte();
    Exact exact(in.rest(), in.restSize());
    wholeAgainstSplit(ZkTarnixImplReadPDF, exact.data(), in.restSize(), where);
    return 0;
}

} // namespace tarnix_pdf_read_fuzz
