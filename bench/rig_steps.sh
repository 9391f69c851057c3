# Shared by the figure scripts that run steps on a rig (source it after
# log_times.sh; it defines functions only). The sourcing script sets
# rigsh (tests/rig/rig.sh), build and out (a scratch file), and stops
# "$rig" on exit.

# Starts a rig of $1 hosts (host1 the managers and the scheduling daemon,
# an execution daemon on every host) with the further rig.sh options $2...,
# sets rig and uid (the job owner's), and waits until the scheduling daemon
# knows every node's protocol version: a step placed on a node whose
# version it has not yet learned is refused and placed again only some two
# minutes later. Exits 77 where namespaces cannot be made, 1 on failure.
rig_up() {
  local n=$1 args=() i rc
  shift
  for i in $(seq 2 "$n"); do args+=(-R "host$i=startd"); done
  "$rigsh" start -b "$build" -n "$n" "${args[@]}" -o $$ -w 240 "$@" > "$out" || {
    rc=$?
    rig=$(sed -n 's/^CORVA_RIG=//p' "$out")
    [ "$rc" != 77 ] || exit 77
    echo "bench: the rig of $n hosts did not come up" >&2
    exit 1
  }
  rig=$(sed -n 's/^CORVA_RIG=//p' "$out")
  read -r _ uid < <(CORVA_RIG=$rig "$rigsh" owner)
  known() { grep -q "mach host$1 protocol version will be updated from .* to " "$rig/hosts/host1/log/schedd.log"; }
  for i in $(seq 2 "$n"); do
    within 120 known "$i" || {
      echo "bench: the scheduling daemon did not learn host$i's protocol version" >&2
      exit 1
    }
  done
}
