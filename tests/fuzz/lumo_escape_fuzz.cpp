// lumo_escape_fuzz.cpp - escaped texts from outside through QxEscapeString,
// in place and into a separate buffer, held against a model of its rule (a
// backslash is dropped and the next character taken as it is; a text ending
// in a lone backslash answers 17 with the text unescaped up to it), and the
// round trip: a text with a backslash put before every backslash unescapes
// to itself.
//
// Input: the text (up to its first NUL).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "quiblumo/qj_utils.h"
#include "support/lumo_context.h"

namespace lumo_escape_fuzz {

namespace {

using namespace qbr::fuzz;

qbr::test::LumoContext &lumo() {
    static qbr::test::LumoContext context;
    return context;
}

int model(const std::string &text, std::string *out) {
    out->clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\') {
            if (i + 1 == text.size())
                return ZK_ERROR_INVALID_INPUT;
            ++i;
        }
        out->push_back(text[i]);
    }
    return 0;
}

// Runs the escaper into a separate exactly sized buffer and in place.
int escapeBoth(const std::string &text, std::string *out) {
    const Exact source(reinterpret_cast<const std::uint8_t *>(text.c_str()), text.size() + 1);
    std::vector<char> target(text.size() + 1, '\x5A');
    const int status = QxEscapeString(lumo().ctx(), reinterpret_cast<const char *>(source.data()), target.data());
    std::vector<char> inPlace(text.c_str(), text.c_str() + text.size() + 1);
    const int inPlaceStatus = QxEscapeString(lumo().ctx(), inPlace.data(), inPlace.data());
    FUZZ_CHECK(status == inPlaceStatus);
    FUZZ_CHECK(std::string(target.data()) == std::string(inPlace.data()));
    *out = target.data();
    qj_clearErrorStack(lumo().ctx());
    return status;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.substr(0, text.find('\0'));

    std::string expected;
    const int expectedStatus = model(text, &expected);
    std::string got;
    const int status = escapeBoth(text, &got);
    FUZZ_CHECK_STATUS(status, {0, ZK_ERROR_INVALID_INPUT});
    FUZZ_CHECK(status == expectedStatus);
    FUZZ_CHECK(got == expected);

    std::string quoted;
    for (char c : text) {
        if (c == '\\')
            quoted.push_back('\\');
        quoted.push_back(c);
    }
    FUZZ_CHECK(escapeBoth(quoted, &got) == 0);
    FUZZ_CHECK(got == text);
    return 0;
}

} // namespace lumo_escape_fuzz
