/*
 * Builds the files that start the program at log-in, and writes or removes them.
 * set_run_at_startup leads: it finds the file's place, builds the text from the program's path and
 * passes it to write_launch_agent, where no text means removal. Outside Apple systems it then does
 * the same for the desktop entry. Both text builders first put the path through check_program_text
 * and then escape it by the rules of their own format. No state is kept in memory; the switch is
 * the presence of the files.
 */
#include "platform/startup.h"

#include "platform/files.h"
#include "util/text.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include <cstdint>
#include <vector>

namespace zp::platform {
namespace {

namespace fs = std::filesystem;

// A path goes into the file only as the UTF-8 text it is: a control
// character would not survive (or not be allowed in) the file's own syntax.
Result<void> check_program_text(std::string_view program) {
  if (program.empty()) return fail("program path is empty");
  // Checked before the loop, so that the bytes compared there belong to whole, well-formed
  // characters.
  if (!text::is_valid_utf8(program)) return fail("program path is not valid UTF-8");
  for (std::size_t i = 0; i < program.size(); ++i) {
    // Plain char may be signed: the byte C3, which begins "é" in UTF-8, would then be -61 and
    // count as a control character.
    const auto c = static_cast<unsigned char>(program[i]);
    if (c < 0x20 || c == 0x7F) return fail("program path holds a control character");
    // U+FFFE and U+FFFF (EF BF BE, EF BF BF) are no XML characters.
    if (c == 0xEF && program.substr(i, 2) == "\xEF\xBF" && i + 2 < program.size() &&
        (program[i + 2] == '\xBE' || program[i + 2] == '\xBF'))
      return fail("program path holds a character XML cannot carry");
  }
  return {};
}

// Goes through the input once, so the "&" of an inserted entity is not escaped again: a&b<c
// becomes a&amp;b&lt;c. Bytes of multi-byte characters match no case and pass unchanged.
std::string xml_escaped(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// One argument of a desktop entry's Exec key: quoted, with the characters
// that stay special inside quotes escaped, "%" doubled (field codes), and then
// the backslashes doubled by the string rules of the file itself.
std::string exec_argument(std::string_view s) {
  std::string quoted = "\"";
  for (char c : s) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
    if (c == '%') quoted += '%';
  }
  quoted += '"';
  // This pass must come second, because it also doubles the backslashes added above: $ becomes \$
  // and then \\$, while a single backslash becomes two and then four.
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

Result<fs::path> home() {
  auto h = env_text("HOME");
  if (!h) return fail("HOME is not set");
  return fs::path(*h);
}

}  // namespace

Result<std::string> launch_agent_plist(std::string_view program) {
  if (auto ok = check_program_text(program); !ok) return fail(std::move(ok.error()));
  // The label goes in unescaped, which holds as long as the constant has no XML special
  // characters.
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "    <key>Label</key>\n"
      "    <string>{}</string>\n"
      "    <key>ProgramArguments</key>\n"
      "    <array>\n"
      "        <string>{}</string>\n"
      "    </array>\n"
      "    <key>RunAtLoad</key>\n"
      "    <true/>\n"
      "</dict>\n"
      "</plist>\n",
      launch_agent_label, xml_escaped(program));
}

Result<std::string> autostart_entry(std::string_view program) {
  if (auto ok = check_program_text(program); !ok) return fail(std::move(ok.error()));
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=zemtalPhone\n"
      "Exec={}\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      exec_argument(program));
}

Result<void> write_launch_agent(const fs::path& file, const std::optional<std::string>& text) {
  if (text) {
    if (auto made = create_dirs(file.parent_path(), 0777); !made) return made;
    return replace_file(file, *text, 0666);
  }
  // lstat looks at the link itself, so a symbolic link whose target is gone still counts as
  // present, and unlink removes the link and not its target.
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return {};
  if (::unlink(file.c_str()) != 0) return fail(system_error("cannot remove " + file.string()));
  return {};
}

Result<fs::path> launch_agent_path() {
  auto h = home();
  if (!h) return fail(std::move(h.error()));
  return *h / "Library" / "LaunchAgents" / fmt::format("{}.plist", launch_agent_label);
}

Result<fs::path> autostart_path() {
  // A relative XDG_CONFIG_HOME is ignored, as the XDG rules ask, and the path under HOME is used.
  // With an absolute one HOME is not needed at all.
  if (auto xdg = env_text("XDG_CONFIG_HOME"); xdg && fs::path(*xdg).is_absolute())
    return fs::path(*xdg) / "autostart" / "zemtalPhone.desktop";
  auto h = home();
  if (!h) return fail(std::move(h.error()));
  return *h / ".config" / "autostart" / "zemtalPhone.desktop";
}

Result<void> set_run_at_startup(bool on, const fs::path& program) {
  auto plist_file = launch_agent_path();
  if (!plist_file) return fail(std::move(plist_file.error()));
  // Stays empty when switching off, which makes write_launch_agent remove the file; the program
  // path is then not examined.
  std::optional<std::string> plist;
  if (on) {
    // The text is built before the disk is touched, so a path that is refused leaves the existing
    // files as they were.
    auto text = launch_agent_plist(program.native());
    if (!text) return fail(std::move(text.error()));
    plist = std::move(*text);
  }
  if (auto written = write_launch_agent(*plist_file, plist); !written) return written;
#if !defined(__APPLE__)
  // The property list is already written or removed here, and an error from this point on does not
  // undo that.
  auto entry_file = autostart_path();
  if (!entry_file) return fail(std::move(entry_file.error()));
  std::optional<std::string> entry;
  if (on) entry = *autostart_entry(program.native());  // checked above by the same rules
  if (auto written = write_launch_agent(*entry_file, entry); !written) return written;
#endif
  return {};
}

Result<fs::path> program_path() {
#if defined(__APPLE__)
  std::uint32_t size = 0;
  // With a size of 0 the call copies nothing and stores the needed size, terminator included, in
  // size.
  _NSGetExecutablePath(nullptr, &size);
  std::string buf(size, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) != 0) return fail("cannot find the program's path");
  // Cuts the string at the terminator, which would otherwise stay in the path as a zero byte.
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  std::error_code ec;
  // Resolves links and ".." parts; if that fails, the path as the system gave it is still used.
  const fs::path real = fs::canonical(buf, ec);
  return ec ? fs::path(buf) : real;
#else
  std::error_code ec;
  const fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(Error(ec.message()).context("cannot find the program's path"));
  return p;
#endif
}

}  // namespace zp::platform
