// Password hashes per second (bcrypt at costs 4, 8 and 10, md5-crypt) and
// digest and codec throughput on 1 MiB, through call_pgcrypto as the SQL
// compiler calls it.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "lang/pgcrypto/pgcrypto.h"
#include "lang/value/hex.h"

namespace pgcrypto_bench {

using dravino::lang::value::RowValue;
using dravino::lang::pgcrypto::call_pgcrypto;

constexpr size_t kMiB = 1 << 20;

// The arguments are copied at each call, as the caller hands over its own.
void run(benchmark::State& state, std::string_view name, const std::vector<RowValue>& args) {
  // One call first, so that the allocator has settled before timing starts.
  benchmark::DoNotOptimize(call_pgcrypto(name, args));
  for (auto _ : state) {
    auto result = call_pgcrypto(name, args);
    if (!result) {
      state.SkipWithError(result.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(result);
  }
}

void BM_CryptBcrypt(benchmark::State& state) {
  const std::string salt = "$2a$" + std::string(state.range(0) < 10 ? "0" : "") +
                           std::to_string(state.range(0)) + "$abcdefghijklmnopqrstuu";
  run(state, "crypt", {RowValue::text("correct horse battery staple"), RowValue::text(salt)});
  state.counters["hashes/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CryptBcrypt)->Arg(4)->Arg(8)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_CryptMd5(benchmark::State& state) {
  run(state, "crypt", {RowValue::text("correct horse battery staple"), RowValue::text("$1$saltsalt")});
  state.counters["hashes/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CryptMd5)->Unit(benchmark::kMicrosecond);

// 1 MiB given as text (its own bytes) and as '\x' hex (decoded first).
void BM_Digest(benchmark::State& state, const char* type, bool hex_input) {
  const std::string data(kMiB, 'a');
  const std::string arg = hex_input ? "\\x" + dravino::lang::value::hex_lower(data) : data;
  run(state, "digest", {RowValue::text(arg), RowValue::text(type)});
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
}
BENCHMARK_CAPTURE(BM_Digest, md5, "md5", false);
BENCHMARK_CAPTURE(BM_Digest, sha1, "sha1", false);
BENCHMARK_CAPTURE(BM_Digest, sha256, "sha256", false);
BENCHMARK_CAPTURE(BM_Digest, sha512, "sha512", false);
BENCHMARK_CAPTURE(BM_Digest, sha256_hex_input, "sha256", true);

void BM_Hmac(benchmark::State& state) {
  run(state, "hmac", {RowValue::text(std::string(kMiB, 'a')), RowValue::text("key"), RowValue::text("sha256")});
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
}
BENCHMARK(BM_Hmac);

void BM_Base64(benchmark::State& state, bool decode) {
  const std::string hex = "\\x" + dravino::lang::value::hex_lower(std::string(kMiB, '\x5a'));
  auto encoded = call_pgcrypto("encode", {RowValue::text(hex), RowValue::text("base64")});
  if (decode) {
    run(state, "decode", {RowValue::text(encoded->as_text()), RowValue::text("base64")});
  } else {
    run(state, "encode", {RowValue::text(hex), RowValue::text("base64")});
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
}
BENCHMARK_CAPTURE(BM_Base64, encode, false);
BENCHMARK_CAPTURE(BM_Base64, decode, true);

}  // namespace pgcrypto_bench
