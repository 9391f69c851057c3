# Shared by the figure scripts that time steps from the daemons' logs
# (source it; it defines functions only): a bounded wait, a log line's time
# stamp in milliseconds, the first matching line's time, and a median.

# Runs "$2..." every 0.2 s until it succeeds: fails after $1 seconds.
within() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.2
  done
}

# A log line's time stamp ("MM/DD/YYYY HH:MM:SS.mmm ...", the daemons'
# local time) in milliseconds since the epoch, comparable with a job's own
# clock (date +%s%N).
stamp_ms() {
  awk '{ split($1, d, "/"); split($2, t, "[:.]");
         cmd = sprintf("date -d \"%s-%s-%s %s:%s:%s\" +%%s", d[3], d[1], d[2], t[1], t[2], t[3]);
         cmd | getline s; close(cmd); printf "%.0f\n", s * 1000 + t[4] }'
}

# The time of the first line of the files $2... that holds text $1, empty if none.
first_ms() {
  local what=$1
  shift
  { cat "$@" 2>/dev/null | grep -F -m1 -- "$what" || true; } | stamp_ms
}

# The median of the numbers on standard input, one a line.
median() { sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
