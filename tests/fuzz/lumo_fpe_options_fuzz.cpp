// lumo_fpe_options_fuzz.cpp - Lumo FPE options from outside through
// QxintCreateFPEObject, split at unescaped colons as the Lumo callers split
// an options string.  Checks: only known statuses; a failure hands out no
// object and no mask copy; an unknown format builds nothing; a model of
// the reading written here from its rules (lettersnumbers reads nothing;
// every other format refuses an option without "=" with 1, and, within its
// count limits, a name that is none of its keywords with 31; an accepted
// object has only keyword names and keeps the last "maskidentity",
// "digits", "sign" and "bytes"); and the round trip: the options written
// back (colons and backslashes escaped) and split again give the same
// status and the same kept values.
//
// Input: format octet (modulo 12), then the options text (up to its first
// NUL).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "c/src/fpe/fpe_format.h"
#include "fuzz/fuzz_check.h"
#include "quiblumo/qj_utils.h"
#include "quiblumo/zk_fpe.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_mpint.h"
#include "support/lumo_context.h"

namespace lumo_fpe_options_fuzz {

namespace {

using namespace qbr::fuzz;

// One context for the process, with the multiple-precision context the
// numbers formats take (no client policy: custom formats are refused).
qbr::test::LumoContext &lumo() {
    static qbr::test::LumoContext context;
    static const bool ready = [] {
        ZkMpIntCtx *mp = nullptr;
        if (ZkCreateMpIntCtx(context.zk(), ZkMpIntImplOpenSSL, nullptr, &mp) != 0 ||
            ZkSetLibCtxParam(context.zk(), ZkLibCtxParamMpCtx, mp) != 0)
            std::abort();
        ZkDestroyMpIntCtx(&mp);
        return true;
    }();
    (void)ready;
    return context;
}

struct Made {
    int status = 0;
    bool built = false;
    std::string mask;
    bool hasMask = false;
    QxFPEFormatExtras extras{};
};

// The options of text, split and unescaped by the Lumo splitter.
int split(const std::string &text, std::vector<std::string> *options, std::vector<bool> *isNull) {
    ZkU32 count = 0;
    char **parts = nullptr;
    const int status = QxParseFormatString(lumo().ctx(), text.c_str(), ':', &count, &parts);
    options->clear();
    isNull->clear();
    for (ZkU32 i = 0; i < count; ++i) {
        options->push_back(parts[i] != nullptr ? parts[i] : "");
        isNull->push_back(parts[i] == nullptr);
        qj_Free(lumo().ctx(), parts[i]);
    }
    qj_Free(lumo().ctx(), parts);
    return status;
}

Made create(ZkU32 format, const std::vector<std::string> &options, const std::vector<bool> &isNull) {
    std::vector<const char *> pointers;
    for (std::size_t i = 0; i < options.size(); ++i)
        pointers.push_back(isNull[i] ? nullptr : options[i].c_str());
    Made made;
    ZkFPEObject *const sentinel = reinterpret_cast<ZkFPEObject *>(&made);
    ZkFPEObject *object = sentinel;
    made.status = QxintCreateFPEObject(lumo().ctx(), nullptr, format, static_cast<ZkU32>(pointers.size()),
                                       pointers.empty() ? nullptr : pointers.data(), &object, &made.extras);
    if (made.status != 0) {
        FUZZ_CHECK(object == sentinel);
        FUZZ_CHECK(made.extras.maskIdentity == nullptr);
    } else {
        made.built = object != sentinel;
        FUZZ_CHECK(made.built == (format >= 1 && format <= 11));
        if (made.built)
            FUZZ_CHECK(object != nullptr);
        if (made.built)
            ZkDestroyFPEObject(&object);
    }
    made.hasMask = made.extras.maskIdentity != nullptr;
    if (made.hasMask)
        made.mask = made.extras.maskIdentity;
    qj_Free(lumo().ctx(), made.extras.maskIdentity);
    made.extras.maskIdentity = nullptr;
    qj_clearErrorStack(lumo().ctx());
    return made;
}

std::string lower(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return s;
}

// The keywords and option counts of each format, from the form.
struct Rule {
    std::set<std::string> keywords;
    std::size_t least, most;
};

const Rule *ruleOf(ZkU32 format) {
    static const Rule rules[12] = {
        {{}, 0, ~std::size_t{0}},
        {{}, 0, ~std::size_t{0}},
        {{"format"}, 1, 1},
        {{"min", "max"}, 2, 2},
        {{"ignorefirst", "recomputechecksum"}, 0, 2},
        {{"maskidentity", "firstfiveonly"}, 0, 2},
        {{"minyear", "maxyear"}, 2, 2},
        {{"mincharlen", "maxcharlen", "charlist"}, 0, 3},
        {{"min", "max", "digits", "sign"}, 0, 4},
        {{"min", "max", "bytes", "sign"}, 0, 4},
        {{"formatname"}, 1, 1},
        {{"mincharlen", "maxcharlen", "incharlist", "outcharlist"}, 2, 4}};
    return format < 12 ? &rules[format] : nullptr;
}

std::string escape(const std::string &s) {
    std::string out;
    for (char c : s) {
        if (c == ':' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Input input(data, size);
    const ZkU32 format = input.byte() % 12;
    std::string text(reinterpret_cast<const char *>(input.rest()), input.restSize());
    text = text.substr(0, text.find('\0'));

    std::vector<std::string> options;
    std::vector<bool> isNull;
    if (split(text, &options, &isNull) != 0) { // a lone trailing backslash
        qj_clearErrorStack(lumo().ctx());
        return 0;
    }
    const Made made = create(format, options, isNull);
    FUZZ_CHECK_STATUS(made.status, {0, ZK_ERROR_GENERAL, ZK_ERROR_UNIMPLEMENTED, ZK_ERROR_NULL_ARG,
                                    ZK_ERROR_INVALID_ASSOCIATED_INFO, ZK_ERROR_INVALID_INPUT,
                                    ZK_ERROR_INVALID_INPUT_LENGTH, QJ_ERROR_INVALID_PARAMS,
                                    QJ_ERROR_NUMERIC_CONVERSION, QJ_ERROR_MIN_OR_MAX_NOT_INTEGER,
                                    ZK_ERROR_CENTRALIZED_FORMAT_NOT_FOUND});

    // The model of the reading.
    const Rule *rule = ruleOf(format);
    bool allHaveEquals = true;
    std::vector<std::string> names, values;
    for (std::size_t i = 0; i < options.size(); ++i) {
        const std::size_t eq = isNull[i] ? std::string::npos : options[i].find('=');
        allHaveEquals = allHaveEquals && eq != std::string::npos;
        names.push_back(eq == std::string::npos ? "" : lower(options[i].substr(0, eq)));
        values.push_back(eq == std::string::npos ? "" : options[i].substr(eq + 1));
    }
    if (format == QX_FPE_FORMAT_LETTERSNUMBERS)
        FUZZ_CHECK(made.status == 0);
    else if (!options.empty() && !allHaveEquals)
        FUZZ_CHECK(made.status == ZK_ERROR_GENERAL);
    if (format >= 2 && format != QX_FPE_FORMAT_CUSTOM && allHaveEquals && options.size() >= rule->least &&
        options.size() <= rule->most) {
        bool allKeywords = true;
        for (const std::string &n : names)
            allKeywords = allKeywords && rule->keywords.count(n) != 0;
        if (!allKeywords)
            FUZZ_CHECK(made.status == QJ_ERROR_INVALID_PARAMS);
    }
    if (made.status == 0 && format >= 2) {
        std::string mask;
        bool hasMask = false;
        int digits = -1, sign = -1, bytes = 0;
        for (std::size_t i = 0; i < names.size(); ++i) {
            FUZZ_CHECK(rule->keywords.count(names[i]) != 0);
            if (names[i] == "maskidentity")
                mask = values[i], hasMask = true;
            const auto number = [&](int *out) {
                int v = 0;
                FUZZ_CHECK(QxStringToInt(lumo().ctx(), values[i].c_str(), &v) == 0);
                *out = v;
            };
            if (names[i] == "digits")
                number(&digits);
            if (names[i] == "sign")
                number(&sign);
            if (names[i] == "bytes")
                number(&bytes);
        }
        FUZZ_CHECK(made.hasMask == hasMask && made.mask == mask);
        FUZZ_CHECK(made.extras.digits == digits && made.extras.sign == sign && made.extras.bytes == bytes);
    }

    // The round trip through the written-back options string.
    if (!options.empty() && allHaveEquals) {
        std::string written;
        for (std::size_t i = 0; i < options.size(); ++i)
            written += (i == 0 ? "" : ":") + escape(options[i]);
        std::vector<std::string> again;
        std::vector<bool> againNull;
        FUZZ_CHECK(split(written, &again, &againNull) == 0);
        FUZZ_CHECK(again == options);
        const Made second = create(format, again, againNull);
        FUZZ_CHECK(second.status == made.status && second.built == made.built);
        FUZZ_CHECK(second.mask == made.mask && second.extras.digits == made.extras.digits &&
                   second.extras.sign == made.extras.sign && second.extras.bytes == made.extras.bytes &&
                   second.extras.ssnFirstFiveOnly == made.extras.ssnFirstFiveOnly &&
                   second.extras.customType == made.extras.customType);
    }
    return 0;
}

} // namespace lumo_fpe_options_fuzz
