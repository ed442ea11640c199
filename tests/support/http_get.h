// SPDX-License-Identifier: MIT
#pragma once
// A minimal HTTP/1.0 client for tests that talk to servers they started
// on the loopback interface.

#include <string>
#include <string_view>

struct HttpResponse {
    int status = 0;     // 0 when no answer came
    std::string body;
    std::string error;  // why there is no answer
};

// GET http://HOST:PORT/PATH, host an IPv4 address; bounded by timeout.
HttpResponse http_get(const std::string& host_port, const std::string& path, double timeout_seconds = 5.0);

// Percent-encodes everything but unreserved characters, for query values.
std::string url_encode(std::string_view text);
