// SPDX-License-Identifier: MIT
// The config.v2.json scanner on any bytes: a name it finds is within its
// bound and reads back the same when written as a config of its own, and a
// "Name" nested inside an earlier member never replaces the top-level one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "sampler/docker_name.h"

namespace {

std::string json_string(const std::string& text) {
    std::string out = "\"/";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            static const char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[byte >> 4];
            out += hex[byte & 15];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<std::string> name = docker_name_from_config(text);
    if (!name) return 0;
    if (name->empty() || name->size() > max_docker_name_bytes) std::abort();
    if (docker_name_from_config("{\"Name\":" + json_string(*name) + "}") != name) std::abort();
    // The same object behind a member that nests another Name.
    const std::size_t brace = text.find('{');
    const std::string shadowed =
        "{\"Pad\":[1,{\"Name\":\"/nested\"}]," + std::string(text.substr(brace + 1));
    if (text.substr(brace + 1).find_first_not_of(" \t\r\n") != std::string_view::npos &&
        text[text.find_first_not_of(" \t\r\n", brace + 1)] == '"' && docker_name_from_config(shadowed) != name)
        std::abort();
    return 0;
}
