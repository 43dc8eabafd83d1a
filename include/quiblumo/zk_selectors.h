/*
 * zk_selectors.h - the one table of selectors.
 *
 * An implementation or parameter function receives a selector naming the
 * operation it is asked for.  A parameter function that its object kind does
 * not accept answers ZK_ERROR_INVALID_TYPE (34); a get of a set-only
 * parameter answers ZK_ERROR_INVALID_GET (14); a set of a get-only parameter
 * answers ZK_ERROR_INVALID_SET (12).
 */
#ifndef QUIBLUMO_ZK_SELECTORS_H
#define QUIBLUMO_ZK_SELECTORS_H

/* Providers and implementations. */
#define ZK_SEL_MEMORY_IMPL            288u  /* ZkMemoryImpl request */
#define ZK_SEL_THREAD_IMPL            304u  /* ZkThreadImpl request */
#define ZK_SEL_IBE_CACHE_IMPL         329u
#define ZK_SEL_PREFIX_CACHE_IMPL      330u
#define ZK_SEL_MP_INT_IMPL            368u
#define ZK_SEL_FILE_IMPL              384u
#define ZK_SEL_RANDOM_IMPL            544u
#define ZK_SEL_BLOCK_LENGTH_QUERY     567u  /* a block cipher's block length */
#define ZK_SEL_BLOCK_CIPHER_SETUP     568u
#define ZK_SEL_FEEDBACK_SETUP         569u
#define ZK_SEL_PADDING_SETUP          572u
#define ZK_SEL_PACKING_SCHEME         574u
#define ZK_SEL_IBE_KEY_DERIVE         588u  /* ZkIBEKeyDeriveImpl (zk_ibe_derive.h) */
#define ZK_SEL_ARBITRARY_STORAGE_IMPL 720u
#define ZK_SEL_AUTH_TOKEN_IMPL        816u
#define ZK_SEL_PASSWORD_DERIVATION    929u
#define ZK_SEL_ALT_CHARSET_IMPL       1281u
#define ZK_SEL_CONNECTION_CACHE_IMPL  913u

/* Parameter set and get, per object kind. */
#define ZK_SEL_PARAM_SET              352u
#define ZK_SEL_PARAM_GET              353u
#define ZK_SEL_LIBCTX_PARAM_SET       320u
#define ZK_SEL_LIBCTX_PARAM_GET       325u
#define ZK_SEL_ERROR_CTX_PARAM_SET    331u  /* also the error-context implementation */
#define ZK_SEL_ERROR_CTX_PARAM_GET    332u
#define ZK_SEL_CERT_VERIFY_PARAM_SET  400u
#define ZK_SEL_CERT_VERIFY_PARAM_GET  401u
#define ZK_SEL_PKCS7_PARAM_SET        416u
#define ZK_SEL_PKCS7_PARAM_GET        417u
#define ZK_SEL_RECIP_INFO_PARAM_SET   420u
#define ZK_SEL_RECIP_INFO_PARAM_GET   421u
#define ZK_SEL_RECIP_INFO_LIST_PARAM_SET 422u
#define ZK_SEL_RECIP_INFO_LIST_PARAM_GET 423u
#define ZK_SEL_PELLISK_PARAM_SET      433u
#define ZK_SEL_PELLISK_PARAM_GET      434u
#define ZK_SEL_TARNIX_PARAM_SET       439u
#define ZK_SEL_TARNIX_PARAM_GET       440u
#define ZK_SEL_ALGORITHM_PARAM_SET    560u
#define ZK_SEL_ALGORITHM_PARAM_GET    564u
#define ZK_SEL_KEY_PARAM_SET          576u
#define ZK_SEL_KEY_PARAM_GET          584u
#define ZK_SEL_CERT_REQUEST_PARAM_SET 592u
#define ZK_SEL_CERT_REQUEST_PARAM_GET 594u
#define ZK_SEL_CERT_REQUEST_TYPE      596u  /* request-type functions */
#define ZK_SEL_PARAMETER_PARAM_SET    608u
#define ZK_SEL_PARAMETER_PARAM_GET    616u
#define ZK_SEL_FPE_PARAM_SET          945u
#define ZK_SEL_FPE_PARAM_GET          953u
#define ZK_SEL_DISTRICT_PARAM_SET     640u  /* also the district implementation */
#define ZK_SEL_DISTRICT_PARAM_GET     648u

/* DER coders. */
#define ZK_SEL_DER_ENCODE             800u
#define ZK_SEL_DER_DECODE             801u
#define ZK_SEL_DER_MATCH              803u
#define ZK_SEL_DER_ACCEPTS            804u

/* Identities and their schema decoders. */
#define ZK_SEL_IDENTITY_PARAM_SET     624u  /* also the identity implementation */
#define ZK_SEL_IDENTITY_PARAM_GET     632u
#define ZK_SEL_SCHEMA_DECODE          784u
#define ZK_SEL_SCHEMA_LIST            788u
#define ZK_SEL_IDENTITY_LIST          628u  /* identity-list and list-sort implementations */

/* Certificates, verify-failure lists and X.500 name attributes. */
#define ZK_SEL_CERT_PARAM_SET         600u  /* also the certificate implementation */
#define ZK_SEL_CERT_PARAM_GET         602u
#define ZK_SEL_VFY_LIST_IMPL          408u
#define ZK_SEL_X500_ATTRIBUTE         704u

/* Output-length implementations (ZkGetTotalOutputLen64). */
#define ZK_SEL_OUTPUT_LEN_IMPL        897u

/* Stream and template implementations. */
#define ZK_SEL_STREAM_IMPL            821u
#define ZK_SEL_TEMPLATE_IMPL          832u

#endif /* QUIBLUMO_ZK_SELECTORS_H */
