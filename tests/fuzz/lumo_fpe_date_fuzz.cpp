// lumo_fpe_date_fuzz.cpp - date texts of the Lumo FPE date format from
// outside through QxintStringToDateInfo, and date records through
// QxintDateInfoToString.  Checks: only known statuses; a text is read
// exactly when it splits into nine components (a model of the splitting
// at unescaped colons) and nothing is written to the record otherwise; a
// record read is written back to a text that reads to the same record;
// the written length against a buffer one byte short (overflow, nothing
// written) and exactly large enough; any record of nine int32 written and
// read again gives itself.
//
// Input: mode octet (bit 0: the rest is a record of 36 octets, else a
// text up to its first NUL).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "c/src/fpe/fpe_format.h"
#include "fuzz/fuzz_check.h"
#include "quiblumo/qj_utils.h"
#include "support/lumo_context.h"

namespace lumo_fpe_date_fuzz {

namespace {

using namespace qbr::fuzz;

qbr::test::LumoContext &lumo() {
    static qbr::test::LumoContext context;
    return context;
}

bool same(const ZkFPEDateRecord &a, const ZkFPEDateRecord &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Components of the text by the splitter's rule: a colon splits unless
// the character before it is a backslash; 0 for the empty text; -1 when a
// component ends in a lone backslash (the splitter refuses it).
long modelComponents(const std::string &text) {
    if (text.empty())
        return 0;
    long count = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !(text[i] == ':' && (i == 0 || text[i - 1] != '\\')))
            continue;
        const std::string part = text.substr(start, i - start);
        for (std::size_t k = 0; k < part.size(); ++k)
            if (part[k] == '\\' && ++k == part.size())
                return -1;
        ++count;
        start = i + 1;
    }
    return count;
}

// Writes date, checking the length and overflow rules; the text written.
std::string writeChecked(const ZkFPEDateRecord &date) {
    ZkU32 length = 0, overflow = 9;
    FUZZ_CHECK(QxintDateInfoToString(lumo().ctx(), nullptr, 0, &length, &overflow, date) == 0);
    FUZZ_CHECK(overflow == 1);
    std::vector<char> buffer(length + 2, '#');
    ZkU32 again = 0;
    FUZZ_CHECK(QxintDateInfoToString(lumo().ctx(), buffer.data(), length, &again, &overflow, date) == 0);
    FUZZ_CHECK(overflow == 1 && again == length);
    for (char c : buffer)
        FUZZ_CHECK(c == '#');
    FUZZ_CHECK(QxintDateInfoToString(lumo().ctx(), buffer.data(), length + 1, &again, &overflow, date) == 0);
    FUZZ_CHECK(overflow == 0 && again == length && buffer[length] == '\0' && buffer[length + 1] == '#');
    return std::string(buffer.data(), length);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Input input(data, size);
    const std::uint8_t mode = input.byte();
    if (mode & 1) {
        ZkFPEDateRecord date{};
        std::uint8_t raw[sizeof date] = {};
        std::memcpy(raw, input.rest(), input.restSize() < sizeof raw ? input.restSize() : sizeof raw);
        std::memcpy(&date, raw, sizeof date);
        const std::string text = writeChecked(date);
        ZkFPEDateRecord back{};
        FUZZ_CHECK(QxintStringToDateInfo(lumo().ctx(), text.c_str(), &back) == 0);
        FUZZ_CHECK(same(back, date));
        qj_clearErrorStack(lumo().ctx());
        return 0;
    }

    std::string text(reinterpret_cast<const char *>(input.rest()), input.restSize());
    text = text.substr(0, text.find('\0'));
    const ZkFPEDateRecord untouched{-7, -7, -7, -7, -7, -7, -7, -7, -7};
    ZkFPEDateRecord date = untouched;
    const int status = QxintStringToDateInfo(lumo().ctx(), text.c_str(), &date);
    FUZZ_CHECK_STATUS(status, {0, ZK_ERROR_GENERAL, ZK_ERROR_INVALID_INPUT, QJ_ERROR_NUMERIC_CONVERSION});
    const long components = modelComponents(text);
    if (components == -1)
        FUZZ_CHECK(status == ZK_ERROR_INVALID_INPUT);
    else if (components != 9)
        FUZZ_CHECK(status == ZK_ERROR_GENERAL);
    if (status != 0) {
        FUZZ_CHECK(same(date, untouched));
    } else {
        FUZZ_CHECK(components == 9);
        const std::string written = writeChecked(date);
        ZkFPEDateRecord back{};
        FUZZ_CHECK(QxintStringToDateInfo(lumo().ctx(), written.c_str(), &back) == 0);
        FUZZ_CHECK(same(back, date));
    }
    qj_clearErrorStack(lumo().ctx());
    return 0;
}

} // namespace lumo_fpe_date_fuzz
