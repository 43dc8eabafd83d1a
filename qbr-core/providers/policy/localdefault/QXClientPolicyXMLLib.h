// QXClientPolicyXMLLib.h - the client-policy XML parser, the ClientPolicy
// record of defaults, and the accessors that read a record with its
// defaults.
#pragma once

#include <cstdint>

#include "qbr-core/providers/policy/localdefault/builtin_texts.h"
#include "qbr-core/providers/policy/localdefault/client_policy.h"
#include "qbr-core/providers/qylib/source/qyXmlNode.h"
#include "quiblumo/zk_types.h"

// Defaults of the record.
inline constexpr std::int32_t kPolicyDefaultVersion = 1;
inline constexpr std::int32_t kPolicyDefaultDistrict = 2;
inline constexpr std::int32_t kPolicyDefaultRefreshNegative = 86400;
inline constexpr std::int32_t kPolicyDefaultRefreshPositive = 604800;
inline constexpr std::int32_t kPolicyDefaultIbeAlgorithm = 2;
inline constexpr std::int32_t kPolicyDefaultSendJKT = 1;
inline constexpr std::int32_t kPolicyDefaultKeyPurgeTime = -1;

// Built-in texts answered when the policy has none (the message header and
// footer texts: builtin_texts.h).
extern const char kPolicyBuiltinJktTemplate[];
extern const char kPolicyBuiltinAggressiveDistrict[];

// A record of defaults in *out.  ZK_ERROR_MEMORY.
int NewClientPolicy(ClientPolicy **out, ZkLibCtx *ctx);
// Frees every field, list and entry, and the record.  NULL accepted.
void FreeClientPolicy(ClientPolicy *policy, ZkLibCtx *ctx);

// Parses a client-policy document (NUL-terminated).  ZK_ERROR_INVALID_INPUT
// for a rejected document (no record); ZK_ERROR_MEMORY when the parser or
// the record cannot be made, or the client-settings array cannot be
// allocated; the XML parser's status when the text is no XML it reads.
int ParseClientPolicy(const char *text, ClientPolicy **out, ZkLibCtx *ctx);

// NULL text: a record of defaults; else ParseClientPolicy.  Failures are
// recorded under "qx_cp_new".
int qx_cp_new(const char *text, ClientPolicy **out, ZkLibCtx *ctx);
void qx_cp_free(ClientPolicy *policy, ZkLibCtx *ctx);

// The entries of text between blanks (space, tab, LF, VT, FF, CR), each an
// owned copy; no entries: *array NULL, *count 0.  ZK_ERROR_MEMORY with
// nothing left allocated.
int makeStringArray(const char *text, char ***array, std::int32_t *count, ZkLibCtx *ctx);
void freeStringArray(char **array, std::int32_t count, ZkLibCtx *ctx);

// The central FPE configuration and the tokenization mappings: one child
// element of an encryption-settings element.  A status other than 0 rejects
// the document.
int ParseCentralFPEConfigElement(const qyXmlNode *element, ClientPolicy *policy, ZkLibCtx *ctx);
int ParseFormatMappingElement(const qyXmlNode *element, ClientPolicy *policy, ZkLibCtx *ctx);
int parseMaskInfo(ZkLibCtx *ctx, const qyXmlNode *element, CorxCustomFormatEntry *entry);

// Accessors.  Integers and lists are the record's own; texts are new copies
// the caller frees through the memory table (NULL when absent or when the
// copy cannot be made).
std::int32_t qx_cp_get_version(const ClientPolicy *p, ZkLibCtx *ctx);
std::int32_t qx_cp_is_local_policy_locked(const ClientPolicy *p, ZkLibCtx *ctx);
std::int32_t qx_cp_get_default_district(const ClientPolicy *p, ZkLibCtx *ctx);
std::int32_t qx_cp_get_parameter_refresh_rate_negative(const ClientPolicy *p, ZkLibCtx *ctx);
std::int32_t qx_cp_get_parameter_refresh_rate_positive(const ClientPolicy *p, ZkLibCtx *ctx);
std::int32_t qx_cp_get_policy_refresh_interval(const ClientPolicy *p, ZkLibCtx *ctx);
std::int32_t qx_cp_get_policy_hard_expiration(const ClientPolicy *p, ZkLibCtx *ctx);
std::int32_t qx_cp_get_key_refresh_interval(const ClientPolicy *p, ZkLibCtx *ctx);
std::int32_t qx_cp_get_key_hard_expiration(const ClientPolicy *p, ZkLibCtx *ctx);
std::int32_t qx_cp_is_parameter_checking_strict(const ClientPolicy *p, ZkLibCtx *ctx);
std::int32_t qx_cp_get_password_caching_mode(const ClientPolicy *p, ZkLibCtx *ctx);
std::int32_t qx_cp_get_ibe_algorithm(const ClientPolicy *p, ZkLibCtx *ctx);
std::int32_t qx_cp_get_decryption_mode(const ClientPolicy *p, ZkLibCtx *ctx);
std::int32_t qx_cp_get_universal_reader_mode(const ClientPolicy *p, ZkLibCtx *ctx);
std::int32_t qx_cp_get_key_purge_time(const ClientPolicy *p, ZkLibCtx *ctx);
CorxList *qx_cp_get_key_num_tables(const ClientPolicy *p, ZkLibCtx *ctx);
CorxList *qx_cp_get_bdk_num_tables(const ClientPolicy *p, ZkLibCtx *ctx);
std::int32_t qx_cp_get_key_size(const ClientPolicy *p, ZkLibCtx *ctx);
std::int32_t qx_cp_get_retain_count(const ClientPolicy *p, ZkLibCtx *ctx);
std::int32_t qx_cp_get_recompute_checksum(const ClientPolicy *p, ZkLibCtx *ctx);
std::int32_t qx_cp_get_first_five_only(const ClientPolicy *p, ZkLibCtx *ctx);
CorxCustomFormatEntry *qx_cp_get_custom_formats(const ClientPolicy *p, ZkLibCtx *ctx);
CorxQLWFormatMappingEntry *qx_cp_get_qlw_format_mapping(const ClientPolicy *p, ZkLibCtx *ctx);
CorxRuxCardFormatEntry *qx_cp_get_rux_card_formats(const ClientPolicy *p, ZkLibCtx *ctx);
char *qx_cp_get_default_time(const ClientPolicy *p, ZkLibCtx *ctx);
char *qx_cp_get_default_client_policy(const ClientPolicy *p, ZkLibCtx *ctx);
char *qx_cp_get_qlw_encryption_identity(const ClientPolicy *p, ZkLibCtx *ctx);
char *qx_cp_get_rux_district_serial_number(const ClientPolicy *p, ZkLibCtx *ctx);
char *qx_cp_get_rux_district_name(const ClientPolicy *p, ZkLibCtx *ctx);
char *qx_cp_get_locale(const ClientPolicy *p, ZkLibCtx *ctx);
char *qx_cp_get_brand(const ClientPolicy *p, ZkLibCtx *ctx);
char *qx_cp_get_defaultJKW(const ClientPolicy *p, ZkLibCtx *ctx);
char *qx_cp_get_encrypt_rules(const ClientPolicy *p, ZkLibCtx *ctx);
char *qx_cp_get_html_message_body_template(const ClientPolicy *p, ZkLibCtx *ctx);
char *qx_cp_get_jkw2_template(const ClientPolicy *p, ZkLibCtx *ctx);
char *qx_cp_get_jkf_template(const ClientPolicy *p, ZkLibCtx *ctx);
char *qx_cp_get_message_footer(const ClientPolicy *p, ZkLibCtx *ctx);
char *qx_cp_get_message_header_external(const ClientPolicy *p, ZkLibCtx *ctx);
char *qx_cp_get_message_header_internal(const ClientPolicy *p, ZkLibCtx *ctx);
char *qx_cp_get_fallthrough_district(const ClientPolicy *p, ZkLibCtx *ctx);
char *qx_cp_get_provisioned_district(const ClientPolicy *p, ZkLibCtx *ctx);
char *qx_cp_get_primary_domain(const ClientPolicy *p, ZkLibCtx *ctx);
char *qx_cp_get_client_setting(const ClientPolicy *p, const char *group, const char *setting, ZkLibCtx *ctx);
std::int32_t qx_cp_is_local_domain(const ClientPolicy *p, const char *domain, ZkLibCtx *ctx);
std::int32_t qx_cp_is_user_on_whitelist(const ClientPolicy *p, const char *user, ZkLibCtx *ctx);
std::int32_t qx_cp_is_user_provisioned(const ClientPolicy *p, const char *user, ZkLibCtx *ctx);
std::int32_t qx_cp_is_domain_on_fed_whitelist(const ClientPolicy *p, const char *domain, std::int32_t *count,
                                              ZkLibCtx *ctx);
std::int32_t qx_cp_is_trusted_district(const ClientPolicy *p, const char *district, ZkLibCtx *ctx);
std::int32_t qx_cp_is_parameter_retrieval_aggressive(const ClientPolicy *p, const char *district, ZkLibCtx *ctx);
