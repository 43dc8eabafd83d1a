// Tests of the own ASN.1 types (Asn1ObjectId, Asn1Encoded, Asn1EcPoint,
// Asn1EncryptedContent), the templates built on them, CorxEncodeAlgId and
// the SubjectPublicKeyInfo / PrivateKeyInfo helpers.
//
// Independent sources: DER written by the openssl command line (genpkey,
// pkey, pkcs8, ecparam, asn1parse -genconf; tables under tests/data/der and
// fresh keys made at run time), AES-CBC through EVP directly, and OpenSSL's
// own X509_ALGOR as a model of AlgorithmIdentifier.  The OPTIONAL-absent
// cases prove that a field decoded after an own type does not see the
// header OpenSSL cached while probing the absent field; a deliberately naive
// extern type shows that the cases catch that fault.  A seeded mutation run
// over every template looks for memory faults (run it under ASan).
#include <gtest/gtest.h>

#include <openssl/asn1t.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "qbr-core/providers/der/source/algid.h"
#include "qbr-core/providers/der/source/asn1types.h"
#include "qbr-core/providers/der/source/ibeasn1.h"
#include "qbr-core/providers/der/source/prikeyinfo.h"
#include "qbr-core/providers/der/source/subjpubkey.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_status.h"
#include "support/bytes.h"
#include "support/data_file.h"
#include "support/openssl_cli.h"
#include "support/test_context.h"

namespace {

using Bytes = std::vector<unsigned char>;
using qbr::test::fromHex;
using qbr::test::opensslAvailable;
using qbr::test::readDataFile;
using qbr::test::readFile;
using qbr::test::TestContext;
using qbr::test::toHex;

// A "-" in a table field stands for an absent value and becomes an empty vector. Callers then turn
// the empty vector, or the "-" itself, into a null pointer for the function under test.
Bytes hexOrNone(const std::string &field) { return field == "-" ? Bytes{} : fromHex(field); }

// NULL data gives an empty vector, so an absent value and an empty one look alike here. Where the
// difference matters, the caller tests the pointer first, as pointText does for y.
Bytes bytesOf(const std::uint8_t *data, ZkU32 length) {
    return data == nullptr ? Bytes{} : Bytes(data, data + length);
}
// There is no NULL check, so an optional string such as the curve seed must be tested before the
// call. For a BIT STRING the result is the key or seed octets alone, without the unused-bits octet
// that precedes them in DER.
Bytes bytesOf(const ASN1_STRING *s) {
    return Bytes(ASN1_STRING_get0_data(s), ASN1_STRING_get0_data(s) + ASN1_STRING_length(s));
}

// The DER of a value through an i2d function: measured, then written.
template <class T, class F> Bytes encode(F i2d, const T *value) {
    // With a NULL output pointer an i2d function only reports the length it would write.
    const int length = i2d(value, nullptr);
    // A length of 0 counts as "no encoding", just like an error, so a caller sees an empty vector
    // in both cases.
    if (length <= 0)
        return {};
    // The buffer has exactly the measured size, so a writer that produces more than it announced
    // runs over the end, where ASan can see it.
    Bytes out(static_cast<std::size_t>(length));
    unsigned char *p = out.data();
    // i2d moves p behind the last octet it wrote. Measured length, returned length and the final
    // position must all agree, or the result is empty and the comparison in the calling test
    // fails.
    if (i2d(value, &p) != length || p != out.data() + length)
        return {};
    // Reached only when the writing pass produced exactly the octets that the measuring pass
    // announced.
    return out;
}

// The DER of a value of a template item.
Bytes itemEncoding(const ASN1_ITEM *item, const ASN1_VALUE *value) {
    // encode calls a function of two arguments, while ASN1_item_i2d needs the item as a third. The
    // lambda carries the item along, and ASN1_VALUE is named explicitly because it is the type
    // behind which OpenSSL hides every template value.
    return encode<ASN1_VALUE>([item](const ASN1_VALUE *x, unsigned char **o) { return ASN1_item_i2d(x, o, item); },
                              value);
}

// A missing INTEGER reads as -1, which is also what ASN1_INTEGER_get returns for a number it
// cannot deliver. A test that expects -1 could therefore not tell these cases apart from a real
// value.
long integerOf(const ASN1_INTEGER *value) { return value == nullptr ? -1 : ASN1_INTEGER_get(value); }

// Set by the first set, decode or encode of a value. From then on Asn1SetObjectCopyFlag no longer
// changes how the value holds its bytes.
constexpr ZkU32 kLocked = kAsn1FlagLocked;
// Marks a value that points into the caller's bytes instead of holding a copy. The caller must
// keep those bytes alive as long as the value is used, and frees them itself.
constexpr ZkU32 kBorrowed = kAsn1FlagBorrowed;

// ---------------------------------------------------------------------------
// Asn1ObjectId and Asn1Encoded.

TEST(Asn1CommonTest, ObjectIdSetEncodesAsIdentifierAndInsideAlgorithmId) {
    // These are the content octets alone. The tag and length, 06 05, are added by the encoder.
    const Bytes sha1 = fromHex("2b0e03021a");
    Asn1ObjectId *oid = Asn1ObjectId_new();
    ASSERT_NE(oid, nullptr);
    EXPECT_EQ(oid->flags, 0u);
    ASSERT_EQ(Asn1ObjectId_set(oid, sha1.data(), static_cast<ZkU32>(sha1.size())), 1);
    EXPECT_EQ(oid->flags & kLocked, kLocked);
    EXPECT_NE(oid->data, sha1.data());  // copied
    // Tag 06, length 05, then the five octets that were set.
    EXPECT_EQ(toHex(encode<Asn1ObjectId>(i2d_Asn1ObjectId, oid)), "06052b0e03021a");
    Asn1ObjectId_free(oid);

    Asn1AlgorithmId *algId = Asn1AlgorithmId_new();
    ASSERT_NE(algId, nullptr);
    const Bytes null = fromHex("0500");
    // Asn1AlgorithmId_new has already made the oid member, so it is set in place. The params
    // member is OPTIONAL and still NULL, which is why the next step passes the address of the slot
    // and lets setCreate fill it.
    ASSERT_EQ(Asn1ObjectId_set(algId->oid, sha1.data(), static_cast<ZkU32>(sha1.size())), 1);
    ASSERT_EQ(Asn1Encoded_setCreate(&algId->params, null.data(), 2), 1);
    // The SEQUENCE length 09 is the identifier element of 2 + 5 octets plus the two octets of 05
    // 00, which are copied in whole because params holds a complete element.
    EXPECT_EQ(toHex(encode<Asn1AlgorithmId>(i2d_Asn1AlgorithmId, algId)), "300906052b0e03021a0500");
    Asn1AlgorithmId_free(algId);
}

TEST(Asn1CommonTest, DecodeTable) {
    // Columns: "oid" or the other kind, the input, "fail" or success, the octets the value must
    // hold ("-" for none), and the expected re-encoding.
    for (const auto &line : readDataFile("der/asn1_common_decode.txt")) {
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        const auto &f = line.fields;
        const Bytes der = fromHex(f[1]);
        const unsigned char *p = der.data();
        // Both kinds share one C struct, so one pointer can hold either. The decode, encode and
        // free functions still differ, so the kind in f[0] has to pick all three alike.
        Asn1CommonValue *value = f[0] == "oid" ? d2i_Asn1ObjectId(nullptr, &p, static_cast<long>(der.size()))
                                               : d2i_Asn1Encoded(nullptr, &p, static_cast<long>(der.size()));
        if (f[2] == "fail") {
            EXPECT_EQ(value, nullptr);
            continue;
        }
        ASSERT_NE(value, nullptr);
        // The decoder must have moved p over the whole input. A decode that stops early would
        // otherwise go unnoticed, since d2i accepts bytes after the element.
        EXPECT_EQ(p, der.data() + der.size());
        // An identifier holds its content octets only, while an Asn1Encoded holds the whole
        // element with tag and length. The table column follows that difference.
        EXPECT_EQ(toHex(bytesOf(value->data, value->length)), f[3] == "-" ? "" : f[3]);
        EXPECT_EQ(value->flags & kLocked, kLocked);
        const Bytes again = f[0] == "oid" ? encode<Asn1ObjectId>(i2d_Asn1ObjectId, value)
                                          : encode<Asn1Encoded>(i2d_Asn1Encoded, value);
        // The re-encoding has its own column instead of being compared with f[1], so a row may
        // expect other octets than it put in.
        EXPECT_EQ(toHex(again), f[4]);
        if (f[0] == "oid")
            Asn1ObjectId_free(value);
        else
            Asn1Encoded_free(value);
    }
    // Rows that must fail leave entries in OpenSSL's error queue, which belongs to the thread and
    // would outlive this test.
    ERR_clear_error();
}

TEST(Asn1CommonTest, BorrowedValuePointsIntoInputAndClearingFreesNothing) {
    // The input lies on the heap so that a wrong free by the value is a real double free at the
    // end of the test, which a stack array or a vector's storage would not show as plainly.
    auto *input = static_cast<unsigned char *>(std::malloc(7));
    std::memcpy(input, fromHex("06052b0e03021a").data(), 7);
    Asn1ObjectId *value = Asn1ObjectId_new();
    ASSERT_NE(value, nullptr);
    // The flag has to be set before the decode, because the decode locks it.
    Asn1SetObjectCopyFlag(value, 1);
    EXPECT_EQ(value->flags, kBorrowed);
    const unsigned char *p = input;
    // Given an existing value, d2i fills that object and returns it. This is the only way to
    // decode with borrowing, since an object made inside d2i starts with flags 0.
    ASSERT_EQ(d2i_Asn1ObjectId(&value, &p, 7), value);
    // Two octets in, behind the header 06 05: the value points at the content inside the input.
    EXPECT_EQ(value->data, input + 2);
    EXPECT_EQ(value->length, 5u);
    // The decode adds the lock and keeps the borrow flag, which later clears need in order to
    // leave the input alone.
    EXPECT_EQ(value->flags, kBorrowed | kLocked);
    // Clearing (a new set) forgets the bytes without wiping or freeing them.
    ASSERT_EQ(Asn1ObjectId_set(value, nullptr, 0), 1);
    EXPECT_EQ(value->data, nullptr);
    EXPECT_EQ(toHex(input, 7), "06052b0e03021a");
    Asn1ObjectId_free(value);
    EXPECT_EQ(toHex(input, 7), "06052b0e03021a");
    std::free(input);  // ASan reports a double free if the value freed it
}

TEST(Asn1CommonTest, CopiedValueSurvivesItsInput) {
    Bytes input = fromHex("3003020105");
    const unsigned char *p = input.data();
    Asn1Encoded *value = d2i_Asn1Encoded(nullptr, &p, static_cast<long>(input.size()));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->flags, kLocked);
    // Overwriting the input tells a copy from a pointer: a value that still looked into the vector
    // would now read as ee octets.
    std::fill(input.begin(), input.end(), 0xEE);
    EXPECT_EQ(toHex(bytesOf(value->data, value->length)), "3003020105");
    Asn1Encoded_free(value);
}

TEST(Asn1CommonTest, CopyFlagOnlyOnFreshValues) {
    Asn1ObjectId *value = Asn1ObjectId_new();
    Asn1SetObjectCopyFlag(value, 0);  // zero borrow changes nothing
    EXPECT_EQ(value->flags, 0u);
    const Bytes der = fromHex("06052b0e03021a");
    const unsigned char *p = der.data();
    // The value was left in copy mode, so this decode duplicates the content and locks that
    // choice.
    ASSERT_NE(d2i_Asn1ObjectId(&value, &p, 7), nullptr);
    Asn1SetObjectCopyFlag(value, 1);  // locked by the decode
    EXPECT_EQ(value->flags, kLocked);
    // der.data() + 2 is where a borrowing value would point, so a different address shows that the
    // late flag did not convert the value.
    EXPECT_NE(value->data, der.data() + 2);
    Asn1SetObjectCopyFlag(nullptr, 1);  // no effect, no crash

    // A borrowed set points at the caller's bytes; the flag is then locked.
    Asn1ObjectId *borrowed = Asn1ObjectId_new();
    // Must come before the set. The set then stores the pointer it is given, and der has to stay
    // alive until the value is freed.
    Asn1SetObjectCopyFlag(borrowed, 1);
    ASSERT_EQ(Asn1ObjectId_set(borrowed, der.data() + 2, 5), 1);
    EXPECT_EQ(borrowed->data, der.data() + 2);
    EXPECT_EQ(toHex(encode<Asn1ObjectId>(i2d_Asn1ObjectId, borrowed)), "06052b0e03021a");
    Asn1ObjectId_free(borrowed);

    // Encoding locks as well.
    Asn1ObjectId *fresh = Asn1ObjectId_new();
    // An identifier without content still encodes, as tag 06 with length 00. An empty Asn1Encoded,
    // in contrast, encodes to nothing.
    EXPECT_EQ(toHex(encode<Asn1ObjectId>(i2d_Asn1ObjectId, fresh)), "0600");
    EXPECT_EQ(fresh->flags, kLocked);
    // The encode above has locked the choice, so asking for borrowing now has no effect.
    Asn1SetObjectCopyFlag(fresh, 1);
    EXPECT_EQ(fresh->flags, kLocked);
    Asn1ObjectId_free(fresh);
    Asn1ObjectId_free(value);
}

TEST(Asn1CommonTest, SetAndSetCreateEdges) {
    // A NULL object is refused with 0, and the bytes are not looked at for an error of their own.
    EXPECT_EQ(Asn1ObjectId_set(nullptr, fromHex("01").data(), 1), 0);
    Asn1Encoded *value = Asn1Encoded_new();
    const Bytes element = fromHex("0500");
    ASSERT_EQ(Asn1Encoded_set(value, element.data(), 2), 1);
    // Length 0 clears the value even though the data pointer is valid, so the length decides here.
    ASSERT_EQ(Asn1Encoded_set(value, element.data(), 0), 1);  // empty again, still locked
    EXPECT_EQ(value->length, 0u);
    EXPECT_EQ(value->data, nullptr);
    EXPECT_EQ(value->flags, kLocked);
    // An empty Asn1Encoded writes nothing.
    EXPECT_EQ(i2d_Asn1Encoded(value, nullptr), 0);
    Asn1Encoded_free(value);

    // Stands for an OPTIONAL member of a template struct, which is NULL until something is stored
    // in it.
    Asn1Encoded *slot = nullptr;
    // NULL data, here with a length of 2, and a zero length on the next line both count as
    // "nothing to store". They succeed without creating an object.
    EXPECT_EQ(Asn1Encoded_setCreate(&slot, nullptr, 2), 1);
    EXPECT_EQ(Asn1Encoded_setCreate(&slot, element.data(), 0), 1);
    EXPECT_EQ(slot, nullptr);  // an OPTIONAL field stays absent
    ASSERT_EQ(Asn1Encoded_setCreate(&slot, element.data(), 2), 1);
    ASSERT_NE(slot, nullptr);
    // Remembered so that the second setCreate can be seen to fill the same object instead of
    // replacing it, which would leak the first.
    Asn1Encoded *first = slot;
    // The temporary vector dies at the end of this statement. The encode below still finds 01 01
    // ff, so the value must have taken a copy.
    ASSERT_EQ(Asn1Encoded_setCreate(&slot, fromHex("0101ff").data(), 3), 1);
    EXPECT_EQ(slot, first);  // reused
    EXPECT_EQ(toHex(encode<Asn1Encoded>(i2d_Asn1Encoded, slot)), "0101ff");
    Asn1Encoded_free(slot);
    // Freeing NULL is accepted, so callers may free an OPTIONAL member without testing it.
    Asn1Encoded_free(nullptr);
}

TEST(Asn1CommonTest, ByteHelpersIgnoreNullAndZero) {
    unsigned char dst[4] = {1, 2, 3, 4};
    const unsigned char src[4] = {9, 9, 9, 9};
    // Each of the next five calls lacks a destination, a source or a length. One of them taking
    // effect would change dst or crash.
    Asn1Memcpy(nullptr, src, 4);
    Asn1Memcpy(dst, nullptr, 4);
    Asn1Memcpy(dst, src, 0);
    Asn1Memset(nullptr, 0, 4);
    Asn1Memset(dst, 0, 0);
    EXPECT_EQ(toHex(dst, 4), "01020304");
    // Only the first two octets may change, so 01 02 03 04 becomes 09 09 03 04.
    Asn1Memcpy(dst, src, 2);
    EXPECT_EQ(toHex(dst, 4), "09090304");
    // Starts at the second octet and fills three, which reaches exactly the end of the array.
    Asn1Memset(dst + 1, 0x5A, 3);
    EXPECT_EQ(toHex(dst, 4), "095a5a5a");
}

// ---------------------------------------------------------------------------
// Asn1EcPoint.

TEST(Asn1EcPointTest, EncodeTable) {
    // Columns: the form to write, the coordinate length, x, y ("-" for a NULL pointer), and the
    // expected OCTET STRING or "fail".
    for (const auto &line : readDataFile("der/asn1_ecpoint_encode.txt")) {
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        const auto &f = line.fields;
        const Bytes x = hexOrNone(f[2]), y = hexOrNone(f[3]);
        Asn1EcPoint *point = Asn1EcPoint_new();
        ASSERT_NE(point, nullptr);
        // A "-" is passed as a true NULL pointer with length 0. Going through data() of an empty
        // vector would not promise that.
        const int set = Asn1EcPoint_set(point, std::stoi(f[0]), static_cast<ZkU32>(std::stoul(f[1])),
                                        f[2] == "-" ? nullptr : x.data(), static_cast<ZkU32>(x.size()),
                                        f[3] == "-" ? nullptr : y.data(), static_cast<ZkU32>(y.size()));
        // The lock is expected before the outcome is examined, so it holds for a set that fails as
        // well.
        EXPECT_EQ(point->common.flags & kLocked, kLocked);
        if (f[4] == "fail") {
            EXPECT_EQ(set, 0);
            // Either 0 or a negative result is accepted, as both mean that a refused set left no
            // point to write.
            EXPECT_LE(i2d_Asn1EcPoint(point, nullptr), 0);  // nothing to encode
        } else {
            ASSERT_EQ(set, 1);
            EXPECT_NE(point->x, x.data());  // copied
            EXPECT_EQ(toHex(encode<Asn1EcPoint>(i2d_Asn1EcPoint, point)), f[4]);
        }
        Asn1EcPoint_free(point);
    }
}

// Each row is decoded into a fresh point, compared field by field and then written again.
TEST(Asn1EcPointTest, DecodeTable) {
    for (const auto &line : readDataFile("der/asn1_ecpoint_decode.txt")) {
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        // Columns: the input, "fail" or success, the format number, x, and y or "-" when the
        // encoding carries none.
        const auto &f = line.fields;
        const Bytes der = fromHex(f[0]);
        const unsigned char *p = der.data();
        Asn1EcPoint *point = d2i_Asn1EcPoint(nullptr, &p, static_cast<long>(der.size()));
        if (f[1] == "fail") {
            EXPECT_EQ(point, nullptr);
            continue;
        }
        ASSERT_NE(point, nullptr);
        EXPECT_EQ(point->format, std::stoul(f[2]));
        EXPECT_EQ(toHex(bytesOf(point->x, point->xLen)), f[3]);
        EXPECT_EQ(toHex(bytesOf(point->y, point->yLen)), f[4] == "-" ? "" : f[4]);
        // The encoding has no separate coordinate length, so the decoder has to derive coordLen
        // from the size of x. The re-encoding below depends on it.
        EXPECT_EQ(point->coordLen, point->xLen);
        // A decoded point encodes again to the same octets.
        EXPECT_EQ(toHex(encode<Asn1EcPoint>(i2d_Asn1EcPoint, point)), f[0]);
        Asn1EcPoint_free(point);
    }
    ERR_clear_error();
}

TEST(Asn1EcPointTest, ShortCoordinateIsPaddedAndComesBackFullLength) {
    // x is one octet shorter than the 32-octet coordinate length, as happens when a coordinate has
    // a leading zero octet that was dropped.
    Bytes x(31), y(32);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<unsigned char>(0x80 + i);
    for (std::size_t i = 0; i < y.size(); ++i)
        y[i] = static_cast<unsigned char>(0x10 + i);
    Asn1EcPoint *point = Asn1EcPoint_new();
    // Form 0 writes both coordinates. The lengths 31 and 32 describe the buffers, while 32 in
    // third place is the width each coordinate is padded to.
    ASSERT_EQ(Asn1EcPoint_set(point, 0, 32, x.data(), 31, y.data(), 32), 1);
    const Bytes der = encode<Asn1EcPoint>(i2d_Asn1EcPoint, point);
    // The content is 1 + 32 + 32 = 65 octets, hence the length 41. The 04 after it marks the
    // uncompressed form, and the 00 is the octet added in front of x.
    EXPECT_EQ(toHex(der), "044104" "00" + toHex(x) + toHex(y));
    Asn1EcPoint_free(point);

    const unsigned char *p = der.data();
    Asn1EcPoint *decoded = d2i_Asn1EcPoint(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(decoded, nullptr);
    // The padding is part of the encoding and cannot be told from a real zero octet, so the
    // decoded x has 32 octets and not the 31 that were set.
    EXPECT_EQ(decoded->xLen, 32u);
    EXPECT_EQ(decoded->yLen, 32u);
    EXPECT_EQ(toHex(bytesOf(decoded->x, decoded->xLen)), "00" + toHex(x));
    EXPECT_EQ(toHex(bytesOf(decoded->y, decoded->yLen)), toHex(y));
    Asn1EcPoint_free(decoded);

    // Compressed with an odd y: 03 || x.
    Asn1EcPoint *compressed = Asn1EcPoint_new();
    // The last octet decides the parity of y, and 0x31 is odd. In the compressed form this one bit
    // is all that is left of y.
    y.back() = 0x31;
    ASSERT_EQ(Asn1EcPoint_set(compressed, 1, 32, x.data(), 31, y.data(), 32), 1);
    // The caller asked for form 1, and the set turned it into the leading octet 3 because y is
    // odd.
    EXPECT_EQ(compressed->format, 3u);
    // Length 21 is 33: the leading octet plus the 32 octets of the padded x.
    EXPECT_EQ(toHex(encode<Asn1EcPoint>(i2d_Asn1EcPoint, compressed)), "042103" "00" + toHex(x));
    Asn1EcPoint_free(compressed);
}

TEST(Asn1EcPointTest, BorrowedPointAndFreshPointEncodeNothing) {
    // Header 04 05, form octet 04, then x = 01 02 and y = 03 04. So x starts at offset 3 and y at
    // offset 5.
    const Bytes der = fromHex("04050401020304");
    Asn1EcPoint *point = Asn1EcPoint_new();
    EXPECT_LE(i2d_Asn1EcPoint(point, nullptr), 0);  // coordLen 0: no encoding
    Asn1SetObjectCopyFlag(point, 1);
    // The failed measuring call above did not lock the point. If it had, the borrow flag would be
    // ignored and the pointer checks below would fail.
    const unsigned char *p = der.data();
    ASSERT_EQ(d2i_Asn1EcPoint(&point, &p, static_cast<long>(der.size())), point);
    EXPECT_EQ(point->x, der.data() + 3);
    EXPECT_EQ(point->y, der.data() + 5);
    Asn1EcPoint_free(point);
    // The input is unchanged after the free, so a borrowed point does not wipe the coordinates it
    // was lent.
    EXPECT_EQ(toHex(der), "04050401020304");

    // A borrowed set keeps the caller's coordinates.
    Asn1EcPoint *set = Asn1EcPoint_new();
    Asn1SetObjectCopyFlag(set, 1);
    // The width 2 equals the length of both coordinates, so no padding is needed and the caller's
    // own octets can be used as they stand.
    ASSERT_EQ(Asn1EcPoint_set(set, 0, 2, der.data() + 3, 2, der.data() + 5, 2), 1);
    EXPECT_EQ(set->x, der.data() + 3);
    EXPECT_EQ(set->y, der.data() + 5);
    EXPECT_EQ(toHex(encode<Asn1EcPoint>(i2d_Asn1EcPoint, set)), "04050401020304");
    Asn1EcPoint_free(set);
    EXPECT_EQ(toHex(der), "04050401020304");
}

// ---------------------------------------------------------------------------
// Asn1EncryptedContent.

const Bytes kAesKey = fromHex("009e604a6e419cd6a010ed980eea3d8a");
// Shared by evpEncrypt and AesCbcSetup, so that the model and the code under test start from the
// same state. With different values, none of the ciphertext comparisons could hold.
const Bytes kAesIv = fromHex("0f0e0d0c0b0a09080706050403020100");

// AES-128-CBC with PKCS#5 padding through EVP: the model ciphertext.
Bytes evpEncrypt(const Bytes &clear) {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // PKCS#5 padding adds between 1 and 16 octets, so one extra block is enough for every input
    // length.
    Bytes out(clear.size() + 16);
    int n1 = 0, n2 = 0;
    // The chain stops at the first call that fails, and the context is freed after it on either
    // path. EVP_CIPHER_CTX_free accepts NULL, which covers a failed allocation.
    bool ok = ctx != nullptr && EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, kAesKey.data(), kAesIv.data()) == 1 &&
              EVP_EncryptUpdate(ctx, out.data(), &n1, clear.data(), static_cast<int>(clear.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx, out.data() + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        return {};
    // For five octets of clear text the update writes nothing and the final call writes the one
    // block, so n1 is 0 and n2 is 16.
    out.resize(static_cast<std::size_t>(n1 + n2));
    return out;
}

// The info records for an AES-128-CBC object with PKCS#5 padding.
struct AesCbcSetup {
    // iv and key must stay in front of the records below: members are initialised in the order of
    // declaration, and the records take the addresses of these buffers.
    Bytes iv = kAesIv;
    // keyItem points into this buffer, so a test can change the key in place, as
    // RefusedStatesAndBadCiphertext does, and the next set-up uses the changed key.
    Bytes key = kAesKey;
    // Holds a pointer into iv and no copy. A copied AesCbcSetup would still point into the
    // original, which is why the helpers take the struct by reference.
    ZkFeedbackInfo feedback{{iv.data(), 16}, 0};
    // Refers to the feedback record by address, so this object has to outlive every set-up that
    // reads it.
    ZkBlockCipherInfo info{nullptr, ZkFeedbackCBC, &feedback, ZkPaddingPkcs5, nullptr};
    ZkItem keyItem{key.data(), 16};
};

// Gives each test its own library context and its own AES records, so a test may change the key
// without affecting the others.
class Asn1EncryptedContentTest : public ::testing::Test {
protected:
    // Declared first and therefore destroyed last, after the records. The tests free their values
    // in the body, while the context still exists.
    TestContext tc;
    AesCbcSetup aes;

    // Returns a value that has made its own algorithm and key objects from the records. The caller
    // frees it, unless a failed decode has already done so. With an empty clear text it serves as
    // a reader that is ready to decode.
    Asn1EncryptedContent *configured(const Bytes &clear) {
        Asn1EncryptedContent *value = Asn1EncryptedContent_new();
        // The ASSERT macros return from the function without a value, so they cannot be used in
        // one that returns a pointer. A failure is recorded here and the function goes on.
        EXPECT_NE(value, nullptr);
        EXPECT_EQ(Asn1EncryptedContent_set(value, tc.ctx(), ZkAlgorithmImplAES, &aes.info, ZkKeyParamAES,
                                           &aes.keyItem, nullptr, clear.empty() ? nullptr : clear.data(),
                                           static_cast<ZkU32>(clear.size())),
                  1);
        return value;
    }
};

TEST_F(Asn1EncryptedContentTest, FiveBytesBecomeOneBlockAndDecryptBack) {
    const Bytes clear = fromHex("68656c6c6f");
    Asn1EncryptedContent *value = configured(clear);
    // The low four bits hold the stage, 1 for "set", and the high bits C0 the ownership. A value
    // that borrows both objects has the state 1 alone.
    EXPECT_EQ(value->state, 0xC1u);  // owns algorithm and key, set
    const Bytes der = encode<Asn1EncryptedContent>(i2d_Asn1EncryptedContent, value);
    // Computed by EVP without the code under test, so an error made alike in encoding and decoding
    // cannot hide.
    const Bytes model = evpEncrypt(clear);
    ASSERT_EQ(model.size(), 16u);
    // Header 04 10 and one block of 16 octets: five octets of clear text and eleven of padding.
    EXPECT_EQ(toHex(der), "0410" + toHex(model));
    EXPECT_EQ(toHex(model), "181547ce6a5438cb22241856b35cc489");  // `openssl enc -aes-128-cbc`
    // Encoding again restarts the cipher and gives the same octets.
    EXPECT_EQ(toHex(encode<Asn1EncryptedContent>(i2d_Asn1EncryptedContent, value)), toHex(der));
    Asn1EncryptedContent_free(value);

    Asn1EncryptedContent *reader = configured({});
    const unsigned char *p = der.data();
    ASSERT_EQ(d2i_Asn1EncryptedContent(&reader, &p, static_cast<long>(der.size())), reader);
    EXPECT_EQ(p, der.data() + der.size());
    // The decode also decrypts: common holds the clear text with the padding removed, not the
    // ciphertext.
    EXPECT_EQ(toHex(bytesOf(reader->common.data, reader->common.length)), "68656c6c6f");
    EXPECT_EQ(reader->state & 0x0Fu, 1u);  // ready for another decode
    // The first decode moved p to the end of der, so it has to be set back before the same octets
    // are read again.
    p = der.data();
    ASSERT_EQ(d2i_Asn1EncryptedContent(&reader, &p, static_cast<long>(der.size())), reader);
    EXPECT_EQ(toHex(bytesOf(reader->common.data, reader->common.length)), "68656c6c6f");
    Asn1EncryptedContent_free(reader);
}

TEST_F(Asn1EncryptedContentTest, ModelAgreesOverLengths) {
    // The lengths lie around the block border. Padding is added even to whole blocks, so 0 and 15
    // give 16 octets, 16 and 17 give 32, and 100 gives 112.
    for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 100u}) {
        SCOPED_TRACE(length);
        Bytes clear(length);
        for (std::size_t i = 0; i < length; ++i)
            clear[i] = static_cast<unsigned char>(i * 7 + 3);
        Asn1EncryptedContent *value = configured(clear);
        const Bytes der = encode<Asn1EncryptedContent>(i2d_Asn1EncryptedContent, value);
        const Bytes model = evpEncrypt(clear);
        ASSERT_FALSE(der.empty());
        // Comparing only the tail leaves out the OCTET STRING header, so the test need not work
        // out its length.
        EXPECT_EQ(toHex(Bytes(der.end() - static_cast<long>(model.size()), der.end())), toHex(model));
        Asn1EncryptedContent_free(value);

        Asn1EncryptedContent *reader = configured({});
        const unsigned char *p = der.data();
        ASSERT_EQ(d2i_Asn1EncryptedContent(&reader, &p, static_cast<long>(der.size())), reader);
        // For length 0 the reader must come back empty: the one block then consists of padding
        // alone.
        EXPECT_EQ(toHex(bytesOf(reader->common.data, reader->common.length)), toHex(clear));
        Asn1EncryptedContent_free(reader);
    }
}

TEST_F(Asn1EncryptedContentTest, BorrowedObjectsAreNotDestroyed) {
    ZkAlgorithmObject *alg = nullptr;
    ZkKeyObject *key = nullptr;
    ASSERT_EQ(ZkCreateAlgorithmObject(tc.ctx(), ZkAlgorithmImplAES, &aes.info, &alg), 0);
    ASSERT_EQ(ZkCreateKeyObject(tc.ctx(), ZkKeyImplDefault, nullptr, &key), 0);
    // The key object has to receive its key here, because a borrowed one is used as it is and no
    // key data goes into the set below.
    ASSERT_EQ(ZkSetKeyParam(key, ZkKeyParamAES, &aes.keyItem), 0);
    const Bytes clear = fromHex("68656c6c6f");
    Asn1EncryptedContent *value = Asn1EncryptedContent_new();
    // Both implementation arguments are NULL, which makes the set take alg and key as finished
    // objects instead of creating its own from records.
    ASSERT_EQ(Asn1EncryptedContent_set(value, tc.ctx(), nullptr, alg, nullptr, key, nullptr, clear.data(), 5), 1);
    // Only the stage bits are set. Without the ownership bits the free below must leave both
    // objects alone.
    EXPECT_EQ(value->state, 1u);
    EXPECT_EQ(value->algorithm, alg);
    EXPECT_EQ(toHex(encode<Asn1EncryptedContent>(i2d_Asn1EncryptedContent, value)),
              "0410181547ce6a5438cb22241856b35cc489");
    Asn1EncryptedContent_free(value);
    // Still usable: the value only borrowed them.
    EXPECT_EQ(ZkEncryptInit(alg, key), 0);
    // The test created the objects and destroys them. This would be a second destruction if the
    // value had taken them over.
    EXPECT_EQ(ZkDestroyAlgorithmObject(&alg), 0);
    EXPECT_EQ(ZkDestroyKeyObject(&key), 0);
}

TEST_F(Asn1EncryptedContentTest, RefusedStatesAndBadCiphertext) {
    const Bytes der = fromHex("0410181547ce6a5438cb22241856b35cc489");
    // A value that was never set up neither encodes nor decodes.
    Asn1EncryptedContent *fresh = Asn1EncryptedContent_new();
    // There is no cipher to measure with, so the call must report failure instead of a length.
    EXPECT_LE(i2d_Asn1EncryptedContent(fresh, nullptr), 0);
    const unsigned char *p = der.data();
    EXPECT_EQ(d2i_Asn1EncryptedContent(&fresh, &p, static_cast<long>(der.size())), nullptr);
    EXPECT_EQ(fresh, nullptr);  // OpenSSL freed it with the failed decode
    // Here d2i creates the value itself. Such a value has had no set-up either, so this form of
    // the call cannot succeed.
    EXPECT_EQ(d2i_Asn1EncryptedContent(nullptr, &p, static_cast<long>(der.size())), nullptr);

    // Started for encryption (a measuring i2d): no decode.
    Asn1EncryptedContent *encrypting = configured(fromHex("01"));
    // 18 is the header of 2 octets and one block of 16 for the single octet of clear text. Even
    // this measuring call starts the encryption and moves the stage to 2.
    EXPECT_EQ(i2d_Asn1EncryptedContent(encrypting, nullptr), 18);
    EXPECT_EQ(encrypting->state & 0x0Fu, 2u);
    p = der.data();
    // The value is in the middle of an encryption and refuses the decode. As with the fresh value
    // above, the failed decode frees it, so no free follows.
    EXPECT_EQ(d2i_Asn1EncryptedContent(&encrypting, &p, static_cast<long>(der.size())), nullptr);

    // Another key: the padding check fails and nothing is kept.
    aes.key[0] ^= 1;
    // The set-up itself succeeds, because a changed key of the right length is still a valid key.
    // The error can show only when the last block is decrypted.
    Asn1EncryptedContent *wrongKey = configured({});
    p = der.data();
    EXPECT_EQ(d2i_Asn1EncryptedContent(&wrongKey, &p, static_cast<long>(der.size())), nullptr);

    // Not a whole block.
    Asn1EncryptedContent *reader = configured({});
    // The length octet 0f matches the 15 octets that follow, so the DER is well formed and only
    // the cipher can reject it.
    const Bytes partial = fromHex("040f181547ce6a5438cb22241856b35cc4");
    p = partial.data();
    EXPECT_EQ(d2i_Asn1EncryptedContent(&reader, &p, static_cast<long>(partial.size())), nullptr);

    // A set-up that fails (wrong key length) leaves the value empty.
    Asn1EncryptedContent *bad = Asn1EncryptedContent_new();
    // Five octets is no AES key length, so the set-up fails while it handles the key.
    ZkItem shortKey{aes.key.data(), 5};
    EXPECT_EQ(Asn1EncryptedContent_set(bad, tc.ctx(), ZkAlgorithmImplAES, &aes.info, ZkKeyParamAES, &shortKey,
                                       nullptr, nullptr, 0),
              0);
    // State and both pointers are back at their initial values, so the free below finds nothing
    // that was left half set up.
    EXPECT_EQ(bad->state, 0u);
    EXPECT_EQ(bad->algorithm, nullptr);
    EXPECT_EQ(bad->key, nullptr);
    Asn1EncryptedContent_free(bad);
    EXPECT_EQ(Asn1EncryptedContent_set(nullptr, tc.ctx(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0),
              0);
    ERR_clear_error();
}

TEST_F(Asn1EncryptedContentTest, WithoutCipherTheContentIsKeptAsItIs) {
    Asn1EncryptedContent *value = Asn1EncryptedContent_new();
    // Neither implementations nor objects are given, and the set still succeeds. The value then
    // passes content through without a cipher.
    ASSERT_EQ(Asn1EncryptedContent_set(value, tc.ctx(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0), 1);
    const Bytes der = fromHex("0403616263");
    const unsigned char *p = der.data();
    ASSERT_EQ(d2i_Asn1EncryptedContent(&value, &p, 5), value);
    // The three content octets arrive unchanged, with no padding check, although they are no whole
    // block.
    EXPECT_EQ(toHex(bytesOf(value->common.data, value->common.length)), "616263");
    Asn1EncryptedContent_free(value);
}

// ---------------------------------------------------------------------------
// A field after an own type, with an absent OPTIONAL field before it.

struct OptOid {
    // The rows leave this OPTIONAL field out. To find that out, the decoder reads the header of
    // the next element and caches it, which is the situation under test.
    ASN1_INTEGER *absent;
    Asn1ObjectId *value;
    // Decoded directly after the own type. If that type left the cached header behind, this
    // INTEGER would be checked against the wrong tag and length.
    ASN1_INTEGER *after;
};
struct OptEncoded {
    ASN1_INTEGER *absent;
    Asn1Encoded *value;
    ASN1_INTEGER *after;
};
struct OptPoint {
    ASN1_INTEGER *absent;
    Asn1EcPoint *value;
    ASN1_INTEGER *after;
};
struct OptEncrypted {
    ASN1_INTEGER *absent;
    // Needs its cipher before the decode, so a structure with this field is created and set up
    // first and then decoded into.
    Asn1EncryptedContent *value;
    ASN1_INTEGER *after;
};
struct OidOptional {
    // Here the own type itself is the OPTIONAL field. Its decoder must report "absent" and leave
    // the header it looked at to the INTEGER behind it.
    Asn1ObjectId *value;
    ASN1_INTEGER *after;
};
struct OidOptionalPoint {
    // Puts two own types in a row: the first probes and finds nothing, and the second has to
    // consume the element that was probed.
    Asn1ObjectId *absent;
    Asn1EcPoint *value;
    ASN1_INTEGER *after;
};

// An extern type that consumes its element without OpenSSL: the form that
// leaves the decoder's header cache stale.
int naiveNew(ASN1_VALUE **pval, const ASN1_ITEM *) {
    *pval = reinterpret_cast<ASN1_VALUE *>(OPENSSL_zalloc(1));
    return *pval != nullptr;
}
void naiveFree(ASN1_VALUE **pval, const ASN1_ITEM *) {
    // OPENSSL_free accepts NULL, and the pointer is reset so that OpenSSL does not see a freed
    // value.
    OPENSSL_free(*pval);
    *pval = nullptr;
}
// Follows OpenSSL's convention for extern types: 1 is decoded, 0 is an error and -1 is an OPTIONAL
// field that is absent. The last parameter is the header cache, and it is left unnamed and
// untouched on purpose.
int naiveDecode(ASN1_VALUE **pval, const unsigned char **in, long len, const ASN1_ITEM *, int, int, char opt,
                ASN1_TLC *) {
    // Fewer than two octets cannot hold a header. A missing or different tag is an error only
    // where the field is mandatory.
    if (len < 2 || (*in)[0] != 0x06)
        return opt ? -1 : 0;
    // Only the short length form is taken, where the octet is the length itself. Header and
    // content together must lie within len: 06 05 needs 7 octets.
    if ((*in)[1] > 0x7F || (*in)[1] + 2 > len)
        return 0;
    // d2i may arrive with no value yet, so one is made on demand. naiveNew ignores its item
    // argument, so NULL will do.
    if (*pval == nullptr && !naiveNew(pval, nullptr))
        return 0;
    *in += (*in)[1] + 2;
    return 1;
}
// Reports an error, as the tests only ever decode this type.
int naiveEncode(const ASN1_VALUE **, unsigned char **, const ASN1_ITEM *, int, int) { return -1; }
// The NULL entries are operations this type does not offer. OpenSSL falls back to the plain new
// and decode functions when the two extended ones at the end are NULL.
const ASN1_EXTERN_FUNCS kNaiveFuncs = {nullptr, naiveNew, naiveFree, nullptr, naiveDecode, naiveEncode,
                                       nullptr, nullptr,  nullptr};
// Never defined: the structure below holds only a pointer to it, and access goes through the
// functions above.
struct NaiveValue;
struct OptNaive {
    ASN1_INTEGER *absent;
    NaiveValue *value;
    ASN1_INTEGER *after;
};

} // namespace

// An extern item hands creation, freeing and coding to the functions in kNaiveFuncs, so OpenSSL
// cannot bring its header cache up to date on the type's behalf.
ASN1_ITEM_start(NaiveOid)
    ASN1_ITYPE_EXTERN, V_ASN1_OBJECT, nullptr, 0, &kNaiveFuncs, 0, "NaiveOid"
ASN1_ITEM_end(NaiveOid)

#define QBR_TEST_OPT_TEMPLATE(Name, Struct, ValueField)                                                  \
    ASN1_SEQUENCE(Name) = {ASN1_OPT(Struct, absent, ASN1_INTEGER), ValueField,                           \
                           ASN1_SIMPLE(Struct, after, ASN1_INTEGER)} ASN1_SEQUENCE_END_name(Struct, Name)

QBR_TEST_OPT_TEMPLATE(OptOid, OptOid, ASN1_SIMPLE(OptOid, value, Asn1ObjectId))
QBR_TEST_OPT_TEMPLATE(OptOidImp, OptOid, ASN1_IMP(OptOid, value, Asn1ObjectId, 0))
QBR_TEST_OPT_TEMPLATE(OptEncoded, OptEncoded, ASN1_SIMPLE(OptEncoded, value, Asn1Encoded))
QBR_TEST_OPT_TEMPLATE(OptEncodedImp, OptEncoded, ASN1_IMP(OptEncoded, value, Asn1Encoded, 0))
QBR_TEST_OPT_TEMPLATE(OptPoint, OptPoint, ASN1_SIMPLE(OptPoint, value, Asn1EcPoint))
QBR_TEST_OPT_TEMPLATE(OptPointImp, OptPoint, ASN1_IMP(OptPoint, value, Asn1EcPoint, 0))
QBR_TEST_OPT_TEMPLATE(OptEncrypted, OptEncrypted, ASN1_SIMPLE(OptEncrypted, value, Asn1EncryptedContent))
QBR_TEST_OPT_TEMPLATE(OptEncryptedImp, OptEncrypted, ASN1_IMP(OptEncrypted, value, Asn1EncryptedContent, 0))
QBR_TEST_OPT_TEMPLATE(OptNaive, OptNaive, ASN1_SIMPLE(OptNaive, value, NaiveOid))

ASN1_SEQUENCE(OidOptional) = {
    ASN1_OPT(OidOptional, value, Asn1ObjectId),
    ASN1_SIMPLE(OidOptional, after, ASN1_INTEGER),
} ASN1_SEQUENCE_END(OidOptional)

ASN1_SEQUENCE(OidOptionalPoint) = {
    ASN1_OPT(OidOptionalPoint, absent, Asn1ObjectId),
    ASN1_SIMPLE(OidOptionalPoint, value, Asn1EcPoint),
    ASN1_SIMPLE(OidOptionalPoint, after, ASN1_INTEGER),
} ASN1_SEQUENCE_END(OidOptionalPoint)

#undef QBR_TEST_OPT_TEMPLATE

namespace {

// Decodes exactly der as item; NULL when it does not decode or bytes remain.
ASN1_VALUE *decodeAll(const ASN1_ITEM *item, const Bytes &der, ASN1_VALUE *into = nullptr) {
    // The caller owns the result and frees it with the same item. If a structure is passed in and
    // the decode fails, OpenSSL has freed that structure, so it must not be used again.
    const unsigned char *p = der.data();
    // NULL lets OpenSSL create the value. Otherwise the decode fills the given structure and keeps
    // a field that was set up beforehand.
    ASN1_VALUE *value = into;
    if (ASN1_item_d2i(&value, &p, static_cast<long>(der.size()), item) == nullptr)
        return nullptr;
    if (p != der.data() + der.size()) {
        // A partial decode gets its own message, because the NULL result alone would look like a
        // plain decoding error to the caller.
        ADD_FAILURE() << "decode stopped early";
        ASN1_item_free(value, item);
        return nullptr;
    }
    return value;
}

// Gives "format:x:y" in the form the tables use, such as "0:000102030405:000a0b0c0d0e". A point
// without y ends in "-", which keeps it apart from one with an empty y.
std::string pointText(const Asn1EcPoint *point) {
    if (point == nullptr)
        return "(none)";
    return std::to_string(point->format) + ":" + toHex(bytesOf(point->x, point->xLen)) + ":" +
           (point->y == nullptr ? std::string("-") : toHex(bytesOf(point->y, point->yLen)));
}

// A missing value becomes "-" and a present but empty one becomes "", so the two remain distinct
// in a comparison.
std::string commonText(const Asn1CommonValue *value) {
    return value == nullptr ? "-" : toHex(bytesOf(value->data, value->length));
}

// One row: every field of the decoded structure, and the re-encoding where
// the type can write itself back.
void checkOptionalAbsentRow(ZkLibCtx *ctx, AesCbcSetup &aes, const std::vector<std::string> &f) {
    // Columns of a row: the template name, the DER, the text of the own field, and the INTEGER
    // that follows it.
    const Bytes der = fromHex(f[1]);
    const std::string &name = f[0];
    const long after = std::stol(f[3]);
    if (name == "oid" || name == "oid-imp") {
        // The "-imp" rows use the same C structure with a template that replaces the type's own
        // tag by [0]. A point then starts with 80 instead of 04.
        const ASN1_ITEM *item = name == "oid" ? ASN1_ITEM_rptr(OptOid) : ASN1_ITEM_rptr(OptOidImp);
        auto *v = reinterpret_cast<OptOid *>(decodeAll(item, der));
        ASSERT_NE(v, nullptr);
        // Checks that the row really has the OPTIONAL field missing, without which it would prove
        // nothing about the cached header.
        EXPECT_EQ(v->absent, nullptr);
        EXPECT_EQ(commonText(v->value), f[2]);
        EXPECT_EQ(integerOf(v->after), after);
        // Writing the structure back must give the input octets, so neither the absent field nor
        // an implicit tag gets lost.
        EXPECT_EQ(toHex(itemEncoding(item, reinterpret_cast<ASN1_VALUE *>(v))), f[1]);
        ASN1_item_free(reinterpret_cast<ASN1_VALUE *>(v), item);
    } else if (name == "encoded" || name == "encoded-imp") {
        // These rows check the decoded fields only and do not compare a re-encoding.
        const ASN1_ITEM *item = name == "encoded" ? ASN1_ITEM_rptr(OptEncoded) : ASN1_ITEM_rptr(OptEncodedImp);
        auto *v = reinterpret_cast<OptEncoded *>(decodeAll(item, der));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->absent, nullptr);
        EXPECT_EQ(commonText(v->value), f[2]);
        EXPECT_EQ(integerOf(v->after), after);
        ASN1_item_free(reinterpret_cast<ASN1_VALUE *>(v), item);
    } else if (name == "point" || name == "point-imp") {
        const ASN1_ITEM *item = name == "point" ? ASN1_ITEM_rptr(OptPoint) : ASN1_ITEM_rptr(OptPointImp);
        auto *v = reinterpret_cast<OptPoint *>(decodeAll(item, der));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->absent, nullptr);
        EXPECT_EQ(pointText(v->value), f[2]);
        EXPECT_EQ(integerOf(v->after), after);
        EXPECT_EQ(toHex(itemEncoding(item, reinterpret_cast<ASN1_VALUE *>(v))), f[1]);
        ASN1_item_free(reinterpret_cast<ASN1_VALUE *>(v), item);
    } else if (name == "encrypted" || name == "encrypted-imp") {
        const ASN1_ITEM *item =
            name == "encrypted" ? ASN1_ITEM_rptr(OptEncrypted) : ASN1_ITEM_rptr(OptEncryptedImp);
        // The value must be set up before the decode: make the structure,
        // set up its field, then decode into it.
        auto *v = reinterpret_cast<OptEncrypted *>(ASN1_item_new(item));
        // Creating the structure also creates its mandatory value field, which the set-up below
        // relies on.
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(Asn1EncryptedContent_set(v->value, ctx, ZkAlgorithmImplAES, &aes.info, ZkKeyParamAES,
                                           &aes.keyItem, nullptr, nullptr, 0),
                  1);
        // The decode must return the very structure it was given. A new one would hold an
        // encrypted field without a cipher.
        ASSERT_EQ(decodeAll(item, der, reinterpret_cast<ASN1_VALUE *>(v)), reinterpret_cast<ASN1_VALUE *>(v));
        EXPECT_EQ(v->absent, nullptr);
        // Compared with the clear text, so this shows that the field was decrypted inside a
        // template and not just copied.
        EXPECT_EQ(commonText(&v->value->common), f[2]);
        EXPECT_EQ(integerOf(v->after), after);
        ASN1_item_free(reinterpret_cast<ASN1_VALUE *>(v), item);
    } else if (name == "oid-opt") {
        // No own value exists in these rows, so column f[2] is not looked at.
        auto *v = reinterpret_cast<OidOptional *>(decodeAll(ASN1_ITEM_rptr(OidOptional), der));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->value, nullptr);
        EXPECT_EQ(integerOf(v->after), after);
        ASN1_item_free(reinterpret_cast<ASN1_VALUE *>(v), ASN1_ITEM_rptr(OidOptional));
    } else if (name == "oid-opt-point") {
        auto *v = reinterpret_cast<OidOptionalPoint *>(decodeAll(ASN1_ITEM_rptr(OidOptionalPoint), der));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->absent, nullptr);
        EXPECT_EQ(pointText(v->value), f[2]);
        EXPECT_EQ(integerOf(v->after), after);
        ASN1_item_free(reinterpret_cast<ASN1_VALUE *>(v), ASN1_ITEM_rptr(OidOptionalPoint));
    } else {
        // A misspelled name in the table must fail, because a row that is silently skipped would
        // look like a passed one.
        ADD_FAILURE() << "unknown template " << name;
    }
}

TEST(Asn1OptionalAbsentTest, FieldAfterOwnTypeSeesItsOwnHeader) {
    TestContext tc;
    AesCbcSetup aes;
    for (const auto &line : readDataFile("der/asn1_optional_absent.txt")) {
        SCOPED_TRACE("line " + std::to_string(line.lineNumber) + " " + line.fields[0]);
        // An ASSERT inside the helper ends that row only, so the remaining rows are still checked.
        checkOptionalAbsentRow(tc.ctx(), aes, line.fields);
    }
}

// The same bytes through an extern type that consumes its element on its own
// fail: the INTEGER after it is checked against the cached identifier header.
TEST(Asn1OptionalAbsentTest, NaiveExternTypeShowsTheStaleHeader) {
    // SEQUENCE of 10 octets: the identifier element of 7 and then INTEGER 2a, which is 42. The
    // first INTEGER of the template is missing.
    const Bytes der = fromHex("300a06052b0e03021a02012a");
    const unsigned char *p = der.data();
    ASN1_VALUE *v = nullptr;
    // The failed decode leaves no value behind, so v needs no free before it is used again below.
    EXPECT_EQ(ASN1_item_d2i(&v, &p, static_cast<long>(der.size()), ASN1_ITEM_rptr(OptNaive)), nullptr);
    ERR_clear_error();
    // Without the absent field in front it decodes.
    const Bytes plain = fromHex("300d020101" "06052b0e03021a" "02012a");
    p = plain.data();
    // The OPTIONAL INTEGER is present this time, so its own decode uses up the header that was
    // read for it. Nothing stale is left when the last INTEGER is reached.
    v = ASN1_item_d2i(nullptr, &p, static_cast<long>(plain.size()), ASN1_ITEM_rptr(OptNaive));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(integerOf(reinterpret_cast<OptNaive *>(v)->after), 42);
    ASN1_item_free(v, ASN1_ITEM_rptr(OptNaive));
}

// ---------------------------------------------------------------------------
// EC-parameter templates.

TEST(Asn1TemplatesTest, EcParametersFromOpenSSLDecodeFieldByFieldAndRoundTrip) {
    // Columns: DER, version, field identifier, prime, curve identifier, both coefficients, seed,
    // point format, x, y, subprime and cofactor. A "-" marks an absent member.
    for (const auto &line : readDataFile("der/asn1_ec_parameters.txt")) {
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        const auto &f = line.fields;
        // The columns are addressed up to f[12], so the count must be known before any of them is
        // read.
        ASSERT_EQ(f.size(), 13u);
        const Bytes der = fromHex(f[0]);
        const unsigned char *p = der.data();
        Asn1EcParameters *params = d2i_Asn1EcParameters(nullptr, &p, static_cast<long>(der.size()));
        ASSERT_NE(params, nullptr);
        EXPECT_EQ(p, der.data() + der.size());
        EXPECT_EQ(integerOf(params->version), std::stol(f[1]));
        EXPECT_EQ(commonText(params->fieldId->oid), f[2]);
        // The prime can be far larger than a long, so it goes through a BIGNUM instead of
        // integerOf.
        BIGNUM *prime = ASN1_INTEGER_to_BN(params->fieldId->prime, nullptr);
        char *primeHex = BN_bn2hex(prime);
        // Both sides are turned into octets, so upper and lower case hex digits in the table or in
        // the BN_bn2hex text make no difference.
        EXPECT_EQ(Bytes(fromHex(primeHex)), fromHex(f[3]));
        // BN_bn2hex allocates the string with OpenSSL's allocator, so it has to go back through
        // OPENSSL_free.
        OPENSSL_free(primeHex);
        BN_free(prime);
        EXPECT_EQ(commonText(params->curve->oid), f[4]);
        EXPECT_EQ(toHex(bytesOf(params->curve->coeffA)), f[5]);
        EXPECT_EQ(toHex(bytesOf(params->curve->coeffB)), f[6]);
        // The seed is optional, and bytesOf does not accept a NULL string.
        EXPECT_EQ(params->curve->seed == nullptr ? "-" : toHex(bytesOf(params->curve->seed)), f[7]);
        EXPECT_EQ(std::to_string(params->basePoint->format), f[8]);
        EXPECT_EQ(toHex(bytesOf(params->basePoint->x, params->basePoint->xLen)), f[9]);
        // A compressed base point carries no y, in which case the pointer is NULL and the table
        // has "-".
        EXPECT_EQ(params->basePoint->y == nullptr ? "-" : toHex(bytesOf(params->basePoint->y, params->basePoint->yLen)),
                  f[10]);
        BIGNUM *order = ASN1_INTEGER_to_BN(params->subprime, nullptr);
        char *orderHex = BN_bn2hex(order);
        EXPECT_EQ(Bytes(fromHex(orderHex)), fromHex(f[11]));
        OPENSSL_free(orderHex);
        BN_free(order);
        EXPECT_EQ(params->cofactor == nullptr ? "-" : std::to_string(integerOf(params->cofactor)), f[12]);
        // Comparing the full encoding with the input also covers details that no column lists,
        // such as tags and the order of the members.
        EXPECT_EQ(toHex(encode<Asn1EcParameters>(i2d_Asn1EcParameters, params)), f[0]);
        Asn1EcParameters_free(params);
    }
}

TEST(Asn1TemplatesTest, BuiltEcParametersRoundTrip) {
    Asn1EcParameters *params = Asn1EcParameters_new();
    ASSERT_NE(params, nullptr);
    const Bytes fieldOid = fromHex("2a8648ce3d0101");
    const Bytes x = fromHex("0102030405"), y = fromHex("0a0b0c0d0e");
    ASSERT_EQ(ASN1_INTEGER_set(params->version, 1), 1);
    ASSERT_EQ(Asn1ObjectId_set(params->fieldId->oid, fieldOid.data(), 7), 1);
    ASSERT_EQ(ASN1_INTEGER_set(params->fieldId->prime, 0x7FFFFFFF), 1);
    ASSERT_EQ(ASN1_OCTET_STRING_set(params->curve->coeffA, x.data(), 5), 1);
    ASSERT_EQ(ASN1_OCTET_STRING_set(params->curve->coeffB, y.data(), 5), 1);
    // The width 6 is one more than the five octets given, so each coordinate gets one zero octet
    // in front.
    ASSERT_EQ(Asn1EcPoint_set(params->basePoint, 0, 6, x.data(), 5, y.data(), 5), 1);
    ASSERT_EQ(ASN1_INTEGER_set(params->subprime, 65537), 1);
    const Bytes der = encode<Asn1EcParameters>(i2d_Asn1EcParameters, params);
    ASSERT_FALSE(der.empty());
    const unsigned char *p = der.data();
    Asn1EcParameters *back = d2i_Asn1EcParameters(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(back, nullptr);
    // This identifier and the cofactor below were not set. They must come back as NULL, and not as
    // empty objects that would encode as extra elements.
    EXPECT_EQ(back->curve->oid, nullptr);
    EXPECT_EQ(back->cofactor, nullptr);
    EXPECT_EQ(back->basePoint->coordLen, 6u);
    // The format number 0 again means uncompressed, and both coordinates show the leading 00 from
    // the padding.
    EXPECT_EQ(pointText(back->basePoint), "0:000102030405:000a0b0c0d0e");
    EXPECT_EQ(integerOf(back->subprime), 65537);
    EXPECT_EQ(encode<Asn1EcParameters>(i2d_Asn1EcParameters, back), der);
    Asn1EcParameters_free(back);
    Asn1EcParameters_free(params);
}

// ---------------------------------------------------------------------------
// CorxEncodeAlgId and CorxDecodeAlgIdCreate.

// OpenSSL's X509_ALGOR writing the same identifier and parameters.
Bytes modelAlgorithmId(const Bytes &oid, const Bytes &params) {
    // The length is written as a single octet, which is correct DER for identifiers of up to 127
    // octets.
    Bytes oidDer = {0x06, static_cast<unsigned char>(oid.size())};
    oidDer.insert(oidDer.end(), oid.begin(), oid.end());
    X509_ALGOR *algor = X509_ALGOR_new();
    if (algor == nullptr)
        return {};
    const unsigned char *p = oidDer.data();
    // X509_ALGOR_new already puts an object into this member, so it is released before the pointer
    // is replaced.
    ASN1_OBJECT_free(algor->algorithm);
    algor->algorithm = d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(oidDer.size()));
    if (!params.empty()) {
        p = params.data();
        // The parameters are a complete element with tag and length. Without any, the member stays
        // NULL and the identifier is written alone.
        algor->parameter = d2i_ASN1_TYPE(nullptr, &p, static_cast<long>(params.size()));
    }
    Bytes out;
    // If OpenSSL could not parse one of the parts, the result stays empty and the comparison in
    // the test fails instead of matching by accident.
    if (algor->algorithm != nullptr && (params.empty() || algor->parameter != nullptr))
        out = encode<X509_ALGOR>(i2d_X509_ALGOR, algor);
    X509_ALGOR_free(algor);
    return out;
}

TEST(Asn1AlgIdTest, EncodeTable) {
    TestContext tc;
    for (const auto &line : readDataFile("der/asn1_algid_encode.txt")) {
        // Columns: identifier, parameters or "-", the flag for NULL parameters, the kind of
        // buffer, the expected status and the expected DER.
        const auto &f = line.fields;
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        const Bytes oid = fromHex(f[0]);
        const Bytes params = hexOrNone(f[1]);
        // Matters when no parameters are given: if it is not zero, the encoder writes 05 00 in
        // their place, and the model further down is given the same two octets.
        const ZkU32 nullParams = static_cast<ZkU32>(std::stoul(f[2]));
        const int expected = std::stoi(f[4]);
        const Bytes der = hexOrNone(f[5]);
        Bytes buffer;
        bool withBuffer = true;
        // "null" passes no buffer, "exact" one of the right size and "short" one that lacks a
        // single octet. Anything else is a size in decimal.
        if (f[3] == "null")
            withBuffer = false;
        else if (f[3] == "exact")
            buffer.assign(der.size(), 0xAA);
        else if (f[3] == "short")
            buffer.assign(der.size() - 1, 0xAA);
        else
            buffer.assign(std::stoul(f[3]), 0xAA);
        // Kept to show that a buffer that is too small is not partly written.
        const Bytes before = buffer;
        // A marker value, so that a call that leaves the length alone can be told from one that
        // stores 0.
        ZkU32 outLen = 0xDEAD;
        const int status =
            CorxEncodeAlgId(tc.ctx(), oid.data(), static_cast<ZkU32>(oid.size()),
                            params.empty() ? nullptr : params.data(), static_cast<ZkU32>(params.size()), nullParams,
                            withBuffer ? buffer.data() : nullptr, withBuffer ? static_cast<ZkU32>(buffer.size()) : 100,
                            &outLen);
        EXPECT_EQ(status, expected);
        // With this status the length must still be the marker, and the context must list the same
        // status first. Nothing else is checked for such a row.
        if (status == 17) {
            EXPECT_EQ(outLen, 0xDEADu);
            const auto statuses = tc.lastStatuses();
            ASSERT_FALSE(statuses.empty());
            EXPECT_EQ(statuses.front(), 17u);
            continue;
        }
        // The full length is reported on success and for a buffer that is too small, which lets a
        // caller ask for the size first.
        EXPECT_EQ(outLen, der.size());
        if (status == ZK_ERROR_BUFFER_TOO_SMALL) {
            EXPECT_EQ(buffer, before);  // nothing written
            continue;
        }
        EXPECT_EQ(toHex(Bytes(buffer.begin(), buffer.begin() + outLen)), f[5]);
        // Every octet behind the result must still have its fill value AA, so the encoder did not
        // write beyond the length it reports.
        EXPECT_EQ(std::count(buffer.begin() + outLen, buffer.end(), 0xAA), static_cast<long>(buffer.size() - outLen));
        // OpenSSL writes the same AlgorithmIdentifier.
        const Bytes model = modelAlgorithmId(oid, params.empty() && nullParams ? fromHex("0500") : params);
        EXPECT_EQ(toHex(model), f[5]);
    }
}

TEST(Asn1AlgIdTest, LongParametersAgreeWithOpenSSL) {
    TestContext tc;
    const Bytes oid = fromHex("608648016503040102");  // aes128-CBC
    // The lengths lie on both sides of the points where the header grows: 127 is 04 7f, 128 is 04
    // 81 80, 256 is 04 82 01 00, and 70000 is 04 83 01 11 70.
    for (std::size_t contentLength : {0u, 1u, 125u, 126u, 127u, 128u, 200u, 255u, 256u, 300u, 65535u, 70000u}) {
        SCOPED_TRACE(contentLength);
        Bytes params = {0x04};
        if (contentLength < 128) {
            params.push_back(static_cast<unsigned char>(contentLength));
        } else if (contentLength < 256) {
            params.insert(params.end(), {0x81, static_cast<unsigned char>(contentLength)});
        } else if (contentLength < 65536) {
            params.insert(params.end(), {0x82, static_cast<unsigned char>(contentLength >> 8),
                                         static_cast<unsigned char>(contentLength)});
        } else {
            params.insert(params.end(), {0x83, static_cast<unsigned char>(contentLength >> 16),
                                         static_cast<unsigned char>(contentLength >> 8),
                                         static_cast<unsigned char>(contentLength)});
        }
        for (std::size_t i = 0; i < contentLength; ++i)
            params.push_back(static_cast<unsigned char>(i));
        ZkU32 needed = 0;
        // First call without a buffer, to learn the size. The flag for NULL parameters is 1 here,
        // yet the parameters that were given are used, as the comparison with the model shows.
        ASSERT_EQ(CorxEncodeAlgId(tc.ctx(), oid.data(), 9, params.data(), static_cast<ZkU32>(params.size()), 1,
                                  nullptr, 0, &needed),
                  ZK_ERROR_BUFFER_TOO_SMALL);
        // Exactly the reported size, so a result that is longer than announced would not fit.
        Bytes out(needed);
        ZkU32 written = 0;
        ASSERT_EQ(CorxEncodeAlgId(tc.ctx(), oid.data(), 9, params.data(), static_cast<ZkU32>(params.size()), 1,
                                  out.data(), needed, &written),
                  0);
        EXPECT_EQ(written, needed);
        EXPECT_EQ(out, modelAlgorithmId(oid, params));

        Asn1AlgorithmId *algId = nullptr;
        // The caller owns the decoded identifier and frees it at the end of the round.
        ASSERT_EQ(CorxDecodeAlgIdCreate(tc.ctx(), out.data(), written, &algId), 0);
        EXPECT_EQ(commonText(algId->oid), toHex(oid));
        // The parameters come back with their own header, so the long length forms must survive
        // the decode as well.
        EXPECT_EQ(commonText(algId->params), toHex(params));
        Asn1AlgorithmId_free(algId);
    }
}

TEST(Asn1AlgIdTest, DecodeCreateRefusesWhatIsNotExactlyOneAlgorithmIdentifier) {
    TestContext tc;
    struct Case {
        // An empty string stands for no input at all and is passed as a NULL pointer with length
        // 0.
        const char *der;
        int status;
        const char *params;  // "-" absent
    } cases[] = {
        {"300906052b0e03021a0500", 0, "0500"},
        {"300706052b0e03021a", 0, "-"},
        {"300c06052b0e03021a3003020105", 0, "3003020105"},
        {"300906052b0e03021a050000", ZK_ERROR_UNKNOWN_BER, nullptr},  // a byte after it
        {"300906052b0e03021a05", ZK_ERROR_UNKNOWN_BER, nullptr},      // cut short
        {"300b06052b0e03021a05000500", ZK_ERROR_UNKNOWN_BER, nullptr},  // two parameters
        {"300704052b0e03021a", ZK_ERROR_UNKNOWN_BER, nullptr},        // not an identifier
        {"3000", ZK_ERROR_UNKNOWN_BER, nullptr},
        {"", ZK_ERROR_UNKNOWN_BER, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.der);
        const Bytes der = fromHex(c.der);
        Asn1AlgorithmId *algId = reinterpret_cast<Asn1AlgorithmId *>(&tc);  // must be overwritten
        // Entries left by an earlier round would make the queue check below fail for the wrong
        // reason.
        ERR_clear_error();
        EXPECT_EQ(CorxDecodeAlgIdCreate(tc.ctx(), der.empty() ? nullptr : der.data(), static_cast<ZkU32>(der.size()),
                                        &algId),
                  c.status);
        EXPECT_EQ(ERR_peek_error(), 0ul);  // OpenSSL's queue left clean
        if (c.status != 0) {
            // The slot started with a pointer that is no identifier, so NULL here shows that a
            // failed call clears it. A caller can then free it without looking at the status.
            EXPECT_EQ(algId, nullptr);
            continue;
        }
        ASSERT_NE(algId, nullptr);
        // The rows that succeed carry the same identifier, so it needs no column of its own.
        EXPECT_EQ(commonText(algId->oid), "2b0e03021a");
        EXPECT_EQ(commonText(algId->params), c.params);
        Asn1AlgorithmId_free(algId);
    }
    // With no slot to hand the result to, the call is refused as a missing argument even before
    // the quality of the input matters.
    EXPECT_EQ(CorxDecodeAlgIdCreate(tc.ctx(), fromHex("3000").data(), 2, nullptr), ZK_ERROR_NULL_ARG);
}

// ---------------------------------------------------------------------------
// SubjectPublicKeyInfo and PrivateKeyInfo written by OpenSSL.

struct KeyCase {
    // Used only for the trace, so that a failure names the key type.
    std::string name;
    // params holds a complete element and is empty when the algorithm has none. spki and pkcs8 are
    // the two encodings that OpenSSL wrote for the same key.
    Bytes oid, params, spki, pkcs8;
};

// Decodes both forms, checks the identifier and parameters, and writes them
// again through CorxEncode*Der: byte for byte what OpenSSL wrote.
void checkKeyRoundTrip(ZkLibCtx *ctx, const KeyCase &key) {
    SCOPED_TRACE(key.name);
    Asn1SubjectPublicKey *spki = nullptr;
    ASSERT_EQ(CorxDecodeSubjPubKeyCreate(ctx, key.spki.data(), static_cast<ZkU32>(key.spki.size()), &spki), 0);
    EXPECT_EQ(commonText(spki->algId->oid), toHex(key.oid));
    EXPECT_EQ(commonText(spki->algId->params), key.params.empty() ? "-" : toHex(key.params));
    // Taken without the unused-bits octet. The encoder below has to put that octet back.
    const Bytes keyBits = bytesOf(spki->encodedKey);
    ZkU32 needed = 0;
    const Bytes &params = key.params;
    EXPECT_EQ(CorxEncodeSubjectPublicKeyDer(ctx, key.oid.data(), static_cast<ZkU32>(key.oid.size()),
                                            params.empty() ? nullptr : params.data(),
                                            static_cast<ZkU32>(params.size()), keyBits.data(),
                                            static_cast<ZkU32>(keyBits.size()), nullptr, 0, &needed),
              ZK_ERROR_BUFFER_TOO_SMALL);
    // The size reported without a buffer must equal the length of OpenSSL's own encoding.
    EXPECT_EQ(needed, key.spki.size());
    Bytes out(needed);
    ZkU32 written = 0;
    ASSERT_EQ(CorxEncodeSubjectPublicKeyDer(ctx, key.oid.data(), static_cast<ZkU32>(key.oid.size()),
                                            params.empty() ? nullptr : params.data(),
                                            static_cast<ZkU32>(params.size()), keyBits.data(),
                                            static_cast<ZkU32>(keyBits.size()), out.data(), needed, &written),
              0);
    EXPECT_EQ(toHex(out), toHex(key.spki));
    Asn1SubjectPublicKey_free(spki);

    Asn1PrivateKeyInfo *pki = nullptr;
    // Starts as a pointer that is not NULL, so the check below shows that the function clears the
    // slot it does not use.
    Asn1IBEPrivateKey *ibe = reinterpret_cast<Asn1IBEPrivateKey *>(&written);
    ASSERT_EQ(CorxDecodePriKeyInfoCreate(ctx, key.pkcs8.data(), static_cast<ZkU32>(key.pkcs8.size()), &pki, &ibe), 0);
    EXPECT_EQ(ibe, nullptr);
    // Version 0 is the plain PKCS#8 form that the encoder is expected to write again.
    EXPECT_EQ(integerOf(pki->version), 0);
    EXPECT_EQ(commonText(pki->algId->oid), toHex(key.oid));
    EXPECT_EQ(commonText(pki->algId->params), key.params.empty() ? "-" : toHex(key.params));
    EXPECT_EQ(pki->attributes, nullptr);
    const Bytes keyData = bytesOf(pki->encodedKey);
    // One octet too few, which tests the refusal with a real buffer. The public-key half above did
    // it with none.
    Bytes out8(key.pkcs8.size() - 1);
    ASSERT_EQ(CorxEncodePrivateKeyInfoDer(ctx, key.oid.data(), static_cast<ZkU32>(key.oid.size()),
                                          params.empty() ? nullptr : params.data(),
                                          static_cast<ZkU32>(params.size()), keyData.data(),
                                          static_cast<ZkU32>(keyData.size()), out8.data(),
                                          static_cast<ZkU32>(out8.size()), &written),
              ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(written, key.pkcs8.size());
    // The refused call has stored the needed size in written, and the buffer grows to exactly
    // that.
    out8.resize(written);
    ASSERT_EQ(CorxEncodePrivateKeyInfoDer(ctx, key.oid.data(), static_cast<ZkU32>(key.oid.size()),
                                          params.empty() ? nullptr : params.data(),
                                          static_cast<ZkU32>(params.size()), keyData.data(),
                                          static_cast<ZkU32>(keyData.size()), out8.data(), written, &written),
              0);
    EXPECT_EQ(toHex(out8), toHex(key.pkcs8));
    Asn1PrivateKeyInfo_free(pki);
}

TEST(Asn1KeyInfoTest, StoredOpenSSLKeysRoundTrip) {
    TestContext tc;
    int count = 0;
    for (const auto &line : readDataFile("der/asn1_openssl_keys.txt")) {
        const auto &f = line.fields;
        ASSERT_EQ(f.size(), 5u);
        // Columns: name, identifier, parameters or "-", the public form and the private form.
        checkKeyRoundTrip(tc.ctx(), {f[0], fromHex(f[1]), hexOrNone(f[2]), fromHex(f[3]), fromHex(f[4])});
        ++count;
    }
    // An empty or shortened table would pass the loop without a complaint. A key added to the
    // table has to be counted here too.
    EXPECT_EQ(count, 3);
}

// Fresh keys from the openssl command line, every run.
TEST(Asn1KeyInfoTest, FreshOpenSSLKeysRoundTrip) {
    if (!opensslAvailable())
        GTEST_SKIP() << "no openssl command";
    // mkdtemp replaces the XXXXXX in place, so this must be a writable array and not a pointer to
    // a literal.
    char dirTemplate[] = "/tmp/asn1_types_test_XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string dir = dirTemplate;
    TestContext tc;
    struct Algorithm {
        // oid is the bare content, while params is a full element: the named curve for EC, NULL
        // for RSA and "-" for Ed25519, which has none.
        const char *name, *genpkey, *oid, *params;
    } algorithms[] = {
        {"ec-p256", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256", "2a8648ce3d0201", "06082a8648ce3d030107"},
        {"ec-p384", "-algorithm EC -pkeyopt ec_paramgen_curve:P-384", "2a8648ce3d0201", "06052b81040022"},
        {"ed25519", "-algorithm ED25519", "2b6570", "-"},
        {"rsa-1024", "-algorithm RSA -pkeyopt rsa_keygen_bits:1024", "2a864886f70d010101", "0500"},
    };
    for (const auto &a : algorithms) {
        // Three new keys for each algorithm, as the key octets differ from run to run. Each round
        // overwrites the files of the round before.
        for (int round = 0; round < 3; ++round) {
            const std::string key = dir + "/key.pem", spki = dir + "/spki.der", pkcs8 = dir + "/pkcs8.der";
            // The && chain lets the exit status be 0 only if all three commands succeeded.
            // -nocrypt makes pkcs8 write a plain PrivateKeyInfo instead of an encrypted one.
            const std::string command = "openssl genpkey " + std::string(a.genpkey) + " -out " + key +
                                        " 2>/dev/null && openssl pkey -in " + key + " -pubout -outform DER -out " +
                                        spki + " && openssl pkcs8 -topk8 -nocrypt -in " + key +
                                        " -outform DER -out " + pkcs8;
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
            checkKeyRoundTrip(tc.ctx(), {a.name, fromHex(a.oid), hexOrNone(a.params), readFile(spki),
                                         readFile(pkcs8)});
        }
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(Asn1KeyInfoTest, KeyBitsEndingInZeroBitsKeepEveryOctet) {
    TestContext tc;
    const Bytes oid = fromHex("2b6570");
    // OpenSSL normally drops zero bits at the end of a BIT STRING: 80 would be written with 7
    // unused bits, and 01 00 would lose its last octet. Key octets must stay whole, so the
    // unused-bits octet has to be 00 each time.
    for (const char *bits : {"00", "0100", "80", "ff00", "000000", "fe"}) {
        SCOPED_TRACE(bits);
        const Bytes keyBits = fromHex(bits);
        // Ample room: the longest case has three key octets and needs 2 + 7 + 3 + 3 = 15.
        Bytes out(64);
        ZkU32 written = 0;
        ASSERT_EQ(CorxEncodeSubjectPublicKeyDer(tc.ctx(), oid.data(), 3, nullptr, 0, keyBits.data(),
                                                static_cast<ZkU32>(keyBits.size()), out.data(), 64, &written),
                  0);
        out.resize(written);
        // 30 L 30 05 06 03 2b6570 03 (n+1) 00 bits
        const std::string expected = "30" + toHex(Bytes{static_cast<unsigned char>(7 + 3 + keyBits.size())}) +
                                     "300506032b6570" + "03" +
                                     toHex(Bytes{static_cast<unsigned char>(keyBits.size() + 1)}) + "00" + bits;
        // For the bits 01 00 the outer length is 7 + 3 + 2 = 0c, followed by the identifier and by
        // 03 03 00 01 00.
        EXPECT_EQ(toHex(out), expected);
        Asn1SubjectPublicKey *spki = nullptr;
        ASSERT_EQ(CorxDecodeSubjPubKeyCreate(tc.ctx(), out.data(), written, &spki), 0);
        // Decoding must give back the zero octets too, so neither direction may shorten the key.
        EXPECT_EQ(toHex(bytesOf(spki->encodedKey)), bits);
        Asn1SubjectPublicKey_free(spki);
    }
}

TEST(Asn1KeyInfoTest, ErrorPaths) {
    TestContext tc;
    const Bytes oid = fromHex("2b6570"), bits = fromHex("0102");
    ZkU32 outLen = 0;
    Bytes small(5);
    EXPECT_EQ(CorxEncodeSubjectPublicKeyDer(tc.ctx(), oid.data(), 3, nullptr, 0, bits.data(), 2, small.data(), 5,
                                            &outLen),
              ZK_ERROR_BUFFER_TOO_SMALL);
    // 2 octets of outer header, 7 for the algorithm identifier and 5 for the BIT STRING with its
    // two key octets.
    EXPECT_EQ(outLen, 14u);
    const auto statuses = tc.lastStatuses();  // recorded
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front(), static_cast<ZkU32>(ZK_ERROR_BUFFER_TOO_SMALL));
    // The buffer was filled with zeros at the start and must be untouched, although five octets
    // would have had room for the beginning.
    EXPECT_EQ(toHex(small), "0000000000");
    // Without a place for the length the call is refused as a missing argument, not as a buffer
    // that is too small.
    EXPECT_EQ(CorxEncodeSubjectPublicKeyDer(tc.ctx(), oid.data(), 3, nullptr, 0, bits.data(), 2, small.data(), 5,
                                            nullptr),
              ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxEncodePrivateKeyInfoDer(tc.ctx(), oid.data(), 3, nullptr, 0, bits.data(), 2, nullptr, 0, &outLen),
              ZK_ERROR_BUFFER_TOO_SMALL);
    // 2 octets of outer header, 3 for the version, 7 for the algorithm identifier and 4 for the
    // OCTET STRING with the key.
    EXPECT_EQ(outLen, 16u);
    // The key pointer is NULL while its length is 2. This must be refused, unlike the NULL output
    // buffer, which only asks for the size.
    EXPECT_EQ(CorxEncodePrivateKeyInfoDer(tc.ctx(), oid.data(), 3, nullptr, 0, nullptr, 2, nullptr, 0, &outLen),
              ZK_ERROR_NULL_ARG);

    // A PrivateKeyInfo with attributes keeps them raw; trailing bytes, a
    // SubjectPublicKeyInfo or a cut copy do not decode as PrivateKeyInfo.
    const Bytes withAttributes = fromHex("3015020100300506032b65700402aabba0053003020105");
    Asn1PrivateKeyInfo *pki = nullptr;
    // A caller that wants no identity key may pass NULL for the last slot.
    ASSERT_EQ(CorxDecodePriKeyInfoCreate(tc.ctx(), withAttributes.data(),
                                         static_cast<ZkU32>(withAttributes.size()), &pki, nullptr),
              0);
    // The attributes keep their tag a0 and their length, as the field holds the element as it was
    // read.
    EXPECT_EQ(commonText(pki->attributes), "a0053003020105");
    Asn1PrivateKeyInfo_free(pki);
    for (const char *hex : {"3015020100300506032b65700402aabba005300302010500", "302a300506032b65700321001346",
                            "3013020100300506032b65700402aabba0053003020105", "3000"}) {
        SCOPED_TRACE(hex);
        const Bytes der = fromHex(hex);
        // Both slots start with a pointer that is not NULL, so that the checks below prove that a
        // failed call clears them.
        pki = reinterpret_cast<Asn1PrivateKeyInfo *>(&outLen);
        Asn1IBEPrivateKey *ibe = reinterpret_cast<Asn1IBEPrivateKey *>(&outLen);
        ERR_clear_error();
        EXPECT_EQ(CorxDecodePriKeyInfoCreate(tc.ctx(), der.data(), static_cast<ZkU32>(der.size()), &pki, &ibe),
                  ZK_ERROR_UNKNOWN_BER);
        EXPECT_EQ(pki, nullptr);
        EXPECT_EQ(ibe, nullptr);
        EXPECT_EQ(ERR_peek_error(), 0ul);
        Asn1SubjectPublicKey *spki = reinterpret_cast<Asn1SubjectPublicKey *>(&outLen);
        // None of these inputs is a complete SubjectPublicKeyInfo either, so the same octets serve
        // for the other decoder.
        EXPECT_EQ(CorxDecodeSubjPubKeyCreate(tc.ctx(), der.data(), static_cast<ZkU32>(der.size()), &spki),
                  ZK_ERROR_UNKNOWN_BER);
        EXPECT_EQ(spki, nullptr);
    }
    // Five octets are also a cut input, but the missing slot is what gets reported.
    EXPECT_EQ(CorxDecodePriKeyInfoCreate(tc.ctx(), withAttributes.data(), 5, nullptr, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxDecodeSubjPubKeyCreate(tc.ctx(), withAttributes.data(), 5, nullptr), ZK_ERROR_NULL_ARG);
}

// Input that is no PrivateKeyInfo but is a bare identity-based private key:
// handed out in the ibe slot (the PrivateKeyInfo slot NULL) when the caller
// takes one, refused with nothing handed out when it does not.
TEST(Asn1KeyInfoTest, BareIdentityKeyComesOutOnlyThroughTheIbeSlot) {
    TestContext tc;
    struct Case {
        // format and value are the expected contents of privateData. An empty value means an OCTET
        // STRING of length 0.
        const char *der, *format, *value;
    };
    const Case cases[] = {
        // version 0, { OID, OCTET STRING }, then an INTEGER where a
        // PrivateKeyInfo has its key OCTET STRING: read as pubKey, with a
        // pubKeyDigest [0] after it.
        {"3018020100300906052b0e031a0504000204010203" "04a0023000", "2b0e031a05", ""},
        // No version; privateData and a pubKey.
        {"300d300906032b65700402aabb0500", "2b6570", "aabb"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.der);
        const Bytes der = fromHex(c.der);
        // Lends its address to the pki slot as a pointer that is not NULL. It is never read
        // through that pointer.
        ZkU32 junk = 0;
        Asn1PrivateKeyInfo *pki = reinterpret_cast<Asn1PrivateKeyInfo *>(&junk);
        Asn1IBEPrivateKey *ibe = nullptr;
        ASSERT_EQ(CorxDecodePriKeyInfoCreate(tc.ctx(), der.data(), static_cast<ZkU32>(der.size()), &pki, &ibe), 0);
        // Success alone does not tell the caller which kind was found. The slot that is not NULL
        // does, so the other one must be cleared.
        EXPECT_EQ(pki, nullptr);
        ASSERT_NE(ibe, nullptr);
        ASSERT_NE(ibe->privateData, nullptr);
        EXPECT_EQ(commonText(ibe->privateData->format), c.format);
        EXPECT_EQ(toHex(bytesOf(ibe->privateData->value)), c.value);
        // Writing the key again gives the input octets, which shows that the parts without a check
        // of their own were kept too.
        EXPECT_EQ(toHex(itemEncoding(ASN1_ITEM_rptr(Asn1IBEPrivateKey), reinterpret_cast<ASN1_VALUE *>(ibe))),
                  c.der);
        Asn1IBEPrivateKey_free(ibe);

        // The slot is filled with the stray pointer again, since the first call set it to NULL.
        // The same input is then tried without a place for an identity key.
        pki = reinterpret_cast<Asn1PrivateKeyInfo *>(&junk);
        EXPECT_EQ(CorxDecodePriKeyInfoCreate(tc.ctx(), der.data(), static_cast<ZkU32>(der.size()), &pki, nullptr),
                  ZK_ERROR_UNKNOWN_BER);
        EXPECT_EQ(pki, nullptr);
    }
}

// ---------------------------------------------------------------------------
// Mutation run: random flips, truncations and insertions over valid DER of
// every template.  Nothing may crash or leak (ASan); whatever decodes must
// encode again, and that encoding must decode to itself.

struct Subject {
    // Names the template in the trace when a mutated input fails.
    const char *name;
    const ASN1_ITEM *item;
    // A valid encoding to start from, so that a small change still gets past the outer header and
    // deep into the template.
    Bytes der;
};

TEST(Asn1MutationTest, TemplatesSurviveMutatedInput) {
    std::vector<Subject> subjects = {
        {"algid", ASN1_ITEM_rptr(Asn1AlgorithmId), fromHex("300c06052b0e03021a3003020105")},
        {"oid", ASN1_ITEM_rptr(Asn1ObjectId), fromHex("06052b0e03021a")},
        {"encoded", ASN1_ITEM_rptr(Asn1Encoded), fromHex("3003020105")},
        {"point", ASN1_ITEM_rptr(Asn1EcPoint), fromHex("04050401020304")},
        {"opt-oid", ASN1_ITEM_rptr(OptOid), fromHex("300a06052b0e03021a02012a")},
        {"opt-point", ASN1_ITEM_rptr(OptPointImp), fromHex("300a8005041111222202012a")},
        {"opt-encoded", ASN1_ITEM_rptr(OptEncoded), fromHex("3008300302010502012a")},
    };
    // Every row becomes a subject of its own, so the optional members and point forms in the table
    // are mutated as well.
    for (const auto &line : readDataFile("der/asn1_ec_parameters.txt"))
        subjects.push_back({"ecparams", ASN1_ITEM_rptr(Asn1EcParameters), fromHex(line.fields[0])});
    for (const auto &line : readDataFile("der/asn1_openssl_keys.txt")) {
        subjects.push_back({"spki", ASN1_ITEM_rptr(Asn1SubjectPublicKey), fromHex(line.fields[3])});
        subjects.push_back({"pkcs8", ASN1_ITEM_rptr(Asn1PrivateKeyInfo), fromHex(line.fields[4])});
    }

    // A fixed seed makes each run use the same inputs, as the output of mt19937 is laid down by
    // the standard. A failure can therefore be repeated.
    std::mt19937 random(20261214);
    // Counts the inputs that still decode, for the check at the end.
    int decoded = 0;
    for (const auto &subject : subjects) {
        SCOPED_TRACE(subject.name);
        for (int round = 0; round < 3000; ++round) {
            Bytes mutated = subject.der;
            const int edits = 1 + static_cast<int>(random() % 3);
            // A truncation can leave nothing, and the position below is taken modulo the size, so
            // the loop has to stop at an empty input.
            for (int e = 0; e < edits && !mutated.empty(); ++e) {
                const std::size_t at = random() % mutated.size();
                switch (random() % 5) {
                case 0:
                    // Flips one bit, which reaches neighbouring tags and lengths that differ
                    // little from valid ones.
                    mutated[at] ^= static_cast<unsigned char>(1u << (random() % 8));
                    break;
                case 1:
                    mutated[at] = static_cast<unsigned char>(random());
                    break;
                case 2:
                    // Cuts at the chosen position, so position 0 leaves an empty input.
                    mutated.resize(at);
                    break;
                case 3:
                    mutated.insert(mutated.begin() + static_cast<long>(at), static_cast<unsigned char>(random()));
                    break;
                default:
                    // Removing one octet leaves the outer lengths as they were, so they now claim
                    // more than there is.
                    mutated.erase(mutated.begin() + static_cast<long>(at));
                    break;
                }
            }
            // Decode from an exactly sized heap copy so that ASan sees any
            // read past the end.
            auto *input = static_cast<unsigned char *>(std::malloc(mutated.empty() ? 1 : mutated.size()));
            // For an empty input one octet is allocated, because malloc(0) may return NULL. The
            // decoder is still told the true length of 0.
            std::memcpy(input, mutated.data(), mutated.size());
            const unsigned char *p = input;
            ASN1_VALUE *value = ASN1_item_d2i(nullptr, &p, static_cast<long>(mutated.size()), subject.item);
            if (value != nullptr) {
                ++decoded;
                // The decoder may stop before the end, as octets after the element are allowed
                // here, but it must never move beyond it.
                EXPECT_LE(p, input + mutated.size());
                unsigned char *der = nullptr;
                // With a NULL pointer in der OpenSSL allocates the buffer itself, and the test has
                // to free it.
                const int length = ASN1_item_i2d(value, &der, subject.item);
                if (length > 0) {
                    const unsigned char *q = der;
                    // The first encoding is the reference and not the mutated input, which may
                    // have been written in a form that the encoder does not reproduce.
                    ASN1_VALUE *again = ASN1_item_d2i(nullptr, &q, length, subject.item);
                    ASSERT_NE(again, nullptr) << toHex(mutated);
                    unsigned char *der2 = nullptr;
                    const int length2 = ASN1_item_i2d(again, &der2, subject.item);
                    // If the second encoding fails, its length counts as 0 and the comparison
                    // reports the difference.
                    EXPECT_EQ(toHex(der, static_cast<std::size_t>(length)),
                              toHex(der2, static_cast<std::size_t>(length2 > 0 ? length2 : 0)));
                    OPENSSL_free(der2);
                    ASN1_item_free(again, subject.item);
                }
                // der is still NULL when nothing was encoded, which OPENSSL_free accepts.
                OPENSSL_free(der);
                ASN1_item_free(value, subject.item);
            }
            std::free(input);
            ERR_clear_error();
        }
    }
    EXPECT_GT(decoded, 0);  // the run also reached the success paths
}

// The same over encrypted content: the ciphertext reaches the cipher.
TEST(Asn1MutationTest, EncryptedContentSurvivesMutatedInput) {
    TestContext tc;
    AesCbcSetup aes;
    // Twenty octets of clear text give 32 of ciphertext, which fits the fixed lengths: 20 for the
    // OCTET STRING, and 25 for 2 + 32 + 3 octets. Another clear text length could make these
    // headers wrong.
    const Bytes base = fromHex("30250420" + toHex(evpEncrypt(Bytes(20, 0x41))) + "02012a");
    const ASN1_ITEM *item = ASN1_ITEM_rptr(OptEncrypted);
    std::mt19937 random(1214);
    int decoded = 0;
    for (int round = 0; round < 1500; ++round) {
        Bytes mutated = base;
        // Each round makes one change to the full base, so the input cannot be empty here and the
        // modulus is never 0.
        const std::size_t at = random() % mutated.size();
        switch (random() % 3) {
        case 0:
            mutated[at] ^= static_cast<unsigned char>(1u << (random() % 8));
            break;
        case 1:
            mutated.resize(at);
            break;
        default:
            mutated.erase(mutated.begin() + static_cast<long>(at));
            break;
        }
        auto *input = static_cast<unsigned char *>(std::malloc(mutated.empty() ? 1 : mutated.size()));
        std::memcpy(input, mutated.data(), mutated.size());
        // A new structure is needed in every round: the cipher must be set up before the decode,
        // and a failed decode frees the structure.
        auto *v = reinterpret_cast<OptEncrypted *>(ASN1_item_new(item));
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(Asn1EncryptedContent_set(v->value, tc.ctx(), ZkAlgorithmImplAES, &aes.info, ZkKeyParamAES,
                                           &aes.keyItem, nullptr, nullptr, 0),
                  1);
        ASN1_VALUE *value = reinterpret_cast<ASN1_VALUE *>(v);
        const unsigned char *p = input;
        // On failure OpenSSL has already freed the structure through value, so v may be read and
        // freed only inside this branch.
        if (ASN1_item_d2i(&value, &p, static_cast<long>(mutated.size()), item) != nullptr) {
            ++decoded;
            // Removing the padding can only shorten the content, so the clear text must not be
            // longer than the 32 octets of ciphertext in the base.
            EXPECT_LE(v->value->common.length, 32u);
            ASN1_item_free(value, item);
        }
        std::free(input);
        ERR_clear_error();
    }
    // Without a single success, the length check above would never have run.
    EXPECT_GT(decoded, 0);
}

} // namespace
