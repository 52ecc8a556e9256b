# Sourced by the other scripts: installs the Debian packages named when any is missing.
# Runs apt-get only when something must be installed, never asks (works as root with no
# standard input), and uses sudo when not run as root.

package_installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

ensure_packages() {
  missing=
  for package in "$@"; do
    package_installed "$package" || missing="$missing $package"
  done
  [ -z "$missing" ] && return 0
  echo "Installing:$missing"
  if [ "$(id -u)" -eq 0 ]; then
    as_root=
  elif command -v sudo >/dev/null 2>&1; then
    as_root=sudo
  else
    echo "Missing packages:$missing (run as root to install them)" >&2
    return 1
  fi
  $as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q </dev/null
  # shellcheck disable=SC2086
  $as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    $missing </dev/null
}

# What configuring and building the program and its tests needs (the end-to-end tests are
# registered through the Python interpreter; gettext's msgconv and msgfmt build the English
# message catalogue; the catalogue's digests come from the static libraries of zlib and
# OpenSSL's libcrypto).
BUILD_PACKAGES="cmake make g++ libgtest-dev python3 gettext zlib1g-dev libssl-dev"
# What running the end-to-end tests and making the sample image need besides (fls of
# sleuthkit is one of the independent readers the listings are checked against; mandoc
# checks the manual page). The package test needs no more: cpack writes the Debian package
# itself, and dpkg-deb, which unpacks it, is part of every Debian system.
TEST_PACKAGES="mtools dosfstools sleuthkit mandoc"
# The English and Japanese texts are checked in en_US, de_DE and ja_JP locales (locales-all),
# the catalogue files a run opens with strace (which also shows that the static program loads
# no character set module in a UTF-8 locale), and the package with lintian.
TEST_PACKAGES="$TEST_PACKAGES locales-all strace lintian"
# dsktrans of libdsk-utils writes the IMD, TeleDisk and CopyQM files the tests read, and reads
# back the tests' own TeleDisk files of advanced compression; MAME's floptool is the second reader.
TEST_PACKAGES="$TEST_PACKAGES libdsk-utils mame-tools"
# What the fuzzing smoke of the tests and scripts/fuzz need besides (afl++ brings clang).
TEST_PACKAGES="$TEST_PACKAGES afl++"
# The replacement tests make ext4 and XFS file systems on loop devices and shut them down as a
# power loss would (e2fsprogs, xfsprogs' mkfs.xfs and xfs_io), and read and set the ACLs and
# extended attributes that a replacement keeps (acl, attr).
TEST_PACKAGES="$TEST_PACKAGES e2fsprogs xfsprogs acl attr"
# The catalogue's records are read back with jq and its DAT checked with xmllint.
TEST_PACKAGES="$TEST_PACKAGES jq libxml2-utils"
# mkfs.exfat and the FUSE exFAT driver (where the kernel has none) make the destination whose
# idea of one name is wider than ASCII's (letters of other scripts folded).
TEST_PACKAGES="$TEST_PACKAGES exfatprogs exfat-fuse"
