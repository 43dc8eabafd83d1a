// tarnix_pdf_support.h - what PDF secure-file tests share without the PDF
// tools: a one-page template PDF built here.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tarnixpdf {

// A one-page PDF (ISO 32000-1, 7.5) with one cross-reference section and
// an /ID of two 32-digit strings.
inline std::vector<unsigned char> miniTemplate() {
    std::string s = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (const char *body : {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"}) {
        offsets.push_back(s.size());
        s += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    }
    const std::size_t xref = s.size();
    s += "xref\n0 4\n0000000000 65535 f \n";
    for (std::size_t at : offsets) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", at);
        s += entry;
    }
    s += "trailer\n<< /Size 4 /Root 1 0 R /ID [<00112233445566778899AABBCCDDEEFF><00112233445566778899AABBCCDDEEFF>]"
         " >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
    return std::vector<unsigned char>(s.begin(), s.end());
}

} // namespace tarnixpdf
