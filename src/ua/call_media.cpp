// The media of a call, started on its RTP socket with the user agent's log.
#include "ua/calls.h"

#include <fmt/format.h>

namespace zp::ua {

asio::awaitable<std::unique_ptr<media::MediaSession>> start_media(std::shared_ptr<Core> core,
                                                                  std::shared_ptr<UdpSocket> socket,
                                                                  media::MediaParams params) {
  // Media texts without a tag get "[MEDIA] "; they reach the GUI as log lines.
  std::weak_ptr<Core> weak = core;
  media::MediaSession::LogFn log = [weak](std::string_view text) {
    auto c = weak.lock();
    if (!c) return;
    if (!text.empty() && text.front() == '[')
      c->log(std::string(text));
    else
      c->log(fmt::format("[MEDIA] {}", text));
  };
  co_return co_await media::MediaSession::start(std::move(params), std::move(socket), core->muted, std::move(log));
}

}  // namespace zp::ua
