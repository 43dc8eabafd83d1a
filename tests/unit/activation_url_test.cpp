// Activation addresses: which the library hands to the system's URL handler
// (the table tests/data/urlutil/activation_urls.txt, and the length limit),
// and that one is opened only when its host is the one the transport's
// credentials may go to for the identity.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "district_key_server_support.h"
#include "identity_fixture.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/providers/transport/secure/urlutil.h"
#include "transport_test_support.h"

namespace activation_url_test {
namespace {

using namespace transport_test;
using qbr::test::IdentityContext;
using qbr::test::IdentityHandle;
using qbr::test::timeOf;

struct UrlCase {
    int line;
    bool accept;
    std::string url;
    std::string why;
};

// \xNN, \t and \\ in the address field.
std::string unescape(const std::string &text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
        } else if (text[i + 1] == 'x' && i + 3 < text.size()) {
            out += static_cast<char>(std::strtoul(text.substr(i + 2, 2).c_str(), nullptr, 16));
            i += 3;
        } else {
            out += text[i + 1] == 't' ? '\t' : text[i + 1];
            ++i;
        }
    }
    return out;
}

std::vector<UrlCase> readCases() {
    std::ifstream in(std::string(QBR_TEST_DATA_DIR) + "/urlutil/activation_urls.txt", std::ios::binary);
    std::vector<UrlCase> cases;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#')
            continue;
        const std::size_t first = line.find('\t');
        const std::size_t second = line.find('\t', first + 1);
        if (first == std::string::npos || second == std::string::npos) {
            ADD_FAILURE() << "line " << number << " has no three fields";
            continue;
        }
        const std::string verdict = line.substr(0, first);
        EXPECT_TRUE(verdict == "accept" || verdict == "refuse") << "line " << number;
        cases.push_back({number, verdict == "accept", unescape(line.substr(first + 1, second - first - 1)),
                         line.substr(second + 1)});
    }
    return cases;
}

TEST(ActivationUrl, TableOfAddresses) {
    const std::vector<UrlCase> cases = readCases();
    ASSERT_GT(cases.size(), 40u);
    for (const UrlCase &c : cases)
        EXPECT_EQ(CorxIsActivationUrl(c.url.c_str()), c.accept ? 1 : 0) << "line " << c.line << ": " << c.why;
    EXPECT_EQ(CorxIsActivationUrl(nullptr), 0);
}

TEST(ActivationUrl, LengthLimit) {
    const std::string head = "https://keys.d1.example/";
    const std::string longest = head + std::string(kActivationUrlMaxLength - head.size(), 'a');
    EXPECT_EQ(CorxIsActivationUrl(longest.c_str()), 1);
    EXPECT_EQ(CorxIsActivationUrl((longest + "a").c_str()), 0);
}

struct HostCase {
    const char *name;
    bool fromEmail;
    const char *url;
    int expected;
};

TEST(ActivationUrl, OpenedOnlyForTheDistrictsKeyServer) {
    IdentityContext ic;
    IdentityHandle id;
    IdentityHandle noDistrict;
    ASSERT_NO_FATAL_FAILURE(identitiesOfD1(ic, &id, &noDistrict));
    Transport t(ic.ctx(), kHttpsFlags);

    const HostCase cases[] = {
        {"the district's key server", false, "https://keys.d1.example:8443/activate?t=1", 1},
        {"its host on another port, any case", false, "https://KEYS.D1.example/activate", 1},
        {"another host", false, "https://keys.d2.example/activate", 0},
        {"the district's host as a prefix", false, "https://keys.d1.example.evil/activate", 0},
        {"a user part naming the host", false, "https://keys.d1.example@evil.example/activate", 0},
        {"plain http to the district's host", false, "http://keys.d1.example:8443/activate", 0},
        {"a quote in an address of the host", false, "https://keys.d1.example/a\"b", 0},
        {"a district worked out from an e-mail domain", true, "https://keys.d1.example:8443/activate", 0},
    };
    for (const HostCase &c : cases) {
        SCOPED_TRACE(c.name);
        id.id->district->fromEmailDomain = c.fromEmail ? 1 : 0;
        EXPECT_EQ(CorxMayOpenActivationUrl(t.ctx, id.id, c.url), c.expected);
    }
    id.id->district->fromEmailDomain = 0;
    EXPECT_EQ(CorxMayOpenActivationUrl(t.ctx, noDistrict.id, "https://keys.d1.example/activate"), 0);
    EXPECT_EQ(CorxMayOpenActivationUrl(t.ctx, nullptr, "https://keys.d1.example/activate"), 0);
    EXPECT_EQ(CorxMayOpenActivationUrl(nullptr, id.id, "https://keys.d1.example/activate"), 0);
    EXPECT_EQ(CorxMayOpenActivationUrl(t.ctx, id.id, nullptr), 0);
}

} // namespace
} // namespace activation_url_test
