// A dialog of ours (one established call, RFC 3261 section 12): its
// identity, where in-dialog requests go, our SDP and the state of the
// requests in it. Built from the INVITE and the 2xx that established it,
// whichever side sent which.
#pragma once

#include "media/media_params.h"
#include "sip/message.h"
#include "util/channel.h"
#include "util/task.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zp::ua {

using sip::message::SipMessage;

// What a call's media runs, as its offer and answer settled it. A later
// offer is answered with it or refused: no codec is switched mid-call.
struct MediaFormat {
  media::codec::CodecId codec = media::codec::CodecId::Pcmu;
  std::uint8_t payload_type = 0;
  std::optional<media::TelephoneEvent> telephone_event;
};

struct Dialog {
  std::string call_id;
  std::string local;          // our name-addr with our tag
  std::string remote;         // theirs with their tag
  std::string remote_target;  // request URI of our in-dialog requests
  std::vector<std::string> route_set;
  std::string local_sdp;  // the last SDP we sent
  MediaFormat media_format;
  std::optional<std::string> ack;  // the ACK of our latest INVITE's 2xx
  std::uint32_t ack_cseq = 0;      // the CSeq number that ACK answers
  util::Task retransmit_2xx;       // our latest 2xx, repeated until its ACK
  bool awaiting_ack = false;       // that 2xx has not been acknowledged yet
  std::uint32_t answered_cseq = 0;  // CSeq number of the INVITE that 2xx answers
  std::optional<util::AsyncSender<SipMessage>> transfer_progress;
  std::uint32_t local_cseq = 0;
  // CSeq of the other side's latest request in the dialog; none until the
  // first one (the caller's INVITE, for the callee).
  std::optional<std::uint32_t> remote_cseq;
  bool on_hold = false;
  // An answered call whose Connected has not been reported yet (its media
  // is still starting).
  bool connect_unreported = false;
};

// Which side sent the INVITE that made the dialog.
enum class DialogRole { Caller, Callee };

// The dialog of `invite` and the 2xx `response` to it (with the callee's To
// tag). The caller's dialog reverses the 2xx's Record-Route and counts on
// from the INVITE's CSeq; the callee's keeps the INVITE's Record-Route and
// starts its own CSeq at `local_cseq`.
Dialog make_dialog(DialogRole role, const SipMessage& invite, const SipMessage& response, std::string local_sdp,
                   std::uint32_t local_cseq = 0);

// A request belongs to the dialog: same Call-ID, its From tag is the
// remote tag and its To tag ours.
bool in_dialog(const Dialog& dialog, const SipMessage& request);

// The ACK confirms our latest 2xx in the dialog: in the dialog, with the
// CSeq number of the INVITE that 2xx answers.
bool acknowledges(const Dialog& dialog, const SipMessage& ack);

// Whether a request of the other side belongs to the dialog and comes in
// order (RFC 3261 section 12.2.2): a CSeq below the latest one is out of
// order and refused with 500; any other becomes the latest. Not for ACK
// and CANCEL, which repeat their INVITE's number.
enum class InDialog { No, InOrder, OutOfOrder };
InDialog take_in_dialog(Dialog& dialog, const SipMessage& request);

// The tag parameter of a name-addr.
std::optional<std::string> tag_of(std::string_view name_addr);

}  // namespace zp::ua
