// The shared state of one running user agent (Core), the handle through
// which the worker reaches it (Ua), and the records Core keeps about calls
// and registration. Each changing field has its own lock, held only for a
// short check or change and never across a wait; where the call slot's lock
// is held together with the waiting-call or held-call lock, the call slot's
// is taken first. public_addr's lock comes before local_ip's and the TCP
// connection's address lock.
#pragma once

#include "media/media_params.h"
#include "media/session/session.h"
#include "sip/message.h"
#include "ua/config.h"
#include "ua/dialog.h"
#include "ua/events.h"
#include "util/async_mutex.h"
#include "util/channel.h"
#include "util/guarded.h"
#include "util/notify.h"
#include "util/task.h"
#include "util/udp_socket.h"

#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zp::ua {

using sip::message::Method;
using sip::message::SipMessage;
using Endpoint = asio::ip::udp::endpoint;  // a socket address
using util::UdpSocket;
using media::TelephoneEvent;

// What a client transaction receives: a response; the transport's report
// that its request cannot reach the server; or nothing, to interrupt its
// wait (a hang-up while an INVITE is outstanding).
struct TxMessage {
  TxMessage(std::nullopt_t) {}
  TxMessage(SipMessage m) : response(std::move(m)) {}
  TxMessage(Error e) : failure(std::move(e)) {}
  std::optional<SipMessage> response;
  std::optional<Error> failure;
};

// The record of one ringing incoming call (the ringing call and the waiting
// call). The caller's URI and name are read again from the INVITE's From.
struct WaitingCall {
  SipMessage invite;
  std::string local_tag;   // our To tag
  std::string answer_sdp;  // prepared while ringing
  std::string ringing;     // the serialized 180
  Endpoint source;
  std::optional<Endpoint> remote;  // the caller's RTP address
  std::shared_ptr<UdpSocket> socket;
  MediaFormat format;  // as negotiated from the offer
};

// A call parked while another is answered; its media restarts from its
// dialog's format when it comes back.
struct HeldCall {
  Dialog dialog;
  std::string remote_user;
  Endpoint remote;
  std::shared_ptr<UdpSocket> socket;
};

namespace slot {
struct Idle {};
struct Outgoing {
  std::string call_id;
  util::Notify wake;
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  // Notified by the dialling task once the far end knows the call is off
  // (its CANCEL or BYE is out) or the call has ended.
  util::Notify told;
};
struct Incoming {
  WaitingCall call;
};
struct Active {
  std::unique_ptr<media::MediaSession> media;
  Dialog dialog;
};
}  // namespace slot

struct CallSlot {
  using Idle = slot::Idle;
  using Outgoing = slot::Outgoing;
  using Incoming = slot::Incoming;
  using Active = slot::Active;

  std::variant<Idle, Outgoing, Incoming, Active> value;

  template <class T>
  T* get() {
    return std::get_if<T>(&value);
  }
  // Takes out the ringing call (only the one whose INVITE is in this server
  // transaction when one is given), leaving the slot idle; none when the
  // slot holds something else.
  std::optional<WaitingCall> take_ringing(std::optional<std::string_view> transaction = std::nullopt);

  // Puts a new call into the slot and returns what it held.
  template <class T>
  CallSlot replace(T&& next) {
    CallSlot previous{std::move(value)};
    value.template emplace<std::decay_t<T>>(std::forward<T>(next));
    return previous;
  }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
};

struct Registration {
  std::string call_id;  // of every REGISTER of this Core
  std::string from_tag;
  std::optional<std::string> contact;  // present: registered
  util::Task refresh;
};

struct StunPending {
  std::array<std::uint8_t, 12> txid;
  util::AsyncSender<Endpoint> reply;  // one address
};

struct RememberedFinal {
  std::string bytes;
  Endpoint to;
  std::chrono::steady_clock::time_point at;
  util::Task repeat;  // sends it again until the ACK comes
  std::string request;  // request_identity of the request it answers
};

// What makes two requests one (RFC 3261 section 8.2.2.2): Call-ID, From tag
// and CSeq. In another server transaction, the second is not a copy of the
// first but the same request by another way (a merged request).
std::string request_identity(const SipMessage& request);

// The server transaction a request belongs to (RFC 3261 section 17.2.3):
// its top Via's branch and sent-by and its method, an ACK counting as the
// INVITE it acknowledges. A branch without the RFC 3261 cookie comes from
// an RFC 2543 peer, whose copies share their Request-URI and top Via
// instead. Either way a copy also has the Call-ID, From tag and CSeq
// number of the request it repeats.
std::string server_transaction(const SipMessage& request);

// What the remembered final responses may hold at most; the oldest go first.
inline constexpr std::size_t kMaxRememberedFinals = 256;
inline constexpr std::size_t kMaxRememberedBytes = 1024 * 1024;

// The write half of the TCP connection: a second descriptor of the same
// connection, so that the reader and writers never share an Asio object.
// Dropping it shuts down the sending direction.
class TcpWriteHalf {
 public:
  explicit TcpWriteHalf(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}
  TcpWriteHalf(TcpWriteHalf&&) = default;
  TcpWriteHalf& operator=(TcpWriteHalf&&) = default;
  ~TcpWriteHalf();
  asio::ip::tcp::socket& socket() { return socket_; }

 private:
  asio::ip::tcp::socket socket_;
};

struct TcpConnection {
  util::AsyncMutex writer_mu;
  std::optional<TcpWriteHalf> writer;  // guarded by writer_mu; empty while reconnecting
  util::Guarded<std::optional<Endpoint>> local_addr;
};

class Core {
 public:
  struct Init {
    asio::any_io_executor executor;
    UaConfig config;
    Endpoint server;
    std::optional<Endpoint> stun_server;
    std::shared_ptr<UdpSocket> udp;
    util::AsyncSender<UaEvent> events;
    asio::ip::address local_ip;
    std::shared_ptr<TcpConnection> tcp;
    double time_scale = 1.0;
  };
  explicit Core(Init init);

  const asio::any_io_executor executor;  // the runtime every task of this user agent runs on
  const UaConfig config;
  const Endpoint server;
  const std::optional<Endpoint> stun_server;
  const std::shared_ptr<UdpSocket> udp;
  const std::shared_ptr<TcpConnection> tcp;  // present for the TCP transport
  const std::shared_ptr<std::atomic<bool>> muted = std::make_shared<std::atomic<bool>>(false);
  std::atomic<std::uint32_t> cseq_counter;
  std::atomic<bool> auto_answer;
  std::atomic<bool> dnd;
  // Set when the worker stops the user agent: no waiting call is presented
  // and no held call resumed any more.
  std::atomic<bool> stopping{false};
  // Set when the user agent's tasks are stopped: no client transaction
  // starts or waits any more.
  std::atomic<bool> transactions_ended{false};
  // Multiplies every protocol timer; tests run them faster.
  const double time_scale;

  util::Guarded<asio::ip::address> local_ip_cell;
  util::Guarded<std::optional<Endpoint>> public_addr;
  util::Guarded<std::map<std::string, util::AsyncSender<TxMessage>>> transactions;
  util::Guarded<CallSlot> call_slot;
  util::Guarded<Registration> registration;
  util::Guarded<std::optional<WaitingCall>> waiting;
  util::Guarded<std::optional<HeldCall>> held;
  util::Guarded<std::vector<std::string>> allowed;
  util::Guarded<std::optional<StunPending>> stun_pending;
  // By server_transaction of the request each answers.
  util::Guarded<std::map<std::string, RememberedFinal>> remembered_finals;
  // INVITEs being handled, by server_transaction, with the provisional
  // response a copy of each gets (none sent yet: nothing).
  util::Guarded<std::map<std::string, std::optional<std::string>>> invites_in_progress;
  util::Guarded<std::vector<util::Task>> tasks;

  // A protocol duration after time scaling.
  std::chrono::steady_clock::duration scaled(std::chrono::steady_clock::duration d) const;

  void emit(UaEvent event) const;
  void log(std::string line) const;
  void call_ended(std::string reason, std::optional<std::uint16_t> code) const;
  bool denied(std::string_view caller) const;
  // The call ringing here is the one whose INVITE is in this server
  // transaction: a later call may reuse its Call-ID.
  bool ringing(std::string_view transaction) const;
  // Ends every client transaction still waiting for an answer (each gets
  // "user agent stopped") and refuses new ones, so that nothing waits on a
  // stopped user agent.
  void end_transactions();

  // Keeps a final response to `request` for the copies of it, with the
  // task that repeats it, if any; purges what is older than 32 s or over
  // the bounds.
  void remember_final(const SipMessage& request, std::string bytes, Endpoint to, util::Task repeat = {});
  asio::ip::address local_ip() const;
  std::uint16_t sip_port() const;
  media::MediaParams media_params(Endpoint remote, CodecId codec, std::uint8_t payload_type,
                                  std::optional<TelephoneEvent> telephone_event, std::string_view remote_party) const;

  // Requests and identity texts.
  SipMessage new_request(Method method, std::string uri, std::string from, std::string to, std::string call_id,
                         std::uint32_t cseq) const;
  SipMessage dialog_request(Dialog& dialog, Method method) const;
  // A re-INVITE in the dialog offering its current local SDP.
  SipMessage reinvite(Dialog& dialog) const;
  std::optional<std::uint32_t> bump_dialog_cseq(std::string_view call_id);
  std::string account_domain() const;
  std::string aor() const;
  std::string local_name_addr() const;
  std::string contact() const;
  // "SIP/2.0/{UDP|TCP} local:port[;rport];branch=..." for a new branch.
  std::string via(std::string_view branch) const;

 private:
  util::AsyncSender<UaEvent> events_;
};

// The handle of a running user agent: one shared reference to its Core.
class Ua {
 public:
  explicit Ua(std::shared_ptr<Core> core) : core(std::move(core)) {}
  std::shared_ptr<Core> core;

  void set_allowed(std::vector<std::string> list) const;
  struct ActiveCall {
    std::unique_ptr<media::MediaSession> media;
    Dialog dialog;
  };
  std::optional<ActiveCall> take_active() const;
  // take_active, only when the active call is the one with this Call-ID.
  std::optional<ActiveCall> take_active_if(std::string_view call_id) const;

  // Registration.
  // `register` is a keyword in C++: the operation is register_account.
  asio::awaitable<void> register_account() const;
  [[nodiscard]] asio::awaitable<Result<void>> unregister() const;

  // Calls.
  [[nodiscard]] asio::awaitable<Result<void>> dial(std::string target) const;
  [[nodiscard]] asio::awaitable<Result<void>> answer() const;
  asio::awaitable<void> decline() const;
  asio::awaitable<void> hang_up() const;
  [[nodiscard]] asio::awaitable<Result<void>> hold(bool on) const;
  [[nodiscard]] asio::awaitable<Result<void>> transfer(std::string target) const;
  [[nodiscard]] asio::awaitable<Result<void>> send_dtmf(char c) const;
  [[nodiscard]] asio::awaitable<Result<void>> answer_waiting() const;
  asio::awaitable<void> reject_waiting() const;
  // Ends what the calls of a stopping user agent leave behind: the held
  // call gets a BYE and the waiting call a 486.
  asio::awaitable<void> end_parked_calls() const;
};

}  // namespace zp::ua
