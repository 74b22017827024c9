#include "overlay.h"

namespace qm {

// The popup window comes with the overlay's own work; until then nothing is shown.
void show_overlay(std::string_view, std::string_view, bool) {}

void hide_overlay() {}

}  // namespace qm
