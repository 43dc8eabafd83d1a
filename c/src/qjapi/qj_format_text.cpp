// qj_format_text.cpp - the format text of an embedded FPE object.
//
// "pre4FormatType" <anything> "=" <format name> "@" <options> names one of
// the Lumo formats with its colon-separated options; every other text is
// the name of a custom format of the client policy.  The text comes from
// the caller and is read through the bounded reader.
#include <cstring>

#include "c/src/qjapi/qj_internal.h"
#include "qbr-core/crypto/util/byte_reader.h"

namespace {

constexpr char kPrefix[] = "pre4FormatType";
constexpr std::size_t kPrefixLength = sizeof kPrefix - 1;
constexpr char kCustomFormat[] = "custom";
constexpr char kCustomOption[] = "formatName=";

// Moves reader past the next `octet`; false (reader unmoved) without one.
bool skipPast(qbr::ByteReader &reader, std::uint8_t octet, std::size_t &skipped) {
    for (std::size_t i = 0;; ++i) {
        std::uint8_t next = 0;
        if (!reader.peekAt(i, next))
            return false;
        if (next == octet) {
            skipped = i;
            return reader.skip(i + 1);
        }
    }
}

} // namespace

bool qj_ParseFormatText(const char *text, std::size_t length, QjFormatText &out) {
    qbr::ByteReader reader(text, length);
    if (!reader.expect(kPrefix, kPrefixLength)) {
        out.formatName = kCustomFormat;
        out.options.assign(kCustomOption);
        out.options.append(text, length);
        out.hasOptions = true;
        return true;
    }
    std::size_t skipped = 0;
    if (!skipPast(reader, '=', skipped))
        return false;
    const std::uint8_t *name = reader.current();
    std::size_t nameLength = 0;
    if (!skipPast(reader, '@', nameLength) || nameLength == 0)
        return false;
    out.formatName.assign(reinterpret_cast<const char *>(name), nameLength);
    out.hasOptions = !reader.empty();
    const std::uint8_t *rest = nullptr;
    const std::size_t restLength = reader.remaining();
    reader.readBytes(restLength, rest);
    out.options.assign(reinterpret_cast<const char *>(rest), out.hasOptions ? restLength : 0);
    return true;
}
