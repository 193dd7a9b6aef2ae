#pragma once
// The check that a robot model's device configuration text is one the control
// software's device manager can read: a "ModulePreference" whose first
// "Preference" names a memory.

#include <string>

namespace VQ {

bool isBxmConfigFile(const std::string& text);

}  // namespace VQ
