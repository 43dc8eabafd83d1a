// The statuses of the PKCS #7 object, its drivers, the generic reader, the
// shared parameters, Data and DigestedData, as one table: each row builds
// what it needs in a fresh context and names the status its last call must
// answer.  Messages are built here from their DER parts.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pkcs7_support.h"
#include "support/bytes.h"

namespace {

using namespace qbr::test::p7;
using qbr::test::toHex;

// Joins the parts in order with no framing of its own, so the callers decide where tags and
// lengths go. An empty part adds nothing, which is how digestedBody can pass an unused extra
// along.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Builds one DER element with a definite, minimal length. The tag is a single octet, and content
// goes in as it is, so nested elements are made from the inside out and each outer length comes
// out right by itself.
Bytes tlv(unsigned char tag, const Bytes &content) {
    Bytes out{tag};
    const std::size_t n = content.size();
    // Lengths below 128 fit in one octet. An empty content takes this branch too and gives a
    // length octet of 0.
    if (n < 128) {
        out.push_back(static_cast<unsigned char>(n));
    } else {
        Bytes octets;
        // Peels off the low octet and puts it in front, so the result is big-endian without
        // leading zeros. For n = 300 the first pass gives 2C and the second puts 01 before it, and
        // the length field becomes 82 01 2C.
        for (std::size_t v = n; v != 0; v >>= 8)
            octets.insert(octets.begin(), static_cast<unsigned char>(v));
        // The high bit marks the long form and the low bits count the length octets that follow. A
        // content of 200 octets is written as 81 C8.
        out.push_back(static_cast<unsigned char>(0x80 | octets.size()));
        out.insert(out.end(), octets.begin(), octets.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// The PKCS #7 arc with n as its ninth and last octet, which selects the content type. The element
// takes 11 octets, 2 of header and 9 of content.
Bytes oid(unsigned char n) { return tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, n}); }
// While the lengths stay below 128, offsets in the result are fixed, and the rows that damage a
// message rely on them: 1 is the outer length, 3 the identifier's length, 4 to 12 the identifier
// with n at 12, 13 the [0] tag and 14 its length. The inner element starts at 15.
Bytes contentInfo(unsigned char n, const Bytes &inner) { return tlv(0x30, cat({oid(n), tlv(0xA0, inner)})); }
// A Data message with a short payload has 17 octets before the payload: 2 for the SEQUENCE, 11 for
// the identifier, 2 for [0] and 2 for the OCTET STRING. Three payload octets therefore make a
// message of 20.
Bytes dataInfo(const Bytes &payload) { return contentInfo(1, tlv(0x04, payload)); }

// The three identifiers below are well formed, so a row that gets one refused as a digest tests
// the choice of algorithm and not the parsing.
const Bytes kSha256Id = {0x30, 0x0B, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
const Bytes kHmacSha1Id = {0x30, 0x0C, 0x06, 0x08, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x08, 0x01, 0x02, 0x05, 0x00};
// Built at start-up with cat and tlv. The outer length 0x1D is 29: 11 octets of identifier plus 18
// for an OCTET STRING of 16.
const Bytes kAes128CbcId = cat({{0x30, 0x1D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x02},
                                tlv(0x04, Bytes(16, 0x11))});

// Puts the body fields in their order: version, digest algorithm, inner ContentInfo, digest, then
// extra. The digest is 32 zero octets and is not computed from inner, so a reader that gets
// through such a message reports a mismatch in its digest result. The outer length covers extra as
// well, so extra lies inside the body and not behind it.
Bytes digestedBody(const Bytes &version, const Bytes &algorithm, const Bytes &inner, const Bytes &extra = {}) {
    return tlv(0x30, cat({tlv(0x02, version), algorithm, inner, tlv(0x04, Bytes(32, 0)), extra}));
}
// Wraps inner as content type 5. The defaults give a body that reads without an error status, so a
// row overrides just the field it wants refused.
Bytes digested(const Bytes &inner, const Bytes &algorithm = kSha256Id, const Bytes &version = {0}) {
    return contentInfo(5, digestedBody(version, algorithm, inner));
}

// DigestedData wrapped `levels` times around a Data content.  Read by a
// DigestedData reader, the Data reader at the bottom lies `levels` parent
// links down; a generic reader on top adds one.
Bytes nestedDigested(int levels) {
    // Each round adds the version, algorithm and digest plus new headers. The 20 octets here
    // become 87 after one level and 157 after two, where tlv has switched to long-form lengths.
    Bytes message = dataInfo({'x', 'y', 'z'});
    for (int i = 0; i < levels; ++i)
        message = digested(message);
    return message;
}

// One case of the table. The run function gets a context of its own and returns the status to
// compare with expected. Rows that also check a side value return -1 when that value is wrong, so
// the comparison fails even though the status was right.
struct Row {
    const char *name;
    int expected;
    std::function<int(P7Context &)> run;
};

// Reads message whole with a reader of impl; the first failure.
int readWhole(ZkLibCtx *ctx, ZkPkcs7Impl impl, const Bytes &message, void *info = nullptr) {
    Pkcs7 reader(ctx, impl, info);
    // A failed creation is answered here, because ReadInit on a missing object would replace the
    // real status with another one.
    if (reader.status() != 0)
        return reader.status();
    if (int status = ZkPkcs7ReadInit(reader); status != 0)
        return status;
    return readPieces(reader, message, {}).status;
}

// A Data writer after WriteInit (length given when not 0).
int startedWriter(ZkLibCtx * /*ctx*/, Pkcs7 &writer, ZkU32 length) {
    if (int status = ZkPkcs7WriteInit(writer, nullptr, nullptr, nullptr, nullptr); status != 0)
        return status;
    return length == 0 ? 0 : ZkSetPkcs7Param(writer, ZkPkcs7ParamDataLen, &length);
}

// Payload for the writer rows, which take at most ten octets of it. The values past the third are
// zero and do not matter, since the rows check statuses and lengths.
const unsigned char kBytes[200] = {1, 2, 3};

// Feeds input in one call with 512 octets of room, far more than the 17 header octets and few
// payload octets these rows produce, so a short buffer cannot hide the status under test. The
// written count is dropped.
int writeUpdate(ZkPkcs7Object *writer, const unsigned char *in, ZkU32 length) {
    unsigned char out[512];
    ZkU32 written = 0;
    return ZkPkcs7WriteUpdate(writer, nullptr, in, length, out, sizeof out, &written);
}
// Same room as writeUpdate, but for the closing call. With no data length set, a single call of
// this kind can still fix the lengths, because its input is the whole payload.
int writeFinal(ZkPkcs7Object *writer, const unsigned char *in, ZkU32 length) {
    unsigned char out[512];
    ZkU32 written = 0;
    return ZkPkcs7WriteFinal(writer, nullptr, in, length, out, sizeof out, &written);
}

// Offers the whole input at once and drops both counts. Rows that need consumed or written make
// the call themselves.
int readUpdate(ZkPkcs7Object *reader, const Bytes &in) {
    unsigned char out[512];
    ZkU32 consumed = 0, written = 0;
    return ZkPkcs7ReadUpdate(reader, in.data(), static_cast<ZkU32>(in.size()), &consumed, out, sizeof out, &written);
}
// Offers the input as the last piece, so a message that is still incomplete after it must be
// answered as an error and not as a wait for more.
int readFinal(ZkPkcs7Object *reader, const Bytes &in) {
    unsigned char out[512];
    ZkU32 consumed = 0, written = 0;
    return ZkPkcs7ReadFinal(reader, in.data(), static_cast<ZkU32>(in.size()), &consumed, out, sizeof out, &written);
}

// Takes the length apart from the message so a row can offer a prefix. The length must not exceed
// message.size(). The kind found is dropped, so the row that checks it calls the library directly.
int probe(ZkLibCtx *ctx, const Bytes &message, std::size_t length) {
    ZkU32 kind = 0;
    return ZkReadPkcs7ContentType(ctx, message.data(), static_cast<ZkU32>(length), &kind);
}

// The table is built once, on the first call, and is not changed afterwards. The lambdas capture
// nothing and work on the context they are handed, so rows do not depend on their order. Setup
// calls inside a row often have their status ignored, since just the last call is compared.
const std::vector<Row> &rows() {
    static const std::vector<Row> table = {
        // --- object life and the parameter entry
        {"create: no out pointer", ZK_ERROR_NULL_ARG,
         [](P7Context &c) { return ZkCreatePkcs7Object(c.ctx(), ZkPkcs7ImplWriteData, nullptr, nullptr); }},
        {"create: no context", ZK_ERROR_NULL_ARG,
         [](P7Context &) {
             // The out pointer is valid here, so the missing context is the one thing left to
             // refuse.
             ZkPkcs7Object *o = nullptr;
             return ZkCreatePkcs7Object(nullptr, ZkPkcs7ImplWriteData, nullptr, &o);
         }},
        {"create: a context that is none", ZK_ERROR_INVALID_LIB_CTX,
         [](P7Context &c) {
             // A null implementation gives a bare object, which is enough here: a live library
             // object that is not a context. The create call has to notice the kind and must not
             // use the object as a context.
             Pkcs7 other(c.ctx(), nullptr);
             ZkPkcs7Object *o = nullptr;
             return ZkCreatePkcs7Object(reinterpret_cast<ZkLibCtx *>(other.get()), nullptr, nullptr, &o);
         }},
        {"destroy: NULL", 0, [](P7Context &) { return ZkDestroyPkcs7Object(nullptr); }},
        {"destroy: another kind", ZK_ERROR_INVALID_P7_OBJ,
         [](P7Context &c) {
             ZkAlgorithmObject *a = nullptr;
             // A real algorithm object is needed so that the destroy call has a live object of the
             // wrong kind to look at.
             ZkCreateAlgorithmObject(c.ctx(), ZkAlgorithmImplSHA256, nullptr, &a);
             // A second pointer variable is handed to the refused call, so whatever that call does
             // to it, a still names the object and can be released properly two lines later.
             auto *p = reinterpret_cast<ZkPkcs7Object *>(a);
             const int status = ZkDestroyPkcs7Object(&p);
             ZkDestroyAlgorithmObject(&a);
             return status;
         }},
        {"set param: no param", ZK_ERROR_NULL_ARG,
         [](P7Context &c) {
             Pkcs7 w(c.ctx(), ZkPkcs7ImplWriteData);
             return ZkSetPkcs7Param(w, nullptr, nullptr);
         }},
        {"get param: no out", ZK_ERROR_NULL_ARG,
         [](P7Context &c) {
             Pkcs7 w(c.ctx(), ZkPkcs7ImplReadData);
             return ZkGetPkcs7Param(w, ZkPkcs7ParamDigestResult, nullptr);
         }},
        {"param: unknown selector", ZK_ERROR_INVALID_TYPE,
         [](P7Context &c) {
             Pkcs7 w(c.ctx(), ZkPkcs7ImplWriteData);
             ZkU32 n = 1;
             // Calls the parameter function itself, because ZkSetPkcs7Param and ZkGetPkcs7Param
             // take no selector argument that a row could set.
             return ZkPkcs7ParamDataLen(w, &n, 999);
         }},
        // --- writer drivers
        {"write init: NULL", ZK_ERROR_NULL_ARG,
         [](P7Context &) { return ZkPkcs7WriteInit(nullptr, nullptr, nullptr, nullptr, nullptr); }},
        {"write init: a reader", ZK_ERROR_INVALID_P7_OBJ,
         [](P7Context &c) {
             // This is a working reader, so the refusal must come from its role and not from a
             // missing implementation; the next row covers an object with no implementation.
             Pkcs7 r(c.ctx(), ZkPkcs7ImplReadData);
             return ZkPkcs7WriteInit(r, nullptr, nullptr, nullptr, nullptr);
         }},
        {"write init: a bare object", ZK_ERROR_INVALID_P7_OBJ,
         [](P7Context &c) {
             Pkcs7 b(c.ctx(), nullptr);
             return ZkPkcs7WriteInit(b, nullptr, nullptr, nullptr, nullptr);
         }},
        {"write init: random object of another kind", ZK_ERROR_INVALID_RANDOM_OBJ,
         [](P7Context &c) {
             Pkcs7 w(c.ctx(), ZkPkcs7ImplWriteData);
             // The writer is passed as its own random object: not null and alive, but of the wrong
             // kind, so a null check alone would let it through.
             return ZkPkcs7WriteInit(w, nullptr, nullptr, nullptr, reinterpret_cast<ZkRandomObject *>(w.get()));
         }},
        {"write update: no out length", ZK_ERROR_NULL_ARG,
         [](P7Context &c) {
             Pkcs7 w(c.ctx(), ZkPkcs7ImplWriteData);
             // The writer has not been started and there is input, yet the expected status is the
             // null argument. The pointer check therefore has to come before the check of the call
             // order.
             return ZkPkcs7WriteUpdate(w, nullptr, kBytes, 1, nullptr, 0, nullptr);
         }},
        {"write update before init, with data", ZK_ERROR_INVALID_CALL_ORDER,
         [](P7Context &c) {
             Pkcs7 w(c.ctx(), ZkPkcs7ImplWriteData);
             // Input is what makes this an order error. The next row makes the same early call
             // with nothing to write and expects 0.
             return writeUpdate(w, kBytes, 3);
         }},
        {"write update before init, without data", 0,
         [](P7Context &c) {
             Pkcs7 w(c.ctx(), ZkPkcs7ImplWriteData);
             return writeUpdate(w, nullptr, 0);
         }},
        {"write update without a data length", ZK_ERROR_INVALID_P7_OBJ,
         [](P7Context &c) {
             Pkcs7 w(c.ctx(), ZkPkcs7ImplWriteData);
             // Length 0 makes the helper start the writer without a data length. DER puts the
             // lengths in front of the payload, and an update may be followed by more input, so
             // the writer cannot produce its header yet.
             startedWriter(c.ctx(), w, 0);
             return writeUpdate(w, kBytes, 3);
         }},
        {"data length before WriteInit is dropped", ZK_ERROR_INVALID_P7_OBJ,
         [](P7Context &c) {
             Pkcs7 w(c.ctx(), ZkPkcs7ImplWriteData);
             ZkU32 n = 3;
             // Set too early on purpose. The update below must fail just as if no length had been
             // given, which shows that WriteInit discarded the 3.
             ZkSetPkcs7Param(w, ZkPkcs7ParamDataLen, &n);
             ZkPkcs7WriteInit(w, nullptr, nullptr, nullptr, nullptr);
             return writeUpdate(w, kBytes, 3);
         }},
        {"write update past the data length", ZK_ERROR_INVALID_INPUT_LENGTH,
         [](P7Context &c) {
             Pkcs7 w(c.ctx(), ZkPkcs7ImplWriteData);
             startedWriter(c.ctx(), w, 3);
             // Two of the three announced octets. The second call would bring the total to 4, one
             // more than the header has promised.
             writeUpdate(w, kBytes, 2);
             return writeUpdate(w, kBytes, 2);
         }},
        {"write final leaves the payload short", ZK_ERROR_INVALID_INPUT_LENGTH,
         [](P7Context &c) {
             Pkcs7 w(c.ctx(), ZkPkcs7ImplWriteData);
             startedWriter(c.ctx(), w, 3);
             // One octet here and one in the final call make 2 of the announced 3, so the message
             // would be shorter than its own header says.
             writeUpdate(w, kBytes, 1);
             return writeFinal(w, kBytes, 1);
         }},
        {"one-shot final of an empty payload", ZK_ERROR_INVALID_P7_OBJ,
         [](P7Context &c) {
             Pkcs7 w(c.ctx(), ZkPkcs7ImplWriteData);
             startedWriter(c.ctx(), w, 0);
             // With no length set and no input, the final call would have to fix the payload
             // length at 0, and that is refused just like an explicit 0 in the next row.
             return writeFinal(w, nullptr, 0);
         }},
        {"data length 0 refused when the lengths are fixed", ZK_ERROR_INVALID_P7_OBJ,
         [](P7Context &c) {
             Pkcs7 w(c.ctx(), ZkPkcs7ImplWriteData);
             startedWriter(c.ctx(), w, 0);
             std::uint64_t zero = 0;
             // Set directly, because startedWriter treats 0 as no length. The status of this call
             // is ignored; the row expects the refusal at the update, when the lengths are fixed.
             ZkSetPkcs7Param(w, ZkPkcs7ParamDataLen64, &zero);
             return writeUpdate(w, kBytes, 1);
         }},
        {"finished writer: input", ZK_ERROR_INVALID_CALL_ORDER,
         [](P7Context &c) {
             Pkcs7 w(c.ctx(), ZkPkcs7ImplWriteData);
             startedWriter(c.ctx(), w, 0);
             // The final call takes the payload length from its own 3 octets and ends the message.
             // After that, input is an order error, while the next row shows that a call without
             // input still answers 0.
             writeFinal(w, kBytes, 3);
             return writeUpdate(w, kBytes, 1);
         }},
        {"finished writer: no input", 0,
         [](P7Context &c) {
             Pkcs7 w(c.ctx(), ZkPkcs7ImplWriteData);
             startedWriter(c.ctx(), w, 0);
             writeFinal(w, kBytes, 3);
             return writeFinal(w, nullptr, 0);
         }},
        {"write update: length query", ZK_ERROR_BUFFER_TOO_SMALL,
         [](P7Context &c) {
             Pkcs7 w(c.ctx(), ZkPkcs7ImplWriteData);
             startedWriter(c.ctx(), w, 3);
             ZkU32 written = 0;
             // Both the input and the output pointer are null, so the call can do no more than
             // report a size; just the input length matters.
             const int status = ZkPkcs7WriteUpdate(w, nullptr, nullptr, 3, nullptr, 0, &written);
             // The size asked for covers header and payload together: 17 header octets plus 3 of
             // payload make 20.
             return written == 20 ? status : -1;
         }},
        // --- output lengths
        {"total length: no context", ZK_ERROR_NULL_ARG,
         [](P7Context &) {
             std::uint64_t n = 0;
             return ZkGetTotalOutputLen64(nullptr, ZkGetOutputLen64ImplPkcs7, nullptr, &n);
         }},
        {"total length: no out", ZK_ERROR_NULL_ARG,
         [](P7Context &c) { return ZkGetTotalOutputLen64(c.ctx(), ZkGetOutputLen64ImplPkcs7, nullptr, nullptr); }},
        {"total length: a context that is none", ZK_ERROR_INVALID_LIB_CTX,
         [](P7Context &c) {
             Pkcs7 w(c.ctx(), ZkPkcs7ImplWriteData);
             std::uint64_t n = 0;
             // The object passed as associated info is a valid writer, so the false context is the
             // reason for the refusal.
             return ZkGetTotalOutputLen64(reinterpret_cast<ZkLibCtx *>(w.get()), ZkGetOutputLen64ImplPkcs7, w.get(),
                                          &n);
         }},
        {"output length impl: another selector", ZK_ERROR_INVALID_IMPL,
         [](P7Context &c) {
             Pkcs7 w(c.ctx(), ZkPkcs7ImplWriteData);
             std::uint64_t n = 0;
             // Goes past ZkGetTotalOutputLen64, which has no selector argument, to hand the
             // implementation a selector chosen by the row.
             return ZkGetOutputLen64ImplPkcs7(c.ctx(), w.get(), &n, 898);
         }},
        {"output length impl: no object", ZK_ERROR_INVALID_ASSOCIATED_INFO,
         [](P7Context &c) {
             std::uint64_t n = 0;
             // The object whose output is to be measured travels as associated info, so a null
             // there is reported as bad info and not as a null argument.
             return ZkGetTotalOutputLen64(c.ctx(), ZkGetOutputLen64ImplPkcs7, nullptr, &n);
         }},
        {"output length impl: a reader", ZK_ERROR_INVALID_P7_OBJ,
         [](P7Context &c) {
             Pkcs7 r(c.ctx(), ZkPkcs7ImplReadData);
             std::uint64_t n = 0;
             return ZkGetTotalOutputLen64(c.ctx(), ZkGetOutputLen64ImplPkcs7, r.get(), &n);
         }},
        {"output length impl: no data length", ZK_ERROR_GET_INFO_UNAVAILABLE,
         [](P7Context &c) {
             Pkcs7 w(c.ctx(), ZkPkcs7ImplWriteData);
             // Started, but with no data length, so there is nothing to compute the total from.
             // This is reported as unavailable and not as a broken object.
             startedWriter(c.ctx(), w, 0);
             std::uint64_t n = 0;
             return ZkGetTotalOutputLen64(c.ctx(), ZkGetOutputLen64ImplPkcs7, w.get(), &n);
         }},
        {"output length impl: after the first output", ZK_ERROR_GET_INFO_UNAVAILABLE,
         [](P7Context &c) {
             Pkcs7 w(c.ctx(), ZkPkcs7ImplWriteData);
             startedWriter(c.ctx(), w, 3);
             // One octet is enough to make the writer start its output. From then on the total is
             // no longer given, although the data length is known.
             writeUpdate(w, kBytes, 1);
             std::uint64_t n = 0;
             return ZkGetTotalOutputLen64(c.ctx(), ZkGetOutputLen64ImplPkcs7, w.get(), &n);
         }},
        // --- reader drivers
        {"read init: NULL", ZK_ERROR_NULL_ARG, [](P7Context &) { return ZkPkcs7ReadInit(nullptr); }},
        {"read init: a writer", ZK_ERROR_INVALID_P7_OBJ,
         [](P7Context &c) {
             Pkcs7 w(c.ctx(), ZkPkcs7ImplWriteData);
             return ZkPkcs7ReadInit(w);
         }},
        {"read init: a bare object", ZK_ERROR_INVALID_P7_OBJ,
         [](P7Context &c) {
             Pkcs7 b(c.ctx(), nullptr);
             return ZkPkcs7ReadInit(b);
         }},
        {"read update before read init", ZK_ERROR_INVALID_CALL_ORDER,
         [](P7Context &c) {
             Pkcs7 r(c.ctx(), ZkPkcs7ImplReadData);
             // The message itself is complete and valid; the missing ReadInit is the cause of the
             // error.
             return readUpdate(r, dataInfo({1}));
         }},
        {"read update: no consumed", ZK_ERROR_NULL_ARG,
         [](P7Context &c) {
             Pkcs7 r(c.ctx(), ZkPkcs7ImplReadData);
             ZkPkcs7ReadInit(r);
             ZkU32 written = 0;
             // There is room for the written count but none for the consumed count. Without it a
             // caller could not tell where to go on reading, so it is required.
             return ZkPkcs7ReadUpdate(r, kBytes, 1, nullptr, nullptr, 0, &written);
         }},
        {"read update: bytes past the message", ZK_ERROR_INVALID_INPUT_LENGTH,
         [](P7Context &c) {
             Pkcs7 r(c.ctx(), ZkPkcs7ImplReadData);
             ZkPkcs7ReadInit(r);
             // The message takes 19 octets and the extra 9 makes 20. The surplus is refused in the
             // same update call and is not left over for the caller.
             return readUpdate(r, cat({dataInfo({1, 2}), {9}}));
         }},
        {"read final: message short", ZK_ERROR_INVALID_INPUT_LENGTH,
         [](P7Context &c) {
             Pkcs7 r(c.ctx(), ZkPkcs7ImplReadData);
             ZkPkcs7ReadInit(r);
             Bytes m = dataInfo({1, 2, 3});
             // Leaves 19 of 20 octets. The header is intact, so the reader is in the middle of the
             // payload when the final call arrives.
             m.pop_back();
             return readFinal(r, m);
         }},
        {"read final: message ends in its header", ZK_ERROR_INVALID_INPUT_LENGTH,
         [](P7Context &c) {
             Pkcs7 r(c.ctx(), ZkPkcs7ImplRead);
             ZkPkcs7ReadInit(r);
             Bytes m = dataInfo({1, 2, 3});
             // Twelve octets stop just before the content type octet at offset 12, so the generic
             // reader cannot yet know which kind of content it has. The status must be the same as
             // for a short payload.
             m.resize(12);
             return readFinal(r, m);
         }},
        {"data reader: 99-byte output for 100 bytes", ZK_ERROR_BUFFER_TOO_SMALL,
         [](P7Context &c) {
             Pkcs7 r(c.ctx(), ZkPkcs7ImplReadData);
             ZkPkcs7ReadInit(r);
             const Bytes m = dataInfo(Bytes(100, 7));
             // One octet less than the payload needs, so the reader has parsed the header when it
             // finds the output too small.
             unsigned char out[99];
             ZkU32 consumed = 0, written = 0;
             const int status = ZkPkcs7ReadUpdate(r, m.data(), static_cast<ZkU32>(m.size()), &consumed, out,
                                                  sizeof out, &written);
             // The message has 117 octets. The refused call must report the 100 octets of output
             // needed and count the 17 header octets as consumed but none of the payload, so a
             // caller can retry with a larger buffer from that point.
             return written == 100 && consumed == m.size() - 100 ? status : -1;
         }},
        {"length octet 0x80 in the header", ZK_ERROR_INVALID_ENCODING,
         [](P7Context &c) {
             Bytes m = dataInfo({1, 2, 3});
             // Offset 1 is the outer length, and 0x80 there is the indefinite form that BER allows
             // and DER does not.
             m[1] = 0x80;
             // The two zero octets are the end marker that belongs to an indefinite length. With
             // them present, the length octet is what gets refused and not a missing end.
             return readWhole(c.ctx(), ZkPkcs7ImplRead, cat({m, {0, 0}}));
         }},
        {"length octet 0x80 of the OCTET STRING", ZK_ERROR_INVALID_ENCODING,
         [](P7Context &c) {
             Bytes m = dataInfo({1, 2, 3});
             // Counted from the end: 3 payload octets and one more back is offset 16 of 20, the
             // length octet of the OCTET STRING.
             m[m.size() - 4] = 0x80;
             return readWhole(c.ctx(), ZkPkcs7ImplReadData, m);
         }},
        {"content type octet 0x11 (generic)", ZK_ERROR_INVALID_ENCODING,
         [](P7Context &c) { return readWhole(c.ctx(), ZkPkcs7ImplRead, contentInfo(0x11, tlv(0x04, {1}))); }},
        {"content type octet 0x11 (data reader)", ZK_ERROR_INVALID_ENCODING,
         [](P7Context &c) { return readWhole(c.ctx(), ZkPkcs7ImplReadData, contentInfo(0x11, tlv(0x04, {1}))); }},
        {"content type octet 7", ZK_ERROR_INVALID_ENCODING,
         [](P7Context &c) { return readWhole(c.ctx(), ZkPkcs7ImplRead, contentInfo(7, tlv(0x30, {}))); }},
        {"identifier outside the PKCS #7 arc", ZK_ERROR_INVALID_ENCODING,
         [](P7Context &c) {
             Bytes m = dataInfo({1});
             // Offset 5 is the second octet of the identifier. The length and the final type octet
             // stay right, so the reader has to compare the whole prefix.
             m[5] = 0x87;
             return readWhole(c.ctx(), ZkPkcs7ImplRead, m);
         }},
        {"identifier of 10 octets", ZK_ERROR_INVALID_ENCODING,
         [](P7Context &c) {
             // The first nine octets are the identifier for Data and a tenth follows. A comparison
             // that stops after nine would accept it; the lengths around it are right because tlv
             // computes them.
             const Bytes m = tlv(0x30, cat({tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01, 0x01}),
                                            tlv(0xA0, tlv(0x04, {1}))}));
             return readWhole(c.ctx(), ZkPkcs7ImplRead, m);
         }},
        {"data reader given a DigestedData", ZK_ERROR_INVALID_ENCODING,
         [](P7Context &c) { return readWhole(c.ctx(), ZkPkcs7ImplReadData, digested(dataInfo({1}))); }},
        {"ContentInfo longer than its parts", ZK_ERROR_INVALID_ENCODING,
         [](P7Context &c) {
             Bytes m = dataInfo({1, 2, 3});
             // The outer length goes from 18 to 19 while the parts still fill 18.
             m[1] += 1;
             // The extra octet supplies what the larger length promises. Without it the input
             // would end early, and the row could get a length error in place of the encoding
             // error.
             return readWhole(c.ctx(), ZkPkcs7ImplRead, cat({m, {0}}));
         }},
        {"[0] longer than the ContentInfo", ZK_ERROR_INVALID_ENCODING,
         [](P7Context &c) {
             Bytes m = dataInfo({1, 2, 3});
             // The length of [0] goes from 5 to 6 while the outer length stays 18, so the inner
             // element would end one octet behind the element that holds it. The added octet again
             // keeps the input from running out first.
             m[14] += 1;
             return readWhole(c.ctx(), ZkPkcs7ImplRead, cat({m, {0}}));
         }},
        // --- content-type probe
        {"probe: 12 bytes", ZK_ERROR_INVALID_INPUT_LENGTH,
         [](P7Context &c) { return probe(c.ctx(), dataInfo({1}), 12); }},
        {"probe: 13 bytes", 0,
         [](P7Context &c) {
             ZkU32 kind = 0;
             const Bytes m = digested(dataInfo({1}));
             // Thirteen octets are the shortest prefix that includes the type octet at offset 12,
             // so the probe must answer from them without the rest of the message. The row above
             // offers 12 and is refused for length.
             const int status = ZkReadPkcs7ContentType(c.ctx(), m.data(), 13, &kind);
             return kind == 5 ? status : -1;
         }},
        {"probe: length 0", ZK_ERROR_INVALID_INPUT_LENGTH,
         [](P7Context &c) { return probe(c.ctx(), dataInfo({1}), 0); }},
        {"probe: no kind", ZK_ERROR_NULL_ARG,
         [](P7Context &c) {
             const Bytes m = dataInfo({1});
             return ZkReadPkcs7ContentType(c.ctx(), m.data(), 13, nullptr);
         }},
        {"probe: a context that is none", ZK_ERROR_INVALID_LIB_CTX,
         [](P7Context &c) {
             Pkcs7 w(c.ctx(), nullptr);
             const Bytes m = dataInfo({1});
             ZkU32 kind = 0;
             return ZkReadPkcs7ContentType(reinterpret_cast<ZkLibCtx *>(w.get()), m.data(), 13, &kind);
         }},
        {"probe: octet 0x11", ZK_ERROR_INVALID_ENCODING,
         [](P7Context &c) { return probe(c.ctx(), contentInfo(0x11, tlv(0x04, {1})), 13); }},
        {"probe: octet 0", ZK_ERROR_INVALID_ENCODING,
         [](P7Context &c) { return probe(c.ctx(), contentInfo(0, tlv(0x04, {1})), 13); }},
        {"probe: identifier header of 10 octets", ZK_ERROR_INVALID_ENCODING,
         [](P7Context &c) { return probe(c.ctx(), Bytes{0x30, 0x0E, 0x06, 0x0A, 0x2A, 0x86}, 6); }},
        {"probe: length octet 0x80", ZK_ERROR_INVALID_ENCODING,
         [](P7Context &c) { return probe(c.ctx(), Bytes{0x30, 0x80, 0x06, 0x09, 0x2A, 0x86}, 6); }},
        // --- the generic reader
        {"generic impl: another selector", ZK_ERROR_INVALID_TYPE,
         [](P7Context &c) {
             // A bare object, so that the selector is the one thing wrong with the call. The
             // implementation takes the address of an object pointer, hence the separate variable.
             Pkcs7 b(c.ctx(), nullptr);
             ZkPkcs7Object *o = b.get();
             return ZkPkcs7ImplRead(&o, nullptr, ZK_SEL_PKCS7_PARAM_GET);
         }},
        {"generic impl: object set up already", ZK_ERROR_INVALID_P7_OBJ,
         [](P7Context &c) {
             Pkcs7 r(c.ctx(), ZkPkcs7ImplReadData);
             ZkPkcs7Object *o = r.get();
             // The object already carries the Data reader's implementation. A second one must be
             // refused and not put over the first.
             return ZkPkcs7ImplRead(&o, nullptr, ZK_SEL_PKCS7_PARAM_SET);
         }},
        {"generic impl: no coders anywhere", ZK_ERROR_NO_DER_CODERS,
         [](P7Context &c) {
             // Empties the context's coder list. The reader is created without an info of its own,
             // so no list is left to use, and the error has to show at creation. The next two rows
             // do the same for the schema decoders and the multiple-precision context. Each change
             // stays within the row's own context.
             ZkSetLibCtxParam(c.ctx(), ZkLibCtxParamDERCoderArray, nullptr);
             return Pkcs7(c.ctx(), ZkPkcs7ImplRead).status();
         }},
        {"generic impl: no schema decoders anywhere", ZK_ERROR_NO_SCHEMA_DECODERS,
         [](P7Context &c) {
             ZkSetLibCtxParam(c.ctx(), ZkLibCtxParamSchemaDecodeArray, nullptr);
             return Pkcs7(c.ctx(), ZkPkcs7ImplRead).status();
         }},
        {"generic impl: no multiple-precision context", ZK_ERROR_NO_MATH_LIBRARY,
         [](P7Context &c) {
             ZkSetLibCtxParam(c.ctx(), ZkLibCtxParamMpCtx, nullptr);
             return Pkcs7(c.ctx(), ZkPkcs7ImplRead).status();
         }},
        {"generic impl: multiple-precision context of another kind", ZK_ERROR_INVALID_MP_INT_CTX,
         [](P7Context &c) {
             Pkcs7 other(c.ctx(), nullptr);
             // The last member is the multiple-precision context, here a live object of another
             // kind. A value given in the info is checked for its kind at creation.
             ZkPkcs7ReadInfo info{nullptr, 0, nullptr, 0, reinterpret_cast<ZkMpIntCtx *>(other.get())};
             return Pkcs7(c.ctx(), ZkPkcs7ImplRead, &info).status();
         }},
        {"generic reader started twice", ZK_ERROR_INVALID_CALL_ORDER,
         [](P7Context &c) {
             Pkcs7 r(c.ctx(), ZkPkcs7ImplRead);
             // The first start is expected to work; the second must be refused before any input
             // has been read.
             ZkPkcs7ReadInit(r);
             return ZkPkcs7ReadInit(r);
         }},
        {"generic reader with an empty coder list reads data", 0,
         [](P7Context &c) {
             ZkDerCoder none[1] = {nullptr};
             // The list pointer is not null but the count is 0. Reading Data has to work all the
             // same, so the generic reader must not depend on a coder from this list for it.
             ZkPkcs7ReadInfo info{none, 0, nullptr, 0, nullptr};
             return readWhole(c.ctx(), ZkPkcs7ImplRead, dataInfo({1, 2}), &info);
         }},
        {"generic reader: signedData of version 3", ZK_ERROR_UNSUPPORTED,
         [](P7Context &c) { return readWhole(c.ctx(), ZkPkcs7ImplRead, contentInfo(2, tlv(0x30, {0x02, 0x01, 0x03}))); }},
        {"generic reader: envelopedData that ends after its version", ZK_ERROR_INVALID_INPUT_LENGTH,
         [](P7Context &c) { return readWhole(c.ctx(), ZkPkcs7ImplRead, contentInfo(3, tlv(0x30, {0x02, 0x01, 0x00}))); }},
        {"generic reader: envelopedData with a list without its coder", ZK_ERROR_UNSUPPORTED,
         [](P7Context &c) {
             ZkDerCoder dataOnly[1] = {ZkDerCoderPkcs7Data};
             // The row above reads the same octets without a list and gets as far as the end of
             // the input. With this list the content type itself is unsupported, so a list from
             // the caller replaces the context's list and does not add to it.
             ZkPkcs7ReadInfo info{dataOnly, 1, nullptr, 0, nullptr};
             return readWhole(c.ctx(), ZkPkcs7ImplRead, contentInfo(3, tlv(0x30, {0x02, 0x01, 0x00})), &info);
         }},
        {"generic reader: encryptedData that ends after its version", ZK_ERROR_INVALID_INPUT_LENGTH,
         [](P7Context &c) { return readWhole(c.ctx(), ZkPkcs7ImplRead, contentInfo(6, tlv(0x30, {0x02, 0x01, 0x00}))); }},
        {"generic reader: encryptedData with a list without its coder", ZK_ERROR_UNSUPPORTED,
         [](P7Context &c) {
             ZkDerCoder dataOnly[1] = {ZkDerCoderPkcs7Data};
             // Same pair as for envelopedData: with the context's list the reader runs out of
             // input, with this one it finds no coder for the content type.
             ZkPkcs7ReadInfo info{dataOnly, 1, nullptr, 0, nullptr};
             return readWhole(c.ctx(), ZkPkcs7ImplRead, contentInfo(6, tlv(0x30, {0x02, 0x01, 0x00})), &info);
         }},
        {"generic reader: a list without the DigestedData coder", ZK_ERROR_UNSUPPORTED,
         [](P7Context &c) {
             // The digest algorithm is covered but the content type is not, so the refusal has to
             // come from the choice of the content coder.
             ZkDerCoder list[1] = {ZkDerCoderSHA256};
             ZkPkcs7ReadInfo info{list, 1, nullptr, 0, nullptr};
             return readWhole(c.ctx(), ZkPkcs7ImplRead, digested(dataInfo({1})), &info);
         }},
        {"16 nested readers", 0,
         [](P7Context &c) { return readWhole(c.ctx(), ZkPkcs7ImplReadDigestedData, nestedDigested(16)); }},
        {"17 nested readers", ZK_ERROR_UNSUPPORTED,
         [](P7Context &c) { return readWhole(c.ctx(), ZkPkcs7ImplReadDigestedData, nestedDigested(17)); }},
        {"17 nested readers under the generic reader", ZK_ERROR_UNSUPPORTED,
         [](P7Context &c) { return readWhole(c.ctx(), ZkPkcs7ImplRead, nestedDigested(16)); }},
        {"16 nested readers under the generic reader", 0,
         [](P7Context &c) { return readWhole(c.ctx(), ZkPkcs7ImplRead, nestedDigested(15)); }},
        // --- shared parameters
        {"data length on a reader", ZK_ERROR_INVALID_TYPE,
         [](P7Context &c) {
             Pkcs7 r(c.ctx(), ZkPkcs7ImplReadData);
             ZkU32 n = 1;
             // The status differs with the width of the parameter: on a reader the 32-bit form
             // answers an invalid type, while the 64-bit form in the next row answers an invalid
             // object.
             return ZkSetPkcs7Param(r, ZkPkcs7ParamDataLen, &n);
         }},
        {"64-bit data length on a reader", ZK_ERROR_INVALID_P7_OBJ,
         [](P7Context &c) {
             Pkcs7 r(c.ctx(), ZkPkcs7ImplReadData);
             std::uint64_t n = 1;
             return ZkSetPkcs7Param(r, ZkPkcs7ParamDataLen64, &n);
         }},
        {"data length twice", ZK_ERROR_INVALID_P7_OBJ,
         [](P7Context &c) {
             Pkcs7 w(c.ctx(), ZkPkcs7ImplWriteData);
             startedWriter(c.ctx(), w, 5);
             ZkU32 n = 5;
             // The same value again is still refused; the rule is that the length is set once, not
             // that it may not change.
             return ZkSetPkcs7Param(w, ZkPkcs7ParamDataLen, &n);
         }},
        {"data length after the first output", ZK_ERROR_INVALID_CALL_ORDER,
         [](P7Context &c) {
             Pkcs7 w(c.ctx(), ZkPkcs7ImplWriteData);
             startedWriter(c.ctx(), w, 0);
             // The writer finishes with 2 octets and no explicit length, so the late set cannot be
             // refused as a repeat. It is an order error, because output already exists.
             writeFinal(w, kBytes, 2);
             ZkU32 n = 5;
             return ZkSetPkcs7Param(w, ZkPkcs7ParamDataLen, &n);
         }},
        {"data length: no info", ZK_ERROR_INVALID_ASSOCIATED_INFO,
         [](P7Context &c) {
             Pkcs7 w(c.ctx(), ZkPkcs7ImplWriteData);
             startedWriter(c.ctx(), w, 0);
             return ZkSetPkcs7Param(w, ZkPkcs7ParamDataLen, nullptr);
         }},
        {"data length: get", ZK_ERROR_INVALID_GET,
         [](P7Context &c) {
             Pkcs7 w(c.ctx(), ZkPkcs7ImplWriteData);
             void *out = nullptr;
             return ZkGetPkcs7Param(w, ZkPkcs7ParamDataLen64, &out);
         }},
        {"nested content: outer is its own inner", ZK_ERROR_INVALID_P7_OBJ,
         [](P7Context &c) {
             Pkcs7 w(c.ctx(), ToyImplWriteDigested);
             // The kind names what the object really is, so the refusal must come from the writer
             // being linked to itself.
             ZkPkcs7NestedContent link{ZK_PKCS7_DIGESTED_DATA, w.get()};
             return ZkSetPkcs7Param(w, ZkPkcs7ParamNestedContent, &link);
         }},
        {"nested content: set on a Data writer", ZK_ERROR_INVALID_SET,
         [](P7Context &c) {
             Pkcs7 w(c.ctx(), ZkPkcs7ImplWriteData), inner(c.ctx(), ZkPkcs7ImplWriteData);
             // Kind and inner object agree and the inner writer is fresh. The outer one is a Data
             // writer, whose content is plain octets and which cannot hold a nested message.
             ZkPkcs7NestedContent link{ZK_PKCS7_DATA, inner.get()};
             return ZkSetPkcs7Param(w, ZkPkcs7ParamNestedContent, &link);
         }},
        {"nested content: kind differs", ZK_ERROR_INVALID_ASSOCIATED_INFO,
         [](P7Context &c) {
             Pkcs7 w(c.ctx(), ToyImplWriteDigested), inner(c.ctx(), ZkPkcs7ImplWriteData);
             // The link claims signedData while the object is a Data writer. The claimed kind is
             // compared with the object and not taken on trust.
             ZkPkcs7NestedContent link{ZK_PKCS7_SIGNED_DATA, inner.get()};
             return ZkSetPkcs7Param(w, ZkPkcs7ParamNestedContent, &link);
         }},
        {"nested content: no info", ZK_ERROR_INVALID_ASSOCIATED_INFO,
         [](P7Context &c) {
             Pkcs7 w(c.ctx(), ToyImplWriteDigested);
             return ZkSetPkcs7Param(w, ZkPkcs7ParamNestedContent, nullptr);
         }},
        {"nested content: inner already started", ZK_ERROR_INVALID_SET,
         [](P7Context &c) {
             Pkcs7 w(c.ctx(), ToyImplWriteDigested), inner(c.ctx(), ZkPkcs7ImplWriteData);
             // The inner writer has to be fresh when it is linked; starting it first is what makes
             // the link fail.
             ZkPkcs7WriteInit(inner, nullptr, nullptr, nullptr, nullptr);
             ZkPkcs7NestedContent link{ZK_PKCS7_DATA, inner.get()};
             return ZkSetPkcs7Param(w, ZkPkcs7ParamNestedContent, &link);
         }},
        {"nested content: inner nested elsewhere", ZK_ERROR_INVALID_SET,
         [](P7Context &c) {
             Pkcs7 a(c.ctx(), ToyImplWriteDigested), b(c.ctx(), ToyImplWriteDigested);
             Pkcs7 inner(c.ctx(), ZkPkcs7ImplWriteData);
             ZkPkcs7NestedContent link{ZK_PKCS7_DATA, inner.get()};
             // The first link gives the inner writer an outer one. The second must fail, since an
             // inner writer belongs to one outer writer at a time.
             ZkSetPkcs7Param(a, ZkPkcs7ParamNestedContent, &link);
             return ZkSetPkcs7Param(b, ZkPkcs7ParamNestedContent, &link);
         }},
        {"nested content: outer already started", ZK_ERROR_INVALID_P7_OBJ,
         [](P7Context &c) {
             Pkcs7 w(c.ctx(), ToyImplWriteDigested), inner(c.ctx(), ZkPkcs7ImplWriteData);
             // Here the outer writer is the one already started. The status differs from that for
             // a started inner writer, so the two checks have to stay apart.
             ZkPkcs7WriteInit(w, nullptr, nullptr, nullptr, nullptr);
             ZkPkcs7NestedContent link{ZK_PKCS7_DATA, inner.get()};
             return ZkSetPkcs7Param(w, ZkPkcs7ParamNestedContent, &link);
         }},
        {"nested content: an ancestor as inner", ZK_ERROR_INVALID_P7_OBJ,
         [](P7Context &c) {
             Pkcs7 outer(c.ctx(), ToyImplWriteDigested), middle(c.ctx(), ToyImplWriteDigested);
             ZkPkcs7NestedContent link{ZK_PKCS7_DIGESTED_DATA, middle.get()};
             ZkSetPkcs7Param(outer, ZkPkcs7ParamNestedContent, &link);
             // Linking back would close the ring outer, middle, outer. Comparing just the two
             // objects of the call would miss it, so the chain of outer writers has to be
             // followed.
             ZkPkcs7NestedContent back{ZK_PKCS7_DIGESTED_DATA, outer.get()};
             return ZkSetPkcs7Param(middle, ZkPkcs7ParamNestedContent, &back);
         }},
        {"nested content: the caller releases the inner writer first", 0,
         [](P7Context &c) {
             // Plain pointers replace the Pkcs7 helper here because the row has to choose the
             // order of release itself.
             ZkPkcs7Object *outer = nullptr, *inner = nullptr;
             ZkCreatePkcs7Object(c.ctx(), ToyImplWriteDigested, nullptr, &outer);
             ZkCreatePkcs7Object(c.ctx(), ZkPkcs7ImplWriteData, nullptr, &inner);
             ZkPkcs7NestedContent link{ZK_PKCS7_DATA, inner};
             int status = ZkSetPkcs7Param(outer, ZkPkcs7ParamNestedContent, &link);
             // The caller gives up its handle while the outer writer is still linked to the inner
             // one. The link has to keep the inner writer usable for the WriteInit and the write
             // that follow.
             ZkDestroyPkcs7Object(&inner);
             if (status == 0)
                 status = ZkPkcs7WriteInit(outer, nullptr, nullptr, nullptr, nullptr);
             if (status == 0) {
                 Bytes out;
                 status = writeCall(outer, true, kBytes, 10, out);
             }
             // Reached whatever the earlier steps answered, since failures are carried in status
             // and no step returns early.
             ZkDestroyPkcs7Object(&outer);
             return status;
         }},
        {"nested content: get on a Data writer", ZK_ERROR_GET_INFO_UNAVAILABLE,
         [](P7Context &c) {
             Pkcs7 w(c.ctx(), ZkPkcs7ImplWriteData);
             void *out = nullptr;
             // Getting answers that nothing is available, while setting the same parameter on a
             // Data writer is refused as an invalid set.
             return ZkGetPkcs7Param(w, ZkPkcs7ParamNestedContent, &out);
         }},
        {"surrender callback: get", ZK_ERROR_INVALID_GET,
         [](P7Context &c) {
             Pkcs7 w(c.ctx(), ZkPkcs7ImplWriteData);
             void *out = nullptr;
             return ZkGetPkcs7Param(w, ZkPkcs7ParamSurrenderCallback, &out);
         }},
        {"surrender callback: twice", ZK_ERROR_INVALID_SURRENDER_SET,
         [](P7Context &c) {
             Pkcs7 w(c.ctx(), ZkPkcs7ImplReadData);
             // The callback does nothing and returns 0, because the row is about setting it and
             // not about running it. It captures nothing, as a plain function pointer requires.
             ZkSurrenderCallback callback{[](ZkLibCtx *, void *, ZkSurrenderProgress *) { return 0; }, nullptr,
                                          nullptr, nullptr};
             ZkSetPkcs7Param(w, ZkPkcs7ParamSurrenderCallback, &callback);
             // Even the same callback is refused the second time, so one that is installed cannot
             // be replaced.
             return ZkSetPkcs7Param(w, ZkPkcs7ParamSurrenderCallback, &callback);
         }},
        {"digest result: set", ZK_ERROR_INVALID_SET,
         [](P7Context &c) {
             Pkcs7 r(c.ctx(), ZkPkcs7ImplReadDigestedData);
             return ZkSetPkcs7Param(r, ZkPkcs7ParamDigestResult, nullptr);
         }},
        {"digest result: reader not finished", ZK_ERROR_GET_INFO_UNAVAILABLE,
         [](P7Context &c) {
             Pkcs7 r(c.ctx(), ZkPkcs7ImplReadDigestedData);
             ZkPkcs7ReadInit(r);
             // The update gets the complete message, digest included, but no final call follows.
             // The result becomes available when the reader is finished, not when the last octet
             // has arrived.
             readUpdate(r, digested(dataInfo({1, 2})));
             void *out = nullptr;
             return ZkGetPkcs7Param(r, ZkPkcs7ParamDigestResult, &out);
         }},
        {"digest result: a Data reader", ZK_ERROR_GET_INFO_UNAVAILABLE,
         [](P7Context &c) {
             Pkcs7 r(c.ctx(), ZkPkcs7ImplReadData);
             void *out = nullptr;
             return ZkGetPkcs7Param(r, ZkPkcs7ParamDigestResult, &out);
         }},
        {"digest result: through the generic reader", 0,
         [](P7Context &c) {
             Pkcs7 r(c.ctx(), ZkPkcs7ImplRead);
             ZkPkcs7ReadInit(r);
             readPieces(r, digested(dataInfo({1, 2})), {});
             void *out = nullptr;
             const int status = ZkGetPkcs7Param(r, ZkPkcs7ParamDigestResult, &out);
             // The digest in the message is 32 zero octets, so match must be 0 while the status
             // stays 0: a mismatch is told in the result and not as an error. The pointer is read
             // while the reader is still alive.
             return out != nullptr && static_cast<ZkPkcs7DigestResult *>(out)->match == 0 ? status : -1;
         }},
        // --- Data and DigestedData implementations
        {"data writer impl: info", ZK_ERROR_INVALID_ASSOCIATED_INFO,
         [](P7Context &c) {
             int x = 0;
             // The Data writer takes no associated info, so a pointer to anything at all is
             // refused at creation.
             return Pkcs7(c.ctx(), ZkPkcs7ImplWriteData, &x).status();
         }},
        {"data reader impl: another selector", ZK_ERROR_INVALID_TYPE,
         [](P7Context &c) {
             Pkcs7 b(c.ctx(), nullptr);
             ZkPkcs7Object *o = b.get();
             // Called directly on a bare object, as for the generic reader above, so that just the
             // selector is wrong.
             return ZkPkcs7ImplReadData(&o, nullptr, 1);
         }},
        {"data writer impl: set up already", ZK_ERROR_INVALID_P7_OBJ,
         [](P7Context &c) {
             Pkcs7 w(c.ctx(), ZkPkcs7ImplWriteData);
             ZkPkcs7Object *o = w.get();
             // Setting up the same implementation again is refused too, not just a different one.
             return ZkPkcs7ImplWriteData(&o, nullptr, ZK_SEL_PKCS7_PARAM_SET);
         }},
        {"digested impl: no coders anywhere", ZK_ERROR_NO_DER_CODERS,
         [](P7Context &c) {
             // The DigestedData reader needs coders for the algorithm and the inner content, so an
             // empty list has to show when the object is created and not in the middle of a
             // message.
             ZkSetLibCtxParam(c.ctx(), ZkLibCtxParamDERCoderArray, nullptr);
             return Pkcs7(c.ctx(), ZkPkcs7ImplReadDigestedData).status();
         }},
        {"digested: version 2", ZK_ERROR_UNSUPPORTED,
         [](P7Context &c) {
             // The element is well formed and just the value is wrong, so the answer is
             // unsupported and not an encoding error.
             return readWhole(c.ctx(), ZkPkcs7ImplReadDigestedData, digested(dataInfo({1}), kSha256Id, {2}));
         }},
        {"digested: version of two octets", ZK_ERROR_UNSUPPORTED,
         [](P7Context &c) {
             // Two zero octets still stand for the value 0, but a version of more than one octet
             // is not accepted.
             return readWhole(c.ctx(), ZkPkcs7ImplReadDigestedData, digested(dataInfo({1}), kSha256Id, {0, 0}));
         }},
        {"digested: an HMAC as digest", ZK_ERROR_UNSUPPORTED,
         [](P7Context &c) { return readWhole(c.ctx(), ZkPkcs7ImplRead, digested(dataInfo({1}), kHmacSha1Id)); }},
        {"digested: a cipher as digest", ZK_ERROR_UNSUPPORTED,
         [](P7Context &c) { return readWhole(c.ctx(), ZkPkcs7ImplRead, digested(dataInfo({1}), kAes128CbcId)); }},
        {"digested: inner signedData of version 3", ZK_ERROR_UNSUPPORTED,
         [](P7Context &c) {
             // The inner signedData gets the same answer as it does at the top level. The next row
             // differs: an unknown type octet inside a DigestedData is unsupported, while at the
             // top it is an encoding error.
             return readWhole(c.ctx(), ZkPkcs7ImplRead, digested(contentInfo(2, tlv(0x30, {0x02, 0x01, 0x03}))));
         }},
        {"digested: inner octet 0x11", ZK_ERROR_UNSUPPORTED,
         [](P7Context &c) { return readWhole(c.ctx(), ZkPkcs7ImplRead, digested(contentInfo(0x11, tlv(0x04, {1})))); }},
        {"digested: input after the digest", ZK_ERROR_INVALID_CALL_ORDER,
         [](P7Context &c) {
             // The two octets lie behind the digest but inside the body, and the lengths include
             // them. The reader is done with its fields when they arrive, so they count as input
             // at the wrong time.
             const Bytes m = contentInfo(5, digestedBody({0}, kSha256Id, dataInfo({1}), {0x05, 0x00}));
             return readWhole(c.ctx(), ZkPkcs7ImplRead, m);
         }},
        {"digested: digestAlgorithm past the body", ZK_ERROR_INVALID_ENCODING,
         [](P7Context &c) {
             // The algorithm element claims 127 octets in a body of 6. The claimed length must be
             // checked against the enclosing body; a reader that just waited for more would report
             // short input.
             const Bytes m = contentInfo(5, tlv(0x30, cat({tlv(0x02, {0}), {0x30, 0x7F, 0x06}})));
             return readWhole(c.ctx(), ZkPkcs7ImplRead, m);
         }},
        {"digested: inner ContentInfo longer than its parts", ZK_ERROR_INVALID_ENCODING,
         [](P7Context &c) {
             Bytes inner = dataInfo({1, 2});
             // The inner length grows by 1 and a zero octet is appended, before digested computes
             // the outer lengths from the new size. The outer message is therefore consistent, and
             // the fault lies in the inner ContentInfo alone.
             inner[1] += 1;
             inner.push_back(0);
             return readWhole(c.ctx(), ZkPkcs7ImplRead, digested(inner));
         }},
        {"digested: body ends before the digest", ZK_ERROR_INVALID_INPUT_LENGTH,
         [](P7Context &c) {
             // The lengths agree with the octets present; just the digest element is absent.
             // Running out of body before the digest counts as short input.
             const Bytes m = contentInfo(5, tlv(0x30, cat({tlv(0x02, {0}), kSha256Id, dataInfo({1})})));
             return readWhole(c.ctx(), ZkPkcs7ImplRead, m);
         }},
        {"digested: length octet 0x80 inside", ZK_ERROR_INVALID_ENCODING,
         [](P7Context &c) {
             // The indefinite length has to be refused at its own octet. The identifier after it
             // is cut short as well, with 4 octets where 9 are announced, but the reader should
             // not get that far.
             const Bytes m = contentInfo(5, tlv(0x30, cat({tlv(0x02, {0}), {0x30, 0x80, 0x06, 0x09, 0, 0, 0, 0}})));
             return readWhole(c.ctx(), ZkPkcs7ImplRead, m);
         }},
        {"content coder: a request of another kind", ZK_ERROR_UNKNOWN_BER,
         [](P7Context &c) {
             Pkcs7 r(c.ctx(), ZkPkcs7ImplRead);
             ZkDerCoderInfo info{};
             // The info is otherwise all zero and a real reader is passed, so the coder must turn
             // the request down by its kind, before it uses the empty decoded pointer.
             info.decode.kind = ZK_DER_DECODE_ALGORITHM_ID;
             return ZkDerCoderPkcs7Data(&info, r.get(), ZK_SEL_DER_DECODE);
         }},
        {"content coder: another content type", ZK_ERROR_UNKNOWN_BER,
         [](P7Context &c) {
             Pkcs7 r(c.ctx(), ZkPkcs7ImplRead);
             // A well-formed identifier ending in 5, the type octet of DigestedData, handed to the
             // coder for Data.
             unsigned char octets[9] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x05};
             ZkItem item{octets, 9};
             ZkPkcs7ContentRequest request{&item, nullptr};
             ZkDerCoderInfo info{};
             info.decode.kind = ZK_DER_DECODE_PKCS7_CONTENT;
             // The request goes in through the decoded field. Its first member points at the
             // identifier to match; the second starts out null.
             info.decode.decoded = &request;
             return ZkDerCoderPkcs7Data(&info, r.get(), ZK_SEL_DER_DECODE);
         }},
        {"content coder: no asking reader", ZK_ERROR_UNKNOWN_BER,
         [](P7Context &) {
             unsigned char octets[9] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
             ZkItem item{octets, 9};
             ZkPkcs7ContentRequest request{&item, nullptr};
             ZkDerCoderInfo info{};
             info.decode.kind = ZK_DER_DECODE_PKCS7_CONTENT;
             info.decode.decoded = &request;
             // The identifier ends in 1 and matches this coder, so the null in place of the asking
             // reader is the one thing left to refuse.
             return ZkDerCoderPkcs7Data(&info, nullptr, ZK_SEL_DER_DECODE);
         }},
        {"content coder: encode", ZK_ERROR_UNKNOWN_BER,
         [](P7Context &) {
             ZkDerCoderInfo info{};
             // Content coders answer decode requests; an encode request gets the same status as an
             // unknown identifier. The zeroed info and the null reader must not be touched on the
             // way.
             return ZkDerCoderPkcs7DigestedData(&info, nullptr, ZK_SEL_DER_ENCODE);
         }},
    };
    return table;
}

// Uses EXPECT_EQ, so a failing row is reported under its name and the remaining rows still run.
TEST(Pkcs7StatusTest, Table) {
    for (const Row &row : rows()) {
        // Made anew for each row because some rows empty its parameters. The objects a row creates
        // locally are gone when run returns, before this context ends.
        P7Context context;
        EXPECT_EQ(row.run(context), row.expected) << row.name;
    }
}

} // namespace
