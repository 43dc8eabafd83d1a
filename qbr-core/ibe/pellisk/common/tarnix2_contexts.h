// tarnix2_contexts.h - the contexts of the version-2 secure-file writer and
// reader, the names of their header elements and the checks of what a
// caller may put into a header.
//
// A version-2 file is an insecure XML header, a blank line, then an
// EnvelopedData whose content is a secure XML header, a blank line and the
// data (inside a SignedData when the file has a sender).  Each header is a
// data-node tree under the root "TarnixAttributes".
#pragma once

#include <cstdint>

#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/ibe/pellisk/common/tarnix_object.h"
#include "quiblumo/zk_datanode.h"
#include "quiblumo/zk_time.h"

namespace qbr::tarnix2 {

// Element names of the two headers.
inline constexpr const char kRootName[] = "TarnixAttributes";
inline constexpr const char kUserAttributes[] = "UserAttributes";
inline constexpr const char kFileName[] = "FileName";
inline constexpr const char kVersion[] = "Version";
inline constexpr const char kCompatibleVersion[] = "CompatibleVersion";
inline constexpr const char kDataID[] = "DataID";
inline constexpr const char kContentType[] = "ContentType";
inline constexpr const char kCharacterSet[] = "CharacterSet";
inline constexpr const char kTimestamp[] = "Timestamp";

// The format version a version-2 writer writes into both headers.
inline constexpr ZkU32 kFormatVersion = 2;

// A serialised header, its terminating blank line included, is at most
// this long: the writer refuses a longer one at Init and the reader a
// longer one while collecting it.
inline constexpr ZkU32 kMaxHeader = 1024 * 1024;

// XML formatting of the headers (zk_datanode.h): level 0, one space a
// level, children one level deeper, LF line ends, no declaration.
inline constexpr ZkU32 kHeaderXmlFlags = 0x3A10;

// True when a header value can be written: no CR or LF (a line feed could
// end the header early) and no other control character but tab (XML 1.0
// section 2.2 has no place for them).
bool isHeaderValue(const char *text);

// True when name can name an attribute element: a data-node path of names
// separated by ".", each beginning with a letter or "_" (an XML name,
// XML 1.0 section 2.3), without an index "[n]" (which would make an element
// without a name) and not empty.  With secure set the first name must not
// be one of the elements the writer fills itself (Version, DataID, ...):
// its value would be replaced or its children dropped.
bool isAttributeName(const char *name, bool secure);

} // namespace qbr::tarnix2

// The writer context.  Strings and header bytes come from the object's
// memory table.
struct CorxTarnix2WriteCtx {
    ZkDataNodeObject *secureTree;   // root "TarnixAttributes"
    std::uint8_t *secureHeader;     // serialised at Init, blank line included
    ZkU32 secureHeaderLen;
    ZkDataNodeObject *insecureTree; // root "TarnixAttributes"
    std::uint8_t *insecureHeader;
    ZkU32 insecureHeaderLen;
    char *contentType;
    char *characterSet;
    char *fileName;
    char *dataId;                   // set by the DataID parameter or made at Init
    ZkTime messageTime;             // all fields 0: not set
    ZkU32 headersWritten;
    ZkU32 lengthsSettled;
};

// One parsed header of a file read.
struct CorxTarnix2HeaderInfo {
    ZkDataNodeObject *tree;         // NULL until parsed
    std::int32_t version;
    std::int32_t compatibleVersion;
    char *contentType;
    char *characterSet;
    char *fileName;
    char *dataId;
    ZkTime timestamp;               // all 0 when absent
};

// The reader context.
struct CorxTarnix2ReadCtx {
    std::uint8_t *collection;       // the header being collected
    ZkU32 collectionLen;
    ZkU32 collectionCapacity;
    ZkU32 lineFeedRun;              // line feeds in a row, across calls
    ZkU32 finalFlag;
    CorxTarnix2HeaderInfo outer;    // the insecure header
    CorxTarnix2HeaderInfo inner;    // the secure header
    // Decrypted bytes: while the secure header is collected they land here;
    // the data that followed the header waits here until it is handed out.
    std::uint8_t *clear;
    ZkU32 clearLen;
    ZkU32 clearCapacity;
    ZkU32 held;                     // data bytes waiting at the start of clear
    ZkU32 envelopeDone;             // the EnvelopedData reader has finished
};

// The writer's context-destroy function; NULL arguments: nothing.
void CorxTarnix2WriteCtxDestroy(ZkTarnixObject *object, void *context);
// The reader's context-destroy function; NULL arguments: nothing.
void CorxTarnix2ReadCtxDestroy(ZkTarnixObject *object, void *context);

// The contexts of a version-2 writer (kind 5) and reader (kind 0 with
// reader state), or NULL for any other object.
CorxTarnix2WriteCtx *CorxTarnix2WriterCtx(ZkTarnixObject *object);
CorxTarnix2ReadCtx *CorxTarnix2ReaderCtx(ZkTarnixObject *object);

// The writer's and reader's slots.
int CorxTarnix2WriteInit(ZkTarnixObject *object, ZkPolicyCtx *policy, ZkStorageCtx *storage,
                         ZkTransportCtx *transport, ZkRandomObject *random);
int CorxTarnix2WriteUpdate(ZkTarnixObject *object, ZkRandomObject *random, const std::uint8_t *input, ZkU32 length,
                           std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength);
int CorxTarnix2WriteFinal(ZkTarnixObject *object, ZkRandomObject *random, const std::uint8_t *input, ZkU32 length,
                          std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength);
int CorxTarnix2ReadInit(ZkTarnixObject *object);
int CorxTarnix2ReadUpdate(ZkTarnixObject *object, const std::uint8_t *input, ZkU32 length, ZkU32 *consumed,
                          std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength);
int CorxTarnix2ReadFinal(ZkTarnixObject *object, const std::uint8_t *input, ZkU32 length, ZkU32 *consumed,
                         std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength);
int CorxTarnix2Verify(ZkTarnixObject *object, ZkPolicyCtx *policy, ZkStorageCtx *storage, ZkTransportCtx *transport,
                      ZkCertVerifyCtx *certVerify, void *options, ZkVerifyFailureList *failures, ZkU32 *result);

// Version-2 rows of the file-name and content-type parameters (the
// generic and version-1 rows are in qzparams_text.cpp): a set on a
// version-2 writer before Init, a get on a version-2 writer or reader.
int CorxTarnix2FileNameParam(ZkTarnixObject *object, void *info, bool set, const qbr::ErrorSite &err);
int CorxTarnix2ContentTypeParam(ZkTarnixObject *object, void *info, bool set, const qbr::ErrorSite &err);
