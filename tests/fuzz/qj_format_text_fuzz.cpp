// qj_format_text_fuzz.cpp - the format text of an embedded FPE object
// ("pre4FormatType" ... "=" name "@" options, or a custom format name)
// through qj_ParseFormatText, held against a model written from the form
// alone, and the round trip: a text that reads, written back as
// "pre4FormatType=" name "@" options, reads to the same name and options.
//
// Input: the text, read from an exactly sized copy.
#include <cstddef>
#include <cstdint>
#include <string>

#include "c/src/qjapi/qj_internal.h"
#include "fuzz/fuzz_check.h"

namespace qj_format_text_fuzz {

namespace {

using namespace qbr::fuzz;

bool model(const std::string &text, QjFormatText &out) {
    const std::string prefix = "pre4FormatType";
    if (text.compare(0, prefix.size(), prefix) != 0 || text.size() < prefix.size()) {
        out.formatName = "custom";
        out.options = "formatName=" + text;
        out.hasOptions = true;
        return true;
    }
    const std::size_t eq = text.find('=', prefix.size());
    if (eq == std::string::npos)
        return false;
    const std::size_t at = text.find('@', eq + 1);
    if (at == std::string::npos || at == eq + 1)
        return false;
    out.formatName = text.substr(eq + 1, at - eq - 1);
    out.options = text.substr(at + 1);
    out.hasOptions = !out.options.empty();
    return true;
}

bool parse(const std::string &text, QjFormatText &out) {
    const Exact copy(reinterpret_cast<const std::uint8_t *>(text.data()), text.size());
    return qj_ParseFormatText(reinterpret_cast<const char *>(copy.data()), copy.size(), out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    QjFormatText expected;
    QjFormatText got;
    const bool expectedRead = model(text, expected);
    const bool read = parse(text, got);
    FUZZ_CHECK(read == expectedRead);
    if (!read)
        return 0;
    FUZZ_CHECK(got.formatName == expected.formatName);
    FUZZ_CHECK(got.options == expected.options);
    FUZZ_CHECK(got.hasOptions == expected.hasOptions);
    FUZZ_CHECK(!got.formatName.empty());

    QjFormatText again;
    FUZZ_CHECK(parse("pre4FormatType=" + got.formatName + "@" + got.options, again));
    FUZZ_CHECK(again.formatName == got.formatName);
    FUZZ_CHECK(again.options == got.options);
    FUZZ_CHECK(again.hasOptions == got.hasOptions);
    return 0;
}

} // namespace qj_format_text_fuzz
