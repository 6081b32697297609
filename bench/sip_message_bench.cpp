// Parse + serialise of realistic SIP messages, ours beside libosip2's.
// libosip2 keeps the original text after a parse and to_str then only copies
// it; the like-for-like figure forces a real rewrite (osip_message_force_update),
// and the copy-only figure is listed too.
#include "sip/message.h"

#include <benchmark/benchmark.h>
#include <osipparser2/osip_message.h>
#include <osipparser2/osip_parser.h>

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
BENCHMARK(BM_OsipRewrite)->DenseRange(0, 5);
BENCHMARK(BM_OsipCopyOnly)->DenseRange(0, 5);
