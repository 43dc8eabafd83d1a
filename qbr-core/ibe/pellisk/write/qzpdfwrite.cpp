// qzpdfwrite.cpp - the PDF secure-file writer: the incremental update
// (ISO 32000-1 section 7.5.6) that embeds the inner writer's secure file
// as the file "EncryptedData.tnx" (section 7.11), its objects,
// cross-reference section and trailer, and the write slots that emit the
// marker line, the template and the objects before the inner writer's
// output and the checksum object, cross references and trailer after it.
//
// Offsets in the cross-reference section count from the template's first
// byte: the marker line in front is not part of the PDF proper (readers
// find the "%PDF-" header behind it and count from there).
#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/ibe/pellisk/common/qzpdfbuffer.h"
#include "qbr-core/ibe/pellisk/write/qzpdfwrite.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zk_pkcs7.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"
#include "quiblumo/zk_time.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/pellisk/write/qzpdfwrite";

using qbr::ErrorSite;
using namespace qbr::tarnix;
using namespace qbr::pdf;

// "\r\nendstream\r\nendobj\r\n": between the stream data and object C.
constexpr const char kStreamEnd[] = "\r\nendstream\r\nendobj\r\n";
// The opening "<" starts a hexadecimal string. The digits go between this text and kChecksumClose,
// whose first ">" ends the string and whose next two end the dictionary. The lengths of both texts
// enter the startxref sum in buildObjects.
constexpr const char kChecksumOpen[] = "<</CheckSum<";
constexpr const char kChecksumClose[] = ">>>\r\nendobj\r\n";
// The largest number that fits ten digits. buildObjects stops seven short of it, which leaves room
// for the six numbers it may hand out and for /Size, one above the last of them.
constexpr std::uint64_t kMaxObjectNumber = 9999999999ull;

// The cast is sound only for objects set up by CorxTarnixImplWritePDF, which installs this context
// type. Update and Final use the result without a null check and rely on the state test instead.
CorxTarnixPDFWriteCtx *contextOf(ZkTarnixObject *object) {
    return static_cast<CorxTarnixPDFWriteCtx *>(object->implCtx);
}

// One object of the update: "n 0 obj\r\n" body "\r\n" ["endobj\r\n"] into
// the objects, and its one-entry subsection "n 1\r\n" offset " 00000 n\r\n"
// into the cross references.
int addObject(ZkMemoryCtx *memory, CorxTarnixPDFWriteCtx *c, CorxPdfBytes *xref, std::uint64_t number,
              const std::uint8_t *body, std::size_t length, bool endobj) {
    // Taken before the first append, so it points at the object number itself. With a 1000-byte
    // template and 200 bytes of objects so far, the entry reads 1200; the marker line is left out
    // of the sum.
    const std::uint64_t offset = std::uint64_t{c->templ.len} + c->objects.len;
    int status = bytesAppendNumber(memory, &c->objects, number);
    if (status == 0)
        status = bytesAppendText(memory, &c->objects, " 0 obj\r\n");
    if (status == 0)
        status = bytesAppend(memory, &c->objects, body, length);
    // Without endobj the text still ends in "\r\n". Object E needs that line end after its
    // "stream" keyword, because the inner writer's first byte follows directly.
    if (status == 0)
        status = bytesAppendText(memory, &c->objects, endobj ? "\r\nendobj\r\n" : "\r\n");
    if (status == 0)
        status = bytesAppendNumber(memory, xref, number);
    if (status == 0)
        status = bytesAppendText(memory, xref, " 1\r\n");
    if (status == 0)
        status = bytesAppendOffset(memory, xref, offset);
    // These ten bytes follow the offset. With an offset of ten digits the entry comes to the 20
    // bytes that the PDF format fixes for a cross-reference entry.
    if (status == 0)
        status = bytesAppendText(memory, xref, " 00000 n\r\n");
    return status;
}

int addObjectText(ZkMemoryCtx *memory, CorxTarnixPDFWriteCtx *c, CorxPdfBytes *xref, std::uint64_t number,
                  const CorxPdfBytes &body, bool endobj = true) {
    return addObject(memory, c, xref, number, body.data, body.len, endobj);
}

// Appends text pieces and numbers in order; stops at the first failure.
class Text {
public:
    // Keeps both pointers and owns neither: the buffer must outlive the Text, and the caller frees
    // it. Several Text objects may append to one buffer in turn, each with its own status.
    Text(ZkMemoryCtx *memory, CorxPdfBytes *out) : memory_(memory), out_(out) {}
    Text &operator<<(const char *text) {
        if (status_ == 0)
            status_ = bytesAppendText(memory_, out_, text);
        return *this;
    }
    Text &operator<<(std::uint64_t value) {
        if (status_ == 0)
            status_ = bytesAppendNumber(memory_, out_, value);
        return *this;
    }
    // For data that may hold zero bytes, such as the UTF-16 name in object M, where a C string
    // would end at the first zero.
    Text &bytes(const void *data, std::size_t length) {
        if (status_ == 0)
            status_ = bytesAppend(memory_, out_, data, length);
        return *this;
    }
    // The first failure, kept through all later pieces, so a whole chain can be written first and
    // tested once at its end.
    int status() const { return status_; }

private:
    ZkMemoryCtx *memory_;
    CorxPdfBytes *out_;
    int status_ = 0;
};

// "YYYYMMDDHHMMSSZ" of the library context's UTC time.
int timeText(ZkLibCtx *ctx, char out[16]) {
    ZkTime t{};
    if (int status = ZkGetTime(ctx, &t); status != 0)
        return status;
    // The ranges keep each field at its fixed width: 14 digits, "Z" and the NUL fill the 16 bytes
    // exactly. Second 60 is let through for a leap second. 5 March 2024, 07:08:09 gives
    // "20240305070809Z". The fixed width also holds up the 84-byte count of the information
    // dictionary.
    if (t.year < 0 || t.year > 9999 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour < 0 ||
        t.hour > 23 || t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 60)
        return ZK_ERROR_INVALID_INPUT;
    std::snprintf(out, 16, "%04d%02d%02d%02d%02d%02dZ", static_cast<int>(t.year), static_cast<int>(t.month),
                  static_cast<int>(t.day), static_cast<int>(t.hour), static_cast<int>(t.minute),
                  static_cast<int>(t.second));
    return 0;
}

// Writes exactly 2 * count bytes and no NUL, so it can overwrite digits in the middle of a buffer.
// The byte 0xA7 becomes "A7".
void upperHex(const std::uint8_t *bytes, std::size_t count, std::uint8_t *out) {
    static const char kDigits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < count; ++i) {
        out[2 * i] = static_cast<std::uint8_t>(kDigits[bytes[i] >> 4]);
        out[2 * i + 1] = static_cast<std::uint8_t>(kDigits[bytes[i] & 15]);
    }
}

// The inner writer's file name, "" when it has none.
const char *innerFileName(ZkTarnixObject *inner) {
    char *name = nullptr;
    // A failed query and a missing name end alike in "", so callers can pass the result to strlen
    // and strrchr without a null test.
    if (ZkGetTarnixParam(inner, ZkTarnixParamFileName, reinterpret_cast<void **>(&name)) != 0 || name == nullptr)
        return "";
    return name;
}

// The second /ID string: the digest (by its length: MD5, SHA-1, SHA-256)
// of the updated trailer dictionary, the information dictionary and the
// file name, in upper-case hexadecimal, written over the old digits.
int updateId(ZkLibCtx *ctx, CorxTarnixPDFWriteCtx *c, const std::uint8_t *infoDict, std::size_t infoLength,
             const char *fileName) {
    std::size_t digits = 0, count = 0;
    // Yields the position and number of the old digits in the trailer. The new digest has to fill
    // exactly that many, since it is written in place.
    if (int status = findSecondId(c->trailer, &digits, &count); status != 0)
        return status;
    // 32 digits are 16 bytes, 40 are 20 and 64 are 32. Any other count also lands on SHA-256 here
    // and is refused below, when twice the digest length is compared with the count: 48 digits
    // against 64, for instance.
    const ZkAlgorithmImpl impl = count == 32   ? ZkAlgorithmImplMD5
                                 : count == 40 ? ZkAlgorithmImplSHA1
                                               : ZkAlgorithmImplSHA256;
    ZkAlgorithmObject *digest = nullptr;
    if (int status = ZkCreateAlgorithmObject(ctx, impl, nullptr, &digest); status != 0)
        return status;
    std::uint8_t out[32];
    ZkU32 outLength = 0;
    int status = ZkDigestInit(digest);
    // The old digits are still in the trailer at this point and are hashed with it. They are
    // overwritten only after the digest is complete.
    if (status == 0)
        status = ZkDigestUpdate(digest, c->trailer.data, c->trailer.len);
    if (status == 0)
        status = ZkDigestUpdate(digest, infoDict, static_cast<ZkU32>(infoLength));
    if (status == 0)
        status = ZkDigestFinal(digest, reinterpret_cast<const unsigned char *>(fileName),
                               static_cast<ZkU32>(std::strlen(fileName)), out, sizeof out, &outLength);
    // Destroyed before the status is looked at, so the failing and the succeeding path both
    // release it.
    ZkDestroyAlgorithmObject(&digest);
    if (status != 0)
        return status;
    if (std::size_t{outLength} * 2 != count)
        return ZK_ERROR_GENERAL;
    // Same number of digits as before, so the trailer keeps its length and everything after the
    // string stays in place.
    upperHex(out, outLength, c->trailer.data + digits);
    return 0;
}

// The objects, the footer and the marker line, once, at the first Update
// or Final.
int buildObjects(const ErrorSite &err, ZkTarnixObject *object, CorxTarnixPDFWriteCtx *c) {
    ZkLibCtx *ctx = ctxOf(object);
    ZkMemoryCtx *memory = memoryOf(object);
    // Started before any inner output exists, as Update and Final feed the digest piece by piece
    // while the stream passes through.
    if (int status = ZkDigestInit(c->checksum); status != 0)
        return err.pass(status, __LINE__);
    // The full length of the inner file must be known now: /Length, /Size, the offset of object C
    // and startxref all depend on it and are fixed before the stream is written. This is why Final
    // sets a missing data length before it builds.
    if (int status = ZkGetTotalOutputLen64(ctx, ZkGetOutputLen64ImplTarnix, c->inner, &c->streamLen); status != 0)
        return err.pass(status, __LINE__);
    const std::uint64_t L = c->streamLen;

    // Object numbers, in this order: names, information, M, F, E, C.
    if (c->nextObject > kMaxObjectNumber - 7)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "object numbers past ten digits");
    int status = 0;
    if (!c->hadNames) {
        c->names = c->nextObject++;
        CorxPdfBytes entry{};
        Text(memory, &entry) << "/Names " << c->names << " 0 R";
        // The new key goes right behind the first "<<", which makes it the first entry of the
        // catalog dictionary. This has to happen before the catalog is copied into the objects as
        // R.
        const std::size_t open = FindStringInBufferForeward(c->catalog.data, c->catalog.len, 0, "<<");
        status = open == kNotFound ? ZK_ERROR_INVALID_INPUT : entry.data == nullptr ? ZK_ERROR_MEMORY : 0;
        if (status == 0)
            status = bytesInsert(memory, &c->catalog, open + 2, entry.data, entry.len);
        bytesFree(memory, &entry);
        if (status != 0)
            return err.raise(status, __LINE__);
    }
    // With an existing information dictionary c->info keeps its number, and the object written
    // below replaces the old one under that number, as an incremental update allows.
    if (!c->hadInfo)
        c->info = c->nextObject++;
    // The declarators are evaluated from left to right, so the numbers rise from M to C. C is the
    // highest number in use, and /Size is one more.
    const std::uint64_t M = c->nextObject++, F = c->nextObject++, E = c->nextObject++, C = c->nextObject++;
    const std::uint64_t size = C + 1;

    CorxPdfBytes xref{}, body{};
    // The way out for all returns from here on: it frees the two scratch buffers, on success too,
    // and raises only a non-zero status. A plain return would leak them.
    auto done = [&](int s, std::uint32_t line) {
        bytesFree(memory, &xref);
        bytesFree(memory, &body);
        return s == 0 ? 0 : err.raise(s, line);
    };
    // R: the catalog.
    if (int s = addObjectText(memory, c, &xref, c->root, c->catalog); s != 0)
        return done(s, __LINE__);
    // I: the information dictionary and a NUL, 85 bytes.
    char when[16];
    if (int s = timeText(ctx, when); s != 0)
        return done(s, __LINE__);
    std::uint8_t infoDict[85];
    // The fixed text has 54 characters and each of the two times 15, together 84. Any other result
    // means that the time text was not 15 long or the output was cut.
    const int infoLength = std::snprintf(reinterpret_cast<char *>(infoDict), sizeof infoDict,
                                         "<</CreationDate(D:%s)/ModDate(D:%s)/Title(EncryptedFile)>>", when, when);
    if (infoLength != 84)
        return done(ZK_ERROR_GENERAL, __LINE__);
    // The NUL belongs to the object: sizeof infoDict, not the text length, goes both into the
    // object and into the /ID digest. PDF counts NUL as white space.
    infoDict[84] = 0;
    if (int s = addObject(memory, c, &xref, c->info, infoDict, sizeof infoDict, true); s != 0)
        return done(s, __LINE__);
    // N: the names dictionary with the embedded files.
    body.len = 0;
    if (c->hadNames)
        status = bytesAppend(memory, &body, c->namesDict.data, c->namesDict.len);
    else
        status = bytesAppendText(memory, &body, "<<>>");
    // Works for both sources: an existing names dictionary keeps its entries behind the new key,
    // and "<<>>" becomes a dictionary with /EmbeddedFiles alone.
    if (status == 0) {
        CorxPdfBytes entry{};
        Text(memory, &entry) << "/EmbeddedFiles " << M << " 0 R";
        const std::size_t open = FindStringInBufferForeward(body.data, body.len, 0, "<<");
        status = open == kNotFound ? ZK_ERROR_INVALID_INPUT : entry.data == nullptr ? ZK_ERROR_MEMORY : 0;
        if (status == 0)
            status = bytesInsert(memory, &body, open + 2, entry.data, entry.len);
        bytesFree(memory, &entry);
    }
    if (status == 0)
        status = addObjectText(memory, c, &xref, c->names, body);
    if (status != 0)
        return done(status, __LINE__);
    // M: the embedded-files name tree, one name in UTF-16BE.
    static const char kUntitled[] = "Untitled Object";
    // The byte order mark FE FF and 15 characters of two bytes make 32. The rest starts as zero,
    // so the loop sets only the low bytes: "U" is 00 55 at positions 2 and 3, and the last letter
    // ends at position 31.
    std::uint8_t utf16[2 + 2 * (sizeof kUntitled - 1)] = {0xFE, 0xFF};
    for (std::size_t i = 0; i + 1 < sizeof kUntitled; ++i)
        utf16[3 + 2 * i] = static_cast<std::uint8_t>(kUntitled[i]);
    // Resetting the length empties the buffer but keeps its memory for the next object; done frees
    // it once at the end.
    body.len = 0;
    Text m(memory, &body);
    m << "<</Names[(";
    m.bytes(utf16, sizeof utf16) << ")" << F << " 0 R]>>";
    if (m.status() != 0 || (status = addObjectText(memory, c, &xref, M, body)) != 0)
        return done(m.status() != 0 ? m.status() : status, __LINE__);
    // F: the file specification.
    body.len = 0;
    Text f(memory, &body);
    f << "<</UF(EncryptedData.tnx)/F(EncryptedData.tnx)/EF<</F " << E << " 0 R>>/Desc()/Type/Filespec>>";
    if (f.status() != 0 || (status = addObjectText(memory, c, &xref, F, body)) != 0)
        return done(f.status() != 0 ? f.status() : status, __LINE__);
    // E: the stream head, its data follows.
    body.len = 0;
    Text e(memory, &body);
    // /CheckSum is a reference to object C, because the digest is known only after the whole
    // stream has gone out. The dictionary itself is written before the first stream byte.
    e << "<</Length " << L << "/DL " << L << "/Params <</CreationDate(D:" << when << ")/ModDate(D:" << when
      << ")/Size " << L << " /CheckSum " << C << " 0 R>>>>stream";
    if (e.status() != 0 || (status = addObjectText(memory, c, &xref, E, body, false)) != 0)
        return done(e.status() != 0 ? e.status() : status, __LINE__);

    // The footer: stream end, object C around its digits, the section.
    const std::uint64_t base = std::uint64_t{c->templ.len} + c->objects.len;
    // Checked before the sums below, so base + L and the few bytes added to it cannot wrap around
    // 64 bits.
    if (L > UINT64_MAX / 2 - base)
        return done(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
    // The stream data begins at base and the end text takes 21 bytes. With base 1500 and L 4096,
    // object C starts at 5617.
    const std::uint64_t cOffset = base + L + (sizeof kStreamEnd - 1);
    Text head(memory, &c->footerHead);
    head << kStreamEnd << C << " 0 obj\r\n";
    if (head.status() != 0)
        return done(head.status(), __LINE__);
    // Must be taken before kChecksumOpen is appended: it is the length of the "17 0 obj\r\n" line
    // alone, 10 in this example, since the stream end is subtracted.
    c->checksumPos = c->footerHead.len - static_cast<ZkU32>(sizeof kStreamEnd - 1);
    head << kChecksumOpen;
    if (head.status() != 0)
        return done(head.status(), __LINE__);
    // Adds up what lies between the start of C and "xref". Going on with the example: 5617 + 10 +
    // 12 for the opening text + 32 digits + 13 for the closing text = 5684. A change to either
    // text or to the order of the footer must show up here.
    const std::uint64_t xrefOffset =
        cOffset + c->checksumPos + (sizeof kChecksumOpen - 1) + 2 * std::uint64_t{c->checksumLen} +
        (sizeof kChecksumClose - 1);
    // The entry for C is put together by hand: addObject takes offsets from c->objects, while C
    // stands behind the stream, in the footer.
    if (int s = bytesAppendNumber(memory, &xref, C); s != 0)
        return done(s, __LINE__);
    Text entryC(memory, &xref);
    entryC << " 1\r\n";
    if (entryC.status() != 0 || (status = bytesAppendOffset(memory, &xref, cOffset)) != 0 ||
        (status = bytesAppendText(memory, &xref, " 00000 n\r\n")) != 0)
        return done(entryC.status() != 0 ? entryC.status() : status, __LINE__);
    // An entry has ten digits for its offset. The cross-reference section lies behind all the
    // objects of this update, so testing its own offset covers theirs as well.
    if (xrefOffset >= 10000000000ull)
        return done(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);

    // The trailer: /Size, /Prev (added when the template had none), /Info
    // (named when it is new), then /ID over the result.
    status = ReplaceDictionaryValue(memory, &c->trailer, "/Size", size);
    if (status == 0)
        status = ReplaceDictionaryValue(memory, &c->trailer, "/Prev", c->prevXref);
    if (status == 0 && !c->hadInfo) {
        CorxPdfBytes entry{};
        Text(memory, &entry) << "/Info " << c->info << " 0 R";
        const std::size_t open = FindStringInBufferForeward(c->trailer.data, c->trailer.len, 0, "<<");
        status = open == kNotFound ? ZK_ERROR_INVALID_INPUT : entry.data == nullptr ? ZK_ERROR_MEMORY : 0;
        if (status == 0)
            status = bytesInsert(memory, &c->trailer, open + 2, entry.data, entry.len);
        bytesFree(memory, &entry);
    }
    // Comes after the other trailer changes, because the digest covers the final dictionary, and
    // before the trailer is copied into the footer tail below.
    if (status == 0)
        status = updateId(ctx, c, infoDict, sizeof infoDict, innerFileName(c->inner));
    if (status != 0)
        return done(status, __LINE__);
    Text tail(memory, &c->footerTail);
    tail << kChecksumClose << "xref\r\n";
    // The section and the trailer are copied, so the scratch buffer xref can be freed on return.
    tail.bytes(xref.data, xref.len) << "trailer\r\n";
    tail.bytes(c->trailer.data, c->trailer.len) << "\r\nstartxref\r\n" << xrefOffset << "\r\n%%EOF";
    if (tail.status() != 0)
        return done(tail.status(), __LINE__);

    // The marker line: the extension of the inner file name, "txt" without one.
    const char *name = innerFileName(c->inner);
    // The last dot counts: "plan.v2.docx" gives "docx". A name that ends in a dot gives an empty
    // extension, not "txt".
    const char *dot = std::strrchr(name, '.');
    Text marker(memory, &c->marker);
    marker << "%Corvane:1.0:" << (dot != nullptr ? dot + 1 : "txt") << "\r\n";
    if (marker.status() != 0)
        return done(marker.status(), __LINE__);

    // The marker line counts here although the offsets leave it out: this is the number of bytes
    // the caller receives over all calls.
    object->totalOutputLen = std::uint64_t{c->marker.len} + c->templ.len + c->objects.len + L + c->footerHead.len +
                             2 * std::uint64_t{c->checksumLen} + c->footerTail.len;
    // Set only once everything is built. It is what keeps buildOnce from building a second time.
    object->state = kWriterWriting;
    return done(0, __LINE__);
}

// Becomes 0 once the bytes have gone out, so Update and Final can add it to their sizes in each
// call without asking whether it is the first.
ZkU32 pendingLength(const CorxTarnixPDFWriteCtx *c) {
    return c->pendingDone ? 0 : c->marker.len + c->templ.len + c->objects.len;
}

// Does not check the room: the caller must have at least pendingLength bytes at out. Returns the
// position behind what was copied, or out itself when the pieces went out earlier.
std::uint8_t *putPending(CorxTarnixPDFWriteCtx *c, std::uint8_t *out) {
    if (c->pendingDone)
        return out;
    for (const CorxPdfBytes *piece : {&c->marker, &c->templ, &c->objects}) {
        // An empty piece may have a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (piece->len != 0)
            std::memcpy(out, piece->data, piece->len);
        out += piece->len;
    }
    c->pendingDone = 1;
    return out;
}

// The build at the first step; a failed build leaves the writer unusable.
int buildOnce(const ErrorSite &err, ZkTarnixObject *object, CorxTarnixPDFWriteCtx *c) {
    if (object->state != kWriterInit)
        return 0;
    if (int status = buildObjects(err, object, c); status != 0) {
        // A failure may leave object numbers used up and buffers half filled, so a second build
        // would append to them. In this state Update and Final refuse with
        // ZK_ERROR_INVALID_CALL_ORDER.
        object->state = kWriterDone;
        return status;
    }
    return 0;
}

// The inner writer's output into out, fed to the checksum.
int innerStep(const ErrorSite &err, CorxTarnixPDFWriteCtx *c, ZkRandomObject *random, bool final,
              const std::uint8_t *input, ZkU32 length, std::uint8_t *out, ZkU32 room, ZkU32 *written) {
    const auto step = final ? ZkTarnixWriteFinal : ZkTarnixWriteUpdate;
    // The caller has asked for the size beforehand. A "too small" here is therefore an
    // inconsistency, and passed on as it is it would look like a request for a larger buffer, with
    // no size given.
    if (int status = step(c->inner, random, input, length, out, room, written); status != 0)
        return err.pass(status == ZK_ERROR_BUFFER_TOO_SMALL ? ZK_ERROR_GENERAL : status, __LINE__);
    if (*written != 0)
        if (int status = ZkDigestUpdate(c->checksum, out, *written); status != 0)
            return err.pass(status, __LINE__);
    c->streamDone += *written;
    // Only too many bytes can be recognised while data still flows; whether there are too few
    // shows at Final. The length stands in headers that may already be with the caller.
    if (c->streamDone > c->streamLen)
        return err.raise(ZK_ERROR_GENERAL, __LINE__, "the secure file passes its length");
    return 0;
}

// The size of the inner writer's step, asked without output: 22 and the
// size, or 0 when the step took its input and wrote nothing.
int innerSize(const ErrorSite &err, CorxTarnixPDFWriteCtx *c, ZkRandomObject *random, bool final,
              const std::uint8_t *input, ZkU32 length, ZkU32 *size, bool *taken) {
    const auto step = final ? ZkTarnixWriteFinal : ZkTarnixWriteUpdate;
    *taken = false;
    // No buffer and no room: a step with output must answer with its size and leave its input
    // alone, so the same input can be given again. A step without output succeeds at once, and its
    // input must then not be repeated.
    const int status = step(c->inner, random, input, length, nullptr, 0, size);
    if (status == ZK_ERROR_BUFFER_TOO_SMALL)
        return 0;
    if (status != 0)
        return err.pass(status, __LINE__);
    if (*size != 0)
        return err.raise(ZK_ERROR_GENERAL, __LINE__, "the inner writer wrote without a buffer");
    *taken = true;
    return 0;
}

void destroyContext(ZkTarnixObject *object, void *block) { CorxTarnixPDFWriteCtxDestroy(object, block); }

bool isInnerWriter(const void *info) {
    if (!isTarnix(info))
        return false;
    const auto *inner = static_cast<const ZkTarnixObject *>(info);
    // The inner writer must not be initialised yet, because CorxTarnixPDFWriteInit does that
    // itself with the policy, storage and transport it is given.
    return inner->state == kWriterCreated && inner->implCtx != nullptr &&
           (isVersion1(inner) || inner->messageKind == kKindV2Writer);
}

} // namespace

// Serves the installed object at its end and also a construction that failed halfway, which is why
// the context is zeroed right after its allocation.
void CorxTarnixPDFWriteCtxDestroy(ZkTarnixObject *object, void *block) {
    if (object == nullptr || block == nullptr)
        return;
    ZkMemoryCtx *memory = memoryOf(object);
    auto *c = static_cast<CorxTarnixPDFWriteCtx *>(block);
    ZkDestroyTarnixObject(&c->inner);
    ZkDestroyAlgorithmObject(&c->checksum);
    for (CorxPdfBytes *b : {&c->templ, &c->catalog, &c->trailer, &c->namesDict, &c->marker, &c->objects,
                            &c->footerHead, &c->footerTail})
        bytesFree(memory, b);
    // Wipes the lengths, the pointers and the checksum. It must follow the frees above, which
    // still need the pointers, and precede the release of the block.
    OPENSSL_cleanse(c, sizeof *c);
    qbr::tableFree(memory, c);
}

// Turns a fresh object into a PDF writer: copies the template, has it analysed, prepares the
// checksum, takes a reference to the inner writer and installs the three write slots last. No
// output is built here, since the data length may still be unknown.
int CorxTarnixImplWritePDF(ZkTarnixObject **object, void *info, ZkU32 selector) {
    ZkTarnixObject *target = object != nullptr ? *object : nullptr;
    const auto *given = static_cast<const CorxTarnixPDFWriteInfo *>(info);
    return qbr::Entry(kSource, "CorxTarnixImplWritePDF")
        .notNull(object, target)
        .recordAgainst(target, qbr::ObjectKind::Tarnix)
        .check(selector == ZK_SEL_TARNIX_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .rule([&] { return isTarnix(target) && isFresh(target); }, ZK_ERROR_INVALID_TARNIX_OBJ)
        .rule(
            [&] {
                return given != nullptr && given->templateData != nullptr && given->templateLength != 0 &&
                       isInnerWriter(given->inner) && given->inner != target;
            },
            ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](ErrorSite &err) {
            ZkMemoryCtx *memory = memoryOf(target);
            auto *c = static_cast<CorxTarnixPDFWriteCtx *>(
                qbr::tableAlloc(memory, sizeof(CorxTarnixPDFWriteCtx), 0, "CorxTarnixImplWritePDF", __LINE__));
            if (c == nullptr)
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            std::memset(c, 0, sizeof *c);
            // Until install has run, the context belongs to this function, and each failure has to
            // release it here.
            auto fail = [&](int status, std::uint32_t line) {
                CorxTarnixPDFWriteCtxDestroy(target, c);
                return err.raise(status, line);
            };
            // Room for the "\r\n" the analysis appends.
            if (int status = bytesReserve(memory, &c->templ, std::size_t{given->templateLength} + 2); status != 0)
                return fail(status, __LINE__);
            if (int status = bytesAppend(memory, &c->templ, given->templateData, given->templateLength);
                status != 0)
                return fail(status, __LINE__);
            if (int status = CorxGetPDFTemplateInfo(ctxOf(target), c); status != 0)
                return fail(status, __LINE__);
            if (int status = ZkCreateAlgorithmObject(ctxOf(target), ZkAlgorithmImplMD5, nullptr, &c->checksum);
                status != 0)
                return fail(status, __LINE__);
            ZkU32 *digestLength = nullptr;
            if (int status = ZkGetAlgorithmParam(c->checksum, ZkAlgorithmParamDigestLength,
                                                 reinterpret_cast<void **>(&digestLength));
                status != 0)
                return fail(status, __LINE__);
            // The digest must fit checksumOut. Its length is kept now because the footer's size
            // and the startxref value are computed before the digest is finished.
            if (digestLength == nullptr || *digestLength == 0 || *digestLength > sizeof c->checksumOut)
                return fail(ZK_ERROR_GENERAL, __LINE__);
            c->checksumLen = *digestLength;
            if (int status = ZkAcquireObjectReference(reinterpret_cast<ZkObject *>(given->inner)); status != 0)
                return fail(status, __LINE__);
            // Stored only after the reference is held. If acquiring fails, the field is still
            // null, and the cleanup does not give back a reference that was never taken.
            c->inner = given->inner;
            CorxTarnixSlots slots{};
            slots.writeInit = CorxTarnixPDFWriteInit;
            slots.writeUpdate = CorxTarnixPDFWriteUpdate;
            slots.writeFinal = CorxTarnixPDFWriteFinal;
            // The last step, which cannot be followed by a failure: from here on the object holds
            // the context and destroyContext releases it.
            install(target, kKindPdf, kWriterCreated, slots, c, destroyContext);
            return 0;
        });
}

int CorxTarnixPDFWriteInit(ZkTarnixObject *object, ZkPolicyCtx *policy, ZkStorageCtx *storage,
                           ZkTransportCtx *transport, ZkRandomObject *random) {
    const ErrorSite err(nullptr, object, kSource, "CorxTarnixPDFWriteInit");
    CorxTarnixPDFWriteCtx *c = contextOf(object);
    if (c == nullptr || c->templ.len == 0 || c->inner == nullptr)
        return err.raise(ZK_ERROR_INVALID_TARNIX_OBJ, __LINE__, "no template");
    if (object->state != kWriterCreated)
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__);
    // The state moves on only when the inner writer has started. Building waits for the first
    // Update or Final, so a data length can still be set on the inner writer in between.
    if (int status = ZkTarnixWriteInit(c->inner, policy, storage, transport, random); status != 0)
        return err.pass(status, __LINE__);
    object->state = kWriterInit;
    return 0;
}

int CorxTarnixPDFWriteUpdate(ZkTarnixObject *object, ZkRandomObject *random, const std::uint8_t *input,
                             ZkU32 length, std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength) {
    const ErrorSite err(nullptr, object, kSource, "CorxTarnixPDFWriteUpdate");
    *outLength = 0;
    CorxTarnixPDFWriteCtx *c = contextOf(object);
    if (object->state != kWriterInit && object->state != kWriterWriting)
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__);
    // Data before a data length is the inner writer's refusal: made here,
    // before anything is built, so a one-shot Final still works.
    if (object->state == kWriterInit && length != 0 && c->inner->dataLenGiven == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "data without a data length");
    // Runs before any size is worked out, because the pending pieces and their lengths do not
    // exist until the build is done.
    if (int status = buildOnce(err, object, c); status != 0)
        return status;
    const ZkU32 pend = pendingLength(c);
    ZkU32 size = 0;
    bool taken = false;
    // Strictly greater, so the inner writer gets at least one byte of room. With 5000 pending
    // bytes and a buffer of 9000 it may write 4000 bytes from position 5000; with a buffer of
    // exactly 5000 only its size is asked.
    if (outputSize > pend) {
        // Room beyond the pending bytes: the inner step writes there at
        // once, or answers 22 with its size and takes nothing.
        ZkU32 written = 0;
        const int status = ZkTarnixWriteUpdate(c->inner, random, input, length, output + pend, outputSize - pend,
                                               &written);
        if (status == 0) {
            if (written != 0)
                if (int digested = ZkDigestUpdate(c->checksum, output + pend, written); digested != 0)
                    return err.pass(digested, __LINE__);
            c->streamDone += written;
            if (c->streamDone > c->streamLen)
                return err.raise(ZK_ERROR_GENERAL, __LINE__, "the secure file passes its length");
            // Copied after the inner step has succeeded. Had it come first, an answer of "too
            // small" would have marked the pending bytes as delivered although the caller gets
            // nothing from this call.
            putPending(c, output);
            *outLength = pend + written;
            return 0;
        }
        if (status != ZK_ERROR_BUFFER_TOO_SMALL)
            return err.pass(status, __LINE__);
        // On "too small", written carries the size the inner step needs, not a number of bytes
        // written.
        size = written;
    } else if (int status = innerSize(err, c, random, false, input, length, &size, &taken); status != 0) {
        return status;
    }
    if (taken) {
        // The step took its input and wrote nothing: the pending bytes go
        // out now when they fit, else with a later call.
        if (outputSize >= pend && pend != 0) {
            putPending(c, output);
            *outLength = pend;
        }
        return 0;
    }
    const std::uint64_t needed = std::uint64_t{pend} + size;
    if (needed > UINT32_MAX)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "output of one call passes 32 bits");
    // Nothing has been taken or delivered, so the caller can repeat the call with the same input
    // and a larger buffer. 5000 pending bytes and an inner step of 600 ask for 5600.
    if (outputSize < needed) {
        *outLength = static_cast<ZkU32>(needed);
        return ZK_ERROR_BUFFER_TOO_SMALL;
    }
    std::uint8_t *out = putPending(c, output);
    ZkU32 written = 0;
    if (int status = innerStep(err, c, random, false, input, length, out, outputSize - pend, &written);
        status != 0)
        return status;
    *outLength = pend + written;
    return 0;
}

int CorxTarnixPDFWriteFinal(ZkTarnixObject *object, ZkRandomObject *random, const std::uint8_t *input,
                            ZkU32 length, std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength) {
    const ErrorSite err(nullptr, object, kSource, "CorxTarnixPDFWriteFinal");
    *outLength = 0;
    CorxTarnixPDFWriteCtx *c = contextOf(object);
    if (object->state != kWriterInit && object->state != kWriterWriting)
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__);
    // Must precede buildOnce, which needs the total length. A Final repeated after "too small"
    // finds the state kWriterWriting and does not set the length again.
    if (object->state == kWriterInit && c->inner->dataLenGiven == 0) {
        // A one-shot file: this call's input is all the data.
        std::uint64_t all = length;
        if (int status = ZkSetTarnixParam(c->inner, ZkTarnixParamDataLen64, &all); status != 0)
            return err.pass(status, __LINE__);
    }
    if (int status = buildOnce(err, object, c); status != 0)
        return status;
    const ZkU32 pend = pendingLength(c);
    ZkU32 size = 0;
    // Known in full before the digest is: the digits always take twice the digest length, 32
    // characters for 16 bytes.
    const std::uint64_t footer = std::uint64_t{c->footerHead.len} + 2 * std::uint64_t{c->checksumLen} +
                                 c->footerTail.len;
    ZkU32 writtenAhead = 0;
    bool ahead = false;
    if (!c->innerDone && outputSize > pend + footer) {
        // Room beyond the pending bytes and the footer: the inner Final
        // writes there at once, or answers 22 with its size and takes
        // nothing.
        const int status = ZkTarnixWriteFinal(c->inner, random, input, length, output + pend,
                                              static_cast<ZkU32>(outputSize - pend - footer), &writtenAhead);
        if (status == 0) {
            ahead = true;
            // The inner room excluded the footer and size stays 0, so needed is pend + footer,
            // less than outputSize. The "too small" return below thus cannot follow and lose bytes
            // that the inner writer has already produced.
            c->innerDone = 1;
        } else if (status == ZK_ERROR_BUFFER_TOO_SMALL) {
            size = writtenAhead;
            writtenAhead = 0;
        } else {
            return err.pass(status, __LINE__);
        }
    } else if (!c->innerDone) {
        bool taken = false;
        if (int status = innerSize(err, c, random, true, input, length, &size, &taken); status != 0)
            return status;
        // Kept in the context, because the buffer may still be too small for the footer. The
        // repeated Final then skips the inner step and asks only for the pending bytes and the
        // footer.
        if (taken)
            c->innerDone = 1;
    }
    const std::uint64_t needed = std::uint64_t{pend} + size + footer;
    if (needed > UINT32_MAX)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "output of one call passes 32 bits");
    if (outputSize < needed) {
        *outLength = static_cast<ZkU32>(needed);
        return ZK_ERROR_BUFFER_TOO_SMALL;
    }
    std::uint8_t *out = putPending(c, output);
    // The inner bytes already stand where out now points, directly behind the pending bytes. They
    // only have to be hashed and counted.
    if (ahead) {
        if (writtenAhead != 0)
            if (int digested = ZkDigestUpdate(c->checksum, out, writtenAhead); digested != 0)
                return err.pass(digested, __LINE__);
        c->streamDone += writtenAhead;
        out += writtenAhead;
    } else if (!c->innerDone) {
        ZkU32 written = 0;
        const ZkU32 room = static_cast<ZkU32>(outputSize - (out - output));
        if (int status = innerStep(err, c, random, true, input, length, out, room, &written); status != 0)
            return status;
        c->innerDone = 1;
        out += written;
    }
    // The length promised in the stream dictionary and the offsets behind the stream hold only if
    // the inner writer produced exactly streamLen bytes. One byte fewer would already shift object
    // C and the cross-reference section.
    if (c->streamDone != c->streamLen)
        return err.raise(ZK_ERROR_GENERAL, __LINE__, "the secure file differs from its length");
    ZkU32 digestLength = 0;
    if (int status = ZkDigestFinal(c->checksum, nullptr, 0, c->checksumOut, sizeof c->checksumOut, &digestLength);
        status != 0)
        return err.pass(status, __LINE__);
    // The startxref value was computed with checksumLen, so a digest of another length would move
    // the section away from it.
    if (digestLength != c->checksumLen)
        return err.raise(ZK_ERROR_GENERAL, __LINE__);
    // The three parts join without a gap: the head ends in "<</CheckSum<", the digits follow, and
    // the tail begins with the closing ">>>".
    std::memcpy(out, c->footerHead.data, c->footerHead.len);
    out += c->footerHead.len;
    upperHex(c->checksumOut, digestLength, out);
    out += 2 * std::size_t{digestLength};
    std::memcpy(out, c->footerTail.data, c->footerTail.len);
    out += c->footerTail.len;
    *outLength = static_cast<ZkU32>(out - output);
    // Reached only after the complete footer is in the buffer; a further Update or Final is
    // refused from now on.
    object->state = kWriterDone;
    return 0;
}
