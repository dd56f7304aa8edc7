// Headers nearly every translation unit includes, parsed once per target.
// Only standard and third-party headers belong here: nothing of ours, so a
// change to our headers never rebuilds the precompiled header.
#pragma once

#ifdef __cplusplus
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <tl/expected.hpp>
#endif
