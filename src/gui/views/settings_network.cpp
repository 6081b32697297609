/*
 * Lays out the network options as a settings grid and edits them in place, with no copy and no
 * save step here. The expiry belongs to the settings as a whole, the rest to the active profile,
 * which is looked up again in each call.
 */
#include "gui/views/settings_network.h"

#include "gui/views/settings_controls.h"

#include <imgui.h>
#include <imgui_stdlib.h>

namespace zp::gui {
namespace {

// Two port fields; they are not compared here (a range whose highest port is
// 0 or below the lowest is no range at all).
void rtp_ports_row(std::uint16_t& min_port, std::uint16_t& max_port) {
  // The lowest port stops at 65534, so that one port above it is left for the highest.
  number_field("rtp_min", min_port, 0, 65534, "", kNumberWidth);
  ImGui::SameLine(0, kInRowGap);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("-");
  ImGui::SameLine(0, kInRowGap);
  number_field("rtp_max", max_port, 0, 65535, "", kNumberWidth);
}

void text_row(const char* id, std::string& text, float field) {
  // Every row's field has the same label "##t"; the pushed ID keeps STUN and DNS apart.
  ImGui::PushID(id);
  ImGui::SetNextItemWidth(field);
  ImGui::InputText("##t", &text);
  ImGui::PopID();
}

}  // namespace

void network_section(const Palette& p, settings::Settings& s, float field) {
  settings::Profile& profile = s.active_profile();
  begin_settings_grid("set_net");
  grid_label(p, "Expires");
  number_field("expires", s.expires, 60, 86400, " s", kNumberWidth);
  grid_label(p, "Transport");
  choice_combo("transport", profile.transport, kTransportLabels, field);
  grid_label(p, "SIP port");
  number_field("local_port", profile.local_port, 0, 65535, "", kNumberWidth);
  grid_label(p, "RTP ports");
  rtp_ports_row(profile.rtp_port_min, profile.rtp_port_max);
  grid_label(p, "Keep-alive");
  number_field("keepalive", profile.keepalive_secs, 0, 3600, " s", kNumberWidth);
  grid_label(p, "STUN");
  text_row("stun", profile.stun_server, field);
  grid_label(p, "DNS");
  text_row("dns", profile.nameserver, field);
  // The check boxes carry their own text; the empty label keeps them in the control column.
  grid_label(p, "");
  ImGui::Checkbox("DNS SRV", &profile.srv_lookup);
  grid_label(p, "");
  ImGui::Checkbox("rport", &profile.rport);
  end_settings_grid();
}

}  // namespace zp::gui
