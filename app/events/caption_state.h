// CaptionState: a window's title-bar button state, the answer of the command
// window_caption and the payload of "window-caption". `hover` and `pressed`
// are written as null (never left out) when no button is meant.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

namespace tarno::app::events {

enum class CaptionButton { minimize, maximize, close };

struct CaptionState {
  std::optional<CaptionButton> hover;
  std::optional<CaptionButton> pressed;
  bool maximized = false;
  bool active = true;
};

void to_json(nlohmann::json& out, const CaptionState& state);

}  // namespace tarno::app::events
