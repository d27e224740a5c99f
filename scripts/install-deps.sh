#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12, and nothing when all of it
# is already here. Safe to run again and again: every step checks before it acts.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
quiet() { "$@" >/dev/null 2>&1; }
sudo_cmd=""
if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi

# Everything from bookworm, except SQLCipher which comes from bookworm-backports:
# bookworm's own 3.4 lacks the SQL the stores use (upsert, table-valued pragmas).
packages=(
  build-essential cmake ninja-build pkg-config ccache
  libsqlcipher-dev libsodium-dev libcurl4-openssl-dev nlohmann-json3-dev libre2-dev
  libhowardhinnant-date-dev tzdata libical-dev libzip-dev libssl-dev libbrotli-dev brotli
  libasio-dev libcpp-httplib-dev libfmt-dev libicu-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libnotify-dev libsecret-1-dev libxss-dev libfontconfig-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool chromium nodejs npm hunspell-en-us
  # A few of the screens' own texts carry emoji (the Files screen's lock and star).
  fonts-noto-color-emoji
  # The Public Suffix List's site rule for saved sign-ins (with Debian's newer list).
  libpsl-dev publicsuffix
  # A private session bus for the tests of a desktop whose bus has no keyring.
  dbus-daemon
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# node and npm may come from another source than Debian's; the commands are what matter.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi

sqlcipher_ok() {
  dpkg-query -W -f='${Version}' libsqlcipher-dev 2>/dev/null | grep -qE '^4\.'
}

if [ ${#missing[@]} -gt 0 ] || ! sqlcipher_ok; then
  backports=/etc/apt/sources.list.d/bookworm-backports.sources
  if [ ! -f "$backports" ]; then
    # Derive the backports entry from the machine's own Debian source: same mirror,
    # same signing key; nothing about the host is written into this repository.
    src=/etc/apt/sources.list.d/debian.sources
    if [ -f "$src" ]; then
      uri=$(awk '/^URIs:/{print $2; exit}' "$src")
      key=$(awk '/^Signed-By:/{print $2; exit}' "$src")
    fi
    if [ -z "${uri:-}" ] && [ -f /etc/apt/sources.list ]; then
      uri=$(awk '$1=="deb" && $3 ~ /^bookworm$/ {print $2; exit}' /etc/apt/sources.list)
    fi
    [ -n "${key:-}" ] || key=/usr/share/keyrings/debian-archive-keyring.gpg
    if [ -z "${uri:-}" ]; then
      echo "install-deps: cannot find the Debian mirror to derive bookworm-backports from" >&2
      exit 1
    fi
    printf 'Types: deb\nURIs: %s\nSuites: bookworm-backports\nComponents: main\nSigned-By: %s\n' \
      "$uri" "$key" | $sudo_cmd tee "$backports" >/dev/null
  fi
  echo "install-deps: installing ${missing[*]:-libsqlcipher-dev (backports)}"
  $sudo_cmd apt-get update -qq
  export DEBIAN_FRONTEND=noninteractive
  if [ ${#missing[@]} -gt 0 ]; then
    $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
  $sudo_cmd apt-get install -y -qq --no-install-recommends -t bookworm-backports libsqlcipher-dev >/dev/null
  sqlcipher_ok || { echo "install-deps: SQLCipher 4 did not install" >&2; exit 1; }
fi

# Front-end packages: only when the lock file changed since the last install.
if [ -f "$here/frontend/package-lock.json" ]; then
  stamp="$here/frontend/node_modules/.install-stamp"
  if [ ! -f "$stamp" ] || ! cmp -s "$here/frontend/package-lock.json" "$stamp"; then
    echo "install-deps: npm ci in frontend/"
    (cd "$here/frontend" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
    cp "$here/frontend/package-lock.json" "$stamp"
  fi
fi
