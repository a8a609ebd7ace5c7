#!/usr/bin/env bash
# The README's two commands, `make` then `make test`, as a newcomer on Debian 13 (trixie, amd64)
# meets them: in a fresh root made from Debian's packages with only make, git and ca-certificates,
# as root, from a clone of this checkout's HEAD in a folder whose path has a blank and a non-ASCII
# character. A clone, not a copy of the working tree: it tests what a commit holds, as CI does.
#
# mmdebstrap makes the root and runs the two commands in it from its last hook, with the system's
# devices, /proc and /sys mounted in the root for that time. All of it runs in a private mount
# namespace and a private PID namespace of this script's own, so that no mount and no process
# outlives the run, also one that fails or is killed: nothing in them outlives the namespace's
# first process. (mmdebstrap's own namespaces would not do: a mount it makes under a shared mount
# of the machine propagates out of them, and its namespace's first process outlives a mmdebstrap
# that is killed.) The root is made anew on every run and removed after a run that passed; the
# packages downloaded for it stay in build/debian13/ for the next run.
#
# Environment: DEBIAN13_MIRROR and DEBIAN13_SECURITY_MIRROR (Debian's own by default),
# DEBIAN13_TIME_LIMIT (timeout(1) syntax, 45m by default).
set -euo pipefail
cd "$(dirname "$0")/.."
work=$PWD/build/debian13
root=$work/root
mirror=${DEBIAN13_MIRROR:-http://deb.debian.org/debian}
security_mirror=${DEBIAN13_SECURITY_MIRROR:-http://deb.debian.org/debian-security}

fail() { echo "test-debian13: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || fail "making a root and mounting in it needs root"
[ "$(dpkg --print-architecture)" = amd64 ] || fail "the Debian 13 root is amd64; this machine is $(dpkg --print-architecture)"

# What may still be inside the root: mounts of this namespace, or processes whose root it is.
# Neither should ever be there, since both belong to the run's own namespaces.
leftovers() {
  findmnt --list --noheadings --output TARGET | grep -F -- "$root" || true
  local process
  for process in /proc/[0-9]*; do
    if [ "$(readlink "$process/root" 2>/dev/null)" = "$root" ]; then
      echo "process ${process#/proc/}: $(tr '\0' ' ' < "$process/cmdline" 2>/dev/null)"
    fi
  done
}

mkdir -p "$work/apt-archives/partial"
exec 9> "$work/lock"
flock --nonblock 9 || fail "another Debian 13 check of this checkout is running"
left=$(leftovers)
[ -z "$left" ] || fail "the last root is still in use:"$'\n'"$left"

started=$SECONDS
commit=$(git rev-parse HEAD)
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "test-debian13: testing commit $commit; the working tree's uncommitted changes are not part of it"
fi
rm -rf --one-file-system "$root"

# The hooks read these; the two commands run in the environment of a fresh login.
# CI passes on (warnings as errors, no skipped x86 suite); nothing else of this environment does.
export KESTREL_SOURCE=$PWD KESTREL_ARCHIVES=$work/apt-archives KESTREL_CHECKOUT="/root/Kestrel Prüfung" CI=${CI:-}
export KESTREL_TWO_COMMANDS='
set -e
cd "$1"
for command in "make" "make test"; do
  started=$(date +%s)
  $command
  echo "test-debian13: $command passed in $(( $(date +%s) - started )) s"
done'
echo "test-debian13: a fresh Debian 13 root in $root, commit $commit in '$KESTREL_CHECKOUT'"

# The certificate authorities that this machine's administrator added (/usr/local/share/
# ca-certificates; a network whose proxy inspects HTTPS needs its own) are trusted in the root
# too: npm fetches the workflow linter over HTTPS, and a newcomer's machine on the same network
# trusts the same authorities. Debian's packages come over plain HTTP, signed.
#
# The package cache is mounted in the root before anything is downloaded, and kept: mmdebstrap
# neither unlinks the packages it installed nor cleans the cache. A clone of the checkout's folder
# has its HEAD checked out, on its branch or detached. Each link of the chain dies with the one
# above it, this script included: unshare by its parent death signal, the namespace's first
# process (timeout) by unshare's --kill-child, and with it everything in the namespace.
status=0
setpriv --pdeathsig KILL \
  unshare --mount --propagation private --pid --fork --kill-child \
  timeout --kill-after=30s "${DEBIAN13_TIME_LIMIT:-45m}" \
  mmdebstrap --quiet --mode=unshare --variant=minbase --include=make,git,ca-certificates \
    --skip=essential/unlink,cleanup/apt/cache \
    --setup-hook='mkdir -p "$1/var/cache/apt/archives" && mount --bind "$KESTREL_ARCHIVES" "$1/var/cache/apt/archives"' \
    --customize-hook='git clone --quiet "$KESTREL_SOURCE" "$1$KESTREL_CHECKOUT"' \
    --customize-hook='if [ -d /usr/local/share/ca-certificates ]; then cp -r /usr/local/share/ca-certificates/. "$1/usr/local/share/ca-certificates/" && chroot "$1" update-ca-certificates > /dev/null; fi' \
    --customize-hook='chroot "$1" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin CI="$CI" /bin/bash -c "$KESTREL_TWO_COMMANDS" bash "$KESTREL_CHECKOUT"' \
    trixie "$root" "deb $mirror trixie main" "deb $mirror trixie-updates main" \
    "deb $security_mirror trixie-security main" || status=$?

# The kernel ends what was left in the namespaces as their first process ends; give it a moment.
for _ in $(seq 20); do
  left=$(leftovers)
  [ -n "$left" ] || break
  sleep 0.5
done
[ -z "$left" ] || fail "left behind in the root:"$'\n'"$left"
# A failed run's root stays for a look inside, until the next run replaces it; a passed one goes.
[ $status -ne 0 ] || rm -rf --one-file-system "$root"
[ $status -ne 124 ] || fail "out of time after $((SECONDS - started)) s (DEBIAN13_TIME_LIMIT)"
[ $status -eq 0 ] || fail "failed with status $status after $((SECONDS - started)) s"
echo "test-debian13: make and make test passed on Debian 13 in $((SECONDS - started)) s"
