// Serving the page's files: every request decompresses its body afresh.
#include "assets/asset_handler.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

void serve_path(benchmark::State& state, const std::string& suffix) {
  const tarvo::assets::AssetHandler handler(tarvo::assets::embedded_assets(), "tarvolink://app");
  std::string url = "tarvolink://app" + suffix;
  // The words script and style stand for whichever embedded file has that ending; the loop does
  // not stop at a match, so the last one wins, and with none the URL stays the origin plus the
  // bare word. Other suffixes are appended unchanged.
  if (suffix == "script" || suffix == "style") {
    for (const auto& a : tarvo::assets::embedded_assets())
      if (a.path.ends_with(suffix == "script" ? ".js" : ".css")) url = "tarvolink://app" + std::string(a.path);
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto r = handler.serve(url);
    bytes += r.body.size();
    benchmark::DoNotOptimize(r);
  }
  // The total counts bodies as returned, so the rate is decompressed bytes per second.
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

}  // namespace

BENCHMARK_CAPTURE(serve_path, entry_document, std::string("/"));
BENCHMARK_CAPTURE(serve_path, script, std::string("script"));
BENCHMARK_CAPTURE(serve_path, stylesheet, std::string("style"));
BENCHMARK_CAPTURE(serve_path, unknown_path_fallback, std::string("/settings?x=1"));

BENCHMARK_MAIN();
