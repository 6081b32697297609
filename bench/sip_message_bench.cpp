// Parse + serialise of realistic SIP messages, ours beside sofia-sip's and
// libosip2's. The anchors parse URIs and parameters into structures where
// ours keeps text, so the like-for-like figure is the round trip.
// - sofia-sip: msg_make, then msg_as_string (which encodes every header
//   again from the parsed structure).
// - libosip2 keeps the original text after a parse and to_str then only
//   copies it; the like-for-like figure forces a real rewrite
//   (osip_message_force_update), and the copy-only figure is listed too.
// Unless the command line says otherwise, every entry runs in 10
// repetitions, all of them in random order (the variants interleaved, so a
// change of the machine's load hits each alike), and the aggregates are
// reported.
#include "sip/message.h"

#include <benchmark/benchmark.h>
#include <osipparser2/osip_message.h>
#include <osipparser2/osip_parser.h>
#include <sofia-sip/msg.h>
#include <sofia-sip/sip.h>
#include <sofia-sip/sip_header.h>
#include <sofia-sip/su_alloc.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Sample {
  const char* name;
  std::string text;
};

const std::vector<Sample>& corpus() {
  static const std::vector<Sample> samples = [] {
    std::vector<Sample> out;
    for (const char* name : {"01-register", "02-401", "03-invite", "04-200-sdp", "05-bye", "06-notify-sipfrag"}) {
      std::ifstream f(std::string(ZP_SOURCE_DIR) + "/bench/corpus/" + name + ".sip", std::ios::binary);
      out.push_back({name, std::string(std::istreambuf_iterator<char>(f), {})});
      if (out.back().text.empty()) std::abort();
    }
    return out;
  }();
  return samples;
}

void BM_Ours(benchmark::State& state) {
  const Sample& s = corpus()[state.range(0)];
  state.SetLabel(s.name);
  for (auto _ : state) {
    auto msg = zp::sip::message::SipMessage::parse(s.text);
    if (!msg) state.SkipWithError("parse failed");
    std::string out = msg->serialize();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Sofia(benchmark::State& state) {
  const Sample& s = corpus()[state.range(0)];
  state.SetLabel(s.name);
  for (auto _ : state) {
    msg_t* msg = msg_make(sip_default_mclass(), 0, s.text.data(), s.text.size());
    if (!msg || (msg_object(msg)->msg_flags & MSG_FLG_ERROR)) {
      state.SkipWithError("sofia-sip parse failed");
      if (msg) msg_destroy(msg);
      break;
    }
    size_t len = 0;
    char* out = msg_as_string(msg_home(msg), msg, nullptr, 0, &len);
    benchmark::DoNotOptimize(out);
    msg_destroy(msg);  // frees the string with it
  }
  state.SetItemsProcessed(state.iterations());
}

template <bool kRewrite>
void BM_Osip(benchmark::State& state) {
  static const bool initialised = (parser_init(), true);
  (void)initialised;
  const Sample& s = corpus()[state.range(0)];
  state.SetLabel(s.name);
  for (auto _ : state) {
    osip_message_t* sip = nullptr;
    osip_message_init(&sip);
    if (osip_message_parse(sip, s.text.data(), s.text.size()) != 0) state.SkipWithError("osip parse failed");
    if (kRewrite) osip_message_force_update(sip);
    char* out = nullptr;
    size_t len = 0;
    osip_message_to_str(sip, &out, &len);
    benchmark::DoNotOptimize(out);
    osip_free(out);
    osip_message_free(sip);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_OsipRewrite(benchmark::State& state) { BM_Osip<true>(state); }
void BM_OsipCopyOnly(benchmark::State& state) { BM_Osip<false>(state); }

}  // namespace

BENCHMARK(BM_Ours)->DenseRange(0, 5);
BENCHMARK(BM_Sofia)->DenseRange(0, 5);
BENCHMARK(BM_OsipRewrite)->DenseRange(0, 5);
BENCHMARK(BM_OsipCopyOnly)->DenseRange(0, 5);

int main(int argc, char** argv) {
  // Defaults first: flags given on the command line come later and win.
  std::string repetitions = "--benchmark_repetitions=10";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  std::vector<char*> args(argv, argv + argc);
  args.insert(args.begin() + 1, {repetitions.data(), interleave.data(), aggregates.data()});
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
