// SPDX-License-Identifier: Apache-2.0
#include "port_name.h"

#include <cstring>

namespace {

struct Prefix {
    const char *text;
    NetworkKind kind;
};

const Prefix prefixes[] = {
    {"rfc2217://", NetworkKind::Rfc2217},
    {"socket://", NetworkKind::Socket},
};

const Prefix *prefixOf(const char *name) {
    for (const Prefix &prefix : prefixes) {
        if (std::strncmp(name, prefix.text, std::strlen(prefix.text)) == 0)
            return &prefix;
    }
    return nullptr;
}

// The port: 1 to 65535 in decimal digits, no sign, no leading zero.
bool parseService(const char *text, char *out) {
    const size_t length = std::strlen(text);
    // Five digits at most keep value within 99999, so the sum cannot overflow, and fit the
    // six-byte service field with its terminator.
    if (length == 0 || length > 5 || text[0] == '0')
        return false;
    unsigned long value = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + static_cast<unsigned long>(text[i] - '0');
    }
    if (value > 65535)
        return false;
    std::memcpy(out, text, length + 1);
    return true;
}

// Takes at most networkHostSize - 1 characters, leaving room for the terminator; an empty host is
// refused.
bool copyHost(const char *from, size_t length, char *out) {
    if (length == 0 || length >= networkHostSize)
        return false;
    std::memcpy(out, from, length);
    out[length] = '\0';
    return true;
}

} // namespace

NetworkKind networkKindOf(const char *name) {
    const Prefix *prefix = prefixOf(name);
    return prefix != nullptr ? prefix->kind : NetworkKind::None;
}

// On false, out may already hold the kind and host, so use it only after true.
bool parseNetworkName(const char *name, NetworkAddress *out) {
    const Prefix *prefix = prefixOf(name);
    if (prefix == nullptr || std::strlen(name) >= networkNameSize)
        return false;
    out->kind = prefix->kind;
    const char *rest = name + std::strlen(prefix->text);
    if (rest[0] == '[') {
        const char *close = std::strchr(rest, ']');
        // For "[::1]:4000" close is at index 4, so three characters, "::1", are copied and close +
        // 2 starts "4000".
        if (close == nullptr || close[1] != ':' || !copyHost(rest + 1, close - rest - 1, out->host))
            return false;
        // Brackets must hold a colon, so "[host]:4000" is refused.
        return std::strchr(out->host, ':') != nullptr && parseService(close + 2, out->service);
    }
    const char *colon = std::strrchr(rest, ':');
    // A bare IPv6 address would be ambiguous: it must come in brackets.
    if (colon == nullptr || std::memchr(rest, ':', colon - rest) != nullptr ||
        !copyHost(rest, colon - rest, out->host))
        return false;
    // Refuses leftovers of a longer URL in the host, such as "user@host" or "host/path".
    return std::strpbrk(out->host, "/?#@[] ") == nullptr && parseService(colon + 1, out->service);
}
