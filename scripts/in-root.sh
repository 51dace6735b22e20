#!/usr/bin/env bash
# Runs the README's test command (scripts/test.sh) in a fresh Debian 12 root made by
# debootstrap, from a fresh clone of this repository's HEAD, entered one of these ways:
#   chroot     plain chroot with /proc, /sys, /dev, /dev/pts, /dev/shm and /tmp mounted,
#              as a build root (schroot, pbuilder) has them
#   bare       plain chroot with only /proc mounted
#   podman     a container: podman run --rootfs, with the default capabilities
#   nspawn     a container: systemd-nspawn -D
# Usage: scripts/in-root.sh MODE [--reuse] [CTEST OPTIONS]
#   (as root; the log is build/in-root-MODE.log). The root is kept in build/in-root-MODE/
#   until the next run of the same mode; --reuse runs again in it, with its clone moved to
#   this repository's HEAD (the build there is then incremental). The clean debootstrap
#   root is cached in build/debian-root/ (shared with the package test), and downloaded
#   packages in build/in-root-archives/, so later runs fetch only what changed
#   (COILRUN_ROOT_CACHE=DIR takes the clean root from another build's debian-root/).
set -euo pipefail

mode=${1:-}
case "$mode" in
  chroot | bare | podman | nspawn) shift ;;
  *)
    sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
    ;;
esac
reuse=
if [ "${1:-}" = --reuse ]; then
  reuse=1
  shift
fi
[ "$(id -u)" -eq 0 ] || { echo "in-root.sh: needs root (debootstrap, mount, chroot)" >&2; exit 2; }

src=$(cd "$(dirname "$0")/.." && pwd)
build=$src/build
cache=${COILRUN_ROOT_CACHE:-$build/debian-root}
archives=$build/in-root-archives
root=$build/in-root-$mode
log=$build/in-root-$mode.log
mirror=${MIRROR:-http://deb.debian.org/debian}

# The mounts of a chroot live in a private mount namespace of this script, so they
# vanish with it and never reach the host.
if [ "${COILRUN_IN_ROOT_NS:-}" != "$mode" ] && { [ "$mode" = chroot ] || [ "$mode" = bare ]; }; then
  export COILRUN_IN_ROOT_NS=$mode
  exec unshare --mount --propagation private -- "$0" "$mode" ${reuse:+--reuse} "$@"
fi

need() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}
need debootstrap git
case "$mode" in
  podman) need podman runc ;;
  nspawn) need systemd-container ;;
esac

# Refuses to delete a tree while anything is mounted inside it.
remove_root() {
  if findmnt -rno TARGET | grep -q "^$1\(/\|$\)"; then
    echo "in-root.sh: $1 still has mounts; unmount them first" >&2
    exit 1
  fi
  rm -rf "$1"
}

make_root() {
  base=$cache/bookworm
  if ! [ -f "$cache/bookworm.complete" ] || ! [ -d "$base/usr" ]; then
    mkdir -p "$cache"
    remove_root "$cache/bookworm.partial"
    remove_root "$base"
    debootstrap --variant=minbase bookworm "$cache/bookworm.partial" "$mirror"
    mv "$cache/bookworm.partial" "$base"
    echo "$mirror" >"$cache/bookworm.complete"
  fi
  mirror=$(head -n1 "$cache/bookworm.complete")

  remove_root "$root"
  cp -a "$base" "$root"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  {
    echo "deb $mirror bookworm bookworm-updates main"
    case "$mirror" in
      */debian) echo "deb ${mirror%/debian}/debian-security bookworm-security main" ;;
    esac
  } >"$root/etc/apt/sources.list"
  mkdir -p "$archives"
  cp -al -n "$archives/." "$root/var/cache/apt/archives/"
  git clone -q --no-hardlinks "$src" "$root/src/coilrun"
}

if [ -n "$reuse" ] && [ -d "$root/src/coilrun/.git" ]; then
  git -C "$root/src/coilrun" fetch -q origin HEAD
  git -C "$root/src/coilrun" reset -q --hard FETCH_HEAD
else
  make_root
fi

inner='cd /src/coilrun && exec scripts/test.sh "$@"'
envs=(HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)

run() {
  case "$mode" in
    chroot)
      mount -t proc -o nosuid,nodev,noexec proc "$root/proc"
      mount -t sysfs -o nosuid,nodev,noexec sysfs "$root/sys"
      mount --bind /dev "$root/dev"
      mount --bind /dev/pts "$root/dev/pts"
      mount -t tmpfs -o nosuid,nodev,mode=1777 shm "$root/dev/shm"
      mount -t tmpfs -o nosuid,nodev,mode=1777 tmp "$root/tmp"
      env -i "${envs[@]}" chroot "$root" /bin/bash -c "$inner" bash "$@"
      ;;
    bare)
      mount -t proc -o nosuid,nodev,noexec proc "$root/proc"
      env -i "${envs[@]}" chroot "$root" /bin/bash -c "$inner" bash "$@"
      ;;
    podman)
      local e=()
      for v in "${envs[@]}"; do e+=(--env "$v"); done
      # runc, not crun: crun cannot run on a machine whose cgroups are in hybrid mode.
      # Limits as this shell has them, since a container may not raise one where root
      # lacks CAP_SYS_RESOURCE; podman's monitor (conmon) allows at most 32768 processes.
      local nofile nproc
      nofile=$(ulimit -Hn) nproc=$(ulimit -Hu)
      [ "$nproc" = unlimited ] || [ "$nproc" -gt 32768 ] && nproc=32768
      podman run --rm --runtime runc --network host --ulimit "nofile=$nofile:$nofile" \
        --ulimit "nproc=$nproc:$nproc" "${e[@]}" --rootfs "$root" /bin/bash -c "$inner" bash "$@"
      ;;
    nspawn)
      local e=()
      for v in "${envs[@]}"; do e+=(--setenv="$v"); done
      # Neither registered nor given a unit of its own, so it needs no system bus.
      systemd-nspawn --quiet --register=no --keep-unit --as-pid2 --resolv-conf=off -D "$root" "${e[@]}" \
        /bin/bash -c "$inner" bash "$@"
      ;;
  esac
}

echo "in-root.sh: $mode root in $root, log in $log"
start=$(date +%s)
set +e
run "$@" </dev/null 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e
echo "in-root.sh: $mode run ended with status $status after $(($(date +%s) - start)) s" | tee -a "$log"
cp -al -n "$root/var/cache/apt/archives/"*.deb "$archives/" 2>/dev/null || true
exit "$status"
