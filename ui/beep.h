// The system's default beep, reached through one function so that tests can observe it.
#pragma once

#include <functional>

namespace vantrel {

void Beep();

// Replaces the sound with hook (tests count beeps); an empty hook restores the sound.
void SetBeepHook(std::function<void()> hook);

}  // namespace vantrel
