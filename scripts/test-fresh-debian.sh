#!/usr/bin/env bash
# Runs the README's test command in a fresh Debian 12 root, as a new user on
# a new machine would: nothing installed but the minimal base system, the
# repository's committed state copied in, the host's certificate
# authorities copied in so that the package registries answer over TLS.
#
# Usage (as root): scripts/test-fresh-debian.sh [ROOT] [scripts/test.sh arguments...]
#   ROOT: where the root is made (default /var/tmp/sizemole-fresh-debian);
#         made anew on every run, so that nothing of an earlier run helps.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "test-fresh-debian.sh: run it as root (debootstrap, chroot, mount)" >&2; exit 2; }
root=${1:-/var/tmp/sizemole-fresh-debian}
shift || true
command -v debootstrap >/dev/null || apt-get install -y -q --no-install-recommends debootstrap

mounts=("" proc sys dev dev/pts dev/shm)
unmount() {
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    mountpoint -q "$root/${mounts[$i]}" && umount -l "$root/${mounts[$i]}"
  done
  return 0
}
trap unmount EXIT

[ -d "$root" ] && { unmount; rm -rf --one-file-system "$root"; }
start=$SECONDS
# The machine's own Debian mirror and sources (the release, its updates
# and its security fixes), as an installation from it would have them.
mirror=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | grep -v security | head -n 1)
[ -n "$mirror" ] || mirror=$(awk '$1 == "deb" && $2 !~ /security/ { print $2; exit }' /etc/apt/sources.list 2>/dev/null)
[ -n "$mirror" ] || { echo "test-fresh-debian.sh: no Debian mirror in this machine's apt sources" >&2; exit 2; }
debootstrap --variant=minbase bookworm "$root" "$mirror" >/dev/null
rm -f "$root/etc/apt/sources.list"
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] && cp "$f" "$root$f"
done
# The certificate authorities: the bundle, and the local ones it was made
# from, which survive when installing ca-certificates makes it anew.
mkdir -p "$root/etc/ssl" "$root/usr/local/share/ca-certificates"
cp -rL /etc/ssl/certs "$root/etc/ssl/"
cp -rL /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
# The checkout lies in the home of the root's user, as a new user's would.
home=root
git clone -q . "$root/$home/sizemole"
echo "fresh root made in $((SECONDS - start))s"

# The root is a mount point of its own, as / is on a machine: tests that
# make a mount namespace of their own need that.
mount --bind "$root" "$root"
mount -t proc proc "$root/proc"
mount -t sysfs sys "$root/sys"
mount --rbind /dev "$root/dev"
mount -t devpts devpts "$root/dev/pts" -o newinstance,ptmxmode=0666 2>/dev/null || true
mount -t tmpfs shm "$root/dev/shm"
start=$SECONDS
status=0
env -i HOME="/$home" PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  LANG=C.UTF-8 CI=true TERM=dumb \
  chroot "$root" /bin/bash -c 'cd ~/sizemole && scripts/test.sh "$@"' test "$@" </dev/null || status=$?
echo "scripts/test.sh $* in the fresh root: exit status $status after $((SECONDS - start))s"
exit $status
