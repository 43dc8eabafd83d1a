// qx_print_data_test.cpp - QX::LibraryContext::PrintData on standard
// output: " xx" per byte, a line break after every sixteenth byte but the
// last, one at the end, nothing for an empty buffer.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "quiblumo/qx_library_context.hpp"

namespace qx_print_data_test {
namespace {

std::string printed(const std::vector<unsigned char> &bytes) {
    QX::Data data(const_cast<unsigned char *>(bytes.data()), static_cast<uint32_t>(bytes.size()), true);
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    QX::LibraryContext::PrintData(data);
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

std::vector<unsigned char> counting(std::size_t n) {
    std::vector<unsigned char> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>(i * 17);
    return out;
}

TEST(QxPrintData, Layout) {
    EXPECT_EQ(printed({}), "");
    EXPECT_EQ(printed({0x00}), " 00\n");
    EXPECT_EQ(printed({0xAB, 0x0f}), " ab 0f\n");
    EXPECT_EQ(printed(counting(16)),
              " 00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff\n");
    EXPECT_EQ(printed(counting(17)),
              " 00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff\n"
              " 10\n");
    EXPECT_EQ(printed(counting(32)),
              " 00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff\n"
              " 10 21 32 43 54 65 76 87 98 a9 ba cb dc ed fe 0f\n");
}

// A borrowed buffer prints the caller's bytes; a body shortened to 0
// prints nothing.
TEST(QxPrintData, BorrowedAndShortened) {
    unsigned char bytes[3] = {0xde, 0xad, 0x01};
    QX::Data borrowed(bytes, 3, false);
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    QX::LibraryContext::PrintData(borrowed);
    borrowed.SetLength(0);
    QX::LibraryContext::PrintData(borrowed);
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), " de ad 01\n");
}

} // namespace
} // namespace qx_print_data_test
