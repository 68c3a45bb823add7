// SPDX-License-Identifier: Apache-2.0
// Port names that reach a reader over the network: rfc2217://HOST:PORT (a
// Telnet server with COM-PORT-OPTION) and socket://HOST:PORT (raw TCP). HOST
// is a name, an IPv4 address or an IPv6 address in brackets.
#ifndef VUROVOD_LINK_NETWORK_PORT_NAME_H
#define VUROVOD_LINK_NETWORK_PORT_NAME_H

#include <cstddef>

enum class NetworkKind { None, Rfc2217, Socket };

// Longest host part taken: a DNS name's 253 characters, with room to spare.
const size_t networkHostSize = 256;
// Longest whole name kept with a connection.
const size_t networkNameSize = 300;

struct NetworkAddress {
    NetworkKind kind;
    char host[networkHostSize]; // without the brackets of an IPv6 address
    char service[6];            // the port's decimal digits, 1 to 65535
};

// The kind a name asks for: None for every name without a network prefix,
// which goes to the serial layer as before.
NetworkKind networkKindOf(const char *name);

// Splits a network name; false when it has the prefix but not a well-formed
// HOST:PORT after it.
bool parseNetworkName(const char *name, NetworkAddress *out);

#endif
