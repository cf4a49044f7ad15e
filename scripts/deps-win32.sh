#!/usr/bin/env bash
# Installs and registers what runs the 32-bit Windows build here: this machine's kernel runs no
# i386 code, so 32-bit wine goes through qemu's user-mode emulation, registered in binfmt_misc for
# i386 ELF programs. Needs root (or sudo); quiet and quick when everything is already in place.
#
# Order matters: the i386 packages' install triggers run i386 programs, so the emulator is
# registered before they are installed. bookworm's own qemu 7.2 cannot run 32-bit wine (wine
# cannot map its shared user data and its threads break); the one in bookworm-backports can.
set -euo pipefail

readonly backports_list=/etc/apt/sources.list.d/vorpin-bookworm-backports.sources
readonly qemu=/usr/bin/qemu-i386-static
readonly qemu_oldest=1:8.0 # the first qemu line known to run 32-bit wine
readonly binfmt=/proc/sys/fs/binfmt_misc
readonly binfmt_name=qemu-i386
# i386 ELF executables and shared objects (e_type 2 or 3, e_machine 3). Flag F: the kernel opens
# the interpreter when it is registered, so it is found inside chroots and namespaces too.
readonly binfmt_magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
readonly binfmt_mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
readonly binfmt_flags=F

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
apt_get=("${as_root[@]}" apt-get -qq -o DPkg::Lock::Timeout=600)

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

qemu_new_enough() {
  local version
  version=$(dpkg-query -W -f='${Version}' qemu-user-static 2>/dev/null) || return 1
  installed qemu-user-static && dpkg --compare-versions "$version" ge "$qemu_oldest"
}

# The registration in force names our interpreter with our flags, and that interpreter is the one
# installed now: flag F keeps the file that was there at registration, so after an upgrade the
# kernel would still run the old, deleted one. dpkg gives the new file the packaged modification
# time, but its change time is when it was put in place.
registered() {
  local entry=$binfmt/$binfmt_name
  [ -f "$entry" ] || return 1
  grep -qx enabled "$entry" &&
    grep -qx "interpreter $qemu" "$entry" &&
    grep -qx "flags: $binfmt_flags" "$entry" &&
    [ "$(stat -L -c %Z "$qemu")" -le "$(stat -c %Y "$entry")" ]
}

register() {
  if [ ! -f "$binfmt/register" ]; then
    "${as_root[@]}" mount -t binfmt_misc binfmt_misc "$binfmt"
  fi
  if [ -f "$binfmt/$binfmt_name" ]; then
    echo -1 | "${as_root[@]}" tee "$binfmt/$binfmt_name" >/dev/null
  fi
  printf ':%s:M::%s:%s:%s:%s\n' "$binfmt_name" "$binfmt_magic" "$binfmt_mask" "$qemu" \
    "$binfmt_flags" | "${as_root[@]}" tee "$binfmt/register" >/dev/null
}

if ! qemu_new_enough; then
  if ! grep -rqs "bookworm-backports" /etc/apt/sources.list /etc/apt/sources.list.d/; then
    echo "adding the bookworm-backports suite"
    "${as_root[@]}" tee "$backports_list" >/dev/null <<EOF
Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  fi
  echo "installing qemu-user-static from bookworm-backports"
  "${apt_get[@]}" update
  "${apt_get[@]}" install -y -t bookworm-backports qemu-user-static >/dev/null
  qemu_new_enough || { echo "qemu-user-static is still older than $qemu_oldest" >&2; exit 1; }
fi

if ! registered; then
  echo "registering $qemu for i386 programs"
  register
  registered || { echo "the binfmt_misc registration of $qemu did not take" >&2; exit 1; }
fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${as_root[@]}" dpkg --add-architecture i386
fi
if ! installed wine32:i386; then
  echo "installing wine32:i386"
  "${apt_get[@]}" update
  "${apt_get[@]}" install -y wine32:i386 >/dev/null
fi
