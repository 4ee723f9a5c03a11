#!/usr/bin/env bash
# Update download over loopback TLS: the host's download (bench/update_download_bench) against the
# curl command line fetching the same 100 MB installer from the demo update server, alternating,
# in one run. Prints the medians, their ratios to curl writing to /dev/null, and the peak memory
# growth against the payload.
# A measurement, not a test: it sets no thresholds. Run it in a network namespace of its own:
#   unshare -n bash -c 'ip link set lo up && bench/update_download.sh build/bench'
# Usage: bench/update_download.sh BUILD_DIR [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$1
rounds=${2:-7}
bench="$build_dir/bench/update_download_bench"
size=$((100 * 1000 * 1000))

scratch=$(mktemp -d -t tarvo-update-bench.XXXXXX)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

node dev/update/server.mjs --port 0 --tls-dir "$scratch/tls" >"$scratch/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 1 200); do
  grep -q "listening" "$scratch/server.log" && break
  sleep 0.1
done
url=$(sed -n 's/^update server listening on //p' "$scratch/server.log")
[ -n "$url" ] || { cat "$scratch/server.log" >&2; exit 1; }
ca="$scratch/tls/ca.pem"

curl -s --fail --cacert "$ca" -X POST --data "{\"payload\":\"exe\",\"size\":$size,\"shape\":\"flat\"}" \
  "$url/_control/release" >"$scratch/release.json"
read -r payload signature < <(node -e '
  const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  console.log(r.manifest.url, r.manifest.signature);' "$scratch/release.json")
pubkey=$(base64 -w0 dev/update/keys/demo.pub)

# Each side reports its own transfer time, so neither process's start-up (the host program loads
# the GTK and WebKit libraries) counts.
curl_ms_of() { curl -s --fail --cacert "$ca" -w '%{time_total}\n' "$@" | awk '{ printf "%.1f\n", $1 * 1000 }'; }
host_ms_of() { "$bench" "$payload" "$signature" "$pubkey" "$ca" "$@" | tee -a "$scratch/out.txt" | awk '{ print $2 }'; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One warm-up of each, so the server has the payload in its page cache and memory.
curl -s --fail --cacert "$ca" -o /dev/null "$payload"
"$bench" "$payload" "$signature" "$pubkey" "$ca" --raw >/dev/null

: >"$scratch/curl.ms"; : >"$scratch/curlfile.ms"; : >"$scratch/raw.ms"; : >"$scratch/full.ms"; : >"$scratch/out.txt"
for _ in $(seq 1 "$rounds"); do
  curl_ms_of -o /dev/null "$payload" >>"$scratch/curl.ms"
  # The same, keeping the bytes (in a file of the scratch folder), as the host keeps them in memory.
  curl_ms_of -o "$scratch/payload" "$payload" >>"$scratch/curlfile.ms"
  rm -f "$scratch/payload"
  host_ms_of --raw >>"$scratch/raw.ms"
  host_ms_of >>"$scratch/full.ms"
done
curl_ms=$(median <"$scratch/curl.ms")
curlfile_ms=$(median <"$scratch/curlfile.ms")
raw_ms=$(median <"$scratch/raw.ms")
full_ms=$(median <"$scratch/full.ms")
peak=$(awk '{ for (i = 1; i < NF; i++) if ($i == "peak_growth" && $(i + 1) > m) m = $(i + 1) } END { print m }' "$scratch/out.txt")
helper_peak=$(awk '{ for (i = 1; i < NF; i++) if ($i == "helper_peak" && $(i + 1) > m) m = $(i + 1) } END { print m }' "$scratch/out.txt")

echo "payload: $size bytes over https on loopback, $rounds rounds, medians of each side's own transfer time"
printf '  curl command line              %8.1f ms\n' "$curl_ms"
printf '  curl command line, to a file   %8.1f ms   ratio %.2f\n' "$curlfile_ms" "$(awk -v a="$curlfile_ms" -v b="$curl_ms" 'BEGIN { print a / b }')"
printf '  host client, one buffer        %8.1f ms   ratio %.2f\n' "$raw_ms" "$(awk -v a="$raw_ms" -v b="$curl_ms" 'BEGIN { print a / b }')"
printf '  host download + "ED" check     %8.1f ms   ratio %.2f\n' "$full_ms" "$(awk -v a="$full_ms" -v b="$curl_ms" 'BEGIN { print a / b }')"
printf '  peak memory growth (largest)   %8.1f MB   ratio %.3f of the payload\n' \
  "$(awk -v p="$peak" 'BEGIN { print p / 1e6 }')" "$(awk -v p="$peak" -v s="$size" 'BEGIN { print p / s }')"
printf '  update helper, peak resident   %8.1f MB   (the transfer runs there)\n' "$(awk -v p="$helper_peak" 'BEGIN { print p / 1e6 }')"
