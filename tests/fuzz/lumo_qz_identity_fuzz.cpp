// lumo_qz_identity_fuzz.cpp - identity texts of the secure-file calls from
// outside through QxConstructQZIdentityFromString, held against a model
// written here from the form: the text splits at each ':' not preceded by
// a backslash, each part unescaped (a part ending in a lone backslash is
// refused); one part is the address at the current time, two parts the
// address and a time of exactly 13 characters, twelve digits YYMMDDhhmmss
// and 'Z' (RFC 5280 4.1.2.5.1: YY of 50 and above is 19YY), February of 28
// days, April, June, September and November of 30; anything else is 17.
// Invariants: only known statuses; 17 exactly where the model refuses the
// text; no identity after a failure; an accepted two-part text holds the
// model's time, and a time before the first e-mail period (2002-01-06) is
// never accepted.
//
// Input: the text (up to its first NUL).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "quiblumo/qj_errors.h"
#include "quiblumo/qj_libctx.h"
#include "quiblumo/qx_tarnix.h"

namespace lumo_qz_identity_fuzz {

namespace {

using namespace qbr::fuzz;

struct Verdict {
    bool refused = false; // 17
    int parts = 0;
    std::string address;
    ZkTime time{};
};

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

int daysIn(int month) { return month == 2 ? 28 : (month == 4 || month == 6 || month == 9 || month == 11) ? 30 : 31; }

Verdict model(const std::string &text) {
    Verdict v;
    std::vector<std::string> parts;
    if (!text.empty()) {
        std::size_t start = 0;
        for (std::size_t i = 0; i <= text.size(); ++i)
            if (i == text.size() || (text[i] == ':' && (i == 0 || text[i - 1] != '\\'))) {
                parts.push_back(text.substr(start, i - start));
                start = i + 1;
            }
    }
    v.parts = static_cast<int>(parts.size());
    std::vector<std::string> plain(parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i)
        if (!unescape(parts[i], &plain[i])) {
            v.refused = true;
            return v;
        }
    if (parts.empty() || parts.size() > 2) {
        v.refused = true;
        return v;
    }
    v.address = plain[0];
    if (parts.size() == 1)
        return v;
    const std::string &t = plain[1];
    if (t.size() != 13 || t[12] != 'Z') {
        v.refused = true;
        return v;
    }
    int f[6] = {};
    for (int i = 0; i < 12; ++i) {
        if (t[i] < '0' || t[i] > '9') {
            v.refused = true;
            return v;
        }
        f[i / 2] = f[i / 2] * 10 + (t[i] - '0');
    }
    v.time = ZkTime{f[0] >= 50 ? 1900 + f[0] : 2000 + f[0], f[1], f[2], f[3], f[4], f[5]};
    v.refused = f[1] < 1 || f[1] > 12 || f[2] < 1 || f[2] > daysIn(f[1]) || f[3] > 23 || f[4] > 59 || f[5] > 59;
    return v;
}

bool beforeFirstPeriod(const ZkTime &t) {
    return t.year < 2002 || (t.year == 2002 && t.month == 1 && t.day < 6);
}

QjLibCtx *lumo() {
    static QjLibCtx *ctx = [] {
        QjLibCtx *made = nullptr;
        if (QxCreateLibCtx(LIB_CTX_MEMORY_STORAGE | LIB_CTX_NO_POLICY, CHARACTER_SET_ASCII, nullptr, nullptr,
                           nullptr, nullptr, &made) != 0)
            fail(__FILE__, __LINE__, "no Lumo context");
        return made;
    }();
    return ctx;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.substr(0, text.find('\0'));
    const Verdict expected = model(text);

    ZkIdentityObject *identity = nullptr;
    const int status = QxConstructQZIdentityFromString(lumo(), text.c_str(), &identity);
    FUZZ_CHECK_STATUS(status, {0, QJ_ERROR_INVALID_INPUT, QJ_ERROR_INVALID_ASSOCIATED_INFO});
    FUZZ_CHECK((status == QJ_ERROR_INVALID_INPUT) == expected.refused);
    FUZZ_CHECK((status == 0) == (identity != nullptr));
    if (status == 0) {
        FUZZ_CHECK(expected.address.find('@') != std::string::npos);
        if (expected.parts == 2) {
            FUZZ_CHECK(!beforeFirstPeriod(expected.time));
            void *out = nullptr;
            FUZZ_CHECK(ZkGetIdentityParam(identity, ZkIdentityParam822Email, &out) == 0);
            const ZkTime &t = static_cast<ZkEmailValidityInfo *>(out)->time;
            FUZZ_CHECK(t.year == expected.time.year && t.month == expected.time.month && t.day == expected.time.day &&
                       t.hour == expected.time.hour && t.minute == expected.time.minute &&
                       t.second == expected.time.second);
        }
    }
    ZkDestroyIdentityObject(&identity);
    qj_clearErrorStack(lumo());
    return 0;
}

} // namespace lumo_qz_identity_fuzz
