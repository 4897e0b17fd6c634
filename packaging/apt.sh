# Installing and removing Debian packages, for ./usblab's set-up and the package
# test (sourced by both).
#   apt_get install -y PACKAGE...
# Runs apt-get as root (sudo when not root) without questions. When an earlier
# run of dpkg was cut short (a killed install leaves its journal in
# /var/lib/dpkg/updates, and apt-get then refuses every request), it first
# finishes that run, as apt-get's own message advises.
apt_get() {
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo ${APT_SUDO_FLAGS:-})
  if compgen -G "/var/lib/dpkg/updates/[0-9]*" >/dev/null; then
    echo "usblab: an earlier dpkg run was cut short; finishing it (dpkg --configure -a)" >&2
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive dpkg --configure -a >/dev/null
  fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -qq "$@"
}
