/*
 * zk_jkw2.h - utilities for applications that wrap protected messages into
 * HTML or text carriers, and the names such carriers and the version-2
 * secure file use.
 *
 *   - CorxJKW2GenerateMessageID: a random message identifier, 32 upper-case
 *     hexadecimal digits and a suffix;
 *   - CorxDetermineBase64InputSize: the largest input whose Base64 form
 *     (line breaks included) fits a budget;
 *   - CorxJKW2FindMessageDataInTemplate: splits a carrier template around
 *     its "${MessageData}" variable;
 *   - CorxJKW2ExpandTemplate: renders a carrier template (zk_template.h)
 *     over a data-node tree (zk_datanode.h);
 *   - CorxJKW2FormatMessageTag, CorxJKW2FindMessageTag: versioned tags such
 *     as "-----BEGIN CORVANE MESSAGE BLOCK V1-----".
 *
 * The names below are exported as constant NUL-terminated character arrays,
 * so that an application and the library spell them alike.
 *
 * None of these functions keeps state: they may be called from any thread,
 * each with objects that no other thread uses at the same time.  Failures
 * are recorded in the calling thread's error record (zk_error.h), except by
 * CorxJKW2FindMessageTag, which records nothing.
 */
#ifndef QUIBLUMO_ZK_JKW2_H
#define QUIBLUMO_ZK_JKW2_H

#include <stdint.h>

#include "zk_algorithm.h"
#include "zk_datanode.h"
#include "zk_random.h"
#include "zk_stream.h"
#include "zk_types.h"

ZK_EXTERN_C_BEGIN

/* ---------------------------------------------------------------------------
 * Names of the carrier format: element names, key-request tags, tag pieces,
 * template variable names, defaults and HTML pieces. */
ZK_EXPORT extern const char CorxJKW2RootAttributeName[];               /* "JKWAttributes" */
ZK_EXPORT extern const char CorxJKW2VersionAttributeName[];            /* "Version" */
ZK_EXPORT extern const char CorxJKW2CompatibleVersionAttributeName[];  /* "CompatibleVersion" */
ZK_EXPORT extern const char CorxJKW2SenderAttributeName[];             /* "Sender" */
ZK_EXPORT extern const char CorxJKW2RecipientsAttributeName[];         /* "Recipients" */
ZK_EXPORT extern const char CorxJKW2RecipientAttributeName[];          /* "Recipient" */
ZK_EXPORT extern const char CorxJKW2AddressAttributeName[];            /* "Address" */
ZK_EXPORT extern const char CorxJKW2FlagsAttributeName[];              /* "Flags" */
ZK_EXPORT extern const char CorxJKW2MessageIDAttributeName[];          /* "MessageID" */
ZK_EXPORT extern const char CorxJKW2ReplyToAttributeName[];            /* "ReplyTo" */
ZK_EXPORT extern const char CorxJKW2SubjectAttributeName[];            /* "Subject" */
ZK_EXPORT extern const char CorxJKW2TimestampAttributeName[];          /* "Timestamp" */
ZK_EXPORT extern const char CorxJKW2ContentTypeAttributeName[];        /* "ContentType" */
ZK_EXPORT extern const char CorxJKW2CharacterSetAttributeName[];       /* "CharacterSet" */
ZK_EXPORT extern const char CorxJKW2OriginalCharacterSetAttributeName[]; /* "OriginalCharacterSet" */
ZK_EXPORT extern const char CorxJKW2BrandNameAttributeName[];          /* "BrandName" */
ZK_EXPORT extern const char CorxJKW2BrandDistrictAttributeName[];      /* "BrandDistrict" */
ZK_EXPORT extern const char CorxJKW2LocaleAttributeName[];             /* "Locale" */
ZK_EXPORT extern const char CorxJKW2BrandKeyRequestTag[];              /* "brand" */
ZK_EXPORT extern const char CorxJKW2LocaleKeyRequestTag[];             /* "locale" */
ZK_EXPORT extern const char CorxJKW2MessageBlockStartTagPrefix[];      /* "-----BEGIN CORVANE MESSAGE BLOCK V" */
ZK_EXPORT extern const char CorxJKW2MessageBlockStartTagSuffix[];      /* "-----" */
ZK_EXPORT extern const char CorxJKW2MessageBlockEndTagPrefix[];        /* "-----END CORVANE MESSAGE BLOCK V" */
ZK_EXPORT extern const char CorxJKW2MessageBlockEndTagSuffix[];        /* "-----" */
ZK_EXPORT extern const char CorxJKW2SecureBlockStartTagPrefix[];       /* "-----BEGIN CORVANE SECURE BLOCK V" */
ZK_EXPORT extern const char CorxJKW2SecureBlockStartTagSuffix[];       /* "-----" */
ZK_EXPORT extern const char CorxJKW2SecureBlockEndTagPrefix[];         /* "-----END CORVANE SECURE BLOCK V" */
ZK_EXPORT extern const char CorxJKW2SecureBlockEndTagSuffix[];         /* "-----" */
ZK_EXPORT extern const char CorxJKW2InsecureAttributesFilePathName[];  /* "InsecureAttributes" */
ZK_EXPORT extern const char CorxJKW2TypeMessage[];                     /* "CorvaneJKFMsg" */
ZK_EXPORT extern const char CorxJKW2TypeAttachment[];                  /* "CorvaneJKFDoc" */
ZK_EXPORT extern const char CorxJKW2HeaderVariableName[];              /* "Header" */
ZK_EXPORT extern const char CorxJKW2MessageDataVariableName[];         /* "MessageData" */
ZK_EXPORT extern const char CorxJKW2CharSetVariableName[];             /* "Charset" */
ZK_EXPORT extern const char CorxJKW2MessageStartTagVariableName[];     /* "MessageStartTag" */
ZK_EXPORT extern const char CorxJKW2MessageEndTagVariableName[];       /* "MessageEndTag" */
ZK_EXPORT extern const char CorxJKW2DefaultCharacterSet[];             /* "utf-8" */
ZK_EXPORT extern const char CorxJKW2DefaultContentType[];              /* "text/plain" */
/* six spaces, then <input type="hidden" name="JKFdata */
ZK_EXPORT extern const char CorxJKW2InputFieldTagPrefix1[];
ZK_EXPORT extern const char CorxJKW2InputFieldTagPrefix2[];            /* " value=" with its quotes */
ZK_EXPORT extern const char CorxJKW2InputFieldTagSuffix[];             /* a quote and ">" */
ZK_EXPORT extern const char CorxJKW2MetaVersionPrefix[]; /* <meta name="CorvaneJKFVersion" content=" */
ZK_EXPORT extern const char CorxJKW2MetaTypePrefix[];    /* <meta name="CorvaneJKFType" content=" */
ZK_EXPORT extern const char CorxJKW2MetaSuffix[];                      /* a quote and ">" */

/* Element names of the version-2 secure file's two headers (zk_tarnix.h). */
ZK_EXPORT extern const char CorxTarnix2RootAttributeName[];              /* "TarnixAttributes" */
ZK_EXPORT extern const char CorxTarnix2UserAttributesAttributeName[];    /* "UserAttributes" */
ZK_EXPORT extern const char CorxTarnix2FileNameAttributeName[];          /* "FileName" */
ZK_EXPORT extern const char CorxTarnix2VersionAttributeName[];           /* "Version" */
ZK_EXPORT extern const char CorxTarnix2CompatibleVersionAttributeName[]; /* "CompatibleVersion" */
ZK_EXPORT extern const char CorxTarnix2DataIDAttributeName[];            /* "DataID" */
ZK_EXPORT extern const char CorxTarnix2ContentTypeAttributeName[];       /* "ContentType" */
ZK_EXPORT extern const char CorxTarnix2CharacterSetAttributeName[];      /* "CharacterSet" */
ZK_EXPORT extern const char CorxTarnix2TimestampAttributeName[];         /* "Timestamp" */

/* ---------------------------------------------------------------------------
 * Message identifiers. */

/* The suffix of an identifier made with a NULL suffix. */
#define ZK_JKW2_DEFAULT_MESSAGE_ID_SUFFIX "@corvane.com"

/* Draws 16 bytes from random (NULL: the library context's random object)
 * and returns in *id a new string of their 32 upper-case hexadecimal digits
 * (first byte first, high half first) followed by suffix (NULL:
 * ZK_JKW2_DEFAULT_MESSAGE_ID_SUFFIX) and a terminator, allocated from ctx's
 * memory table; the caller frees it with ZkFree.  ZK_ERROR_NULL_ARG (8) for
 * a NULL ctx or id; ZK_ERROR_INVALID_LIB_CTX (23); ZK_ERROR_MEMORY (3);
 * ZK_ERROR_INVALID_INPUT_LENGTH (18) for a suffix of 2^31 bytes or more;
 * the random object's status unchanged.  On failure *id is NULL. */
ZK_EXPORT int CorxJKW2GenerateMessageID(ZkLibCtx *ctx, ZkRandomObject *random, char **id, const char *suffix);

/* ---------------------------------------------------------------------------
 * Base64 budgets. */

/* The largest input length n whose whole Base64 form through encoder, as
 * CorxBase64GetEncodeDecodeSize (zk_tarnix.h) gives it for an encode final
 * (line breaks included, bytes the encoder already holds counted), is at
 * most encodedSize; 0 for an encodedSize of 0 (and when not even an empty
 * input fits); answers stop at 2^63.  ZK_ERROR_NULL_ARG (8) for a NULL ctx,
 * encoder or inputSize; ZK_ERROR_INVALID_LIB_CTX (23); any failure of the
 * size function (for instance ZK_ERROR_INVALID_ALG_OBJ (26) for an encoder
 * that is not Base64) is returned, and *inputSize then holds the largest
 * length known to fit so far. */
ZK_EXPORT int CorxDetermineBase64InputSize(ZkLibCtx *ctx, ZkAlgorithmObject *encoder, uint64_t encodedSize,
                                           uint64_t *inputSize);

/* ---------------------------------------------------------------------------
 * Carrier templates. */

/* Finds the first "${MessageData}" in the templateLength bytes of
 * carrierTemplate (letters compared without regard to case) and splits the
 * template around it: *head = carrierTemplate, *headLength the bytes before
 * it; *tail the byte after it, *tailLength the bytes from there to the end.
 * Both parts point into the template and may be empty.
 * ZK_ERROR_NO_MESSAGE_DATA_VAR (649) when the template holds none (the
 * outputs are left unchanged); ZK_ERROR_NULL_ARG (8) for a NULL argument
 * (a NULL template with length 0 is an empty template);
 * ZK_ERROR_INVALID_LIB_CTX (23). */
ZK_EXPORT int CorxJKW2FindMessageDataInTemplate(ZkLibCtx *ctx, const char *carrierTemplate, ZkU32 templateLength,
                                                const char **head, ZkU32 *headLength, const char **tail,
                                                ZkU32 *tailLength);

/* Renders the templateLength bytes of carrierTemplate with
 * ZkTemplateImplFreeMarker in its HTML context (zk_template.h: string values
 * escaped, stream values copied) over tree, and returns in *output a new
 * memory stream (zk_stream.h) holding the result, positioned at its start;
 * the caller destroys it with ZkDestroyStreamObject.  The template is not
 * kept.  ZK_ERROR_NULL_ARG (8) for a NULL ctx, tree or output, or a NULL
 * template with a non-zero length; ZK_ERROR_INVALID_LIB_CTX (23); the
 * statuses of stream and template creation, of ZkTemplateCompile and of
 * ZkTemplateWrite unchanged.  On failure *output is NULL and nothing is
 * left behind. */
ZK_EXPORT int CorxJKW2ExpandTemplate(ZkLibCtx *ctx, const char *carrierTemplate, ZkU32 templateLength,
                                     ZkDataNodeObject *tree, ZkStreamObject **output);

/* ---------------------------------------------------------------------------
 * Message tags: ["<!--"] prefix version suffix ["-->"] [trailing text],
 * the version in decimal without sign or leading zeros. */

/* Returns in *tag a new string: "<!--" when comment is not 0, prefix, the
 * decimal version, suffix, "-->" when comment is not 0, then trailing (NULL:
 * nothing), allocated from ctx's memory table; the caller frees it with
 * ZkFree.  ZK_ERROR_NULL_ARG (8) for a NULL ctx, prefix, suffix or tag;
 * ZK_ERROR_INVALID_LIB_CTX (23); ZK_ERROR_INVALID_INPUT_LENGTH (18) when the
 * tag would reach 2^31 bytes; ZK_ERROR_MEMORY (3).  On failure *tag is
 * NULL. */
ZK_EXPORT int CorxJKW2FormatMessageTag(ZkLibCtx *ctx, const char *prefix, const char *suffix, const char *trailing,
                                       ZkU32 version, int comment, char **tag);

/* Looks through the bufferLength bytes of buffer for the first tag made of
 * prefix, a version of at most 9 decimal digits (none is version 0) within
 * lowestVersion ... highestVersion, and suffix, the letters of prefix and
 * suffix compared without regard to case.  Returns 1 when one is found, with
 * *version its version, *tagStart the offset of its prefix and *tagEnd the
 * offset just past its suffix; else 0, the outputs unchanged.  A prefix
 * followed by a version outside the range, by more than 9 digits or by
 * something other than the suffix is skipped.  A comment mark around the tag
 * is not part of it.  Any NULL argument, an empty prefix, or no context:
 * 0.  Records no error. */
ZK_EXPORT int CorxJKW2FindMessageTag(ZkLibCtx *ctx, const char *prefix, const char *suffix, const char *buffer,
                                     ZkU32 bufferLength, ZkU32 lowestVersion, ZkU32 highestVersion, ZkU32 *version,
                                     ZkU32 *tagStart, ZkU32 *tagEnd);

ZK_EXTERN_C_END

#endif /* QUIBLUMO_ZK_JKW2_H */
