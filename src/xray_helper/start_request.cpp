/*
 * Turns the text of start.json into a StartRequest or a refusal message without touching the file
 * system. It checks the size limit first, then parses the JSON without exceptions, then checks
 * both path members with one shared helper, "exe" before "config", so only the first problem found
 * is reported.
 */
#include "start_request.h"

#include <nlohmann/json.hpp>

namespace ovrin::helper {
namespace {

// Answers an empty string when the member passes every check and leaves its value in out;
// otherwise answers the first failed check as a message, and out may already hold the value.
std::string pathProblem(const nlohmann::json& object, const char* key, std::string& out) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::string("start.json has no text \"") + key + "\"";
    out = it->get<std::string>();
    if (out.empty()) return std::string("start.json has an empty \"") + key + "\"";
    if (out.find('\0') != std::string::npos)
        return std::string("start.json \"") + key + "\" contains a NUL character";
    // Absolute paths only: a path can then never be read as an option of the engine.
    if (out.front() != '/') return std::string("start.json \"") + key + "\" is not an absolute path";
    return {};
}

}  // namespace

std::variant<StartRequest, std::string> parseStartRequest(std::string_view text) {
    if (text.size() > kMaxStartRequestBytes) return std::string("start.json is too large");
    // With exceptions turned off, malformed text yields a discarded value instead of throwing, so
    // any input ends in a message.
    const nlohmann::json doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (doc.is_discarded()) return std::string("start.json is not valid JSON");
    if (!doc.is_object()) return std::string("start.json is not a JSON object");
    StartRequest request;
    if (std::string problem = pathProblem(doc, "exe", request.exe); !problem.empty()) return problem;
    if (std::string problem = pathProblem(doc, "config", request.config); !problem.empty()) return problem;
    return request;
}

}  // namespace ovrin::helper
