// ksinfo_fuzz.cpp - the local test key server's files:
// CorxLoadKeyServerInfo over an information file or a policy template from
// outside.
//
// Input: a control octet (bit 0: the input is the policy template, read
// with a fixed information file; else the information file, read with a
// fixed template; bit 1: a district name of 20 characters instead of the
// default), then the file.
//
// Invariants: only known statuses; a failure leaves the record zeroed; a
// success keeps every text NUL-terminated at its length and every item
// empty exactly when it has no bytes; the record is emptied to zeros.
// Information file: what was read, written back in the file's form
// (keyed lines, counted texts, items in hexadecimal), reads again to the
// same record.  Policy template: a model written here from the template
// rules (counts, non-empty lines without NUL bytes, the first placeholder
// of a line while replacements remain) gives the same text, or refuses
// alike.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "fuzz/fuzz_check.h"
#include "qbr-core/providers/transport/localtest/ksinfo.h"
#include "quiblumo/quiblumo.h"

namespace ksinfo_fuzz {

namespace {

using namespace qbr::fuzz;
namespace lt = qbr::localtest;

constexpr char kLongDistrict[] = "abcdefghij.klmnopqrs";
constexpr char kMinimalPolicy[] = "Replacements = 0\nLines = 1\n<clientPolicy version=\"2\"/>\n";

struct Support {
    ZkMpIntCtx *mp = nullptr;
    ZkFileCtx *files = nullptr;
    std::string dir;
};

Support &support() {
    static Support s = [] {
        Support made;
        ZkCreateMpIntCtx(context(), ZkMpIntImplOpenSSL, nullptr, &made.mp);
        ZkCreateFileCtx(context(), ZkFileImplPOSIX, nullptr, &made.files);
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/qbr-ksinfo-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr)
            made.dir = pattern;
        return made;
    }();
    return s;
}

void spill(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ::chmod(path.c_str(), 0600);
}

std::string minimalInfo() {
    std::string text = "Orig District Name = a#1\nIETF District Name = a#1\nPolicy URL = u\nJKT URL = j\n"
                       "P = 0\nI = 0\n";
    for (std::uint32_t i = 0; i < lt::kItemCount; ++i)
        text += "Item = 0\n";
    return text;
}

int load(const std::string &info, const std::string &policy, const char *district, ZkLocalTestCtx &record) {
    const Support &s = support();
    const std::string name = district != nullptr ? district : "localtest.qro";
    spill(s.dir + "/ksinfo." + name + ".txt", info);
    spill(s.dir + "/ksinfo.localtest.policy.txt", policy);
    record = ZkLocalTestCtx{};
    return CorxLoadKeyServerInfo(context(), s.dir.c_str(), district, s.mp, s.files, &record);
}

bool zeroed(const ZkLocalTestCtx &record) {
    const ZkLocalTestCtx zero{};
    return std::memcmp(&record, &zero, sizeof record) == 0;
}

void checkShape(const ZkLocalTestCtx &record) {
    FUZZ_CHECK(record.districtName != nullptr && record.origDistrictName != nullptr &&
               record.ietfDistrictName != nullptr && record.policyUrl != nullptr && record.jktUrl != nullptr &&
               record.policyText != nullptr);
    FUZZ_CHECK((record.paramsText == nullptr) == (record.paramsTextLength == 0));
    FUZZ_CHECK((record.ietfParamsText == nullptr) == (record.ietfParamsTextLength == 0));
    if (record.paramsText != nullptr)
        FUZZ_CHECK(std::strlen(record.paramsText) <= record.paramsTextLength &&
                   record.paramsText[record.paramsTextLength] == '\0' && record.paramsText[0] == '-');
    if (record.ietfParamsText != nullptr)
        FUZZ_CHECK(record.ietfParamsText[record.ietfParamsTextLength] == '\0' && record.ietfParamsText[0] == '-');
    for (const ZkItem &item : record.items)
        FUZZ_CHECK((item.data == nullptr) == (item.len == 0));
    for (const char *text : {record.origDistrictName, record.ietfDistrictName, record.policyUrl, record.jktUrl})
        FUZZ_CHECK(std::strchr(text, '\n') == nullptr && std::strchr(text, '\r') == nullptr);
}

// What was read, in the file's form.
std::string writeBack(const ZkLocalTestCtx &record) {
    std::string out = std::string("Orig District Name = ") + record.origDistrictName + "\n" +
                      "IETF District Name = " + record.ietfDistrictName + "\n" + "Policy URL = " + record.policyUrl +
                      "\n" + "JKT URL = " + record.jktUrl + "\n";
    auto text = [&](const char *label, const char *bytes, std::uint32_t length) {
        out += std::string(label) + " = " + std::to_string(length) + "\n";
        if (length != 0)
            out.append(bytes, length);
        out += "\n";
    };
    text("PKCS7 parameters length", record.paramsText, record.paramsTextLength);
    text("IETF parameters length", record.ietfParamsText, record.ietfParamsTextLength);
    static const char digits[] = "0123456789ABCDEF";
    for (std::uint32_t i = 0; i < lt::kItemCount; ++i) {
        const ZkItem item = i < lt::kKeptItems ? record.items[i] : ZkItem{nullptr, 0};
        out += "Item " + std::to_string(i) + " length = " + std::to_string(item.len) + "\n";
        if (item.len == 0)
            continue;
        out += "bytes\n";
        // Pairs separated by a space or a line end; nothing after the last
        // (the rest of its line would be read as the next count line).
        for (std::uint32_t b = 0; b < item.len; ++b) {
            if (b != 0)
                out += b % 32 == 0 ? "\n" : " ";
            out += digits[item.data[b] >> 4];
            out += digits[item.data[b] & 15];
        }
        out += "\n";
    }
    return out;
}

bool sameRecord(const ZkLocalTestCtx &a, const ZkLocalTestCtx &b) {
    auto sameText = [](const char *x, const char *y) {
        return (x == nullptr && y == nullptr) || (x != nullptr && y != nullptr && std::strcmp(x, y) == 0);
    };
    if (!sameText(a.origDistrictName, b.origDistrictName) || !sameText(a.ietfDistrictName, b.ietfDistrictName) ||
        !sameText(a.policyUrl, b.policyUrl) || !sameText(a.jktUrl, b.jktUrl) ||
        a.paramsTextLength != b.paramsTextLength || a.ietfParamsTextLength != b.ietfParamsTextLength)
        return false;
    if ((a.paramsTextLength != 0 && std::memcmp(a.paramsText, b.paramsText, a.paramsTextLength) != 0) ||
        (a.ietfParamsTextLength != 0 && std::memcmp(a.ietfParamsText, b.ietfParamsText, a.ietfParamsTextLength) != 0))
        return false;
    for (std::uint32_t i = 0; i < lt::kKeptItems; ++i)
        if (a.items[i].len != b.items[i].len ||
            (a.items[i].len != 0 && std::memcmp(a.items[i].data, b.items[i].data, a.items[i].len) != 0))
            return false;
    return true;
}

// The template model: the lines of a text, each with its carriage returns
// dropped; a line starts after any run of line ends.
struct ModelLines {
    std::string text;
    std::size_t at = 0;
    bool next(std::string &line) {
        while (at < text.size() && (text[at] == '\r' || text[at] == '\n'))
            ++at;
        if (at == text.size())
            return false;
        line.clear();
        while (at < text.size() && text[at] != '\n') {
            if (text[at] != '\r')
                line += text[at];
            ++at;
        }
        return true;
    }
};

// 0 and the count, or 17.
int modelCount(ModelLines &lines, std::uint64_t &count) {
    std::string line;
    if (!lines.next(line))
        line.clear();
    if (line.size() > lt::kCountLineMax)
        return ZK_ERROR_INVALID_INPUT;
    const auto eq = line.find('=');
    if (eq == std::string::npos || line.size() < eq + 2 || line[eq + 1] != ' ')
        return ZK_ERROR_INVALID_INPUT;
    const std::string digits = line.substr(eq + 2);
    if (digits.find_first_not_of("0123456789") != std::string::npos)
        return ZK_ERROR_INVALID_INPUT;
    count = 0;
    for (char c : digits) {
        count = count * 10 + std::uint64_t(c - '0');
        if (count > 0xFFFFFFFFull)
            return ZK_ERROR_INVALID_INPUT;
    }
    return 0;
}

int modelPolicy(const std::string &file, const std::string &district, std::string &out) {
    ModelLines lines{file};
    std::uint64_t replacements = 0, count = 0;
    if (modelCount(lines, replacements) != 0 || modelCount(lines, count) != 0)
        return ZK_ERROR_INVALID_INPUT;
    const std::string placeholder = lt::kPolicyPlaceholder;
    std::uint64_t bound = file.size();
    if (district.size() > placeholder.size())
        bound += (district.size() - placeholder.size()) * replacements;
    if (bound > 0xFFFFFFFFull)
        return ZK_ERROR_INVALID_INPUT;
    out.clear();
    std::string line;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (!lines.next(line))
            return ZK_ERROR_INVALID_INPUT;
        // The policy text is NUL-terminated: a NUL byte would cut it.
        if (line.find('\0') != std::string::npos)
            return ZK_ERROR_INVALID_INPUT;
        const auto at = line.find(placeholder);
        if (replacements != 0 && at != std::string::npos) {
            line.replace(at, placeholder.size(), district);
            --replacements;
        }
        out += line + "\n";
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (support().dir.empty() || support().mp == nullptr || support().files == nullptr)
        return 0;
    Input in(data, size);
    const std::uint8_t control = in.byte();
    const std::string file(reinterpret_cast<const char *>(in.rest()), in.restSize());
    const char *district = (control & 2) != 0 ? kLongDistrict : nullptr;
    const bool policyMode = (control & 1) != 0;
    ZkLocalTestCtx record{};
    const int status =
        policyMode ? load(minimalInfo(), file, district, record) : load(file, kMinimalPolicy, district, record);
    // Keys that do not load answer their key parameter's statuses
    // (zk_dsa.h, zk_ecdsa.h): the DSA key's 8 for an absent g or x and 18
    // for an empty one among them.
    FUZZ_CHECK_STATUS(status, {0, ZK_ERROR_INVALID_INPUT, ZK_ERROR_INVALID_ASSOCIATED_INFO, ZK_ERROR_INVALID_KEY_OBJ,
                               ZK_ERROR_INVALID_SET, ZK_ERROR_NULL_ARG, ZK_ERROR_INVALID_INPUT_LENGTH});
    if (status != 0) {
        FUZZ_CHECK(zeroed(record));
    } else {
        checkShape(record);
        FUZZ_CHECK(std::strcmp(record.districtName, district != nullptr ? district : "localtest.qro") == 0);
    }
    if (policyMode) {
        std::string expected;
        const int model = modelPolicy(file, district != nullptr ? district : "localtest.qro", expected);
        FUZZ_CHECK(model == status);
        if (status == 0)
            FUZZ_CHECK(expected == record.policyText);
    } else if (status == 0) {
        ZkLocalTestCtx again{};
        const int second = load(writeBack(record), kMinimalPolicy, district, again);
        FUZZ_CHECK(second == 0);
        FUZZ_CHECK(sameRecord(record, again));
        CorxLocalTestCtxEmpty(context(), &again);
    }
    CorxLocalTestCtxEmpty(context(), &record);
    FUZZ_CHECK(zeroed(record));
    return 0;
}

} // namespace ksinfo_fuzz
