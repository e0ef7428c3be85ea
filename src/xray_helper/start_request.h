#pragma once
// The request the client leaves in "start.json": which engine to start with which
// configuration. Pure, so it can be tested and fuzzed on its own.
#include <string>
#include <string_view>
#include <variant>

namespace ovrin::helper {

struct StartRequest {
    std::string exe;
    std::string config;
};

// The largest start.json the helper reads; anything longer is refused.
inline constexpr std::size_t kMaxStartRequestBytes = 64 * 1024;

// A JSON object with the text members "exe" and "config", each an absolute path without NUL
// characters; otherwise the reason it is refused.
std::variant<StartRequest, std::string> parseStartRequest(std::string_view text);

}  // namespace ovrin::helper
