// SPDX-License-Identifier: MIT
#include "tests/support/http_get.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Fetches one resource over an IPv4 socket and reports the outcome in a struct. http_get sets the
// time limits, connects, sends the request, reads until the server closes and has the raw bytes
// split into status and body. A step that fails leaves its reason in the error string and the
// later ones are not run, so status stays 0.
bool connect_to(int fd, const std::string& host_port, std::string& error) {
    const std::size_t colon = host_port.rfind(':');
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::atoi(host_port.c_str() + colon + 1)));
    if (colon == std::string::npos || inet_pton(AF_INET, host_port.substr(0, colon).c_str(), &address.sin_addr) != 1) {
        error = "not HOST:PORT: " + host_port;
        return false;
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = "connect " + host_port + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool send_all(int fd, const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
        // send may take fewer bytes than offered, hence the loop. With MSG_NOSIGNAL a connection
        // closed by the peer gives an error instead of a SIGPIPE that would end the test.
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

void parse_response(const std::string& raw, HttpResponse& response) {
    int status = 0;
    const std::size_t head_end = raw.find("\r\n\r\n");
    // The starred fields are not counted, so a match returns 1: HTTP/1.0 404 Not Found gives 404.
    if (head_end == std::string::npos || std::sscanf(raw.c_str(), "HTTP/%*d.%*d %d", &status) != 1) {
        response.error = "no HTTP response";
        return;
    }
    response.status = status;
    response.body = raw.substr(head_end + 4);
}

}  // namespace

HttpResponse http_get(const std::string& host_port, const std::string& path, double timeout_seconds) {
    HttpResponse response;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        response.error = std::strerror(errno);
        return response;
    }
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(timeout_seconds);
    // The fraction becomes microseconds: 2.5 gives 2 s and 500000 us. A limit of zero would mean
    // no limit.
    limit.tv_usec = static_cast<suseconds_t>((timeout_seconds - static_cast<double>(limit.tv_sec)) * 1e6);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    // HTTP/1.0: the server closes the connection after the body, unchunked.
    if (connect_to(fd, host_port, response.error) &&
        send_all(fd, "GET " + path + " HTTP/1.0\r\nHost: " + host_port + "\r\n\r\n")) {
        std::string raw;
        char buffer[65536];
        ssize_t n;
        while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) raw.append(buffer, static_cast<std::size_t>(n));
        // A timeout ends here too, and what was read so far is dropped. Zero means the server
        // closed, the normal end.
        if (n < 0) response.error = std::string("recv: ") + std::strerror(errno);
        else parse_response(raw, response);
    } else if (response.error.empty()) {
        response.error = "send failed";
    }
    close(fd);
    return response;
}

std::string url_encode(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // Plain char may be signed, and a negative value must not reach isalnum or the table
        // index. A slash, 0x2F, becomes %2F.
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        }
    }
    return out;
}
