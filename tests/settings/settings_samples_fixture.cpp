/*
 * Generates random settings, profiles and call records for the round-trip tests of the stored
 * form. All draws come from the generator passed in, so one seed gives the same sequence again
 * with the same library, and adding or moving a draw changes the values after it. The values lean
 * towards the awkward ones: type limits, subnormal floats, negative zero, and texts full of quotes
 * and separators. They are meant to survive writing and reading, not to make sense as a
 * configuration, so ports and indexes are not kept in a useful range.
 */
#include "settings_samples.h"

#include <algorithm>
#include <array>
#include <limits>

namespace zp::gui::settings::test {
namespace {

// Both ends are included. T has to be an integer type that std::uniform_int_distribution accepts,
// which leaves out bool and the char types.
template <class T>
T pick(std::mt19937& gen, T lo, T hi) {
  return std::uniform_int_distribution<T>(lo, hi)(gen);
}

bool coin(std::mt19937& gen) { return pick(gen, 0, 1) == 1; }

// Casts a number from 0 to count - 1, so the enumerators must run from 0 without gaps. The count
// is passed by hand: after adding an enumerator, raise it at the calls, or the new one is never
// drawn.
template <class E>
E random_enum(std::mt19937& gen, int count) {
  return static_cast<E>(pick(gen, 0, count - 1));
}

// NaN is left out, because it is unequal to itself and would fail the comparison after a round
// trip.
float random_float(std::mt19937& gen) {
  switch (pick(gen, 0, 5)) {
    case 0: return 0.8f;
    case 1: return 1.0f;
    case 2: return std::uniform_real_distribution<float>(0, 1.5f)(gen);
    case 3: return std::uniform_real_distribution<float>(-1e30f, 1e30f)(gen);
    // Small multiples of the smallest subnormal float, whose decimal text has many zeros after the
    // point.
    case 4: return std::numeric_limits<float>::denorm_min() * static_cast<float>(pick(gen, 1, 1000));
    // Equal to 0.0 under ==, so losing the sign shows only when the bits are compared.
    default: return -0.0f;
  }
}

// A present but empty text is possible too, and it has to stay different from an absent one.
std::optional<std::string> random_optional(std::mt19937& gen) {
  if (coin(gen)) return std::nullopt;
  return random_text(gen);
}

// Each limit comes up at least a quarter of the time; a plain uniform draw over 64 bits would
// practically never hit one.
template <class T>
T random_int(std::mt19937& gen) {
  switch (pick(gen, 0, 3)) {
    case 0: return std::numeric_limits<T>::min();
    case 1: return std::numeric_limits<T>::max();
    default: return pick<T>(gen, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
  }
}

}  // namespace

std::string random_text(std::mt19937& gen) {
  // Each piece is valid UTF-8, so joining them is valid too, and the writer has nothing to
  // replace. The NUL is built with a count because a string made from the literal would end before
  // it.
  static const std::array<std::string, 20> pieces = {"a",
                                                     "Z",
                                                     "0",
                                                     " ",
                                                     "\"",
                                                     "\\",
                                                     "\n",
                                                     "\r",
                                                     "\t",
                                                     std::string(1, '\0'),
                                                     "\x01",
                                                     "\x1f",
                                                     "\x7f",
                                                     "\xC3\xA9",          // é
                                                     "\xD0\xB6",          // ж
                                                     "\xF0\x9F\x98\x80",  // 😀
                                                     "|",
                                                     ",",
                                                     ":",
                                                     "()[]"};
  std::string out;
  // Zero pieces give the empty text.
  const int n = pick(gen, 0, 12);
  for (int i = 0; i < n; ++i)
    out += pieces[static_cast<std::size_t>(pick<std::size_t>(gen, 0, pieces.size() - 1))];
  return out;
}

Profile random_profile(std::mt19937& gen) {
  Profile p;
  p.kind = random_enum<ProfileKind>(gen, 2);
  p.name = random_text(gen);
  p.server = random_text(gen);
  p.username = random_text(gen);
  p.auth_username = random_text(gen);
  p.domain = random_text(gen);
  p.display_name = random_text(gen);
  p.remember_password = coin(gen);
  p.local_port = random_int<std::uint16_t>(gen);
  p.rtp_port_min = random_int<std::uint16_t>(gen);
  p.rtp_port_max = random_int<std::uint16_t>(gen);
  p.rport = coin(gen);
  p.keepalive_secs = random_int<std::uint32_t>(gen);
  p.stun_server = random_text(gen);
  p.srv_lookup = coin(gen);
  p.nameserver = random_text(gen);
  p.transport = random_enum<TransportSetting>(gen, 2);
  return p;
}

Settings random_settings(std::mt19937& gen, std::size_t profiles) {
  Settings s;
  for (std::size_t i = 0; i < profiles; ++i) s.profiles.push_back(random_profile(gen));
  // Usually far beyond the number of profiles. Reading does not clamp it, so it must come back
  // unchanged.
  s.active = random_int<std::uint64_t>(gen);
  s.expires = random_int<std::uint32_t>(gen);
  s.auto_answer = coin(gen);
  s.sounds = coin(gen);
  s.dnd = coin(gen);
  s.record_calls = coin(gen);
  s.speaker_volume = random_float(gen);
  s.mic_volume = random_float(gen);
  s.onboarded = coin(gen);
  s.input_device = random_optional(gen);
  s.output_device = random_optional(gen);
  s.theme = random_enum<Theme>(gen, 2);
  std::vector<CodecId> all{CodecId::Opus, CodecId::G722, CodecId::Pcma, CodecId::Pcmu};
  std::shuffle(all.begin(), all.end(), gen);
  // Cuts the shuffled list at position 0 to 4, leaving that many different codecs. An offset of 0
  // gives an empty list, which reading must not replace by the default one.
  all.erase(all.begin() + pick(gen, 0, 4), all.end());
  s.codecs = all;
  s.echo_cancel = coin(gen);
  s.noise_suppress = coin(gen);
  s.auto_gain = coin(gen);
  s.vad = coin(gen);
  s.ringtone = random_text(gen);
  s.ring_volume = random_float(gen);
  s.ring_device = random_optional(gen);
  s.call_waiting = coin(gen);
  s.dtmf = random_enum<DtmfSetting>(gen, 4);
  s.auto_answer_delay = random_int<std::uint32_t>(gen);
  s.deny = random_enum<DenySetting>(gen, 3);
  s.forward = random_enum<ForwardSetting>(gen, 3);
  s.forward_to = random_text(gen);
  s.forward_secs = random_int<std::uint32_t>(gen);
  s.record_dir = random_text(gen);
  s.bring_to_front = coin(gen);
  s.run_at_startup = coin(gen);
  s.log_to_file = coin(gen);
  s.update_check = random_enum<UpdateCheck>(gen, 3);
  s.last_update_check = random_int<std::int64_t>(gen);
  return s;
}

// Covers the optional fields both ways, display and duration each being set about half the time.
CallRecord random_call_record(std::mt19937& gen) {
  CallRecord r;
  r.direction = random_enum<Direction>(gen, 3);
  r.remote = random_text(gen);
  r.display = random_optional(gen);
  r.started = random_int<std::int64_t>(gen);
  if (coin(gen)) r.duration = random_int<std::uint64_t>(gen);
  return r;
}

}  // namespace zp::gui::settings::test
