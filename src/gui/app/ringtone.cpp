/*
 * Opens a WAV file, checks it, reads it up to a byte limit and parses it, handing the error of the
 * step that failed to the caller.
 */
#include "gui/app/ringtone.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace zp::gui::app {

namespace {

Error errno_error(int err) { return Error(std::system_category().message(err)); }

}  // namespace

Result<std::shared_ptr<const media::wav::Audio>> read_ringtone(const std::string& path, std::size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_error(errno));
  // Closes the descriptor on each return below, and when an allocation throws.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno_error(errno));
  // Tested on the open descriptor, so the file checked is the file read.
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  // With the default limit a 20 MiB file gets a 16 MiB buffer.
  std::vector<std::uint8_t> bytes(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), max_bytes));
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_error(errno));
    if (n == 0) break;  // shorter than it was: read what is there
    got += static_cast<std::size_t>(n);
  }
  // Cuts the zero-filled tail after a short read, so the parser sees only bytes from the file.
  bytes.resize(got);
  auto audio = media::wav::parse(bytes);
  if (!audio) return std::unexpected(std::move(audio.error()));
  return std::make_shared<const media::wav::Audio>(std::move(*audio));
}

}  // namespace zp::gui::app
