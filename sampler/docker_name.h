// SPDX-License-Identifier: MIT
#pragma once
// A docker container's name from its config.v2.json: the top-level
// "Name" member ("/web" for the container web). The file is written by
// the engine but holds what its users chose (labels, environment), so it
// is read bounded and scanned without recursion.

#include <optional>
#include <string>
#include <string_view>

// Bytes of config.v2.json read, at most; a longer file gives no name.
inline constexpr std::size_t max_docker_config_bytes = 1024 * 1024;

// Bytes of a name kept, at most; a longer one gives no name.
inline constexpr std::size_t max_docker_name_bytes = 255;

// The top-level "Name" string of a JSON object, without its leading "/";
// nothing when the text is not an object, has no such string member, or
// ends before it.
std::optional<std::string> docker_name_from_config(std::string_view json);

// <docker_root>/containers/<id>/config.v2.json read and scanned; nothing
// when it cannot be read (another user's engine, no such container).
std::optional<std::string> read_docker_name(const std::string& docker_root, const std::string& id);
