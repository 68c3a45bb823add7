// SPDX-License-Identifier: Apache-2.0
// The client's JSON output: one object a line.
#ifndef VUROVOD_TOOLS_CLIENT_JSON_H
#define VUROVOD_TOOLS_CLIENT_JSON_H

#include <string>

// text as a JSON string, quotes included. UTF-8 passes through, but for the
// controls (C0, DEL and C1), which are written \u00XX; a byte that is not
// UTF-8 becomes \uFFFD, the replacement character.
std::string jsonString(const std::string &text);

// One JSON object on one line, its members in the order they are added.
class JsonObject {
  public:
    JsonObject &text(const char *name, const std::string &value);
    JsonObject &number(const char *name, long long value);
    JsonObject &boolean(const char *name, bool value);
    JsonObject &null(const char *name);
    // "{...}" without a newline.
    std::string line() const;

  private:
    JsonObject &member(const char *name, const std::string &json);
    std::string members_;
};

#endif
