/*
 * Converts settings, profiles and call records to their stored text and back. Each record type has
 * a table that pairs a field name with a reader and a writer; read_fields and write_fields walk
 * these tables, and the member's type selects the read_value or write_value overload. Profiles
 * nest inside the settings, so the settings table leads back into read_profile and write_profile.
 * The parse functions go through whole(), which refuses text left over after the value.
 */
#include "gui/settings/stored_form.h"

#include "gui/settings/enum_names.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <type_traits>

namespace zp::gui::settings {
namespace {

// ---- values of each field type ----

Result<void> read_value(TextReader& r, bool& out) {
  // The target is assigned only after a successful read, so a failure leaves it unchanged. The
  // other overloads for single values keep this order.
  auto v = r.boolean();
  if (!v) return fail(std::move(v.error()));
  out = *v;
  return {};
}

// bool counts as std::integral as well; the constraint leaves it to its own overload.
template <std::integral T>
  requires(!std::same_as<T, bool>)
Result<void> read_value(TextReader& r, T& out) {
  auto v = r.integer<T>();
  if (!v) return fail(std::move(v.error()));
  out = *v;
  return {};
}

Result<void> read_value(TextReader& r, float& out) {
  auto v = r.float32();
  if (!v) return fail(std::move(v.error()));
  out = *v;
  return {};
}

Result<void> read_value(TextReader& r, std::string& out) {
  auto v = r.string();
  if (!v) return fail(std::move(v.error()));
  out = std::move(*v);
  return {};
}

template <class E>
  requires std::is_enum_v<E>
Result<void> read_value(TextReader& r, E& out) {
  // The position is taken before the name is consumed, so that an unknown variant is reported
  // where its name starts.
  const std::size_t at = r.mark();
  auto name = r.identifier();
  if (!name) return fail(r.error(fmt::format("expected enum {}", EnumNames<E>::type)));
  const auto value = enum_from_name<E>(*name);
  if (!value)
    return fail(
        r.error_at(at, fmt::format("unknown variant `{}`, expected enum {}", *name, EnumNames<E>::type)));
  out = *value;
  return {};
}

// "None" empties the target. For "Some(42)" the overload for T reads the 42, and end_some() then
// deals with the end of the wrapper, so its result decides whether the whole read succeeded.
template <class T>
Result<void> read_value(TextReader& r, std::optional<T>& out) {
  auto some = r.option_start();
  if (!some) return fail(std::move(some.error()));
  if (!*some) {
    out.reset();
    return {};
  }
  T value{};
  if (auto v = read_value(r, value); !v) return v;
  out = std::move(value);
  return r.end_some();
}

Result<void> read_value(TextReader& r, std::vector<Profile>& out) {
  // The stored list replaces what the target held instead of adding to it. The first profile that
  // cannot be read fails the whole list.
  out.clear();
  return r.list([&]() -> Result<void> {
    auto p = read_profile(r);
    if (!p) return fail(std::move(p.error()));
    out.push_back(std::move(*p));
    return {};
  });
}

void write_value(TextWriter& w, bool v) { w.boolean(v); }
template <std::integral T>
  requires(!std::same_as<T, bool>)
void write_value(TextWriter& w, T v) {
  w.integer(v);
}
void write_value(TextWriter& w, float v) { w.float32(v); }
void write_value(TextWriter& w, const std::string& v) { w.string(v); }
template <class E>
  requires std::is_enum_v<E>
void write_value(TextWriter& w, E v) {
  // Written bare, without quotes, since the reading side expects an identifier here and not a
  // string.
  w.raw(enum_name(v));
}
// A duration of 42 becomes Some(42), an empty one None, the two forms the matching read_value
// takes.
template <class T>
void write_value(TextWriter& w, const std::optional<T>& v) {
  if (!v) {
    w.raw("None");
    return;
  }
  w.raw("Some(");
  write_value(w, *v);
  w.raw(')');
}
void write_value(TextWriter& w, const std::vector<Profile>& v) {
  w.raw('[');
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i > 0) w.raw(',');
    write_profile(w, v[i]);
  }
  w.raw(']');
}

// ---- records as tables of fields ----

template <class R>
struct Field {
  // Compared exactly when reading. Renaming a field makes values stored under the old name count
  // as unknown, so they are skipped and the default stays.
  std::string_view name;
  // Plain function pointers, which keep the tables constexpr.
  Result<void> (*read)(TextReader&, R&);
  void (*write)(TextWriter&, const R&);  // none: read, never written
};

// Finds the record type behind a pointer to member: for &Profile::name, of type std::string
// Profile::*, it gives Profile.
template <class M>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
  using type = R;
};

// The member is a template argument and not a parameter, so the lambdas capture nothing and
// convert to the function pointers of Field.
template <auto M>
constexpr Field<typename MemberOf<decltype(M)>::type> field(std::string_view name) {
  using R = typename MemberOf<decltype(M)>::type;
  return {name, [](TextReader& r, R& rec) { return read_value(r, rec.*M); },
          [](TextWriter& w, const R& rec) { write_value(w, rec.*M); }};
}

template <auto M>
constexpr Field<typename MemberOf<decltype(M)>::type> legacy_field(std::string_view name) {
  // The reader stays, so old stores still load; write_fields passes over a row whose writer is
  // null.
  auto f = field<M>(name);
  f.write = nullptr;
  return f;
}

// The codec list has no read_value overload; it is stored as a list of text keys and needs this
// pair of functions in its table row.
Result<void> read_codecs(TextReader& r, Settings& s) {
  auto codecs = read_codec_keys(r);
  if (!codecs) return fail(std::move(codecs.error()));
  s.codecs = std::move(*codecs);
  return {};
}
void write_codecs(TextWriter& w, const Settings& s) { write_codec_keys(w, s.codecs); }

// Rows are written in this order but may be read in any. The array size must match the number of
// rows: one row too many does not compile, one too few leaves an entry with an empty name and null
// functions.
constexpr std::array<Field<Settings>, 40> settings_fields{
    field<&Settings::profiles>("profiles"),
    field<&Settings::active>("active"),
    field<&Settings::expires>("expires"),
    field<&Settings::auto_answer>("auto_answer"),
    field<&Settings::sounds>("sounds"),
    field<&Settings::dnd>("dnd"),
    field<&Settings::record_calls>("record_calls"),
    field<&Settings::speaker_volume>("speaker_volume"),
    field<&Settings::mic_volume>("mic_volume"),
    field<&Settings::onboarded>("onboarded"),
    field<&Settings::input_device>("input_device"),
    field<&Settings::output_device>("output_device"),
    field<&Settings::theme>("theme"),
    Field<Settings>{"codecs", read_codecs, write_codecs},
    field<&Settings::echo_cancel>("echo_cancel"),
    field<&Settings::noise_suppress>("noise_suppress"),
    field<&Settings::auto_gain>("auto_gain"),
    field<&Settings::vad>("vad"),
    field<&Settings::ringtone>("ringtone"),
    field<&Settings::ring_volume>("ring_volume"),
    field<&Settings::ring_device>("ring_device"),
    field<&Settings::call_waiting>("call_waiting"),
    field<&Settings::dtmf>("dtmf"),
    field<&Settings::auto_answer_delay>("auto_answer_delay"),
    field<&Settings::deny>("deny"),
    field<&Settings::forward>("forward"),
    field<&Settings::forward_to>("forward_to"),
    field<&Settings::forward_secs>("forward_secs"),
    field<&Settings::record_dir>("record_dir"),
    field<&Settings::bring_to_front>("bring_to_front"),
    field<&Settings::run_at_startup>("run_at_startup"),
    field<&Settings::log_to_file>("log_to_file"),
    field<&Settings::update_check>("update_check"),
    field<&Settings::last_update_check>("last_update_check"),
    legacy_field<&Settings::server>("server"),
    legacy_field<&Settings::username>("username"),
    legacy_field<&Settings::auth_username>("auth_username"),
    legacy_field<&Settings::domain>("domain"),
    legacy_field<&Settings::display_name>("display_name"),
    legacy_field<&Settings::remember_password>("remember_password"),
};

// A member of Profile without a row here is not stored and comes back with its default after
// loading.
constexpr std::array<Field<Profile>, 17> profile_fields{
    field<&Profile::kind>("kind"),
    field<&Profile::name>("name"),
    field<&Profile::server>("server"),
    field<&Profile::username>("username"),
    field<&Profile::auth_username>("auth_username"),
    field<&Profile::domain>("domain"),
    field<&Profile::display_name>("display_name"),
    field<&Profile::remember_password>("remember_password"),
    field<&Profile::local_port>("local_port"),
    field<&Profile::rtp_port_min>("rtp_port_min"),
    field<&Profile::rtp_port_max>("rtp_port_max"),
    field<&Profile::rport>("rport"),
    field<&Profile::keepalive_secs>("keepalive_secs"),
    field<&Profile::stun_server>("stun_server"),
    field<&Profile::srv_lookup>("srv_lookup"),
    field<&Profile::nameserver>("nameserver"),
    field<&Profile::transport>("transport"),
};

// The positions matter: read_call_record names its required fields by index, so moving a row means
// changing the indices there.
constexpr std::array<Field<CallRecord>, 5> call_record_fields{
    field<&CallRecord::direction>("direction"),
    field<&CallRecord::remote>("remote"),
    field<&CallRecord::display>("display"),
    field<&CallRecord::started>("started"),
    field<&CallRecord::duration>("duration"),
};

// Reads a record into `rec`, which holds the defaults of the fields not seen.
// Gives which fields were seen.
template <class R, std::size_t N>
Result<std::bitset<N>> read_fields(TextReader& r, R& rec, const std::array<Field<R>, N>& fields) {
  std::bitset<N> seen;
  auto read = r.record([&](std::string_view name) -> Result<void> {
    for (std::size_t i = 0; i < N; ++i) {
      if (fields[i].name != name) continue;
      // A repeated field is an error; otherwise the later value would silently replace the earlier
      // one.
      if (seen[i]) return fail(r.error(fmt::format("duplicate field `{}`", name)));
      seen[i] = true;
      return fields[i].read(r, rec);
    }
    // The value must still be consumed, or the reader would stand in the middle of the field when
    // it looks for the next name.
    return r.skip_value();  // a field of another version
  });
  if (!read) return fail(std::move(read.error()));
  return seen;
}

template <class R, std::size_t N>
void write_fields(TextWriter& w, const R& rec, const std::array<Field<R>, N>& fields) {
  w.raw('(');
  // Follows the fields written, not the rows visited, so a skipped row at the start would leave it
  // true for the first field that is written.
  bool first = true;
  for (const auto& f : fields) {
    if (f.write == nullptr) continue;
    w.field(f.name, first);
    first = false;
    f.write(w, rec);
  }
  w.raw(')');
}

// Reads one value that must fill the text. A complete value with more text behind it fails, so a
// damaged store is not accepted for its readable beginning.
template <class T>
Result<T> whole(std::string_view text, Result<T> (*read)(TextReader&)) {
  TextReader r(text);
  auto value = read(r);
  if (!value) return value;
  if (!r.at_end()) return fail(r.error("trailing characters"));
  return value;
}

// One unreadable record fails the whole history; the records before it are dropped with the local
// list.
Result<std::vector<CallRecord>> read_history(TextReader& r) {
  std::vector<CallRecord> out;
  auto read = r.list([&]() -> Result<void> {
    auto rec = read_call_record(r);
    if (!rec) return fail(std::move(rec.error()));
    out.push_back(std::move(*rec));
    return {};
  });
  if (!read) return fail(std::move(read.error()));
  return out;
}

}  // namespace

// No field is required, so the set of seen fields is not looked at and absent ones keep the
// defaults of Settings. The result is not migrated yet: its profile list may be empty.
Result<Settings> read_settings(TextReader& r) {
  Settings s;
  if (auto seen = read_fields(r, s, settings_fields); !seen) return fail(std::move(seen.error()));
  return s;
}

Result<Profile> read_profile(TextReader& r) {
  Profile p;
  if (auto seen = read_fields(r, p, profile_fields); !seen) return fail(std::move(seen.error()));
  return p;
}

Result<CallRecord> read_call_record(TextReader& r) {
  CallRecord rec;
  auto seen = read_fields(r, rec, call_record_fields);
  if (!seen) return fail(std::move(seen.error()));
  // The other two, display and duration, are optional members for which absence is a valid value.
  // A record without its start time fails with "missing field `started`".
  for (std::size_t i : {0u, 1u, 3u}) {  // direction, remote, started
    if (!(*seen)[i]) return fail(r.error(fmt::format("missing field `{}`", call_record_fields[i].name)));
  }
  return rec;
}

Result<std::vector<CodecId>> read_codec_keys(TextReader& r) {
  std::vector<CodecId> out;
  auto read = r.list([&]() -> Result<void> {
    auto key = r.string();
    if (!key) return fail(std::move(key.error()));
    // An unknown key is dropped without an error, and a repeated one keeps its first place: a, x,
    // b, a with x unknown gives a, b. The order, which is the preference, survives. The result may
    // be empty, in which case Settings::migrate() puts the default list back.
    const auto id = CodecId::from_key(*key);
    if (id && std::find(out.begin(), out.end(), *id) == out.end()) out.push_back(*id);
    return {};
  });
  if (!read) return fail(std::move(read.error()));
  return out;
}

void write_settings(TextWriter& w, const Settings& s) { write_fields(w, s, settings_fields); }
void write_profile(TextWriter& w, const Profile& p) { write_fields(w, p, profile_fields); }
void write_call_record(TextWriter& w, const CallRecord& rec) { write_fields(w, rec, call_record_fields); }

void write_codec_keys(TextWriter& w, std::span<const CodecId> codecs) {
  w.raw('[');
  for (std::size_t i = 0; i < codecs.size(); ++i) {
    if (i > 0) w.raw(',');
    // Stores the codec's key, the text that CodecId::from_key looks up on reading.
    w.string(codecs[i].key());
  }
  w.raw(']');
}

Result<Settings> parse_settings(std::string_view text) { return whole<Settings>(text, read_settings); }

std::string write_settings(const Settings& settings) {
  TextWriter w;
  write_settings(w, settings);
  // The text is taken from the writer as an rvalue; the writer is not used after this.
  return std::move(w).text();
}

Result<std::vector<CallRecord>> parse_history(std::string_view text) {
  return whole<std::vector<CallRecord>>(text, read_history);
}

std::string write_history(std::span<const CallRecord> history) {
  TextWriter w;
  // Records keep the order of the span, and an empty history is written as "[]".
  w.raw('[');
  for (std::size_t i = 0; i < history.size(); ++i) {
    if (i > 0) w.raw(',');
    write_call_record(w, history[i]);
  }
  w.raw(']');
  return std::move(w).text();
}

}  // namespace zp::gui::settings
