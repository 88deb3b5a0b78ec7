#!/usr/bin/env bash
# Installs what the build and the tests need, once:
#   - Debian packages (as root, through apt-get; otherwise prints the sudo line);
#   - npm packages (when package.json lists any and node_modules is missing or stale);
#   - ngtcp2 >= 1.24 with its GnuTLS crypto helper, as static PIC libraries under
#     build/deps/ngtcp2/install, unless the system already has a new enough one.
# The system's apt configuration is never changed: the ngtcp2 source package is
# fetched through a private, temporary apt configuration.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DEPS="$ROOT/build/deps"
NGTCP2_MIN="1.24.0"

log() { printf 'setup: %s\n' "$*" >&2; }

debian_packages=(
  g++ cmake ninja-build pkg-config xz-utils
  openssl libgnutls28-dev gnutls-bin libasio-dev libidn2-dev libgtest-dev nlohmann-json3-dev
)
# The browser tests' peers (Chromium; Firefox for the W3C scenarios); WT_SETUP_BROWSER=0 leaves
# them out.
if [[ "${WT_SETUP_BROWSER:-1}" == 1 ]]; then
  debian_packages+=(chromium firefox-esr)
fi
# clang with libFuzzer's runtime, for scripts/fuzz.sh only (WT_SETUP_FUZZ=1).
if [[ "${WT_SETUP_FUZZ:-0}" == 1 ]]; then
  debian_packages+=(clang libclang-rt-dev)
fi

install_debian_packages() {
  local missing=()
  for p in "${debian_packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  ((${#missing[@]} == 0)) && return 0
  if [[ $(id -u) -ne 0 ]]; then
    log "missing Debian packages; install them with:"
    echo "sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  log "installing ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

install_npm_packages() {
  [[ -f "$ROOT/package.json" ]] || return 0
  if node -e 'const p=require(process.argv[1]);process.exit(Object.keys({...p.dependencies,...p.devDependencies}).length?0:1)' "$ROOT/package.json"; then
    local stamp="$ROOT/node_modules/.package-lock.json"
    if [[ ! -f "$stamp" || "$ROOT/package.json" -nt "$stamp" ]]; then
      log "installing npm packages"
      (cd "$ROOT" && npm install --no-audit --no-fund --ignore-scripts >/dev/null)
    fi
  fi
}

version_at_least() { # $1 >= $2
  [[ "$(printf '%s\n%s\n' "$2" "$1" | sort -V | head -n1)" == "$2" ]]
}

system_ngtcp2_ok() {
  pkg-config --exists libngtcp2 libngtcp2_crypto_gnutls 2>/dev/null &&
    version_at_least "$(pkg-config --modversion libngtcp2)" "$NGTCP2_MIN"
}

# The URI of the machine's configured Debian archive (not the security one).
debian_archive_uri() {
  local uri
  uri=$(grep -hE '^\s*URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null |
    awk '{print $2}' | grep -v security | head -n1 || true)
  if [[ -z "$uri" && -f /etc/apt/sources.list ]]; then
    uri=$(grep -hE '^\s*deb\s' /etc/apt/sources.list | grep -v security |
      sed -E 's/^\s*deb\s+(\[[^]]*\]\s+)?//' | awk '{print $1}' | head -n1 || true)
  fi
  [[ -n "$uri" ]] || { log "no Debian archive found in the apt configuration"; exit 1; }
  echo "$uri"
}

fetch_ngtcp2_source() { # $1: work dir; prints the unpacked source dir
  local work="$1" uri
  uri=$(debian_archive_uri)
  mkdir -p "$work"/{sources,lists/partial,cache/archives/partial,etc/preferences.d,src}
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri sid main" \
    >"$work/sources/sid.list"
  local opts=(
    -o "Dir::Etc::SourceList=/dev/null"
    -o "Dir::Etc::SourceParts=$work/sources"
    -o "Dir::Etc::PreferencesParts=$work/etc/preferences.d"
    -o "Dir::State::Lists=$work/lists"
    -o "Dir::Cache=$work/cache"
    -o "APT::Sandbox::User=root"
    -o "Debug::NoLocking=1"
  )
  apt-get "${opts[@]}" update -qq >&2
  (cd "$work/src" && apt-get "${opts[@]}" source --download-only -qq ngtcp2 >&2)
  local tarball
  tarball=$(ls "$work"/src/ngtcp2_*.orig.tar.* | head -n1)
  local version
  version=$(basename "$tarball" | sed -E 's/^ngtcp2_([0-9.]+)\.orig.*/\1/')
  version_at_least "$version" "$NGTCP2_MIN" ||
    { log "sid offers ngtcp2 $version, older than $NGTCP2_MIN"; exit 1; }
  tar -xf "$tarball" -C "$work/src"
  echo "$work/src/ngtcp2-$version"
}

build_ngtcp2() {
  local prefix="$DEPS/ngtcp2/install"
  if [[ -f "$prefix/lib/libngtcp2.a" && -f "$prefix/lib/libngtcp2_crypto_gnutls.a" ]]; then
    return 0
  fi
  if system_ngtcp2_ok; then
    return 0
  fi
  log "building ngtcp2 from the Debian source package of sid"
  local work="$DEPS/ngtcp2/work"
  rm -rf "$work"
  local src
  src=$(fetch_ngtcp2_source "$work")
  cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_INSTALL_LIBDIR=lib -DENABLE_GNUTLS=ON -DENABLE_OPENSSL=OFF \
    -DENABLE_SHARED_LIB=OFF -DENABLE_STATIC_LIB=ON -DENABLE_LIB_ONLY=ON \
    -DBUILD_TESTING=OFF >"$work/configure.log"
  cmake --build "$work/build" >"$work/build.log"
  cmake --install "$work/build" >"$work/install.log"
  rm -rf "$work/src" "$work/lists" "$work/cache"
}

install_debian_packages
install_npm_packages
build_ngtcp2
