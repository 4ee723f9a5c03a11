// Verifying a signed 100 MB update in memory against hashing the same file with the coreutils
// tools in the same run: "ED" (BLAKE2b-512 digest, then Ed25519) against b2sum, and "Ed" (Ed25519
// over the whole file, which hashes it with SHA-512) against sha512sum. Prints medians and ratios.
// Needs the minisign, b2sum and sha512sum commands.
#include "update/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Reads in binary mode, so the bytes come back unchanged; a file that cannot be opened gives an
// empty string, not an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The encoded length counts the terminating NUL that sodium writes, so the buffer is one longer
// than the text and the last byte is cut off: 3 input bytes need a buffer of 5 and return 4
// characters.
std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "update_verify_bench: failed: %s\n", command.c_str());
    std::exit(1);
  }
}

// Sorts the times and takes the element at size / 2: of 7 rounds the fourth smallest, of 6 the
// upper of the two middle ones. At least one round is needed for there to be an element to take.
template <class F>
double median_ms(int rounds, F&& job) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    job();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  const std::size_t megabytes = argc > 2 ? static_cast<std::size_t>(std::atoi(argv[2])) : 100;
  // Must come before the first use of random bytes. Only a negative result is a failure; 1 means
  // the library was already initialised.
  if (sodium_init() < 0) return 1;
  // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
  char folder_template[] = "/tmp/tarvo-verify-bench-XXXXXX";
  if (mkdtemp(folder_template) == nullptr) return 1;
  const fs::path folder = folder_template;
  const fs::path payload = folder / "payload.bin";

  std::string data(megabytes << 20, '\0');
  randombytes_buf(data.data(), data.size());
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before minisign opens it.
  std::ofstream(payload, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
  const std::string f = folder.string();
  // -W creates the key without a password, so neither signing command stops to ask for one.
  run("minisign -G -W -p " + f + "/k.pub -s " + f + "/k.key >/dev/null");
  run("minisign -S -s " + f + "/k.key -m " + f + "/payload.bin -x " + f + "/prehashed.minisig >/dev/null");
  // -l selects the legacy format, which signs the file itself and not its digest; this is the "Ed"
  // case.
  run("minisign -S -l -s " + f + "/k.key -m " + f + "/payload.bin -x " + f + "/legacy.minisig >/dev/null");
  const std::string key = base64(read_file(folder / "k.pub"));
  const std::string prehashed = base64(read_file(folder / "prehashed.minisig"));
  const std::string legacy = base64(read_file(folder / "legacy.minisig"));

  // A failed verification ends the program, so a printed median covers successful runs only.
  auto verify = [&](const std::string& signature) {
    if (auto ok = tarvo::update::verify_minisign(data, key, signature); !ok) {
      std::fprintf(stderr, "update_verify_bench: %s\n", ok.error().c_str());
      std::exit(1);
    }
  };
  run("cat " + f + "/payload.bin >/dev/null");  // in the page cache for the tools, as the buffer is in memory
  const double ed_upper = median_ms(rounds, [&] { verify(prehashed); });
  // The tool's time includes starting a shell and the process, which the in-process verification
  // does not pay.
  const double b2sum = median_ms(rounds, [&] { run("b2sum " + f + "/payload.bin >/dev/null"); });
  const double ed_lower = median_ms(rounds, [&] { verify(legacy); });
  const double sha512sum = median_ms(rounds, [&] { run("sha512sum " + f + "/payload.bin >/dev/null"); });

  std::printf("payload %zu MiB, %d rounds, medians\n", megabytes, rounds);
  std::printf("ED verify  %8.1f ms   b2sum     %8.1f ms   ratio %.2f\n", ed_upper, b2sum, ed_upper / b2sum);
  std::printf("Ed verify  %8.1f ms   sha512sum %8.1f ms   ratio %.2f\n", ed_lower, sha512sum, ed_lower / sha512sum);
  fs::remove_all(folder);
  return 0;
}
