// fpe_cases.h - reading the FPE packer case tables under tests/data/fpe:
// rows by kind, texts written literally or as x:<hex>, and values compared
// as decimal strings with OpenSSL's BIGNUM as the independent model.
#pragma once

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qbr-core/crypto/algorithms/packers/fpectx.h"
#include "support/data_file.h"

namespace qbr::test {

// The rows of tests/data/<file> whose first field is kind (every row for an
// empty kind).  A table that yields no row fails the calling test: a
// misnamed kind or an emptied file would otherwise pass unnoticed.
inline std::vector<DataLine> casesOf(const std::string &file, const std::string &kind = std::string()) {
    std::vector<DataLine> rows;
    for (auto &line : readDataFile(file))
        if (kind.empty() || (!line.fields.empty() && line.fields[0] == kind))
            rows.push_back(std::move(line));
    if (rows.empty())
        ADD_FAILURE() << file << " holds no rows" << (kind.empty() ? std::string() : " of kind " + kind);
    return rows;
}

// Where a row stands, for SCOPED_TRACE.
inline std::string caseWhere(const std::string &file, const DataLine &line) {
    return file + " line " + std::to_string(line.lineNumber);
}

// A data-file text: literal, or x:<hex> ("x:" is the empty text).
inline std::string textOf(const std::string &field) {
    if (field.rfind("x:", 0) == 0) {
        const std::vector<unsigned char> bytes = fromHex(field.substr(2));
        return std::string(bytes.begin(), bytes.end());
    }
    return field;
}

inline const unsigned char *bytesOf(const std::string &text) {
    return reinterpret_cast<const unsigned char *>(text.data());
}

// Big-endian octets as a decimal string.
inline std::string decimal(const unsigned char *bytes, std::uint32_t length) {
    BIGNUM *n = BN_bin2bn(bytes, static_cast<int>(length), nullptr);
    char *text = BN_bn2dec(n);
    std::string result(text);
    OPENSSL_free(text);
    BN_clear_free(n);
    return result;
}

// The direction of a row's "enc" / "dec" field.
inline std::uint32_t directionOf(const std::string &field) {
    return field == "enc" ? kFPEDirectionEncrypt : kFPEDirectionDecrypt;
}

} // namespace qbr::test
