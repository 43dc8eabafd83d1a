// qx_data_test.cpp - QX::Data through the cases of
// tests/data/qx_classes/data_cases.txt: sharing of owned bytes, private
// copies of borrowed ones, assignment to itself, Set from its own bytes,
// SetLength in place and into a fresh body, Clear.  Borrowed bytes live in
// heap "slots" that a case may free, so a buffer still pointing there shows
// under AddressSanitizer.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "quiblumo/qx_data.hpp"
#include "support/data_file.h"

namespace qx_data_test {
namespace {

using Bytes = std::vector<unsigned char>;

// A lone "-" is the notation for no bytes at all.
Bytes hex(const std::string &text) { return text == "-" ? Bytes() : qbr::test::fromHex(text); }

// Turns a null pointer into an empty vector, so null and empty look alike here; the "empty" step
// is the one that insists on null.
Bytes contents(const QX::Data &d) {
    return d.GetData() == nullptr ? Bytes() : Bytes(d.GetData(), d.GetData() + d.GetLength());
}

// Interprets one case. The first word of a step selects the operation and the second usually names
// a buffer or slot. Words are read with at(), so a missing one throws and the test reports a
// malformed case.
class Runner {
public:
    // Runs one step; a failed check is reported to the running test.
    void step(const std::vector<std::string> &w) {
        const std::string &op = w.at(0);
        if (op == "make") {
            put(w.at(1), std::make_unique<QX::Data>(static_cast<uint32_t>(std::stoul(w.at(2)))));
        } else if (op == "own") {
            // This vector dies at the end of the branch, so the buffer must hold its own copy for
            // later steps to read.
            Bytes b = hex(w.at(2));
            put(w.at(1), std::make_unique<QX::Data>(b.data(), static_cast<uint32_t>(b.size()), true));
        } else if (op == "borrow") {
            Bytes &s = fill(w.at(2), w.at(3));
            put(w.at(1), std::make_unique<QX::Data>(s.data(), static_cast<uint32_t>(s.size()), false));
        } else if (op == "zero") {
            // A pointer that must not be read: the length is 0.
            auto *never = reinterpret_cast<unsigned char *>(static_cast<std::uintptr_t>(16));
            // Only the word "copy" asks for an owning buffer; any other word makes a borrowing
            // one.
            put(w.at(1), std::make_unique<QX::Data>(never, 0u, w.at(2) == "copy"));
        } else if (op == "copy") {
            // The copy is built before put() replaces the target, so a buffer may be copied onto
            // its own name.
            put(w.at(1), std::make_unique<QX::Data>(get(w.at(2))));
        } else if (op == "assign") {
            QX::Data &target = get(w.at(1));
            // Both names may be the same, which makes this a self-assignment.
            QX::Data &result = (target = get(w.at(2)));
            EXPECT_EQ(&result, &target);
        } else if (op == "setbytes") {
            Bytes b = hex(w.at(2));
            get(w.at(1)).Set(b.empty() ? nullptr : b.data(), static_cast<uint32_t>(b.size()), true);
        } else if (op == "setborrow") {
            Bytes &s = fill(w.at(2), w.at(3));
            get(w.at(1)).Set(s.data(), static_cast<uint32_t>(s.size()), false);
        } else if (op == "setown") {
            QX::Data &d = get(w.at(1));
            // The source lies inside the buffer being set. With contents 01 02 03 04 05, offset 2
            // and length 3 pass the address of 03 and expect 03 04 05 to survive the replacement.
            d.Set(d.GetData() + std::stoul(w.at(2)), static_cast<uint32_t>(std::stoul(w.at(3))), true);
        } else if (op == "setlength") {
            get(w.at(1)).SetLength(static_cast<uint32_t>(std::stoul(w.at(2))));
        } else if (op == "clear") {
            get(w.at(1)).Clear();
        } else if (op == "drop") {
            buffers_.erase(w.at(1));
        } else if (op == "poke") {
            get(w.at(1)).GetData()[std::stoul(w.at(2))] = static_cast<unsigned char>(std::stoul(w.at(3), nullptr, 16));
        } else if (op == "pokeslot") {
            slots_.at(w.at(1))->at(std::stoul(w.at(2))) = static_cast<unsigned char>(std::stoul(w.at(3), nullptr, 16));
        } else if (op == "freeslot") {
            // Overwrites the bytes before erase() frees them, so the slot's old contents are not
            // simply left behind for a stale pointer to find.
            std::memset(slots_.at(w.at(1))->data(), 0xEE, slots_.at(w.at(1))->size());
            slots_.erase(w.at(1));
        } else if (op == "is") {
            EXPECT_EQ(contents(get(w.at(1))), hex(w.at(2))) << w.at(1);
            // Checked separately because contents() ignores the length when the pointer is null.
            EXPECT_EQ(get(w.at(1)).GetLength(), hex(w.at(2)).size()) << w.at(1);
        } else if (op == "empty") {
            EXPECT_EQ(get(w.at(1)).GetData(), nullptr) << w.at(1);
            EXPECT_EQ(get(w.at(1)).GetLength(), 0u) << w.at(1);
        } else if (op == "nonnull") {
            EXPECT_NE(get(w.at(1)).GetData(), nullptr) << w.at(1);
        } else if (op == "length") {
            EXPECT_EQ(get(w.at(1)).GetLength(), std::stoul(w.at(2))) << w.at(1);
        } else if (op == "same") {
            // Two null pointers would compare equal without sharing anything, so null is ruled out
            // first.
            EXPECT_NE(get(w.at(1)).GetData(), nullptr);
            EXPECT_EQ(get(w.at(1)).GetData(), get(w.at(2)).GetData());
        } else if (op == "apart") {
            EXPECT_NE(get(w.at(1)).GetData(), get(w.at(2)).GetData());
        } else if (op == "onslot") {
            EXPECT_EQ(get(w.at(1)).GetData(), slots_.at(w.at(2))->data());
        } else if (op == "offslot") {
            EXPECT_NE(get(w.at(1)).GetData(), slots_.at(w.at(2))->data());
        } else if (op == "starts") {
            // Compares a prefix only: wanting 01 02 from a buffer of five bytes leaves the last
            // three unchecked. The length check returns from step() before a short buffer could be
            // read past its end.
            const Bytes want = hex(w.at(2));
            const QX::Data &d = get(w.at(1));
            ASSERT_GE(d.GetLength(), want.size());
            EXPECT_EQ(Bytes(d.GetData(), d.GetData() + want.size()), want) << w.at(1);
        } else {
            ADD_FAILURE() << "unknown step " << op;
        }
    }

private:
    void put(const std::string &name, std::unique_ptr<QX::Data> d) { buffers_[name] = std::move(d); }
    QX::Data &get(const std::string &name) {
        // Uses find() because operator[] would insert a null pointer for an unknown name, and the
        // dereference below would then be invalid.
        auto it = buffers_.find(name);
        if (it == buffers_.end())
            throw std::runtime_error("no buffer " + name);
        return *it->second;
    }
    Bytes &fill(const std::string &slot, const std::string &text) {
        // Refilling a slot frees its previous vector, so buffers that borrowed from it must not be
        // read afterwards.
        slots_[slot] = std::make_unique<Bytes>(hex(text));
        return *slots_[slot];
    }

    // Buffers are destroyed before the slots they may borrow.
    std::map<std::string, std::unique_ptr<Bytes>> slots_;
    std::map<std::string, std::unique_ptr<QX::Data>> buffers_;
};

TEST(QxData, Cases) {
    const auto lines = qbr::test::readDataFile("qx_classes/data_cases.txt");
    // Without this, an empty file would run no cases and pass.
    ASSERT_FALSE(lines.empty());
    for (const qbr::test::DataLine &line : lines) {
        SCOPED_TRACE("data_cases.txt line " + std::to_string(line.lineNumber) + " " + line.fields.at(0));
        // A new Runner for each line keeps buffers and slots from leaking into the next case.
        Runner runner;
        std::vector<std::string> words;
        // Runs the words gathered so far as one step. The fields "x own a 0102 ; copy b a ; same a
        // b" give three steps, x being only the label. Empty steps, as from a doubled or trailing
        // ";", are skipped.
        auto flush = [&] {
            if (!words.empty())
                runner.step(words);
            words.clear();
        };
        try {
            for (std::size_t i = 1; i < line.fields.size(); ++i) {
                if (line.fields[i] == ";")
                    flush();
                else
                    words.push_back(line.fields[i]);
            }
            // The last step needs no closing ";", so it is run here.
            flush();
        } catch (const std::exception &e) {
            // The rest of this line is abandoned, but the following cases still run.
            ADD_FAILURE() << "malformed case: " << e.what();
        }
    }
}

// Copies and assignments of owning buffers share one body however many
// there are; the bytes outlive every holder but the last.
TEST(QxData, ManySharersOfOneBody) {
    unsigned char bytes[3] = {1, 2, 3};
    auto first = std::make_unique<QX::Data>(bytes, 3u, true);
    std::vector<QX::Data> copies(100, *first);
    for (const QX::Data &c : copies)
        ASSERT_EQ(c.GetData(), first->GetData());
    first.reset();
    // Erasing the first 99 elements assigns the last one down to the front and destroys the
    // others, leaving one holder out of the original 101.
    copies.erase(copies.begin(), copies.begin() + 99);
    EXPECT_EQ(contents(copies.front()), (Bytes{1, 2, 3}));
}

} // namespace
} // namespace qx_data_test
