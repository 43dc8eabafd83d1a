/*
 * zk_identity_list.h - lists of identities: the recipients of an enveloped
 * message or a secure file, the signers of a signed message, an access list.
 *
 * A list owns its identities.  Entries are appended and never removed, so an
 * index stays valid for the life of the list; an entry can be switched
 * inactive (and back) instead.  The list can be sorted by the identities'
 * common names for display.
 *
 * Calling order: ZkCreateIdentityList -> ZkAddNewIdToIdentityList /
 * ZkAddIdObjectToIdentityList (any number of times) -> the getters, the
 * status switch and the sort -> ZkDestroyIdentityList.  ZkCloneObject copies
 * a list with its entries, statuses and counts.
 *
 * A list has no lock: one thread uses it at a time; separate lists run in
 * parallel over one library context.
 */
#ifndef QUIBLUMO_ZK_IDENTITY_LIST_H
#define QUIBLUMO_ZK_IDENTITY_LIST_H

#include "zk_identity.h"
#include "zk_libctx.h"
#include "zk_selectors.h"
#include "zk_types.h"

ZK_EXTERN_C_BEGIN

typedef struct ZkIdentityList ZkIdentityList;

/* A list implementation: runs on the new list with (&list, info, 628). */
typedef int (*ZkIdentityListImpl)(ZkIdentityList **list, void *info, ZkU32 selector);

/* A sort implementation: runs with (list, info, 628). */
typedef int (*ZkIdentityListSortImpl)(ZkIdentityList *list, void *info, ZkU32 selector);

/*
 * Creates an empty list in ctx.  With an implementation it runs with
 * (&list, info, 628); a list whose implementation installed no
 * multiple-precision context takes a reference on the library context's, and
 * without one the call answers ZK_ERROR_INVALID_SET (12).  Returns 0;
 * ZK_ERROR_NULL_ARG (8) for a NULL context or out pointer;
 * ZK_ERROR_NON_NULL_ARG (9) when *list is not NULL; ZK_ERROR_INVALID_LIB_CTX
 * (23); ZK_ERROR_MEMORY (3); the implementation's status.  On failure nothing
 * is made and *list stays NULL.
 */
ZK_EXPORT int ZkCreateIdentityList(ZkLibCtx *ctx, ZkIdentityListImpl impl, void *info, ZkIdentityList **list);

/* The plain implementation: selector 628 with NULL info only.  Returns 0;
 * ZK_ERROR_INVALID_TYPE (34) for another selector;
 * ZK_ERROR_INVALID_ASSOCIATED_INFO (13) for non-NULL info. */
ZK_EXPORT int ZkIdentityListImplBasic(ZkIdentityList **list, void *info, ZkU32 selector);

/* The implementation over a given multiple-precision context (info), or the
 * library context's with NULL info; the list and the identities it creates
 * use it.  Returns 0; 34 for another selector; 8 for a NULL list; 622 for
 * another object; 13 when info is not a ZkMpIntCtx or none is available;
 * 12 when the list already has one. */
ZK_EXPORT int ZkIdentityListImplMpCtx(ZkIdentityList **list, void *info, ZkU32 selector);

/*
 * Creates an identity with the list's multiple-precision context, sets param
 * with info on it (as ZkSetIdentityParam) and appends it as an active entry.
 * *index (when index is not NULL) receives its index.  Returns 0; 8 for a
 * NULL list or param; ZK_ERROR_INVALID_ID_LIST_OBJ (622) for another object;
 * 3; the identity creation's or the parameter's status.  On failure the list
 * is unchanged.
 */
ZK_EXPORT int ZkAddNewIdToIdentityList(ZkIdentityList *list, ZkIdentityParam param, void *info, ZkU32 *index);

/*
 * Appends a clone of identity (ZkCloneObject) as an active entry; the caller
 * keeps its own object.  *index (when index is not NULL) receives its index.
 * Returns 0; 8 for a NULL list or identity; 622 for a list that is not one;
 * ZK_ERROR_INVALID_ID_OBJ (530) for an identity that is not one; 3; the
 * clone's status.  On failure the list is unchanged.
 */
ZK_EXPORT int ZkAddIdObjectToIdentityList(ZkIdentityList *list, ZkIdentityObject *identity, ZkU32 *index);

/*
 * *identity receives the identity of an active entry; the list keeps it (no
 * new reference: do not destroy it, it lives as long as the list).  Returns
 * 0; 8 for a NULL list or out pointer; 622; ZK_ERROR_NO_ID_AT_INDEX (547)
 * for an index without an active entry.  *identity is NULL after a failure
 * past the NULL checks.
 */
ZK_EXPORT int ZkGetIdentityListIdentity(ZkIdentityList *list, ZkU32 index, ZkIdentityObject **identity);

/*
 * *count receives the number of active entries; *lastIndex the highest index
 * of an active entry, searched down to index 1, and 0 when none is found
 * there (also for an empty list: check *count).  Returns 0; 8 for a NULL
 * argument; 622.
 */
ZK_EXPORT int ZkGetIdentityListCount(ZkIdentityList *list, ZkU32 *count, ZkU32 *lastIndex);

/*
 * Makes an entry active (status 1) or inactive (status 0); setting the status
 * an entry already has changes nothing.  Returns 0; 8 for a NULL list; 622;
 * ZK_ERROR_INVALID_ASSOCIATED_INFO (13) for another status; 547 for an index
 * without an entry.
 */
ZK_EXPORT int ZkSetEntryStatusInIdentityList(ZkIdentityList *list, ZkU32 index, ZkU32 status);

/*
 * Reorders the entries (each keeps its status) with sortImpl, called with
 * (list, info, 628); a list without entries is left as it is.  Indexes given
 * out before the sort name other entries after it.  Returns 0; 8 for a NULL
 * list or sortImpl; 622; the sort's status (the list is then unchanged).
 */
ZK_EXPORT int ZkSortIdentityList(ZkIdentityList *list, ZkIdentityListSortImpl sortImpl, void *info);

/*
 * Sorts by common name (the lower-cased name, ZkIdentityParamCommonName),
 * inactive entries included.  Names are compared byte by byte with 'A'-'Z'
 * folded to lower case; the lower byte sorts first; the continuation bytes
 * of a UTF-8 sequence (RFC 3629) are compared as far as both names hold
 * them, and a truncated sequence compares equal.  Names equal over the
 * shorter length keep their order, so a name never moves past a longer name
 * that starts with it.  The sort is stable.  Returns 0;
 * ZK_ERROR_INVALID_SET (12) for another selector; 13 for non-NULL info; 3;
 * ZK_ERROR_GET_INFO_UNAVAILABLE (15) for an identity without a common name.
 */
ZK_EXPORT int ZkIdentityListSortImplAlphaCommonName(ZkIdentityList *list, void *info, ZkU32 selector);

/*
 * Releases the caller's reference and sets *list to NULL; the last release
 * destroys the entries' identities.  A NULL pointer, a NULL list or an
 * object of another kind: returns 0 and does nothing.
 */
ZK_EXPORT int ZkDestroyIdentityList(ZkIdentityList **list);

ZK_EXTERN_C_END

#endif /* QUIBLUMO_ZK_IDENTITY_LIST_H */
