// The one JSON type of the program: every command argument, answer and event payload.
#pragma once
#include <nlohmann/json.hpp>

namespace zv {
using Json = nlohmann::json;
}
