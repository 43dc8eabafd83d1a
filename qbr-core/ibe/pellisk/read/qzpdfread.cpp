// qzpdfread.cpp - the PDF reader's steps.  The PDF is read line by line
// (a line ends at CR, LF or CR LF; only the first 4 KiB of a line are
// kept) until the marker line, the file specification of
// "EncryptedData.tnx" and its stream head; the stream's bytes, exactly
// /Length of them, go to the inner reader and through MD5; the checksum
// object after the stream is compared with the digest; the rest is
// skipped.
//
// Input that is no PDF is given up early: a PDF has its "%PDF-" header
// within its first 1,024 bytes (ISO 32000-1, 7.5.2), and a file of this
// library begins with its marker line.  A reader that has seen the first
// 1,024 bytes without the header and is not inside or past a marker line
// answers 18, as it would at Final, so that a generic reader drops it
// without scanning the rest of a version-1 or version-2 file.
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/ibe/pellisk/common/qzpdfbuffer.h"
#include "qbr-core/ibe/pellisk/read/qzpdfread.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/pellisk/read/qzpdfread";

using qbr::ErrorSite;
using namespace qbr::tarnix;
using namespace qbr::pdf;

constexpr char kMarkerLine[] = "%Corvane:";
constexpr char kFileSpec[] = "<</UF(EncryptedData.tnx)/F(EncryptedData.tnx)";
constexpr char kStreamHead[] = "<</Length";
constexpr char kVersion1[] = "version:";
constexpr char kVersion2[] = "<TarnixAttributes>";
constexpr char kChecksum[] = "<</CheckSum<";
constexpr std::size_t kLongestFirst = sizeof kVersion2 - 1;
constexpr char kHeader[] = "%PDF-";
constexpr ZkU32 kHeaderLength = sizeof kHeader - 1;

CorxTarnixPDFReadCtx *contextOf(ZkTarnixObject *object) {
    return static_cast<CorxTarnixPDFReadCtx *>(object->implCtx);
}

bool startsWith(const CorxPdfBytes &line, const char *text) {
    const std::size_t n = std::strlen(text);
    return line.len >= n && std::memcmp(line.data, text, n) == 0;
}

// The marker a line of the reader state must begin with.
const char *markerOf(ZkU32 state) {
    switch (state) {
    case kPdfMarker:
        return kMarkerLine;
    case kPdfFileSpec:
        return kFileSpec;
    case kPdfStreamHead:
        return kStreamHead;
    default:
        return kChecksum;
    }
}

// Keeps what is needed of bytes in the line: its first kPdfMaxLineKept
// bytes while it may still begin with the state's marker, nothing more of
// a line that cannot (it is skipped whole).
int keep(ZkMemoryCtx *memory, CorxTarnixPDFReadCtx *c, const std::uint8_t *bytes, std::size_t n) {
    CorxPdfBytes *line = &c->line;
    if (line->len >= kPdfMaxLineKept || n == 0 || c->lineSkipped)
        return 0;
    const char *marker = markerOf(c->readerState);
    const std::size_t markerLength = std::strlen(marker);
    if (line->len < markerLength) {
        const std::size_t head = std::min(n, markerLength - line->len);
        if (std::memcmp(bytes, marker + line->len, head) != 0) {
            c->lineSkipped = 1;
            return 0;
        }
    }
    const std::size_t room = kPdfMaxLineKept - line->len;
    return bytesAppend(memory, line, bytes, n < room ? n : room);
}

// Looks for the "%PDF-" header among the bytes of the first
// kPdfHeaderWindow.  No proper prefix of "%PDF-" is also its suffix, so a
// mismatch starts over (at its first byte when that byte is "%").
void lookForHeader(CorxTarnixPDFReadCtx *c, const std::uint8_t *bytes, std::size_t n) {
    for (std::size_t i = 0; i < n && c->headSeen < kPdfHeaderWindow && c->headMatched < kHeaderLength; ++i) {
        ++c->headSeen;
        if (bytes[i] == static_cast<std::uint8_t>(kHeader[c->headMatched]))
            ++c->headMatched;
        else
            c->headMatched = bytes[i] == static_cast<std::uint8_t>(kHeader[0]) ? 1 : 0;
    }
}

// Input that is no PDF: still waiting for the marker line, the whole
// window seen without the header, and the line being collected cannot be
// the marker line (a marker line running past the window is waited for).
bool notAPdf(const CorxTarnixPDFReadCtx *c) {
    return c->readerState == kPdfMarker && c->headMatched < kHeaderLength && c->headSeen >= kPdfHeaderWindow &&
           (c->line.len == 0 || c->lineSkipped);
}

// The first CR or LF in [input, input + length), or length.  Empty input
// may come as NULL, which memchr must not see.
std::size_t lineEnd(const std::uint8_t *input, std::size_t length) {
    if (length == 0)
        return 0;
    const void *lf = std::memchr(input, '\n', length);
    const std::size_t upTo = lf != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t *>(lf) - input)
                                           : length;
    const void *cr = std::memchr(input, '\r', upTo);
    return cr != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t *>(cr) - input) : upTo;
}

// Collects the next line from input: *taken the bytes used, *complete
// once the line has ended (at the end of a Final's input too).
int collectLine(ZkMemoryCtx *memory, CorxTarnixPDFReadCtx *c, const std::uint8_t *input, std::size_t length,
                bool final, std::size_t *taken, bool *complete) {
    *taken = 0;
    *complete = false;
    if (c->lineCr) {
        // A CR ended the line; an LF right after it belongs to it.
        if (length == 0) {
            *complete = final;
            return 0;
        }
        c->lineCr = 0;
        if (input[0] == '\n') {
            *taken = 1;
            int status = keep(memory, c, input, 1);
            *complete = true;
            return status;
        }
        *complete = true;
        return 0;
    }
    const std::size_t i = lineEnd(input, length);
    if (i == length) {
        *taken = length;
        *complete = final && (c->line.len != 0 || length != 0);
        return keep(memory, c, input, length);
    }
    if (input[i] == '\n') {
        *taken = i + 1;
        *complete = true;
        return keep(memory, c, input, i + 1);
    }
    if (i + 1 < length) {
        const std::size_t end = input[i + 1] == '\n' ? i + 2 : i + 1;
        *taken = end;
        *complete = true;
        return keep(memory, c, input, end);
    }
    *taken = length;
    c->lineCr = final ? 0 : 1;
    *complete = final;
    return keep(memory, c, input, length);
}

int hexValue(std::uint8_t c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The checksum line against the MD5 of the stream.
int checkChecksum(const ErrorSite &err, CorxTarnixPDFReadCtx *c) {
    const std::size_t from = sizeof kChecksum - 1;
    std::size_t digits = 0;
    while (from + digits < c->line.len && hexValue(c->line.data[from + digits]) >= 0)
        ++digits;
    if (digits > kPdfMaxChecksumDigits)
        return err.raise(ZK_ERROR_PDF_CHECKSUM, __LINE__, "checksum longer than 128 digits");
    std::uint8_t given[kPdfMaxChecksumDigits / 2];
    const std::size_t count = digits / 2;
    for (std::size_t i = 0; i < count; ++i)
        given[i] = static_cast<std::uint8_t>(hexValue(c->line.data[from + 2 * i]) << 4 |
                                             hexValue(c->line.data[from + 2 * i + 1]));
    ZkU32 length = 0;
    if (int status = ZkDigestFinal(c->checksum, nullptr, 0, c->checksumOut, sizeof c->checksumOut, &length);
        status != 0)
        return err.pass(status, __LINE__);
    c->checksumLen = length;
    if (count != length || CRYPTO_memcmp(given, c->checksumOut, length) != 0)
        return err.raise(ZK_ERROR_PDF_CHECKSUM, __LINE__, "the embedded file differs from its checksum");
    return 0;
}

// Acts on a complete line of a marker state.
int onLine(const ErrorSite &err, CorxTarnixPDFReadCtx *c) {
    switch (c->readerState) {
    case kPdfMarker:
        if (startsWith(c->line, kMarkerLine))
            c->readerState = kPdfFileSpec;
        return 0;
    case kPdfFileSpec:
        if (startsWith(c->line, kFileSpec))
            c->readerState = kPdfStreamHead;
        return 0;
    case kPdfStreamHead: {
        if (!startsWith(c->line, kStreamHead))
            return 0;
        std::size_t at = sizeof kStreamHead - 1;
        while (at < c->line.len && (c->line.data[at] < '0' || c->line.data[at] > '9'))
            ++at;
        std::uint64_t length = 0;
        // Nineteen digits always fit 64 bits.
        if (CorxGetIntFromBuffer(c->line.data, c->line.len, at, &length, nullptr, 19) != 0)
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "no stream length");
        c->remaining = length;
        c->readerState = kPdfFirstLine;
        return 0;
    }
    case kPdfChecksum:
        if (!startsWith(c->line, kChecksum))
            return 0;
        if (int status = checkChecksum(err, c); status != 0)
            return status;
        c->readerState = kPdfDone;
        return 0;
    default:
        return err.raise(ZK_ERROR_GENERAL, __LINE__);
    }
}

// The first bytes of the stream: a version-1 or a version-2 secure file.
// 1 when they are, 0 when more bytes are needed, -1 when they are not.
int firstBytesAre(const CorxPdfBytes &first, bool streamEnded) {
    bool couldBe = false;
    for (const char *marker : {kVersion1, kVersion2}) {
        const std::size_t n = std::strlen(marker);
        const std::size_t have = first.len < n ? first.len : n;
        if (have != 0 && std::memcmp(first.data, marker, have) != 0) // data may be NULL when empty
            continue;
        if (have == n)
            return 1;
        couldBe = true;
    }
    return couldBe && !streamEnded ? 0 : -1;
}

// One step of the stream data through the inner reader, with the caller's
// output.  *taken: the bytes of input used; *produced: output written.
int streamStep(const ErrorSite &err, ZkTarnixObject *object, CorxTarnixPDFReadCtx *c, const std::uint8_t *input,
               std::size_t length, std::uint8_t *output, ZkU32 outputSize, std::size_t *taken, ZkU32 *produced,
               bool *finished) {
    ZkMemoryCtx *memory = memoryOf(object);
    *taken = 0;
    *produced = 0;
    *finished = false;
    const std::uint64_t beyondPending = c->remaining - c->pending.len;
    const std::size_t fromInput =
        beyondPending < length ? static_cast<std::size_t>(beyondPending) : length;
    const bool last = std::uint64_t{c->pending.len} + fromInput == c->remaining;
    const std::uint8_t *data = input;
    std::size_t dataLength = fromInput;
    CorxPdfBytes work{};
    if (c->pending.len != 0) {
        int status = bytesAppend(memory, &work, c->pending.data, c->pending.len);
        if (status == 0)
            status = bytesAppend(memory, &work, input, fromInput);
        if (status != 0) {
            bytesFree(memory, &work);
            return err.raise(status, __LINE__);
        }
        data = work.data;
        dataLength = work.len;
    }
    const auto step = last ? ZkTarnixReadFinal : ZkTarnixReadUpdate;
    ZkU32 took = 0;
    const int status = step(c->inner, data, static_cast<ZkU32>(dataLength), &took, output, outputSize, produced);
    int digested = 0;
    if (took != 0)
        digested = ZkDigestUpdate(c->checksum, data, took);
    bytesFree(memory, &work);
    if (digested != 0)
        return err.pass(digested, __LINE__);
    c->remaining -= took;
    const std::size_t fromPending = took < c->pending.len ? took : c->pending.len;
    bytesErase(&c->pending, 0, fromPending);
    *taken = took - fromPending;
    if (status != 0)
        return status == ZK_ERROR_BUFFER_TOO_SMALL || status == ZK_ERROR_CHOOSE_RECIPIENT ? status
                                                                                          : err.pass(status, __LINE__);
    if (last) {
        if (c->remaining != 0)
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "the secure file ended inside the stream");
        *finished = true;
    }
    return 0;
}

// Update and Final: the states in turn over the input.
int readSteps(const ErrorSite &err, ZkTarnixObject *object, const std::uint8_t *input, ZkU32 length,
              ZkU32 *consumed, std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength, bool final) {
    CorxTarnixPDFReadCtx *c = contextOf(object);
    ZkMemoryCtx *memory = memoryOf(object);
    *consumed = 0;
    *outLength = 0;
    if (c->readerState == kPdfMade)
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__, "Update before Init");
    std::size_t at = 0;
    for (;;) {
        *consumed = static_cast<ZkU32>(at);
        const std::size_t left = length - at;
        switch (c->readerState) {
        case kPdfMarker:
        case kPdfFileSpec:
        case kPdfStreamHead:
        case kPdfChecksum: {
            if (left == 0 && !(final && (c->line.len != 0 || c->lineCr)))
                return 0;
            std::size_t taken = 0;
            bool complete = false;
            if (int status = collectLine(memory, c, input + at, left, final, &taken, &complete); status != 0)
                return err.raise(status, __LINE__);
            if (c->readerState == kPdfMarker)
                lookForHeader(c, input + at, taken);
            at += taken;
            *consumed = static_cast<ZkU32>(at);
            if (!complete) {
                if (notAPdf(c))
                    return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "no PDF header in the first 1,024 bytes");
                if (at == length)
                    return 0;
                continue;
            }
            const int status = c->lineSkipped ? 0 : onLine(err, c);
            c->line.len = 0;
            c->lineCr = 0;
            c->lineSkipped = 0;
            if (status != 0)
                return status;
            if (notAPdf(c))
                return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "no PDF header in the first 1,024 bytes");
            if (final && at == length && c->readerState != kPdfFirstLine && c->readerState != kPdfDone)
                return 0;
            break;
        }
        case kPdfFirstLine: {
            const std::uint64_t want64 =
                c->remaining < kLongestFirst ? c->remaining : std::uint64_t{kLongestFirst};
            const std::size_t want = static_cast<std::size_t>(want64) - c->pending.len;
            const std::size_t n = want < left ? want : left;
            if (int status = bytesAppend(memory, &c->pending, input + at, n); status != 0)
                return err.raise(status, __LINE__);
            // Digested as the inner reader takes them.
            at += n;
            *consumed = static_cast<ZkU32>(at);
            const int verdict = firstBytesAre(c->pending, c->pending.len == c->remaining);
            if (verdict < 0)
                return err.raise(ZK_ERROR_INVALID_TARNIX_MSG, __LINE__, "the embedded file is no secure file");
            if (verdict == 0) {
                if (at == length)
                    return 0;
                continue;
            }
            c->readerState = kPdfStreamData;
            break;
        }
        case kPdfStreamData: {
            std::size_t taken = 0;
            ZkU32 produced = 0;
            bool finished = false;
            const int status = streamStep(err, object, c, input + at, left, output, outputSize, &taken, &produced,
                                          &finished);
            at += taken;
            *consumed = static_cast<ZkU32>(at);
            *outLength = produced;
            if (status != 0)
                return status;
            if (finished) {
                // The rest of the input holds no more output.
                c->readerState = kPdfChecksum;
                break;
            }
            // One inner step a call may write output; the next call goes on.
            // A Final's input ends inside the stream: cut short.
            if (final)
                return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "the stream is cut short");
            if (produced != 0 || taken == 0 || at == length)
                return 0;
            break;
        }
        case kPdfDone:
            *consumed = length;
            return 0;
        default:
            return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__);
        }
    }
}

} // namespace

int CorxTarnixPDFReadInit(ZkTarnixObject *object) {
    const ErrorSite err(nullptr, object, kSource, "CorxTarnixPDFReadInit");
    CorxTarnixPDFReadCtx *c = contextOf(object);
    if (c == nullptr || c->readerState != kPdfMade || object->state != kReaderCreated)
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__, "a reader reads one file");
    if (int status = ZkTarnixReadInit(c->inner); status != 0)
        return err.pass(status, __LINE__);
    if (int status = ZkDigestInit(c->checksum); status != 0)
        return err.pass(status, __LINE__);
    c->readerState = kPdfMarker;
    object->state = kReadV1Init;
    return 0;
}

int CorxTarnixPDFReadUpdate(ZkTarnixObject *object, const std::uint8_t *input, ZkU32 length, ZkU32 *consumed,
                            std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength) {
    const ErrorSite err(nullptr, object, kSource, "CorxTarnixPDFReadUpdate");
    return readSteps(err, object, input, length, consumed, output, outputSize, outLength, false);
}

int CorxTarnixPDFReadFinal(ZkTarnixObject *object, const std::uint8_t *input, ZkU32 length, ZkU32 *consumed,
                           std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength) {
    const ErrorSite err(nullptr, object, kSource, "CorxTarnixPDFReadFinal");
    CorxTarnixPDFReadCtx *c = contextOf(object);
    if (object->state == kReaderDone) {
        *consumed = 0;
        *outLength = 0;
        return 0;
    }
    if (int status = readSteps(err, object, input, length, consumed, output, outputSize, outLength, true);
        status != 0)
        return status;
    if (c->readerState != kPdfDone)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "no checksum read");
    object->state = kReaderDone;
    return 0;
}

int CorxTarnixPDFVerify(ZkTarnixObject *object, ZkPolicyCtx *policy, ZkStorageCtx *storage,
                        ZkTransportCtx *transport, ZkCertVerifyCtx *certVerify, void *options,
                        ZkVerifyFailureList *failures, ZkU32 *result) {
    const ErrorSite err(nullptr, object, kSource, "CorxTarnixPDFVerify");
    CorxTarnixPDFReadCtx *c = contextOf(object);
    return err.pass(ZkTarnixVerify(c->inner, policy, storage, transport, certVerify, options, failures, result),
                    __LINE__);
}
