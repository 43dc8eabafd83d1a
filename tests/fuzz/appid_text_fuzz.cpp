// appid_text_fuzz.cpp - the app-id text from outside (identity parameters
// carry it inside messages).
//
// Input: one control octet (bits 0-1 the reading flags, bits 2-3 which
// defaults record), then the text, read from an exactly sized copy.
//
// The splitting at unescaped ':' and the keyword rules are held against a
// model written here from the form alone: the model's verdict (a fault of
// the escapes or the field count, a keyword fault, or the fields by slot)
// must be the reader's, and a field the text gives must be the field read.
// A failed read leaves the record as it was.  What reads is written back
// and reads back as the same record.
#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "qbr-core/ibe/identity/appid_text.h"

namespace appid_text_fuzz {

namespace {

using namespace qbr::fuzz;
using qbr::identity::AppIdFields;

constexpr std::size_t kSlots = 8;

struct ModelVerdict {
    int status = 0; // 0, or the status the text must get before any field is resolved
    std::array<std::optional<std::string>, kSlots> slot;
};

// Which slot a field names by keyword: letters (either case) that begin the
// keyword's name, then '='; a lone 'a' names none.
int modelKeyword(const std::string &field) {
    static const char *const kNames[kSlots] = {"cn",        "time", "district", "application",
                                               "algorithm", "size", "policy",   "label"};
    const std::size_t eq = field.find('=');
    if (eq == std::string::npos || eq == 0)
        return -1;
    std::string prefix = field.substr(0, eq);
    for (char &c : prefix)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (prefix == "a")
        return -1;
    for (std::size_t k = 0; k < kSlots; ++k) {
        const std::string name = kNames[k];
        if (prefix.size() <= name.size() && name.compare(0, prefix.size(), prefix) == 0 &&
            prefix.find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos)
            return static_cast<int>(k);
    }
    return -1;
}

ModelVerdict model(std::string_view text) {
    ModelVerdict v;
    if (text.empty()) {
        v.status = ZK_ERROR_INVALID_ASSOCIATED_INFO;
        return v;
    }
    // A ':' at the very end (not escaped) ends the text.
    std::vector<std::string> fields(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\') {
            if (i + 1 == text.size() || (text[i + 1] != ':' && text[i + 1] != '\\')) {
                v.status = ZK_ERROR_INVALID_ASSOCIATED_INFO;
                return v;
            }
            fields.back() += text[++i];
        } else if (text[i] == ':') {
            if (i + 1 < text.size())
                fields.emplace_back();
        } else {
            fields.back() += text[i];
        }
    }
    if (fields.size() > kSlots) {
        v.status = ZK_ERROR_INVALID_ASSOCIATED_INFO;
        return v;
    }
    std::array<bool, kSlots> named{};
    bool keywords = false;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const int k = modelKeyword(fields[i]);
        if (k < 0) {
            if (fields[i].empty())
                continue;
            if (keywords) {
                v.status = ZK_ERROR_INVALID_INPUT;
                return v;
            }
            v.slot[i] = fields[i];
            continue;
        }
        if (named[k] || v.slot[k]) {
            v.status = ZK_ERROR_INVALID_INPUT;
            return v;
        }
        named[k] = true;
        keywords = true;
        std::string value = fields[i].substr(fields[i].find('=') + 1);
        if (!value.empty())
            v.slot[k] = value;
    }
    return v;
}

// The defaults records the control octet chooses from.
const ZkAppIdInfo *defaultsFor(unsigned choice) {
    static const unsigned char label[] = {'d', ':', 0x01, 0xFF};
    static const ZkAppIdInfo full = {"alice",   ZkTime{2020, 1, 2, 3, 4, 5}, "acme#3", "mail", ZK_ID_ALG_AES_CBC, 192,
                                     "gold",    label,                        sizeof label};
    static const ZkAppIdInfo some = {nullptr, ZkTime{}, nullptr, "payroll", ZK_ID_ALG_FFX, 0, nullptr, nullptr, 0};
    static const ZkAppIdInfo empty = {"", ZkTime{}, "", "", 0, 0, "", label, 0};
    switch (choice) {
    case 1:
        return &full;
    case 2:
        return &some;
    case 3:
        return &empty;
    default:
        return nullptr;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Input input(data, size);
    const std::uint8_t control = input.byte();
    const std::uint32_t flags = control & 0x3u;
    const ZkAppIdInfo *defaults = defaultsFor((control >> 2) & 0x3u);
    const Exact copy(input.rest(), input.restSize());
    std::string_view text(reinterpret_cast<const char *>(copy.data()), input.restSize());
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos)
        text = text.substr(0, nul);

    AppIdFields fields;
    fields.commonName = "untouched";
    fields.keySize = 77;
    const AppIdFields before = fields;
    const int status = qbr::identity::parseAppIdText(context(), text, defaults, flags, fields);
    FUZZ_CHECK_STATUS(status, {0, ZK_ERROR_INVALID_ASSOCIATED_INFO, ZK_ERROR_INVALID_INPUT,
                               ZK_ERROR_INVALID_ENCODING, ZK_ERROR_NUMERIC_CONVERSION});

    const ModelVerdict verdict = model(text);
    if (verdict.status != 0) {
        FUZZ_CHECK(status == verdict.status);
    }
    if (status != 0) {
        FUZZ_CHECK(fields == before);
        return 0;
    }
    FUZZ_CHECK(verdict.status == 0);

    // The fields the text gives are the fields read.
    const auto &slot = verdict.slot;
    FUZZ_CHECK(!fields.commonName.empty() && !fields.application.empty());
    FUZZ_CHECK(qbr::identity::algorithmById(fields.algorithm) != nullptr);
    if (slot[0])
        FUZZ_CHECK(fields.commonName == *slot[0]);
    if (slot[2])
        FUZZ_CHECK(fields.district == slot[2]);
    if (slot[3])
        FUZZ_CHECK(fields.application == *slot[3]);
    if (slot[6])
        FUZZ_CHECK(fields.policy == slot[6]);
    if (slot[7])
        FUZZ_CHECK(fields.label && std::string(fields.label->begin(), fields.label->end()) == *slot[7]);
    if ((flags & qbr::identity::kAppIdTimeRequired) != 0)
        FUZZ_CHECK(slot[1].has_value());
    if ((flags & qbr::identity::kAppIdSizeRequired) != 0)
        FUZZ_CHECK(slot[5].has_value());
    if (slot[1])
        FUZZ_CHECK(fields.time.month != 0);

    // Written back, it reads as the same record.
    std::string built;
    FUZZ_CHECK(qbr::identity::buildAppIdText(fields, built) == 0);
    AppIdFields back;
    FUZZ_CHECK(qbr::identity::parseAppIdText(context(), built, nullptr, 0, back) == 0);
    FUZZ_CHECK(back == fields);
    return 0;
}

} // namespace appid_text_fuzz
