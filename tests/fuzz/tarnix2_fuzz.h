// tarnix2_fuzz.h - what the version-2 reader fuzz targets share: a read
// whole or split under the output-buffer protocol (tarnix_fuzz.h), the
// statuses a version-2 reader may answer, and the header values it then
// answers.
#pragma once

#include <string>
#include <vector>

#include "fuzz/tarnix_fuzz.h"

namespace qbr::fuzz {

struct Tarnix2Outcome {
    int status = 0;
    std::vector<std::uint8_t> output;
    std::vector<std::string> values;  // DataID, InsecureDataID, FileName, ContentType, CharacterSet
};

// Reads data whole (cut > size) or as Update up to cut then Final.
inline Tarnix2Outcome tarnix2Read(const std::uint8_t *data, std::size_t size, std::size_t cut) {
    Tarnix2Outcome r;
    ZkTarnixObject *reader = tarnixReader(ZkTarnix2ImplRead);
    std::size_t at = 0;
    if (cut <= size) {
        r.status = tarnixCall(reader, false, data, cut, &at, r.output);
        if (r.status == 0)
            FUZZ_CHECK(at == cut);
    }
    if (r.status == 0) {
        r.status = tarnixCall(reader, true, data, size, &at, r.output);
        if (r.status == 0)
            FUZZ_CHECK(at == size);
    }
    checkTarnixStatus(r.status == ZK_ERROR_DATA_NODE_XML_PARSE || r.status == ZK_ERROR_DATA_NODE_WRONG_TYPE ||
                              r.status == ZK_ERROR_INVALID_ENCODING
                          ? 0
                          : r.status);
    FUZZ_CHECK(r.status != ZK_ERROR_CHOOSE_RECIPIENT);  // the recipient is known
    for (ZkTarnixParam param : {ZkTarnixParamDataID, ZkTarnixParamInsecureDataID, ZkTarnixParamFileName,
                                ZkTarnixParamContentType, ZkTarnixParamCharacterSet}) {
        char *value = nullptr;
        const int got = ZkGetTarnixParam(reader, param, reinterpret_cast<void **>(&value));
        FUZZ_CHECK(got == 0 || got == ZK_ERROR_GET_INFO_UNAVAILABLE);
        r.values.push_back(got == 0 ? std::string("=") + value : std::string("-"));
    }
    ZkU32 result = 9;
    const int verified = ZkTarnixVerify(reader, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &result);
    FUZZ_CHECK(result == 0);  // nothing is trusted
    if (r.status != 0)
        FUZZ_CHECK(verified == ZK_ERROR_INVALID_CALL_ORDER);
    FUZZ_CHECK(ZkDestroyTarnixObject(&reader) == 0);
    return r;
}

// Whole against split: the same verdict, data and header values (a whole
// read may meet a length check first: 18).
inline Tarnix2Outcome tarnix2WholeAgainstSplit(const std::uint8_t *data, std::size_t size, std::size_t where) {
    const Tarnix2Outcome whole = tarnix2Read(data, size, size + 1);
    const Tarnix2Outcome split = tarnix2Read(data, size, size == 0 ? 0 : where % (size + 1));
    FUZZ_CHECK((whole.status == 0) == (split.status == 0));
    if (whole.status != ZK_ERROR_INVALID_INPUT_LENGTH && split.status != ZK_ERROR_INVALID_INPUT_LENGTH)
        FUZZ_CHECK(whole.status == split.status);
    if (whole.status == 0) {
        FUZZ_CHECK(whole.output == split.output);
        FUZZ_CHECK(whole.values == split.values);
    }
    return whole;
}

} // namespace qbr::fuzz
