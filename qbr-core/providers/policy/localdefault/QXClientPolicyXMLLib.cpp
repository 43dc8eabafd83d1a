// QXClientPolicyXMLLib.cpp - the client-policy XML parser and the accessors
// of the ClientPolicy record.
//
// The parser walks the qy node tree of the document: the root's children in
// document order, each element by its name.  A malformed element that the
// policy relies on rejects the whole document; unknown elements and text
// between elements are ignored.  Numbers are decimal: a signed field takes
// an optional "-" and digits, an unsigned one digits only; a value that does
// not fit its 32-bit field is malformed, never wrapped.
#include "qbr-core/providers/policy/localdefault/QXClientPolicyXMLLib.h"

#include <cstring>
#include <initializer_list>

#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/time_values.h"
#include "qbr-core/providers/qylib/source/qyInputStream.h"
#include "qbr-core/providers/qylib/source/qyTable.h"
#include "qbr-core/providers/qylib/source/qyXmlParser.h"
#include "qbr-core/providers/qylib/source/qy_memory.h"
#include "qbr-core/providers/qylib/source/qyutils.h"
#include "qbr-core/providers/policy/localdefault/default_texts.h"
#include "qbr-core/providers/policy/localdefault/policy_xml_read.h"
#include "quiblumo/zk_status.h"

// Fallback for qx_cp_get_jkf_template when the document gave no jktTemplate. The $(META),
// $(SCRIPT) and $(FORM) markers are literal text here, and the getter copies them unexpanded, so
// whoever uses the copy has to substitute them.
const char kPolicyBuiltinJktTemplate[] =
    "<html><head>$(META)<title>Secure message</title>\r\n"
    "<style type=\"text/css\">body{font-family:sans-serif;background:#ffffff}"
    "table.frame{margin-left:auto;margin-right:auto;border:0}td{padding:8px}</style>\r\n"
    "$(SCRIPT)</head>\r\n"
    "<body><table class=\"frame\" width=\"600\">\r\n"
    "<tr><td><img src=\"https://www.corvane.example/pellisk/images/logo.gif\" alt=\"Corvane Pellisk\"></td></tr>\r\n"
    "<tr><td background=\"https://www.corvane.example/pellisk/images/frame.gif\">"
    "<p>You have received a secure message.  To read it, select your e-mail address from the list below "
    "and follow the instructions.  For help, contact support@corvane.example.</p>\r\n"
    "<form method=\"post\" action=\"\">$(FORM)</form></td></tr>\r\n"
    "</table></body></html>\r\n";
// Consulted by qx_cp_is_parameter_retrieval_aggressive only while the policy lists no
// parameterAggressiveDistricts; a configured list replaces this name instead of adding to it.
const char kPolicyBuiltinAggressiveDistrict[] = "pellisk.corvane.example";

namespace {

constexpr const char kSource[] = "qbr-core/providers/policy/localdefault/QXClientPolicyXMLLib";

using namespace qbr::policyxml;

// The separators makeStringArray splits on. The set is fixed, so the result does not depend on the
// C locale, and negative char values need no cast as they would with std::isspace.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// ---------------------------------------------------------------------------
// Key-number tables.

std::uint32_t algorithmId(const char *name) {
    // Names are compared exactly, so "AES-CBC" gives 21 while "aes-cbc" matches nothing and gives
    // 0. The order of the rows does not matter because the names are distinct.
    static const struct {
        const char *name;
        std::uint32_t id;
    } kIds[] = {{"FPE", 31}, {"FFX", 30}, {"RUX-KDF", 41}, {"BDK", 42},     {"LRFC", 25},  {"PREFIX", 29},
                {"AES-EMES", 26}, {"BRCW", 27}, {"AES-CBC", 21}, {"TDES-CBC", 23}, {"BB-IBE", 2}, {"BF-IBE", 1}};
    for (const auto &entry : kIds)
        if (std::strcmp(entry.name, name) == 0)
            return entry.id;
    // An unknown name is not an error: readKeyNumber stores the 0, which is also what its zeroed
    // record holds when the attribute is absent. The two cases cannot be told apart later.
    return 0;
}

// The statuses of the element readers: 0, kNoMemory when an allocation
// fails, kMalformed when the document is at fault.
constexpr int kNoMemory = ZK_ERROR_MEMORY;
// The same value as ZK_ERROR_INVALID_INPUT, which some readers return by that name;
// ParseClientPolicy folds every failure other than ZK_ERROR_MEMORY into it.
constexpr int kMalformed = ZK_ERROR_INVALID_INPUT;

// An optional text attribute: absent or empty leaves *field NULL.
bool optionalText(ZkLibCtx *ctx, const qyXmlNode *node, const char *name, char **field) {
    // The attribute text belongs to the node tree, which ParseClientPolicy frees before it
    // returns, so anything the policy keeps has to be a copy.
    const char *text = attribute(node, name, ctx);
    if (text == nullptr || text[0] == '\0')
        return true;
    *field = copyText(ctx, text);
    // Since absent and empty text were answered above, false here means that the copy could not be
    // allocated. Callers therefore map false to kNoMemory and not to kMalformed.
    return *field != nullptr;
}

// One key-number record from a "keyNumber" or "bdkNumber" element.
int readKeyNumber(ZkLibCtx *ctx, const qyXmlNode *node, CorxKeyNumTable *table) {
    // The zeroed record lets the error path hand it to CorxFreeKeyNumId at any stage, with the
    // fields not reached yet still NULL.
    auto *record = static_cast<ZkFPEKeyNumInfo *>(
        qy::allocateZeroed(ctx, sizeof(ZkFPEKeyNumInfo), "readKeyNumber", __LINE__));
    if (record == nullptr)
        return kNoMemory;
    ZkAppIdInfo &f = record->fields;
    char *texts[5] = {};
    int status = 0;
    // The presence test makes "number" mandatory, whatever unsignedAttribute answers for an absent
    // attribute. keySize further down has no such test.
    bool ok = attribute(node, "number", ctx) != nullptr && unsignedAttribute(node, "number", &record->keyNumber, ctx);
    if (!ok)
        status = kMalformed;
    // The chain stops at the first failed copy, and the later texts stay NULL. Nothing is copied
    // when the number was already refused.
    ok = ok && optionalText(ctx, node, "commonName", &texts[0]) && optionalText(ctx, node, "district", &texts[1]) &&
         optionalText(ctx, node, "application", &texts[2]) && optionalText(ctx, node, "policy", &texts[3]) &&
         optionalText(ctx, node, "label", &texts[4]);
    // A status still 0 means the number was accepted, so one of the copies must have failed for
    // want of memory.
    if (!ok && status == 0)
        status = kNoMemory;
    // The copies move into the record before any failure is acted on. From here CorxFreeKeyNumId
    // releases them, including the partial set left by a failed copy.
    f.commonName = texts[0];
    f.district = texts[1];
    f.application = texts[2];
    f.policy = texts[3];
    f.label = reinterpret_cast<const unsigned char *>(texts[4]);
    f.labelLength = texts[4] != nullptr ? qy::length(ctx, texts[4]) : 0;
    if (ok) {
        if (const char *time = attribute(node, "time", ctx); time != nullptr) {
            const std::uint32_t n = qy::length(ctx, time);
            // The length selects the format: 13 characters is a UTCTime with a two-digit year,
            // such as 240131120000Z, while the same moment as a GeneralizedTime, 20240131120000Z,
            // has 15. Every length but 13 goes to the second converter, which also receives the
            // length.
            const int converted = n == 13 ? CorxConvertUTCToZkTime(ctx, time, &f.time)
                                          : CorxConvertGenTimeToZkTime(ctx, time, n, &f.time);
            if (converted != 0) {
                ok = false;
                // Out of memory has to survive as such; any other converter failure means that the
                // document holds a bad time and is reported as malformed.
                status = converted == kNoMemory ? kNoMemory : kMalformed;
            }
        }
    }
    if (ok)
        if (const char *algorithm = attribute(node, "algorithm", ctx); algorithm != nullptr)
            f.algorithm = algorithmId(algorithm);
    if (ok && !unsignedAttribute(node, "keySize", &f.keySize, ctx)) {
        ok = false;
        status = kMalformed;
    }
    // Borrowed, not copied: the record points at the name owned by its table, and CorxFreeKeyNumId
    // does not release it. The table name must therefore be read before its records and outlive
    // them. In a BDK table the name is NULL, and so is this.
    record->formatName = table->name;
    if (ok) {
        // The list takes the record; it fails only for want of memory.
        if (CorxAddListElement(table->keyNumbers, record, CorxFreeKeyNumId) == 0)
            return 0;
        status = kNoMemory;
    }
    // Reached only while the record is still owned here, either because an attribute was refused
    // or because the list did not take it.
    CorxFreeKeyNumId(ctx, record);
    return status;
}

// A table without attributes in *out.
bool newTable(ZkLibCtx *ctx, CorxKeyNumTable **out) {
    // Zeroed, so name is NULL and both number fields are 0 until a reader fills them.
    // readBdkConfig leaves them that way.
    auto *table = static_cast<CorxKeyNumTable *>(
        qy::allocateZeroed(ctx, sizeof(CorxKeyNumTable), "newTable", __LINE__));
    if (table == nullptr)
        return false;
    // The list is created together with the table, so the readers can add records, and
    // CorxFreeKeyNumTable can destroy the list, without checking for a missing one.
    if (CorxCreateList(ctx, &table->keyNumbers) != 0) {
        qy::release(ctx, table);
        return false;
    }
    *out = table;
    return true;
}

int readKeyNumberTable(ZkLibCtx *ctx, const qyXmlNode *node, CorxList *tables) {
    // The table stays owned by this function until the list accepts it. Every failure after
    // newTable ends in CorxFreeKeyNumTable, which also frees the records read so far.
    CorxKeyNumTable *table = nullptr;
    if (!newTable(ctx, &table))
        return kNoMemory;
    // The name comes before the children because readKeyNumber stores this very pointer in each
    // record.
    int status = optionalText(ctx, node, "name", &table->name) ? 0 : kNoMemory;
    if (status == 0 && (!unsignedAttribute(node, "currentNumber", &table->currentNumber, ctx) ||
                        !unsignedAttribute(node, "maxExpectedNumber", &table->maxExpectedNumber, ctx)))
        status = kMalformed;
    // The status in the loop condition stops at the first bad keyNumber, and one bad record
    // discards the whole table.
    for (std::int32_t i = 0; status == 0 && i < node->childCount; ++i)
        if (named(node->children[i], "keyNumber"))
            status = readKeyNumber(ctx, node->children[i], table);
    if (status == 0) {
        // On success the list owns the table and frees it with CorxFreeKeyNumTable, so it must not
        // be touched or freed here afterwards.
        if (CorxAddListElement(tables, table, CorxFreeKeyNumTable) == 0)
            return 0;
        status = kNoMemory;
    }
    CorxFreeKeyNumTable(ctx, table);
    return status;
}

int readKeyNumberConfig(ZkLibCtx *ctx, const qyXmlNode *node, ClientPolicy *policy) {
    // The list is created even when the element has no tables, so a non-NULL pointer also records
    // that the element was seen. A second keyNumberConfig is refused even if the first was empty.
    if (policy->keyNumberTables != nullptr)
        return kMalformed; // a second keyNumberConfig
    if (CorxCreateList(ctx, &policy->keyNumberTables) != 0)
        return kNoMemory;
    // An early return here leaks nothing: the list already hangs on the policy, and
    // ParseClientPolicy frees the policy when a reader fails.
    for (std::int32_t i = 0; i < node->childCount; ++i)
        if (named(node->children[i], "keyNumberTable"))
            if (int status = readKeyNumberTable(ctx, node->children[i], policy->keyNumberTables); status != 0)
                return status;
    return 0;
}

int readBdkConfig(ZkLibCtx *ctx, const qyXmlNode *node, ClientPolicy *policy) {
    // As in readKeyNumberConfig, the list pointer doubles as the mark that the element has been
    // seen.
    if (policy->bdkTables != nullptr)
        return kMalformed; // a second bdkConfig
    if (CorxCreateList(ctx, &policy->bdkTables) != 0)
        return kNoMemory;
    // bdkNumber elements sit directly under bdkConfig with no table element between, so they are
    // gathered into one unnamed table. The list then has the same shape as keyNumberTables, and it
    // holds this table even when there are no bdkNumber children.
    CorxKeyNumTable *table = nullptr;
    if (!newTable(ctx, &table))
        return kNoMemory;
    int status = 0;
    for (std::int32_t i = 0; status == 0 && i < node->childCount; ++i)
        if (named(node->children[i], "bdkNumber"))
            status = readKeyNumber(ctx, node->children[i], table);
    if (status == 0) {
        if (CorxAddListElement(policy->bdkTables, table, CorxFreeKeyNumTable) == 0)
            return 0;
        status = kNoMemory;
    }
    // The table is not on the policy's list yet, so FreeClientPolicy would not reach it and it has
    // to be freed here. The list itself stays with the policy.
    CorxFreeKeyNumTable(ctx, table);
    return status;
}

// ---------------------------------------------------------------------------
// Card-encryption district.

int readCardFormat(ZkLibCtx *ctx, const qyXmlNode *node, ClientPolicy *policy) {
    std::int32_t leading = 0;
    std::int32_t trailing = 0;
    // Both numbers are checked before anything is allocated, so a malformed entry needs no
    // cleanup.
    if (!signedAttribute(node, "retainLeading", &leading, ctx) || !signedAttribute(node, "retainTrailing", &trailing, ctx))
        return kMalformed;
    auto *entry = static_cast<CorxRuxCardFormatEntry *>(
        qy::allocateZeroed(ctx, sizeof(CorxRuxCardFormatEntry), "readCardFormat", __LINE__));
    if (entry == nullptr)
        return kNoMemory;
    entry->retainLeading = leading;
    entry->retainTrailing = trailing;
    bool ok = true;
    // merchantId wins: merchantIdPattern is looked at only when merchantId is absent, so an entry
    // never carries both. With neither attribute both pointers stay NULL and the entry is still
    // added.
    if (const char *id = attribute(node, "merchantId", ctx); id != nullptr)
        ok = (entry->merchantId = copyText(ctx, id)) != nullptr;
    else if (const char *pattern = attribute(node, "merchantIdPattern", ctx); pattern != nullptr)
        ok = (entry->merchantIdPattern = copyText(ctx, pattern)) != nullptr;
    if (!ok) {
        CorxDestroyRuxCardFormatEntry(ctx, entry);
        return kNoMemory;
    }
    // Only the first entry's last pointer is kept up to date. After adding A, B and C, A.last is
    // C, while B.last and C.last are still NULL from the zeroed allocation. Appending takes
    // constant time, but always through the head.
    if (policy->ruxCardFormats == nullptr) {
        policy->ruxCardFormats = entry;
    } else {
        policy->ruxCardFormats->last->next = entry;
    }
    // For the first entry this makes the head its own last, which the next append relies on when
    // it writes last->next.
    policy->ruxCardFormats->last = entry;
    return 0;
}

int readRux(ZkLibCtx *ctx, const qyXmlNode *node, ClientPolicy *policy) {
    std::int32_t compatibility = 0;
    // A compatibilityVersion that cannot be read counts as 0 instead of rejecting the document; a
    // readable number other than 0 or 1 does reject it.
    if (!signedAttribute(node, "compatibilityVersion", &compatibility, ctx))
        compatibility = 0;
    if (compatibility != 0 && compatibility != 1)
        return kMalformed;
    // The version decides which attribute names the district: districtName for 0, districtDomain
    // for 1. Both end up in ruxDistrictName, so readers of the policy do not see which was used.
    const char *name = attribute(node, compatibility == 0 ? "districtName" : "districtDomain", ctx);
    const char *serial = attribute(node, "districtSerialNumber", ctx);
    if (name == nullptr || serial == nullptr)
        return kMalformed;
    // replaceText lets a second RUX element override the district of the first. Its card formats
    // are appended to those already read, not exchanged for them.
    if (!replaceText(ctx, policy->ruxDistrictName, name) || !replaceText(ctx, policy->ruxDistrictSerialNumber, serial))
        return kNoMemory;
    for (std::int32_t i = 0; i < node->childCount; ++i) {
        const qyXmlNode *list = node->children[i];
        if (!named(list, "CardFormatList"))
            continue;
        // Every CardFormatList child contributes, in document order, to the one chain on the
        // policy.
        for (std::int32_t j = 0; j < list->childCount; ++j)
            if (named(list->children[j], "CardFormat"))
                if (int status = readCardFormat(ctx, list->children[j], policy); status != 0)
                    return status;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Client settings.

void freeSettings(ZkLibCtx *ctx, ClientSettings *settings, std::int32_t count) {
    // policy->clientSettings is NULL until the first clientSettings element has been read, and
    // both readClientSettings and FreeClientPolicy pass it in unchecked.
    if (settings == nullptr)
        return;
    for (std::int32_t i = 0; i < count; ++i) {
        ClientSettings &s = settings[i];
        qy::release(ctx, s.name);
        // Indexes names and values only up to s.count. A group whose arrays could not be allocated
        // has a count of 0, so the NULL arrays are not dereferenced.
        for (std::int32_t j = 0; j < s.count; ++j) {
            qy::release(ctx, s.names[j]);
            qy::release(ctx, s.values[j]);
        }
        qy::release(ctx, s.names);
        qy::release(ctx, s.values);
    }
    qy::release(ctx, settings);
}

// Gives the upper bound for the arrays in readClientSettings. It must apply the same isElement
// test as the loops that fill them, or they would write past the end.
std::int32_t elementChildren(const qyXmlNode *node) {
    std::int32_t n = 0;
    for (std::int32_t i = 0; i < node->childCount; ++i)
        n += isElement(node->children[i]) ? 1 : 0;
    return n;
}

// 0, kNoMemory when an allocation fails, kMalformed for a group without
// "name" or a setting without "value".
int readClientSettings(ZkLibCtx *ctx, const qyXmlNode *node, ClientPolicy *policy) {
    const std::int32_t groups = elementChildren(node);
    // At least one slot is requested, so an element without groups does not ask for a zero-sized
    // block, and NULL can be read as out of memory. The code relies on zeroed slots: s.count is
    // incremented below without being set first.
    auto *settings = qy::allocateArray<ClientSettings>(ctx, groups == 0 ? 1 : groups, "NewClientSettings", __LINE__);
    if (settings == nullptr)
        return kNoMemory;
    std::int32_t count = 0;
    int status = 0;
    for (std::int32_t i = 0; status == 0 && i < node->childCount; ++i) {
        const qyXmlNode *group = node->children[i];
        if (!isElement(group))
            continue;
        // The slot is counted before it is filled, so that freeSettings also releases a group that
        // fails halfway.
        ClientSettings &s = settings[count++];
        const char *name = attribute(group, "name", ctx);
        if (name == nullptr) {
            status = kMalformed;
            break;
        }
        if ((s.name = copyText(ctx, name)) == nullptr) {
            status = kNoMemory;
            break;
        }
        const std::int32_t n = elementChildren(group);
        s.names = qy::allocateArray<char *>(ctx, n == 0 ? 1 : n, "NewClientSettings", __LINE__);
        s.values = qy::allocateArray<char *>(ctx, n == 0 ? 1 : n, "NewClientSettings", __LINE__);
        // The status stops the inner loop from running. Whichever of the two arrays was allocated
        // is released by freeSettings.
        if (s.names == nullptr || s.values == nullptr)
            status = kNoMemory;
        for (std::int32_t j = 0; status == 0 && j < group->childCount; ++j) {
            const qyXmlNode *setting = group->children[j];
            if (!isElement(setting))
                continue;
            const char *value = attribute(setting, "value", ctx);
            if (value == nullptr) {
                status = kMalformed;
                break;
            }
            // The setting's name is its element name, and only its value comes from an attribute.
            // In a group, <timeout value="30"/> becomes names[0] = "timeout" and values[0] = "30".
            s.names[s.count] = copyText(ctx, setting->name);
            s.values[s.count] = copyText(ctx, value);
            // Counted before the copies are checked, so that if only one of the pair was
            // allocated, freeSettings still finds and releases it.
            ++s.count;
            if (s.names[s.count - 1] == nullptr || s.values[s.count - 1] == nullptr)
                status = kNoMemory;
        }
    }
    if (status != 0) {
        freeSettings(ctx, settings, count);
        return status;
    }
    // The old settings go only after the new ones are complete. A repeated clientSettings element
    // replaces the earlier one entirely; groups are not merged.
    freeSettings(ctx, policy->clientSettings, policy->clientSettingsCount);
    policy->clientSettings = settings;
    policy->clientSettingsCount = count;
    return 0;
}

// ---------------------------------------------------------------------------
// The root's vocabulary.

struct ValueField {
    const char *name;
    // A pointer to member lets readRootChild write the matching field of any policy through
    // policy->*f.field, so a further number element needs only a row in the table.
    std::int32_t ClientPolicy::*field;
};
constexpr ValueField kValueFields[] = {
    {"localPolicyLocked", &ClientPolicy::localPolicyLocked},
    {"defaultDistrict", &ClientPolicy::defaultDistrict},
    {"strictParameterChecking", &ClientPolicy::strictParameterChecking},
    {"passwordCaching", &ClientPolicy::passwordCaching},
    {"ibeAlgorithm", &ClientPolicy::ibeAlgorithm},
    {"decryptionSettings", &ClientPolicy::decryptionSettings},
    {"sendJKT", &ClientPolicy::sendJKT},
    {"keyPurgeTime", &ClientPolicy::keyPurgeTime},
};

// These rows drive both readRootChild, which fills the arrays, and FreeClientPolicy, which frees
// them. A list field added to the record without a row here would be neither read nor freed.
struct ListField {
    const char *name;
    char **ClientPolicy::*array;
    std::int32_t ClientPolicy::*count;
};
constexpr ListField kListFields[] = {
    {"userWhitelist", &ClientPolicy::userWhitelist, &ClientPolicy::userWhitelistCount},
    {"federationWhitelist", &ClientPolicy::federationWhitelist, &ClientPolicy::federationWhitelistCount},
    {"localDomains", &ClientPolicy::localDomains, &ClientPolicy::localDomainCount},
    {"provisionedUserList", &ClientPolicy::provisionedUserList, &ClientPolicy::provisionedUserCount},
    {"parameterAggressiveDistricts", &ClientPolicy::parameterAggressiveDistricts,
     &ClientPolicy::parameterAggressiveCount},
    {"trustedDistricts", &ClientPolicy::trustedDistricts, &ClientPolicy::trustedDistrictCount},
};

struct TextField {
    const char *name;
    char *ClientPolicy::*field;
    // Handed to readTextElement. It is false for the footer, the templates, encryptRules and
    // defaultJKW, and true for the district names, headers, brand and locale.
    bool trim;
};
// Shared with FreeClientPolicy like the list table. Text fields filled by other means are named
// there one by one.
constexpr TextField kTextFields[] = {
    {"provisionedUserDistrict", &ClientPolicy::provisionedUserDistrict, true},
    {"fallThroughDistrict", &ClientPolicy::fallThroughDistrict, true},
    {"messageHeaderInternalAndProvisioned", &ClientPolicy::messageHeaderInternalAndProvisioned, true},
    {"brand", &ClientPolicy::brand, true},
    {"locale", &ClientPolicy::locale, true},
    {"messageHeaderInternal", &ClientPolicy::messageHeaderInternal, true},
    {"messageFooter", &ClientPolicy::messageFooter, false},
    {"jktTemplate", &ClientPolicy::jktTemplate, false},
    {"jkt2Template", &ClientPolicy::jkt2Template, false},
    {"msgBodyTemplate", &ClientPolicy::msgBodyTemplate, false},
    {"encryptRules", &ClientPolicy::encryptRules, false},
    {"defaultJKW", &ClientPolicy::defaultJKW, false},
};

// An element whose two numbers are accepted or refused together.
struct PairField {
    const char *name;
    const char *first;
    std::int32_t ClientPolicy::*firstField;
    const char *second;
    std::int32_t ClientPolicy::*secondField;
};
constexpr PairField kPairFields[] = {
    {"parameterRefreshRate", "positive", &ClientPolicy::parameterRefreshPositive, "negative",
     &ClientPolicy::parameterRefreshNegative},
    {"policyRefresh", "refreshIntervalSecs", &ClientPolicy::policyRefreshInterval, "hardExpirationSecs",
     &ClientPolicy::policyHardExpiration},
    {"keyRefresh", "reauthIntervalSecs", &ClientPolicy::keyRefreshInterval, "hardExpirationSecs",
     &ClientPolicy::keyHardExpiration},
};

// One child of the root: 0, or the status that rejects the document.
int readRootChild(ZkLibCtx *ctx, const qyXmlNode *node, ClientPolicy *policy) {
    // The caller passes elements only, so the name can be compared directly. The element names in
    // the tables and in the tests below are distinct, so the order of lookup does not affect the
    // result.
    const char *name = node->name;
    for (const ValueField &f : kValueFields)
        if (std::strcmp(name, f.name) == 0)
            return signedAttribute(node, "value", &(policy->*f.field), ctx) ? 0 : ZK_ERROR_INVALID_INPUT;
    for (const ListField &f : kListFields) {
        if (std::strcmp(name, f.name) != 0)
            continue;
        const char *text = elementText(node);
        char **array = nullptr;
        std::int32_t count = 0;
        if (text == nullptr)
            return kMalformed;
        // The new array is built completely before the old one is freed. Text of nothing but
        // blanks succeeds with a NULL array and a count of 0, which empties a list set by an
        // earlier element of the same name.
        if (int status = makeStringArray(text, &array, &count, ctx); status != 0)
            return status;
        freeStringArray(policy->*f.array, policy->*f.count, ctx);
        policy->*f.array = array;
        policy->*f.count = count;
        return 0;
    }
    for (const TextField &f : kTextFields)
        if (std::strcmp(name, f.name) == 0)
            return readTextElement(ctx, node, policy->*f.field, f.trim);
    for (const PairField &f : kPairFields) {
        if (std::strcmp(name, f.name) != 0)
            continue;
        std::int32_t first = 0;
        std::int32_t second = 0;
        // Both numbers go through locals, so a bad second one does not leave the first already
        // stored in the policy.
        if (!signedAttribute(node, f.first, &first, ctx) || !signedAttribute(node, f.second, &second, ctx))
            return ZK_ERROR_INVALID_INPUT;
        policy->*f.firstField = first;
        policy->*f.secondField = second;
        return 0;
    }
    if (std::strcmp(name, "keyNumberConfig") == 0)
        return readKeyNumberConfig(ctx, node, policy);
    if (std::strcmp(name, "bdkConfig") == 0)
        return readBdkConfig(ctx, node, policy);
    if (std::strcmp(name, "clientSettings") == 0)
        return readClientSettings(ctx, node, policy);
    // All three spellings feed their children to ParseCentralFPEConfigElement. Only the versioned
    // one first offers each child to ParseFormatMappingElement as well, so there a child passes
    // through both parsers and either can reject it.
    const bool versioned = std::strcmp(name, "encryptionSettingsVersioned") == 0;
    if (versioned || std::strcmp(name, "encryptionSettings") == 0 || std::strcmp(name, "encryptionSettingsV2") == 0) {
        for (std::int32_t i = 0; i < node->childCount; ++i) {
            const qyXmlNode *child = node->children[i];
            if (!isElement(child))
                continue;
            // Their failures reject the document; an allocation failure
            // stays ZK_ERROR_MEMORY.
            if (versioned)
                if (int status = ParseFormatMappingElement(child, policy, ctx); status != 0)
                    return status == kNoMemory ? kNoMemory : kMalformed;
            if (int status = ParseCentralFPEConfigElement(child, policy, ctx); status != 0)
                return status == kNoMemory ? kNoMemory : kMalformed;
        }
        return 0;
    }
    if (std::strcmp(name, "QuorvalTokenization") == 0) {
        const char *identity = attribute(node, "encryptionIdentity", ctx);
        // The identity is the one thing read from this element, so an element without it is
        // refused instead of ignored. An empty value is not refused here.
        if (identity == nullptr)
            return kMalformed;
        return replaceText(ctx, policy->qlwEncryptionIdentity, identity) ? 0 : kNoMemory;
    }
    if (std::strcmp(name, "RUX") == 0)
        return readRux(ctx, node, policy);
    return 0;
}

int readDocument(ZkLibCtx *ctx, const qyXmlNode *root, ClientPolicy *policy) {
    if (!named(root, "clientPolicy"))
        return kMalformed;
    // Starting from 0, which is not an accepted version, a root whose version is absent is refused
    // whether or not signedAttribute reports the absence.
    std::int32_t version = 0;
    if (!signedAttribute(root, "version", &version, ctx) || (version != 1 && version != 2))
        return kMalformed;
    policy->version = version;
    for (std::int32_t i = 0; i < root->childCount; ++i) {
        const qyXmlNode *child = root->children[i];
        if (!isElement(child))
            continue;
        // Stops at the first failure and leaves the policy partly filled; ParseClientPolicy
        // discards it, so callers outside do not see a half-read policy.
        if (int status = readRootChild(ctx, child, policy); status != 0)
            return status;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Matching.

std::int32_t anyMatches(char **entries, std::int32_t count, const char *value, ZkLibCtx *ctx) {
    // qyXstricmpsafe answers nonzero for a match, the opposite of strcmp. A zero count makes the
    // result 0 without touching entries, which may then be NULL.
    for (std::int32_t i = 0; i < count; ++i)
        if (qyXstricmpsafe(entries[i], value, ctx) != 0)
            return 1;
    return 0;
}

// NULL has two meanings for the getters built on this: the field is not set, or the copy could not
// be allocated.
char *copyOrNull(ZkLibCtx *ctx, const char *text) { return text == nullptr ? nullptr : copyText(ctx, text); }

} // namespace

// ---------------------------------------------------------------------------
// Records.

void CorxFreeKeyNumId(ZkLibCtx *ctx, void *record) {
    // Takes void * because it is also the element destructor given to CorxAddListElement. It frees
    // the record and its five texts but not formatName, which belongs to the table.
    auto *info = static_cast<ZkFPEKeyNumInfo *>(record);
    if (info == nullptr)
        return;
    for (const void *text : {static_cast<const void *>(info->fields.commonName),
                             static_cast<const void *>(info->fields.district),
                             static_cast<const void *>(info->fields.application),
                             static_cast<const void *>(info->fields.policy),
                             static_cast<const void *>(info->fields.label)})
        qy::release(ctx, const_cast<void *>(text));
    qy::release(ctx, info);
}

void CorxFreeKeyNumTable(ZkLibCtx *ctx, void *table) {
    auto *t = static_cast<CorxKeyNumTable *>(table);
    if (t == nullptr)
        return;
    // The records go before the name, because their formatName points into it.
    CorxDestroyList(&t->keyNumbers);
    qy::release(ctx, t->name);
    qy::release(ctx, t);
}

void CorxDestroyRuxCardFormatEntry(ZkLibCtx *ctx, CorxRuxCardFormatEntry *entry) {
    // Frees this one entry and does not follow next; a caller walking the chain must read next
    // first, as FreeClientPolicy does.
    if (entry == nullptr)
        return;
    qy::release(ctx, entry->merchantId);
    qy::release(ctx, entry->merchantIdPattern);
    qy::release(ctx, entry);
}

void CorxDestroyQLWFormatMappingEntry(ZkLibCtx *ctx, CorxQLWFormatMappingEntry *entry) {
    // Like the card format entry, this is freed singly, and the caller keeps the chain.
    if (entry == nullptr)
        return;
    qy::release(ctx, entry->formatName);
    qy::release(ctx, entry->inputType);
    qy::release(ctx, entry->tokenizeIdentity);
    qy::release(ctx, entry->authIdentity);
    qy::release(ctx, entry);
}

int makeStringArray(const char *text, char ***array, std::int32_t *count, ZkLibCtx *ctx) {
    *array = nullptr;
    *count = 0;
    // Room for ten words at first, doubled when full: the eleventh word finds n equal to 10 and
    // moves the pointers to an array of 20.
    std::uint32_t capacity = 10;
    char **entries = nullptr;
    std::int32_t n = 0;
    const char *p = text;
    while (*p != '\0') {
        // Runs of blanks count as one separator, and leading or trailing ones yield no empty
        // entry: " a.example  b.example " gives exactly two. There is no quoting, so an entry
        // cannot contain a blank.
        while (*p != '\0' && isBlank(*p))
            ++p;
        if (*p == '\0')
            break;
        const char *start = p;
        while (*p != '\0' && !isBlank(*p))
            ++p;
        // The array is allocated only when a first word is found, so blank text leaves it NULL.
        // That first allocation uses the starting capacity and does not double it.
        if (entries == nullptr || static_cast<std::uint32_t>(n) == capacity) {
            const std::uint32_t grown = entries == nullptr ? capacity : capacity * 2;
            auto **bigger = qy::allocateArray<char *>(ctx, grown, "makeStringArray", __LINE__);
            if (bigger == nullptr) {
                // Until the end the words belong to entries alone and the outputs stay NULL and 0,
                // so a failure frees everything here and the caller has nothing to release.
                freeStringArray(entries, n, ctx);
                return ZK_ERROR_MEMORY;
            }
            if (entries != nullptr)
                qy::copy(ctx, bigger, entries, static_cast<std::uint32_t>(n * sizeof(char *)));
            // Only the old pointer array is released. The strings it pointed at now belong to the
            // bigger array.
            qy::release(ctx, entries);
            entries = bigger;
            capacity = grown;
        }
        const auto length = static_cast<std::uint32_t>(p - start);
        auto *entry = static_cast<char *>(qy::allocate(ctx, length + 1, "makeStringArray", __LINE__));
        if (entry == nullptr) {
            freeStringArray(entries, n, ctx);
            return ZK_ERROR_MEMORY;
        }
        qy::copy(ctx, entry, start, length);
        entry[length] = '\0';
        entries[n++] = entry;
    }
    *array = entries;
    *count = n;
    return 0;
}

// The count must be the one stored with the array, since the array has no terminating NULL.
void freeStringArray(char **array, std::int32_t count, ZkLibCtx *ctx) {
    if (array == nullptr)
        return;
    for (std::int32_t i = 0; i < count; ++i)
        qy::release(ctx, array[i]);
    qy::release(ctx, array);
}

int NewClientPolicy(ClientPolicy **out, ZkLibCtx *ctx) {
    // Everything not assigned below starts as 0 or NULL, which the getters treat as unset and
    // FreeClientPolicy can walk. *out is written only on success.
    auto *policy = static_cast<ClientPolicy *>(qy::allocateZeroed(ctx, sizeof(ClientPolicy), "NewClientPolicy", __LINE__));
    if (policy == nullptr)
        return ZK_ERROR_MEMORY;
    policy->version = kPolicyDefaultVersion;
    policy->defaultDistrict = kPolicyDefaultDistrict;
    policy->parameterRefreshNegative = kPolicyDefaultRefreshNegative;
    policy->parameterRefreshPositive = kPolicyDefaultRefreshPositive;
    policy->ibeAlgorithm = kPolicyDefaultIbeAlgorithm;
    policy->sendJKT = kPolicyDefaultSendJKT;
    policy->keyPurgeTime = kPolicyDefaultKeyPurgeTime;
    *out = policy;
    return 0;
}

void FreeClientPolicy(ClientPolicy *p, ZkLibCtx *ctx) {
    if (p == nullptr)
        return;
    // Goes through the same tables that readRootChild fills from, so it handles a policy abandoned
    // at any point of reading.
    for (const ListField &f : kListFields)
        freeStringArray(p->*f.array, p->*f.count, ctx);
    for (const TextField &f : kTextFields)
        freeText(ctx, p->*f.field);
    // Owned texts that have no row in kTextFields, because they are not filled from the plain text
    // of a root element. A new field of this kind must be added to this list.
    for (char **text : {&p->clientPolicyUrl, &p->defaultFPETime, &p->ruxDistrictName, &p->ruxDistrictSerialNumber,
                        &p->qlwEncryptionIdentity})
        freeText(ctx, *text);
    freeSettings(ctx, p->clientSettings, p->clientSettingsCount);
    CorxDestroyList(&p->keyNumberTables);
    CorxDestroyList(&p->bdkTables);
    while (p->customFormats != nullptr) {
        // next is saved first, because the entry that holds it is gone after the destroy call. The
        // same holds for the two loops below.
        CorxCustomFormatEntry *next = p->customFormats->next;
        CorxDestroyCustomFormatEntry(ctx, p->customFormats);
        p->customFormats = next;
    }
    while (p->ruxCardFormats != nullptr) {
        CorxRuxCardFormatEntry *next = p->ruxCardFormats->next;
        CorxDestroyRuxCardFormatEntry(ctx, p->ruxCardFormats);
        p->ruxCardFormats = next;
    }
    while (p->qlwFormatMappings != nullptr) {
        CorxQLWFormatMappingEntry *next = p->qlwFormatMappings->next;
        CorxDestroyQLWFormatMappingEntry(ctx, p->qlwFormatMappings);
        p->qlwFormatMappings = next;
    }
    qy::release(ctx, p);
}

int ParseClientPolicy(const char *text, ClientPolicy **out, ZkLibCtx *ctx) {
    *out = nullptr;
    // The order is stream, parser, parse, then policy. The node tree belongs to the parser, so the
    // parser must live until readDocument is done, while the stream is needed only for the parse
    // itself.
    qyInputStream *stream = nullptr;
    qyXmlParser *parser = nullptr;
    // text must not be NULL, since its length is taken here; qx_cp_new sends NULL elsewhere.
    if (qyInputStreamCreate(QYInputStreamImplString, text, std::strlen(text), 0, &stream, ctx) != 0)
        return ZK_ERROR_MEMORY;
    if (qyXmlParserCreate(&parser, ctx) != 0) {
        qyInputStreamFree(&stream, ctx);
        return ZK_ERROR_MEMORY;
    }
    // Out of memory stays ZK_ERROR_MEMORY, anywhere; every other failure of
    // the tokenizer or the element readers is a malformed document.
    int status = qyXmlParserParse(parser, stream, ctx);
    if (status != 0 && status != ZK_ERROR_MEMORY)
        status = ZK_ERROR_INVALID_INPUT;
    qyInputStreamFree(&stream, ctx);
    ClientPolicy *policy = nullptr;
    if (status == 0)
        status = NewClientPolicy(&policy, ctx);
    if (status == 0) {
        status = readDocument(ctx, parser->document, policy);
        if (status != 0 && status != ZK_ERROR_MEMORY)
            status = ZK_ERROR_INVALID_INPUT;
        if (status != 0) {
            // One rejected element discards everything read so far, so *out is either a complete
            // policy or NULL.
            FreeClientPolicy(policy, ctx);
            policy = nullptr;
        }
    }
    qyXmlParserFree(&parser, ctx);
    *out = policy;
    return status;
}

int qx_cp_new(const char *text, ClientPolicy **out, ZkLibCtx *ctx) {
    qbr::ErrorSite err(ctx, nullptr, kSource, "qx_cp_new");
    // NULL text asks for a policy holding only the defaults. Any other text is parsed, so an empty
    // string is treated as a document and not as a request for the defaults.
    const int status = text == nullptr ? NewClientPolicy(out, ctx) : ParseClientPolicy(text, out, ctx);
    return status == 0 ? 0 : err.pass(status, __LINE__);
}

void qx_cp_free(ClientPolicy *policy, ZkLibCtx *ctx) { FreeClientPolicy(policy, ctx); }

// ---------------------------------------------------------------------------
// Accessors.

std::int32_t qx_cp_get_version(const ClientPolicy *p, ZkLibCtx *) { return p->version; }
std::int32_t qx_cp_is_local_policy_locked(const ClientPolicy *p, ZkLibCtx *) { return p->localPolicyLocked; }
// The number getters return the stored field as it is and do not check p, so the policy must not
// be NULL. Where the document did not set a value, this is the default from NewClientPolicy or 0.
std::int32_t qx_cp_get_default_district(const ClientPolicy *p, ZkLibCtx *) { return p->defaultDistrict; }
std::int32_t qx_cp_get_parameter_refresh_rate_negative(const ClientPolicy *p, ZkLibCtx *) {
    return p->parameterRefreshNegative;
}
std::int32_t qx_cp_get_parameter_refresh_rate_positive(const ClientPolicy *p, ZkLibCtx *) {
    return p->parameterRefreshPositive;
}
std::int32_t qx_cp_get_policy_refresh_interval(const ClientPolicy *p, ZkLibCtx *) { return p->policyRefreshInterval; }
std::int32_t qx_cp_get_policy_hard_expiration(const ClientPolicy *p, ZkLibCtx *) { return p->policyHardExpiration; }
std::int32_t qx_cp_get_key_refresh_interval(const ClientPolicy *p, ZkLibCtx *) { return p->keyRefreshInterval; }
std::int32_t qx_cp_get_key_hard_expiration(const ClientPolicy *p, ZkLibCtx *) { return p->keyHardExpiration; }
std::int32_t qx_cp_is_parameter_checking_strict(const ClientPolicy *p, ZkLibCtx *) {
    return p->strictParameterChecking;
}
std::int32_t qx_cp_get_password_caching_mode(const ClientPolicy *p, ZkLibCtx *) { return p->passwordCaching; }
std::int32_t qx_cp_get_ibe_algorithm(const ClientPolicy *p, ZkLibCtx *) { return p->ibeAlgorithm; }
std::int32_t qx_cp_get_decryption_mode(const ClientPolicy *p, ZkLibCtx *) { return p->decryptionSettings; }
std::int32_t qx_cp_get_universal_reader_mode(const ClientPolicy *p, ZkLibCtx *) { return p->sendJKT; }
std::int32_t qx_cp_get_key_purge_time(const ClientPolicy *p, ZkLibCtx *) { return p->keyPurgeTime; }
// The pointer getters lend the policy's own list or chain: the caller must not free it, and it
// dies with qx_cp_free. NULL means that the document had no such element.
CorxList *qx_cp_get_key_num_tables(const ClientPolicy *p, ZkLibCtx *) { return p->keyNumberTables; }
CorxList *qx_cp_get_bdk_num_tables(const ClientPolicy *p, ZkLibCtx *) { return p->bdkTables; }
std::int32_t qx_cp_get_key_size(const ClientPolicy *p, ZkLibCtx *) { return p->defaultKeySize; }
std::int32_t qx_cp_get_retain_count(const ClientPolicy *p, ZkLibCtx *) { return p->cardRetainLeadingDigits; }
std::int32_t qx_cp_get_recompute_checksum(const ClientPolicy *p, ZkLibCtx *) { return p->cardRecomputeChecksum; }
std::int32_t qx_cp_get_first_five_only(const ClientPolicy *p, ZkLibCtx *) { return p->ssnFirstFiveOnly; }
CorxCustomFormatEntry *qx_cp_get_custom_formats(const ClientPolicy *p, ZkLibCtx *) { return p->customFormats; }
CorxQLWFormatMappingEntry *qx_cp_get_qlw_format_mapping(const ClientPolicy *p, ZkLibCtx *) {
    return p->qlwFormatMappings;
}
// Lends the head of the chain, which is the one entry whose last pointer can be relied on.
CorxRuxCardFormatEntry *qx_cp_get_rux_card_formats(const ClientPolicy *p, ZkLibCtx *) { return p->ruxCardFormats; }

// The text getters hand out a fresh copy made with ctx. The caller owns it, and it stays valid
// after the policy is freed.
char *qx_cp_get_default_time(const ClientPolicy *p, ZkLibCtx *ctx) { return copyOrNull(ctx, p->defaultFPETime); }
char *qx_cp_get_default_client_policy(const ClientPolicy *p, ZkLibCtx *ctx) {
    return copyOrNull(ctx, p->clientPolicyUrl);
}
char *qx_cp_get_qlw_encryption_identity(const ClientPolicy *p, ZkLibCtx *ctx) {
    return copyOrNull(ctx, p->qlwEncryptionIdentity);
}
char *qx_cp_get_rux_district_serial_number(const ClientPolicy *p, ZkLibCtx *ctx) {
    return copyOrNull(ctx, p->ruxDistrictSerialNumber);
}
char *qx_cp_get_rux_district_name(const ClientPolicy *p, ZkLibCtx *ctx) { return copyOrNull(ctx, p->ruxDistrictName); }
char *qx_cp_get_locale(const ClientPolicy *p, ZkLibCtx *ctx) { return copyOrNull(ctx, p->locale); }
char *qx_cp_get_brand(const ClientPolicy *p, ZkLibCtx *ctx) { return copyOrNull(ctx, p->brand); }
char *qx_cp_get_defaultJKW(const ClientPolicy *p, ZkLibCtx *ctx) { return copyOrNull(ctx, p->defaultJKW); }
char *qx_cp_get_encrypt_rules(const ClientPolicy *p, ZkLibCtx *ctx) { return copyOrNull(ctx, p->encryptRules); }
char *qx_cp_get_html_message_body_template(const ClientPolicy *p, ZkLibCtx *ctx) {
    return copyOrNull(ctx, p->msgBodyTemplate);
}
char *qx_cp_get_jkw2_template(const ClientPolicy *p, ZkLibCtx *ctx) { return copyOrNull(ctx, p->jkt2Template); }
char *qx_cp_get_jkf_template(const ClientPolicy *p, ZkLibCtx *ctx) {
    // Unlike most text getters this one has a built-in fallback, so NULL can only mean that the
    // copy failed.
    return copyText(ctx, p->jktTemplate != nullptr ? p->jktTemplate : kPolicyBuiltinJktTemplate);
}
char *qx_cp_get_message_footer(const ClientPolicy *p, ZkLibCtx *ctx) {
    // The document's footer wins; otherwise the default text is produced from the policy itself,
    // which is why p is passed on. The two header getters below work the same way.
    return p->messageFooter != nullptr ? copyText(ctx, p->messageFooter) : DefaultMessageFooter(p, ctx);
}
char *qx_cp_get_message_header_external(const ClientPolicy *p, ZkLibCtx *ctx) {
    return p->messageHeaderInternalAndProvisioned != nullptr ? copyText(ctx, p->messageHeaderInternalAndProvisioned)
                                                             : DefaultMessageHeaderExternal(p, ctx);
}
char *qx_cp_get_message_header_internal(const ClientPolicy *p, ZkLibCtx *ctx) {
    return p->messageHeaderInternal != nullptr ? copyText(ctx, p->messageHeaderInternal)
                                               : DefaultMessageHeaderInternal(p, ctx);
}
char *qx_cp_get_fallthrough_district(const ClientPolicy *p, ZkLibCtx *ctx) {
    // An unset district is returned as an empty string, while qx_cp_get_provisioned_district
    // returns NULL for the same situation. Callers must not test the two alike.
    return copyText(ctx, p->fallThroughDistrict != nullptr ? p->fallThroughDistrict : "");
}
char *qx_cp_get_provisioned_district(const ClientPolicy *p, ZkLibCtx *ctx) {
    return copyOrNull(ctx, p->provisionedUserDistrict);
}
char *qx_cp_get_primary_domain(const ClientPolicy *p, ZkLibCtx *ctx) {
    // The first word of localDomains is the primary one, so the order in the document matters.
    return p->localDomainCount > 0 ? copyText(ctx, p->localDomains[0]) : nullptr;
}

char *qx_cp_get_client_setting(const ClientPolicy *p, const char *group, const char *setting, ZkLibCtx *ctx) {
    if (group == nullptr || setting == nullptr)
        return nullptr;
    for (std::int32_t i = 0; i < p->clientSettingsCount; ++i) {
        const ClientSettings &s = p->clientSettings[i];
        // Names are compared exactly. If two groups share a name, the search goes on into the
        // later one when the first lacks the setting; if both have it, the earlier one wins.
        if (s.name == nullptr || std::strcmp(s.name, group) != 0)
            continue;
        for (std::int32_t j = 0; j < s.count; ++j)
            if (std::strcmp(s.names[j], setting) == 0)
                return copyText(ctx, s.values[j]);
    }
    return nullptr;
}

std::int32_t qx_cp_is_local_domain(const ClientPolicy *p, const char *domain, ZkLibCtx *) {
    if (domain == nullptr)
        return 0;
    for (std::int32_t i = 0; i < p->localDomainCount; ++i)
        if (std::strcmp(p->localDomains[i], domain) == 0)
            return 1;
    return 0;
}

std::int32_t qx_cp_is_user_on_whitelist(const ClientPolicy *p, const char *user, ZkLibCtx *ctx) {
    return anyMatches(p->userWhitelist, p->userWhitelistCount, user, ctx);
}

std::int32_t qx_cp_is_user_provisioned(const ClientPolicy *p, const char *user, ZkLibCtx *ctx) {
    return anyMatches(p->provisionedUserList, p->provisionedUserCount, user, ctx);
}

std::int32_t qx_cp_is_domain_on_fed_whitelist(const ClientPolicy *p, const char *domain, std::int32_t *count,
                                              ZkLibCtx *ctx) {
    // The size of the list is reported whether or not the domain matches, so a caller can tell an
    // empty whitelist from one that does not contain the domain.
    if (count != nullptr)
        *count = p->federationWhitelistCount;
    return anyMatches(p->federationWhitelist, p->federationWhitelistCount, domain, ctx);
}

std::int32_t qx_cp_is_trusted_district(const ClientPolicy *p, const char *district, ZkLibCtx *ctx) {
    // Local domains count as trusted without being listed in trustedDistricts. They are compared
    // here with qyXstricmpsafe, not with the strcmp of qx_cp_is_local_domain.
    return anyMatches(p->trustedDistricts, p->trustedDistrictCount, district, ctx) != 0 ||
                   anyMatches(p->localDomains, p->localDomainCount, district, ctx) != 0
               ? 1
               : 0;
}

std::int32_t qx_cp_is_parameter_retrieval_aggressive(const ClientPolicy *p, const char *district, ZkLibCtx *ctx) {
    // Any configured entry switches the built-in district off. A parameterAggressiveDistricts
    // element holding only blanks leaves the count at 0, so the built-in one still applies.
    if (p->parameterAggressiveCount > 0)
        return anyMatches(p->parameterAggressiveDistricts, p->parameterAggressiveCount, district, ctx);
    return qyXstricmpsafe(kPolicyBuiltinAggressiveDistrict, district, ctx) != 0 ? 1 : 0;
}
