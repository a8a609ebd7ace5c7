#!/usr/bin/env bash
# The README's two commands, `make` then `make test`, as a newcomer on Debian 13 (trixie, amd64)
# meets them: in a fresh root made from Debian's packages with only make, git and ca-certificates,
# as root, from a clone of this checkout's HEAD in a folder whose path has a blank and a non-ASCII
# character. A clone, not a copy of the working tree: it tests what a commit holds, as CI does.
#
# The root's mounts live in a private mount namespace and its processes in a private PID
# namespace, so that all of them end with the run, also one that fails or is killed: nothing in
# them outlives the namespace's first process. The root is made anew on every run and removed after
# it; the packages downloaded for it stay in build/debian13/ for the next run.
#
# Environment: DEBIAN13_MIRROR and DEBIAN13_SECURITY_MIRROR (Debian's own by default),
# DEBIAN13_TIME_LIMIT (timeout(1) syntax, 45m by default).
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
work=$source_dir/build/debian13
# debootstrap resolves no dependencies for a target whose path holds a blank, and leaves a root
# without a C library; so the root lies in a plain folder of its own outside the checkout, one a
# checkout, which the next run replaces should a run be killed before it removes it.
root=/var/tmp/kestrel-debian13-$(printf '%s' "$source_dir" | sha256sum | cut -c1-16)/root
mirror=${DEBIAN13_MIRROR:-http://deb.debian.org/debian}
security_mirror=${DEBIAN13_SECURITY_MIRROR:-http://deb.debian.org/debian-security}
checkout="/root/Kestrel Prüfung"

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

mkdir -p "$work/debootstrap-cache" "$work/apt-archives/partial"
exec 9> "$work/lock"
flock --nonblock 9 || fail "another Debian 13 check of this checkout is running"
left=$(leftovers)
[ -z "$left" ] || fail "the last root is still in use:"$'\n'"$left"

started=$SECONDS
commit=$(git rev-parse HEAD)
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "test-debian13: testing commit $commit; the working tree's uncommitted changes are not part of it"
fi

echo "test-debian13: a fresh Debian 13 root in $root"
rm -rf --one-file-system "$root"
if ! debootstrap --arch=amd64 --variant=minbase --include=make,git,ca-certificates \
       --cache-dir="$work/debootstrap-cache" trixie "$root" "$mirror" > "$work/debootstrap.log" 2>&1; then
  tail -n 30 "$work/debootstrap.log" >&2
  fail "debootstrap failed (log: $work/debootstrap.log)"
fi
cat > "$root/etc/apt/sources.list" <<EOF
deb $mirror trixie main
deb $mirror trixie-updates main
deb $security_mirror trixie-security main
EOF
cp --dereference /etc/resolv.conf "$root/etc/resolv.conf"
# A clone of the checkout's folder has its HEAD checked out, on its branch or detached.
git clone --quiet "$source_dir" "$root$checkout"
cat > "$root/root/two-commands" <<'END'
#!/bin/bash
# The README's two commands in the checkout given, each timed.
set -e
cd "$1"
for command in "make" "make test"; do
  started=$(date +%s)
  $command
  echo "test-debian13: $command passed in $(( $(date +%s) - started )) s"
done
END
echo "test-debian13: root ready after $((SECONDS - started)) s; commit $commit in '$checkout'"

# Inside the namespaces: the system's devices and the package cache mounted into the root, then
# the two commands as root, in the environment of a fresh login. The root's path is checked first:
# these mounts must never land on the machine's own folders.
inside='
set -eu
root=$1 archives=$2 checkout=$3
[ -n "$root" ] && [ "$root" != / ] && [ -f "$root/root/two-commands" ] || { echo "no root to mount in: \"$root\"" >&2; exit 1; }
mount --rbind /dev "$root/dev"
mount --rbind /sys "$root/sys"
mount --bind "$archives" "$root/var/cache/apt/archives"
exec chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  /bin/bash /root/two-commands "$checkout"
'
# Each link of the chain dies with the one above it, this script included: unshare by its parent
# death signal, the namespace's first process (timeout) by unshare's --kill-child, and with it
# everything in the namespace.
status=0
setpriv --pdeathsig KILL \
  unshare --mount --propagation private --pid --fork --kill-child --mount-proc="$root/proc" \
  timeout --kill-after=30s "${DEBIAN13_TIME_LIMIT:-45m}" \
  /bin/bash -c "$inside" bash "$root" "$work/apt-archives" "$checkout" || status=$?

# The kernel ends what was left in the namespaces as their first process ends; give it a moment.
for _ in $(seq 20); do
  left=$(leftovers)
  [ -n "$left" ] || break
  sleep 0.5
done
[ -z "$left" ] || fail "left behind in the root:"$'\n'"$left"
# A failed run's root stays for a look inside, until the next run replaces it; a passed one goes.
[ $status -ne 0 ] || rm -rf --one-file-system "${root%/root}"
[ $status -ne 124 ] || fail "out of time after $((SECONDS - started)) s (DEBIAN13_TIME_LIMIT)"
[ $status -eq 0 ] || fail "failed with status $status after $((SECONDS - started)) s"
echo "test-debian13: make and make test passed on Debian 13 in $((SECONDS - started)) s"
