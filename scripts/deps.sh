# Sourced by the set-up scripts: installs the Debian packages that the build and the
# tests need when run as root, else prints the exact apt-get line and stops.
QUORIX_PACKAGES="cmake g++ make pkg-config libsqlite3-dev sqlite3 libgtest-dev libgmock-dev \
libbenchmark-dev nlohmann-json3-dev libssl-dev libdeflate-dev libjemalloc-dev libpq-dev libboost1.81-dev \
clang-14 libclang-rt-14-dev"
# The server for the PostgreSQL half of the tests: scripts/test installs it when run as
# root and skips that half, saying so, where it cannot be had.
QUORIX_POSTGRES_PACKAGES="postgresql-15"

quorix_missing_packages() {
  local missing="" p
  for p in $QUORIX_PACKAGES "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
  done
  echo "$missing"
}

quorix_install_packages() {
  local missing
  missing=$(quorix_missing_packages "$@")
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing:$missing"
    apt-get update -q >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing >/dev/null || {
      echo "apt-get install failed for:$missing" >&2
      return 1
    }
  else
    echo "These Debian packages are missing. Install them with:" >&2
    echo "  sudo apt-get install -y$missing" >&2
    exit 1
  fi
}
