/*
 * Starts a PulseAudio server with null sinks and a tone source in a temporary folder, points this
 * process's environment at it, and records from its sources through parec. The server object's
 * constructor raises the priority, spawns the daemon and polls until it answers; its destructor
 * stops the daemon and puts priority and environment back. A recording pairs a parec child with a
 * reader thread: samples travel through a pipe into a buffer guarded by a mutex, and the condition
 * variable wakes whoever waits for the first bytes or for the full count.
 */
#include "pulseaudio.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

extern char** environ;

namespace zp::test {
namespace {

using namespace std::chrono_literals;

// norewinds=1: without it a null sink consumed only 38-44k frames/s of a
// 48 kHz stream on the test machines. module-sine-source is not clocked (a
// reader gets a second of tone in ~50 ms), so the microphone is module-sine
// playing into a null sink whose monitor is read.
constexpr std::string_view server_script = R"pa(.fail
load-module module-native-protocol-unix socket=@DIR@/native auth-anonymous=1
load-module module-null-sink sink_name=zp_speaker sink_properties=device.description=ZP_Speaker rate=48000 channels=2 norewinds=1
load-module module-null-sink sink_name=zp_headset sink_properties=device.description=ZP_Headset rate=48000 channels=2 norewinds=1
load-module module-null-sink sink_name=zp_tone sink_properties=device.description=ZP_Tone rate=48000 channels=1 norewinds=1
load-module module-sine sink=zp_tone frequency=@TONE@
load-module module-null-source source_name=zp_silence description=ZP_Silence rate=48000 channels=1
set-default-sink zp_speaker
set-default-source zp_tone.monitor
)pa";

// Without these PCMs PortAudio lists only "pulse" and "default".
constexpr std::string_view client_asoundrc = R"pa(pcm.zp_speaker {
    type pulse
    device zp_speaker
    hint { show on  description "ZP Speaker (null sink)" }
}
pcm.zp_headset {
    type pulse
    device zp_headset
    hint { show on  description "ZP Headset (null sink)" }
}
pcm.zp_tone {
    type pulse
    device zp_tone.monitor
    hint { show on  description "ZP Tone microphone" }
}
pcm.zp_silence {
    type pulse
    device zp_silence
    hint { show on  description "ZP Silent microphone" }
}
# PortAudio opens every PCM the configuration names while it scans. The A52
# encoder plugin loads libavcodec and its kin for that, and when a rescan
# unloads them again their static memory looks leaked to LeakSanitizer. A
# built-in type that fails to open keeps them out.
pcm.!a52 {
    type hw
    card 99
}
)pa";

std::string replace_all(std::string text, std::string_view what, const std::string& with) {
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

void write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The server has bound its socket and takes connections (pactl would print
// "Connection refused" while it is still starting).
bool accepts(const std::filesystem::path& socket_path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = socket_path.string();
  // sun_path must also hold the terminating zero, so a path exactly as long as the array is
  // refused too.
  if (path.size() >= sizeof(addr.sun_path)) {
    ::close(fd);
    return false;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
  ::close(fd);
  return ok;
}

// A true result has also reaped the child, so its pid may be reused by the system and must not be
// signalled or waited for again.
bool exited(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

// Polls every 10 ms so that a child which obeys SIGTERM costs little time. After the grace period
// comes SIGKILL, which cannot be caught, and a blocking wait that is repeated when a signal
// interrupts it.
void terminate_and_reap(pid_t pid, std::chrono::milliseconds grace) {
  ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < deadline) {
    if (exited(pid)) return;
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

PulseAudioServer::PulseAudioServer(unsigned tone_hz) {
  // Sound runs in real time: on a machine busy with compilers, threads at the
  // default priority stall long enough to underrun a stream, which adds
  // silence to whatever is being measured. Threads started from here on (the
  // server, parec, PortAudio's and the player's) inherit a higher priority.
  errno = 0;
  // -1 is a valid nice value, so only errno, cleared just before, tells it from a failure. If
  // raising the priority is refused, as it is for most ordinary users, old_nice_ stays empty and
  // the destructor leaves the priority alone.
  const int old_nice = ::getpriority(PRIO_PROCESS, 0);
  if (errno == 0 && ::setpriority(PRIO_PROCESS, 0, -10) == 0) old_nice_ = old_nice;
  start(tone_hz);
}

PulseAudioServer::~PulseAudioServer() {
  stop();
  if (old_nice_) ::setpriority(PRIO_PROCESS, 0, *old_nice_);
  // Newest first, so that if a name was saved twice, its oldest value is set last and stays.
  for (auto it = saved_env_.rbegin(); it != saved_env_.rend(); ++it) {
    if (it->second)
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    else
      ::unsetenv(it->first.c_str());
  }
}

void PulseAudioServer::stop() {
  if (pid_ > 0) terminate_and_reap(pid_, 3s);
  pid_ = -1;
}

// The old value is copied before setenv(), which may invalidate the pointer from getenv(). nullopt
// marks a variable that did not exist, so the destructor removes it instead of leaving it empty.
void PulseAudioServer::set_env(const char* name, const std::string& value) {
  const char* old = std::getenv(name);
  saved_env_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  ::setenv(name, value.c_str(), 1);
}

void PulseAudioServer::start(unsigned tone_hz) {
  const auto dir = dir_.path();
  const auto server_home = dir / "server-home";
  const auto client_home = dir / "client-home";
  const auto runtime = dir / "runtime";
  std::filesystem::create_directories(server_home);
  std::filesystem::create_directories(client_home / ".config");
  std::filesystem::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  write_file(dir / "server.pa", replace_all(replace_all(std::string(server_script), "@DIR@", dir.string()),
                                            "@TONE@", std::to_string(tone_hz)));
  write_file(client_home / ".asoundrc", client_asoundrc);

  // The daemon's own environment: nothing of the caller's session, no D-Bus, no X.
  std::vector<std::string> env;
  // The "=" makes each prefix match a whole name: "HOME=" drops HOME=/root but keeps HOMEPAGE=x.
  // Some of these are set anew below; the others stay absent.
  static constexpr std::string_view dropped[] = {
      "DBUS_SESSION_BUS_ADDRESS=", "DISPLAY=",        "PULSE_SERVER=",
      "PULSE_RUNTIME_PATH=",       "PULSE_COOKIE=",   "HOME=",
      "XDG_RUNTIME_DIR=",          "XDG_CONFIG_HOME="};
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    bool drop = false;
    for (const auto prefix : dropped) drop = drop || entry.starts_with(prefix);
    if (!drop) env.emplace_back(entry);
  }
  env.push_back("HOME=" + server_home.string());
  env.push_back("XDG_CONFIG_HOME=" + (server_home / ".config").string());
  env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
  env.push_back("PULSE_RUNTIME_PATH=" + (runtime / "pulse").string());
  std::vector<char*> envp;
  // envp points into the strings of env, so env must not change from here until the spawn. The
  // same holds for args and argv.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> args = {"pulseaudio",
                                   "-n",
                                   "-F",
                                   (dir / "server.pa").string(),
                                   "--daemonize=no",
                                   "--exit-idle-time=-1",
                                   "--use-pid-file=no",
                                   "--system=no",
                                   "--disallow-exit=no",
                                   "--realtime=no",
                                   "--high-priority=no",
                                   "--log-target=stderr",
                                   "--log-level=notice"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const std::string log_path = (dir / "pulseaudio.log").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The actions run in this order: stdout must be the log before stderr is duplicated from it.
  // Sharing one open file also gives both one write position, so neither overwrites the other.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "pulseaudio", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    failure_ = "cannot run pulseaudio (it is in tools/install-deps.sh)";
    return;
  }

  // This process (and the tools run from it) talks to the new server only.
  set_env("PULSE_SERVER", "unix:" + (dir / "native").string());
  set_env("HOME", client_home.string());
  set_env("XDG_CONFIG_HOME", (client_home / ".config").string());

  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (exited(pid)) {
      failure_ = "pulseaudio exited:\n" + log();
      return;
    }
    // The plain connect comes first, so pactl is run only once something listens. pactl finds the
    // server through PULSE_SERVER, which is why the environment is set before this loop. pid_ is
    // stored only on success.
    if (accepts(dir / "native") && run_command({"pactl", "info"}).exit_code == 0) {
      pid_ = pid;
      return;
    }
    std::this_thread::sleep_for(25ms);
  }
  // pid_ does not hold this child yet, so stop() would miss it. Ending it before log() is called
  // also gets its last output into the message.
  terminate_and_reap(pid, 1s);
  failure_ = "pulseaudio did not answer within 10 s:\n" + log();
}

std::string PulseAudioServer::log() const {
  std::ifstream in(dir_ / "pulseaudio.log");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

CommandResult PulseAudioServer::pactl(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"pactl"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(argv);
}

// Gives one entry per playing stream, so a sink with two streams appears twice. The two listings
// are joined on the sink index: the sink line "3 zp_headset" and the input line "12 3" yield
// "zp_headset". An index missing from the first listing yields "?".
std::vector<std::string> PulseAudioServer::playback_sinks() const {
  // "index name driver format state" and "index sink client driver spec", tab-separated.
  std::vector<std::pair<std::string, std::string>> sinks;
  std::istringstream sink_lines(pactl({"list", "short", "sinks"}).out);
  for (std::string line; std::getline(sink_lines, line);) {
    std::istringstream fields(line);
    std::string index, name;
    if (fields >> index >> name) sinks.emplace_back(index, name);
  }
  std::vector<std::string> out;
  std::istringstream input_lines(pactl({"list", "short", "sink-inputs"}).out);
  for (std::string line; std::getline(input_lines, line);) {
    std::istringstream fields(line);
    std::string index, sink;
    if (!(fields >> index >> sink)) continue;
    std::string name = "?";
    for (const auto& [i, n] : sinks) {
      if (i == sink) name = n;
    }
    out.push_back(name);
  }
  return out;
}

PulseRecording::PulseRecording(const std::string& source, std::uint32_t rate_hz, std::size_t samples) {
  int fds[2];
  if (::pipe(fds) != 0) return;
  std::vector<std::string> args = {
      "parec", "--device=" + source, "--format=s16le", "--rate=" + std::to_string(rate_hz), "--channels=1",
      "--raw", "--latency-msec=20"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The child keeps the write end only as its stdout, and the parent closes its own copy after the
  // spawn. The reader therefore sees the end of the pipe when parec exits, which stop() relies on.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  const int rc = posix_spawnp(&pid_, "parec", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    pid_ = -1;
    ::close(fds[0]);
    return;
  }
  // A mono s16 sample takes two bytes, so 8000 samples ask for 16000 bytes. The thread takes over
  // the read end and closes it when it finishes.
  reader_ = std::thread([this, fd = fds[0], bytes = samples * 2] { read_all(fd, bytes); });
}

PulseRecording::~PulseRecording() { stop(); }

void PulseRecording::read_all(int fd, std::size_t bytes) {
  // After the wanted bytes, keep draining until parec is stopped, so that it
  // never writes into a closed pipe.
  std::vector<std::uint8_t> buf(16384);
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    {
      std::lock_guard lock(mutex_);
      // Keeps no more than is still wanted: with 40000 bytes asked for and 32768 held, a read of
      // 16384 adds 7232. The inner min keeps the unsigned subtraction from wrapping.
      const std::size_t keep = std::min(static_cast<std::size_t>(n), bytes - std::min(bytes, bytes_.size()));
      bytes_.insert(bytes_.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(keep));
      if (bytes_.size() >= bytes) done_ = true;
    }
    changed_.notify_all();
  }
  ::close(fd);
  {
    std::lock_guard lock(mutex_);
    // The end of the pipe counts as done even with too few bytes, so finish() does not wait out
    // its timeout after parec has died.
    done_ = true;
  }
  changed_.notify_all();
}

bool PulseRecording::wait_started(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return !bytes_.empty(); });
}

// On a timeout this returns the samples that have arrived, which may be fewer than asked for or
// none. It also ends the recording.
std::vector<std::int16_t> PulseRecording::finish(std::chrono::milliseconds timeout) {
  {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return done_; });
  }
  // The lock must be released by now: stop() joins the reader, which needs mutex_ before it can
  // end.
  stop();
  std::lock_guard lock(mutex_);
  std::vector<std::int16_t> out(bytes_.size() / 2);
  // The low byte comes first: 0x34 0x12 becomes 0x1234, and 0xff 0xff becomes -1.
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::int16_t>(bytes_[2 * i] | (bytes_[2 * i + 1] << 8));
  return out;
}

// parec must end before the join, because the reader leaves its loop only when the pipe closes or
// fails. A repeated call finds no pid and no joinable thread, so the destructor can follow
// finish().
void PulseRecording::stop() {
  if (pid_ > 0) {
    terminate_and_reap(pid_, 1s);
    pid_ = -1;
  }
  if (reader_.joinable()) reader_.join();
}

}  // namespace zp::test
