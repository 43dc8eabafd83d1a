// fpe_config.cpp - the central FPE configuration of the client policy:
// defaults of the FPE objects, custom formats ("FormatMapping") with their
// masks and card rules, and the tokenization format mappings.
//
// A mapping that is incomplete is dropped and the document stays valid; an
// unknown protection type fails the element, and with it the document; a
// failed copy or allocation fails it with ZK_ERROR_MEMORY, which the
// document reader passes on unchanged.
#include <cstring>

#include "qbr-core/providers/policy/localdefault/QXClientPolicyXMLLib.h"
#include "qbr-core/providers/policy/localdefault/policy_xml_read.h"
#include "quiblumo/zk_status.h"

namespace {

using namespace qbr::policyxml;

// Turns the children of an encryption-settings element into fields and owned lists of a
// ClientPolicy. ParseCentralFPEConfigElement stores single defaults directly and sends each
// FormatMapping through readFormatMapping, which picks a child reader by input type and shares one
// Mapping record between its calls. The child readers answer Ok, Drop or Fail, and an entry joins
// the policy only once a format spec has been read. Until then readFormatMapping owns the entry
// and destroys it on every early exit. ParseFormatMappingElement builds a second, separate list
// from the tokenization mappings alone.
constexpr const char kTokenization[] = "Quorval-Tokenization";

// Allocates one T with all bytes zero; no constructor runs, so T must be a plain record for which
// zero means unset. The zero fill is what lets a half-filled entry be destroyed, since unset
// pointers read as NULL. The function name and line are passed on to the allocator.
template <typename T>
T *zeroed(ZkLibCtx *ctx, const char *function, std::uint32_t line) {
    return static_cast<T *>(qy::allocateZeroed(ctx, sizeof(T), function, line));
}

// Takes the head by reference and leaves it NULL, so an entry whose rules were freed early can
// still go through CorxDestroyCustomFormatEntry without a second release. The next pointer is read
// before the rule holding it is released.
void freeRules(ZkLibCtx *ctx, CorxCustomFormatRule *&rules) {
    while (rules != nullptr) {
        CorxCustomFormatRule *next = rules->next;
        qy::release(ctx, rules->data);
        qy::release(ctx, rules);
        rules = next;
    }
}

// Frees a kind's info record with the texts it owns.
void freeFormatInfo(ZkLibCtx *ctx, std::uint32_t kind, void *&info) {
    if (info == nullptr)
        return;
    // The kind decides which texts are released, so it must match the record that info points to.
    // Callers that replace a spec therefore free the old record before they change entry->kind.
    switch (kind) {
    case kCustomKindNumbers: {
        auto *numbers = static_cast<ZkFPENumbersInfo *>(info);
        qy::release(ctx, const_cast<char *>(numbers->minimum));
        qy::release(ctx, const_cast<char *>(numbers->maximum));
        break;
    }
    case kCustomKindSpecifiedFormat:
        qy::release(ctx, const_cast<char *>(static_cast<ZkFPESpecifiedFormatInfo *>(info)->pattern));
        break;
    case kCustomKindSpecifiedCharacters:
        qy::release(ctx, const_cast<char *>(static_cast<ZkFPESpecifiedCharactersInfo *>(info)->alphabet));
        break;
    case kCustomKindSpecifiedInputOutput: {
        auto *io = static_cast<ZkFPESpecifiedInputOutputInfo *>(info);
        qy::release(ctx, const_cast<char *>(io->inputAlphabet));
        qy::release(ctx, const_cast<char *>(io->outputAlphabet));
        break;
    }
    // Date, card and SSN records own no separate texts here, and a card record may still have kind
    // 0 when no card spec has set it; releasing the record itself is enough for them.
    default:
        break;
    }
    qy::release(ctx, info);
    info = nullptr;
}

// Decodes an alphabet written as character numbers: each run of digits is
// one byte, "-" stays, anything else is dropped.  A run of 0 or above 255
// names no byte: *valid false.  NULL when the copy cannot be made.
char *decodeAlphabet(ZkLibCtx *ctx, const char *text, bool *valid) {
    *valid = true;
    // Every output byte uses up at least one input character, so the input length plus one for the
    // terminator is always enough. "65-67 97" becomes the four bytes "A-Ca".
    const std::uint32_t n = qy::length(ctx, text);
    auto *out = static_cast<char *>(qy::allocate(ctx, n + 1, "decodeAlphabet", __LINE__));
    if (out == nullptr)
        return nullptr;
    std::uint32_t w = 0;
    for (const char *p = text; *p != '\0';) {
        if (*p >= '0' && *p <= '9') {
            std::uint32_t value = 0;
            while (*p >= '0' && *p <= '9') {
                // Digits stop being added once the value passes 255, so a long run cannot
                // overflow: for "99999" the value goes 9, 99, 999 and stays there, still above 255
                // and thus invalid. The remaining digits are still skipped, so the run counts as
                // one number.
                if (value <= 255)
                    value = value * 10 + static_cast<std::uint32_t>(*p - '0');
                ++p;
            }
            // A zero byte would end the NUL-terminated alphabet early, and a value above 255 does
            // not fit in one byte. Decoding carries on after a bad run; the caller discards the
            // whole text when *valid is false.
            if (value == 0 || value > 255)
                *valid = false;
            out[w++] = static_cast<char>(value);
            continue;
        }
        if (*p == '-')
            out[w++] = '-';
        ++p;
    }
    out[w] = '\0';
    return out;
}

// How a child of a mapping ended.
enum class Outcome { Ok, Drop, Fail };

// State shared by the reader calls for one mapping. The entry is borrowed from readFormatMapping,
// so a reader never destroys it. specRead records that a format spec was accepted, and failure
// means something only after a reader has answered Fail.
struct Mapping {
    ZkLibCtx *ctx;
    const qyXmlNode *node;
    CorxCustomFormatEntry *entry;
    bool specRead = false;
    int failure = 0;
};

// "MaskInfo": 0, or the allocation status.
Outcome readMask(Mapping &m, const qyXmlNode *child) {
    // A MaskInfo that gives no usable mask also returns 0, so the mapping stays valid without a
    // mask; only a failed allocation ends it.
    if (int status = parseMaskInfo(m.ctx, child, m.entry); status != 0) {
        m.failure = status;
        return Outcome::Fail;
    }
    return Outcome::Ok;
}

// Handles the children of a "Date" mapping. Elements with other names are ignored, while a
// DateFormatSpec lacking a readable minYear or maxYear drops the whole mapping.
Outcome readDate(Mapping &m, const qyXmlNode *child) {
    if (named(child, "MaskInfo"))
        return readMask(m, child);
    if (!named(child, "DateFormatSpec"))
        return Outcome::Ok;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    if (!countAttribute(child, "minYear", &start, m.ctx) || !countAttribute(child, "maxYear", &end, m.ctx))
        return Outcome::Drop;
    auto *info = zeroed<ZkFPEDateInfo>(m.ctx, "readDate", __LINE__);
    if (info == nullptr) {
        m.failure = ZK_ERROR_MEMORY;
        return Outcome::Fail;
    }
    info->startYear = start;
    info->endYear = end;
    // The new record is complete before the old one goes, so a repeated spec replaces the earlier
    // one and a failed allocation leaves the entry consistent. The release comes before the kind
    // is set because freeFormatInfo needs the old kind.
    freeFormatInfo(m.ctx, m.entry->kind, m.entry->formatInfo);
    m.entry->kind = kCustomKindDate;
    m.entry->formatInfo = info;
    m.specRead = true;
    return Outcome::Ok;
}

// Handles the children of a "Number" mapping. Both bounds are required and are kept as text
// copies, without being converted to numbers or compared here.
Outcome readNumber(Mapping &m, const qyXmlNode *child) {
    if (named(child, "MaskInfo"))
        return readMask(m, child);
    if (!named(child, "NumberFormatSpec"))
        return Outcome::Ok;
    const char *minimum = attribute(child, "minValue", m.ctx);
    const char *maximum = attribute(child, "maxValue", m.ctx);
    if (minimum == nullptr || maximum == nullptr)
        return Outcome::Drop;
    auto *info = zeroed<ZkFPENumbersInfo>(m.ctx, "readNumber", __LINE__);
    char *low = copyText(m.ctx, minimum);
    char *high = copyText(m.ctx, maximum);
    // All three allocations are tried before this single check, so whichever of them succeeded
    // must be released here; none belongs to the entry yet.
    if (info == nullptr || low == nullptr || high == nullptr) {
        qy::release(m.ctx, info);
        qy::release(m.ctx, low);
        qy::release(m.ctx, high);
        m.failure = ZK_ERROR_MEMORY;
        return Outcome::Fail;
    }
    info->minimum = low;
    info->maximum = high;
    freeFormatInfo(m.ctx, m.entry->kind, m.entry->formatInfo);
    m.entry->kind = kCustomKindNumbers;
    m.entry->formatInfo = info;
    m.specRead = true;
    return Outcome::Ok;
}

// An alphabet of the mapping: decoded or verbatim.  Drop for a bad code.
Outcome alphabetOf(Mapping &m, const char *text, bool unicode, char **out) {
    // On Drop and Fail alike *out is NULL, so the caller has nothing to release for this alphabet.
    // Only decoding can clear valid; a verbatim copy is accepted as it stands.
    bool valid = true;
    *out = unicode ? decodeAlphabet(m.ctx, text, &valid) : copyText(m.ctx, text);
    if (*out == nullptr) {
        m.failure = ZK_ERROR_MEMORY;
        return Outcome::Fail;
    }
    if (!valid) {
        qy::releaseAndClear(m.ctx, *out);
        return Outcome::Drop;
    }
    return Outcome::Ok;
}

// Handles the children of a "String" mapping, which yields one of three kinds. Without a true
// rangeFormat the mapping's value is a pattern; with it, value is a set of characters; with it and
// no value, inputCharSet and outputCharSet give two alphabets. The texts sit on the FormatMapping
// element, while the switches sit on the StringFormatSpec child.
Outcome readString(Mapping &m, const qyXmlNode *child) {
    if (named(child, "MaskInfo"))
        return readMask(m, child);
    if (!named(child, "StringFormatSpec"))
        return Outcome::Ok;
    const char *range = attribute(child, "rangeFormat", m.ctx);
    if (range == nullptr)
        return Outcome::Drop;
    const char *value = attribute(m.node, "value", m.ctx);
    if (!isTrue(range)) {
        if (value == nullptr)
            return Outcome::Drop;
        auto *info = zeroed<ZkFPESpecifiedFormatInfo>(m.ctx, "readString", __LINE__);
        char *pattern = copyText(m.ctx, value);
        if (info == nullptr || pattern == nullptr) {
            qy::release(m.ctx, info);
            qy::release(m.ctx, pattern);
            m.failure = ZK_ERROR_MEMORY;
            return Outcome::Fail;
        }
        info->pattern = pattern;
        freeFormatInfo(m.ctx, m.entry->kind, m.entry->formatInfo);
        m.entry->kind = kCustomKindSpecifiedFormat;
        m.entry->formatInfo = info;
        m.specRead = true;
        return Outcome::Ok;
    }
    const char *unicodeText = attribute(child, "unicode", m.ctx);
    // The mode is 1 only when ignoreOutOfRange reads as true and 2 otherwise, and it serves both
    // of the range kinds below.
    const std::uint32_t mode = isTrue(attribute(child, "ignoreOutOfRange", m.ctx)) ? 1u : 2u;
    if (value != nullptr) {
        // The unicode attribute must be present even when it is false, because it decides whether
        // the text is decoded from numbers: "65" gives the single character A when true and the
        // two characters 6 and 5 when false.
        if (unicodeText == nullptr)
            return Outcome::Drop;
        char *alphabet = nullptr;
        if (Outcome o = alphabetOf(m, value, isTrue(unicodeText), &alphabet); o != Outcome::Ok)
            return o;
        auto *info = zeroed<ZkFPESpecifiedCharactersInfo>(m.ctx, "readString", __LINE__);
        if (info == nullptr) {
            qy::release(m.ctx, alphabet);
            m.failure = ZK_ERROR_MEMORY;
            return Outcome::Fail;
        }
        info->alphabet = alphabet;
        info->mode = mode;
        freeFormatInfo(m.ctx, m.entry->kind, m.entry->formatInfo);
        m.entry->kind = kCustomKindSpecifiedCharacters;
        m.entry->formatInfo = info;
        m.specRead = true;
        return Outcome::Ok;
    }
    const char *input = attribute(m.node, "inputCharSet", m.ctx);
    const char *output = attribute(m.node, "outputCharSet", m.ctx);
    if (input == nullptr || output == nullptr || unicodeText == nullptr)
        return Outcome::Drop;
    char *in = nullptr;
    char *out = nullptr;
    if (Outcome o = alphabetOf(m, input, isTrue(unicodeText), &in); o != Outcome::Ok)
        return o;
    if (Outcome o = alphabetOf(m, output, isTrue(unicodeText), &out); o != Outcome::Ok) {
        // The input alphabet is already allocated but not yet owned by any record, so it has to be
        // released before leaving with the second alphabet's outcome.
        qy::release(m.ctx, in);
        return o;
    }
    auto *info = zeroed<ZkFPESpecifiedInputOutputInfo>(m.ctx, "readString", __LINE__);
    if (info == nullptr) {
        qy::release(m.ctx, in);
        qy::release(m.ctx, out);
        m.failure = ZK_ERROR_MEMORY;
        return Outcome::Fail;
    }
    info->inputAlphabet = in;
    info->outputAlphabet = out;
    info->mode = mode;
    freeFormatInfo(m.ctx, m.entry->kind, m.entry->formatInfo);
    m.entry->kind = kCustomKindSpecifiedInputOutput;
    m.entry->formatInfo = info;
    m.specRead = true;
    return Outcome::Ok;
}

// A rule at the front of the entry's rules.
bool addRule(Mapping &m, std::uint32_t kind, void *data) {
    // Takes over data in both outcomes: it is released here on failure and belongs to the rule on
    // success, so callers must not free it after the call. Because each rule goes to the front,
    // the list ends in reverse order of reading.
    auto *rule = zeroed<CorxCustomFormatRule>(m.ctx, "addRule", __LINE__);
    if (rule == nullptr) {
        qy::release(m.ctx, data);
        m.failure = ZK_ERROR_MEMORY;
        return false;
    }
    rule->kind = kind;
    rule->data = data;
    rule->next = m.entry->rules;
    m.entry->rules = rule;
    return true;
}

// The card and SSN infos: created by the first child that needs them.  The
// card kind is set by the "CreditCardFormatSpec" element that reads the card settings.
template <typename Info>
Info *kindInfo(Mapping &m, std::uint32_t kind) {
    // One reader handles all children of a mapping, so an existing record always has the type
    // asked for. Reusing it lets the spec and the other child elements come in any order and add
    // their flags to the same record.
    if (m.entry->formatInfo == nullptr) {
        m.entry->formatInfo = zeroed<Info>(m.ctx, "kindInfo", __LINE__);
        if (m.entry->formatInfo == nullptr) {
            m.failure = ZK_ERROR_MEMORY;
            return nullptr;
        }
        if (kind == kCustomKindSocialSecurity)
            m.entry->kind = kind;
    }
    return static_cast<Info *>(m.entry->formatInfo);
}

// Handles the children of a "CC" mapping: the card spec, the output mode and the list of rules by
// data length. Only the CreditCardFormatSpec sets specRead, so the other elements alone do not
// keep a mapping.
Outcome readCard(Mapping &m, const qyXmlNode *child) {
    if (named(child, "MaskInfo"))
        return readMask(m, child);
    if (named(child, "CreditCardFormatSpec")) {
        auto *info = kindInfo<ZkFPECreditCardsInfo>(m, kCustomKindCreditCardsEx);
        if (info == nullptr)
            return Outcome::Fail;
        std::uint32_t leading = 0;
        // The attribute that is present selects the form. retainLeadingDigits="6" with a true
        // computeChecksum stores retainLeading 6 and adds the TWEAK_ONLY and LUHN_KEEP flags. The
        // longer form starts with defaultRetainLeadingDigits and is looked at only when this
        // attribute cannot be read.
        if (countAttribute(child, "retainLeadingDigits", &leading, m.ctx)) {
            const char *checksum = attribute(child, "computeChecksum", m.ctx);
            if (checksum == nullptr)
                return Outcome::Drop;
            m.entry->kind = kCustomKindCreditCardsEx;
            info->flags |= ZK_FPE_CC_TWEAK_ONLY;
            info->retainLeading = leading;
            info->flags |= isTrue(checksum) ? ZK_FPE_CC_LUHN_KEEP : ZK_FPE_CC_NO_CHECK_DIGIT;
        } else if (countAttribute(child, "defaultRetainLeadingDigits", &leading, m.ctx)) {
            std::uint32_t trailing = 0;
            const char *option = attribute(child, "computeChecksumOption", m.ctx);
            const char *tweak = attribute(child, "applyTweak", m.ctx);
            // In the longer form all of the trailing count, the checksum option and the tweak
            // switch are required; lacking one drops the mapping before the kind or the counts are
            // set.
            if (!countAttribute(child, "defaultRetainTrailingDigits", &trailing, m.ctx) || option == nullptr ||
                tweak == nullptr)
                return Outcome::Drop;
            m.entry->kind = kCustomKindCreditCardsEx;
            info->retainLeading = leading;
            info->retainTrailing = trailing;
            // The comparison is exact and case-sensitive, so any text other than VALID or INVALID,
            // such as "valid", selects the form with no check digit.
            if (std::strcmp(option, "VALID") == 0)
                info->flags |= ZK_FPE_CC_LUHN_KEEP;
            else if (std::strcmp(option, "INVALID") == 0)
                info->flags |= ZK_FPE_CC_LUHN_BREAK;
            else
                info->flags |= ZK_FPE_CC_NO_CHECK_DIGIT;
            if (!isTrue(tweak))
                info->flags |= ZK_FPE_CC_TWEAK_ONLY;
            std::uint32_t minimum = 0;
            // This minimum is optional: when it is missing or unreadable no rule is added and the
            // mapping is kept.
            if (countAttribute(child, "shortLengthMinDigits", &minimum, m.ctx)) {
                auto *data = zeroed<std::uint32_t>(m.ctx, "readCard", __LINE__);
                if (data == nullptr) {
                    m.failure = ZK_ERROR_MEMORY;
                    return Outcome::Fail;
                }
                *data = minimum;
                if (!addRule(m, kCustomRuleMinimumDigits, data))
                    return Outcome::Fail;
            }
        }
        m.specRead = true;
        return Outcome::Ok;
    }
    if (named(child, "ObviouslyProtectedMode")) {
        auto *info = kindInfo<ZkFPECreditCardsInfo>(m, kCustomKindCreditCardsEx);
        if (info == nullptr)
            return Outcome::Fail;
        const char *enabled = attribute(child, "enabled", m.ctx);
        if (enabled == nullptr)
            return Outcome::Drop;
        if (isTrue(enabled))
            info->flags |= ZK_FPE_CC_LETTER_OUTPUT;
        return Outcome::Ok;
    }
    if (named(child, "CreditCardCustomRules")) {
        for (std::int32_t i = 0; i < child->childCount; ++i) {
            const qyXmlNode *ruleNode = child->children[i];
            if (!named(ruleNode, "CreditCardCustomRule"))
                continue;
            // A rule is read into a local record first, so nothing is allocated for one that lacks
            // an attribute. One incomplete rule is enough to drop the entire mapping, including
            // the rules read before it.
            ZkFPECreditCardLengthSpecificSettings s{};
            if (!countAttribute(ruleNode, "dataLength", &s.length, m.ctx) ||
                !countAttribute(ruleNode, "retainLeadingDigits", &s.retainLeading, m.ctx) ||
                !countAttribute(ruleNode, "retainTrailingDigits", &s.retainTrailing, m.ctx)) {
                freeRules(m.ctx, m.entry->rules);
                return Outcome::Drop;
            }
            auto *data = zeroed<ZkFPECreditCardLengthSpecificSettings>(m.ctx, "readCard", __LINE__);
            if (data == nullptr) {
                m.failure = ZK_ERROR_MEMORY;
                return Outcome::Fail;
            }
            *data = s;
            if (!addRule(m, kCustomRuleLengthSettings, data))
                return Outcome::Fail;
        }
    }
    return Outcome::Ok;
}

// Handles the children of an "SSN" mapping. A QuorvalTokenization child switches the entry to
// tokenization even when the mapping has no protectionType attribute, but a USSSNFormatSpec is
// still needed for the mapping to be kept.
Outcome readSsn(Mapping &m, const qyXmlNode *child) {
    if (named(child, "MaskInfo"))
        return readMask(m, child);
    if (named(child, "QuorvalTokenization")) {
        m.entry->protectionType = kProtectionTokenization;
        return Outcome::Ok;
    }
    const bool spec = named(child, "USSSNFormatSpec");
    const bool obvious = named(child, "ObviouslyProtectedMode");
    if (!spec && !obvious)
        return Outcome::Ok;
    auto *info = kindInfo<ZkFPESocialSecurityNumbersInfo>(m, kCustomKindSocialSecurity);
    if (info == nullptr)
        return Outcome::Fail;
    // The two elements share this code and differ in the attribute that carries their switch. A
    // missing switch drops the mapping in both cases, whereas a false one is accepted.
    const char *value = attribute(child, spec ? "USSSNFirstFiveOnly" : "enabled", m.ctx);
    if (value == nullptr)
        return Outcome::Drop;
    if (spec) {
        info->flags |= isTrue(value) ? (ZK_FPE_SSN_MODE_KEEP_LAST4) : (ZK_FPE_SSN_MODE_ALL);
        m.specRead = true;
    } else if (isTrue(value)) {
        info->flags |= ZK_FPE_SSN_LETTER_OUTPUT;
    }
    return Outcome::Ok;
}

using ChildReader = Outcome (*)(Mapping &, const qyXmlNode *);

// Matches the input type exactly, including case, and answers NULL for an unknown one, which makes
// readFormatMapping drop the mapping without an error.
ChildReader readerOf(const char *inputType) {
    static const struct {
        const char *name;
        ChildReader reader;
    } kKinds[] = {{"Date", readDate}, {"Number", readNumber}, {"String", readString}, {"CC", readCard},
                  {"SSN", readSsn}};
    for (const auto &k : kKinds)
        if (std::strcmp(k.name, inputType) == 0)
            return k.reader;
    return nullptr;
}

// One "FormatMapping" as a custom format: 0 (listed or dropped), or the
// status that fails the element.
int readFormatMapping(ZkLibCtx *ctx, const qyXmlNode *node, ClientPolicy *policy) {
    const char *formatName = attribute(node, "formatName", ctx);
    if (formatName == nullptr)
        return 0;
    auto *entry = zeroed<CorxCustomFormatEntry>(ctx, "readFormatMapping", __LINE__);
    if (entry == nullptr)
        return ZK_ERROR_MEMORY;
    if ((entry->formatName = copyText(ctx, formatName)) == nullptr) {
        CorxDestroyCustomFormatEntry(ctx, entry);
        return ZK_ERROR_MEMORY;
    }
    if (const char *table = attribute(node, "tableName", ctx); table != nullptr)
        if ((entry->tableName = copyText(ctx, table)) == nullptr) {
            CorxDestroyCustomFormatEntry(ctx, entry);
            return ZK_ERROR_MEMORY;
        }
    entry->protectionType = kProtectionFPE;
    if (const char *protection = attribute(node, "protectionType", ctx); protection != nullptr) {
        // A missing protectionType means FPE, and a present one must be the tokenization name.
        // This check comes before the input type is looked up, so a wrong protection type fails
        // the document even if the mapping would otherwise have been dropped.
        if (std::strcmp(protection, kTokenization) != 0) {
            CorxDestroyCustomFormatEntry(ctx, entry);
            return ZK_ERROR_INVALID_ASSOCIATED_INFO;
        }
        entry->protectionType = kProtectionTokenization;
    }
    const char *inputType = attribute(node, "inputType", ctx);
    ChildReader reader = inputType != nullptr ? readerOf(inputType) : nullptr;
    if (reader == nullptr) {
        CorxDestroyCustomFormatEntry(ctx, entry);
        return 0;
    }
    Mapping m{ctx, node, entry};
    Outcome outcome = Outcome::Ok;
    // The first outcome other than Ok ends the loop, so later children cannot hide an earlier Drop
    // or Fail. Nodes that are not elements are passed over.
    for (std::int32_t i = 0; outcome == Outcome::Ok && i < node->childCount; ++i)
        if (isElement(node->children[i]))
            outcome = reader(m, node->children[i]);
    // A mapping with no accepted spec, such as a "Number" mapping holding just a MaskInfo, is
    // destroyed here and still returns 0. Only Fail hands a status upward.
    if (outcome != Outcome::Ok || !m.specRead) {
        CorxDestroyCustomFormatEntry(ctx, entry);
        return outcome == Outcome::Fail ? m.failure : 0;
    }
    // From here the policy owns the entry; linking it last keeps half-read entries out of the
    // list.
    entry->next = policy->customFormats;
    policy->customFormats = entry;
    return 0;
}

// One tokenization mapping: 0 or ZK_ERROR_MEMORY.
int readTokenizationMapping(ZkLibCtx *ctx, const qyXmlNode *node, ClientPolicy *policy) {
    // Missing attributes leave their fields NULL and do not drop the mapping, unlike in
    // readFormatMapping; only a failed allocation gives an error.
    auto *entry = zeroed<CorxQLWFormatMappingEntry>(ctx, "ParseFormatMappingElement", __LINE__);
    if (entry == nullptr)
        return ZK_ERROR_MEMORY;
    bool ok = true;
    // Once a copy fails, ok stays false and no further copy is tried, so the error cannot be
    // overwritten by a later success.
    for (auto [name, field] : {std::pair{"formatName", &entry->formatName}, std::pair{"inputType", &entry->inputType}})
        if (const char *text = attribute(node, name, ctx); ok && text != nullptr)
            ok = (*field = copyText(ctx, text)) != nullptr;
    for (std::int32_t i = 0; ok && i < node->childCount; ++i) {
        const qyXmlNode *child = node->children[i];
        if (!named(child, "QuorvalTokenization"))
            continue;
        for (auto [name, field] : {std::pair{"tokenizeIdentity", &entry->tokenizeIdentity},
                                   std::pair{"authIdentity", &entry->authIdentity}}) {
            // Clearing the field first makes the last QuorvalTokenization child win completely: an
            // identity given by an earlier child is not kept when the later one leaves it out.
            qy::releaseAndClear(ctx, *field);
            if (const char *text = attribute(child, name, ctx); ok && text != nullptr)
                ok = (*field = copyText(ctx, text)) != nullptr;
        }
        entry->multiplexing = isTrue(attribute(child, "multiplexing", ctx)) ? 1 : 0;
    }
    if (!ok) {
        CorxDestroyQLWFormatMappingEntry(ctx, entry);
        return ZK_ERROR_MEMORY;
    }
    entry->next = policy->qlwFormatMappings;
    policy->qlwFormatMappings = entry;
    return 0;
}

} // namespace

// Frees one entry with everything it owns but does not follow next, so whoever walks a list must
// save the next pointer before calling this. It also accepts entries that are only partly filled.
void CorxDestroyCustomFormatEntry(ZkLibCtx *ctx, CorxCustomFormatEntry *entry) {
    if (entry == nullptr)
        return;
    freeFormatInfo(ctx, entry->kind, entry->formatInfo);
    qy::release(ctx, entry->formatName);
    qy::release(ctx, entry->tableName);
    freeRules(ctx, entry->rules);
    // The mask settings are a union: only the positions kind holds a pointer to release, while the
    // edges kind holds two counts in the same storage.
    if (entry->mask != nullptr && entry->mask->kind == ZK_FPE_MASK_POSITIONS)
        qy::release(ctx, entry->mask->u.positions);
    qy::release(ctx, entry->mask);
    qy::release(ctx, entry);
}

int parseMaskInfo(ZkLibCtx *ctx, const qyXmlNode *element, CorxCustomFormatEntry *entry) {
    std::int32_t leading = 0;
    // The counts are stored in 16 bits, hence the upper limit of 65535. An unusable showLeading,
    // for example 70000 or -1, leaves the entry's mask as it was and is not an error.
    if (!signedAttribute(element, "showLeading", &leading, ctx) || leading < 0 || leading > 65535)
        return 0;
    std::int32_t trailing = 0;
    // An unusable trailing count is milder than a leading one: it becomes 0 and the mask is still
    // made. So showLeading="2" with showTrailing="-1" gives edges of 2 and 0.
    if (!signedAttribute(element, "showTrailing", &trailing, ctx) || trailing < 0 || trailing > 65535)
        trailing = 0;
    const char *character = attribute(element, "maskCharacter", ctx);
    if (character == nullptr || character[0] == '\0')
        return 0; // no character to mask with: no mask
    auto *mask = zeroed<ZkFPEMaskFormat>(ctx, "parseMaskInfo", __LINE__);
    if (mask == nullptr)
        return ZK_ERROR_MEMORY;
    mask->maskCharacter = static_cast<unsigned char>(character[0]);
    mask->kind = ZK_FPE_MASK_EDGES;
    mask->u.edges.leading = static_cast<std::uint16_t>(leading);
    mask->u.edges.trailing = static_cast<std::uint16_t>(trailing);
    // The previous mask is released only after the new one is filled in, so a repeated MaskInfo
    // replaces it and a failed allocation leaves the old one in place.
    if (entry->mask != nullptr && entry->mask->kind == ZK_FPE_MASK_POSITIONS)
        qy::release(ctx, entry->mask->u.positions);
    qy::release(ctx, entry->mask);
    entry->mask = mask;
    return 0;
}

// Handles one child element per call and ignores names it does not know. The name is compared
// directly, so the node passed in must be an element that has one.
int ParseCentralFPEConfigElement(const qyXmlNode *element, ClientPolicy *policy, ZkLibCtx *ctx) {
    const char *name = element->name;
    if (std::strcmp(name, "ClientPolicyURL") == 0 || std::strcmp(name, "DefaultFPETime") == 0) {
        // The check above admits just two names, so the first letter is enough to tell them apart.
        // The reference lets one replaceText call serve either field.
        char *&field = name[0] == 'C' ? policy->clientPolicyUrl : policy->defaultFPETime;
        const char *value = attribute(element, "value", ctx);
        return value == nullptr || replaceText(ctx, field, value) ? 0 : ZK_ERROR_MEMORY;
    }
    if (std::strcmp(name, "DefaultKeySize") == 0) {
        // A missing or unreadable size is stored as 0 and does not reject the document, so a later
        // bad element also clears a size read before.
        if (!signedAttribute(element, "value", &policy->defaultKeySize, ctx))
            policy->defaultKeySize = 0;
        return 0;
    }
    if (std::strcmp(name, "USSSNFirstFiveOnly") == 0) {
        const char *text = elementText(element);
        if (text == nullptr)
            return 0;
        // Trimming changes the text in place, while the node's text is const, so the work is done
        // on a copy that is released once the switch has been read.
        char *copy = copyText(ctx, text);
        if (copy == nullptr)
            return ZK_ERROR_MEMORY;
        static_cast<void>(qyTrim(copy, ctx));
        policy->ssnFirstFiveOnly = isTrue(copy) ? 1 : 0;
        qy::release(ctx, copy);
        return 0;
    }
    if (std::strcmp(name, "CreditCardNumberOptions") == 0) {
        // Without a readable digit count the checksum option is not looked at, so
        // cardRecomputeChecksum keeps the value it had.
        if (!signedAttribute(element, "retainLeadingDigits", &policy->cardRetainLeadingDigits, ctx)) {
            policy->cardRetainLeadingDigits = 0;
            return 0;
        }
        if (const char *checksum = attribute(element, "computeChecksum", ctx); checksum != nullptr)
            policy->cardRecomputeChecksum = isTrue(checksum) ? 1 : 0;
        return 0;
    }
    if (std::strcmp(name, "FormatMappings") == 0) {
        // The first failing mapping ends the loop. Entries linked before it stay in the policy,
        // which owns them, so the caller frees them together with the policy.
        for (std::int32_t i = 0; i < element->childCount; ++i)
            if (named(element->children[i], "FormatMapping"))
                if (int status = readFormatMapping(ctx, element->children[i], policy); status != 0)
                    return status;
        return 0;
    }
    return 0;
}

// Collects the mappings whose protectionType is exactly the tokenization name and passes over the
// others without an error. It fills qlwFormatMappings only, independently of the custom format
// list that readFormatMapping fills from elements of the same name.
int ParseFormatMappingElement(const qyXmlNode *element, ClientPolicy *policy, ZkLibCtx *ctx) {
    if (!named(element, "FormatMappings"))
        return 0;
    for (std::int32_t i = 0; i < element->childCount; ++i) {
        const qyXmlNode *child = element->children[i];
        if (!named(child, "FormatMapping"))
            continue;
        const char *protection = attribute(child, "protectionType", ctx);
        if (protection == nullptr || std::strcmp(protection, kTokenization) != 0)
            continue;
        if (int status = readTokenizationMapping(ctx, child, policy); status != 0)
            return status;
    }
    return 0;
}
