// appid_text.cpp - reading and writing the app-id text.
#include "qbr-core/ibe/identity/appid_text.h"

#include <array>
#include <cstring>
#include <limits>
#include <utility>

#include "qbr-core/crypto/object/strings.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/time_values.h"
#include "quiblumo/zk_status.h"

namespace qbr::identity {

namespace {

// Turns the colon-joined app-id text into an AppIdFields record and back, and copies or views such
// a record as a ZkAppIdInfo. Parsing runs in three passes: split and unescape the text, assign the
// pieces to slots by position or keyword, then fill the record from the slots or the defaults.
// Building goes the other way and asks the same keywordOf whether a value would be misread, so
// both directions share one keyword rule. Both work on locals and move the result out at the end,
// which leaves the caller's output untouched on failure.
constexpr const char kSource[] = "qbr-core/ibe/identity/appid_text";

constexpr std::size_t kFieldCount = 8;
// The enumerators serve both as positions in the text and as indexes into kKeywords, so reordering
// them changes the text format and needs the same change in the table.
enum Slot : std::size_t { kCommonName, kTime, kDistrict, kApplication, kAlgorithm, kSize, kPolicy, kLabel };

// The keywords in the order they are tried; a field names one by any
// leading part of it (one letter at least) followed by '='.
constexpr std::array<std::string_view, kFieldCount> kKeywords = {
    "cn", "time", "district", "application", "algorithm", "size", "policy", "label"};

constexpr char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The slot a field names by keyword, or -1 when it is a positional field.
// A lone "a" would name both application and algorithm: it names neither.
int keywordOf(std::string_view field) {
    // The test sees the unescaped field, so a positional value such as "t=5" reads as the time
    // keyword. "x=5" matches nothing and stays positional, '=' included.
    const std::size_t equals = field.find('=');
    if (equals == std::string_view::npos || equals == 0)
        return -1;
    const std::string_view prefix = field.substr(0, equals);
    for (std::size_t slot = 0; slot < kFieldCount; ++slot) {
        const std::string_view keyword = kKeywords[slot];
        if (prefix.size() > keyword.size())
            continue;
        bool match = true;
        // The keywords are lower case already, so folding the field's side is enough: "DIST="
        // names district.
        for (std::size_t i = 0; i < prefix.size() && match; ++i)
            match = lowerAscii(prefix[i]) == keyword[i];
        if (!match)
            continue;
        // Two letters settle it: "ap" is application and "al" algorithm. The other keywords differ
        // in their first letter, so one letter is enough for them.
        if (prefix.size() == 1 && (slot == kApplication || slot == kAlgorithm))
            continue;
        return static_cast<int>(slot);
    }
    return -1;
}

bool nonEmpty(const char *text) { return text != nullptr && text[0] != '\0'; }

std::optional<std::string> optionalText(const char *text) {
    if (!nonEmpty(text))
        return std::nullopt;
    return std::string(text);
}

// A set pointer with length 0 also counts as absent, which keeps empty labels out of the optional.
std::optional<std::vector<std::uint8_t>> optionalLabel(const unsigned char *label, std::uint32_t length) {
    if (label == nullptr || length == 0)
        return std::nullopt;
    return std::vector<std::uint8_t>(label, label + length);
}

bool isEmptyTime(const ZkTime &t) {
    return t.year == 0 && t.month == 0 && t.day == 0 && t.hour == 0 && t.minute == 0 && t.second == 0;
}

// The time of a time field: a GeneralizedTime of 15 characters or a UTCTime
// of 13.  The record keeps month 0 for "now", so a time written in the text
// must be a valid moment.
int readTimeField(ZkLibCtx *ctx, const ErrorSite &err, const std::string &field, ZkTime &time) {
    ZkTime read{};
    int status = 0;
    // The length alone picks the reader, so a field of another length is refused before any
    // conversion.
    if (field.size() == kGeneralizedTimeLength)
        status = CorxConvertGenTimeToZkTime(ctx, field.c_str(), kGeneralizedTimeLength, &read);
    else if (field.size() == kUtcTimeLength)
        status = CorxConvertUTCToZkTime(ctx, field.c_str(), &read);
    else
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "time field of neither 13 nor 15 characters");
    if (status != 0)
        return err.pass(status, __LINE__);
    if (isEmptyTime(read) || CorxIsValidTime(nullptr, &read) != 0)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "time field is not a valid moment");
    // The caller's time is written only after the checks have passed.
    time = read;
    return 0;
}

// Inverse of the unescaping in parseAppIdText: the value a:b is written as a\:b.
void appendEscaped(std::string &out, std::string_view value) {
    for (char c : value) {
        if (c == ':' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
}

} // namespace

// Times are compared member by member. An absent optional differs from one holding an empty value,
// so the rule that empty values are not kept matters here.
bool operator==(const AppIdFields &a, const AppIdFields &b) {
    return a.commonName == b.commonName && a.time.year == b.time.year && a.time.month == b.time.month &&
           a.time.day == b.time.day && a.time.hour == b.time.hour && a.time.minute == b.time.minute &&
           a.time.second == b.time.second && a.district == b.district && a.application == b.application &&
           a.algorithm == b.algorithm && a.keySize == b.keySize && a.policy == b.policy && a.label == b.label;
}

int parseAppIdText(ZkLibCtx *ctx, std::string_view text, const ZkAppIdInfo *defaults, std::uint32_t flags,
                   AppIdFields &fields) {
    const ErrorSite err(ctx, nullptr, kSource, "CorxIdParamAppIdString");
    // Cutting at the NUL also means the c_str() calls further down hand over whole fields.
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos)
        text = text.substr(0, nul);
    if (text.empty())
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "empty app-id text");

    // Split at the unescaped ':', removing the escapes.  Runs without ':'
    // and '\' are copied whole.
    std::array<std::string, kFieldCount> split;
    // Stays within the array: once the eighth field is stored, the loop either ends or raises
    // before a ninth is begun.
    std::size_t count = 0;
    std::string current;
    const std::size_t n = text.size();
    // Each round copies one plain run and then handles the character that stopped it. An escape
    // leaves current open, so a\:b gathers "a", ":" and "b" into the single field a:b.
    for (std::size_t i = 0;;) {
        std::size_t j = i;
        while (j < n && text[j] != ':' && text[j] != '\\')
            ++j;
        current.append(text.data() + i, j - i);
        if (j == n) {
            split[count++] = std::move(current);
            break;
        }
        if (text[j] == '\\') {
            if (j + 1 == n || (text[j + 1] != ':' && text[j + 1] != '\\'))
                return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "'\\' before neither ':' nor '\\'");
            current.push_back(text[j + 1]);
            i = j + 2;
            if (i == n) {
                split[count++] = std::move(current);
                break;
            }
            continue;
        }
        split[count++] = std::move(current);
        // A moved-from string has an unspecified value, so it is cleared before the next field is
        // gathered.
        current.clear();
        // "a:b:" gives two fields, not three. Because this test comes before the count test, eight
        // fields with a closing ':' are still accepted.
        if (j + 1 == n)
            break; // a ':' at the end ends the text
        if (count == kFieldCount)
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "more than eight fields");
        i = j + 1;
    }

    // Keywords: positional fields up to the first keyword field, keyword
    // fields after it.  Empty fields are absent wherever they stand.
    std::array<std::optional<std::string>, kFieldCount> slot;
    // Kept apart from slot because "policy=" sets no value yet still counts as given: a second
    // policy keyword is refused, while the default policy still applies.
    std::array<bool, kFieldCount> byKeyword{};
    bool keywords = false;
    for (std::size_t position = 0; position < count; ++position) {
        std::string &field = split[position];
        const int keyword = keywordOf(field);
        if (keyword >= 0) {
            const auto k = static_cast<std::size_t>(keyword);
            if (byKeyword[k])
                return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "keyword given twice");
            // "alice:cn=bob" fails here, while ":cn=bob" passes because the empty first field left
            // the slot free.
            if (slot[k])
                return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "keyword names a field given by position");
            byKeyword[k] = true;
            keywords = true;
            // Cut at the first '=' only, so later ones belong to the value: "cn=a=b" gives a=b.
            std::string value = field.substr(field.find('=') + 1);
            if (!value.empty())
                slot[k] = std::move(value);
        } else if (!field.empty()) {
            if (keywords)
                return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "field without keyword after a keyword field");
            // The position is the slot number: in "alice:::mail" the last field has position 3,
            // the application.
            slot[position] = std::move(field);
        }
    }

    AppIdFields result;
    if (slot[kCommonName])
        result.commonName = std::move(*slot[kCommonName]);
    else if (defaults != nullptr && nonEmpty(defaults->commonName))
        result.commonName = defaults->commonName;
    else
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "no common name");

    if (slot[kTime]) {
        if (int status = readTimeField(ctx, err, *slot[kTime], result.time); status != 0)
            return status;
    } else if ((flags & kAppIdTimeRequired) != 0) {
        // With the flag set the defaults are not consulted, so a time in them does not satisfy the
        // requirement.
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "no time");
    } else if (defaults != nullptr && defaults->time.month != 0) {
        result.time = defaults->time;
    }

    if (slot[kDistrict])
        result.district = std::move(slot[kDistrict]);
    else if (defaults != nullptr)
        result.district = optionalText(defaults->district);

    if (slot[kApplication])
        result.application = std::move(*slot[kApplication]);
    else if (defaults != nullptr && nonEmpty(defaults->application))
        result.application = defaults->application;
    else
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "no application");

    if (slot[kAlgorithm]) {
        const AppIdAlgorithm *row = algorithmByName(*slot[kAlgorithm]);
        if (row == nullptr)
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "unknown algorithm name");
        result.algorithm = row->id;
    } else if (defaults != nullptr && algorithmById(defaults->algorithm) != nullptr) {
        result.algorithm = defaults->algorithm;
    } else {
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "no known algorithm");
    }

    if (slot[kSize]) {
        // Read into 64 bits so that a number above 2^32 - 1 is seen and refused instead of being
        // cut to 32 bits.
        std::uint64_t size = 0;
        if (int status = CorxDecimalStringToNum(slot[kSize]->c_str(), &size, ctx); status != 0)
            return err.pass(status, __LINE__);
        if (size > std::numeric_limits<std::uint32_t>::max())
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "key size above 2^32 - 1");
        result.keySize = static_cast<std::uint32_t>(size);
    } else if ((flags & kAppIdSizeRequired) != 0) {
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "no key size");
    } else if (defaults != nullptr) {
        result.keySize = defaults->keySize;
    }

    if (slot[kPolicy])
        result.policy = std::move(slot[kPolicy]);
    else if (defaults != nullptr)
        result.policy = optionalText(defaults->policy);

    if (slot[kLabel])
        result.label.emplace(slot[kLabel]->begin(), slot[kLabel]->end());
    else if (defaults != nullptr)
        result.label = optionalLabel(defaults->label, defaults->labelLength);

    // Single point where the caller's record changes.
    fields = std::move(result);
    return 0;
}

int buildAppIdText(const AppIdFields &fields, std::string &text) {
    // These are views into fields and into the local buffers timeText and sizeText, which
    // therefore have to stay in scope until the text is assembled.
    std::array<std::string_view, kFieldCount> value;
    value[kCommonName] = fields.commonName;
    char timeText[kGeneralizedTimeLength + 1] = {};
    if (fields.time.month != 0) {
        std::uint32_t written = 0;
        // A UTCTime has a two-digit year, which stands for 1950 to 2049. If that conversion writes
        // nothing, the GeneralizedTime is tried before giving up.
        if (fields.time.year >= 1950 && fields.time.year <= 2049)
            written = CorxConvertZkTimeToUTC(&fields.time, timeText, nullptr, nullptr);
        if (written == 0)
            written = CorxConvertZkTimeToGen(&fields.time, timeText);
        if (written == 0)
            return ZK_ERROR_INVALID_TIME;
        value[kTime] = std::string_view(timeText, written);
    }
    if (fields.district)
        value[kDistrict] = *fields.district;
    value[kApplication] = fields.application;
    if (const AppIdAlgorithm *row = algorithmById(fields.algorithm); row != nullptr)
        value[kAlgorithm] = row->name;
    char sizeText[16] = {};
    if (fields.keySize != 0) {
        // Digits are filled in from the end of the buffer: 256 puts '6', '5', '2' at 15, 14, 13,
        // and the view starts at 13 with length 3. A 32-bit value needs at most ten digits.
        std::size_t at = sizeof sizeText;
        for (std::uint32_t rest = fields.keySize; rest != 0; rest /= 10)
            sizeText[--at] = static_cast<char>('0' + rest % 10);
        value[kSize] = std::string_view(sizeText + at, sizeof sizeText - at);
    }
    if (fields.policy)
        value[kPolicy] = *fields.policy;
    if (fields.label)
        value[kLabel] = std::string_view(reinterpret_cast<const char *>(fields.label->data()), fields.label->size());

    // Upper bound for the reserve: a separator per field, each byte doubled by escaping, and 12
    // for the longest keyword, "application", with its '='.
    std::size_t length = kFieldCount;
    for (std::string_view v : value) {
        // The parser stops at the first NUL, so such a value could not be read back.
        if (v.find('\0') != std::string_view::npos)
            return ZK_ERROR_INVALID_INPUT;
        length += 2 * v.size() + 12;
    }
    std::string out;
    out.reserve(length);
    bool keywords = false;
    bool first = true;
    for (std::size_t slot = 0; slot < kFieldCount; ++slot) {
        const std::string_view v = value[slot];
        // Once on, the switch stays on, since the parser refuses a positional field after a
        // keyword field. With district "d=1" the text becomes alice::district=d=1:application=mail
        // and so on.
        if (!keywords && !v.empty() && keywordOf(v) >= 0)
            keywords = true;
        // An empty field may be dropped only in keyword form. In positional form its ':' must
        // stay, or the later values would move to other slots.
        if (keywords && v.empty())
            continue;
        if (!first)
            out.push_back(':');
        first = false;
        if (keywords) {
            out.append(kKeywords[slot]);
            out.push_back('=');
        }
        appendEscaped(out, v);
    }
    text = std::move(out);
    return 0;
}

// Copies without checking: an unknown algorithm id or an invalid time is carried over as it
// stands.
AppIdFields fieldsFromInfo(const ZkAppIdInfo &info) {
    AppIdFields fields;
    if (info.commonName != nullptr)
        fields.commonName = info.commonName;
    fields.time = info.time;
    fields.district = optionalText(info.district);
    if (info.application != nullptr)
        fields.application = info.application;
    fields.algorithm = info.algorithm;
    fields.keySize = info.keySize;
    fields.policy = optionalText(info.policy);
    fields.label = optionalLabel(info.label, info.labelLength);
    return fields;
}

// The common name and application pointers are not null even when the texts are empty, unlike
// those of an absent district, policy or label.
ZkAppIdInfo infoView(const AppIdFields &fields) {
    ZkAppIdInfo info{};
    info.commonName = fields.commonName.c_str();
    info.time = fields.time;
    info.district = fields.district ? fields.district->c_str() : nullptr;
    info.application = fields.application.c_str();
    info.algorithm = fields.algorithm;
    info.keySize = fields.keySize;
    info.policy = fields.policy ? fields.policy->c_str() : nullptr;
    if (fields.label) {
        info.label = fields.label->data();
        info.labelLength = static_cast<ZkU32>(fields.label->size());
    }
    return info;
}

} // namespace qbr::identity
