// The stored form of the settings (key "settings") and of the call history
// (key "recent"): the compact structured text, written with every field in
// declaration order, and read tolerantly: unknown fields are skipped, missing
// ones take their defaults, but a damaged value, a field of the wrong kind or
// range, an unknown enumerator, a field given twice or trailing text makes
// the whole value unreadable.
#pragma once

#include "gui/settings/model.h"
#include "gui/settings/structured_text.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace zp::gui::settings {

// One Settings record and nothing but whitespace after it.
[[nodiscard]] Result<Settings> parse_settings(std::string_view text);
std::string write_settings(const Settings& settings);

// A list of call records, newest first, and nothing but whitespace after it.
[[nodiscard]] Result<std::vector<CallRecord>> parse_history(std::string_view text);
std::string write_history(std::span<const CallRecord> history);

// The record readers and writers.
[[nodiscard]] Result<Settings> read_settings(TextReader& reader);
[[nodiscard]] Result<Profile> read_profile(TextReader& reader);
[[nodiscard]] Result<CallRecord> read_call_record(TextReader& reader);
void write_settings(TextWriter& writer, const Settings& settings);
void write_profile(TextWriter& writer, const Profile& profile);
void write_call_record(TextWriter& writer, const CallRecord& record);

// The codec list as the texts "OPUS", "G722", "PCMA", "PCMU". Reading maps
// each text loosely (whitespace, letter case) and drops unknown and repeated
// codecs; an element that is not a text is an error.
[[nodiscard]] Result<std::vector<CodecId>> read_codec_keys(TextReader& reader);
void write_codec_keys(TextWriter& writer, std::span<const CodecId> codecs);

}  // namespace zp::gui::settings
