#!/usr/bin/env bash
# A site's LAN made of network namespaces, for trying and testing the console without hardware.
# From the current namespace (the console's PC) a veth link goes to a new namespace (the
# devices' LAN); the addresses exist only inside these namespaces, so nothing leaves the machine.
#   scripts/lan-site.sh LINK PC_ADDRESS/PREFIX DEVICE_ADDRESS...
# e.g. scripts/lan-site.sh lan0 10.77.0.1/24 10.77.0.2 10.77.0.3
# Prints the PID of a process whose network namespace is the devices' LAN: run devices there
# with "nsenter --net=/proc/PID/ns/net COMMAND"; killing PID ends the LAN and the link.
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: $0 LINK PC_ADDRESS/PREFIX DEVICE_ADDRESS..." >&2; exit 2; }
link="$1"
pc="$2"
shift 2
prefix="${pc#*/}"

ip link set lo up
unshare --net sleep infinity </dev/null >/dev/null 2>&1 &
holder=$!
own=$(readlink /proc/self/ns/net)
for _ in $(seq 100); do
  [ "$(readlink "/proc/$holder/ns/net" 2>/dev/null)" != "$own" ] && break
  sleep 0.02
done

ip link add "$link" type veth peer name lan netns "$holder"
ip addr add "$pc" dev "$link"
ip link set "$link" up
nsenter --net="/proc/$holder/ns/net" bash -e -c '
  prefix="$1"; shift
  ip link set lo up
  ip link set lan up
  for address in "$@"; do ip addr add "$address/$prefix" dev lan; done
  # The devices join the scan group on their LAN.
  ip route add 224.0.0.0/4 dev lan
' lan-site "$prefix" "$@"
echo "$holder"
