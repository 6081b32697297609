// Our user agent as a process of its own, for the benchmarks that set it
// beside baresip's: the program without its window (the worker thread, its
// runtime and the user agent, started as the window starts them), driven
// through standard input and reporting on standard output, one line each.
//
//   bench_phone --server HOST:PORT --user NAME --password SECRET [--domain D]
//               [--port N] [--codec OPUS|G722|PCMA|PCMU]... [--input DEVICE]
//               [--output DEVICE] [--auto-answer] [--dsp] [--no-audio] [--log]
//               [--commands FIFO]
//
// It starts the user agent (which registers) at once. Command lines, from
// standard input or the FIFO: "dial TARGET", "hangup", "quit" (also at the
// end of the input: unregisters and ends).
// Output lines: "reg ok", "reg failed: TEXT", "reg none", "call dialing",
// "call ringing", "call connected", "call ended: REASON", "incoming", "done"
// at the end, and with --log "log: LINE" for every log line of the user agent.
#include "gui/bridge/worker.h"
#include "util/text.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

namespace {

using namespace zp;
using gui::bridge::GuiEvent;
using gui::bridge::UaCommand;
using ua::CallState;
using ua::RegState;
using ua::UaEvent;

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr, "bench_phone: %s\n", why.c_str());
  std::exit(2);
}

struct Args {
  ua::UaConfig config;
  bool log = false;
  std::string commands;  // a FIFO; empty: standard input
};

Args parse(int argc, char** argv) {
  Args a;
  a.config.codecs.clear();
  a.config.dsp = {false, false, false, false};
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(flag + " needs a value");
      return argv[++i];
    };
    if (flag == "--server") a.config.server = value();
    else if (flag == "--user") a.config.username = value();
    else if (flag == "--password") a.config.password = value();
    else if (flag == "--domain") a.config.domain = value();
    else if (flag == "--input") a.config.input_device = value();
    else if (flag == "--output") a.config.output_device = value();
    else if (flag == "--auto-answer") a.config.auto_answer = true;
    else if (flag == "--dsp") a.config.dsp = {true, true, false, false};
    else if (flag == "--no-audio") a.config.no_audio = true;
    else if (flag == "--log") a.log = true;
    else if (flag == "--commands") a.commands = value();
    else if (flag == "--port") {
      const auto port = text::parse_unsigned<std::uint16_t>(value());
      if (!port) usage("--port needs a port number");
      a.config.local_port = *port;
    } else if (flag == "--codec") {
      const std::string name = value();
      const auto id = media::codec::CodecId::from_key(name);
      if (!id) usage("unknown codec " + name);
      a.config.codecs.push_back(*id);
    } else {
      usage("unknown argument " + flag);
    }
  }
  if (a.config.server.empty() || a.config.username.empty()) usage("--server and --user are needed");
  if (a.config.codecs.empty()) a.config.codecs = ua::UaConfig{}.codecs;
  return a;
}

void report(const UaEvent& e, bool log) {
  if (const auto* r = e.get<UaEvent::Registration>()) {
    if (r->state.get<RegState::Registered>()) say("reg ok");
    else if (const auto* f = r->state.get<RegState::Failed>()) say("reg failed: " + f->text);
    else if (r->state.get<RegState::Unregistered>()) say("reg none");
  } else if (const auto* c = e.get<UaEvent::Call>()) {
    if (c->state.get<CallState::Dialing>()) say("call dialing");
    else if (c->state.get<CallState::Ringing>()) say("call ringing");
    else if (c->state.get<CallState::Connected>()) say("call connected");
    else if (const auto* end = c->state.get<CallState::Ended>()) say("call ended: " + end->reason);
  } else if (e.get<UaEvent::Incoming>()) {
    say("incoming");
  } else if (const auto* l = e.get<UaEvent::Log>(); l && log) {
    say("log: " + l->line);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Args args = parse(argc, argv);
  auto bridge = gui::bridge::start_worker([] {});
  bridge.send(UaCommand{UaCommand::Start{std::move(args.config)}});

  // Commands from standard input on a thread of their own; this thread
  // reports the events until the worker is done.
  std::thread input([commands = bridge.commands, path = args.commands] {
    std::ifstream fifo;
    if (!path.empty()) fifo.open(path);
    std::istream& in = path.empty() ? std::cin : fifo;
    std::string line;
    while (std::getline(in, line)) {
      const auto words = std::string(text::trim(line));
      if (words.rfind("dial ", 0) == 0) (void)commands.send(UaCommand{UaCommand::Dial{words.substr(5)}});
      else if (words == "hangup") (void)commands.send(UaCommand{UaCommand::HangUp{}});
      else if (words == "quit") break;
    }
    (void)commands.send(UaCommand{UaCommand::Quit{}});
  });
  input.detach();

  for (;;) {
    auto e = bridge.events.receive();
    if (!e) break;  // the worker has ended
    if (const auto* u = e->get<GuiEvent::Ua>()) report(u->event, args.log);
  }
  const bool finished = bridge.wait_finished(std::chrono::seconds(3));
  say("done");
  if (!finished) gui::bridge::leave_without_worker(0);
  std::_Exit(0);  // the input thread may still wait on standard input
}
