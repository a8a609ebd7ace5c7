#!/usr/bin/env bash
# Installs the Debian packages that building and testing the launcher need, when they are
# missing. As root it runs apt-get; otherwise it prints the one command to run and fails. The
# names are those that Debian 12 and Debian 13 both have: no version that either release lacks.
set -euo pipefail

packages=(
  make cmake g++ libgtest-dev           # native build and unit tests
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  wine64                                # runs the x86-64 build in the tests
  python3 python3-pefile python3-yaml   # test drivers, reading the PE files and the workflows
  clang libclang-rt-dev                 # fuzz targets (libFuzzer and the sanitizers)
  osslsigncode openssl                  # signing, certificates
  python3-debian                        # reading and writing the build record
  libengine-pkcs11-openssl              # `make sign`: osslsigncode reaches a token's key through it
  softhsm2 opensc                       # the signing tests' token, and the tool that makes its key
  reprotest diffoscope-minimal          # the reproducibility test, and what tells a difference
  disorderfs faketime locales-all       # what reprotest varies file order, time and locale with
  strace                                # the signing test: what reaches the disk before `make sign` says so
)

# npm installs the workflow linter (tests/workflow). Debian packs it apart from nodejs; a Node.js
# from elsewhere (NodeSource's) has its own npm and conflicts with Debian's, so that one is kept.
packages+=(nodejs)
command -v npm > /dev/null || packages+=(npm)

# The shipped file is 32-bit: on an amd64 machine, Debian's 32-bit Wine runs it. It needs the
# i386 architecture, which dpkg must know of before apt-get can find the package.
add_i386=false
if [ "$(dpkg --print-architecture)" = amd64 ]; then
  packages+=(wine32:i386)
  dpkg --print-foreign-architectures | grep -qx i386 || add_i386=true
fi

# With --debian13-check, what `make test-debian13` needs instead: mmdebstrap, to make its root.
if [ "${1:-}" = --debian13-check ]; then
  packages=(mmdebstrap)
  add_i386=false
fi

# With --signing, what `make sign` needs on the signer's machine, which builds nothing.
if [ "${1:-}" = --signing ]; then
  packages=(osslsigncode openssl ca-certificates libengine-pkcs11-openssl opensc-pkcs11 python3 python3-debian
            python3-pefile)
  add_i386=false
fi

# osslsigncode 2.9 or later: every build time-stamps its development signature with osslsigncode's
# own time-stamp authority (-TSA-certs), which Debian 12's own 2.5 lacks. Debian 13 has 2.9, Debian
# 12 has it in bookworm-backports, from which apt takes only what it is asked for by name.
backports=""
if [[ " ${packages[*]} " == *" osslsigncode "* ]] && [ "$(. /etc/os-release && echo "${VERSION_CODENAME:-}")" = bookworm ] &&
   ! dpkg --compare-versions "$(dpkg-query -W -f='${Version}' osslsigncode 2>/dev/null || echo 0)" ge 2.9; then
  backports=bookworm-backports
fi

missing=()
for package in "${packages[@]}"; do
  if [ -n "$backports" ] && [ "$package" = osslsigncode ]; then
    missing+=("osslsigncode/$backports")
  elif ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

command_line="apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Run as root:" >&2
  if [ -n "$backports" ]; then
    echo "  (with $backports among apt's sources: Types: deb, URIs: http://deb.debian.org/debian, Suites: $backports, Components: main)" >&2
  fi
  if $add_i386; then
    echo "  dpkg --add-architecture i386 && apt-get update && $command_line" >&2
  else
    echo "  apt-get update && $command_line" >&2
  fi
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if $add_i386; then
  dpkg --add-architecture i386
fi
if [ -n "$backports" ] && ! grep -rqs -- "$backports" /etc/apt/sources.list /etc/apt/sources.list.d/; then
  printf 'Types: deb\nURIs: http://deb.debian.org/debian\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$backports" > "/etc/apt/sources.list.d/$backports.sources"
fi
apt-get update -qq
# shellcheck disable=SC2086
$command_line
