/*
 * Records loopback traffic with a dumpcap child process and turns the file into rows of text with
 * tshark. start() waits until dumpcap reports that it is capturing, stop() leaves time for the
 * last packets and then interrupts it, and read() decodes the file, so it belongs after stop().
 * The capture and dumpcap's log lie in the object's temporary directory, and a later start()
 * writes to the same paths.
 */
#include "support/packet_capture.h"

#include "support/command.h"
#include "support/peer_files.h"
#include "support/wait_until.h"

#include <signal.h>

#include <sstream>
#include <thread>

namespace zp::bench {

using namespace std::chrono_literals;

Result<void> PacketCapture::start(const std::string& filter) {
  stop();
  if (auto r = dumpcap_.start({"dumpcap", "-i", "lo", "-f", filter, "-w", (dir_ / "capture.pcapng").string(), "-q"},
                              dir_ / "dumpcap.log");
      !r)
    return std::unexpected(std::move(r.error()).context("dumpcap"));
  const bool capturing = test::wait_until(
      [&] {
        return !dumpcap_.running() ||
               test::read_text_file(dir_ / "dumpcap.log").find("Capturing on") != std::string::npos;
      },
      10s, 10ms);
  // The wait also ends when dumpcap exits, so that an early failure does not cost the full 10 s;
  // running() tells that case from success.
  if (!capturing || !dumpcap_.running())
    return fail("dumpcap did not start capturing:\n" + test::read_text_file(dir_ / "dumpcap.log"));
  // It reports before the filter is attached; a moment more.
  std::this_thread::sleep_for(300ms);
  return {};
}

void PacketCapture::stop() {
  if (!dumpcap_.running()) return;
  std::this_thread::sleep_for(200ms);  // the last packets through the kernel's buffer
  // On SIGINT dumpcap ends the capture and completes its file; the harder stop is only for one
  // that has not exited after 5 s.
  dumpcap_.signal(SIGINT);
  if (!dumpcap_.wait_exit(5s)) dumpcap_.stop();
}

Result<std::vector<std::vector<std::string>>> PacketCapture::read(const std::vector<std::string>& fields,
                                                                 const std::vector<std::string>& options) const {
  std::vector<std::string> argv = {"tshark", "-r", (dir_ / "capture.pcapng").string(), "-n"};
  argv.insert(argv.end(), options.begin(), options.end());
  // occurrence=f keeps the first value of a field that repeats within a packet, so a field takes
  // one column.
  argv.insert(argv.end(), {"-T", "fields", "-E", "separator=/t", "-E", "occurrence=f"});
  for (const auto& f : fields) argv.insert(argv.end(), {"-e", f});
  const auto result = test::run_command(argv);
  if (result.exit_code != 0) return fail("tshark could not read the capture");
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(result.out);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> row;
    std::size_t start = 0;
    // Empty columns are kept, so positions still match `fields`: "a", two tabs and "c" give "a",
    // "" and "c".
    for (;;) {
      const auto tab = line.find('\t', start);
      row.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    // Gives every row one cell per field asked for, so callers can index it by field.
    row.resize(fields.size());
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace zp::bench
