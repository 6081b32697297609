#include "ua/requests.h"

#include "ua/request.h"
#include "ua/transport.h"

namespace zp::ua {

namespace {

// The response a request gets outright, by method.
struct Outright {
  std::uint16_t code;
  std::string reason;
  bool new_tag;
  HeaderList extra;
};

std::optional<Outright> outright_response(Method method) {
  switch (method) {
    case Method::Ack:
      return std::nullopt;
    case Method::Options:
      return Outright{200, "OK", true, {{"allow", std::string(kAllow)}, {"accept", std::string(kSdpType)}}};
    case Method::Notify:
    case Method::Info:
    case Method::Message:
    case Method::Update:
      return Outright{200, "OK", true, {}};
    case Method::Register:
    case Method::Subscribe:
    case Method::Refer:
    case Method::Prack:
    case Method::Publish:
      return Outright{405, "Method Not Allowed", true, {{"allow", std::string(kAllow)}}};
    case Method::Bye:
    case Method::Cancel:
      return Outright{481, "Call/Transaction Does Not Exist", false, {}};
    case Method::Invite:
      // Calls are not handled yet: refuse as busy.
      return Outright{486, "Busy Here", true, {}};
  }
  return std::nullopt;
}

}  // namespace

bool has_call_id(const SipMessage* message, std::string_view call_id) {
  if (!message) return false;
  const auto id = message->header("call-id");
  return id && *id == call_id;
}

asio::awaitable<void> handle_request_task(SipMessage request, Endpoint source, std::shared_ptr<Core> core) {
  const auto* line = request.start.request();
  if (!line) co_return;
  auto outright = outright_response(line->method);
  if (!outright) co_return;
  std::optional<std::string> tag;
  if (outright->new_tag) tag = sip::message::rand_tag(8);
  co_await send_response(core, source, request, outright->code, std::move(outright->reason), std::move(tag),
                         std::move(outright->extra), std::nullopt);
}

}  // namespace zp::ua
