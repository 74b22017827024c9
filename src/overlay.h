#pragma once
// The preview popup near the caret: what the keyboard engine asks of it.

#include <string_view>

namespace qm {

// Previews a new pending match near the caret when the pop-up setting allows it. Called after the
// keyboard engine has released its lock.
void show_overlay(std::string_view trigger, std::string_view replacement, bool is_sensitive);

// Hides the popup and forgets the previewed match.
void hide_overlay();

}  // namespace qm
