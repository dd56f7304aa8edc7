#include "app/events/caption_state.h"

namespace tarno::app::events {
namespace {

nlohmann::json button_json(const std::optional<CaptionButton>& button) {
  if (!button) return nullptr;
  switch (*button) {
    case CaptionButton::minimize:
      return "minimize";
    case CaptionButton::maximize:
      return "maximize";
    case CaptionButton::close:
      return "close";
  }
  return nullptr;
}

}  // namespace

void to_json(nlohmann::json& out, const CaptionState& state) {
  out = nlohmann::json{{"hover", button_json(state.hover)},
                       {"pressed", button_json(state.pressed)},
                       {"maximized", state.maximized},
                       {"active", state.active}};
}

}  // namespace tarno::app::events
