/*
 * Gives media tests an independent view of what was sent and recorded. Datagrams are written and
 * read as raw bytes, and what the loopback peer receives goes through the same header reader.
 * Recordings are split into two channels, and audio can be played to a DTMF receiver. A tshark
 * child process provides a second decoding: start it, send the traffic, then call stop for the
 * rows, while its destructor clears up whatever is left.
 */
#include "rtp_fixture.h"

#include <gtest/gtest.h>
#include <spandsp.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace zp::media::test {

// Multi-byte fields go out high byte first. The payload type must stay below 128, since its top
// bit would land on the marker.
Bytes rtp_datagram(std::uint8_t payload_type, std::uint16_t seq, std::uint32_t timestamp, std::uint32_t ssrc,
                   std::span<const std::uint8_t> payload, bool marker) {
  Bytes b(12 + payload.size());
  b[0] = 0x80;
  b[1] = static_cast<std::uint8_t>((marker ? 0x80 : 0) | payload_type);
  b[2] = static_cast<std::uint8_t>(seq >> 8);
  b[3] = static_cast<std::uint8_t>(seq);
  for (int i = 0; i < 4; ++i) {
    b[4 + i] = static_cast<std::uint8_t>(timestamp >> (24 - 8 * i));
    b[8 + i] = static_cast<std::uint8_t>(ssrc >> (24 - 8 * i));
  }
  std::copy(payload.begin(), payload.end(), b.begin() + 12);
  return b;
}

// Fewer than 12 bytes give a default result with only the time set, so version 0 marks a runt.
// CSRCs, extension and padding are not stripped: they stay at their places in the payload.
WireRtp read_wire(std::span<const std::uint8_t> d) {
  WireRtp w;
  // This is the moment of reading, not of arrival; a datagram that waited in the socket gets a
  // later time.
  w.at = std::chrono::steady_clock::now();
  if (d.size() < 12) return w;
  w.version = d[0] >> 6;
  w.padding = (d[0] & 0x20) != 0;
  w.extension = (d[0] & 0x10) != 0;
  w.csrc_count = d[0] & 0x0F;
  w.marker = (d[1] & 0x80) != 0;
  w.payload_type = d[1] & 0x7F;
  w.seq = static_cast<std::uint16_t>((d[2] << 8) | d[3]);
  // Each byte is widened first so that the shift by 24 happens in unsigned 32-bit arithmetic.
  w.timestamp = (std::uint32_t{d[4]} << 24) | (std::uint32_t{d[5]} << 16) | (std::uint32_t{d[6]} << 8) | d[7];
  w.ssrc = (std::uint32_t{d[8]} << 24) | (std::uint32_t{d[9]} << 16) | (std::uint32_t{d[10]} << 8) | d[11];
  w.payload.assign(d.begin() + 12, d.end());
  return w;
}

UdpPeer::UdpPeer() {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket");
  // Asks for 4 MiB so that bursts can wait in the socket until the test reads them; the kernel may
  // grant less.
  int big = 4 << 20;
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  // The port stays zero, which makes bind pick a free one; getsockname then reads back which it
  // was.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind");
  socklen_t len = sizeof a;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
}

UdpPeer::~UdpPeer() {
  if (fd_ >= 0) ::close(fd_);
}

asio::ip::udp::endpoint UdpPeer::endpoint() const {
  return {asio::ip::address_v4::loopback(), port_};
}

// Sends from the bound socket, so the receiver sees port() as the source port.
void UdpPeer::send_to(const asio::ip::udp::endpoint& to, std::span<const std::uint8_t> bytes) const {
  ::sendto(fd_, bytes.data(), bytes.size(), 0, to.data(), static_cast<socklen_t>(to.size()));
}

// Timeout and error both give nullopt, and a zero timeout only looks at what is already queued. A
// datagram under 12 bytes still counts as received and comes back with default fields.
std::optional<WireRtp> UdpPeer::receive(std::chrono::milliseconds timeout) const {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
  std::uint8_t buf[4096];
  const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n < 0) return std::nullopt;
  return read_wire(std::span(buf, static_cast<std::size_t>(n)));
}

std::vector<WireRtp> UdpPeer::receive_for(std::chrono::milliseconds window) const {
  std::vector<WireRtp> out;
  const auto end = std::chrono::steady_clock::now() + window;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // The cast drops fractions of a millisecond, so the last partial millisecond ends the loop.
    if (left.count() <= 0) break;
    if (auto w = receive(left)) out.push_back(std::move(*w));
  }
  return out;
}

std::vector<WireRtp> UdpPeer::receive_until_fence(std::chrono::milliseconds timeout) const {
  std::vector<WireRtp> out;
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    // A negative timeout would make poll wait forever, so it is caught first. Zero still polls
    // once, which picks up a fence already queued at the deadline. On failure the test is marked
    // failed, but the packets so far are returned.
    if (left.count() < 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      ADD_FAILURE() << "no fence within " << timeout.count() << " ms";
      return out;
    }
    std::uint8_t buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0) continue;
    // The fence itself is not returned, and an empty datagram counts as one.
    if (n < 12) return out;
    out.push_back(read_wire(std::span(buf, static_cast<std::size_t>(n))));
  }
}

std::vector<WireRtp> UdpPeer::drain() const {
  std::vector<WireRtp> out;
  while (auto w = receive(std::chrono::milliseconds(0))) out.push_back(std::move(*w));
  return out;
}

std::optional<StereoWav> read_stereo_wav(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> b(std::istreambuf_iterator<char>(in), {});
  // Only the plain 44-byte header is accepted, with the data chunk at offset 36; a file with
  // further chunks before it gives nullopt. A file that cannot be opened reads as empty and ends
  // here too. The size check also covers every fixed offset read below.
  if (b.size() < 44 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 36, "data", 4) != 0)
    return std::nullopt;
  auto u32 = [&](std::size_t at) {
    return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) |
           (std::uint32_t{b[at + 3]} << 24);
  };
  StereoWav w;
  w.channels = static_cast<std::uint16_t>(b[22] | (b[23] << 8));
  w.rate_hz = u32(24);
  w.data_bytes = u32(40);
  // For other channel counts the header fields are returned with both sample vectors empty.
  if (w.channels != 2) return w;
  // Runs to the end of the file, not to data_bytes, so a test can compare the header's claim with
  // what is there. Each frame is two little-endian samples, left first; a trailing partial frame
  // is skipped.
  for (std::size_t at = 44; at + 4 <= b.size(); at += 4) {
    w.left.push_back(static_cast<std::int16_t>(b[at] | (b[at + 1] << 8)));
    w.right.push_back(static_cast<std::int16_t>(b[at + 2] | (b[at + 3] << 8)));
  }
  return w;
}

namespace {

// The receiver may report several digits in one call, so the given length is what counts.
void collect_digit(void* user, const char* digits, int len) {
  static_cast<std::string*>(user)->append(digits, static_cast<std::size_t>(len));
}

}  // namespace

std::string detect_dtmf(std::span<const std::int16_t> samples_8k) {
  std::string heard;
  dtmf_rx_state_t* rx = dtmf_rx_init(nullptr, collect_digit, &heard);
  // A copy is needed because the input is read-only and silence is appended: 800 samples, or 100
  // ms at 8 kHz.
  std::vector<std::int16_t> copy(samples_8k.begin(), samples_8k.end());
  // Some silence after the last tone lets the receiver report it.
  copy.resize(copy.size() + 800, 0);
  dtmf_rx(rx, copy.data(), static_cast<int>(copy.size()));
  dtmf_rx_free(rx);
  return heard;
}

namespace {

// A file that does not exist yet reads as an empty string, so it can be polled while the child is
// starting.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Each failure sets why_not and returns null; the half-built object's destructor then removes the
// folder and ends a child that still runs.
std::unique_ptr<TsharkCapture> TsharkCapture::start(std::uint16_t port, const std::vector<std::string>& fields,
                                                    std::string& why_not) {
  // The constructor is private, which rules out make_unique.
  std::unique_ptr<TsharkCapture> cap(new TsharkCapture);
  char tmpl[] = "/tmp/zp-tshark-XXXXXX";
  if (!::mkdtemp(tmpl)) {
    why_not = "no temporary folder";
    return nullptr;
  }
  cap->dir_ = tmpl;
  const std::string p = std::to_string(port);
  // The filter keeps packets sent to the port, -d forces RTP decoding on it, and -l flushes the
  // output after each packet.
  std::vector<std::string> argv{"tshark", "-i", "lo", "-f", "udp and dst port " + p, "-d", "udp.port==" + p + ",rtp",
                                "-l", "-T", "fields"};
  for (const auto& f : fields) {
    argv.push_back("-e");
    argv.push_back(f);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Output goes to files, so the child cannot stall on a full pipe that nobody reads while the
  // test runs.
  posix_spawn_file_actions_addopen(&actions, 1, (cap->dir_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, (cap->dir_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The pointers refer into argv's strings, which must stay alive and unchanged until the spawn;
  // the list has to end in a null pointer.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, "tshark", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    why_not = "tshark cannot be started";
    return nullptr;
  }
  // Set only after a successful spawn, so the destructor never signals a process that was not
  // started.
  cap->pid_ = pid;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    if (slurp(cap->dir_ / "err").find("Capturing on") != std::string::npos) {
      // dumpcap reports before its filter is live; a moment more.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return cap;
    }
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      // The child has been reaped and its pid may be reused, so the destructor must not signal it.
      cap->pid_ = -1;
      why_not = "tshark ended: " + slurp(cap->dir_ / "err");
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  why_not = "tshark did not start capturing: " + slurp(cap->dir_ / "err");
  return nullptr;
}

// Returns no rows when there is no child, which includes a second call.
std::vector<std::vector<std::string>> TsharkCapture::stop() {
  std::vector<std::vector<std::string>> rows;
  if (pid_ < 0) return rows;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let the last packets through
  ::kill(pid_, SIGINT);
  int status = 0;
  // Waiting for the exit before reading makes sure the output file is complete; a wait interrupted
  // by a signal is repeated.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  std::istringstream out(slurp(dir_ / "out"));
  std::string line;
  while (std::getline(out, line)) {
    std::vector<std::string> row;
    std::size_t start = 0;
    for (;;) {
      const auto tab = line.find('\t', start);
      // On the last field tab is npos, and the huge count makes substr run to the end of the line.
      // Empty fields are kept, so "a", tab, tab, "b" gives three columns and positions match the
      // requested fields.
      row.push_back(line.substr(start, tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

TsharkCapture::~TsharkCapture() {
  // Reached with a live child when stop was not called. The wait after the kill keeps it from
  // staying behind as a zombie.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (!dir_.empty()) {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

}  // namespace zp::media::test
