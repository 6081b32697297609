// Settings and histories with every field set at random, for round trips.
#pragma once

#include "gui/settings/model.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace zp::gui::settings::test {

// Texts mixing quotes, backslashes, control characters, the separators of the
// stored form and non-ASCII letters.
std::string random_text(std::mt19937& gen);
Profile random_profile(std::mt19937& gen);
// Legacy fields stay at their defaults: they are never written.
Settings random_settings(std::mt19937& gen, std::size_t profiles);
CallRecord random_call_record(std::mt19937& gen);

}  // namespace zp::gui::settings::test
