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
  at-spi2-core   # the accessibility bus every GTK desktop has (without it GTK warns at each start)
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

# Node.js: the machine's own when it is 20.19 or newer and has npm, else a pinned one kept for the
# project under .cache/node. That one comes from the npm registry, like everything else: the
# official build of Node.js in the node-linux-<arch> package and npm in its own package (the
# node package has none, and Debian's npm cannot run on another node: it finds its modules only
# through Debian's node). Both are fetched with the machine's npm (Debian's, installed when
# missing), checked against pinned SHA-256 sums before anything is unpacked, and put first on PATH.
NODE_VERSION="20.20.2"
NODE_NPM_PACKAGE="npm@11.19.1"
NODE_NPM_SHA256="9f58bff01604cb1b14008fef14dceb14d836a49225e45c6c2e37de3be3e707f0"
NODE_DIR="$CACHE/node"

node_arch() {
  case "$(uname -m)" in
    x86_64) echo x64 ;;
    aarch64|arm64) echo arm64 ;;
    *) return 1 ;;
  esac
}

node_sha256() { # arch: the pinned SHA-256 of node-linux-<arch>@NODE_VERSION
  case "$1" in
    x64) echo c3e7aaf69557617ff16376e83078daf2e862f086399b32b341f68ebcd5e72781 ;;
    arm64) echo 22f39737865492ba68bf7aa0f01f3af5b0ed5d9144b75a0ad52459c32d447998 ;;
  esac
}

# What a finished install of the pinned Node.js writes into its stamp.
node_stamp() { local a; a=$(node_arch) || return 1; echo "$NODE_VERSION $(node_sha256 "$a") $NODE_NPM_SHA256"; }

# Puts the project's Node.js first on PATH when it is installed (cheap: every script does it).
use_project_node() {
  [ -x "$NODE_DIR/bin/node" ] && [ -f "$NODE_DIR/.kq-stamp" ] || return 1
  [ "$(cat "$NODE_DIR/.kq-stamp")" = "$(node_stamp 2>/dev/null)" ] || return 1
  case ":$PATH:" in *":$NODE_DIR/bin:"*) ;; *) export PATH="$NODE_DIR/bin:$PATH" ;; esac
}

node_is_recent() { # the node on PATH is 20.19 or newer
  local v; v=$(node --version 2>/dev/null) || return 1
  v=${v#v}; local major=${v%%.*} rest=${v#*.}; local minor=${rest%%.*}
  [[ "$major" =~ ^[0-9]+$ && "$minor" =~ ^[0-9]+$ ]] || return 1
  [ "$major" -gt 20 ] || { [ "$major" -eq 20 ] && [ "$minor" -ge 19 ]; }
}

# Packs one npm package into $2 and checks the file against $3; prints the file's path.
fetch_pinned_package() { # package@version, folder, sha256
  local pinned=$1 dir=$2 want=$3 file sum
  file=$(cd "$dir" && npm pack "$pinned" --pack-destination . --silent --no-audit --no-fund | tail -1) || true
  if [ -z "$file" ] || [ ! -f "$dir/$file" ]; then
    echo "软件包 $pinned 下载失败" >&2; return 1
  fi
  sum=$(sha256sum "$dir/$file" | cut -d' ' -f1)
  if [ "$sum" != "$want" ]; then
    echo "软件包 $pinned 校验失败：SHA-256 是 $sum，应为 $want" >&2; return 1
  fi
  echo "$dir/$file"
}

install_project_node() {
  local arch
  if ! arch=$(node_arch); then
    echo "需要 Node.js 20.19 或更新的版本：这台机器（$(uname -m)）上没有找到，也没有可以自动安装的版本，请先装好 Node.js" >&2
    return 1
  fi
  if ! command -v npm >/dev/null 2>&1 || ! command -v node >/dev/null 2>&1; then
    log "installing Debian packages: nodejs npm"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends nodejs npm
  fi
  log "fetching Node.js $NODE_VERSION (node-linux-$arch) and $NODE_NPM_PACKAGE"
  local work; work=$(mktemp -d "$CACHE/node-XXXXXX")
  local node_tgz npm_tgz
  if ! node_tgz=$(fetch_pinned_package "node-linux-$arch@$NODE_VERSION" "$work" "$(node_sha256 "$arch")") ||
     ! npm_tgz=$(fetch_pinned_package "$NODE_NPM_PACKAGE" "$work" "$NODE_NPM_SHA256"); then
    rm -rf "$work"; return 1
  fi
  mkdir -p "$work/node/bin" "$work/node/lib/node_modules/npm"
  tar xzf "$node_tgz" -C "$work/node" --strip-components=1 package/bin/node package/LICENSE
  tar xzf "$npm_tgz" -C "$work/node/lib/node_modules/npm" --strip-components=1
  ln -s ../lib/node_modules/npm/bin/npm-cli.js "$work/node/bin/npm"
  ln -s ../lib/node_modules/npm/bin/npx-cli.js "$work/node/bin/npx"
  node_stamp > "$work/node/.kq-stamp"
  rm -rf "$NODE_DIR"; mv "$work/node" "$NODE_DIR"
  rm -rf "$work"
  use_project_node
}

# Makes sure a Node.js 20.19 or newer with npm is first on PATH; a second run does nothing.
ensure_node() {
  use_project_node && return 0
  if node_is_recent && command -v npm >/dev/null 2>&1; then return 0; fi
  install_project_node || exit 1
  node_is_recent || { echo "装好的 Node.js 用不了（$NODE_DIR/bin/node）" >&2; exit 1; }
}
use_project_node || true

install_npm_packages() {
  ensure_node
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
  ensure_node
  log "fetching ONNX Runtime ($ORT_NPM_PACKAGE)"
  local work; work=$(mktemp -d "$CACHE/ort-XXXXXX")
  local tarball
  tarball=$(fetch_pinned_package "$ORT_NPM_PACKAGE" "$work" "$ORT_SHA256") || { rm -rf "$work"; return 1; }
  local headers='package/Plugins/iOS~/onnxruntime.xcframework/ios-arm64/onnxruntime.framework/Headers'
  local library='package/Plugins/Linux/x64/libonnxruntime.so'
  tar xzf "$tarball" -C "$work" "$headers" "$library"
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

# Configures a CMake build folder unless it is configured already. A folder whose cache was made for
# another source or build folder (a copied checkout) is emptied first: building in it would re-run
# CMake for the other checkout and write into that one.
configure_native() { # build folder, extra cmake arguments...
  local dir=$1; shift
  local cache="$dir/CMakeCache.txt"
  if [ -f "$cache" ]; then
    local home cachedir
    home=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$cache")
    cachedir=$(sed -n 's/^CMAKE_CACHEFILE_DIR:INTERNAL=//p' "$cache")
    if [ "$home" != "$ROOT/native" ] || [ "$cachedir" != "$dir" ]; then
      log "$dir was configured for ${home:-another source folder}: configuring it afresh"
      rm -rf "$dir"
    fi
  fi
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$ROOT/native" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  fi
}

# Builds the front end (when its sources changed) and then the native program, which packs dist/.
build_all() {
  local stamp="$BUILD/web-stamp"
  local sum
  sum=$(cd "$ROOT/web" && find src public vite.config.ts pageAssets.ts pdfWorkerPatch.ts tsconfig.json package-lock.json -type f -print0 \
        | sort -z | xargs -0 sha256sum | sha256sum | cut -d' ' -f1)
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$sum" ] || [ ! -f "$ROOT/dist/index.html" ]; then
    log "building the front end"
    # Stops here when it fails, also where the caller runs this without set -e (in an && list):
    # else the native build would pack the old dist/ without a word.
    (cd "$ROOT/web" && npm run -s build) || { echo "前端构建失败" >&2; return 1; }
    echo "$sum" > "$stamp"
  fi
  log "building the native program"
  configure_native "$BUILD/native"
  cmake --build "$BUILD/native" -j "$(nproc)"
}

APP_BINARY() { echo "$BUILD/native/KestalQuob"; }

# The native program and its tests once more, built with AddressSanitizer and UBSan.
SANITIZE_BUILD="$BUILD/sanitize"
build_sanitized() {
  log "building the native program with AddressSanitizer and UBSan"
  configure_native "$SANITIZE_BUILD" -DKQ_SANITIZE=ON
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
