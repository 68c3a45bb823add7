// SPDX-License-Identifier: Apache-2.0
#include "json.h"

#include <cstdio>

#include "utf8.h"

std::string jsonString(const std::string &text) {
    std::string json = "\"";
    for (size_t at = 0; at < text.size();) {
        const unsigned char byte = static_cast<unsigned char>(text[at]);
        unsigned long point = byte;
        // A byte below 0x80 stands for itself; from there on utf8Sequence gives the length and the
        // code point, with 0 for bytes that are not UTF-8.
        size_t sequence = byte >= 0x80 ? utf8Sequence(text, at, point) : 1;
        if (byte == '"' || byte == '\\') {
            json += '\\';
            json += text[at];
        } else if (sequence == 0) {
            // Not UTF-8, which JSON text must be.
            json += "\\uFFFD";
            // Steps over the one bad byte; with 0 the loop would never advance.
            sequence = 1;
        } else if (point < 0x20 || point == 0x7F || isC1Control(point)) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04lX", point);
            json += escaped;
        } else {
            json.append(text, at, sequence);
        }
        at += sequence;
    }
    return json + "\"";
}

// json goes in as it stands, so it must already be valid JSON. Members keep the order of the
// calls, and a repeated name is not noticed.
JsonObject &JsonObject::member(const char *name, const std::string &json) {
    members_ += (members_.empty() ? "" : ",") + jsonString(name) + ":" + json;
    return *this;
}

JsonObject &JsonObject::text(const char *name, const std::string &value) {
    return member(name, jsonString(value));
}

JsonObject &JsonObject::number(const char *name, long long value) {
    return member(name, std::to_string(value));
}

JsonObject &JsonObject::boolean(const char *name, bool value) {
    return member(name, value ? "true" : "false");
}

JsonObject &JsonObject::null(const char *name) {
    return member(name, "null");
}

// Adds no newline; without members the result is {}.
std::string JsonObject::line() const {
    return "{" + members_ + "}";
}
