// appid_text.h - the app-id text: eight fields joined by ':' (zk_appid.h
// describes the form), read into an owned field record and written back.
//
// The record owns its texts.  Reading applies the defaults of the fields the
// text leaves out, so a record that reads successfully has a common name and
// an application and a known algorithm id; the time may still be the empty
// time (month 0: "now", for the identity to fill in) and the key size 0 (the
// algorithm's default).  Times and sizes are taken as written: whether the
// time is a valid moment and whether the algorithm takes the size is decided
// when the identity is built.
//
// Writing escapes ':' and '\' in every field, so that parse(build(x)) == x
// for every record without NUL bytes; for records whose district and
// application hold neither character and whose values do not read as
// keyword fields, the text is the plain positional form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qbr-core/ibe/identity/appid_algorithms.h"
#include "quiblumo/zk_appid.h"
#include "quiblumo/zk_time.h"
#include "quiblumo/zk_types.h"

namespace qbr::identity {

// Flags of parseAppIdText.
inline constexpr std::uint32_t kAppIdTimeRequired = 0x1; // the text must give the time
inline constexpr std::uint32_t kAppIdSizeRequired = 0x2; // the text must give the key size

// The eight fields, owned.  An absent optional is "not given"; an empty
// text or label is never kept in an optional (absent and empty mean the
// same in the text).
struct AppIdFields {
    std::string commonName;
    ZkTime time{};                              // month 0: now
    std::optional<std::string> district;        // qualified name domain#serial
    std::string application;
    std::uint32_t algorithm = 0;                // ZK_ID_ALG_...
    std::uint32_t keySize = 0;                  // bits; 0: the algorithm's default
    std::optional<std::string> policy;
    std::optional<std::vector<std::uint8_t>> label;
};

bool operator==(const AppIdFields &a, const AppIdFields &b);
inline bool operator!=(const AppIdFields &a, const AppIdFields &b) { return !(a == b); }

// Reads an app-id text.  The text ends at its first NUL, if it has one.
// defaults (NULL: none) supplies the fields the text leaves out: its texts
// when not NULL and not empty, its time when its month is not 0, its
// algorithm and key size when not 0, its label when the pointer is set.
// flags: kAppIdTimeRequired, kAppIdSizeRequired.
//
// Statuses:
//  - ZK_ERROR_INVALID_ASSOCIATED_INFO: an empty text; a '\' before a
//    character other than ':' and '\', or at the end; a ninth field; no
//    common name or no application, from the text or the defaults; a time
//    field of another length than 13 or 15; an unknown algorithm name, or
//    no algorithm at all (a default of 0); a key size above 2^32 - 1; a time
//    or size missing that flags require;
//  - ZK_ERROR_INVALID_INPUT: a keyword twice, a field without keyword after
//    a keyword field, a keyword naming a field already given by position;
//  - the time readers' ZK_ERROR_INVALID_ENCODING for bad time text and
//    CorxDecimalStringToNum's ZK_ERROR_NUMERIC_CONVERSION for a size that is
//    not decimal digits.
// ctx must be a library context; failures are recorded in it.  On failure
// fields is left as it was.
int parseAppIdText(ZkLibCtx *ctx, std::string_view text, const ZkAppIdInfo *defaults, std::uint32_t flags,
                   AppIdFields &fields);

// Writes the text of fields into text (replacing its contents): common
// name, time, district, application, algorithm name, key size, policy,
// label, joined by ':', each with '\' before every ':' and '\'.  The time is
// a UTCTime for the years 1950-2049, a GeneralizedTime otherwise, and
// nothing for a time whose month is 0 ("now"); an algorithm without a name and a size of 0
// write nothing.  From the first value that would read back as a keyword
// field on, every non-empty field is written with its keyword.
// Statuses: ZK_ERROR_INVALID_INPUT when a field holds a NUL byte;
// ZK_ERROR_INVALID_TIME for a non-empty time whose fields have no place in
// a GeneralizedTime (year outside 0-9999, another field outside 0-99).  On
// failure text is left as it was.  Nothing is recorded.
int buildAppIdText(const AppIdFields &fields, std::string &text);

// An owned copy of an info: NULL and empty texts become absent (the common
// name and application empty), the label is copied when its pointer is set.
AppIdFields fieldsFromInfo(const ZkAppIdInfo &info);

// An info whose pointers point into fields (valid while fields lives and is
// not changed); absent texts and label are NULL.
ZkAppIdInfo infoView(const AppIdFields &fields);

} // namespace qbr::identity
