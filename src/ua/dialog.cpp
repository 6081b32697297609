/*
 * Builds the state of one call from its INVITE and 2xx, then matches later requests against it.
 * make_dialog() fixes the Call-ID, the tagged local and remote addresses and the CSeq numbers.
 * in_dialog() compares a request with those, and both acknowledges() and take_in_dialog() rest on
 * it. Only take_in_dialog() changes the dialog, by moving its remote CSeq forward.
 */
#include "ua/dialog.h"

#include <algorithm>

namespace zp::ua {

std::optional<std::string> tag_of(std::string_view name_addr) { return sip::message::param(name_addr, "tag"); }

Dialog make_dialog(DialogRole role, const SipMessage& invite, const SipMessage& response, std::string local_sdp,
                   std::uint32_t local_cseq) {
  const bool caller = role == DialogRole::Caller;
  // The other side's message names its contact and, for the callee, the
  // proxies on the way.
  const SipMessage& theirs = caller ? response : invite;
  Dialog d;
  d.call_id = std::string(invite.header("call-id").value_or(""));
  const std::string from(invite.header("from").value_or(""));
  const std::string to(response.header("to").value_or(""));
  d.local = caller ? from : to;
  d.remote = caller ? to : from;
  const auto contact = theirs.header("contact");
  d.remote_target = contact ? sip::message::addr_uri(*contact) : "";
  // Without a usable Contact, the caller falls back to the URI it sent the INVITE to, the callee
  // to the URI in the caller's From.
  if (d.remote_target.empty()) {
    const auto* line = invite.start.request();
    d.remote_target = caller ? (line ? line->uri : "") : sip::message::addr_uri(d.remote);
  }
  for (std::string_view rr : theirs.header_values("record-route")) d.route_set.emplace_back(rr);
  // Each proxy puts its Record-Route on top, so a call through P1 then P2 lists P2, P1. The caller
  // needs P1 first.
  if (caller) std::reverse(d.route_set.begin(), d.route_set.end());
  d.local_sdp = std::move(local_sdp);
  d.local_cseq = caller ? invite.cseq_number().value_or(1) : local_cseq;
  if (!caller) {
    d.remote_cseq = invite.cseq_number();
    d.answered_cseq = invite.cseq_number().value_or(0);
  }
  return d;
}

bool in_dialog(const Dialog& dialog, const SipMessage& request) {
  const auto call_id = request.header("call-id");
  if (!call_id || *call_id != dialog.call_id) return false;
  const auto from = request.header("from");
  const auto to = request.header("to");
  // From is the sender's side, so it is held against our remote. Two absent tags compare equal.
  return from && to && tag_of(*from) == tag_of(dialog.remote) && tag_of(*to) == tag_of(dialog.local);
}

bool acknowledges(const Dialog& dialog, const SipMessage& ack) {
  return in_dialog(dialog, ack) && ack.cseq_number() == dialog.answered_cseq;
}

InDialog take_in_dialog(Dialog& dialog, const SipMessage& request) {
  if (!in_dialog(dialog, request)) return InDialog::No;
  const auto cseq = request.cseq_number();
  // A request without a readable CSeq passes as in order and leaves the latest number alone.
  if (!cseq) return InDialog::InOrder;
  // An equal number passes: after 5, a 4 is out of order, while 5 and 7 are taken.
  if (dialog.remote_cseq && *cseq < *dialog.remote_cseq) return InDialog::OutOfOrder;
  dialog.remote_cseq = cseq;
  return InDialog::InOrder;
}

}  // namespace zp::ua
