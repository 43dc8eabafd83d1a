/*
 * zk_localtest.h - the local test transport: a district's key server played
 * from two files, without a network.
 *
 * THIS IS A TEST TRANSPORT.  Its information file holds the district's
 * master keys and master secrets in clear: whoever can read the file can
 * compute every key of the district.  Use it for tests, demonstrations and
 * development only, never for data that needs protection.
 *
 * ZkTransportImplLocalTest, given to ZkCreateTransportCtx (zk_transport.h),
 * reads two files of one directory when the transport is created:
 *   - the information file "ksinfo." + district name + ".txt": the
 *     district's names, its policy URL and JKT URL, its parameters (a
 *     PKCS #7 SignedData text, RFC 2315 / RFC 5652, and an IETF text), and
 *     42 byte items: master secrets, master keys of the symmetric
 *     algorithms, a certificate authority's certificate and two DSA and two
 *     ECDSA signing keys (FIPS 186-4);
 *   - the policy file "ksinfo.localtest.policy.txt": a client-policy
 *     template whose district placeholder "ZZZZZZZZZZ.ZZZ" becomes the
 *     district name.
 * Afterwards its downloads answer from memory:
 *   - district parameters: a district named by the file's district (an
 *     unqualified name beginning with the district name, or the qualified
 *     name written in the file) is filled from the IETF text for the IETF
 *     form, else from the PKCS #7 text; any other district answers
 *     ZK_ERROR_UNKNOWN_DISTRICT (568);
 *   - symmetric keys: the first key-size / 8 bytes of HMAC-SHA-256 (RFC
 *     2104, FIPS 180-4) keyed with the master key of the identity's
 *     algorithm over the identity's DER encoding (zk_identity.h).  Master
 *     keys and key lengths: AES (21) 16, 24 or 32 bytes; triple DES (23)
 *     24; the FPE algorithms LRFC (25), AES-EMES (26), PREFIX (29), FFX
 *     (30) and FPE (31) 16, 24 or 32, BRCW (27) 24; RUX-KDF (41) 32;
 *     DUKPT-BDK (42) 16.  Another length, or a master key the file does
 *     not hold, answers ZK_ERROR_DIST_UNSUPPORTED_ALG (575); an identity
 *     that is not an application identity with its encoding and a key size
 *     that is a non-zero multiple of 8, or of another algorithm, answers
 *     ZK_ERROR_INVALID_ID_OBJ (530);
 *   - the client policy: the URL asked for must equal the file's policy URL
 *     byte for byte (else ZK_ERROR_URL, 573); the policy made from the
 *     template is installed;
 *   - private keys and certificates: the identity's scheme is chosen
 *     (ZK_ERROR_UNSUPPORTED (75) for an identity without schema,
 *     ZK_ERROR_SCHEMA_UNSUPPORTED_BY_DIST (555) for another schema,
 *     ZK_ERROR_ALG_UNSUPPORTED_BY_DIST (556) for another algorithm,
 *     ZK_ERROR_INVALID_KEY_LENGTH (16) for another key size,
 *     ZK_ERROR_DIST_UNSUPPORTED_ALG (575) when the file holds no master
 *     secret for it); deriving the key and issuing the certificate are not
 *     available in this release: ZK_ERROR_UNIMPLEMENTED (2).
 * The transport makes no network access and sends no credentials; its flags
 * are ZK_TRANSPORT_FLAG_LOCAL_TEST | ZK_TRANSPORT_FLAG_USER_PASS.
 *
 * Files: each must be a regular file that not everyone may write (no
 * permission bit 0002), checked on the opened file, so that a symbolic link
 * is judged by its target; else ZK_ERROR_FILE_ATTRIBUTES (524): a file any
 * local user may write would let him plant keys he knows.  Only the POSIX
 * file provider (ZkFileImplPOSIX) can tell; with another file context the
 * creation answers 524 too.  Keep the directory 0700 and the files 0600.
 *
 * Threads: everything is read at creation; the downloads only read, so one
 * transport may serve several threads once created.  Everything read is
 * wiped before it is freed when the transport goes.  Failures are recorded
 * in the calling thread's error record (zk_error.h).
 */
#ifndef QUIBLUMO_ZK_LOCALTEST_H
#define QUIBLUMO_ZK_LOCALTEST_H

#include "zk_file.h"
#include "zk_mpint.h"
#include "zk_transport.h"
#include "zk_types.h"

ZK_EXTERN_C_BEGIN

/* The district whose information file is read when none is named. */
#define ZK_LOCALTEST_DEFAULT_DISTRICT "localtest.qro"

/* Info of ZkTransportImplLocalTest. */
typedef struct ZkLocalTestInfo {
    const char *directory;    /* the directory of both files; required */
    const char *districtName; /* NULL: ZK_LOCALTEST_DEFAULT_DISTRICT */
    ZkMpIntCtx *mpCtx;        /* NULL: the library context's (ZkLibCtxParamMpCtx) */
    ZkFileCtx *fileCtx;       /* NULL: the library context's (ZkLibCtxParamFileCtx) */
} ZkLocalTestInfo;

/*
 * The local test transport implementation, for ZkCreateTransportCtx with a
 * ZkLocalTestInfo.  Texts are in the library context's character set.
 * Returns 0; ZK_ERROR_NULL_ARG (8) without a transport; ZK_ERROR_INVALID_TYPE
 * (34) for a selector other than ZK_SEL_PARAM_SET (352); ZK_ERROR_INVALID_SET
 * (12) for a transport that is set up already; ZK_ERROR_INVALID_ASSOCIATED_INFO (13) for a NULL info or directory, a
 * multiple-precision or file context that is none, or none given and none
 * in the library context; ZK_ERROR_MEMORY (3); the file layer's status for
 * a missing file (ZK_ERROR_FILE_DOES_NOT_EXIST, 593); ZK_ERROR_FILE_ATTRIBUTES
 * (524) as above; ZK_ERROR_INVALID_INPUT (17) for a malformed file (a count
 * line that is not "label = digits", a count beyond 32 bits, a keyed value
 * missing or out of order, a text or item longer than the rest of the file,
 * bytes that are not pairs of hexadecimal digits, fewer policy lines than
 * counted); the key parameters' status for signing keys that do not load.
 * On failure nothing read is kept and the transport's creation fails.
 */
ZK_EXPORT int ZkTransportImplLocalTest(ZkTransportCtx **transport, void *info, ZkU32 selector);

ZK_EXTERN_C_END

#endif /* QUIBLUMO_ZK_LOCALTEST_H */
