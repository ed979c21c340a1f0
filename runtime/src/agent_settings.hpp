#pragma once
// The settings record of an agent on this computer and its rules.

#include <optional>

#include "orvak/json.hpp"

namespace orvak::runtime {

// The six members exactly, each of its type, within the rules; otherwise none.
std::optional<Json> checked_agent_settings(const Json& value);

}  // namespace orvak::runtime
