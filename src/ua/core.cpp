/*
 * Builds the requests and identity texts of a user agent, decides which callers are refused, and
 * manages the call slot and the remembered final responses. Requests inside a dialog pass through
 * dialog_request to new_request, which gives each a new Via branch; reinvite then adds the SDP
 * offer. Incoming requests are reduced by server_transaction to a text key, and that key ties a
 * ringing call or a stored response to its later copies. Changes to shared fields are made inside
 * with() on the field, and calls are moved out of the slot so that they can be ended after its
 * lock is released.
 */
#include "ua/core.h"

#include "sip/uri.h"
#include "ua/request.h"
#include "util/random.h"
#include "util/text.h"

#include <fmt/format.h>

namespace zp::ua {

namespace {

// Drops punctuation and the plus sign: "+49 (30) 123" becomes "4930123".
std::string digits_of(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

std::string_view last_digits(std::string_view d, std::size_t n) { return d.size() > n ? d.substr(d.size() - n) : d; }

// One allow-list entry lets the caller's user part in: the same name
// (ASCII case ignored), or the same number (the last nine digits, so that
// international and national forms of one number agree).
bool entry_allows(std::string_view entry, std::string_view user) {
  const std::string_view e = text::trim(entry);
  if (!e.empty() && text::iequals_ascii(e, text::trim(user))) return true;
  const std::string ed = digits_of(entry), ud = digits_of(user);
  // Short numbers such as extensions must match in full. The empty check matters: without it an
  // entry with no digits would match any caller whose name has none either.
  if (ed.size() < 7 || ud.size() < 7) return !ed.empty() && ed == ud;
  // "+49 30 1234567" and "030 1234567" both end in 301234567 and agree. A number of seven or eight
  // digits is compared whole, so it does not match a longer one with the same ending.
  return last_digits(ed, 9) == last_digits(ud, 9);
}

std::optional<std::string> uri_user(std::string_view text) {
  auto uri = sip::uri::SipUri::parse(text);
  if (!uri) return std::nullopt;
  return uri->user;
}

}  // namespace

// A moved-from half has no open socket and leaves the connection alone. Errors go into `ec`
// because a destructor must not throw.
TcpWriteHalf::~TcpWriteHalf() {
  if (!socket_.is_open()) return;
  std::error_code ec;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  socket_.close(ec);
}

// Members are initialised in the order core.h declares them, so `config` must stay ahead of
// auto_answer and dnd, which read it after init.config has been moved from. The CSeq starts below
// 65536, far under SIP's limit of 2^31.
Core::Core(Init init)
    : executor(std::move(init.executor)),
      config(std::move(init.config)),
      server(init.server),
      stun_server(init.stun_server),
      udp(std::move(init.udp)),
      tcp(std::move(init.tcp)),
      cseq_counter(util::random_below(65536)),
      auto_answer(config.auto_answer),
      dnd(config.dnd),
      time_scale(init.time_scale),
      local_ip_cell(init.local_ip),
      events_(std::move(init.events)) {
  registration.with([&](Registration& r) {
    r.call_id = sip::message::rand_tag(16) + "@" + init.local_ip.to_string();
    r.from_tag = sip::message::rand_tag(8);
  });
}

std::chrono::steady_clock::duration Core::scaled(std::chrono::steady_clock::duration d) const {
  // Multiplying by a double gives a floating-point duration, hence the cast back. With a scale of
  // 0.01, 32 s becomes 320 ms.
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(d * time_scale);
}

void Core::emit(UaEvent event) const {
  make_valid_utf8(event);
  (void)events_.send(std::move(event));
}

void Core::log(std::string line) const { emit(UaEvent{UaEvent::Log{std::move(line)}}); }

void Core::call_ended(std::string reason, std::optional<std::uint16_t> code) const {
  // Must come before the next line, which moves `reason` away.
  log(fmt::format("[CALL] ended: {}{}", reason, code ? fmt::format(" ({})", *code) : std::string()));
  emit(UaEvent{UaEvent::Call{CallState{CallState::Ended{std::move(reason), code}}}});
}

bool Core::denied(std::string_view caller) const {
  switch (config.deny) {
    case DenySetting::Off: return false;
    case DenySetting::All: return true;
    case DenySetting::NotInHistory: break;
  }
  // A caller whose URI cannot be parsed gets an empty user part, which matches no entry, so the
  // call is denied. An empty list denies everyone.
  const std::string user = uri_user(caller).value_or("");
  return allowed.with([&](const std::vector<std::string>& list) {
    for (const auto& entry : list)
      if (entry_allows(entry, user)) return false;
    return true;
  });
}

bool Core::ringing(std::string_view transaction) const {
  return call_slot.with([&](const CallSlot& s) {
    const auto* incoming = s.get<CallSlot::Incoming>();
    return incoming && server_transaction(incoming->call.invite) == transaction;
  });
}

void Core::end_transactions() {
  auto table = transactions.with([&](std::map<std::string, util::AsyncSender<TxMessage>>& t) {
    // Set under the table's lock, together with emptying it: code that checks the flag under the
    // same lock either entered its transaction in time to be woken below or sees the flag.
    transactions_ended.store(true);
    return std::exchange(t, {});
  });
  for (auto& [key, tx] : table) (void)tx.send(std::nullopt);  // wakes the wait, which sees the flag
}

// Takes the whole CSeq value with its method, so an INVITE and its ACK differ here, although
// server_transaction gives them one key. The Via is left out because it changes with the path
// taken.
std::string request_identity(const SipMessage& request) {
  const auto from = request.header("from");
  return fmt::format("{}\n{}\n{}", request.header("call-id").value_or(""),
                     from ? sip::message::param(*from, "tag").value_or("") : "", request.header("cseq").value_or(""));
}

std::string server_transaction(const SipMessage& request) {
  const auto* line = request.start.request();
  // The ACK of a final response other than 2xx belongs to the INVITE's.
  const Method method = !line || line->method == Method::Ack ? Method(Method::Invite) : line->method;
  const std::string_view via = request.header("via").value_or("");
  const std::string branch = top_branch(request);
  std::string hop;
  if (branch.starts_with("z9hG4bK")) {
    // Host names ignore case, so sent-by is lowered before comparison. A Via that cannot be read
    // is used as it stands.
    const auto sent_by = read_via(via);
    hop = fmt::format("{}\n{}", branch,
                      sent_by ? text::to_lower_ascii(fmt::format("{}:{}", sent_by->host, sent_by->port))
                              : std::string(via));
  } else {
    hop = fmt::format("{}\n{}", line ? line->uri : "", via);
  }
  // A copy also repeats what the request is: a peer that takes a branch
  // twice does not make another request a copy.
  const auto from = request.header("from");
  // Only the number of the CSeq is used: "5 INVITE" and "5 ACK" must give the same key. The To tag
  // is left out because the ACK carries one that the first INVITE did not.
  return fmt::format("{}\n{}\n{}\n{}\n{}", hop, request.header("call-id").value_or(""),
                     from ? sip::message::param(*from, "tag").value_or("") : "", request.cseq_number().value_or(0),
                     method.wire_name());
}

void Core::remember_final(const SipMessage& request, std::string bytes, Endpoint to, util::Task repeat) {
  std::string key = server_transaction(request);
  const auto now = std::chrono::steady_clock::now();
  const auto max_age = scaled(std::chrono::seconds(32));
  RememberedFinal final{std::move(bytes), to, now, std::move(repeat), request_identity(request)};
  remembered_finals.with([&](std::map<std::string, RememberedFinal>& finals) {
    std::erase_if(finals, [&](const auto& entry) { return now - entry.second.at >= max_age; });
    // A second final response in the same transaction replaces the first, along with its repeat
    // task.
    finals.insert_or_assign(std::move(key), std::move(final));
    // A flood of large requests must not grow the process without bound.
    std::size_t total = 0;
    for (const auto& [id, f] : finals) total += id.size() + f.bytes.size();
    // With 257 entries the oldest one goes. The new entry is not exempt: if it exceeds the byte
    // limit alone, the older ones go first and then it does too. The loop cannot meet an empty
    // map, as both totals are then zero.
    while (finals.size() > kMaxRememberedFinals || total > kMaxRememberedBytes) {
      auto oldest = finals.begin();
      for (auto it = finals.begin(); it != finals.end(); ++it)
        if (it->second.at < oldest->second.at) oldest = it;
      total -= oldest->first.size() + oldest->second.bytes.size();
      finals.erase(oldest);
    }
  });
}

asio::ip::address Core::local_ip() const { return local_ip_cell.get(); }

std::uint16_t Core::sip_port() const {
  // Gives 0 while the TCP connection has no known local address.
  if (tcp) return tcp->local_addr.with([](const std::optional<Endpoint>& a) { return a ? a->port() : std::uint16_t{0}; });
  return udp->local_endpoint().port();
}

media::MediaParams Core::media_params(Endpoint remote, CodecId codec, std::uint8_t payload_type,
                                      std::optional<TelephoneEvent> telephone_event,
                                      std::string_view remote_party) const {
  media::MediaParams p;
  // When the party's text is not a URI, the whole text serves as the name.
  p.remote_user = uri_user(remote_party).value_or(std::string(remote_party));
  p.input_device = config.input_device;
  p.output_device = config.output_device;
  p.record_dir = config.record_dir;
  p.remote = util::to_socket_address(remote);
  p.controls = config.controls;
  p.telephone_event = telephone_event;
  p.dsp = config.dsp;
  p.codec = codec;
  p.payload_type = payload_type;
  p.no_audio = config.no_audio;
  return p;
}

std::string Core::via(std::string_view branch) const {
  return fmt::format("SIP/2.0/{} {}:{}{};branch={}", tcp ? "TCP" : "UDP", uri_host(local_ip()), sip_port(),
                     config.rport ? ";rport" : "", branch);
}

// The new branch makes each result a transaction of its own, so an ACK for a failure or a CANCEL,
// which must repeat the INVITE's branch, cannot be built here. Content headers are left to the
// caller.
SipMessage Core::new_request(Method method, std::string uri, std::string from, std::string to,
                             std::string call_id, std::uint32_t cseq) const {
  SipMessage m{sip::message::StartLine{sip::message::StartLine::Request{method, std::move(uri)}}, {}, {}};
  m.add_header("via", via(sip::message::branch()));
  m.add_header("max-forwards", kMaxForwards);
  m.add_header("from", std::move(from));
  m.add_header("to", std::move(to));
  m.add_header("call-id", std::move(call_id));
  m.add_header("cseq", fmt::format("{} {}", cseq, method.wire_name()));
  m.add_header("user-agent", kUserAgent);
  return m;
}

SipMessage Core::dialog_request(Dialog& dialog, Method method) const {
  // local_cseq holds the last number used: at 7, this request goes out as 8. Pass the live dialog,
  // because raising the number in a copy would let the next request use 8 again.
  ++dialog.local_cseq;
  SipMessage m = new_request(method, dialog.remote_target, dialog.local, dialog.remote, dialog.call_id,
                             dialog.local_cseq);
  for (const auto& route : dialog.route_set) m.add_header("route", route);
  return m;
}

SipMessage Core::reinvite(Dialog& dialog) const {
  SipMessage invite = dialog_request(dialog, Method::Invite);
  invite.add_header("contact", contact());
  invite.add_header("allow", kAllow);
  invite.add_header("content-type", kSdpType);
  invite.add_header("content-length", std::to_string(dialog.local_sdp.size()));
  // The offer is whatever local_sdp holds now, so a change such as hold must be written to the
  // dialog first.
  invite.body = dialog.local_sdp;
  return invite;
}

std::optional<WaitingCall> CallSlot::take_ringing(std::optional<std::string_view> transaction) {
  auto* in = get<Incoming>();
  if (!in) return std::nullopt;
  if (transaction && server_transaction(in->call.invite) != *transaction) return std::nullopt;
  // The call has to be moved out before the slot becomes Idle, which destroys the Incoming record.
  WaitingCall taken = std::move(in->call);
  value = Idle{};
  return taken;
}

// Reserves the next CSeq number under the slot's lock, so two requests cannot get the same one.
// Gives none once the call has ended or another has taken its place.
std::optional<std::uint32_t> Core::bump_dialog_cseq(std::string_view call_id) {
  return call_slot.with([&](CallSlot& s) -> std::optional<std::uint32_t> {
    auto* active = s.get<CallSlot::Active>();
    if (!active || active->dialog.call_id != call_id) return std::nullopt;
    return ++active->dialog.local_cseq;
  });
}

std::string Core::account_domain() const {
  if (config.domain) return *config.domain;
  std::string host = parse_host_port(config.server, config.default_port).host;
  std::error_code ec;
  // Only an IPv6 literal parses here, and it needs brackets inside a SIP URI. A name or an IPv4
  // address fails to parse and is returned unchanged.
  const auto ip = asio::ip::make_address_v6(host, ec);
  return ec ? host : fmt::format("[{}]", ip.to_string());
}

std::string Core::aor() const { return fmt::format("sip:{}@{}", config.username, account_domain()); }

std::string Core::local_name_addr() const {
  if (config.display_name) {
    const std::string_view name = text::trim(*config.display_name);
    if (!name.empty()) return fmt::format("\"{}\" <{}>", name, aor());
  }
  return fmt::format("<{}>", aor());
}

std::string Core::contact() const {
  return public_addr.with([&](const std::optional<Endpoint>& pub) {
    // A known public address replaces both host and port. Otherwise local_ip() and sip_port() take
    // their own locks inside this one, which is why public_addr's lock comes first in the order.
    const std::string addr = pub ? endpoint_text(*pub) : fmt::format("{}:{}", uri_host(local_ip()), sip_port());
    return fmt::format("<sip:{}@{}{}>", config.username, addr, tcp ? ";transport=tcp" : "");
  });
}

void Ua::set_allowed(std::vector<std::string> list) const { core->allowed.set(std::move(list)); }

// An empty Call-ID stands for whichever call is active.
std::optional<Ua::ActiveCall> Ua::take_active() const { return take_active_if({}); }

std::optional<Ua::ActiveCall> Ua::take_active_if(std::string_view call_id) const {
  return core->call_slot.with([&](CallSlot& s) -> std::optional<ActiveCall> {
    auto* active = s.get<CallSlot::Active>();
    if (!active || (!call_id.empty() && active->dialog.call_id != call_id)) return std::nullopt;
    // Taking the call and idling the slot are one step under the lock, so of two callers ending
    // the same call only one receives it. The media session then belongs to that caller.
    ActiveCall call{std::move(active->media), std::move(active->dialog)};
    s.value = CallSlot::Idle{};
    return call;
  });
}

}  // namespace zp::ua
