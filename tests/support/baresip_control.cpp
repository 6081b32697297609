/*
 * Callers send commands from their own threads while one reader thread takes in what baresip sends
 * back. The reader cuts the stream into payloads and files them under mutex_: responses by token,
 * events in a list with one shared cursor. changed_ then wakes the callers, who look for their
 * token or for events past the cursor. connect() has to succeed before command() can send.
 */
#include "baresip_control.h"

#include "json_fields.h"
#include "socket_util.h"
#include "util/text.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace zp::test {

using namespace std::chrono_literals;

// Ends an earlier connection first. The deadline is checked after a failed attempt, so even a zero
// timeout gets one try.
Result<void> BaresipControl::connect(std::uint16_t port, std::chrono::milliseconds timeout) {
  close();
  const auto until = std::chrono::steady_clock::now() + timeout;
  int fd = -1;
  while ((fd = detail::tcp_connect(port, 200ms)) < 0) {
    if (std::chrono::steady_clock::now() >= until)
      return fail("cannot connect to baresip's control port " + std::to_string(port));
    std::this_thread::sleep_for(10ms);
  }
  fd_ = fd;
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  {
    // Set before the reader starts: if baresip hung up at once, a later store here would overwrite
    // the reader's closed_ = true.
    std::lock_guard lock(mutex_);
    closed_ = false;
  }
  thread_ = std::thread([this] { run(); });
  return {};
}

void BaresipControl::close() {
  // A reader that ended by itself is still joinable, so its descriptors are released too; a second
  // close() does nothing.
  if (!thread_.joinable()) return;
  const std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  // The reader uses both descriptors, so they may be closed only after it has ended.
  thread_.join();
  ::close(fd_);
  ::close(wake_fd_);
  fd_ = wake_fd_ = -1;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

bool BaresipControl::connected() const {
  std::lock_guard lock(mutex_);
  return !closed_;
}

void BaresipControl::run() {
  std::string buffer;
  std::string chunk(65536, '\0');
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    const ssize_t n = ::recv(fd_, chunk.data(), chunk.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buffer.append(chunk.data(), static_cast<std::size_t>(n));
    // netstrings: "<length>:<payload>,"
    for (;;) {
      const auto colon = buffer.find(':');
      if (colon == std::string::npos) break;
      const auto length = text::parse_unsigned<std::size_t>(std::string_view(buffer).substr(0, colon));
      if (!length) {
        buffer.clear();  // out of step: nothing sensible can follow
        break;
      }
      // The whole frame must be there, comma included: "5:hello," has its colon at 1 and needs 1 +
      // 1 + 5 + 1 = 8 bytes. A partial frame stays in the buffer for the next recv().
      if (buffer.size() < colon + 1 + *length + 1) break;
      handle(std::string_view(buffer).substr(colon + 1, *length));
      buffer.erase(0, colon + 1 + *length + 1);
    }
  }
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

void BaresipControl::handle(std::string_view payload) {
  auto fields = parse_json_fields(payload);
  if (!fields) return;
  auto get = [&](const char* name) {
    const auto it = fields->find(name);
    return it == fields->end() ? std::string() : it->second;
  };
  if (get("response") == "true") {
    {
      std::lock_guard lock(mutex_);
      responses_[get("token")] = BaresipResponse{get("ok") == "true", get("data")};
    }
    changed_.notify_all();
  } else if (get("event") == "true") {
    // Braces evaluate left to right, so the get() calls have copied their values before fields is
    // moved from.
    BaresipEvent e{get("type"),    get("class"),       get("param"),
                   get("peeruri"), get("accountaor"),  get("direction"),
                   get("id"),      std::move(*fields), std::chrono::steady_clock::now()};
    {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(e));
    }
    changed_.notify_all();
  }
}

Result<BaresipResponse> BaresipControl::command(std::string_view command, std::string_view params,
                                                std::chrono::milliseconds timeout) {
  std::string token;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return fail("baresip control connection is closed");
    token = "zp" + std::to_string(++next_token_);
  }
  const std::string json = "{\"command\":" + json_quote(command) + ",\"params\":" + json_quote(params) +
                           ",\"token\":" + json_quote(token) + "}";
  const std::string frame = std::to_string(json.size()) + ":" + json + ",";
  {
    // Not mutex_, so the reader can go on storing responses and events while send() blocks.
    std::lock_guard lock(write_mutex_);
    std::string_view rest = frame;
    while (!rest.empty()) {
      const ssize_t n = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fail("cannot send to baresip's control port");
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, timeout, [&] { return closed_ || responses_.contains(token); }))
    return fail("no response to \"" + std::string(command) + "\" from baresip");
  // A response stored before the connection closed still counts; the close is reported only
  // without one.
  const auto it = responses_.find(token);
  if (it == responses_.end()) return fail("baresip closed the control connection");
  auto out = std::move(it->second);
  responses_.erase(it);
  return out;
}

std::optional<BaresipEvent> BaresipControl::next_event(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, timeout, [&] { return cursor_ < events_.size(); })) return std::nullopt;
  return events_[cursor_++];
}

std::optional<BaresipEvent> BaresipControl::wait_event(std::string_view type,
                                                       std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::optional<BaresipEvent> found;
  changed_.wait_for(lock, timeout, [&] {
    // The predicate itself moves the cursor, so no event is examined twice across wake-ups. With
    // types A, B, C and a wait for B, the cursor stops at 2 and C is left for the next call.
    while (cursor_ < events_.size()) {
      if (events_[cursor_++].type == type) {
        found = events_[cursor_ - 1];
        return true;
      }
    }
    return false;
  });
  return found;
}

std::vector<BaresipEvent> BaresipControl::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

}  // namespace zp::test
