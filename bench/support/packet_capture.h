// Packets on the loopback interface, captured by dumpcap into a file and
// decoded afterwards by tshark: the wire times of SIP and RTP packets, taken
// by the kernel as the packets pass (wall clock, seconds since the epoch).
#pragma once

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "util/error.h"

#include <string>
#include <vector>

namespace zp::bench {

class PacketCapture {
 public:
  PacketCapture() = default;
  ~PacketCapture() { stop(); }
  PacketCapture(const PacketCapture&) = delete;
  PacketCapture& operator=(const PacketCapture&) = delete;

  // Starts capturing what matches a BPF filter ("udp port 5070"); returns
  // once dumpcap's filter is live.
  [[nodiscard]] Result<void> start(const std::string& filter);
  // Ends the capture (the file stays readable).
  void stop();

  // One row per packet of the fields asked for, in capture order; `options`
  // go to tshark before them (say, "-o", "rtp.heuristic_rtp:TRUE").
  [[nodiscard]] Result<std::vector<std::vector<std::string>>> read(const std::vector<std::string>& fields,
                                                                  const std::vector<std::string>& options = {}) const;

 private:
  test::TempDir dir_;
  test::ChildProcess dumpcap_;
};

}  // namespace zp::bench
