// lumo_split_fuzz.cpp - delimited texts from outside through the Lumo
// splitter (QxintSplitString), held against a model written here from its
// rules: a separator splits unless the character before it is a backslash;
// at most maxParts parts, the last keeping the rest; an empty part before a
// separator is NULL, the last part always a copy; each part unescaped (a
// backslash dropped and the next character taken as it is); a part that
// ends in a lone backslash stops the split with 17, that part handed out
// without it.  Everything handed out is freed through the context (the leak
// checker sees what is not).
//
// Input: separator octet, maxParts octet (0 means no limit), then the text
// (up to its first NUL).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "quiblumo/qj_utils.h"
#include "support/lumo_context.h"

namespace lumo_split_fuzz {

namespace {

using namespace qbr::fuzz;

struct Part {
    bool isNull;
    std::string text;
};

// Unescapes text; false when it ends in a lone backslash (dropped).
bool unescape(const std::string &text, std::string *out) {
    out->clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\') {
            if (i + 1 == text.size())
                return false;
            ++i;
        }
        out->push_back(text[i]);
    }
    return true;
}

int model(const std::string &text, char separator, std::uint32_t maxParts, std::vector<Part> *parts) {
    parts->clear();
    if (text.empty())
        return 0;
    std::vector<std::size_t> splits;
    for (std::size_t i = 0; i < text.size() && splits.size() + 1 < maxParts; ++i)
        if (text[i] == separator && (i == 0 || text[i - 1] != '\\'))
            splits.push_back(i);
    std::size_t start = 0;
    splits.push_back(text.size());
    for (std::size_t k = 0; k < splits.size(); ++k) {
        const bool last = k + 1 == splits.size();
        const std::string segment = text.substr(start, splits[k] - start);
        start = splits[k] + 1;
        if (segment.empty() && !last) {
            parts->push_back({true, ""});
            continue;
        }
        Part part{false, ""};
        const bool ok = unescape(segment, &part.text);
        parts->push_back(part);
        if (!ok)
            return ZK_ERROR_INVALID_INPUT;
    }
    return 0;
}

qbr::test::LumoContext &lumo() {
    static qbr::test::LumoContext context;
    return context;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Input input(data, size);
    const char separator = static_cast<char>(input.byte());
    const std::uint8_t limit = input.byte();
    const std::uint32_t maxParts = limit == 0 ? 0x7FFFFFFFu : limit;
    std::string text(reinterpret_cast<const char *>(input.rest()), input.restSize());
    text = text.substr(0, text.find('\0'));
    const Exact exact(reinterpret_cast<const std::uint8_t *>(text.c_str()), text.size() + 1);

    std::vector<Part> expected;
    const int expectedStatus = model(text, separator, maxParts, &expected);

    ZkU32 count = 0xFFFFFFFFu;
    char **parts = nullptr;
    const int status = QxintSplitString(lumo().ctx(), reinterpret_cast<const char *>(exact.data()), separator,
                                        maxParts, &count, &parts);
    FUZZ_CHECK_STATUS(status, {0, ZK_ERROR_INVALID_INPUT});
    FUZZ_CHECK(status == expectedStatus);
    FUZZ_CHECK(count == expected.size());
    FUZZ_CHECK((count == 0) == (parts == nullptr));
    for (ZkU32 i = 0; i < count; ++i) {
        FUZZ_CHECK((parts[i] == nullptr) == expected[i].isNull);
        if (parts[i] != nullptr)
            { if (std::string(parts[i]) != expected[i].text) fprintf(stderr, "part %u got [%s] want [%s]\n", i, parts[i], expected[i].text.c_str()); FUZZ_CHECK(std::string(parts[i]) == expected[i].text); }
        qj_Free(lumo().ctx(), parts[i]);
    }
    qj_Free(lumo().ctx(), parts);
    qj_clearErrorStack(lumo().ctx());
    return 0;
}

} // namespace lumo_split_fuzz
