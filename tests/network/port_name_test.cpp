// SPDX-License-Identifier: Apache-2.0
// Which names reach a reader over the network, and how they split.
#include <gtest/gtest.h>

#include <string>

#include "link/network/port_name.h"

namespace {

// One port name and what must come of it. For a refused name host and service are left blank and
// are not compared, but kind still is.
struct NameRow {
    const char *name;
    bool valid;
    NetworkKind kind;
    const char *host;
    const char *service;

    // GoogleTest finds this by argument-dependent lookup and prints the name for a failing row.
    friend void PrintTo(const NameRow &row, std::ostream *os) { *os << row.name; }
};

const NameRow nameRows[] = {
    {"rfc2217://127.0.0.1:3333", true, NetworkKind::Rfc2217, "127.0.0.1", "3333"},
    {"socket://reader.shop.example:65535", true, NetworkKind::Socket, "reader.shop.example",
     "65535"},
    {"rfc2217://[::1]:1", true, NetworkKind::Rfc2217, "::1", "1"},
    {"socket://[fe80::1%eth0]:4000", true, NetworkKind::Socket, "fe80::1%eth0", "4000"},
    {"rfc2217://host", false, NetworkKind::Rfc2217, "", ""},
    {"rfc2217://host:", false, NetworkKind::Rfc2217, "", ""},
    {"rfc2217://host:0", false, NetworkKind::Rfc2217, "", ""},
    {"rfc2217://host:65536", false, NetworkKind::Rfc2217, "", ""},
    {"rfc2217://host:080", false, NetworkKind::Rfc2217, "", ""},
    {"rfc2217://host:12a", false, NetworkKind::Rfc2217, "", ""},
    {"rfc2217://host:3333?ign_set_control", false, NetworkKind::Rfc2217, "", ""},
    {"rfc2217://:3333", false, NetworkKind::Rfc2217, "", ""},
    {"socket://::1:3333", false, NetworkKind::Socket, "", ""},
    {"socket://[::1:3333", false, NetworkKind::Socket, "", ""},
    {"socket://[127.0.0.1]:3333", false, NetworkKind::Socket, "", ""},
    {"socket://user@host:3333", false, NetworkKind::Socket, "", ""},
    {"socket://host/path:3333", false, NetworkKind::Socket, "", ""},
    {"/dev/ttyUSB0", false, NetworkKind::None, "", ""},
    {"RFC2217://host:3333", false, NetworkKind::None, "", ""},
    {"tcp://host:3333", false, NetworkKind::None, "", ""},
    {"COM3", false, NetworkKind::None, "", ""},
};

class NetworkName : public testing::TestWithParam<NameRow> {};

TEST_P(NetworkName, SplitsOrRefuses) {
    const NameRow &row = GetParam();
    EXPECT_EQ(networkKindOf(row.name), row.kind);
    NetworkAddress address = NetworkAddress{};
    ASSERT_EQ(parseNetworkName(row.name, &address), row.valid);
    if (!row.valid)
        return;
    EXPECT_EQ(address.kind, row.kind);
    EXPECT_STREQ(address.host, row.host);
    EXPECT_STREQ(address.service, row.service);
}

INSTANTIATE_TEST_SUITE_P(Names, NetworkName, testing::ValuesIn(nameRows));

TEST(NetworkName, TooLongForItsBuffersIsRefused) {
    // A host of networkHostSize characters leaves no room for the terminating NUL, so it is
    // refused rather than cut; one character fewer is the longest that fits.
    const std::string host(networkHostSize, 'a');
    NetworkAddress address;
    EXPECT_FALSE(parseNetworkName(("socket://" + host + ":1").c_str(), &address));
    const std::string longest(networkHostSize - 1, 'a');
    EXPECT_TRUE(parseNetworkName(("socket://" + longest + ":1").c_str(), &address));
}

} // namespace
