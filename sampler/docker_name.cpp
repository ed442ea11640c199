// SPDX-License-Identifier: MIT
#include "sampler/docker_name.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Finds a container's name in its JSON configuration without building a document tree.
// read_docker_name loads the file under size and type checks, and docker_name_from_config walks
// the top-level object, decoding keys and skipping other values until it meets a string "Name".
// The helpers share one Scanner whose position moves forward as they consume text; a false result
// ends the parse and gives no name.
struct Scanner {
    std::string_view text;
    std::size_t at = 0;

    bool done() const { return at >= text.size(); }
    // A NUL byte in the text looks the same as the end, so callers that must tell them apart ask
    // done().
    char peek() const { return done() ? '\0' : text[at]; }
    void skip_blanks() {
        while (!done() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
    }
    // Blanks stay consumed even when c is not next, which is harmless between JSON tokens; inside
    // strings the position is advanced directly instead.
    bool take(char c) {
        skip_blanks();
        if (peek() != c) return false;
        ++at;
        return true;
    }
};

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool take_hex4(Scanner& s, uint32_t& code) {
    // Checked once for all four digits, so the loop can index without testing the end.
    if (s.at + 4 > s.text.size()) return false;
    code = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hex_value(s.text[s.at++]);
        if (digit < 0) return false;
        code = code * 16 + static_cast<uint32_t>(digit);
    }
    return true;
}

void append_utf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// \uXXXX, with a following low surrogate for a high one; an unpaired
// surrogate becomes U+FFFD.
bool take_unicode_escape(Scanner& s, std::string* out) {
    uint32_t code = 0;
    if (!take_hex4(s, code)) return false;
    if (code >= 0xD800 && code < 0xDC00 && s.text.substr(s.at, 2) == "\\u") {
        // Works on a copy, so when the second escape is no low surrogate s still stands before it
        // and it is decoded on its own.
        Scanner low = s;
        low.at += 2;
        uint32_t second = 0;
        if (take_hex4(low, second) && second >= 0xDC00 && second < 0xE000) {
            // Each half carries 10 bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (second - 0xDC00);
            s = low;
        }
    }
    if (code >= 0xD800 && code < 0xE000) code = 0xFFFD;
    if (out != nullptr) append_utf8(*out, code);
    return true;
}

bool take_escape(Scanner& s, std::string* out) {
    if (s.done()) return false;
    const char c = s.text[s.at++];
    // The two strings run in parallel: the letter at index i of from stands for the character at
    // index i of to.
    const char* const from = "\"\\/bfnrt";
    const char* const to = "\"\\/\b\f\n\r\t";
    for (int i = 0; from[i] != '\0'; ++i) {
        if (c != from[i]) continue;
        if (out != nullptr) *out += to[i];
        return true;
    }
    return c == 'u' && take_unicode_escape(s, out);
}

// A string at s (its opening quote next), decoded into out when given.
bool take_string(Scanner& s, std::string* out) {
    if (!s.take('"')) return false;
    while (!s.done()) {
        const char c = s.text[s.at++];
        if (c == '"') return true;
        if (c == '\\') {
            if (!take_escape(s, out)) return false;
        } else if (out != nullptr) {
            *out += c;
        }
    }
    return false;
}

// Any value, nested ones counted by depth rather than by recursion.
bool skip_value(Scanner& s) {
    std::size_t depth = 0;
    do {
        s.skip_blanks();
        const char c = s.peek();
        if (c == '"') {
            if (!take_string(s, nullptr)) return false;
            // In a do-while loop this jumps to the condition, so a string at depth 0 ends the
            // value when a comma, a closing brace or the end follows.
            continue;
        }
        if (s.done()) return false;
        ++s.at;
        if (c == '{' || c == '[') ++depth;
        else if ((c == '}' || c == ']') && depth-- == 0) return false;
    } while (depth > 0 || (s.skip_blanks(), s.peek() != ',' && s.peek() != '}' && !s.done()));
    return true;
}

}  // namespace

std::optional<std::string> docker_name_from_config(std::string_view json) {
    Scanner s{json};
    if (!s.take('{')) return std::nullopt;
    if (s.take('}')) return std::nullopt;
    do {
        std::string key;
        if (!take_string(s, &key) || !s.take(':')) return std::nullopt;
        s.skip_blanks();
        // Only top-level keys get here, as nested objects are skipped whole, so a "Name" inside
        // one is not taken. A top-level one that is not a string is skipped like other values.
        if (key == "Name" && s.peek() == '"') {
            std::string name;
            if (!take_string(s, &name)) return std::nullopt;
            // One leading slash is removed before the checks, so "/web" gives "web" and "/" alone
            // gives no name.
            if (!name.empty() && name.front() == '/') name.erase(0, 1);
            if (name.empty() || name.size() > max_docker_name_bytes) return std::nullopt;
            return name;
        }
        if (!skip_value(s)) return std::nullopt;
    } while (s.take(','));
    return std::nullopt;
}

std::optional<std::string> read_docker_name(const std::string& docker_root, const std::string& id) {
    const std::string path = docker_root + "/containers/" + id + "/config.v2.json";
    // O_NOFOLLOW refuses a symbolic link as the last path component, and O_NONBLOCK keeps the open
    // from waiting on a FIFO before fstat can reject it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat info{};
    std::string text;
    // The size is checked before the buffer is sized from it, so memory use stays within
    // max_docker_config_bytes.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
        static_cast<std::size_t>(info.st_size) <= max_docker_config_bytes) {
        text.resize(static_cast<std::size_t>(info.st_size));
        std::size_t got = 0;
        while (got < text.size()) {
            const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        // Cuts off the unread zero bytes when the file shrank or a read failed.
        text.resize(got);
    }
    ::close(fd);
    // If the checks refused the file, text is empty and the parser returns no name at the missing
    // opening brace.
    return docker_name_from_config(text);
}
