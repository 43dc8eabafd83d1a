// client_policy.h - the parsed client policy (ClientPolicy) and the records
// it holds: key-number tables, card formats, custom FPE formats, tokenization
// format mappings and client settings.
//
// A ClientPolicy is made once from one XML text (ParseClientPolicy) or as a
// record of defaults, and never changed afterwards.  Every text is an owned
// NUL-terminated copy in the library context's memory table; every list is
// owned by the record.
#pragma once

#include <atomic>
#include <cstdint>

#include "qbr-core/providers/qylib/source/CorxList.h"
#include "quiblumo/zk_appid.h"
#include "quiblumo/zk_fpe.h"
#include "quiblumo/zk_types.h"

// One key-number table: one per "keyNumberTable", one for the whole
// "bdkConfig".
struct CorxKeyNumTable {
    char *name;                     // owned, or NULL
    std::uint32_t currentNumber;    // the key number of new protections; 0 when absent
    CorxList *keyNumbers;           // ZkFPEKeyNumInfo records in document order
    std::uint32_t maxExpectedNumber;
};

// Frees the five texts of a key-number record and the record (the format
// name belongs to the table).  NULL accepted.
void CorxFreeKeyNumId(ZkLibCtx *ctx, void *record);
// Frees the name, the list with its records and the table.  NULL accepted.
void CorxFreeKeyNumTable(ZkLibCtx *ctx, void *table);

// A card format of the card-encryption district; the list keeps document
// order.  The tail pair is the ZkRuxCardFormatInfo handed to callers.
struct CorxRuxCardFormatEntry {
    char *merchantId;        // owned or NULL: exact, case-sensitive
    char *merchantIdPattern; // owned or NULL: wildcard pattern
    std::int32_t retainLeading;
    std::int32_t retainTrailing;
    CorxRuxCardFormatEntry *next;
    CorxRuxCardFormatEntry *last; // first entry only: where to append
};
void CorxDestroyRuxCardFormatEntry(ZkLibCtx *ctx, CorxRuxCardFormatEntry *entry);

// A card rule of a custom format.  Kind 1: data is a
// ZkFPECreditCardLengthSpecificSettings; kind 2: data is one u32 minimum
// digit count.
inline constexpr std::uint32_t kCustomRuleLengthSettings = 1;
inline constexpr std::uint32_t kCustomRuleMinimumDigits = 2;
struct CorxCustomFormatRule {
    std::uint32_t kind;
    void *data; // owned
    CorxCustomFormatRule *next;
};

// Format kinds of a custom format (the FPE format implementations).
inline constexpr std::uint32_t kCustomKindNumbers = 1;
inline constexpr std::uint32_t kCustomKindLettersNumbers = 2;
inline constexpr std::uint32_t kCustomKindSpecifiedFormat = 3;
inline constexpr std::uint32_t kCustomKindSpecifiedCharacters = 4;
inline constexpr std::uint32_t kCustomKindDate = 5;
inline constexpr std::uint32_t kCustomKindCreditCards = 6;
inline constexpr std::uint32_t kCustomKindSocialSecurity = 7;
inline constexpr std::uint32_t kCustomKindSpecifiedInputOutput = 8;
inline constexpr std::uint32_t kCustomKindCreditCardsEx = 9;

inline constexpr std::uint32_t kProtectionFPE = 1;
inline constexpr std::uint32_t kProtectionTokenization = 2;

// A custom FPE format; customFormats runs in reverse document order, so a
// lookup by name finds the last mapping of that name.
struct CorxCustomFormatEntry {
    char *formatName;
    char *tableName; // or NULL
    std::uint32_t protectionType;
    std::uint32_t kind; // 0 while unset
    void *formatInfo;   // the kind's info record, owned with its texts
    ZkFPEMaskFormat *mask; // owned, or NULL
    CorxCustomFormatEntry *next;
    CorxCustomFormatRule *rules; // owned
};
void CorxDestroyCustomFormatEntry(ZkLibCtx *ctx, CorxCustomFormatEntry *entry);

// A tokenization format mapping; the list runs in reverse document order.
struct CorxQLWFormatMappingEntry {
    char *formatName;
    char *inputType;
    char *tokenizeIdentity;
    char *authIdentity;
    std::uint32_t multiplexing;
    CorxQLWFormatMappingEntry *next;
};
void CorxDestroyQLWFormatMappingEntry(ZkLibCtx *ctx, CorxQLWFormatMappingEntry *entry);

// One group of "clientSettings".
struct ClientSettings {
    char *name;
    char **names;
    char **values;
    std::int32_t count;
};

struct ClientPolicy {
    std::int32_t version;
    std::int32_t localPolicyLocked;
    char **localDomains;
    std::int32_t localDomainCount;
    std::int32_t defaultDistrict;
    char **userWhitelist;
    std::int32_t userWhitelistCount;
    char **federationWhitelist;
    std::int32_t federationWhitelistCount;
    char **provisionedUserList;
    std::int32_t provisionedUserCount;
    char *provisionedUserDistrict;
    char *fallThroughDistrict;
    char *messageHeaderInternal;
    char *messageHeaderInternalAndProvisioned;
    char *messageFooter;
    std::int32_t parameterRefreshNegative;
    std::int32_t parameterRefreshPositive;
    std::int32_t policyRefreshInterval;
    std::int32_t policyHardExpiration;
    std::int32_t keyRefreshInterval;
    std::int32_t keyHardExpiration;
    char **parameterAggressiveDistricts;
    std::int32_t parameterAggressiveCount;
    std::int32_t strictParameterChecking;
    char **trustedDistricts;
    std::int32_t trustedDistrictCount;
    std::int32_t passwordCaching;
    std::int32_t ibeAlgorithm;
    std::int32_t decryptionSettings;
    std::int32_t sendJKT;
    char *jktTemplate;
    char *jkt2Template;
    char *msgBodyTemplate;
    char *encryptRules;
    std::int32_t keyPurgeTime;
    ClientSettings *clientSettings;
    std::int32_t clientSettingsCount;
    char *defaultJKW;
    char *brand;
    char *locale;
    CorxList *keyNumberTables; // of CorxKeyNumTable
    CorxList *bdkTables;       // of CorxKeyNumTable
    char *clientPolicyUrl;
    char *defaultFPETime;
    std::int32_t defaultKeySize;
    std::int32_t cardRetainLeadingDigits;
    std::int32_t cardRecomputeChecksum;
    std::int32_t ssnFirstFiveOnly;
    CorxCustomFormatEntry *customFormats;
    char *ruxDistrictName;
    char *ruxDistrictSerialNumber;
    CorxRuxCardFormatEntry *ruxCardFormats;
    char *qlwEncryptionIdentity;
    CorxQLWFormatMappingEntry *qlwFormatMappings;
    // Windows: the branding library of the default message texts, loaded
    // on first use (default_texts.h) and never unloaded; NULL until then.
    mutable std::atomic<void *> messageTextModule;
};

// The parsed policy with its library context: an immutable snapshot shared
// by every answer that points into it.  The holder of the policy keeps one
// reference; each such answer keeps one more until it is released, so a
// replaced policy lives on until its last answer is freed.
struct CorxClientPolicyHandle {
    ZkLibCtx *ctx;
    ClientPolicy *policy;
    std::atomic<std::uint32_t> references;
};
