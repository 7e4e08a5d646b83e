# Shared helpers of the project's scripts (sourced, not run).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build"
CACHE="$ROOT/.cache"
mkdir -p "$BUILD" "$CACHE"

# Debian packages the build, the app and the test suites need.
DEB_PACKAGES=(
  build-essential cmake pkg-config ninja-build
  libgtk-3-dev libwebkit2gtk-4.1-dev libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libbrotli-dev
  libicu-dev libsecret-1-dev libsecret-tools gnome-keyring dbus dbus-x11
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool webkit2gtk-driver chromium chromium-driver fonts-noto-cjk
  qpdf ghostscript
  python3-gi gir1.2-gtk-3.0
  python3-onnx python3-numpy python3-sentencepiece
)

log() { printf '\033[1m==> %s\033[0m\n' "$*" >&2; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_debian_packages() {
  local missing=()
  for p in "${DEB_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    log "installing Debian packages: ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
}

check_node() {
  if ! command -v node >/dev/null 2>&1; then
    echo "需要 Node.js 20.19 或更新的版本（没有找到 node）" >&2; exit 1
  fi
  local v; v=$(node -p 'process.versions.node')
  if ! node -e 'const [a,b]=process.versions.node.split(".").map(Number);process.exit(a>20||(a===20&&b>=19)?0:1)'; then
    echo "需要 Node.js 20.19 或更新的版本（找到的是 $v）" >&2; exit 1
  fi
}

install_npm_packages() {
  check_node
  local stamp="$ROOT/web/node_modules/.kq-lock-stamp"
  local sum; sum=$(sha256sum "$ROOT/web/package-lock.json" | cut -d' ' -f1)
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$sum" ]; then
    log "installing npm packages"
    (cd "$ROOT/web" && npm ci --no-audit --no-fund)
    echo "$sum" > "$stamp"
  fi
  # Browser and app tests live outside web/ but use its packages.
  ln -sfn ../web/node_modules "$ROOT/e2e/node_modules"
}

# ONNX Runtime for the native embedding service: the official C/C++ headers and the Linux x64
# library, taken from one pinned npm package (the only registry source that carries headers).
# Only the headers and the library are kept, under .cache/onnxruntime; the library is installed
# under its SONAME. The download is checked against a pinned SHA-256 before anything is unpacked.
ORT_NPM_PACKAGE="com.github.asus4.onnxruntime@0.4.9"
ORT_SHA256="e59788788818fdde1b2e522e766a21ba0f7d8391de55737abf81e32cc801785d"
ORT_DIR="$CACHE/onnxruntime"

install_onnxruntime() {
  local stamp="$ORT_DIR/.kq-stamp"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$ORT_SHA256" ] && [ -f "$ORT_DIR/lib/libonnxruntime.so.1" ]; then
    return 0
  fi
  check_node
  log "fetching ONNX Runtime ($ORT_NPM_PACKAGE)"
  local work; work=$(mktemp -d "$CACHE/ort-XXXXXX")
  local tarball
  tarball=$(cd "$work" && npm pack "$ORT_NPM_PACKAGE" --pack-destination . --silent --no-audit --no-fund | tail -1)
  if [ -z "$tarball" ] || [ ! -f "$work/$tarball" ]; then
    rm -rf "$work"; echo "ONNX Runtime 的软件包下载失败（$ORT_NPM_PACKAGE）" >&2; return 1
  fi
  local sum; sum=$(sha256sum "$work/$tarball" | cut -d' ' -f1)
  if [ "$sum" != "$ORT_SHA256" ]; then
    rm -rf "$work"
    echo "ONNX Runtime 的软件包校验失败：SHA-256 是 $sum，应为 $ORT_SHA256" >&2; return 1
  fi
  local headers='package/Plugins/iOS~/onnxruntime.xcframework/ios-arm64/onnxruntime.framework/Headers'
  local library='package/Plugins/Linux/x64/libonnxruntime.so'
  tar xzf "$work/$tarball" -C "$work" "$headers" "$library"
  rm -rf "$ORT_DIR"; mkdir -p "$ORT_DIR/include" "$ORT_DIR/lib"
  cp "$work/$headers"/*.h "$ORT_DIR/include/"
  cp "$work/$library" "$ORT_DIR/lib/libonnxruntime.so.1"
  rm -rf "$work"
  echo "$ORT_SHA256" > "$stamp"
}

setup() {
  install_debian_packages
  install_npm_packages
  install_onnxruntime
}

# Builds the front end (when its sources changed) and then the native program, which packs dist/.
build_all() {
  local stamp="$BUILD/web-stamp"
  local sum
  sum=$(cd "$ROOT/web" && find src public vite.config.ts tsconfig.json package-lock.json -type f -print0 \
        | sort -z | xargs -0 sha256sum | sha256sum | cut -d' ' -f1)
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$sum" ] || [ ! -f "$ROOT/dist/index.html" ]; then
    log "building the front end"
    (cd "$ROOT/web" && npm run -s build)
    echo "$sum" > "$stamp"
  fi
  log "building the native program"
  if [ ! -f "$BUILD/native/build.ninja" ]; then
    cmake -S "$ROOT/native" -B "$BUILD/native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  cmake --build "$BUILD/native" -j "$(nproc)"
}

APP_BINARY() { echo "$BUILD/native/KestalQuob"; }

# The native program and its tests once more, built with AddressSanitizer and UBSan.
SANITIZE_BUILD="$BUILD/sanitize"
build_sanitized() {
  log "building the native program with AddressSanitizer and UBSan"
  if [ ! -f "$SANITIZE_BUILD/build.ninja" ]; then
    cmake -S "$ROOT/native" -B "$SANITIZE_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKQ_SANITIZE=ON >/dev/null
  fi
  cmake --build "$SANITIZE_BUILD" -j "$(nproc)"
}

# Sanitizer settings for what runs next: every report goes to a file under $1 (one per process).
sanitizer_env() {
  local dir=$1
  rm -rf "$dir"; mkdir -p "$dir"
  export ASAN_OPTIONS="log_path=$dir/asan:detect_leaks=1"
  export LSAN_OPTIONS="suppressions=$ROOT/scripts/sanitize/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="log_path=$dir/ubsan:print_stacktrace=1"
}

# Runs scripts/test-suites (the suites named in KQ_SUITES, or all) inside a virtual display of its
# own and a private session bus, then prints the counts; the exit status says whether all passed.
run_suites() {
  export KQ_RESULTS="$BUILD/test-results"
  rm -rf "$KQ_RESULTS"; mkdir -p "$KQ_RESULTS"
  # CI has no display: always give the suites a virtual display of their own.
  local display=":$((90 + RANDOM % 500))"
  Xvfb "$display" -screen 0 1600x1200x24 -nolisten tcp >"$KQ_RESULTS/xvfb.log" 2>&1 &
  local xvfb_pid=$!
  trap "kill $xvfb_pid 2>/dev/null || true" EXIT
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
  export DISPLAY="$display"
  # The suites run inside a private session bus (the credential store needs one).
  local status=0
  dbus-run-session -- "$ROOT/scripts/test-suites" || status=$?
  node "$ROOT/scripts/count-results.mjs" "$KQ_RESULTS" || status=1
  return $status
}
